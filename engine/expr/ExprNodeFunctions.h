// The function nodes the grammar builds: text functions and concatenation,
// date functions, CAST, CASE and COALESCE, MIMETOBIN, the system functions
// (LASTAUTOINC, ROWNUM) and the aggregates. The mathematical functions are
// arithmetic nodes (operators 50-65, MathFunctions.h); subqueries have a
// node of their own (ExprNodeSubquery.h).
//
// Every GetValue refills the node's result value. A text result is built in
// the node's own buffer (reused from row to row), a CASE or COALESCE result
// borrows the value of the operand it selects.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/DateFormater.h"
#include "engine/expr/AutoincTable.h"
#include "engine/expr/ExprNode.h"

namespace kst {

// The function's name in messages: OperatorText where it has one, else the
// function's SQL word.
const char* FunctionName(uint8_t op);

// Concatenation (25, any number of parts), UPPER, LOWER, TRIM, LTRIM, RTRIM,
// LENGTH, POSITION [needle, text], SUBSTRING [text, start(, length)].
//
// The texts are of the first operand's kind (a value that is no text
// becomes an ANSI text). SUBSTRING's start and length are 32-bit numbers
// combined without overflow: a start below 1 counts as 1, a length below 1
// gives the empty text (null), and a length reaching past the end stops there.
class TKSTExprNodeStringFunction : public TKSTExprNode {
 public:
  explicit TKSTExprNodeStringFunction(uint8_t op) : TKSTExprNode(op, true, false) {}
  TKSTVariant& GetValue() override;
  // UPPER to RTRIM and SUBSTRING: the operand's text kind (STRING for a
  // MEMO, WIDESTRING for a WIDEMEMO); LENGTH and POSITION INTEGER;
  // concatenation the base rule.
  uint8_t GetDataType() override;
  // Concatenation first wraps every part of another type than its own in a
  // CAST to it, then answers the sum of the parts' sizes.
  int32_t GetDataSize() override;

 private:
  TKSTVariant& Concatenate();
  TKSTVariant& ChangeCase(bool upper);
  TKSTVariant& Trim(bool leading, bool trailing);
  TKSTVariant& Length();
  TKSTVariant& Position();
  TKSTVariant& Substring();
  // The result := a copy of the first operand's value as a text.
  void PrepareText();

  std::string scratch_;
};

// SYSDATE/NOW/CURRENT_TIMESTAMP (40), CURRENT_DATE, CURRENT_TIME, TODATE and
// TOSTRING (with the format's formatter), EXTRACT (with its part).
class TKSTExprNodeDateFunction : public TKSTExprNode {
 public:
  TKSTExprNodeDateFunction(uint8_t op, std::unique_ptr<TDateFormater> formatter = nullptr, int32_t part = 0)
      : TKSTExprNode(op, true, false), Formatter(std::move(formatter)), ExtractPart(part) {}
  TKSTVariant& GetValue() override;
  uint8_t GetDataType() override;
  // TOSTRING: the formatter's longest text; else 0.
  int32_t GetDataSize() override;

  std::unique_ptr<TDateFormater> Formatter;
  int32_t ExtractPart;  // 0 year, 1 month, 2 day, 3 hour, 4 minute, 5 second
  // Where the function's name stands in the statement, for the errors of
  // the values it reads (TODATE of a text that names no date).
  int32_t Line = 0;
  int32_t Column = 0;
};

// CAST [value] or [value, size] to a field kind. A text target keeps at most
// `size` characters (4096 without a size; none for a size below 1).
class TKSTExprNodeCast : public TKSTExprNode {
 public:
  TKSTExprNodeCast(uint8_t target, TKSTExprNodePtr value, TKSTExprNodePtr size);
  TKSTVariant& GetValue() override;
  uint8_t GetDataType() override { return TargetKind; }
  // The size operand's value; without one, 0 for a target that is no text
  // and for a text the width of the value's kind as text (30466 for a kind
  // that has none).
  int32_t GetDataSize() override;
  TKSTExprNode* SizeNode() const { return OperandCount() > 1 ? Operand(1) : nullptr; }

  uint8_t TargetKind;

 private:
  int32_t SizeLimit();
  std::string scratch_text_;
};

// Replaces operand `index` of `node` by a CAST of it to `kind` (no size)
// unless its type is `kind` or it already is a CAST; answers the node now in
// that slot. Concatenation, CASE and COALESCE make their parts one type so.
TKSTExprNode* CastOperandTo(TKSTExprNode& node, int32_t index, uint8_t kind);

// CASE and COALESCE. Operands: simple CASE [input, when 1, then 1, ...,
// else]; searched CASE [when 1, then 1, ..., else]; COALESCE [arguments].
// The lists point into the operands, which own the nodes.
class TKSTExprNodeCase : public TKSTExprNode {
 public:
  TKSTExprNodeCase() : TKSTExprNode(eoNone, true, false) {}
  // The first non-null argument (COALESCE), or the THEN of the first WHEN
  // that matches, else the ELSE; the value is borrowed from that operand.
  // Simple CASE compares folded (a null input meets a null WHEN) and
  // without case; a null search condition raises 30016.
  TKSTVariant& GetValue() override;
  // COALESCE: the arguments' kinds combined; CASE: the THEN results' and
  // the ELSE's (0 when there are none).
  uint8_t GetDataType() override;
  // Wraps every result of another type than the node's in a CAST to it;
  // answers the largest result size.
  int32_t GetDataSize() override;

