// The expression grammar: a recursive-descent parser with backtracking over
// the tokens of one command.
//
// Every production either answers a node, having consumed its tokens, or
// answers nothing and leaves the token position where it found it; a
// production with alternatives tries them in a fixed order from the same
// position. The order decides the meaning ('a' + 'b' concatenates because
// arithmetic refuses a text constant; 2 + 3 adds). Errors are raised at
// once, with the line and column of the token where they are found.
//
// Binding strength, loosest first: OR (one n-ary node per chain), AND (one
// n-ary node per chain), NOT, the IS TRUE/FALSE/UNKNOWN suffix, predicates,
// "+"/"-" (one n-ary addition per chain, "-" negating its term), "*"/"/"
// (one node per chain, evaluated left to right as the operators lean left),
// unary sign, primaries. A chain of any length is one node: the trees, and
// with them every walk over them, are only as deep as the text's nesting.
//
// Backtracking re-reads the same tokens from several alternatives, and
// nested parentheses multiply that: "((x)||y)||y" makes each level parse
// its inner value twice. The value, primary and string productions are
// therefore remembered by position (a packrat memo; date arithmetic too,
// which every level tries inside the parentheses again): a failure is answered
// at once, and a production asked a second time at a position keeps a copy
// of its tree and answers later calls with clones. Parsing stays polynomial
// in the nesting depth.
//
// Recursion follows the nesting of the text, so the nesting is bounded
// (kMaxDepth nested productions: 150 to 300 levels of parentheses) to keep
// the stack of a hostile filter within bounds; deeper text raises 30645.
// A subquery's statement is parsed inside the production that meets it, by
// a parser of its own, so the count is kept per thread across every parser
// nested that way: an expression inside a subquery continues the count of
// the expressions around it.
#include "engine/expr/ExprGrammar.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/core/DateTimeLiterals.h"
#include "engine/expr/ExprNodeArithmetic.h"
#include "engine/expr/ExprNodeBoolean.h"
#include "engine/expr/ExprNodeComparison.h"
#include "engine/expr/ExprNodeConst.h"
#include "engine/expr/ExprNodeField.h"
#include "engine/expr/ExprNodeFunctions.h"
#include "engine/expr/ExprNodeSubquery.h"
#include "engine/expr/Expression.h"
#include "engine/expr/GrammarErrors.h"
#include "platform/rtl/Conversions.h"

namespace kst {

namespace {

template <class T>
bool Is(const TKSTExprNode* node) {
  return node != nullptr && typeid(*node) == typeid(T);
}

// The lexer's operator tokens (all of kind tktString).
bool IsOperatorText(std::string_view t) {
  return t == "+" || t == "-" || t == "*" || t == "/" || t == "=" || t == "<" || t == ">" || t == "<=" ||
         t == ">=" || t == "<>" || t == "|" || t == "||";
}

// A token that may name a table or field: an identifier (a word, also
// backquoted, that is no operator), a bracketed name, or "*".
bool IsNameToken(const TToken& t) {
  if (t.Kind == tktBracketedString) return true;
  return t.Kind == tktString && (t.Text == "*" || !IsOperatorText(t.Text));
}

uint8_t ComparisonOperator(const TToken& t) {
  if (t.Kind != tktString) return eoNone;
  if (t.Text == "=") return eoEqual;
  if (t.Text == "<>") return eoNotEqual;
  if (t.Text == ">") return eoGreater;
  if (t.Text == "<") return eoLess;
  if (t.Text == ">=") return eoGreaterOrEqual;
  if (t.Text == "<=") return eoLessOrEqual;
  return eoNone;
}

TKSTExprNodePtr Unary(uint8_t op, TKSTExprNodePtr operand) {
  auto node = std::make_unique<TKSTExprNodeArithmetic>(op);
  node->AddOperand(std::move(operand));
  return node;
}

TKSTExprNodePtr Binary(TKSTExprNodePtr node, TKSTExprNodePtr a, TKSTExprNodePtr b) {
  node->AddOperand(std::move(a));
  node->AddOperand(std::move(b));
  return node;
}

TKSTExprNodePtr LogicalOf(uint8_t op, TKSTExprNodePtr operand) {
  auto node = std::make_unique<TKSTExprNodeBoolean>(op, true);
  node->AddOperand(std::move(operand));
  return node;
}

std::unique_ptr<TKSTExprNodeConst> NullConstant(uint8_t kind) {
  auto c = std::make_unique<TKSTExprNodeConst>();
  c->Result.Clear(kind);
  return c;
}

// ---- clones for the memo ------------------------------------------------------

TKSTExprNodePtr CloneTree(const TKSTExprNode* n);

// Clones the operands of `from` into `to`; false when one cannot be cloned.
bool CloneOperands(const TKSTExprNode& from, TKSTExprNode& to) {
  for (int32_t i = 0; i < from.OperandCount(); ++i) {
    const TKSTExprNode* o = from.Operand(i);
    TKSTExprNodePtr copy;
    if (o != nullptr && !(copy = CloneTree(o))) return false;
    to.AddOperand(std::move(copy));
  }
  return true;
}

// A copy of a tree the grammar built, or nullptr when it holds a node the
// grammar cannot copy (a subquery, or a node of the SQL layer): such a
// production is parsed again instead.
TKSTExprNodePtr CloneTree(const TKSTExprNode* n) {
  TKSTExprNodePtr copy;
  if (Is<TKSTExprNodeConst>(n)) {
    auto c = std::make_unique<TKSTExprNodeConst>();
    c->Result.Assign(n->Result, true);
    return c;
  }
  if (const auto* u = dynamic_cast<const TKSTExprNodeUnsetParam*>(n))
    return std::make_unique<TKSTExprNodeUnsetParam>(u->ParamName);
  if (const auto* f = dynamic_cast<const TKSTExprNodeField*>(n); f && Is<TKSTExprNodeField>(n))
    return std::make_unique<TKSTExprNodeField>(f->Cursor(), f->TableName, f->FieldName);
  if (const auto* c = dynamic_cast<const TKSTExprNodeComparison*>(n); c && Is<TKSTExprNodeComparison>(n)) {
    TKSTExprNodePtr l = CloneTree(c->Operand(0)), r = CloneTree(c->Operand(1));
    if (!l || !r) return nullptr;
    return std::make_unique<TKSTExprNodeComparison>(c->Operator, c->CaseInsensitive, c->PartialCompare,
                                                    c->SqlNullSemantics, std::move(l), std::move(r),
                                                    c->Quantifier);
  }
  if (const auto* b = dynamic_cast<const TKSTExprNodeBoolean*>(n); b && Is<TKSTExprNodeBoolean>(n)) {
    auto node = std::make_unique<TKSTExprNodeBoolean>(b->Operator, b->CaseInsensitive);
    node->Escape = b->Escape;
    copy = std::move(node);
  } else if (Is<TKSTExprNodeArithmetic>(n)) {
    const auto& a = static_cast<const TKSTExprNodeArithmetic&>(*n);
    auto node = std::make_unique<TKSTExprNodeArithmetic>(n->Operator);
    node->Divisors = a.Divisors;
    node->Line = a.Line;
    node->Column = a.Column;
    node->ValueSign = a.ValueSign;
    copy = std::move(node);
  } else if (Is<TKSTExprNodeStringFunction>(n)) {
    copy = std::make_unique<TKSTExprNodeStringFunction>(n->Operator);
  } else if (const auto* d = dynamic_cast<const TKSTExprNodeDateFunction*>(n); d && Is<TKSTExprNodeDateFunction>(n)) {
    auto node = std::make_unique<TKSTExprNodeDateFunction>(
        d->Operator, d->Formatter ? std::make_unique<TDateFormater>(*d->Formatter) : nullptr, d->ExtractPart);
    node->Line = d->Line;
    node->Column = d->Column;
    copy = std::move(node);
  } else if (const auto* a = dynamic_cast<const TKSTExprNodeAggregated*>(n); a && Is<TKSTExprNodeAggregated>(n)) {
    copy = std::make_unique<TKSTExprNodeAggregated>(a->Operator, a->Distinct);
  } else if (Is<TKSTExprNodeBlob>(n)) {
    copy = std::make_unique<TKSTExprNodeBlob>();
  } else if (n->Operator == eoRowNum && Is<TKSTExprNodeSystem>(n)) {
    copy = std::make_unique<TKSTExprNodeSystem>(eoRowNum);
  } else if (const auto* k = dynamic_cast<const TKSTExprNodeCast*>(n); k && Is<TKSTExprNodeCast>(n)) {
    TKSTExprNodePtr value = CloneTree(k->Operand(0));
    TKSTExprNodePtr size = k->SizeNode() ? CloneTree(k->SizeNode()) : nullptr;
    if (!value || (k->SizeNode() && !size)) return nullptr;
    return std::make_unique<TKSTExprNodeCast>(k->TargetKind, std::move(value), std::move(size));
  } else if (const auto* s = dynamic_cast<const TKSTExprNodeCase*>(n); s && Is<TKSTExprNodeCase>(n)) {
    auto node = std::make_unique<TKSTExprNodeCase>();
    node->IsCoalesce = s->IsCoalesce;
    auto clone = [](const TKSTExprNode* o) { return CloneTree(o); };
    for (const TKSTExprNode* o : s->CoalesceArguments) {
      TKSTExprNodePtr c = clone(o);
      if (!c) return nullptr;
      node->AddCoalesceArgument(std::move(c));
    }
    if (s->Input != nullptr) {
      TKSTExprNodePtr c = clone(s->Input);
      if (!c) return nullptr;
      node->SetInput(std::move(c));
    }
    for (size_t i = 0; i < s->WhenList.size(); ++i) {
      TKSTExprNodePtr w = clone(s->WhenList[i]), t = clone(s->ThenList[i]);
      if (!w || !t) return nullptr;
      node->AddWhenThen(std::move(w), std::move(t));
    }
    if (s->Else != nullptr) {
      TKSTExprNodePtr c = clone(s->Else);
      if (!c) return nullptr;
      node->SetElse(std::move(c));
    }
    return node;
  } else {
    return nullptr;
  }
  if (!CloneOperands(*n, *copy)) return nullptr;
  return copy;
}

// ---- the parser -----------------------------------------------------------------

class Parser {
 public:
  explicit Parser(TKSTExpression& e) : e_(e) {}

