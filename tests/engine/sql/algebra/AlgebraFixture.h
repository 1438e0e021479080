// Helpers of the operator tests: tables of integer and text rows in a
// memory factory, conditions parsed from text, results read as multisets
// of row texts, and the same data in SQLite 3 for differential checks.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/SQLLexer.h"
#include "engine/sql/algebra/AO.h"
#include "engine/sql/algebra/AOTable.h"
#include "tests/engine/sql/algebra/MemTable.h"
#include "tests/support/SqlitePeer.h"

namespace kst::test {

// A cell: null, an integer or a text.
using Cell = std::variant<std::monostate, int64_t, std::string>;
using Row = std::vector<Cell>;
using Multiset = std::vector<std::string>;  // sorted row texts

// A null cell and an integer cell, for tables of rows written inline.
inline const Cell N{};
// An integer cell; `I(1)` holds the int64_t alternative, so CellText prints it as `1`.
inline Cell I(int64_t v) { return Cell{v}; }

// Builds a field definition from a name, a field kind and a size. The size defaults to 0 for kinds
// that have no length.
inline TKSTOperatorFieldDef Field(std::string name, uint8_t kind, int32_t size = 0) {
  TKSTOperatorFieldDef f;
  f.Name = std::move(name);
  f.DataType = kind;
  f.Size = size;
  return f;
}

// Renders a cell as an SQL literal for the INSERT statements sent to SQLite: NULL, the decimal
// integer, or the text between single quotes. These are the shapes in which ValueText and
// SqliteRows print results, so rows compare as equal texts.
inline std::string CellText(const Cell& c) {
  if (std::holds_alternative<std::monostate>(c)) return "NULL";
  if (const int64_t* i = std::get_if<int64_t>(&c)) return std::to_string(*i);
  return "'" + std::get<std::string>(c) + "'";
}

// Joins cell texts with "|"; for example {"1", "'a'", "NULL"} gives "1|'a'|NULL", and no cells
// give an empty string.
inline std::string RowText(const std::vector<std::string>& cells) {
  std::string t;
  for (size_t i = 0; i < cells.size(); ++i) t += (i ? "|" : "") + cells[i];
  return t;
}

// Prints an engine value in SqliteRows' form. A float holding a whole number, such as a sum of
// 15.0, prints as "15" to match SQLite's integer. Other floats go through std::to_string with six
// decimals. Every other non-text kind is read as a large integer.
inline std::string ValueText(const TKSTVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsString()) return "'" + v.GetAsString() + "'";
  if (v.Kind() == vkFloat || v.Kind() == vkSingle || v.Kind() == vkExtended) {
    const double d = v.GetAsDouble();
    if (d == static_cast<double>(static_cast<int64_t>(d))) return std::to_string(static_cast<int64_t>(d));
    return std::to_string(d);
  }
  return std::to_string(v.GetAsLargeint());
}

// Takes the rows by value and sorts the copy, so two results compare as multisets whatever order
// the rows came in.
inline Multiset Sorted(Multiset m) {
  std::sort(m.begin(), m.end());
  return m;
}

// Each table added here exists twice: in the memory factory, read by the operators, and in the
// SQLite peer. A test builds an operator tree and compares Rows() of it with SqliteRows() of the
// equivalent query.
class AlgebraTest : public ::testing::Test {
 protected:
  // Adds a table; integer cells go to fkInteger fields unless `kinds` says.
  void AddTable(const std::string& name, const std::vector<std::string>& columns, const std::vector<Row>& rows,
                std::vector<uint8_t> kinds = {}) {
    std::vector<TKSTOperatorFieldDef> fields;
    for (size_t i = 0; i < columns.size(); ++i) {
      // An explicit kind wins. A column left as fkNone becomes fkInteger, unless any row holds a
      // text in it; then it becomes fkString of size 40. Cells I(1), N, "x" give fkString. Every
      // row must have at least as many cells as there are columns.
      uint8_t kind = i < kinds.size() ? kinds[i] : static_cast<uint8_t>(fkNone);
      if (kind == fkNone) {
        kind = fkInteger;
        for (const Row& r : rows)
          if (std::holds_alternative<std::string>(r[i])) kind = fkString;
      }
      fields.push_back(Field(columns[i], kind, kind == fkString ? 40 : 0));
    }
    auto data = factory.Add(name, fields);
    for (const Row& r : rows) {
      std::vector<TKSTVariant> values;
      for (size_t i = 0; i < r.size(); ++i) {
        // The value is first typed by the field's kind, so a null cell stays an empty value of the
        // column's kind rather than an untyped one.
        TKSTVariant v(FieldKindToValueKind(fields[i].DataType));
        if (const int64_t* n = std::get_if<int64_t>(&r[i])) v.SetAsLargeint(*n);
        if (const std::string* s = std::get_if<std::string>(&r[i])) v.SetAsString(*s);
        values.push_back(std::move(v));
      }
      data->rows.push_back(std::move(values));
    }
    // The same table in SQLite.
    std::string create = "CREATE TABLE " + name + " (";
    // The columns get no declared type, so SQLite keeps each inserted value with the type of its
    // literal.
    for (size_t i = 0; i < columns.size(); ++i) create += (i ? ", " : "") + columns[i];
    Sql(create + ")");
    for (const Row& r : rows) {
      std::string insert = "INSERT INTO " + name + " VALUES (";
      for (size_t i = 0; i < r.size(); ++i) insert += (i ? ", " : "") + CellText(r[i]);
      Sql(insert + ")");
    }
  }

