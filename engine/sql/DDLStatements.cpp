/*
 * Parses and runs the SQL layer's table, index and transaction statements: CREATE, DROP, TRUNCATE,
 * ALTER and RENAME TABLE, CREATE and DROP INDEX, START TRANSACTION, COMMIT and ROLLBACK. Each
 * Parse walks the token stream through CurrentToken and fills the statement's fields, such as
 * table names, ColumnDefs and IndexClauses. Column pieces record a "Given" flag beside each value,
 * so that only what the statement wrote is applied later. Execute resets RowCount and calls Run,
 * which reads only what Parse filled. Run builds a table component, plus a database component when
 * another file is named, applies the definitions and turns engine failures into the statement's
 * own error.
 */
#include "engine/sql/DDLStatements.h"

#include <limits>

#include "engine/access/Database.h"
#include "engine/access/Session.h"
#include "engine/access/Table.h"
#include "engine/sql/SQLTables.h"
#include "engine/sql/StatementComponents.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/Expression.h"
#include "engine/expr/QueryContext.h"
#include "engine/sql/SQLErrors.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "engine/streams/Compression.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/FormatSettings.h"

namespace kst {

namespace {

// The counter type an AUTOINC option list may name.
FieldKind AutoincKindForType(uint8_t kind) {
  // A plain integer kind maps to its counter kind, and a kind that is already a counter maps to
  // itself. Any other kind gives fkNone, which the caller raises as kErrAutoincType. Example:
  // INTEGER gives fkAutoIncInteger.
  switch (kind) {
    case fkShortInt: return fkAutoIncShortInt;
    case fkSmallInt: return fkAutoIncSmallInt;
    case fkInteger: return fkAutoIncInteger;
    case fkLargeInt: return fkAutoIncLargeInt;
    case fkByte: return fkAutoIncByte;
    case fkWord: return fkAutoIncWord;
    case fkCardinal: return fkAutoIncCardinal;
    default: return IsAutoincFieldKind(kind) ? static_cast<FieldKind>(kind) : fkNone;
  }
}

// DEFAULT words whose value is taken when a row is written.
bool IsDefaultWord(std::string_view upper) {
  // The caller passes the upper-cased token text, so "now" and "Now" both match. These words are
  // stored as words and are not evaluated when the statement is parsed.
  return upper == "NOW" || upper == "CURRENT_TIMESTAMP" || upper == "CURRENT_TIME" || upper == "CURRENT_DATE" ||
         upper == "SYSDATE";
}

}  // namespace

// ---- shared pieces ----------------------------------------------------------------

TKSTDDLTableManipulation::~TKSTDDLTableManipulation() = default;

void TKSTDDLTableManipulation::Parse() {
  // Ends every statement's parse: any token left over after the statement raises
  // kErrDDLEndExpected.
  if (!AtEnd()) RaiseAtToken(kErrDDLEndExpected);
}

void TKSTDDLTableManipulation::ParseTable() {
  // Fills DatabaseFileName, TableName, Alias, Password and InMemoryTarget from the table
  // reference. Callers then test CurrentToken for what follows the reference.
  ParseTableName(DatabaseFileName, TableName, Alias, Password, InMemoryTarget);
}

void TKSTDDLTableManipulation::ParseNewTableName(std::string& name) {
  // ExpectNextToken advances and checks the token's kind. The token after the name is read so that
  // the caller sees what follows the name.
  ExpectNextToken(kTableNameKinds, kErrNewTableName);
  name = TokenName(CurrentToken);
  ReadNextToken();
}

void TKSTDDLTableManipulation::ParseColumnList() {
  // CurrentToken must be on "(" at entry. Each pass's ExpectNextToken steps over the "(" or ","
  // before the next item. The loop leaves CurrentToken on ")", and the callers read past it.
  if (CurrentToken.Kind != tktLeftParenthesis) RaiseExpected(kErrColumnListOpen, "(");
  for (;;) {
    if (AtEnd() || CurrentToken.Kind == tktRightParenthesis) return;
    ExpectNextToken(kNameOrWordKinds, kErrColumnName);
    // The same token is tried first as a constraint word. When it is not one, nothing has been
    // consumed, so ParseColumn starts from that token as the column's name.
    if (ParseTableConstraint()) {
      // A constraint ends where a column would: at "," or ")".
      if (!IsKind(kListEndKinds)) RaiseAtToken(kErrColumnOptionEnd);
      continue;
    }
    ParseColumn();
  }
}

// Reads either PRIMARY [KEY] [name] (columns) or [UNIQUE] INDEX [name] (columns). It returns false
// without moving when the token is neither word.
bool TKSTDDLTableManipulation::ParseTableConstraint() {
  TKSTIndexClause clause;
  if (IsWord(rwPRIMARY)) {
    clause.Primary = true;
    ReadNextToken();
    if (IsWord(rwKEY)) ReadNextToken();
    if (IsKind(kNameOrWordKinds)) {
      clause.Name = CurrentToken.Text;
      ReadNextToken();
    }
  } else if (IsWord(rwUNIQUE) || IsWord(rwINDEX)) {
    if (IsWord(rwUNIQUE)) {
      clause.Unique = true;
      // UNIQUE must be followed by INDEX; any other word raises kErrIndexWord.
      ExpectNextToken(kWordKinds, kErrIndexWordExpected);
      if (!IsWord(rwINDEX)) RaiseAtToken(kErrIndexWord);
    }
    // After INDEX comes either a name or the "(" of the columns directly, in which case the clause
    // stays unnamed.
    ExpectNextToken(kNameOrWordKinds | kOpenKinds, kErrIndexName);
    if (CurrentToken.Kind != tktLeftParenthesis) {
      clause.Name = CurrentToken.Text;
      ReadNextToken();
    }
  } else {
    return false;
  }
  if (CurrentToken.Kind != tktLeftParenthesis) RaiseAtToken(kErrConstraintOpen);
  // The null password means a constraint's column list takes no PASSWORD item.
  ParseIndexColumns(clause.Columns, kErrConstraintColumnsAtEnd, nullptr);
  IndexClauses.push_back(std::move(clause));
  return true;
}

// CurrentToken must be on "(" at entry. Each item is a column followed by any of ASC, DESC, CASE
// and NOCASE, and other words inside an item are passed over. Running out of tokens raises
// `at_end`. Example: (a DESC, b NOCASE) gives a Descending column and a CaseInsensitive column.
void TKSTDDLTableManipulation::ParseIndexColumns(std::vector<TKSTIndexClauseColumn>& columns, const TKSTError& at_end,
                                                 std::string* password) {
  for (;;) {
    ExpectNextToken(kNameOrWordKinds, kErrIndexColumnName, at_end);
    // A PASSWORD item stores the index password and adds no column. It must be directly followed
    // by "," or ")".
    if (password != nullptr && IsWord(rwPASSWORD)) {
      ExpectNextToken(kPasswordKinds, kErrIndexPassword, at_end);
      *password = TokenName(CurrentToken);
      ExpectNextToken(kListEndKinds, kErrIndexPasswordEnd, at_end);
    } else {
      TKSTIndexClauseColumn column;
      column.Name = CurrentToken.Text;
      for (;;) {
        if (!ReadNextToken()) RaiseAtPosition(at_end);
        if (IsKind(kListEndKinds)) break;
        if (IsWord(rwASC)) column.Descending = false;
        else if (IsWord(rwDESC)) column.Descending = true;
        else if (IsWord(rwCASE)) column.CaseInsensitive = false;
        else if (IsWord(rwNOCASE)) column.CaseInsensitive = true;
      }
      columns.push_back(std::move(column));
    }
    // An item that ended at "," loops to the next item. At ")" the list is consumed, and
    // CurrentToken is left after it.
    if (CurrentToken.Kind == tktRightParenthesis) {
      ReadNextToken();
      return;
    }
  }
}

// Reads [IF NOT EXISTS] name type [options]. IfNotExists is used only by ALTER ADD, which skips a
// column that is already there.
void TKSTDDLTableManipulation::ParseColumn() {
  TSQLFieldDef def;
  if (IsWord(rwIF)) {
    if (!ReadNextToken() || !IsWord(rwNOT)) RaiseExpected(kErrColumnNot, "NOT");
    if (!ReadNextToken() || !IsWord(rwEXISTS)) RaiseExpected(kErrColumnExists, "EXISTS");
    def.IfNotExists = true;
    ExpectNextToken(kNameOrWordKinds, kErrColumnName);
  }
  def.Name = CurrentToken.Text;
  ExpectNextToken(kTypeKinds, kErrColumnType);
  ParseColumnType(def);
  ParseColumnOptions(def);
  ColumnDefs.push_back(std::move(def));
}

void TKSTDDLTableManipulation::ParseColumnType(TSQLFieldDef& def) {
  // An operator token never names a type, even when its text matches a type name; fkNone raises
  // kErrUnknownFieldType.
  const FieldKind kind = IsOperatorToken(CurrentToken) ? fkNone : NameToFieldKind(CurrentToken.Text);
  if (kind == fkNone) RaiseAtToken(kErrUnknownFieldType);
  def.TypeGiven = true;
  def.FieldKind = kind;
  // A sized kind must be written as NAME(n), for example with (20), which gives Size 20 and
  // SizeGiven.
  if (IsSizedFieldKind(kind)) {
    ExpectNextToken(kOpenKinds, kErrSizeOpen);
    ExpectNextToken(KindBit(tktInt), kErrSizeValue);
    def.Size = ReadInt32(kErrSizeValue);
    def.SizeGiven = true;
    ExpectNextToken(KindBit(tktRightParenthesis), kErrSizeClose);
  }
  // Steps past the type or its ")". A "(" directly after a counter kind opens that counter's
  // options.
  ReadNextToken();
  if (IsAutoincFieldKind(kind) && CurrentToken.Kind == tktLeftParenthesis) ParseAutoincOptions(def);
}

int64_t TKSTDDLTableManipulation::ReadAutoincNumber() {
  ExpectNextToken(KindBit(tktInt), kErrAutoincNumber, kErrAutoincAtEnd);
  int64_t value = 0;
  // DecimalValue must fit the text into int64; larger literals raise kErrAutoincNumberRange
  // instead of wrapping.
  if (!DecimalValue(CurrentToken.Text, value)) RaiseAtToken(kErrAutoincNumberRange);
  return value;
}

// Entered on the "(" of the options. Commas are skipped, so options may be listed with or without
// them, and a repeated option keeps its last value. On return, CurrentToken is past ")".
void TKSTDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& def) {
  bool type_chosen = false;
  for (;;) {
    if (!ReadNextToken()) RaiseAtPosition(kErrAutoincAtEnd);
    if (CurrentToken.Kind == tktRightParenthesis) break;
    if (CurrentToken.Kind == tktComma) continue;
    if (IsWord(rwINCREMENT)) {
      def.Increment = ReadAutoincNumber();
      def.IncrementGiven = true;
    } else if (IsWord(rwINITIALVALUE) || IsWord(rwSTARTVALUE)) {
      def.InitialValue = ReadAutoincNumber();
      def.InitialValueGiven = true;
    } else if (IsWord(rwMINVALUE)) {
      def.AutoincMinValue = ReadAutoincNumber();
      def.MinValueGiven = true;
    } else if (IsWord(rwMAXVALUE)) {
      def.AutoincMaxValue = ReadAutoincNumber();
      def.MaxValueGiven = true;
    } else if (IsWord(rwNOMINVALUE)) {
      // NOMINVALUE stores 0 and NOMAXVALUE stores the int64 maximum, each marked as given.
      def.AutoincMinValue = 0;
      def.MinValueGiven = true;
    } else if (IsWord(rwNOMAXVALUE)) {
      def.AutoincMaxValue = std::numeric_limits<int64_t>::max();
      def.MaxValueGiven = true;
    } else if (IsWord(rwCYCLED) || IsWord(rwNOCYCLED)) {
      def.Cycled = IsWord(rwCYCLED);
      def.CycledGiven = true;
    } else {
      // A type name in the list picks the counter kind, only once and only for plain AUTOINC.
      // Example: AUTOINC(SMALLINT) gives fkAutoIncSmallInt. AUTOINC(SMALLINT, INTEGER) raises
      // kErrAutoincTypeTwice, since the twice check comes before the plain-AUTOINC check.
      const FieldKind named = IsKind(kTypeKinds) && !IsOperatorToken(CurrentToken) ? NameToFieldKind(CurrentToken.Text)
                                                                                   : fkNone;
      if (named == fkNone) RaiseAtToken(kErrAutoincOption);
      if (type_chosen) RaiseAtToken(kErrAutoincTypeTwice);
      // Only the plain AUTOINC takes its counter type from the list.
      if (def.FieldKind != fkAutoInc) RaiseAtToken(kErrAutoincOption);
      const FieldKind counter = AutoincKindForType(named);
      if (counter == fkNone) RaiseAtToken(kErrAutoincType);
      def.FieldKind = counter;
      type_chosen = true;
    }
  }
  ReadNextToken();
}

