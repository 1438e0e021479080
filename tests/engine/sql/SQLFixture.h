// A database file with tables made through the engine's cursor and the same
// tables in SQLite 3, a query component on the file, and helpers that read
// a result as a multiset of row texts on both sides.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/core/DataTypes.h"
#include "engine/local/DatabaseRegistry.h"
#include "engine/local/LocalBLOBStream.h"
#include "engine/sql/Query.h"
#include "engine/sql/SQLTables.h"
#include "engine/storage/table/ConstraintManager.h"
#include "engine/storage/table/RecordManager.h"
#include "tests/support/SqlitePeer.h"
#include "tests/support/TempDir.h"

namespace kst::test {

using SqlRows = std::vector<std::string>;

// A number as statement text.
inline std::string Num(int v) { return std::to_string(v); }

// A query for both sides: the engine's text and SQLite's (empty: the same
// text); rows compared as a list when `ordered`, else as a multiset.
struct SqlCase {
  std::string engine;
  std::string lite;
  bool ordered = false;
};

// A change compared with SQLite: its text, and SQLite's where that differs.
struct SqlChange {
  std::string sql;
  std::string lite;  // empty: the same text
};

inline std::string EngineValueText(const TKSTVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsString()) return "'" + v.GetAsString() + "'";
  if (v.Kind() == vkFloat || v.Kind() == vkSingle || v.Kind() == vkExtended || v.Kind() == vkCurrency) {
    const double d = v.GetAsDouble();
    if (d == static_cast<double>(static_cast<int64_t>(d))) return std::to_string(static_cast<int64_t>(d));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", d);
    return buffer;
  }
  return std::to_string(v.GetAsLargeint());
}

// The bytes of the BLOB or memo field `field_no` (visible) of the cursor's
// current row, read through the field's stream: the record itself holds only
// the reference to the BLOB.
inline std::string BlobBytes(TKSTCursor& cursor, int32_t field_no) {
  TKSTStream* stream = cursor.OpenBlob(false, false, field_no, TKSTLocalBLOBStream::kModeRead, true);
  if (stream == nullptr) throw std::runtime_error("a BLOB of a row that no longer exists");
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  cursor.CloseBlob(field_no);
  return bytes;
}

// The visible fields of every row of a result, from its first row; a BLOB
// or memo field as the text of its bytes.
inline SqlRows CursorRows(TKSTCursor& cursor) {
  SqlRows out;
  const int32_t n = cursor.VisibleFieldDefs.GetCount();
  TKSTVariant v;
  cursor.First();
  while (cursor.GetRecord(grmNext) == grRecordRead) {
    std::string row;
    for (int32_t i = 0; i < n; ++i) {
      cursor.GetFieldValue(v, i, false);
      const bool blob = IsBlobValueKind(cursor.VisibleFieldDefs.GetFieldDef(i)->BaseType);
      row += (i ? "|" : "") + (blob && !v.IsNull() ? "'" + BlobBytes(cursor, i) + "'" : EngineValueText(v));
    }
    out.push_back(row);
  }
  return out;
}

// A multi-user database component named `name` on the file `path`, for a
// test whose child processes open the same file.
inline std::unique_ptr<TKSTDatabase> MultiUserDatabase(const std::string& name, const std::string& path) {
  auto db = std::make_unique<TKSTDatabase>();
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(path);
  db->MultiUser = true;
  return db;
}

// Creates the table `name` of INTEGER `columns` with an index on `indexed`
// in the query's database.
inline void CreateIntegerTable(TKSTQuery& query, const std::string& name, const std::vector<std::string>& columns,
                               const std::string& indexed) {
  TKSTFieldDefs fields;
  for (const std::string& column : columns) {
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(column);
    f->SetDataType(fkInteger, 0);
  }
  TKSTIndexDefs indexes;
  TKSTIndexDef* index = indexes.AddIndexDef();
  index->SetName("ix_" + name + "_" + indexed);
  index->SetColumns({indexed}, {""}, {""});
  StatementTable(&query, "", name, false)->Cursor().CreateTable(fields, indexes, {});
}

class SQLFixture : public ::testing::Test {
 protected:
  SQLFixture() {
    InstallSQLEngine();
    db = std::make_unique<TKSTDatabase>();
    db->SetDatabaseName("Base");
    db->SetDatabaseFileName(dir.path() + "/base.kst");
    db->CreateDatabase();
    db->Open();
    query.SetDatabaseName("Base");
  }
  ~SQLFixture() override {
    query.Close();
    db.reset();
  }