  std::unique_ptr<TKSTAO> Table(const std::string& name, const std::string& alias = "") {
    // factory.Open looks the name up with map::at, so a name never added raises std::out_of_range.
    return std::make_unique<TKSTAOTable>(name, alias, factory.Open(name));
  }

  static std::unique_ptr<TKSTExpression> Condition(const std::string& text) {
    auto e = std::make_unique<TKSTExpression>();
    TKSTLexer lexer(text);
    lexer.NextCommand();
    e->ParseCondition(nullptr, &lexer);
    // The lexer is a local that dies on return, so the expression's pointer to it is cleared
    // before the expression is handed out.
    e->Lexer = nullptr;
    return e;
  }
  // The same as Condition, but it parses a value expression such as "10 / (id - 3)".
  static std::unique_ptr<TKSTExpression> Value(const std::string& text) {
    auto e = std::make_unique<TKSTExpression>();
    TKSTLexer lexer(text);
    lexer.NextCommand();
    e->ParseValue(nullptr, &lexer);
    e->Lexer = nullptr;
    return e;
  }

  // The executed root's rows: its visible columns, or every used column.
  static Multiset Rows(TKSTAO& op, bool keep_order = false) {
    Multiset out;
    std::vector<int32_t> columns = op.VisibleColumns;
    // When the operator names no visible columns, every column not marked Hidden is printed, in
    // column order.
    if (columns.empty())
      for (int32_t i = 0; i < op.ColumnCount(); ++i)
        if (!op.Column(i).Hidden) columns.push_back(i);
    TKSTVariant v;
    for (op.First(); !op.Eof(); op.Next()) {
      std::vector<std::string> cells;
      for (int32_t c : columns) {
        op.GetFieldValue(v, c, true);
        cells.push_back(ValueText(v));
      }
      out.push_back(RowText(cells));
    }
    // keep_order keeps the operator's own row order, for checks of ORDER BY; otherwise the rows
    // are sorted.
    return keep_order ? out : Sorted(out);
  }

  Multiset SqliteRows(const std::string& sql, bool keep_order = false) {
    sqlite3_stmt* st = lite_.Prepare(sql);
    Multiset out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> cells;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // Any type other than NULL and integer is read through its text form and quoted, the way
        // CellText writes a text cell.
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_NULL:
            cells.push_back("NULL");
            break;
          case SQLITE_INTEGER:
            cells.push_back(std::to_string(sqlite3_column_int64(st, i)));
            break;
          default:
            cells.push_back("'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) + "'");
        }
      }
      out.push_back(RowText(cells));
    }
    // The statement is finalized once stepping stops, whichever result ended the loop.
    sqlite3_finalize(st);
    return keep_order ? out : Sorted(out);
  }

  void Sql(const std::string& sql) { lite_.Exec(sql); }

  // Builds a select list from (qualifier, field) pairs. A field of "*" also sets the item's Star
  // flag.
  static TKSTSelectList Items(const std::vector<std::pair<std::string, std::string>>& refs) {
    TKSTSelectList items;
    for (const auto& [q, f] : refs) {
      items.emplace_back(q, f);
      if (f == "*") items.back().Star = true;
    }
    return items;
  }

  // The factory installs itself as the operator table factory on construction and restores the
  // previous one on destruction, so it is in force for the fixture's whole life.
  MemFactory factory;
  SqlitePeer lite_;
};

}  // namespace kst::test