// The option's value must be an integer token that ReadInt32 accepts; otherwise
// kErrBlobOptionNumber is raised.
int32_t TKSTDDLTableManipulation::ReadOptionInteger() {
  ExpectNextToken(KindBit(tktInt), kErrBlobOptionNumber);
  return ReadInt32(kErrBlobOptionNumber);
}

// Loops until CurrentToken is "," or ")". Each branch leaves CurrentToken on the next option or on
// the list's end. A repeated option keeps its last value, except DEFAULT, where ParseDefault
// raises on a second one.
void TKSTDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& def) {
  const TTokenKindSet option_kinds = kNameOrWordKinds | kListEndKinds;
  while (!IsKind(kListEndKinds)) {
    if (AtEnd()) RaiseAtPosition(kErrCommandAtEnd);
    if (IsWord(rwNOT)) {
      if (!ReadNextToken()) RaiseAtPosition(kErrNotNullAtEnd);
      if (!IsWord(rwNULL)) RaiseAtToken(kErrNullAfterNot);
      def.Required = true;
      def.RequiredGiven = true;
      ExpectNextToken(option_kinds, kErrColumnOptionEnd);
    } else if (IsWord(rwNULL)) {
      def.Required = false;
      def.RequiredGiven = true;
      ExpectNextToken(option_kinds, kErrColumnOptionEnd);
    } else if (IsWord(rwBLOBBLOCKSIZE)) {
      def.BlobBlockSize = ReadOptionInteger();
      def.BlobBlockSizeGiven = true;
      ExpectNextToken(option_kinds, kErrColumnOptionEnd);
    } else if (IsWord(rwBLOBCOMPRESSIONMODE)) {
      def.CompressionMode = static_cast<uint8_t>(ReadOptionInteger());
      def.CompressionModeGiven = true;
      ExpectNextToken(option_kinds, kErrColumnOptionEnd);
    } else if (IsWord(rwBLOBCOMPRESSIONALGORITHM)) {
      ExpectNextToken(kNameOrWordKinds, kErrBlobAlgorithm);
      def.CompressionAlgorithm = CompressionAlgorithmByName(CurrentToken.Text);
      def.CompressionAlgorithmGiven = true;
      ExpectNextToken(option_kinds, kErrColumnOptionEnd);
    } else if (IsWord(rwDEFAULT)) {
      ParseDefault(def);
    } else if (IsWord(rwMINVALUE)) {
      ParseBound(def.MinValue);
      def.MinGiven = true;
    } else if (IsWord(rwNOMINVALUE)) {
      def.MinValue.Clear(vkNone);
      def.MinGiven = true;
      ReadNextToken();
    } else if (IsWord(rwMAXVALUE)) {
      ParseBound(def.MaxValue);
      def.MaxGiven = true;
    } else if (IsWord(rwNOMAXVALUE)) {
      def.MaxValue.Clear(vkNone);
      def.MaxGiven = true;
      ReadNextToken();
    } else if (IsWord(rwPRIMARY) || IsWord(rwUNIQUE)) {
      TKSTIndexClause clause;
      clause.Primary = IsWord(rwPRIMARY);
      clause.Unique = !clause.Primary;
      clause.Columns.push_back(TKSTIndexClauseColumn{def.Name, false, false});
      IndexClauses.push_back(std::move(clause));
      ReadNextToken();
      if (IsWord(rwKEY)) ReadNextToken();
    } else {
      // A word that is no option is passed over.
      ExpectNextToken(option_kinds, kErrColumnOptionEnd);
    }
  }
}

