/*
 * Splits the text at each ";". Every piece has bytes at or below space trimmed from both ends and
 * is upper-cased with the platform's ANSI mapping. Control characters therefore count as spaces,
 * and the list is cleared first.
 */
#include "engine/expr/NameList.h"

#include "platform/rtl/CaseMap.h"

namespace kst {

namespace {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

void SplitNameList(std::vector<std::string>& list, std::string_view text) {
  list.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    list.push_back(platform::AnsiUpperCase(TrimSpaces(text.substr(start, end - start))));
    start = end + 1;
  }
}

}  // namespace kst