  // condition := and-term { OR and-term }, one disjunction for the chain.
  TKSTExprNodePtr Condition() {
    const DepthGuard guard(*this);
    return LogicalChain(rwOR, eoOr, &Parser::AndTerm, kErrTermAfterOr);
  }

  // value expression, remembered by position.
  TKSTExprNodePtr Value() {
    if (TKSTExprNodePtr lone = LoneConstant()) return lone;
    return Remembered(kValue, [this] { return ParseValueAlternatives(); });
  }

  // A subquery: leading "(" counted and skipped, then SELECT; nothing when
  // no SELECT follows. The node's query takes the ")" that close the "("
  // counted; when an outer one is missing, the parentheses belong to an
  // enclosing value and the production fails so that it can take them.
  TKSTExprNodePtr Subquery(bool one_field, bool one_row) {
    const int32_t start = Pos();
    const int32_t count = OpenParentheses();
    if (!IsWord(rwSELECT)) return Fail(start);
    TKSTExprNodePtr node = MakeSubquery(one_field, one_row);
    const int32_t closed = CloseParentheses(count);
    if (closed == count) return node;
    if (count > 1) return Fail(start);
    RaiseMissingSubqueryParenthesis();
  }

  const TToken& Token() const { return e_.CurrentToken; }

 private:
  enum Production : int32_t { kValue = 1, kPrimary = 2, kStringExpression = 3, kDateArithmetic = 4 };

  static constexpr int32_t kMaxDepth = 600;

  // Counts the nested conditions and remembered productions of every parser
  // active on this thread.
  class DepthGuard {
   public:
    explicit DepthGuard(const Parser& parser) {
      if (t_depth == kMaxDepth) parser.RaiseAt(kErrExpressionTooDeep);
      ++t_depth;
    }
    ~DepthGuard() { --t_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    static thread_local int32_t t_depth;
  };

  struct MemoEntry {
    enum State : uint8_t { kUnknown, kFailed, kParsed };
    State state = kUnknown;
    int32_t end = 0;
    TKSTExprNodePtr tree;  // a template, kept from the second parse on
  };
  static constexpr int32_t kProductions = 4;

  // ---- tokens ----
  TTokenKind Kind() const { return e_.CurrentToken.Kind; }
  bool IsWord(int16_t index) const { return IsReservedWord(e_.CurrentToken, index); }
  bool IsText(std::string_view text) const {
    return e_.CurrentToken.Kind == tktString && e_.CurrentToken.Text == text;
  }
  // Past the end of the command the token is an empty tktNone.
  void Next() { e_.Lexer->GetNextToken(e_.CurrentToken); }
  // After a subquery node has moved the lexer on.
  void Refresh() { e_.Lexer->GetCurrentToken(e_.CurrentToken); }
  int32_t Pos() const { return e_.Lexer->GetTokenPosition(); }
  void Restore(int32_t pos) { e_.Lexer->GotoToken(pos, e_.CurrentToken); }
  TKSTExprNodePtr Fail(int32_t start) {
    Restore(start);
    return nullptr;
  }

  // ---- messages (position: the current token) ----
  [[noreturn]] void RaiseAt(const TKSTError& error) const {
    throw EKSTException(error, {Token().Line, Token().Column});
  }
  [[noreturn]] void RaiseFound(const TKSTError& error) const {
    throw EKSTException(error, {Token().Text, Token().Line, Token().Column});
  }
  [[noreturn]] void RaiseExpected(const TKSTError& error, const char* expected) const {
    throw EKSTException(error, {expected, Token().Text, Token().Line, Token().Column});
  }
  [[noreturn]] void RaiseArgument(const TKSTError& error, const char* function) const {
    throw EKSTException(error, {function, Token().Line, Token().Column});
  }
  // Consumes a token of `kind`, or raises `error` naming `expected`.
  void Expect(TTokenKind kind, const TKSTError& error, const char* expected) {
    if (Kind() != kind) RaiseExpected(error, expected);
    Next();
  }
  void ExpectOpen(const TKSTError& error) { Expect(tktLeftParenthesis, error, "("); }
  void ExpectClose(const TKSTError& error) { Expect(tktRightParenthesis, error, ")"); }

  // "(" inner ")", or nothing with the position unchanged.
  TKSTExprNodePtr Parenthesized(TKSTExprNodePtr (Parser::*inner)()) {
    if (Kind() != tktLeftParenthesis) return nullptr;
    const int32_t start = Pos();
    Next();
    TKSTExprNodePtr node = (this->*inner)();
    if (node && Kind() == tktRightParenthesis) {
      Next();
      return node;
    }
    return Fail(start);
  }

  // ---- memo ----
  // The memo is one flat table, a row of kProductions entries per token
  // position from the one the parser started at: most parses touch a few
  // positions, and a table made per parser must cost no more than that.
  MemoEntry* MemoAt(Production production, int32_t position) {
    if (position < memo_base_) return nullptr;
    const size_t at = static_cast<size_t>(position - memo_base_) * kProductions + (production - 1);
    if (at >= memo_.size()) memo_.resize(std::max(at + kProductions, memo_.size() * 2));
    return &memo_[at];
  }

  template <class F>
  TKSTExprNodePtr Remembered(Production production, F&& parse) {
    const int32_t start = Pos();
    bool seen = false;
    if (const MemoEntry* m = MemoAt(production, start); m != nullptr && m->state != MemoEntry::kUnknown) {
      if (m->state == MemoEntry::kFailed) return nullptr;
      if (m->tree) {
        Restore(m->end);
        return CloneTree(m->tree.get());
      }
      seen = true;
    }
    TKSTExprNodePtr node;
    {
      const DepthGuard guard(*this);
      node = parse();
    }
    // Looked up again: the parse may have grown the table.
    MemoEntry* m = MemoAt(production, start);
    if (!node) {
      if (m != nullptr) m->state = MemoEntry::kFailed;
      return Fail(start);
    }
    if (m != nullptr) {
      m->state = MemoEntry::kParsed;
      m->end = Pos();
      if (seen) m->tree = CloneTree(node.get());
    }
    return node;
  }

  // ---- conditions ----

  // and-term := factor { AND factor }, one AND node for the chain.
  TKSTExprNodePtr AndTerm() { return LogicalChain(rwAND, eoAnd, &Parser::Factor, kErrFactorAfterAnd); }