namespace {

// A default's value as the text the column definition reads back: a
// floating-point number always with a "." separator, since the column reads
// that text without regard to the locale that wrote it.
std::string DefaultText(const TKSTVariant& value) {
  // Only the three floating-point kinds are formatted here; any other kind uses its own string
  // form. Example: 2.5 in a locale whose separator is "," still gives "2.5".
  const uint8_t kind = value.Kind();
  if (kind != vkSingle && kind != vkFloat && kind != vkExtended) return value.GetAsString();
  platform::TFormatSettings settings = platform::FormatSettings();
  settings.DecimalSeparator = '.';
  return platform::FloatToStr(value.GetAsExtended(), settings);
}

}  // namespace

// The order of tests is: the time words, then other quoted strings, then any expression. Each
// branch leaves CurrentToken after the default, and a second DEFAULT on the same column raises
// kErrDefaultTwice.
void TKSTDDLTableManipulation::ParseDefault(TSQLFieldDef& def) {
  if (!ReadNextToken()) RaiseAtPosition(kErrDefaultAtEnd);
  if (def.DefaultGiven) throw EKSTException(kErrDefaultTwice, {def.Name});
  const std::string upper = platform::AnsiUpperCase(CurrentToken.Text);
  // A time word counts whether it is written as a reserved word or in quotes. It is stored
  // upper-cased, so default now is kept as NOW.
  if ((CurrentToken.Kind == tktReservedWord || CurrentToken.Kind == tktString ||
       CurrentToken.Kind == tktQuotedString) &&
      IsDefaultWord(upper)) {
    def.DefaultValue.Clear(vkString);
    def.DefaultValue.SetAsString(upper);
    ReadNextToken();
  } else if (CurrentToken.Kind == tktQuotedString) {
    def.DefaultValue.Clear(vkString);
    // Any other quoted string is stored with double quotes around its text, so text abc is kept as
    // "abc".
    def.DefaultValue.SetAsString("\"" + CurrentToken.Text + "\"");
    ReadNextToken();
  } else {
    const TToken first = CurrentToken;
    TKSTExpression expression;
    // The expression is evaluated once, now, on the query's lexer. ReadCurrentToken then re-reads
    // the token, so CurrentToken follows what the expression parser consumed.
    expression.InMemory = Query() != nullptr && Query()->InMemory();
    expression.ParseValue(Query(), Lexer());
    ReadCurrentToken();
    // No root means nothing could be parsed as a value; the error names the first token and its
    // line and column.
    if (!expression.Root) throw EKSTException(kErrDefaultExpression, {first.Text, first.Line, first.Column});
    const TKSTVariant* value = expression.GetValue(true);
    // DEFAULT NULL is a null default; any other value is kept as its text,
    // which the column's definition reads back in the column's kind. A date
    // or time stays a value of its own kind: its text follows the date
    // formats in force, which need not be the ones that read it back (and
    // "3/9/2008" would read as a division).
    if (value == nullptr || value->IsNull()) {
      def.DefaultValue.Clear(vkString);
    } else if (IsDateTimeValueKind(value->Kind())) {
      def.DefaultValue.Assign(*value, true);
    } else {
      std::string text;
      // A value whose text cannot be produced fails with the same error and position as an
      // unparsable default.
      try {
        text = DefaultText(*value);
      } catch (const platform::Exception&) {
        throw EKSTException(kErrDefaultExpression, {first.Text, first.Line, first.Column});
      }
      def.DefaultValue.Clear(vkString);
      def.DefaultValue.SetAsString(text);
    }
  }
  def.DefaultGiven = true;
}

