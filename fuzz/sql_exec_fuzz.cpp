// Fuzz target: random statements against two small tables of the in-memory
// database, with MEMO and BLOB columns, run through the query component.
// The bytes choose each statement's form and its numbers and texts (SELECT
// with joins, grouping, set operations and subqueries; INSERT, UPDATE and
// DELETE; some of them broken on purpose). Every statement either runs or refuses with a clear
// error (the engine's or the platform's exception); afterwards both tables
// still read whole, and TEMP holds no table. A crash, leak, hang or any
// other exception is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Engine.h"
#include "engine/local/DatabaseRegistry.h"
#include "engine/local/LocalBLOBStream.h"
#include "engine/sql/Query.h"
#include "engine/sql/SQLTables.h"
#include "engine/storage/table/RecordManager.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Exception.h"
#include "platform/sys/Clock.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool Done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr const char* kForms[] = {
    "SELECT * FROM t WHERE a > %n",
    "SELECT a, b FROM t WHERE b = '%s' OR a IS NULL ORDER BY a DESC",
    "SELECT a, COUNT(*), SUM(c) FROM t GROUP BY a HAVING COUNT(*) > %n",
    "SELECT DISTINCT b FROM t",
    "SELECT t.a, u.d FROM t JOIN u ON t.a = u.a WHERE u.d < %n",
    "SELECT t.a, u.d FROM t LEFT JOIN u ON t.a = u.a AND u.d > %n",
    "SELECT t.a FROM t, u WHERE t.a = u.a AND t.c < u.d",
    "SELECT a FROM t UNION SELECT a FROM u",
    "SELECT a FROM t UNION ALL SELECT d FROM u WHERE d > %n",
    "SELECT a FROM t INTERSECT SELECT a FROM u",
    "SELECT a FROM t EXCEPT SELECT a FROM u",
    "SELECT TOP %n a, b FROM t ORDER BY a",
    "SELECT a FROM t WHERE a IN (SELECT a FROM u WHERE d > %n)",
    "SELECT a FROM t WHERE EXISTS (SELECT a FROM u WHERE u.a = t.a)",
    "SELECT a FROM t WHERE c > (SELECT MIN(d) FROM u)",
    "SELECT * FROM (SELECT a, c FROM t WHERE c > %n) x",
    "SELECT a + %n AS z, b FROM t ORDER BY z",
    "INSERT INTO t (a, b, c) VALUES (%n, '%s', %n)",
    "INSERT INTO t (a, b, c) VALUES (%n, NULL, %n), (NULL, '%s', 1)",
    "INSERT INTO u (a, d) SELECT a, c FROM t WHERE a > %n",
    "INSERT INTO t SELECT * FROM t WHERE a = %n",
    "UPDATE t SET c = c + %n WHERE a < %n",
    "UPDATE t SET a = c, c = a WHERE b = '%s'",
    "UPDATE u SET d = NULL WHERE a = %n",
    "DELETE FROM t WHERE c > %n",
    "DELETE FROM u WHERE a IS NULL OR d = %n",
    "DELETE FROM t a JOIN u b ON a.a = b.a",
    "SELECT a FROM t ORDER BY %n",
    "SELECT nothing FROM t",
    "SELECT a FROM t WHERE",
    "UPDATE t SET (a, c) = (SELECT a, d FROM u WHERE a = %n)",
    "SELECT a, b FROM t GROUP BY a",
    // MEMO and BLOB values through the operators and the statements.
    "SELECT m, bl FROM t WHERE a > %n",
    "SELECT UPPER(m), m || '%s', LENGTH(m), SUBSTRING(m FROM %n FOR %n), POSITION('%s' IN m) FROM t",
    "SELECT DISTINCT m FROM t",
    "SELECT m, COUNT(*), MIN(bl) FROM t GROUP BY m",
    "SELECT a, m FROM t ORDER BY m DESC, a",
    "SELECT TOP %n m, bl FROM t ORDER BY m",
    "SELECT t.a, u.e FROM t JOIN u ON t.m = u.e",
    "SELECT m FROM t UNION SELECT e FROM u",
    "SELECT m FROM t INTERSECT SELECT e FROM u",
    "SELECT m FROM t EXCEPT SELECT e FROM u WHERE d > %n",
    "SELECT MIN(m), MAX(m), COUNT(bl) FROM t",
    "SELECT a FROM t WHERE m IN (SELECT e FROM u)",
    "SELECT a, (SELECT MAX(e) FROM u), CASE WHEN a > %n THEN bl END FROM t",
    "INSERT INTO t (a, m, bl) SELECT a, m, bl FROM t WHERE a = %n",
    "INSERT INTO u (a, d, e) SELECT a, c, m FROM t WHERE c > %n",
    "UPDATE t SET m = m || '%s', bl = bl WHERE a = %n",
    "UPDATE t SET bl = (SELECT bl FROM t WHERE c = %n), m = COALESCE(m, '%s')",
    "DELETE FROM t WHERE m = 'm%n' OR bl IS NULL",
    "SELECT DISTINCT bl FROM t",
    // Texts made from a memo's text, which stay memos, and values that
    // parameters and new tables take whole.
    "SELECT a, UPPER(m) || '%s', COALESCE(m, b), CASE WHEN a > %n THEN m ELSE b END FROM t",
    "INSERT INTO u (a, d, e) SELECT a, c, TRIM(m) || SUBSTRING(m FROM %n) FROM t",
    "UPDATE t SET (m, c) = (SELECT e, d FROM u WHERE a = %n)",
    "SELECT a, m, bl INTO MEMORY v FROM t WHERE a > %n",
    "SELECT DISTINCT LOWER(m) || '%s' FROM t ORDER BY 1",
    "SELECT u.a, (SELECT MAX(m) FROM t WHERE t.m = u.e) FROM u",
    "INSERT INTO t (a, m, bl) SELECT a, m, bl FROM MEMORY v",
    // Derived tables that rename their columns (also to another column's
    // name) under WHERE, joins and DML; set operations over joins; BLOBs and
    // memos through UNION ALL.
    "SELECT x.b, x.a FROM (SELECT t.a AS b, t.c AS a FROM t) x WHERE x.b > %n AND x.a < %n",
    "SELECT k, COUNT(*) FROM (SELECT a AS k, b FROM t WHERE c > %n) x GROUP BY k HAVING COUNT(*) > 0",
    "SELECT v, d FROM (SELECT t.a, u.d, t.m AS v FROM t JOIN u ON t.a = u.a) x WHERE d > %n OR v = 'm%n'",
    "SELECT z FROM (SELECT y AS z FROM (SELECT a AS y, c FROM t) p WHERE c > %n) q WHERE z < %n",
    "SELECT a FROM (SELECT TOP %n a FROM t ORDER BY a DESC) x WHERE a < %n",
    "SELECT COUNT(*), MAX(a) FROM (SELECT a, m FROM t UNION ALL SELECT a, e FROM u) x WHERE a < %n",
    "SELECT x.a, y.d FROM (SELECT DISTINCT a FROM t) x LEFT JOIN (SELECT a, d FROM u WHERE d > %n) y ON x.a = y.a",
    "SELECT a FROM (SELECT a, c FROM t) x WHERE EXISTS (SELECT 1 FROM u WHERE u.a = x.a AND u.d > %n)",
    "SELECT x.a FROM (SELECT a FROM t INTERSECT SELECT a FROM u) x, u WHERE x.a = u.a",
    "SELECT * FROM (SELECT a, bl, m FROM t) x WHERE bl IS NOT NULL AND m LIKE 'm%'",
    "SELECT t.a FROM t JOIN u ON t.a = u.a UNION SELECT d FROM u WHERE d > %n",
    "SELECT a FROM t EXCEPT SELECT u.a FROM u FULL JOIN t ON u.a = t.a WHERE u.d > %n",
    "SELECT t.a, u.e FROM t, u WHERE t.a = u.a UNION ALL SELECT a, m FROM t",
    "SELECT a, bl FROM t UNION ALL SELECT a, bl FROM t WHERE a > %n",
    "SELECT a, m, bl FROM t WHERE c > %n UNION ALL SELECT a, e, NULL FROM u",
    "DELETE FROM u WHERE a IN (SELECT x.b FROM (SELECT t.a AS b FROM t) x WHERE x.b > %n)",
    "UPDATE t SET c = %n WHERE a IN (SELECT a FROM (SELECT a FROM u UNION ALL SELECT a FROM t) x WHERE a = %n)",
    "INSERT INTO u (a, d, e) SELECT k, c, m FROM (SELECT a AS k, c, m FROM t) x WHERE k > %n",
};

