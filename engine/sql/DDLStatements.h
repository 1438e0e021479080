// The table and index definition statements and the transaction words, as
// the SQL processor creates them: CREATE, DROP, TRUNCATE, ALTER and RENAME
// TABLE, CREATE and DROP INDEX, START TRANSACTION, COMMIT and ROLLBACK, with
// the column-definition parser that CREATE TABLE and ALTER TABLE share.
//
// `TSQLFieldDef` is one column as written: every setting carries a "given"
// flag, so that ALTER TABLE MODIFY changes only what the statement names.
// Values keep the kind they were written in (a MINVALUE of -0.5 stays a
// float, a DATE bound a date); the table's definitions convert them to the
// column's kind when they are normalised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Variant.h"
#include "engine/sql/SQLCommand.h"

namespace kst {

struct TKSTIndexClauseColumn {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// PRIMARY KEY, UNIQUE or INDEX as a table constraint or column option.
struct TKSTIndexClause {
  std::string Name;  // "" = generated when the table is made
  bool Unique = false;
  bool Primary = false;
  std::vector<TKSTIndexClauseColumn> Columns;
};

struct TSQLFieldDef {
  std::string Name;
  bool IfNotExists = false;  // ALTER TABLE ADD only
  bool TypeGiven = false;
  uint8_t FieldKind = 0;
  bool SizeGiven = false;
  int32_t Size = 0;
  bool RequiredGiven = false;
  bool Required = false;
  bool IncrementGiven = false;
  int64_t Increment = 0;
  bool InitialValueGiven = false;
  int64_t InitialValue = 0;
  bool MinValueGiven = false;
  int64_t AutoincMinValue = 0;
  bool MaxValueGiven = false;
  int64_t AutoincMaxValue = 0;
  bool CycledGiven = false;
  bool Cycled = false;
  bool BlobBlockSizeGiven = false;
  int32_t BlobBlockSize = 0;
  bool CompressionAlgorithmGiven = false;
  uint8_t CompressionAlgorithm = 0;
  bool CompressionModeGiven = false;
  uint8_t CompressionMode = 0;
  bool DefaultGiven = false;
  TKSTVariant DefaultValue;  // text; null for DEFAULT NULL
  bool MinGiven = false;
  TKSTVariant MinValue;  // null for NOMINVALUE
  bool MaxGiven = false;
  TKSTVariant MaxValue;  // null for NOMAXVALUE
};

using TSQLFieldDefs = std::vector<TSQLFieldDef>;

// A statement that makes no result and changes no rows: the definitions
// and the transaction words. Execute clears RowCount and runs `Run`.
class TKSTSQLPlainCommand : public TKSTSQLCommand {
 public:
  void Execute(TKSTQueryContext* query, bool want_result, bool request_live, bool& read_only,
               TKSTAO* outer_context, TKSTCursor* outer_cursor) final;

 protected:
  using TKSTSQLCommand::TKSTSQLCommand;
  virtual void Run(TKSTQueryContext* query) = 0;
};

// The statements that name one table.
class TKSTDDLTableManipulation : public TKSTSQLPlainCommand {
 public:
  ~TKSTDDLTableManipulation() override;

  std::string Password;
  std::string DatabaseFileName;  // "" = the query's database
  std::string TableName;
  std::string Alias;
  TSQLFieldDefs ColumnDefs;
  std::vector<TKSTIndexClause> IndexClauses;

 protected:
  using TKSTSQLPlainCommand::TKSTSQLPlainCommand;

  // The end check: 30246 for a token left at the current place.
  void Parse() override;
  // [MEMORY] [database .] table [alias] [PASSWORD p] into the fields above.
  void ParseTable();
  // "(" column-or-constraint {, column-or-constraint} ")" at the current
  // token; leaves the lexer on the ")".
  void ParseColumnList();
  // "(" index-column {, index-column} ")" at the current token; leaves the
  // lexer on the token after the ")".
  void ParseIndexColumns(std::vector<TKSTIndexClauseColumn>& columns, const TKSTError& at_end, std::string* password);
  // TO new-name of a table rename.
  void ParseNewTableName(std::string& name);