// Parsed like a default expression, but a missing result raises kErrBoundValue, while a null value
// is kept as the bound. The target is cleared first, so no earlier bound survives.
void TKSTDDLTableManipulation::ParseBound(TKSTVariant& value) {
  if (!ReadNextToken()) RaiseAtPosition(kErrMinMaxAtEnd);
  const TToken first = CurrentToken;
  TKSTExpression expression;
  expression.InMemory = Query() != nullptr && Query()->InMemory();
  expression.ParseValue(Query(), Lexer());
  ReadCurrentToken();
  if (!expression.Root) throw EKSTException(kErrBoundValue, {first.Text, first.Line, first.Column});
  const TKSTVariant* result = expression.GetValue(true);
  if (result == nullptr) throw EKSTException(kErrBoundValue, {first.Text, first.Line, first.Column});
  // The bound keeps the kind it was written in; the table converts it to
  // the column's kind.
  value.Clear(vkNone);
  value.Assign(*result, true);
}

// ---- the statements ------------------------------------------------------------------

void TKSTDDLCreateTable::Parse() {
  // The grammar is CREATE TABLE [IF NOT EXISTS] table (columns and constraints). The read after
  // ParseColumnList steps past ")", and the base Parse then requires the statement's end.
  if (!ReadNextToken()) throw EKSTException(kErrBlankCreateTable);
  if (IsWord(rwIF)) {
    if (!ReadNextToken() || !IsWord(rwNOT)) RaiseExpected(kErrCreateTableNot, "NOT");
    if (!ReadNextToken() || !IsWord(rwEXISTS)) RaiseExpected(kErrCreateTableExists, "EXISTS");
    IfNotExists = true;
    ReadNextToken();
  }
  ParseTable();
  ParseColumnList();
  ReadNextToken();
  TKSTDDLTableManipulation::Parse();
}

