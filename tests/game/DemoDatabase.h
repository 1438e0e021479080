// The demo database for the game's tests, made once per test executable by
// the demo-data tool itself, and copied into a test's own folder when the
// test changes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/storage/format/DatabaseFormat.h"
#include "engine/storage/format/PageFormat.h"
#include "tests/support/TempDir.h"

namespace game::test {

// The folder holding Data/BrumvestData.kst and Sound/ as the tool made them
// (in the system's temporary folder, removed at exit). Call it first from a
// suite's set-up: a test's private temporary folder must not hold it.
inline const std::string& DemoFolder() {
  static const std::string folder = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/kst-game-demo-" +
                            std::to_string(::getpid());
    const std::string command = std::string(KST_MAKE_DEMO_DATA) + " " + dir + " > /dev/null";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "make-demo-data failed";
    return dir;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return true;
  }();
  (void)cleanup;
  return folder;
}

// A private copy of the demo folder for one test.
class DemoCopy {
 public:
  DemoCopy() { std::filesystem::copy(source_, dir_.path(), std::filesystem::copy_options::recursive); }
  const std::string& Folder() const { return dir_.path(); }
  std::string DatabaseFile() const { return dir_.path() + "/Data/BrumvestData.kst"; }

 private:
  std::string source_ = DemoFolder();  // before the private folder exists
  kst::test::PrivateTempDir dir_;
};

// Damages one picture page of every table in the database file `path`, as a
// fault of the disk does: the middle one of each table's BLOB pages gets 256
// bytes in the middle of the page inverted (XOR 0xFF). In the demo database,
// whose pages are encrypted, reading a picture that lies on such a page fails
// its page check (30446); the page headers stay whole. Answers the page
// numbers damaged, one for each table that has BLOB pages.
inline std::vector<int32_t> DamageAPicturePageOfEveryGroup(const std::string& path) {
  std::vector<uint8_t> file;
  {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  kst::MainHeader header;
  if (!header.DecodeFrom(file.data(), file.size())) {
    ADD_FAILURE() << path << " has no main header";
    return {};
  }
  const kst::DatabaseOffsets offsets;  // the demo file starts at its first byte
  std::map<int32_t, std::vector<int32_t>> blob_pages;  // owner table -> its BLOB pages
  for (int32_t page = 0; page < header.TotalPageCount; ++page) {
    const int64_t at = offsets.PageOffset(page, header.PageSize);
    if (at + header.PageSize > static_cast<int64_t>(file.size())) break;
    kst::PageHeader page_header;
    if (!page_header.DecodeFrom(file.data() + at, kst::PageHeader::kEncodedLength)) continue;
    if (std::memcmp(page_header.Magic, kst::PageHeader::kMagic, sizeof page_header.Magic) != 0) continue;
    if (page_header.PageType == kst::kPageTypeTableBlob) blob_pages[page_header.OwnerObjectID].push_back(page);
  }
  std::vector<int32_t> damaged;
  for (const auto& [owner, pages] : blob_pages) {
    const int32_t page = pages[pages.size() / 2];
    const int64_t middle = offsets.PageOffset(page, header.PageSize) + header.PageSize / 2 - 128;
    for (int64_t i = 0; i < 256; ++i) file[static_cast<size_t>(middle + i)] ^= 0xFF;
    damaged.push_back(page);
  }
  std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return damaged;
}

}  // namespace game::test