 private:
  bool ParseTableConstraint();
  void ParseColumn();
  void ParseColumnType(TSQLFieldDef& def);
  void ParseAutoincOptions(TSQLFieldDef& def);
  void ParseColumnOptions(TSQLFieldDef& def);
  void ParseDefault(TSQLFieldDef& def);
  // A MINVALUE or MAXVALUE bound: a value expression, evaluated once.
  void ParseBound(TKSTVariant& value);
  int64_t ReadAutoincNumber();
  int32_t ReadOptionInteger();
};

class TKSTDDLCreateTable : public TKSTDDLTableManipulation {
 public:
  bool IfNotExists = false;

 protected:
  friend class TKSTSQLCommand;
  using TKSTDDLTableManipulation::TKSTDDLTableManipulation;
  void Parse() override;
  void Run(TKSTQueryContext* query) override;
};

class TKSTDDLDropTable : public TKSTDDLTableManipulation {
 public:
  bool IfExists = false;

 protected:
  friend class TKSTSQLCommand;
  using TKSTDDLTableManipulation::TKSTDDLTableManipulation;
  void Parse() override;
  void Run(TKSTQueryContext* query) override;
};

class TKSTDDLTruncateTable : public TKSTDDLTableManipulation {
 protected:
  friend class TKSTSQLCommand;
  using TKSTDDLTableManipulation::TKSTDDLTableManipulation;
  void Parse() override;
  void Run(TKSTQueryContext* query) override;
};

class TKSTDDLAlterTable : public TKSTDDLTableManipulation {
 public:
  enum Operation : uint8_t { aoAdd = 0, aoDrop = 1, aoModify = 2, aoRenameColumn = 3, aoRenameTable = 4 };

  uint8_t AlterOperation = aoAdd;
  std::vector<std::string> DroppedColumns;
  std::vector<std::string> OldColumnNames;
  std::vector<std::string> NewColumnNames;
  std::string NewTableName;

 protected:
  friend class TKSTSQLCommand;
  using TKSTDDLTableManipulation::TKSTDDLTableManipulation;
  void Parse() override;
  void Run(TKSTQueryContext* query) override;
};

class TKSTDDLRenameTable : public TKSTDDLAlterTable {
 protected:
  friend class TKSTSQLCommand;
  using TKSTDDLAlterTable::TKSTDDLAlterTable;
  void Parse() override;
};

class TKSTDDLCreateIndex : public TKSTDDLTableManipulation {
 public:
  bool Unique = false;
  std::string IndexName;
  std::vector<TKSTIndexClauseColumn> Columns;

 protected:
  friend class TKSTSQLCommand;
  using TKSTDDLTableManipulation::TKSTDDLTableManipulation;
  void Parse() override;
  void Run(TKSTQueryContext* query) override;
};

class TKSTDDLDropIndex : public TKSTDDLTableManipulation {
 public:
  std::string IndexName;

 protected:
  friend class TKSTSQLCommand;
  using TKSTDDLTableManipulation::TKSTDDLTableManipulation;
  void Parse() override;
  void Run(TKSTQueryContext* query) override;
};

class TKSTSQLStartTransaction : public TKSTSQLPlainCommand {
 protected:
  friend class TKSTSQLCommand;
  using TKSTSQLPlainCommand::TKSTSQLPlainCommand;
  void Parse() override;
  void Run(TKSTQueryContext* query) override;
};

class TKSTSQLCommit : public TKSTSQLPlainCommand {
 public:
  bool Flush = false;

 protected:
  friend class TKSTSQLCommand;
  using TKSTSQLPlainCommand::TKSTSQLPlainCommand;
  void Parse() override;
  void Run(TKSTQueryContext* query) override;
};

class TKSTSQLRollback : public TKSTSQLPlainCommand {
 protected:
  friend class TKSTSQLCommand;
  using TKSTSQLPlainCommand::TKSTSQLPlainCommand;
  void Parse() override;
  void Run(TKSTQueryContext* query) override;
};

}  // namespace kst