void TKSTDDLDropTable::Parse() {
  if (!ReadNextToken()) throw EKSTException(kErrBlankDropTable);
  // Run drops a table only when it exists, so a missing table is passed over whether or not IF
  // EXISTS was written.
  if (IsWord(rwIF)) {
    if (!ReadNextToken() || !IsWord(rwEXISTS)) RaiseExpected(kErrDropTableExists, "EXISTS");
    IfExists = true;
    ReadNextToken();
  }
  ParseTable();
  TKSTDDLTableManipulation::Parse();
}

void TKSTDDLTruncateTable::Parse() {
  if (!ReadNextToken()) throw EKSTException(kErrBlankTruncate);
  // The word TABLE is optional; ending right after it counts as a blank statement.
  if (IsWord(rwTABLE) && !ReadNextToken()) throw EKSTException(kErrBlankTruncate);
  ParseTable();
  TKSTDDLTableManipulation::Parse();
}

void TKSTDDLAlterTable::Parse() {
  if (!ReadNextToken()) throw EKSTException(kErrBlankAlterTable);
  ParseTable();
  // ADD and MODIFY both take a parenthesized column list, and the read after it steps past ")".
  if (IsWord(rwADD) || IsWord(rwMODIFY)) {
    AlterOperation = IsWord(rwADD) ? aoAdd : aoModify;
    ReadNextToken();
    ParseColumnList();
    ReadNextToken();
  } else if (IsWord(rwDROP)) {
    AlterOperation = aoDrop;
    ReadNextToken();
    // DROP takes either (a, b) or [COLUMN] a, b. The parenthesized form must close with ")".
    if (CurrentToken.Kind == tktLeftParenthesis) {
      ReadNextToken();
      ParseNameList(DroppedColumns);
      if (CurrentToken.Kind != tktRightParenthesis) RaiseExpected(kErrAlterDropClose, ")");
      ReadNextToken();
    } else {
      if (IsWord(rwCOLUMN)) ReadNextToken();
      ParseNameList(DroppedColumns);
    }
  } else if (IsWord(rwRENAME)) {
    ReadNextToken();
    // RENAME TO renames the table; otherwise RENAME [COLUMN] old TO new renames one column.
    if (IsWord(rwTO)) {
      AlterOperation = aoRenameTable;
      ParseNewTableName(NewTableName);
      return;
    }
    AlterOperation = aoRenameColumn;
    if (IsWord(rwCOLUMN)) ReadNextToken();
    // An operator token is refused as the column's old name.
    if (!IsKind(kNameOrWordKinds) || IsOperatorToken(CurrentToken)) RaiseAtToken(kErrRenameColumnName);
    OldColumnNames.push_back(CurrentToken.Text);
    if (!ReadNextToken() || !IsWord(rwTO)) RaiseExpected(kErrAlterRenameTo, "TO");
    ExpectNextToken(kNameOrWordKinds, kErrRenameColumnName);
    NewColumnNames.push_back(CurrentToken.Text);
    ReadNextToken();
  } else if (CurrentToken.Kind == tktReservedWord) {
    RaiseAtToken(kErrAlterOperationWord);
  } else {
    RaiseAtToken(kErrAlterOperationToken);
  }
}

void TKSTDDLRenameTable::Parse() {
  if (!ReadCurrentToken()) throw EKSTException(kErrBlankRenameTable);
  ParseTable();
  // RENAME TABLE takes the table reference, then TO and the new name; no other operation is
  // possible here.
  if (!IsWord(rwTO)) RaiseExpected(kErrRenameTableTo, "TO");
  AlterOperation = aoRenameTable;
  ParseNewTableName(NewTableName);
}