std::string Statement(Bytes& in) {
  const std::string form = kForms[in.Byte() % (sizeof kForms / sizeof kForms[0])];
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '%' && i + 1 < form.size() && form[i + 1] == 'n') {
      out += std::to_string(static_cast<int>(in.Byte() % 24) - 4);
      ++i;
    } else if (form[i] == '%' && i + 1 < form.size() && form[i + 1] == 's') {
      out += "s" + std::to_string(in.Byte() % 5);
      ++i;
    } else {
      out += form[i];
    }
  }
  return out;
}

void MakeTable(kst::TKSTQuery& query, const char* name, const std::vector<std::pair<const char*, uint8_t>>& columns) {
  kst::TKSTFieldDefs fields;
  for (const auto& [column, kind] : columns) {
    kst::TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(column);
    f->SetDataType(kind, kind == kst::fkString ? 10 : 0);
  }
  kst::StatementTable(&query, "", name, true)->Cursor().CreateTable(fields, {}, {});
}

void DropTable(kst::TKSTQuery& query, const char* name) {
  auto table = kst::StatementTable(&query, "", name, true);
  table->Cursor().DeleteTable();
}

// Reads every row of the table, a BLOB or memo field through its stream;
// the row count.
int64_t ReadAll(kst::TKSTQuery& query, const char* name) {
  query.SetSQL({std::string("SELECT * FROM ") + name});
  query.Open();
  int64_t rows = 0;
  kst::TKSTCursor& cursor = *query.Cursor();
  cursor.First();
  kst::TKSTVariant v;
  while (cursor.GetRecord(kst::grmNext) == kst::grRecordRead) {
    for (int32_t i = 0; i < cursor.VisibleFieldDefs.GetCount(); ++i) {
      cursor.GetFieldValue(v, i, false);
      if (v.IsNull() || !kst::IsBlobValueKind(cursor.VisibleFieldDefs.GetFieldDef(i)->BaseType)) continue;
      kst::TKSTStream* stream = cursor.OpenBlob(false, false, i, kst::TKSTLocalBLOBStream::kModeRead, true);
      Check(stream != nullptr);
      std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
      if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      cursor.CloseBlob(i);
    }
    ++rows;
  }
  query.Close();
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kst::TKSTEngine engine;
  // A failed UPDATE is tried again 15 times, 100 ms apart, whatever failed;
  // a dozen of them would pass the run's time limit while the process only
  // sleeps. Nothing here waits for another process, so the waits are skipped.
  static platform::FakeClock clock;
  kst::TKSTQuery query;
  query.SetInMemory(true);
  query.SetDatabaseName("MEMORY");
  MakeTable(query, "t",
            {{"a", kst::fkInteger}, {"b", kst::fkString}, {"c", kst::fkInteger}, {"m", kst::fkMemo},
             {"bl", kst::fkBlob}});
  MakeTable(query, "u", {{"a", kst::fkInteger}, {"d", kst::fkInteger}, {"e", kst::fkMemo}});
  // Memos and BLOBs: NULL, 0 bytes (stored as none), 1 byte, a few, and a
  // memo longer than a text expression holds.
  const std::string long_memo(5000, 'w');
  for (const std::string& seed :
       {std::string("INSERT INTO t (a, b, c, m, bl) VALUES (1, 's1', 5, 'm1', 'b'), (2, 's2', 7, '" + long_memo +
                    "', 'bytes'), (NULL, 's1', 3, NULL, ''), (2, NULL, NULL, 'm2', NULL)"),
        std::string("INSERT INTO u (a, d, e) VALUES (1, 4, 'm1'), (2, 9, ''), (3, NULL, 'm3')")}) {
    query.SetSQL({seed});
    query.ExecSQL();
  }
  Bytes in(data, size);
  for (int n = 0; n < 12 && !in.Done(); ++n) {
    const std::string sql = Statement(in);
    try {
      query.SetSQL({sql});
      if (sql.rfind("SELECT", 0) == 0) {
        query.Open();
        query.Close();
      } else {
        query.ExecSQL();
      }
    } catch (const kst::EKSTException&) {
      query.Close();
    } catch (const platform::Exception&) {
      query.Close();
    }
  }
  // The tables still read whole, and no result table stays behind.
  Check(ReadAll(query, "t") >= 0);
  Check(ReadAll(query, "u") >= 0);
  std::vector<std::string> names;
  kst::RequireDatabaseRegistry().Temporary().GetTableNames(names);
  Check(names.empty());
  DropTable(query, "t");
  DropTable(query, "u");
  // SELECT ... INTO may have made one more; nothing else stays in MEMORY.
  std::vector<std::string> memory_tables;
  kst::RequireDatabaseRegistry().Memory().GetTableNames(memory_tables);
  for (const std::string& name : memory_tables) {
    Check(platform::AnsiSameText(name, "v"));
    DropTable(query, "v");
  }
  return 0;
}
