/*
 * Builds names made unique by a new GUID's text after a prefix, and takes a restructure build name
 * apart to find the table it was made for.
 */
#include "engine/core/UniqueName.h"

#include "platform/sys/Guid.h"

namespace kst {

std::string MakeUniqueName(std::string_view prefix) {
  std::string name(prefix);
  name += platform::GUIDToString(platform::CreateGUID());
  return name;
}

namespace {

constexpr std::string_view kBuildPrefix = "NEW_";
// "_" and a GUID's text: "{8-4-4-4-12}".
constexpr size_t kBuildSuffixLength = 1 + 38;

}  // namespace

std::string RestructureBuildName(std::string_view table) {
  return std::string(kBuildPrefix) + std::string(table) + "_" + platform::GUIDToString(platform::CreateGUID());
}

std::string RestructureBuildTarget(std::string_view name) {
  // The shortest accepted name is "NEW_", one character of table name, "_" and the 38-character
  // GUID, 44 in all; "NEW_T_{...}" gives "T".
  if (name.size() <= kBuildPrefix.size() + kBuildSuffixLength || !name.starts_with(kBuildPrefix)) return {};
  const std::string_view suffix = name.substr(name.size() - kBuildSuffixLength);
  platform::TGUID guid;
  if (suffix.front() != '_' || !platform::TryStringToGUID(suffix.substr(1), guid)) return {};
  return std::string(name.substr(kBuildPrefix.size(), name.size() - kBuildPrefix.size() - kBuildSuffixLength));
}

}  // namespace kst