void TKSTDDLCreateIndex::Parse() {
  if (!ReadCurrentToken()) throw EKSTException(kErrBlankCreateIndex);
  // The grammar is CREATE [UNIQUE] INDEX name ON table (columns [, PASSWORD p]). ParseIndexColumns
  // stores the password in Password.
  if (IsWord(rwUNIQUE)) {
    Unique = true;
    ExpectNextToken(kWordKinds, kErrIndexWordExpected);
    if (!IsWord(rwINDEX)) RaiseAtToken(kErrIndexWord);
  }
  ExpectNextToken(kNameOrWordKinds, kErrIndexName);
  IndexName = CurrentToken.Text;
  ExpectNextToken(kWordKinds, kErrIndexOnExpected);
  if (!IsWord(rwON)) RaiseAtToken(kErrIndexOn);
  ReadNextToken();
  ParseTable();
  if (CurrentToken.Kind != tktLeftParenthesis) RaiseAtToken(kErrIndexColumnsOpen);
  ParseIndexColumns(Columns, kErrIndexColumnsAtEnd, &Password);
}

void TKSTDDLDropIndex::Parse() {
  if (!ReadNextToken()) RaiseAtPosition(kErrBlankDropIndex);
  ParseTable();
  // A dot after the reference means the form table.index [PASSWORD p], with an optional database
  // before the table.
  if (CurrentToken.Kind == tktDot) {
    if (!ReadNextToken()) RaiseAtPosition(kErrDropIndexName);
    IndexName = TokenName(CurrentToken);
    ReadNextToken();
    if (IsWord(rwPASSWORD)) {
      ExpectNextToken(kPasswordKinds, kErrDropIndexPassword);
      Password = TokenName(CurrentToken);
      ReadNextToken();
    }
  } else {
    // [table .] index: the reference's last name is the index.
    IndexName = TableName;
    // ParseTable put the last name in TableName and the one before it in DatabaseFileName, so
    // every name moves down one place. Example: t.i becomes table t and index i.
    TableName = DatabaseFileName;
    DatabaseFileName.clear();
  }
  // A lone name such as i leaves no table and raises, reporting the index name and the current
  // position.
  if (TableName.empty()) throw EKSTException(kErrDropIndexTable, {IndexName, CurrentToken.Line, CurrentToken.Column});
}

void TKSTSQLStartTransaction::Parse() {
  if (!ReadCurrentToken()) throw EKSTException(kErrBlankStartTransaction);
  if (!IsWord(rwSTART)) RaiseExpected(kErrStartWord, "START");
  if (!ReadNextToken()) RaiseAtPosition(kErrStartAtEnd);
  if (!IsWord(rwTRANSACTION)) RaiseExpected(kErrTransactionWord, "TRANSACTION");
  ReadNextToken();
}

void TKSTSQLCommit::Parse() {
  if (!ReadCurrentToken()) throw EKSTException(kErrBlankCommit);
  if (!IsWord(rwCOMMIT)) RaiseExpected(kErrCommitWord, "COMMIT");
  // Every remaining token is read. FLUSH anywhere after COMMIT sets Flush, and other words are
  // ignored.
  while (ReadNextToken())
    if (IsWord(rwFLUSH)) Flush = true;
}

void TKSTSQLRollback::Parse() {
  if (!ReadCurrentToken()) throw EKSTException(kErrBlankRollback);
  if (!IsWord(rwROLLBACK)) RaiseExpected(kErrRollbackWord, "ROLLBACK");
  ReadNextToken();
}

// ---- execution -----------------------------------------------------------------------

void TKSTSQLPlainCommand::Execute(TKSTQueryContext* query, bool, bool, bool&, TKSTAO*, TKSTCursor*) {
  // These statements report no affected rows; all the work is in Run.
  RowCount = 0;
  Run(query);
}

// Table and index definitions run through a table component on the
// query's database (or on a database component made for another file);
// both are freed when the statement ends, also on failure.