  // operand { word operand }: the operand alone, or one `op` node over the
  // whole chain; an operand missing after a `word` raises `missing`.
  TKSTExprNodePtr LogicalChain(int16_t word, uint8_t op, TKSTExprNodePtr (Parser::*operand)(),
                               const TKSTError& missing) {
    TKSTExprNodePtr first = (this->*operand)();
    if (!first || !IsWord(word)) return first;
    auto node = std::make_unique<TKSTExprNodeBoolean>(op, true);
    node->AddOperand(std::move(first));
    while (IsWord(word)) {
      Next();
      TKSTExprNodePtr next = (this->*operand)();
      if (!next) RaiseFound(missing);
      node->AddOperand(std::move(next));
    }
    return node;
  }

  // factor := [NOT] test
  TKSTExprNodePtr Factor() {
    if (!IsWord(rwNOT)) return Test();
    const int32_t start = Pos();
    Next();
    TKSTExprNodePtr test = Test();
    if (!test) return Fail(start);
    return LogicalOf(eoNot, std::move(test));
  }

  // test := primary-condition [IS [NOT] (TRUE | FALSE | UNKNOWN)]
  TKSTExprNodePtr Test() {
    TKSTExprNodePtr condition = PrimaryCondition();
    if (!condition || !IsWord(rwIS)) return condition;
    Next();
    bool negated = false;
    if (IsWord(rwNOT)) {
      negated = true;
      Next();
    }
    if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
      const bool keep = IsWord(rwTRUE) != negated;
      Next();
      return keep ? std::move(condition) : LogicalOf(eoNot, std::move(condition));
    }
    if (IsWord(rwUNKNOWN)) {
      Next();
      return LogicalOf(negated ? eoIsNotNull : eoIsNull, std::move(condition));
    }
    RaiseExpected(kErrIsSuffixExpected, "TRUE, FALSE or UNKNOWN");
  }

  // primary-condition: a predicate, "(" condition ")", or an operand that
  // stands as a condition (a boolean field, parameter or constant). The
  // operand a failed predicate read is kept for the last alternative.
  TKSTExprNodePtr PrimaryCondition() {
    const int32_t start = Pos();
    TKSTExprNodePtr operand;
    int32_t operand_end = start;
    if (TKSTExprNodePtr predicate = Predicate(operand, operand_end)) return predicate;
    if (TKSTExprNodePtr inner = Parenthesized(&Parser::Condition)) return inner;
    if (operand) Restore(operand_end);
    return operand;
  }

  // The predicates all but two of which start with an operand: that
  // operand is read once and the token after it chooses the predicate (the
  // order of trial gives the same answer). When an operand parses but no
  // predicate follows it, `operand` receives it and `operand_end` the
  // position after it, and the position goes back to the start.
  TKSTExprNodePtr Predicate(TKSTExprNodePtr& operand, int32_t& operand_end) {
    if (TKSTExprNodePtr literal = BooleanLiteral()) return literal;
    if (IsWord(rwEXISTS)) return Exists();
    const int32_t start = Pos();
    TKSTExprNodePtr left = Operand();
    if (!left) return nullptr;
    const int32_t after = Pos();
    if (TKSTExprNodePtr predicate = PredicateAfter(left, after)) return predicate;
    operand = std::move(left);
    operand_end = after;
    return Fail(start);
  }

  // Takes `left` only when a predicate is built.
  TKSTExprNodePtr PredicateAfter(TKSTExprNodePtr& left, int32_t after) {
    if (const uint8_t op = ComparisonOperator(Token()); op != eoNone) {
      Next();
      if (IsWord(rwALL) || IsWord(rwANY) || IsWord(rwSOME)) {
        const uint8_t quantifier = IsWord(rwALL) ? qnAll : qnAny;
        Next();
        TKSTExprNodePtr subquery = Subquery(true, false);
        if (!subquery) return Fail(after);
        return std::make_unique<TKSTExprNodeComparison>(op, e_.CaseInsensitive, e_.PartialCompare,
                                                        e_.SqlNullSemantics, std::move(left), std::move(subquery),
                                                        quantifier);
      }
      TKSTExprNodePtr right = Operand();
      if (!right) return Fail(after);
      return Comparison(std::move(left), op, std::move(right));
    }
    if (IsWord(rwIS)) {
      Next();
      const bool negated = IsWord(rwNOT);
      if (negated) Next();
      if (!IsWord(rwNULL)) return Fail(after);
      Next();
      return LogicalOf(negated ? eoIsNotNull : eoIsNull, std::move(left));
    }
    const bool negated = IsWord(rwNOT);
    if (negated) Next();
    if (IsWord(rwLIKE)) return Like(left, negated, after);
    if (IsWord(rwBETWEEN)) return Between(left, negated, after);
    if (IsWord(rwIN)) return In(left, negated, after);
    return Fail(after);
  }

  // Operand of a predicate: a scalar subquery, NULL, or a value expression.
  TKSTExprNodePtr Operand() {
    if (TKSTExprNodePtr subquery = Subquery(true, true)) return subquery;
    if (IsWord(rwNULL)) {
      Next();
      return NullConstant(vkInteger);
    }
    return Value();
  }

  // A constant "Sm*" of a filter with partial compare loses its "*";
  // answers whether it did.
  static bool StripStar(TKSTExprNode* node) {
    if (!Is<TKSTExprNodeConst>(node) || node->Result.IsNull() || !node->Result.IsString()) return false;
    return DropLastCharacter(node->Result, [](const auto& s) {
      using C = typename std::decay_t<decltype(s)>::value_type;
      return !s.empty() && s.back() == C('*');
    });
  }

  // Removes the last character of the text `v` (narrow or wide, kept so)
  // when `wanted` says so of the text; answers whether it did.
  template <class Wanted>
  static bool DropLastCharacter(TKSTVariant& v, Wanted&& wanted) {
    if (v.IsWide()) {
      std::u16string s = v.GetAsWideString();
      if (!wanted(s)) return false;
      s.pop_back();
      v.SetAsWideString(s);
    } else {
      std::string s = v.GetAsString();
      if (!wanted(s)) return false;
      s.pop_back();
      v.SetAsString(s);
    }
    return true;
  }

  static bool IsTextOrDateKind(uint8_t kind) { return IsStringKind(kind) || IsDateTimeValueKind(kind); }

  // Comparison building: prefix stars, the NULL rewrite, null semantics.
  TKSTExprNodePtr Comparison(TKSTExprNodePtr left, uint8_t op, TKSTExprNodePtr right) {
    bool partial = false;
    if (e_.PartialCompare) {
      const bool left_star = StripStar(left.get());
      const bool right_star = StripStar(right.get());
      partial = left_star || right_star;
      // The prefix length is the right-hand text's: a starred constant on
      // the left goes to the right.
      if (left_star && !right_star) {
        std::swap(left, right);
        op = ReverseComparison(op);
      }
    }
    const bool left_field = Is<TKSTExprNodeField>(left.get());
    const bool right_field = Is<TKSTExprNodeField>(right.get());
    auto null_text_constant = [](const TKSTExprNode* n) {
      return Is<TKSTExprNodeConst>(n) && n->Result.IsNull() && IsTextOrDateKind(n->Result.Kind());
    };
    if (op == eoEqual || op == eoNotEqual) {
      const uint8_t is_null = op == eoEqual ? eoIsNull : eoIsNotNull;
      if (left_field && null_text_constant(right.get())) return LogicalOf(is_null, std::move(left));
      if (right_field && null_text_constant(left.get())) return LogicalOf(is_null, std::move(right));
    }
    auto text_or_null_constant = [](const TKSTExprNode* n) {
      return Is<TKSTExprNodeConst>(n) && (IsTextOrDateKind(n->Result.Kind()) || n->Result.IsNull());
    };
    const TKSTVariant& l = left->Result;
    const TKSTVariant& r = right->Result;
    bool sql_nulls = true;
    if ((left_field && text_or_null_constant(right.get())) || (right_field && text_or_null_constant(left.get())))
      sql_nulls = false;
    else if ((l.IsString() && r.IsNull()) || (r.IsString() && l.IsNull()))
      sql_nulls = false;
    return std::make_unique<TKSTExprNodeComparison>(op, e_.CaseInsensitive, partial, sql_nulls, std::move(left),
                                                    std::move(right));
  }

