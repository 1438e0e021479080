// A damaged file met by a filtered scan: a record reference that a damaged
// index leaf or record-page directory holds is reported as an engine error
// naming the table and the page, never as the page store's bad page number
// or the platform's range-check error of a record bitmap that cannot hold it. (A plain file: an encrypted page
// fails its CRC, 30446, before its bytes are used.)
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/RecordID.h"
#include "engine/sql/Query.h"
#include "engine/storage/format/PageFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

constexpr size_t kFirstPageOffset = 380;
constexpr size_t kPageSize = 4096;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class DamagedScan : public ::testing::Test {
 protected:
  DamagedScan() {
    InstallSQLEngine();
    engine_ = std::make_unique<TKSTEngine>();
    TKSTDatabase db(nullptr);
    db.SetDatabaseName("M");
    db.SetDatabaseFileName(Path());
    db.CreateDatabase();
    db.Open();
    Exec("M", "CREATE TABLE Items (ID AUTOINC, Owner INTEGER, Name VARCHAR(200))");
    Exec("M", "CREATE INDEX ByOwner ON Items (Owner)");
    for (int i = 0; i < 300; ++i)
      Exec("M", "INSERT INTO Items (Owner, Name) VALUES (" + std::to_string(i % 5) + ", '" +
                    std::string(150, static_cast<char>('a' + i % 26)) + "')");
    db.Close();
    pristine_ = ReadAll(Path());
  }

  static void Exec(const std::string& database, const std::string& sql) {
    TKSTQuery q;
    q.SetDatabaseName(database);
    q.SetSQL({sql});
    q.ExecSQL();
  }
  std::string Path() const { return dir_.path() + "/items.kst"; }
  size_t PageCount() const { return (pristine_.size() - kFirstPageOffset) / kPageSize; }
  uint16_t TypeOf(size_t page) const {
    return platform::DecodeFixed16(reinterpret_cast<const uint8_t*>(pristine_.data()) + kFirstPageOffset +
                                   page * kPageSize + 8);
  }
  // The first of the pages of a type, from `from` on.
  size_t FirstOfType(uint16_t type, size_t from = 0) const {
    for (size_t p = from; p < PageCount(); ++p)
      if (TypeOf(p) == type) return p;
    ADD_FAILURE() << "no page of type " << type;
    return 0;
  }
  size_t LastOfType(uint16_t type) const {
    size_t last = 0;
    for (size_t p = 0; p < PageCount(); ++p)
      if (TypeOf(p) == type) last = p;
    return last;
  }
  // Writes the file with `bytes` replaced by junk (a negative page number)
  // where they first stand in the data area of a page from `first` to
  // `last`.
  void DamageWhere(const std::string& bytes, size_t first, size_t last) {
    std::string file = pristine_;
    for (size_t p = first; p <= last; ++p) {
      const size_t data = kFirstPageOffset + p * kPageSize + kPageHeaderLength;
      const size_t at = file.substr(data, kPageSize - kPageHeaderLength).find(bytes);
      if (at == std::string::npos) continue;
      file.replace(data + at, 4, "\xF0\xFF\xFF\x8F", 4);
      WriteAll(Path(), file);
      return;
    }
    ADD_FAILURE() << "the bytes are not there";
  }

  // The text of the engine error the query raises; a platform error fails.
  std::string Raised(const std::string& sql, int code) {
    TKSTDatabase db(nullptr);
    db.SetDatabaseName("D");
    db.SetDatabaseFileName(Path());
    db.SilentMode = true;
    TKSTQuery q;
    q.SetDatabaseName("D");
    q.SetSQL({sql});
    try {
      q.Open();
    } catch (const EKSTException& e) {
      EXPECT_EQ(e.NativeErrorCode(), code) << e.what();
      return e.what();
    } catch (const platform::Exception& e) {
      ADD_FAILURE() << "a platform error: " << e.what();
      return {};
    }
    const std::string count = q.Fields()[0]->AsString();
    q.Close();
    return "count " + count;
  }

  test::PrivateTempDir dir_;
  std::unique_ptr<TKSTEngine> engine_;
  std::string pristine_;
};

TEST_F(DamagedScan, AnIndexEntryNamingNoRecordIsReportedWithTheTableAndThePage) {
  // Record 2 (Owner 1) lies in slot 1 of the first record page; its entry in
  // ByOwner (the index pages after the record-page directory's) is damaged.
  uint8_t id[TKSTRecordID::kEncodedLength];
  TKSTRecordID{static_cast<int32_t>(FirstOfType(kPageTypeTableRecord)), 1}.EncodeTo(id);
  const size_t directory = FirstOfType(kPageTypeTableIndex);
  DamageWhere(std::string(reinterpret_cast<const char*>(id), sizeof id), directory + 1, LastOfType(kPageTypeTableIndex));
  EXPECT_EQ(Raised("SELECT COUNT(*) FROM Items WHERE Owner = 1", 30573),
            "Table 'Items' is damaged: a record reference names page -1879048208, slot 1, where no record of it can be "
            "- Native error: 30573");
  // A scan that does not use the index reads the table.
  EXPECT_EQ(Raised("SELECT COUNT(*) FROM Items", 0), "count 300");
}

TEST_F(DamagedScan, ADirectoryNamingNoPageIsReportedWithTheTableAndThePage) {
  // The record-page directory's entry for the last record page.
  const size_t directory = FirstOfType(kPageTypeTableIndex);
  uint8_t page[4];
  platform::EncodeInt32(page, static_cast<int32_t>(LastOfType(kPageTypeTableRecord)));
  DamageWhere(std::string(reinterpret_cast<const char*>(page), sizeof page), directory, directory);
  // A key lookup goes through its index alone and answers.
  EXPECT_EQ(Raised("SELECT COUNT(*) FROM Items WHERE Owner = 1", 0), "count 60");
  // Counting a filtered view numbers the table's records, which the
  // directory bounds.
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("D");
  db.SetDatabaseFileName(Path());
  db.SilentMode = true;
  TKSTTable t;
  t.SetDatabaseName("D");
  t.SetTableName("Items");
  t.Open();
  t.SetFilterText("Owner = 1");
  t.SetFiltered(true);
  try {
    t.RecordCount();
    ADD_FAILURE() << "the damage is not reported";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 30574);
    EXPECT_EQ(std::string(e.what()), "Table 'Items' is damaged: its record-page directory (page " +
                                         std::to_string(directory) + ") names record page -1879048208 of a file of " +
                                         std::to_string(PageCount()) + " pages - Native error: 30574");
  }
}

}  // namespace
}  // namespace kst