namespace {

// Holds one statement's components. Both unique_ptrs free them when Run returns or throws.
struct StatementTableComponents {
  std::unique_ptr<TKSTDatabase> database;  // another database file only
  std::unique_ptr<TKSTTable> table;        // declared last: freed first
};

// The components over the table `statement` names.
StatementTableComponents MakeTableComponents(const TKSTQueryContext* query, const TKSTDDLTableManipulation& statement) {
  // A null query raises with an empty database name. The table works on the query's database
  // unless the statement names another file: then a statement database component is made with the
  // statement's password, and its DatabaseName is used.
  if (query == nullptr) throw EKSTException(kErrQueryDatabaseMissing, {""});
  StatementTableComponents made;
  std::string database_name = query->DatabaseName();
  if (!statement.DatabaseFileName.empty()) {
    made.database = MakeStatementDatabase(*query, statement.DatabaseFileName, statement.Password, "ExternalDb");
    database_name = made.database->DatabaseName();
  }
  made.table = std::make_unique<TKSTTable>(nullptr);
  made.table->SetSessionName(query->SessionName());
  made.table->SetDatabaseName(database_name);
  made.table->SetTableName(statement.TableName);
  // The table is in memory when the reference asks for it or when the query itself runs in memory.
  made.table->SetInMemory(statement.InMemoryTarget || query->InMemory());
  return made;
}

// Whether the table exists; every failure of the test is raised, so that
// a table that could not be looked at is never taken for a missing one.
bool TableExists(const TKSTQueryContext* query, StatementTableComponents& components, const std::string& name) {
  // With another file, its database component is asked. Otherwise the existence test runs on the
  // query's database with the table's in-memory flag.
  if (components.database) return components.database->TableExists(name);
  return StatementTableExists(query, "", name, components.table->InMemory());
}

// The values a column definition gives, over what `target` holds.
void ApplyColumn(const TSQLFieldDef& def, TKSTAdvFieldDef& target) {
  // Only values with their Given flag set overwrite `target`, so a MODIFY keeps every attribute it
  // did not write. Required and AutoincCycled are stored as 1 or 0.
  target.Name = def.Name;
  if (def.TypeGiven) target.DataType = def.FieldKind;
  if (def.SizeGiven) target.Size = def.Size;
  if (def.RequiredGiven) target.Required = def.Required ? 1 : 0;
  if (def.IncrementGiven) target.AutoincIncrement = def.Increment;
  if (def.InitialValueGiven) target.AutoincInitialValue = def.InitialValue;
  if (def.MinValueGiven) target.AutoincMinValue = def.AutoincMinValue;
  if (def.MaxValueGiven) target.AutoincMaxValue = def.AutoincMaxValue;
  if (def.CycledGiven) target.AutoincCycled = def.Cycled ? 1 : 0;
  if (def.BlobBlockSizeGiven) target.BlobBlockSize = def.BlobBlockSize;
  if (def.CompressionAlgorithmGiven) target.BlobCompressionAlgorithm = def.CompressionAlgorithm;
  if (def.CompressionModeGiven) target.BlobCompressionMode = def.CompressionMode;
  if (def.DefaultGiven) target.DefaultValue.Assign(def.DefaultValue, true);
  // The bounds keep the kind they were written in; the table converts them
  // to the column's kind when it normalises its definitions.
  if (def.MinGiven) target.MinValue.Assign(def.MinValue, true);
  if (def.MaxGiven) target.MaxValue.Assign(def.MaxValue, true);
}

// The names of `columns` (only the descending or only the case-insensitive
// ones when asked) joined by `separator`.
std::string JoinColumns(const std::vector<TKSTIndexClauseColumn>& columns, bool descending_only, bool nocase_only,
                        const char* separator = ",") {
  // Example: with columns a DESC, b and c NOCASE, a plain join gives "a,b,c", descending_only
  // gives "a" and nocase_only gives "c".
  std::string joined;
  for (const TKSTIndexClauseColumn& c : columns) {
    if ((descending_only && !c.Descending) || (nocase_only && !c.CaseInsensitive)) continue;
    joined += (joined.empty() ? "" : separator) + c.Name;
  }
  return joined;
}

void AddIndexClauses(const std::vector<TKSTIndexClause>& clauses, TKSTTable& table) {
  // An unnamed clause is named by its kind and columns: C_PK$a$b for a primary key on a and b,
  // C_Unique$a, or i$a for a plain index. The same definition is added to both AdvIndexDefs and
  // SavedAdvIndexDefs.
  for (const TKSTIndexClause& clause : clauses) {
    std::string name = clause.Name;
    if (name.empty()) {
      name = clause.Primary ? "C_PK" : clause.Unique ? "C_Unique" : "i";
      for (const TKSTIndexClauseColumn& c : clause.Columns) name += "$" + c.Name;
    }
    for (TKSTAdvIndexDefs* list : {&table.AdvIndexDefs(), &table.SavedAdvIndexDefs()}) {
      TKSTAdvIndexDef& def = list->Add();
      def.Name = name;
      def.Fields = JoinColumns(clause.Columns, false, false);
      def.DescFields = JoinColumns(clause.Columns, true, false);
      def.CaseInsFields = JoinColumns(clause.Columns, false, true);
      def.Options = static_cast<uint8_t>((clause.Primary ? kIxPrimary : 0) | (clause.Unique ? kIxUnique : 0));
    }
  }
}

// Runs `work`; any failure becomes `error` with the failure's message.
template <class F>
void Wrapped(const TKSTError& error, F&& work) {
  // An EKSTException that already carries `error`'s code is rethrown unchanged, so its message is
  // not wrapped twice. Other EKSTException and platform exceptions become `error`, and any other
  // exception type passes through.
  try {
    work();
  } catch (const EKSTException& e) {
    if (e.NativeErrorCode() == error.code) throw;
    throw EKSTException(error, {std::string(e.what())});
  } catch (const platform::Exception& e) {
    throw EKSTException(error, {std::string(e.what())});
  }
}

}  // namespace

void TKSTDDLCreateTable::Run(TKSTQueryContext* query) {
  StatementTableComponents t = MakeTableComponents(query, *this);
  // A failing existence test fails the statement: nothing is created. A
  // database file keeps a table's name cut to its first 255 characters, so
  // a longer name that cuts to an existing one names that table.
  const std::string stored =
      t.table->InMemory() ? TableName : TableName.substr(0, TableListEntry::kMaxNameLength);
  if (TableExists(query, t, stored)) {
    // With IF NOT EXISTS, an existing table ends the statement quietly, with nothing changed.
    if (IfNotExists) return;
    throw EKSTException(kErrTableAlreadyThere, {TableName});
  }
  Wrapped(kErrCreateTable, [&] {
    TKSTAdvFieldDefs& fields = t.table->AdvFieldDefs();
    // The field list is cleared, so only the statement's columns define the new table; the
    // columns' IF NOT EXISTS flags play no part here.
    fields.Clear();
    for (const TSQLFieldDef& def : ColumnDefs) ApplyColumn(def, fields.Add());
    AddIndexClauses(IndexClauses, *t.table);
    t.table->CreateTable();
  });
}