  // Whether the parser can tell that `node` gives a text: a text constant,
  // or a field of a text kind bound at parse time (a filter's).
  static bool IsKnownText(const TKSTExprNode* node) {
    if (Is<TKSTExprNodeConst>(node)) return node->Result.IsString();
    if (Is<TKSTExprNodeField>(node)) return IsStringFieldKind(static_cast<const TKSTExprNodeField*>(node)->FieldKind);
    return false;
  }

  // A LIKE pattern that is a plain prefix: a constant text of at least two
  // characters whose only "%" is its last and that has no "_".
  template <class S>
  static bool IsPrefixPattern(const S& s) {
    using C = typename S::value_type;
    return s.size() >= 2 && s.find(C('%')) == s.size() - 1 && s.find(C('_')) == S::npos;
  }

  // value [NOT] LIKE pattern [ESCAPE c]. Without ESCAPE, a text value
  // against a prefix pattern becomes a partial "=" ("<>" for NOT LIKE)
  // with the pattern's "%" removed.
  TKSTExprNodePtr Like(TKSTExprNodePtr& left, bool negated, int32_t after) {
    Next();
    TKSTExprNodePtr pattern = Operand();
    if (!pattern) return Fail(after);
    std::string escape;
    const bool has_escape = IsWord(rwESCAPE);
    if (has_escape) {
      Next();
      // A parameter given no value is no escape character of length 0.
      if (Kind() == tktParameter && Token().Value && Token().Value->Kind() == vkNone)
        TKSTExprNodeUnsetParam::RaiseUndefined(Token().Text, FieldKindToName(fkNone));
      escape = Kind() == tktParameter && Token().Value ? Token().Value->GetAsString() : Token().Text;
      if (escape.size() != 1) RaiseAt(kErrEscapeLength);
      Next();
    }
    TKSTVariant& p = pattern->Result;
    if (!has_escape && IsKnownText(left.get()) && Is<TKSTExprNodeConst>(pattern.get()) && !p.IsNull() &&
        p.IsString()) {
      if (DropLastCharacter(p, [](const auto& s) { return IsPrefixPattern(s); }))
        return std::make_unique<TKSTExprNodeComparison>(negated ? eoNotEqual : eoEqual, e_.CaseInsensitive, true,
                                                        false, std::move(left), std::move(pattern));
    }
    auto node = std::make_unique<TKSTExprNodeBoolean>(negated ? eoNotLike : eoLike, e_.CaseInsensitive);
    node->Escape = escape;
    return Binary(std::move(node), std::move(left), std::move(pattern));
  }

  // value [NOT] BETWEEN low AND high
  TKSTExprNodePtr Between(TKSTExprNodePtr& left, bool negated, int32_t after) {
    Next();
    TKSTExprNodePtr low = Operand();
    if (!low || !IsWord(rwAND)) return Fail(after);
    Next();
    TKSTExprNodePtr high = Operand();
    if (!high) return Fail(after);
    auto node = std::make_unique<TKSTExprNodeBoolean>(negated ? eoNotBetween : eoBetween, true);
    node->AddOperand(std::move(left));
    node->AddOperand(std::move(low));
    node->AddOperand(std::move(high));
    return node;
  }

  // value [NOT] IN "(" (subquery | value {[","] value}) ")"
  TKSTExprNodePtr In(TKSTExprNodePtr& left, bool negated, int32_t after) {
    Next();
    if (Kind() != tktLeftParenthesis) return Fail(after);
    Next();
    auto node = std::make_unique<TKSTExprNodeBoolean>(negated ? eoNotIn : eoIn, true);
    if (TKSTExprNodePtr subquery = Subquery(true, false)) {
      if (Kind() == tktRightParenthesis) Next();
      node->AddOperand(std::move(left));
      node->AddOperand(std::move(subquery));
      return node;
    }
    std::vector<TKSTExprNodePtr> items;
    while (Kind() != tktRightParenthesis) {
      TKSTExprNodePtr item = Value();
      if (!item) return Fail(after);
      items.push_back(std::move(item));
      if (Kind() == tktComma) Next();
    }
    if (items.empty()) return Fail(after);
    Next();
    node->AddOperand(std::move(left));
    for (auto& item : items) node->AddOperand(std::move(item));
    return node;
  }

  // EXISTS {"("} query {")"}: the query is read whatever it starts with.
  TKSTExprNodePtr Exists() {
    Next();
    const int32_t count = OpenParentheses();
    TKSTExprNodePtr subquery = MakeSubquery(false, false);
    if (CloseParentheses(count) != count) RaiseMissingSubqueryParenthesis();
    return LogicalOf(eoExists, std::move(subquery));
  }

  TKSTExprNodePtr MakeSubquery(bool one_field, bool one_row) {
    TKSTExprNodePtr node = std::make_unique<TKSTExprNodeSubquery>(e_.Lexer, e_.Query, one_field, one_row);
    Refresh();
    return node;
  }

  // Consumes every "(" here; answers how many there were.
  int32_t OpenParentheses() {
    int32_t count = 0;
    while (Kind() == tktLeftParenthesis) {
      ++count;
      Next();
    }
    return count;
  }

  // Consumes up to `count` ")"; answers how many there were.
  int32_t CloseParentheses(int32_t count) {
    int32_t closed = 0;
    while (closed < count && Kind() == tktRightParenthesis) {
      ++closed;
      Next();
    }
    return closed;
  }

  [[noreturn]] void RaiseMissingSubqueryParenthesis() const { RaiseAt(kErrSubqueryRightParenthesis); }

  // ---- values ----

  // A literal or parameter standing alone before ",", ")" or the end of the
  // command: every alternative that could read on from such a token stops
  // at what follows it, so each one that takes it answers the same
  // constant (a parameter of a numeric, text, BLOB, date or Boolean kind,
  // null or not, as the literal, date or Boolean alternative makes it).
  // Answered at once instead of through the alternatives in turn, which
  // an INSERT's VALUES list would otherwise try for every value. The
  // nesting is counted as the value and primary productions count it.
  TKSTExprNodePtr LoneConstant() {
    const TToken& t = Token();
    if (t.Kind != tktParameter && t.Kind != tktInt && t.Kind != tktFloat && t.Kind != tktQuotedString)
      return nullptr;
    const TTokenKind next = e_.Lexer->PeekNextKind();
    if (next != tktComma && next != tktRightParenthesis && next != tktNone) return nullptr;
    if (t.Kind == tktParameter) {
      if (!t.Value) return nullptr;
      const uint8_t k = t.Value->Kind();
      if (!IsNumericValueKind(k) && !IsStringKind(k) && !IsBlobValueKind(k) && !IsDateTimeValueKind(k) &&
          k != vkLogical)
        return nullptr;
    }
    const DepthGuard value(*this);
    const DepthGuard primary(*this);
    return t.Kind == tktParameter ? ParameterConstant() : Literal();
  }

  TKSTExprNodePtr ParseValueAlternatives() {
    const int32_t start = Pos();
    if (TKSTExprNodePtr arithmetic = Arithmetic()) {
      if (!IsText("||")) return arithmetic;
      Restore(start);
    }
    if (TKSTExprNodePtr n = DateArithmetic()) return n;
    if (TKSTExprNodePtr n = DatePrimary()) return n;
    if (TKSTExprNodePtr n = StringExpression()) return n;
    if (TKSTExprNodePtr n = BooleanLiteral()) return n;
    if (TKSTExprNodePtr n = NullLiteral()) return n;
    if (IsWord(rwMIMETOBIN)) return MimeToBin();
    return nullptr;
  }

  // An addition whose place is the current token, its first sign.
  std::unique_ptr<TKSTExprNodeArithmetic> Sum() const {
    auto sum = std::make_unique<TKSTExprNodeArithmetic>(eoAdd);
    sum->Line = Token().Line;
    sum->Column = Token().Column;
    return sum;
  }

  // arithmetic := term { ("+" | "-") term }, one addition for the chain.
  TKSTExprNodePtr Arithmetic() {
    const int32_t start = Pos();
    TKSTExprNodePtr first = Term();
    if (!first || !(IsText("+") || IsText("-"))) return first;
    auto sum = Sum();
    sum->AddOperand(std::move(first));
    while (IsText("+") || IsText("-")) {
      const bool minus = IsText("-");
      Next();
      TKSTExprNodePtr term = Term();
      if (!term) return Fail(start);
      sum->AddOperand(minus ? Unary(eoNegate, std::move(term)) : std::move(term));
    }
    return sum;
  }