  // Appends an operand and files it in the list of its role.
  void SetInput(TKSTExprNodePtr node) { Input = AddOperand(std::move(node)); }
  void AddWhenThen(TKSTExprNodePtr when, TKSTExprNodePtr then);
  void SetElse(TKSTExprNodePtr node) { Else = AddOperand(std::move(node)); }
  void AddCoalesceArgument(TKSTExprNodePtr node) { CoalesceArguments.push_back(AddOperand(std::move(node))); }

  TKSTExprNodeArray WhenList;
  TKSTExprNodeArray ThenList;
  TKSTExprNode* Else = nullptr;
  TKSTExprNode* Input = nullptr;
  TKSTExprNodeArray CoalesceArguments;
  bool IsCoalesce = false;

 private:
  // The result nodes (arguments, or THENs and the ELSE) by pointer slot.
  std::vector<TKSTExprNode**> ResultSlots();
  TKSTVariant input_;
};

// MIMETOBIN [string constant]: the Base64 text decoded, all of its bytes,
// as a BLOB value (decoded pictures hold zero bytes).
class TKSTExprNodeBlob : public TKSTExprNode {
 public:
  TKSTExprNodeBlob() : TKSTExprNode(eoMimeToBin, true, false) {}
  TKSTVariant& GetValue() override;
  uint8_t GetDataType() override { return fkBlob; }
  int32_t GetDataSize() override { return 0; }
};

// LASTAUTOINC (47) and ROWNUM (49).
//
// A LASTAUTOINC node opens its table when it is made, in the database and
// session it is given (the query's); its value is the last autoincrement
// value the session generated for the field. ROWNUM numbers the rows in the
// order it is evaluated, for the node's whole life.
class TKSTExprNodeSystem : public TKSTExprNode {
 public:
  explicit TKSTExprNodeSystem(uint8_t op) : TKSTExprNode(op, true, false) {}
  // Raises 30642 without an installed table factory and 30337 when the
  // table has no such field.
  static std::unique_ptr<TKSTExprNodeSystem> MakeLastAutoinc(const std::string& database_name,
                                                             const std::string& session_name,
                                                             const std::string& table_name,
                                                             const std::string& field_name, bool in_memory);
  TKSTVariant& GetValue() override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override { return 0; }

  std::string TableName;
  std::string FieldName;
  std::string DatabaseName;
  std::string SessionName;
  bool InMemory = false;
  std::unique_ptr<TKSTAutoincTable> Table;
  uint8_t FieldKind = 0;
  int32_t RowCounter = 0;
};

// SUM, AVG, MIN, MAX, COUNT [argument] and COUNT(*) (no operand), driven per
// group: ResetAggregate, Accumulate for each row, SetRowCount, GetValue.
//
// SUM adds integer kinds as LARGEINT (the type it reports), so it does not
// wrap at its argument's width. AVG keeps a running sum and the count of its
// values; reading it leaves both as they are. DISTINCT drops a non-null
// value equal (folded, with case) to one already taken. MIN and MAX compare
// texts without case. The group's row count (SetRowCount) is COUNT(*)'s
// answer; the others count the values they took.
class TKSTExprNodeAggregated : public TKSTExprNode {
 public:
  TKSTExprNodeAggregated(uint8_t op, bool distinct) : TKSTExprNode(op, true, false), Distinct(distinct) {}
  TKSTVariant& GetValue() override;
  bool IsAggregated() override { return true; }
  bool IsCountStar() override { return Operator == eoCountStar; }
  void ResetAggregate() override;
  void Accumulate() override;
  void SetRowCount(int64_t count) override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  // Only a grouping operator resolves an aggregate: there its argument's
  // fields are looked up without the outer cursor.
  bool ResolveFields(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag, TKSTCursor* outer_cursor) override;
  bool UsesOnlyFields(const std::vector<std::string>&) override { return true; }

  bool Distinct;
  int64_t RowCount = 0;

 private:
  // How SUM holds its running total: none yet, a 64-bit integer (while
  // every value is of an integer kind), or a value in Result.
  enum SumState : uint8_t { ssNone, ssInteger, ssValue };
  void AddToSum(const TKSTVariant& v);

  struct Less {
    bool operator()(const TKSTVariant& a, const TKSTVariant& b) const;
  };
  // Whether `v` was taken before in this group (DISTINCT); takes it when not.
  bool SeenBefore(const TKSTVariant& v);

  std::set<TKSTVariant, Less> seen_;
  SumState sum_state_ = ssNone;
  int64_t integer_sum_ = 0;  // a sum beyond LARGEINT raises
  double avg_sum_ = 0;        // AVG's running sum
};

}  // namespace kst