void TKSTDDLDropTable::Run(TKSTQueryContext* query) {
  StatementTableComponents t = MakeTableComponents(query, *this);
  Wrapped(kErrDropTable, [&] {
    // Existence is tested with the full name, not the 255-character cut that CREATE TABLE uses.
    if (TableExists(query, t, TableName)) t.table->DeleteTable();
  });
}

void TKSTDDLTruncateTable::Run(TKSTQueryContext* query) {
  StatementTableComponents t = MakeTableComponents(query, *this);
  // No existence test runs first: a missing table's failure comes back as kErrTruncateTable.
  Wrapped(kErrTruncateTable, [&] { t.table->EmptyTable(); });
}

void TKSTDDLAlterTable::Run(TKSTQueryContext* query) {
  StatementTableComponents t = MakeTableComponents(query, *this);
  Wrapped(kErrAlterTable, [&] {
    TKSTTable& table = *t.table;
    // The table's current definitions, read from the closed table.
    table.FieldDefs().Update();
    table.IndexDefs().Update();
    // Renames act on the table directly and return without a restructure. The parse stores exactly
    // one old and one new column name.
    if (AlterOperation == aoRenameColumn) {
      table.RenameField(OldColumnNames.at(0), NewColumnNames.at(0));
      return;
    }
    if (AlterOperation == aoRenameTable) {
      table.RenameTable(NewTableName);
      return;
    }
    // The edits go to the saved lists, which start as copies of the current field and index
    // definitions. RestructureTable's failure log becomes the message of kErrRestructure.
    TKSTAdvFieldDefs& fields = table.SavedAdvFieldDefs();
    fields.Assign(table.AdvFieldDefs());
    table.SavedAdvIndexDefs().Assign(table.AdvIndexDefs(), true);
    if (AlterOperation == aoAdd) {
      for (const TSQLFieldDef& def : ColumnDefs) {
        // ADD raises kErrAddedFieldExists for a column that is already there, unless that column
        // was written with IF NOT EXISTS.
        if (fields.Find(def.Name) != nullptr) {
          if (def.IfNotExists) continue;
          throw EKSTException(kErrAddedFieldExists, {def.Name});
        }
        ApplyColumn(def, fields.Add());
      }
    } else if (AlterOperation == aoDrop) {
      for (const std::string& name : DroppedColumns) fields.Delete(name);
    } else {
      // MODIFY requires every named column to exist, and only the attributes it wrote are
      // replaced.
      for (const TSQLFieldDef& def : ColumnDefs) {
        TKSTAdvFieldDef* existing = fields.Find(def.Name);
        if (existing == nullptr) throw EKSTException(kErrModifiedFieldMissing, {def.Name});
        ApplyColumn(def, *existing);
      }
    }
    // PRIMARY and UNIQUE options written in ADD or MODIFY columns add their indexes in the same
    // restructure.
    AddIndexClauses(IndexClauses, table);
    std::string log;
    if (!table.RestructureTable(log)) throw EKSTException(kErrRestructure, {log});
  });
}

void TKSTDDLCreateIndex::Run(TKSTQueryContext* query) {
  // The columns are joined with ";" here, not with the "," that table definitions use. Failures of
  // AddIndex are raised as they come, without Wrapped.
  const std::string fields = JoinColumns(Columns, false, false, ";");
  const std::string descending = JoinColumns(Columns, true, false, ";");
  const std::string nocase = JoinColumns(Columns, false, true, ";");
  StatementTableComponents t = MakeTableComponents(query, *this);
  t.table->AddIndex(IndexName, fields, descending, nocase, Unique ? platform::ixUnique : platform::TIndexOptions{0});
}

void TKSTDDLDropIndex::Run(TKSTQueryContext* query) {
  StatementTableComponents t = MakeTableComponents(query, *this);
  // The index is deleted by name on the table component; a failure is raised as it comes.
  t.table->DeleteIndex(IndexName);
}

// The transaction words act on the query's own database component; a
// start inside a transaction is refused there.
namespace {

// The database component is looked up by the query's database name in the session named by the
// query. A null query raises with an empty name, and a missing component raises with the database
// name.
TKSTDatabase& QueryDatabase(const TKSTQueryContext* query) {
  if (query == nullptr) throw EKSTException(kErrQueryDatabaseMissing, {""});
  TKSTDatabase* database = RequireSessions().GetSession(query->SessionName())->FindDatabase(query->DatabaseName());
  if (database == nullptr) throw EKSTException(kErrQueryDatabaseMissing, {query->DatabaseName()});
  return *database;
}

}  // namespace

void TKSTSQLStartTransaction::Run(TKSTQueryContext* query) {
  QueryDatabase(query).StartTransaction();
}
void TKSTSQLCommit::Run(TKSTQueryContext* query) {
  // Flush is set when the COMMIT statement contained FLUSH.
  QueryDatabase(query).Commit(Flush);
}
void TKSTSQLRollback::Run(TKSTQueryContext* query) {
  QueryDatabase(query).Rollback();
}

}  // namespace kst
