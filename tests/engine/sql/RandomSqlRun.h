// The runner of the random-query test: it makes each generated schema on
// two engine databases (one with the generator's indexes, one without) and
// in SQLite, runs every generated statement on all three and checks three
// oracles:
//   sqlite     the engine's answer equals SQLite's under the modelled rules
//              (an engine error where SQLite answers is a finding too);
//   no-index   the database without indexes answers the same;
//   partition  rows(Q) = rows(Q AND p) + rows(Q AND NOT p) + rows(Q AND p
//              IS UNKNOWN), the engine on its own, where Q is additive in
//              its rows (no grouping, DISTINCT or TOP); under the engine's
//              rules p may still be unknown (an IN list or BETWEEN over a
//              NULL), so the third part is not empty in general.
// UPDATE and DELETE are compared by their counts and by every table
// afterwards. Findings are kept by class (oracle and what went wrong) with
// the schema that shows them.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/core/DateTimeLiterals.h"
#include "tests/engine/sql/RandomSql.h"
#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {

struct RandomSqlFinding {
  std::string oracle;
  std::string what;  // "rows", "count", "tables", "error NNNNN", ...
  std::string schema;
  std::string engine_sql;
  std::string lite_sql;
  std::string expected;
  std::string got;
  std::vector<std::string> tags;
  std::vector<RandomParam> params;
  std::string Class() const { return oracle + " / " + what; }
  std::string Text() const {
    std::string tag_text, param_text;
    for (const std::string& t : tags) tag_text += (tag_text.empty() ? "" : ",") + t;
    for (const RandomParam& p : params) param_text += (param_text.empty() ? "" : ", ") + p.Text();
    return "[" + Class() + "] tags: " + tag_text + "\n" + schema + "engine: " + engine_sql +
           (param_text.empty() ? "" : "\nparams: " + param_text) + "\nsqlite: " + lite_sql +
           "\nexpected: " + expected + "\ngot:      " + got + "\n";
  }
};

struct RandomSqlOutcome {
  bool ok = true;
  int32_t code = 0;
  std::string error;
  SqlRows rows;   // in the order given
  int64_t count = 0;
};

class RandomSqlRun : public SQLFixture {
 protected:
  RandomSqlRun() {
    plain = std::make_unique<TKSTDatabase>();
    plain->SetDatabaseName("Plain");
    plain->SetDatabaseFileName(dir.path() + "/plain.kst");
    plain->CreateDatabase();
    plain->Open();
  }
  ~RandomSqlRun() override {
    query.Close();
    query.SetDatabaseName("Base");
    plain.reset();
  }

  static std::string Env(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string(v) : fallback;
  }