  // term := signed { ("*" | "/") signed }, leaning left: one node for the
  // chain, a division when every operator is "/", else a product whose
  // divisors are marked.
  TKSTExprNodePtr Term() {
    const int32_t start = Pos();
    TKSTExprNodePtr first = Signed();
    if (!first || !(IsText("*") || IsText("/"))) return first;
    std::vector<TKSTExprNodePtr> factors;
    std::vector<bool> divisors{false};
    factors.push_back(std::move(first));
    while (IsText("*") || IsText("/")) {
      divisors.push_back(IsText("/"));
      Next();
      TKSTExprNodePtr factor = Signed();
      if (!factor) return Fail(start);
      factors.push_back(std::move(factor));
    }
    const bool all_divide = std::find(divisors.begin() + 1, divisors.end(), false) == divisors.end();
    auto node = std::make_unique<TKSTExprNodeArithmetic>(all_divide ? eoDivide : eoMultiply);
    if (!all_divide && std::find(divisors.begin(), divisors.end(), true) != divisors.end())
      node->Divisors = std::move(divisors);
    for (TKSTExprNodePtr& factor : factors) node->AddOperand(std::move(factor));
    return node;
  }

  // signed := ["+" | "-"] numeric-primary
  TKSTExprNodePtr Signed() {
    if (!IsText("-") && !IsText("+")) return NumericPrimary();
    const int32_t start = Pos();
    const bool minus = IsText("-");
    const int32_t line = Token().Line, column = Token().Column;
    Next();
    TKSTExprNodePtr primary = NumericPrimary();
    if (!primary) return Fail(start);
    if (!minus) return primary;
    auto sign = std::make_unique<TKSTExprNodeArithmetic>(eoNegate);
    sign->ValueSign = true;
    sign->Line = line;
    sign->Column = column;
    sign->AddOperand(std::move(primary));
    return sign;
  }

  // A primary or a numeric function; a constant that is no number is
  // refused, so that the text alternatives take it. A DATE, TIME or
  // TIMESTAMP literal (or a parameter of such a kind) is a value of its
  // kind, not a text: it stands in a sum or product anywhere, so that
  // t + TIME '06:00:00' is what TIME '06:00:00' + t is.
  TKSTExprNodePtr NumericPrimary() {
    const int32_t start = Pos();
    TKSTExprNodePtr node = Primary();
    if (!node) node = NumericFunction();
    if (!node && Kind() == tktParameter && Token().Value && Token().Value->IsDateTime()) node = ParameterConstant();
    if (node && Is<TKSTExprNodeConst>(node.get()) && !node->Result.IsNumeric() && !node->Result.IsDateTime())
      return Fail(start);
    return node;
  }

  TKSTExprNodePtr Primary() {
    return Remembered(kPrimary, [this] { return ParsePrimaryAlternatives(); });
  }

  TKSTExprNodePtr ParsePrimaryAlternatives() {
    if (TKSTExprNodePtr n = Literal()) return n;
    if (TKSTExprNodePtr n = FieldReference()) return n;
    if (TKSTExprNodePtr n = CountStar()) return n;
    if (TKSTExprNodePtr n = Aggregate()) return n;
    if (TKSTExprNodePtr n = Subquery(true, false)) return n;
    if (IsWord(rwCOALESCE)) return Coalesce();
    if (IsWord(rwCASE)) return Case();
    if (TKSTExprNodePtr inner = Parenthesized(&Parser::Value)) return inner;
    if (IsWord(rwCAST)) return Cast();
    return nullptr;
  }

  TKSTExprNodePtr Literal() {
    const TToken& t = Token();
    switch (t.Kind) {
      case tktInt: {
        // 64-bit, narrowed to 32 bits below 2^31 - 1.
        int64_t v = 0;
        const char* end = t.Text.data() + t.Text.size();
        const auto [stop, error] = std::from_chars(t.Text.data(), end, v);
        if (error != std::errc() || stop != end) RaiseFound(kErrNumberLiteral);
        auto c = NullConstant(v < 2147483647 ? vkInteger : vkLargeInt);
        if (v < 2147483647)
          c->Result.SetAsInteger(static_cast<int32_t>(v));
        else
          c->Result.SetAsLargeint(v);
        Next();
        return c;
      }
      case tktFloat: {
        long double v = 0;
        try {
          v = platform::StrToFloatDot(t.Text);
        } catch (const platform::EConvertError&) {
          RaiseFound(kErrNumberLiteral);
        }
        if (!std::isfinite(static_cast<double>(v))) RaiseFound(kErrNumberLiteral);
        auto c = NullConstant(vkFloat);
        c->Result.SetAsDouble(static_cast<double>(v));
        Next();
        return c;
      }
      case tktParameter: {
        if (!t.Value) return nullptr;
        const uint8_t k = t.Value->Kind();
        if (!IsNumericValueKind(k) && !IsStringKind(k) && !IsBlobValueKind(k)) return nullptr;
        return ParameterConstant();
      }
      case tktQuotedString: {
        auto c = NullConstant(vkString);
        c->Result.SetAsString(t.Text);
        Next();
        return c;
      }
      case tktReservedWord: return DateTimeLiteral();
      default: return nullptr;
    }
  }

  TKSTExprNodePtr ParameterConstant() {
    auto c = std::make_unique<TKSTExprNodeConst>();
    c->Result.Assign(*Token().Value, true);
    Next();
    return c;
  }

  // DATE 'YYYY-MM-DD', TIME 'HH:MM:SS', TIMESTAMP 'YYYY-MM-DD HH:MM:SS'.
  TKSTExprNodePtr DateTimeLiteral() {
    struct Form {
      int16_t word;
      bool (*parse)(std::string_view, platform::TDateTime&);
      uint8_t kind;
      const TKSTError& not_quoted;
      const TKSTError& invalid;
      const char* expected;
    };
    static const Form kForms[] = {
        {rwDATE, &ParseDateLiteral, vkDate, kErrDateLiteralExpected, kErrDateLiteralInvalid, "YYYY-MM-DD"},
        {rwTIME, &ParseTimeLiteral, vkTime, kErrTimeLiteralExpected, kErrTimeLiteralInvalid, "HH:MM:SS"},
        {rwTIMESTAMP, &ParseDateTimeLiteral, vkDateTime, kErrTimestampLiteralExpected, kErrTimestampLiteralInvalid,
         "YYYY-MM-DD"},
    };
    for (const Form& form : kForms) {
      if (!IsWord(form.word)) continue;
      Next();
      if (Kind() != tktQuotedString) RaiseFound(form.not_quoted);
      platform::TDateTime value = 0;
      bool read = false;
      try {
        read = form.parse(Token().Text, value);
      } catch (const platform::EConvertError&) {
        // Fields of the right form that name no day or time of day
        // ('2000-02-30', '25:61:00', year 0).
      }
      if (!read) RaiseExpected(form.invalid, form.expected);
      auto c = NullConstant(form.kind);
      c->Result.SetAsTDateTime(value);
      Next();
      return c;
    }
    return nullptr;
  }

  // [table "."] field, not followed by "(".
  TKSTExprNodePtr FieldReference() {
    if (!IsNameToken(Token())) return nullptr;
    const int32_t start = Pos();
    std::string table;
    std::string field = Token().Text;
    Next();
    if (Kind() == tktDot) {
      Next();
      if (!IsNameToken(Token()) && Kind() != tktReservedWord) return Fail(start);
      table = std::move(field);
      field = Token().Text;
      Next();
    }
    if (Kind() == tktLeftParenthesis) return Fail(start);
    return std::make_unique<TKSTExprNodeField>(e_.Cursor, std::move(table), std::move(field));
  }

  // COUNT "(" "*" ")"
  TKSTExprNodePtr CountStar() {
    if (!IsWord(rwCOUNT)) return nullptr;
    const int32_t start = Pos();
    Next();
    if (Kind() != tktLeftParenthesis) return Fail(start);
    Next();
    if (!IsText("*")) return Fail(start);
    Next();
    ExpectClose(kErrCountStarRightParenthesis);
    return std::make_unique<TKSTExprNodeAggregated>(eoCountStar, false);
  }

