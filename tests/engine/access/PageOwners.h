// A check of a closed, unencrypted database file for tests: every record and
// every stored BLOB value of every table, found by reading the tables
// through table components and the values' pages straight from the file
// bytes (the layout of BlobPages.h), must stand on pages that the free-space
// maps mark in use, and no page may belong to two of them (a record page to
// records of one table only, a shared BLOB page to entries of one table of
// distinct ids only, a large value's pages to it alone). A page freed twice and taken again shows here: two owners, or an
// owner on a page the maps call free.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Table.h"
#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/cursor/Cursor.h"
#include "engine/storage/disk/BlobPages.h"
#include "engine/storage/file/DatabaseFreeSpaceManager.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"
#include "platform/sys/ByteOrder.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"

namespace kst::test {

struct PageOwnersReport {
  int32_t owned_pages = 0;        // pages some record or value stands on
  std::vector<std::string> faults;  // each a page with two owners or none in the maps
  std::string Text() const {
    std::ostringstream out;
    for (const std::string& f : faults) out << f << '\n';
    return out.str();
  }
};

// Checks the file at `path` (closed by every other component, no password,
// pages of 4096 bytes); `name` is a database name free for the check.
inline PageOwnersReport CheckPageOwners(const std::string& path, const std::string& name = "PageOwnersCheck") {
  const std::string bytes = ReadFile(path);
  const int32_t d = static_cast<int32_t>(kPageSize) - 40;
  auto page_data = [&](int32_t p) -> const uint8_t* {
    const int64_t at = PageAt(p) + 40;
    if (p <= 0 || at + d > static_cast<int64_t>(bytes.size())) return nullptr;
    return reinterpret_cast<const uint8_t*>(bytes.data()) + at;
  };
  auto next_page = [&](int32_t p) {
    return platform::DecodeInt32(reinterpret_cast<const uint8_t*>(bytes.data()) + PageAt(p) + 10);
  };
  // page -> its owners ("T#r record", "T#r.f large", "T#r.f shared <id>")
  std::map<int32_t, std::vector<std::string>> owners;
  std::map<int32_t, std::set<int16_t>> shared_ids;
  std::vector<std::string> faults;
  {
    TKSTDatabase db(nullptr);
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path);
    db.SilentMode = true;
    db.Open();
    std::vector<std::string> tables;
    db.GetTableNames(tables);
    for (const std::string& table : tables) {
      auto t = PeekTableOn(name, table);
      t->Open();
      const TKSTCursor& c = *t->Cursor();
      for (t->First(); !t->Eof(); t->Next()) {
        const uint8_t* record = t->ActiveBuffer();
        const int32_t record_page = platform::DecodeInt32(record + c.RecordDataSize);
        const std::string who = table + "#" + std::to_string(t->RecNo());
        owners[record_page].push_back(who + " record");
        for (int32_t i = 0; i < c.PhysicalFieldDefs.GetCount(); ++i) {
          const TKSTFieldDef& f = *c.PhysicalFieldDefs.GetFieldDef(i);
          if (!IsBlobValueKind(f.BaseType) || GetBufferBit(i, record)) continue;
          const TKSTBlobRef ref = TKSTBlobRef::DecodeFrom(record + f.MemoryOffset);
          if (!ref.HasValue()) continue;
          const std::string value = who + "." + f.Name();
          if (ref.ID != TKSTBlobRef::kLargeID) {
            owners[ref.PageNo].push_back(value + " shared " + std::to_string(ref.ID));
            if (!shared_ids[ref.PageNo].insert(ref.ID).second)
              faults.push_back("page " + std::to_string(ref.PageNo) + ": entry " + std::to_string(ref.ID) +
                               " named twice");
            continue;
          }
          const uint8_t* first = page_data(ref.PageNo);
          if (first == nullptr) {
            faults.push_back(value + ": first page " + std::to_string(ref.PageNo) + " beyond the file");
            continue;
          }
          const TKSTLargeBlobLocator loc = TKSTLargeBlobLocator::DecodeFrom(first + TKSTLargeBlobLocator::kOffset);
          std::vector<int32_t> pages;
          std::set<int32_t> list_pages;
          int32_t list = loc.ListPageNo;
          int32_t offset = loc.ListOffset;
          while (static_cast<int32_t>(pages.size()) < loc.PageCount && page_data(list) != nullptr &&
                 list_pages.size() <= static_cast<size_t>(loc.PageCount)) {
            list_pages.insert(list);
            for (int32_t k = 0; k < (d - offset) / 4 && static_cast<int32_t>(pages.size()) < loc.PageCount; ++k)
              pages.push_back(platform::DecodeInt32(page_data(list) + offset + 4 * k));
            list = next_page(list);
            offset = 0;
          }
          if (static_cast<int32_t>(pages.size()) != loc.PageCount)
            faults.push_back(value + ": page list of " + std::to_string(ref.PageNo) + " unreadable");
          for (const int32_t p : pages) list_pages.erase(p);
          for (const int32_t p : pages) owners[p].push_back(value + " large");
          for (const int32_t p : list_pages) owners[p].push_back(value + " list");
        }
      }
      t->Close();
    }
    db.Close();
  }
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path);
  // What a page may hold several of: records of one table (its slots), or
  // entries of one table's values on a shared BLOB page (distinct ids,
  // checked above).
  auto kind_of = [](const std::string& w) {
    const std::string table = w.substr(0, w.find('#'));
    if (w.ends_with(" record")) return table + " record";
    if (w.find(" shared ") != std::string::npos) return table + " shared";
    return w;
  };
  for (const auto& [page, who] : owners) {
    bool one_kind = true;
    for (const std::string& w : who) one_kind = one_kind && kind_of(w) == kind_of(who.front());
    if (who.size() > 1 && !one_kind) {
      std::string all;
      for (const std::string& w : who) all += " [" + w + "]";
      faults.push_back("page " + std::to_string(page) + " has owners" + all);
    }
    if (!pm.FreeSpaceManager()->IsPageUsed(page))
      faults.push_back("page " + std::to_string(page) + " of [" + who.front() + "] is free in the maps");
  }
  pm.CloseDatabaseFile();
  return {static_cast<int32_t>(owners.size()), faults};
}

// The pages the free-space maps of the closed file at `path` mark in use,
// counted by page type (map pages left out): a change that gave back what
// it took leaves them as they were.
inline std::map<uint16_t, int> PagesInUse(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path);
  std::map<uint16_t, int> in_use;
  TKSTDatabaseFreeSpaceManager& maps = *pm.FreeSpaceManager();
  for (int32_t p = 0; p < pm.GetMainHeader().TotalPageCount; ++p) {
    if (maps.IsMapPage(p) || !maps.IsPageUsed(p)) continue;
    const int64_t at = PageAt(p) + static_cast<int64_t>(PageHeader::kPageTypeOffset);
    EXPECT_LE(at + 2, static_cast<int64_t>(bytes.size()));
    ++in_use[platform::DecodeFixed16(bytes.data() + at)];
  }
  pm.CloseDatabaseFile();
  return in_use;
}

}  // namespace kst::test