  // Runs `statements` statements from `seed`, in rounds of a fresh schema
  // each; stops early after `seconds` (0: no limit).
  void Run(uint32_t seed, int64_t statements, double seconds, KnownOpenShapes known, DialectRules rules) {
    RandomSqlGenerator generator(seed, known, rules);
    const auto start = std::chrono::steady_clock::now();
    trace_path_ = Env("KST_SQLFUZZ_TRACE", "");
    while (run_ < statements) {
      if (seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
        break;
      tables_ = generator.Schema();
      schema_text_.clear();
      for (const RandomTable& t : tables_) {
        for (const std::string& s : RandomSqlGenerator::CreateEngine(t, true)) {
          schema_text_ += s + ";\n";
          EngineExec("Base", s);
        }
        for (const std::string& s : RandomSqlGenerator::CreateEngine(t, false)) EngineExec("Plain", s);
        for (const std::string& s : generator.CreateLite(t)) Lite(s);
      }
      const int per_round = 12;
      for (int i = 0; i < per_round && run_ < statements; ++i) {
        const RandomStatement st = generator.Next();
        ++run_;
        for (const std::string& t : st.tags) ++generated_by_shape_[t];
        if (!Check(st)) break;  // the databases no longer agree: a new round
        if (st.change) schema_text_ = StateText();  // what the next finding must start from
      }
      for (const RandomTable& t : tables_) {
        EngineExec("Base", "DROP TABLE " + t.name);
        EngineExec("Plain", "DROP TABLE " + t.name);
        Lite("DROP TABLE " + t.name);
      }
    }
  }

  // Checks one statement; false when the three databases may now differ.
  bool Check(const RandomStatement& st) {
    current_params_ = st.params;
    Trace(st.sql.eng);
    const RandomSqlOutcome lite = LiteRun(st.change ? OverSnapshot(st.sql.lite) : st.sql.lite, st.change);
    const RandomSqlOutcome base = EngineRun("Base", st.sql.eng, st.change, st.params);
    Trace(st.sql.eng + "\n(no indexes)");
    const RandomSqlOutcome bare = EngineRun("Plain", st.sql.eng, st.change, st.params);
    if (!lite.ok) {
      ++lite_refused_;
      if (lite_refusals_.size() < 20) lite_refusals_.push_back(st.sql.lite + "\n  " + lite.error);
      return !st.change || !base.ok;
    }
    bool agree = true;
    // SQLite against the engine.
    if (!base.ok) {
      Add({"sqlite", "error " + std::to_string(base.code), schema_text_, st.sql.eng, st.sql.lite,
           Show(lite), base.error, st.tags});
      agree = false;
    } else if (st.change) {
      if (base.count != lite.count) {
        Add({"sqlite", "change count", schema_text_, st.sql.eng, st.sql.lite, std::to_string(lite.count),
             std::to_string(base.count), st.tags});
        agree = false;
      }
      const std::string theirs = LiteTables(), ours = EngineTables("Base");
      if (theirs != ours) {
        Add({"sqlite", "tables after change", schema_text_, st.sql.eng, st.sql.lite, theirs, ours, st.tags});
        agree = false;
      }
    } else if (!SameAnswer(st, lite.rows, base.rows)) {
      Add({"sqlite", "rows", schema_text_, st.sql.eng, st.sql.lite, Show(lite), Show(base), st.tags});
    }
    // The same statement without indexes.
    if (base.ok != bare.ok || (!base.ok && base.code != bare.code)) {
      Add({"no-index", "error", schema_text_, st.sql.eng, "", Show(base), Show(bare), st.tags});
      agree = false;
    } else if (base.ok && st.change) {
      const std::string a = EngineTables("Base"), b = EngineTables("Plain");
      if (base.count != bare.count || a != b) {
        Add({"no-index", "change", schema_text_, st.sql.eng, "", std::to_string(base.count) + "\n" + a,
             std::to_string(bare.count) + "\n" + b, st.tags});
        agree = false;
      }
    } else if (base.ok && !SameAnswer(st, base.rows, bare.rows)) {
      Add({"no-index", "rows", schema_text_, st.sql.eng, "", Show(base), Show(bare), st.tags});
    }
    // The partitioning of the rows by a predicate.
    if (base.ok && !st.head.empty()) Partition(st, base.rows);
    ++checked_;
    return agree;
  }

  void Partition(const RandomStatement& st, const SqlRows& whole) {
    const std::string w = st.where.empty() ? "" : "(" + st.where + ") AND ";
    const std::string p = "(" + st.predicate + ")";
    const std::string parts[] = {st.head + " WHERE " + w + p, st.head + " WHERE " + w + "NOT " + p,
                                 st.head + " WHERE " + w + p + " IS UNKNOWN"};
    SqlRows sum;
    std::string got;
    for (const std::string& part : parts) {
      Trace(part);
      const RandomSqlOutcome o = EngineRun("Base", part, false, st.params);
      if (!o.ok) {
        Add({"partition", "error " + std::to_string(o.code), schema_text_, part, "", "", o.error, st.tags});
        return;
      }
      sum.insert(sum.end(), o.rows.begin(), o.rows.end());
      got += part + "\n  => " + Show(o) + "\n";
    }
    SqlRows a = whole;
    std::sort(a.begin(), a.end());
    std::sort(sum.begin(), sum.end());
    if (a != sum) {
      std::string q = st.head + (st.where.empty() ? "" : " WHERE " + st.where);
      Add({"partition", "rows", schema_text_, q + "\n  p: " + st.predicate, "", Join(a), got, st.tags});
    }
  }

  // Rows compared as multisets; where ORDER BY fixes it, also the sequence
  // of the order keys; under TOP/LIMIT only the count and the keys.
  static bool SameAnswer(const RandomStatement& st, const SqlRows& want, const SqlRows& got) {
    if (want.size() != got.size()) return false;
    if (!st.order_keys.empty() && Keys(want, st.order_keys) != Keys(got, st.order_keys)) return false;
    if (st.limited) return true;
    SqlRows a = want, b = got;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
  }
  static SqlRows Keys(const SqlRows& rows, const std::vector<int>& keys) {
    SqlRows out;
    for (const std::string& row : rows) {
      std::vector<std::string> cells;
      std::stringstream in(row);
      std::string cell;
      while (std::getline(in, cell, '|')) cells.push_back(cell);
      std::string k;
      for (int i : keys) k += (k.empty() ? "" : "|") + (static_cast<size_t>(i) < cells.size() ? cells[static_cast<size_t>(i)] : "?");
      out.push_back(k);
    }
    return out;
  }

  // SQLite 3.40 evaluates a subquery that reads the table a DELETE or
  // UPDATE changes against the rows the statement already changed (with an
  // index on the subquery's column, `DELETE FROM t WHERE t.d IN (SELECT x.c
  // FROM t x)` deletes too few rows). SQL means the rows as they were before
  // the statement: the subqueries of the SQLite side read a copy of the
  // target made just before. The target itself is never aliased, a FROM item
  // over it always is ("t x7"), so those are the items to redirect.
  std::string OverSnapshot(const std::string& sql) {
    const bool update = sql.rfind("UPDATE ", 0) == 0;
    const size_t start = update ? 7 : 12;  // "DELETE FROM "
    const std::string target = sql.substr(start, sql.find(' ', start) - start);
    Lite("DROP TABLE IF EXISTS temp.before_change");
    Lite("CREATE TEMP TABLE before_change AS SELECT * FROM " + target);
    std::string out = sql;
    const std::string item = " " + target + " x";
    for (size_t p = out.find(item); p != std::string::npos; p = out.find(item, p + 1))
      out.replace(p + 1, target.size(), "temp.before_change");
    return out;
  }

  // Gives the query's parameters (those its text names) their values.
  void Bind(const std::vector<RandomParam>& params) {
    for (const RandomParam& p : params) {
      platform::TParam* param = query.Params().FindParam(p.name);
      if (param == nullptr) continue;
      switch (p.kind) {
        case RandomParam::kInt: param->SetAsInteger(std::stoi(p.value)); break;
        case RandomParam::kText: param->SetAsString(p.value); break;
        case RandomParam::kDate: {
          platform::TDateTime d = 0;
          ParseDateLiteral(p.value, d);
          param->SetAsDate(d);
          break;
        }
        // A NULL of the parameter's kind: its type is set by a value first.
        case RandomParam::kNullInt: param->SetAsInteger(0); param->Clear(); break;
        case RandomParam::kNullText: param->SetAsString("x"); param->Clear(); break;
        case RandomParam::kNullDate: param->SetAsDate(0); param->Clear(); break;
      }
    }
  }

  RandomSqlOutcome EngineRun(const std::string& database, const std::string& sql, bool change,
                             const std::vector<RandomParam>& params = {}) {
    RandomSqlOutcome o;
    query.Close();
    query.SetDatabaseName(database);
    try {
      if (change) {
        query.SetSQL({sql});
        Bind(params);
        query.ExecSQL();
        o.count = query.RowsAffected();
      } else {
        query.SetSQL({sql});
        Bind(params);
        query.Open();
        o.rows = CursorRows(*query.Cursor());
        query.Close();
      }
    } catch (const EKSTException& e) {
      o.ok = false;
      o.code = e.NativeErrorCode();
      o.error = e.what();
    } catch (const std::exception& e) {
      o.ok = false;
      o.code = -1;
      o.error = std::string("not an engine error: ") + e.what();
    }
    query.Close();
    return o;
  }
  void EngineExec(const std::string& database, const std::string& sql) {
    query.Close();
    query.SetDatabaseName(database);
    Exec(sql);
  }

  RandomSqlOutcome LiteRun(const std::string& sql, bool change) {
    RandomSqlOutcome o;
    try {
      if (change) {
        Lite(sql);
        o.count = LiteChanges();
      } else {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(lite.db(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
          o.ok = false;
          o.error = sqlite3_errmsg(lite.db());
          return o;
        }
        sqlite3_finalize(st);
        o.rows = LiteRows(sql, true);
      }
    } catch (const std::exception& e) {
      o.ok = false;
      o.error = e.what();
    }
    return o;
  }

  std::string EngineTables(const std::string& database) {
    std::string out;
    for (const RandomTable& t : tables_) {
      const RandomSqlOutcome o = EngineRun(database, "SELECT * FROM " + t.name, false);
      SqlRows rows = o.rows;
      std::sort(rows.begin(), rows.end());
      out += t.name + ": " + (o.ok ? Join(rows) : o.error) + "\n";
    }
    return out;
  }
  // The tables as they stand, as statements that make them (from SQLite,
  // which holds a '' as NULL, as the engine does).
  std::string StateText() {
    std::string out;
    for (const RandomTable& t : tables_) {
      for (const std::string& s : RandomSqlGenerator::CreateEngine(t, true))
        if (s.rfind("INSERT", 0) != 0) out += s + ";\n";
      SqlRows rows = LiteRows("SELECT * FROM " + t.name);
      for (std::string row : rows) {
        for (size_t p = row.find('|'); p != std::string::npos; p = row.find('|', p + 2)) row.replace(p, 1, ", ");
        out += "INSERT INTO " + t.name + " VALUES (" + row + ");\n";
      }
    }
    return out;
  }

  std::string LiteTables() {
    std::string out;
    for (const RandomTable& t : tables_) out += t.name + ": " + Join(LiteRows("SELECT * FROM " + t.name)) + "\n";
    return out;
  }

  static std::string Join(const SqlRows& rows) {
    std::string s;
    for (const std::string& r : rows) s += (s.empty() ? "" : " ; ") + r;
    return "{" + s + "}";
  }
  static std::string Show(const RandomSqlOutcome& o) {
    if (!o.ok) return "error: " + o.error;
    return Join(o.rows) + (o.count != 0 ? " count " + std::to_string(o.count) : "");
  }

  void Trace(const std::string& sql) {
    if (trace_path_.empty()) return;
    std::ofstream out(trace_path_, std::ios::trunc);
    out << schema_text_ << sql << "\n";
    for (const RandomParam& p : current_params_) out << "-- " << p.Text() << "\n";
  }

  void Add(RandomSqlFinding f) {
    if (f.params.empty()) f.params = current_params_;
    ++findings_by_class_[f.Class()];
    std::string tag_text;
    for (const std::string& t : f.tags) tag_text += (tag_text.empty() ? "" : ",") + t;
    ++findings_by_shape_[f.Class() + " | " + tag_text];
    auto& kept = kept_[f.Class()];
    // Keep the shortest few of each class: the easiest to read.
    kept.push_back(std::move(f));
    std::sort(kept.begin(), kept.end(), [](const RandomSqlFinding& a, const RandomSqlFinding& b) {
      return a.engine_sql.size() + a.schema.size() < b.engine_sql.size() + b.schema.size();
    });
    if (kept.size() > 8) kept.pop_back();
  }

  int64_t Findings() const {
    int64_t n = 0;
    for (const auto& [k, v] : findings_by_class_) n += v;
    return n;
  }

  std::string Report() const {
    std::ostringstream out;
    out << "statements " << run_ << ", checked " << checked_ << ", refused by SQLite " << lite_refused_
        << ", findings " << Findings() << "\n";
    for (const auto& [k, v] : findings_by_class_) out << "  " << v << "  " << k << "\n";
    out << "by shape:\n";
    for (const auto& [k, v] : findings_by_shape_) out << "  " << v << "  " << k << "\n";
    // How often each shape was generated: a quiet run of a shape switched
    // on shows that it was tried.
    out << "generated by shape:\n";
    for (const auto& [k, v] : generated_by_shape_) out << "  " << v << "  " << k << "\n";
    for (const std::string& r : lite_refusals_) out << "refused by SQLite: " << r << "\n";
    for (const auto& [k, v] : kept_)
      for (const RandomSqlFinding& f : v) out << "----\n" << f.Text();
    return out.str();
  }

  std::unique_ptr<TKSTDatabase> plain;
  std::vector<RandomTable> tables_;
  std::string schema_text_;
  std::string trace_path_;
  int64_t run_ = 0;
  int64_t checked_ = 0;
  int64_t lite_refused_ = 0;
  std::vector<std::string> lite_refusals_;
  std::map<std::string, int64_t> findings_by_class_;
  std::map<std::string, int64_t> findings_by_shape_;
  std::map<std::string, int64_t> generated_by_shape_;
  std::map<std::string, std::vector<RandomSqlFinding>> kept_;
  std::vector<RandomParam> current_params_;  // of the statement being checked
};

}  // namespace kst::test