  // (COUNT | AVG | MAX | MIN | SUM) [DISTINCT] "(" value ")"
  TKSTExprNodePtr Aggregate() {
    uint8_t op;
    if (IsWord(rwCOUNT))
      op = eoCount;
    else if (IsWord(rwAVG))
      op = eoAvg;
    else if (IsWord(rwMAX))
      op = eoMax;
    else if (IsWord(rwMIN))
      op = eoMin;
    else if (IsWord(rwSUM))
      op = eoSum;
    else
      return nullptr;
    Next();
    const bool distinct = IsWord(rwDISTINCT);
    if (distinct) Next();
    ExpectOpen(kErrAggregateLeftParenthesis);
    // "*" is an argument of COUNT(*) alone (taken above): COUNT DISTINCT (*)
    // and SUM(*) have none.
    TKSTExprNodePtr argument = IsText("*") ? nullptr : Value();
    if (!argument) RaiseArgument(kErrAggregateArgument, OperatorText(op));
    ExpectClose(kErrAggregateRightParenthesis);
    auto node = std::make_unique<TKSTExprNodeAggregated>(op, distinct);
    node->AddOperand(std::move(argument));
    return node;
  }

  // A value that must follow, or `error` naming the token found.
  TKSTExprNodePtr RequiredValue(const TKSTError& error) {
    TKSTExprNodePtr value = Value();
    if (!value) RaiseFound(error);
    return value;
  }

  // COALESCE "(" value { [","] value } ")"
  TKSTExprNodePtr Coalesce() {
    Next();
    ExpectOpen(kErrCoalesceLeftParenthesis);
    if (Kind() == tktRightParenthesis) RaiseAt(kErrCoalesceArgumentsMissing);
    auto node = std::make_unique<TKSTExprNodeCase>();
    node->IsCoalesce = true;
    // A "," promises a further argument; two arguments may also follow
    // each other without one.
    for (;;) {
      node->AddCoalesceArgument(RequiredValue(kErrCoalesceArgument));
      if (Kind() == tktComma)
        Next();
      else if (Kind() == tktRightParenthesis)
        break;
    }
    Next();
    return node;
  }

  // CASE [input] WHEN ... THEN ... {WHEN ... THEN ...} [ELSE ...] END
  TKSTExprNodePtr Case() {
    Next();
    auto node = std::make_unique<TKSTExprNodeCase>();
    if (IsWord(rwWHEN)) {
      while (IsWord(rwWHEN)) {
        Next();
        TKSTExprNodePtr when = Condition();
        if (!when) RaiseFound(kErrSearchedCaseCondition);
        if (!IsWord(rwTHEN)) RaiseExpected(kErrSearchedCaseThen, "THEN");
        Next();
        node->AddWhenThen(std::move(when), RequiredValue(kErrSearchedCaseThenValue));
      }
      CaseEnd(*node, kErrSearchedCaseElse, kErrSearchedCaseEnd);
    } else {
      node->SetInput(RequiredValue(kErrCaseInput));
      if (!IsWord(rwWHEN)) RaiseExpected(kErrCaseWhen, "WHEN");
      while (IsWord(rwWHEN)) {
        Next();
        // A missing WHEN value and a missing THEN value share their message.
        TKSTExprNodePtr when = RequiredValue(kErrCaseWhenValue);
        if (!IsWord(rwTHEN)) RaiseExpected(kErrCaseThen, "THEN");
        Next();
        TKSTExprNodePtr then = Value();
        if (!then) RaiseFound(kErrCaseWhenValue);
        node->AddWhenThen(std::move(when), std::move(then));
      }
      CaseEnd(*node, kErrCaseElse, kErrCaseEnd);
    }
    Next();
    return node;
  }

  // [ELSE value] END, leaving the lexer on the END.
  void CaseEnd(TKSTExprNodeCase& node, const TKSTError& else_error, const TKSTError& end_error) {
    if (IsWord(rwELSE)) {
      Next();
      node.SetElse(RequiredValue(else_error));
    }
    if (!IsWord(rwEND)) RaiseExpected(end_error, "END");
  }

  // CAST "(" (NULL | value) ["," | AS] type ["(" size ")"] ")"
  TKSTExprNodePtr Cast() {
    const int32_t start = Pos();
    Next();
    if (Kind() != tktLeftParenthesis) return Fail(start);
    Next();
    TKSTExprNodePtr value;
    if (IsWord(rwNULL)) {
      value = NullConstant(vkInteger);
      Next();
      Next();  // the token after NULL is passed over, whatever it is
    } else if (!(value = Value())) {
      return Fail(start);
    }
    if (Kind() == tktComma || IsWord(rwAS)) Next();
    const FieldKind target = NameToFieldKind(Token().Text);
    if (!IsConvertibleFieldKind(target)) throw EKSTException(kErrCastType, {FieldKindToName(target)});
    Next();
    TKSTExprNodePtr size;
    if (Kind() == tktLeftParenthesis) {
      Next();
      size = Arithmetic();
      // The size's ")" and the CAST's own.
      for (int i = 0; i < 2; ++i) ExpectClose(kErrCastSizeRightParenthesis);
    } else {
      ExpectClose(kErrCastRightParenthesis);
    }
    return std::make_unique<TKSTExprNodeCast>(target, std::move(value), std::move(size));
  }

  // POSITION/POS, EXTRACT, LENGTH, LASTAUTOINC, ROWNUM, the math functions.
  TKSTExprNodePtr NumericFunction() {
    // Function calls nest through their arguments outside the remembered
    // productions: they count towards the same depth.
    const DepthGuard guard(*this);
    if (IsWord(rwPOSITION) || IsWord(rwPOS)) return Position();
    if (IsWord(rwEXTRACT)) return Extract();
    if (IsWord(rwLENGTH)) return Length();
    if (IsWord(rwLASTAUTOINC)) return LastAutoinc();
    if (IsWord(rwROWNUM)) {
      Next();
      return std::make_unique<TKSTExprNodeSystem>(eoRowNum);
    }
    if (IsWord(rwPOWER)) return Power();
    if (IsWord(rwROUND)) return Round();
    if (Kind() == tktReservedWord && Token().ReservedWordIndex >= rwABS && Token().ReservedWordIndex <= rwSQRT)
      return MathFunction(static_cast<uint8_t>(eoAbs + (Token().ReservedWordIndex - rwABS)));
    return nullptr;
  }

  TKSTExprNodePtr StringArgument(const TKSTError& error, const char* function) {
    TKSTExprNodePtr s = StringExpression();
    if (!s) RaiseArgument(error, function);
    return s;
  }

  TKSTExprNodePtr ArithmeticArgument(const TKSTError& error, const char* function) {
    TKSTExprNodePtr a = Arithmetic();
    if (!a) RaiseArgument(error, function);
    return a;
  }

  TKSTExprNodePtr Position() {
    Next();
    ExpectOpen(kErrPositionLeftParenthesis);
    auto node = std::make_unique<TKSTExprNodeStringFunction>(eoPosition);
    node->AddOperand(StringArgument(kErrPositionFirstArgument, "POS"));
    if (Kind() != tktComma && !IsWord(rwIN)) RaiseExpected(kErrPositionSeparator, ",' or 'IN");
    Next();
    node->AddOperand(StringArgument(kErrPositionSecondArgument, "POS"));
    ExpectClose(kErrPositionRightParenthesis);
    return node;
  }

  TKSTExprNodePtr Extract() {
    static constexpr const char* kParts = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
    static constexpr int16_t kPartWords[] = {rwYEAR, rwMONTH, rwDAY, rwHOUR, rwMINUTE, rwSECOND};
    Next();
    ExpectOpen(kErrExtractLeftParenthesis);
    if (Kind() != tktReservedWord) RaiseExpected(kErrExtractPartNotWord, kParts);
    int32_t part = 0;
    while (part < 6 && !IsWord(kPartWords[part])) ++part;
    if (part == 6) RaiseExpected(kErrExtractPartUnknown, kParts);
    Next();
    if (!IsWord(rwFROM)) RaiseExpected(kErrExtractFrom, "FROM");
    Next();
    // A date value of any form: a literal, a column, ... or a date primary
    // (CURRENT_DATE, TODATE(...), a date or time parameter).
    TKSTExprNodePtr argument = Primary();
    if (!argument) argument = DatePrimary();
    if (!argument) RaiseArgument(kErrExtractArgument, "EXTRACT (... FROM ...)");
    ExpectClose(kErrExtractRightParenthesis);
    auto node = std::make_unique<TKSTExprNodeDateFunction>(eoExtract, nullptr, part);
    node->AddOperand(std::move(argument));
    return node;
  }