  // A table on both sides; kinds are FieldKinds (fkInteger, fkString, ...).
  void Create(const std::string& name, const std::vector<std::string>& columns, const std::vector<uint8_t>& kinds,
              const std::vector<std::string>& index_columns = {}, bool unique = false) {
    TKSTFieldDefs fields;
    for (size_t i = 0; i < columns.size(); ++i) {
      TKSTFieldDef* f = fields.AddFieldDef();
      f->SetName(columns[i]);
      f->SetDataType(kinds[i], kinds[i] == fkString ? 30 : 0);
    }
    TKSTIndexDefs indexes;
    TKSTConstraintDefs constraints;
    for (const std::string& c : index_columns) {
      TKSTIndexDef* def = indexes.AddIndexDef();
      def->SetName("ix_" + name + "_" + c);
      def->SetColumns({c}, {""}, {""});
      def->IsUnique = unique ? 1 : 0;
      if (unique) CreateIndexConstraint(*def, constraints);
    }
    auto table = StatementTable(&query, "", name, false);
    table->Cursor().CreateTable(fields, indexes, constraints);
    std::string create = "CREATE TABLE " + name + " (";
    for (size_t i = 0; i < columns.size(); ++i)
      create += (i ? ", " : "") + columns[i] +
                (kinds[i] == fkString || kinds[i] == fkMemo ? " TEXT"
                 : kinds[i] == fkBlob                       ? " BLOB"
                 : kinds[i] == fkFloat                      ? " REAL"
                                                            : " INTEGER");
    Lite(create + ")");
    for (const std::string& c : index_columns) Lite(std::string(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " ix_" + name + "_" + c + " ON " + name + "(" + c + ")");
  }

  // Runs `sql` through the query component without a result; the count.
  int64_t Exec(const std::string& sql) {
    query.SetSQL({sql});
    query.ExecSQL();
    return query.RowsAffected();
  }
  // Runs `sql` on both sides.
  void Both(const std::string& sql) {
    Exec(sql);
    Lite(sql);
  }

  SqlRows Rows(const std::string& sql, bool keep_order = false) {
    query.Close();
    query.SetSQL({sql});
    query.Open();
    SqlRows out = CursorRows(*query.Cursor());
    query.Close();
    if (!keep_order) std::sort(out.begin(), out.end());
    return out;
  }

  // The value kind of the first column of `sql`'s result.
  uint8_t ResultKind(const std::string& sql) {
    query.Close();
    query.SetSQL({sql});
    query.Open();
    const uint8_t kind = query.Cursor()->VisibleFieldDefs.GetFieldDef(0)->BaseType;
    query.Close();
    return kind;
  }

  void Lite(const std::string& sql) { lite.Exec(sql); }
  int64_t LiteChanges() { return sqlite3_changes(lite.db()); }
  SqlRows LiteRows(const std::string& sql, bool keep_order = false) {
    sqlite3_stmt* st = lite.Prepare(sql);
    SqlRows out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        std::string cell;
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_NULL:
            cell = "NULL";
            break;
          case SQLITE_INTEGER:
            cell = std::to_string(sqlite3_column_int64(st, i));
            break;
          case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(st, i);
            if (d == static_cast<double>(static_cast<int64_t>(d))) {
              cell = std::to_string(static_cast<int64_t>(d));
            } else {
              char buffer[64];
              std::snprintf(buffer, sizeof buffer, "%.6f", d);
              cell = buffer;
            }
            break;
          }
          default: {
            // Every byte: a text may hold a zero byte.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            cell = "'" + std::string(text, static_cast<size_t>(sqlite3_column_bytes(st, i))) + "'";
          }
        }
        row += (i ? "|" : "") + cell;
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    if (!keep_order) std::sort(out.begin(), out.end());
    return out;
  }

  // Each case's rows on both sides, then that no temporary table is left.
  void CompareWithSqlite(const std::vector<SqlCase>& cases) {
    for (const SqlCase& c : cases) {
      SCOPED_TRACE(c.engine);
      try {
        EXPECT_EQ(Rows(c.engine, c.ordered), LiteRows(c.lite.empty() ? c.engine : c.lite, c.ordered));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    EXPECT_EQ(TempTables(), 0);
  }

  // Each change on rows `fill` makes afresh on both sides: the number of
  // rows it changed, then every table of `tables` after it; at the end, that
  // no temporary table is left.
  void CompareChangesWithSqlite(const std::vector<SqlChange>& changes, const std::function<void()>& fill,
                                const std::vector<std::string>& tables) {
    for (const SqlChange& c : changes) {
      SCOPED_TRACE(c.sql);
      fill();
      try {
        const int64_t count = Exec(c.sql);
        Lite(c.lite.empty() ? c.sql : c.lite);
        EXPECT_EQ(count, LiteChanges());
        for (const std::string& table : tables) {
          const std::string all = "SELECT * FROM " + table;
          EXPECT_EQ(Rows(all), LiteRows(all)) << table;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    EXPECT_EQ(TempTables(), 0);
  }

  // Tables of TEMP left over.
  static int32_t TempTables() {
    std::vector<std::string> names;
    RequireDatabaseRegistry().Temporary().GetTableNames(names);
    return static_cast<int32_t>(names.size());
  }

  TKSTEngine engine;
  PrivateTempDir dir;
  std::unique_ptr<TKSTDatabase> db;
  TKSTQuery query;
  SqlitePeer lite;
};

}  // namespace kst::test
