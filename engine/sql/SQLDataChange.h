// The data-changing statements as parsed: INSERT (VALUES rows or a SELECT
// block), UPDATE (column = value pairs, or a column list set from a row
// subquery) and DELETE.
//
// UPDATE and DELETE find their rows with a SELECT block built from their
// own text ("SELECT * FROM table [alias] [WHERE ...]") in a token stream of
// their own, so the processor's command is never rewritten. Every statement
// refuses a token left after its grammar (20260): a second UNION block, a
// condition that goes on after its end, a stray word.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/SQLCommand.h"

namespace kst {

class TKSTExpression;
class TKSTSQLSelect;

// 20259 when a statement names `names` columns (at least one) and its
// source gives `values` values for them: an INSERT ... SELECT's result, or
// the row an UPDATE sets its column list from.
void CheckFieldValueCount(size_t names, int32_t values);

class TKSTSQLInsert : public TKSTSQLCommand {
 public:
  ~TKSTSQLInsert() override;
  void Execute(TKSTQueryContext* query, bool want_result, bool request_live, bool& read_only,
               TKSTAO* outer_context, TKSTCursor* outer_cursor) override;

  // 20259 when a column list is given and `source_fields` (the SELECT
  // form's result width) differs from it. The parser checks a select list
  // without stars itself; execution calls this before any row is copied.
  void CheckSourceFieldCount(int32_t source_fields) const;

  std::string TableName;
  std::string DatabaseName;  // a database file named before a dot; "" = the query's
  std::string Password;
  std::vector<std::string> ColumnNames;  // empty when no columns are named
  std::vector<std::vector<std::unique_ptr<TKSTExpression>>> ValueRows;
  std::unique_ptr<TKSTSQLSelect> Source;  // INSERT ... SELECT
  // Where each VALUES row's "(" stands (parallel to ValueRows) and where the
  // source's SELECT does: a row wider than the table is reported there.
  std::vector<std::pair<int32_t, int32_t>> ValueRowPlaces;
  int32_t SourceLine = 0;
  int32_t SourceColumn = 0;

 protected:
  friend class TKSTSQLCommand;
  using TKSTSQLCommand::TKSTSQLCommand;
  void Parse() override;

 private:
  void ParseColumnNames();
  void ParseValues();
  void ParseSelectSource();
};

class TKSTSQLUpdate : public TKSTSQLCommand {
 public:
  ~TKSTSQLUpdate() override;
  void Execute(TKSTQueryContext* query, bool want_result, bool request_live, bool& read_only,
               TKSTAO* outer_context, TKSTCursor* outer_cursor) override;

  std::string DatabaseName;
  std::string TableName;
  std::string Password;
  std::string Alias;
  std::vector<std::string> ColumnNames;  // the SET targets in order
  std::vector<std::unique_ptr<TKSTExpression>> SetExpressions;  // parallel to ColumnNames
  bool RowSubqueryForm = false;  // SET (columns) = (subquery)
  std::unique_ptr<TKSTExpression> RowSubquery;
  // The row source's tokens; declared before the row source, which reads
  // them, so that it goes last.
  std::unique_ptr<TKSTLexer> RowSourceLexer;
  std::unique_ptr<TKSTSQLSelect> RowSource;

 protected:
  friend class TKSTSQLCommand;
  TKSTSQLUpdate(TKSTLexer* lexer, TKSTQueryContext* query);
  void Parse() override;

 private:
  // A SET column at the current token ("table.column" only with the
  // table's own name); leaves the lexer on the token after it.
  void ParseColumnReference();
  void BuildRowSource();
  // Parses the row source again from its tokens: planning moves its WHERE
  // into the operators of that one run, so an attempt that chooses the rows
  // again needs a row source of its own.
  void RenewRowSource();
};

class TKSTSQLDelete : public TKSTSQLCommand {
 public:
  ~TKSTSQLDelete() override;
  void Execute(TKSTQueryContext* query, bool want_result, bool request_live, bool& read_only,
               TKSTAO* outer_context, TKSTCursor* outer_cursor) override;

  std::unique_ptr<TKSTLexer> RowSourceLexer;
  std::unique_ptr<TKSTSQLSelect> RowSource;

 protected:
  friend class TKSTSQLCommand;
  TKSTSQLDelete(TKSTLexer* lexer, TKSTQueryContext* query);
  void Parse() override;
};

}  // namespace kst