  TKSTExprNodePtr Length() {
    Next();
    ExpectOpen(kErrLengthLeftParenthesis);
    auto node = std::make_unique<TKSTExprNodeStringFunction>(eoLength);
    node->AddOperand(StringArgument(kErrLengthArgument, "LENGTH"));
    ExpectClose(kErrLengthRightParenthesis);
    return node;
  }

  // LASTAUTOINC "(" table [MEMORY] "," field ")"
  TKSTExprNodePtr LastAutoinc() {
    Next();
    ExpectOpen(kErrLastAutoincLeftParenthesis);
    const std::string table = Token().Text;
    Next();
    bool in_memory = e_.InMemory;
    if (IsWord(rwMEMORY)) {
      in_memory = true;
      Next();
    }
    Expect(tktComma, kErrLastAutoincComma, ",");
    const std::string field = Token().Text;
    Next();
    ExpectClose(kErrLastAutoincRightParenthesis);
    // The table is opened in the query's database and session: a condition
    // (whose expression copies no names) finds them there too.
    const TKSTQueryContext* query = e_.Query;
    return TKSTExprNodeSystem::MakeLastAutoinc(query ? query->DatabaseName() : e_.DatabaseName,
                                               query ? query->SessionName() : e_.SessionName, table, field,
                                               in_memory);
  }

  TKSTExprNodePtr MathFunction(uint8_t op) {
    Next();
    ExpectOpen(kErrMathLeftParenthesis);
    auto node = std::make_unique<TKSTExprNodeArithmetic>(op);
    node->AddOperand(ArithmeticArgument(kErrMathArgument, FunctionName(op)));
    ExpectClose(kErrMathRightParenthesis);
    return node;
  }

  TKSTExprNodePtr Power() {
    Next();
    ExpectOpen(kErrPowerLeftParenthesis);
    auto node = std::make_unique<TKSTExprNodeArithmetic>(eoPower);
    node->AddOperand(ArithmeticArgument(kErrPowerBase, "POWER"));
    if (Kind() != tktComma) RaiseAt(kErrPowerComma);
    Next();
    node->AddOperand(ArithmeticArgument(kErrPowerExponent, "POWER"));
    ExpectClose(kErrPowerRightParenthesis);
    return node;
  }

  // ROUND "(" value ["," digits ["," mode-word]] ")"; the mode is a constant
  // holding the word's reserved-word index.
  TKSTExprNodePtr Round() {
    Next();
    ExpectOpen(kErrRoundLeftParenthesis);
    auto node = std::make_unique<TKSTExprNodeArithmetic>(eoRound);
    node->AddOperand(ArithmeticArgument(kErrRoundValue, "ROUND"));
    if (Kind() == tktComma) {
      Next();
      node->AddOperand(ArithmeticArgument(kErrRoundDigits, "ROUND"));
      if (Kind() == tktComma) {
        Next();
        if (Kind() != tktReservedWord) RaiseArgument(kErrRoundMode, "ROUND");
        auto mode = NullConstant(vkInteger);
        mode->Result.SetAsInteger(Token().ReservedWordIndex);
        node->AddOperand(std::move(mode));
        Next();
      }
    }
    ExpectClose(kErrRoundRightParenthesis);
    return node;
  }

  // ---- texts ----

  // string-expression := string-primary { ("||" | "+") string-primary }, one
  // concatenation for the chain; a part that does not parse is skipped.
  TKSTExprNodePtr StringExpression() {
    return Remembered(kStringExpression, [this]() -> TKSTExprNodePtr {
      TKSTExprNodePtr first = StringPrimary();
      if (!first || !(IsText("||") || IsText("+"))) return first;
      auto node = std::make_unique<TKSTExprNodeStringFunction>(eoConcat);
      node->AddOperand(std::move(first));
      while (IsText("||") || IsText("+")) {
        Next();
        if (TKSTExprNodePtr part = StringPrimary()) node->AddOperand(std::move(part));
      }
      return node;
    });
  }

  TKSTExprNodePtr StringPrimary() {
    if (TKSTExprNodePtr n = Primary()) return n;
    if (TKSTExprNodePtr n = TextFunction()) return n;
    return DatePrimary();
  }

  // UPPER, LOWER, TRIM, LTRIM, RTRIM, SUBSTRING, TOSTRING.
  TKSTExprNodePtr TextFunction() {
    uint8_t op = eoNone;
    if (IsWord(rwUPPER)) op = eoUpper;
    else if (IsWord(rwLOWER)) op = eoLower;
    else if (IsWord(rwTRIM)) op = eoTrim;
    else if (IsWord(rwLTRIM)) op = eoLTrim;
    else if (IsWord(rwRTRIM)) op = eoRTrim;
    else if (IsWord(rwSUBSTRING)) return Substring();
    else if (IsWord(rwTOSTRING)) return ToString();
    else return nullptr;
    Next();
    ExpectOpen(kErrTextFunctionLeftParenthesis);
    TKSTExprNodePtr argument = StringExpression();
    // The ")" is checked before the argument.
    if (Kind() != tktRightParenthesis) RaiseExpected(kErrTextFunctionRightParenthesis, ")");
    if (!argument) throw EKSTException(kErrTextFunctionArgument,
                                       {OperatorText(op), Token().Text, Token().Line, Token().Column});
    Next();
    auto node = std::make_unique<TKSTExprNodeStringFunction>(op);
    node->AddOperand(std::move(argument));
    return node;
  }

  // SUBSTRING "(" text ("," | FROM) start [("," | FOR) length] ")"
  TKSTExprNodePtr Substring() {
    Next();
    ExpectOpen(kErrSubstringLeftParenthesis);
    auto node = std::make_unique<TKSTExprNodeStringFunction>(eoSubstring);
    node->AddOperand(StringArgument(kErrSubstringText, "SUBSTRING"));
    if (Kind() != tktComma && !IsWord(rwFROM)) RaiseExpected(kErrSubstringSeparator, ",' or 'from");
    Next();
    node->AddOperand(ArithmeticArgument(kErrSubstringStart, "SUBSTRING"));
    if (Kind() != tktRightParenthesis) {
      if (Kind() != tktComma && !IsWord(rwFOR)) RaiseExpected(kErrSubstringAfterStart, ")' or ',' or 'FOR");
      Next();
      node->AddOperand(ArithmeticArgument(kErrSubstringLength, "SUBSTRING"));
    }
    ExpectClose(kErrSubstringRightParenthesis);
    return node;
  }

  // A date format that must be a quoted text.
  std::unique_ptr<TDateFormater> Format(const TKSTError& error) {
    if (Kind() != tktQuotedString) RaiseFound(error);
    auto formatter = std::make_unique<TDateFormater>(Token().Text);
    Next();
    return formatter;
  }

  // TOSTRING "(" value ("," | FROM) 'format' ")"
  TKSTExprNodePtr ToString() {
    Next();
    ExpectOpen(kErrToStringLeftParenthesis);
    TKSTExprNodePtr value = Value();
    if (!value) RaiseArgument(kErrToStringArgument, "TOSTRING");
    if (Kind() != tktComma && !IsWord(rwFROM)) RaiseExpected(kErrToStringSeparator, ",");
    Next();
    auto node = std::make_unique<TKSTExprNodeDateFunction>(eoToString, Format(kErrToStringFormat));
    ExpectClose(kErrToStringRightParenthesis);
    node->AddOperand(std::move(value));
    return node;
  }

  // ---- dates ----

  // SYSDATE, NOW, CURRENT_TIMESTAMP, CURRENT_TIME, CURRENT_DATE, TODATE(...),
  // a date or time parameter, and the DATE, TIME and TIMESTAMP literals.
  TKSTExprNodePtr DatePrimary() {
    if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP) || IsWord(rwCURRENT_TIME) ||
        IsWord(rwCURRENT_DATE)) {
      const uint8_t op = IsWord(rwCURRENT_TIME) ? eoCurrentTime : IsWord(rwCURRENT_DATE) ? eoCurrentDate : eoNow;
      Next();
      return std::make_unique<TKSTExprNodeDateFunction>(op);
    }
    if (IsWord(rwTODATE)) return ToDate();
    if (Kind() == tktParameter && Token().Value && Token().Value->IsDateTime()) return ParameterConstant();
    return DateTimeLiteral();
  }

  // TODATE "(" text "," 'format' ")"
  TKSTExprNodePtr ToDate() {
    const int32_t line = Token().Line, column = Token().Column;
    Next();
    ExpectOpen(kErrToDateLeftParenthesis);
    TKSTExprNodePtr text = StringArgument(kErrToDateArgument, "ToDate");
    Expect(tktComma, kErrToDateComma, ",");
    auto node = std::make_unique<TKSTExprNodeDateFunction>(eoToDate, Format(kErrToDateFormat));
    node->Line = line;
    node->Column = column;
    ExpectClose(kErrToDateRightParenthesis);
    node->AddOperand(std::move(text));
    return node;
  }

  // date "-" value, date "+" value, text "-" date, "(" date-arithmetic ")".
  // Remembered: every parenthesis level of a value tries it again inside.
  TKSTExprNodePtr DateArithmetic() {
    return Remembered(kDateArithmetic, [this] { return ParseDateArithmetic(); });
  }

  TKSTExprNodePtr ParseDateArithmetic() {
    const int32_t start = Pos();
    if (TKSTExprNodePtr date = DatePrimary()) {
      if (IsText("-") || IsText("+")) {
        const int32_t after_date = Pos();
        if (TKSTExprNodePtr sum = DateTerms(date)) return sum;
        Restore(after_date);
        const bool minus = IsText("-");
        auto sum = Sum();
        Next();
        if (TKSTExprNodePtr value = Value()) {
          sum->AddOperand(std::move(date));
          sum->AddOperand(Unary(minus ? eoNegate : eoAdd, std::move(value)));
          return sum;
        }
      }
      Restore(start);
    }
    if (TKSTExprNodePtr text = StringExpression()) {
      if (IsText("-")) {
        auto sum = Sum();
        Next();
        if (TKSTExprNodePtr date = DatePrimary()) {
          sum->AddOperand(std::move(text));
          sum->AddOperand(Unary(eoNegate, std::move(date)));
          return sum;
        }
      }
      Restore(start);
    }
    if (Kind() == tktLeftParenthesis) {
      Next();
      if (TKSTExprNodePtr inner = DateArithmetic()) {
        ExpectClose(kErrDateArithmeticRightParenthesis);
        return inner;
      }
      Restore(start);
    }
    return nullptr;
  }

  // date { ("+" | "-") term }: each term signed on its own, so that
  // DATE '2008-03-15' - 1 + 2 is the 16th, not the 12th (a sign before a
  // whole value expression would take "1 + 2" as what is subtracted). Takes
  // `date` only on success; fails when a term does not parse or "||"
  // follows, and the date is then followed by one signed value expression.
  TKSTExprNodePtr DateTerms(TKSTExprNodePtr& date) {
    auto sum = Sum();
    std::vector<TKSTExprNodePtr> terms;
    while (IsText("-") || IsText("+")) {
      const bool minus = IsText("-");
      Next();
      TKSTExprNodePtr term = Term();
      if (!term) return nullptr;
      terms.push_back(Unary(minus ? eoNegate : eoAdd, std::move(term)));
    }
    if (IsText("||")) return nullptr;
    sum->AddOperand(std::move(date));
    for (auto& t : terms) sum->AddOperand(std::move(t));
    return sum;
  }

  // ---- other literals ----

  // TRUE, FALSE, or a parameter of boolean kind.
  TKSTExprNodePtr BooleanLiteral() {
    if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
      auto c = NullConstant(vkLogical);
      c->Result.SetAsBoolean(IsWord(rwTRUE));
      Next();
      return c;
    }
    if (Kind() == tktParameter && Token().Value && Token().Value->Kind() == vkLogical) return ParameterConstant();
    return nullptr;
  }

  // NULL, or a parameter whose value is null (of its own kind). A parameter
  // without even a kind was given no value: it stands as such, and using it
  // is an error, not a null.
  TKSTExprNodePtr NullLiteral() {
    if (IsWord(rwNULL)) {
      Next();
      return NullConstant(vkInteger);
    }
    if (Kind() == tktParameter && Token().Value && Token().Value->IsNull()) {
      const uint8_t kind = Token().Value->Kind();
      TKSTExprNodePtr node;
      if (kind == vkNone)
        node = std::make_unique<TKSTExprNodeUnsetParam>(Token().Text);
      else
        node = NullConstant(kind);
      Next();
      return node;
    }
    return nullptr;
  }

  // MIMETOBIN "(" 'text' ")"
  TKSTExprNodePtr MimeToBin() {
    Next();
    ExpectOpen(kErrMimeToBinLeftParenthesis);
    if (Kind() != tktQuotedString)
      throw EKSTException(kErrMimeToBinArgument, {"MimeToBin()", Token().Text, Token().Line, Token().Column});
    auto text = NullConstant(vkString);
    text->Result.SetAsString(Token().Text);
    Next();
    ExpectClose(kErrMimeToBinRightParenthesis);
    auto node = std::make_unique<TKSTExprNodeBlob>();
    node->AddOperand(std::move(text));
    return node;
  }

  TKSTExpression& e_;
  int32_t memo_base_ = Pos();
  std::vector<MemoEntry> memo_;
};

thread_local int32_t Parser::DepthGuard::t_depth = 0;


}  // namespace

namespace {

// An expression asked for at the end of its command: the error names the
// place where the command stopped, its last token.
[[noreturn]] void RaiseAtCommandEnd(const TKSTLexer& lexer, const TKSTError& error) {
  TToken last;
  lexer.GetLastToken(last);
  throw EKSTException(error, {last.Line, last.Column});
}

// A value or subquery parse starts here: it takes the query's database and
// session names (a condition copies none) and reads the current token,
// raising `at_end` past the end of the command.
void BeginNamedParse(TKSTExpression& e, TKSTQueryContext* query, TKSTLexer* lexer, const TKSTError& at_end) {
  e.Lexer = lexer;
  e.Query = query;
  if (query != nullptr) {
    e.DatabaseName = query->DatabaseName();
    e.SessionName = query->SessionName();
  }
  if (!e.Lexer->GetCurrentToken(e.CurrentToken)) RaiseAtCommandEnd(*e.Lexer, at_end);
}

}  // namespace

void TKSTExpression::ParseCondition(TKSTQueryContext* query, TKSTLexer* lexer) {
  Root.reset();
  Query = query;
  Lexer = lexer;
  if (!Lexer->GetCurrentToken(CurrentToken))
    RaiseAtCommandEnd(*Lexer, kErrConditionAtEnd);
  Parser parser(*this);
  TKSTExprNodePtr root = parser.Condition();
  if (!root) throw EKSTException(kErrConditionExpected, {CurrentToken.Text, CurrentToken.Line, CurrentToken.Column});
  Root = std::move(root);
  MergeNestedAnds();
  if (Cursor != nullptr) Root->Prepare();
}

void TKSTExpression::ParseValue(TKSTQueryContext* query, TKSTLexer* lexer) {
  BeginNamedParse(*this, query, lexer, kErrValueAtEnd);
  Parser parser(*this);
  Root = parser.Value();
}

void TKSTExpression::ParseSubquery(TKSTQueryContext* query, TKSTLexer* lexer, bool one_row) {
  BeginNamedParse(*this, query, lexer, kErrSubqueryAtEnd);
  Parser parser(*this);
  Root = parser.Subquery(false, one_row);
}

void TKSTExpression::ParseFilter(TKSTCursor* cursor, std::string_view text, bool case_insensitive,
                                 bool partial_compare) {
  Root.reset();
  Cursor = cursor;
  CaseInsensitive = case_insensitive;
  PartialCompare = partial_compare;
  OwnLexer = std::make_unique<TKSTLexer>(std::string(text));
  if (OwnLexer->CommandCount() == 0) throw EKSTException(kErrBlankFilter);
  OwnLexer->NextCommand();
  ParseCondition(nullptr, OwnLexer.get());
  // A complete condition followed by more tokens is no filter: "I = 7 S =
  // 'x'" must not filter on I alone.
  if (CurrentToken.Kind != tktNone)
    throw EKSTException(kErrUnexpectedToken, {CurrentToken.Text, CurrentToken.Line, CurrentToken.Column});
}

bool TKSTExpression::IsValidExpression(std::string_view text) {
  try {
    Root.reset();
    OwnLexer = std::make_unique<TKSTLexer>(std::string(text));
    if (OwnLexer->CommandCount() != 1) return false;
    OwnLexer->NextCommand();
    ParseValue(nullptr, OwnLexer.get());
    TToken next;
    return !OwnLexer->PeekNextToken(next);
  } catch (const platform::Exception&) {
    return false;
  }
}

}  // namespace kst
