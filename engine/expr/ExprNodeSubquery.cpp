#include "engine/expr/ExprNodeSubquery.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include "engine/cursor/Cursor.h"
#include "engine/expr/ExprNodeComparison.h"
#include "engine/expr/Expression.h"
#include "engine/expr/FunctionErrors.h"
#include "engine/expr/RelationalOperator.h"
#include "platform/rtl/Collation.h"

namespace kst {

namespace {

std::atomic<TKSTSubqueryStatementFactory> g_statement_factory{nullptr};

// Points a cursor's current record at another buffer for its lifetime.
class CurrentRecordSwap {
 public:
  CurrentRecordSwap(TKSTCursor* cursor, uint8_t* buffer) : cursor_(cursor) {
    if (cursor_ == nullptr) return;
    saved_ = cursor_->CurrentRecord;
    cursor_->CurrentRecord = buffer;
  }
  ~CurrentRecordSwap() {
    if (cursor_ != nullptr) cursor_->CurrentRecord = saved_;
  }
  CurrentRecordSwap(const CurrentRecordSwap&) = delete;
  CurrentRecordSwap& operator=(const CurrentRecordSwap&) = delete;

 private:
  TKSTCursor* cursor_;
  uint8_t* saved_ = nullptr;
};

}  // namespace

// What parsing and planning once told about the query at one place of the
// text: where its tokens end, whether it refers to the enclosing query, and
// the kind and size of its first column. A query nested n deep is parsed
// at each level above it (to move past it, to place its conditions, to
// type it); without these each level would parse every level below it
// again, and planning time would multiply with the depth.
struct TKSTExprNodeSubquery::Facts {
  int32_t end = -1;        // token position after the query; -1 unknown
  int8_t correlated = -1;  // -1 unknown
  bool typed = false;
  uint8_t data_type = 0;
  int32_t data_size = 0;
};

namespace {

class SubqueryFactsAnnex : public TKSTLexerAnnex {
 public:
  std::map<std::pair<int32_t, int32_t>, TKSTExprNodeSubquery::Facts> places;
};

}  // namespace

TKSTExprNodeSubquery::Facts& TKSTExprNodeSubquery::PlaceFacts() const {
  auto* annex = dynamic_cast<SubqueryFactsAnnex*>(lexer_->Annex());
  if (annex == nullptr) {
    auto made = std::make_unique<SubqueryFactsAnnex>();
    annex = made.get();
    lexer_->SetAnnex(std::move(made));
  }
  return annex->places[{CommandIndex, TokenPosition}];
}

void InstallSubqueryStatementFactory(TKSTSubqueryStatementFactory factory) { g_statement_factory.store(factory); }

TKSTSubqueryStatementFactory SubqueryStatementFactory() {
  const TKSTSubqueryStatementFactory factory = g_statement_factory.load();
  if (factory == nullptr) throw EKSTException(kErrSubqueryFactoryMissing);
  return factory;
}

// Moves the lexer to the query for its lifetime and back to where it found
// it (command and token) at the end, whatever happens in between.
class TKSTExprNodeSubquery::LexerVisit {
 public:
  explicit LexerVisit(const TKSTExprNodeSubquery& node)
      : lexer_(node.lexer_), command_(lexer_->CurrentCommandIndex()), token_(lexer_->GetTokenPosition()) {
    lexer_->SelectCommand(node.CommandIndex);
    lexer_->SetTokenPosition(node.TokenPosition);
  }
  ~LexerVisit() {
    lexer_->SelectCommand(command_);
    lexer_->SetTokenPosition(token_);
  }
  LexerVisit(const LexerVisit&) = delete;
  LexerVisit& operator=(const LexerVisit&) = delete;

 private:
  TKSTLexer* lexer_;
  int32_t command_;
  int32_t token_;
};

TKSTExprNodeSubquery::TKSTExprNodeSubquery(TKSTLexer* lexer, TKSTQueryContext* query, bool one_field,
                                           bool one_row)
    : TKSTExprNode(eoNone, true, false),
      OneFieldCheck(one_field),
      OneRowCheck(one_row),
      CommandIndex(lexer->CurrentCommandIndex()),
      TokenPosition(lexer->GetTokenPosition()),
      lexer_(lexer),
      query_(query) {
  // Parsed here only to move the lexer past the query, once per place.
  Facts& facts = PlaceFacts();
  if (facts.end >= 0) {
    lexer_->SetTokenPosition(facts.end);
  } else {
    SubqueryStatementFactory()(*lexer_, query_);
    PlaceFacts().end = lexer_->GetTokenPosition();
  }
  if (PlaceFacts().correlated < 0) PlaceFacts().correlated = ConditionsPlaceable(nullptr) ? 0 : 1;
  Correlated = PlaceFacts().correlated == 1;
}

TKSTExprNodeSubquery::~TKSTExprNodeSubquery() = default;

std::unique_ptr<TKSTSubqueryStatement> TKSTExprNodeSubquery::Parse() {
  const LexerVisit visit(*this);
  return SubqueryStatementFactory()(*lexer_, query_);
}

template <class Reader>
void TKSTExprNodeSubquery::Run(Reader&& read) {
  if (Correlated || !statement_) {
    std::unique_ptr<TKSTSubqueryStatement> statement = Parse();
    {
      const CurrentRecordSwap swap(outer_cursor_, outer_buffer_);
      statement->Execute(query_, outer_op_, outer_cursor_);
    }
    if (OneFieldCheck && statement->FieldCount() != 1)
      throw EKSTException(kErrSubqueryFieldCount, {statement->FieldCount()});
    if (OneRowCheck) {
      const int64_t rows = statement->RecordCount();
      if (rows == 0) throw EKSTException(kErrSubqueryNoRow);
      if (rows > 1) throw EKSTException(kErrSubqueryManyRows);
    }
    // Only a result that passed its checks is kept; a correlated one lives
    // for this evaluation only.
    statement_ = std::move(statement);
    cache_valid_ = false;
  }
  struct Drop {
    TKSTExprNodeSubquery& node;
    ~Drop() {
      if (node.Correlated) node.statement_.reset();
    }
  } drop{*this};
  read(*statement_);
}

TKSTVariant& TKSTExprNodeSubquery::GetValue() {
  Run([this](TKSTSubqueryStatement& s) {
    Result.Clear(vkNone);
    if (s.RecordCount() > 0) s.GetFirstRowValue(0, Result);
  });
  return Result;
}

void TKSTExprNodeSubquery::LoadValueList() {
  Run([this](TKSTSubqueryStatement& s) {
    const int32_t fields = std::max(s.FieldCount(), 0);
    row_values_.resize(static_cast<size_t>(fields));
    const bool has_row = s.RecordCount() > 0;
    for (int32_t i = 0; i < fields; ++i) {
      TKSTVariant& v = row_values_[static_cast<size_t>(i)];
      v.Clear(vkNone);
      if (has_row) s.GetFirstRowValue(i, v);
    }
  });
}

TKSTVariant* TKSTExprNodeSubquery::GetValueListItem(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(row_values_.size())) return nullptr;
  return &row_values_[static_cast<size_t>(index)];
}

bool TKSTExprNodeSubquery::SubqueryHasRows() {
  bool rows = false;
  Run([&rows](TKSTSubqueryStatement& s) { rows = s.RecordCount() > 0; });
  return rows;
}

bool TKSTExprNodeSubquery::SubqueryContains(const TKSTVariant& value) {
  bool found = false;
  Run([&](TKSTSubqueryStatement& s) {
    if (Correlated) {
      found = s.Locate(value);
      return;
    }
    if (cache_valid_ && value.Compare(cached_probe_, false, false, false) == crEqual) {
      found = cached_answer_;
      return;
    }
    found = s.Locate(value);
    cached_answer_ = found;
    cached_probe_.Assign(value, true);
    cache_valid_ = true;
  });
  return found;
}

bool TKSTExprNodeSubquery::SubqueryQuantifiedTest(uint8_t comparison, uint8_t quantifier, const TKSTVariant& left) {
  const bool all = quantifier == qnAll;
  bool holds = false;
  Run([&](TKSTSubqueryStatement& s) {
    if (s.RecordCount() == 0) {
      // Nothing contradicts ALL; nothing satisfies ANY.
      holds = all;
      return;
    }
    // "left op row" is "row op' left"; ALL holds when no row breaks it.
    const uint8_t op = all ? NegateComparison(ReverseComparison(comparison)) : ReverseComparison(comparison);
    const bool found = s.LocateByCompare(op, left);
    holds = all ? !found : found;
  });
  return holds;
}

void TKSTExprNodeSubquery::BindToOperators(TKSTRelationalOperator* op, TKSTRelationalOperator*, TKSTCursor*) { outer_op_ = op; }

void TKSTExprNodeSubquery::BindToCursor(TKSTCursor* cursor, TKSTRelationalOperator*, TKSTCursor*) {
  outer_cursor_ = cursor;
  outer_buffer_ = cursor != nullptr ? cursor->CurrentRecord : nullptr;
}

void TKSTExprNodeSubquery::SetRecordBuffer(uint8_t* buffer, bool) { outer_buffer_ = buffer; }

bool TKSTExprNodeSubquery::MentionsName(std::string_view name) const {
  const std::vector<TSQLCommand>& commands = lexer_->Commands();
  if (CommandIndex < 0 || CommandIndex >= static_cast<int32_t>(commands.size())) return true;
  const std::vector<TToken>& tokens = commands[static_cast<size_t>(CommandIndex)].Tokens;
  // The constructor learned where the query ends; the rest of the command
  // is read when that is unknown, which can only answer yes more often.
  const int32_t end = PlaceFacts().end;
  const auto last = end >= 0 ? std::min(static_cast<size_t>(end), tokens.size()) : tokens.size();
  for (size_t i = static_cast<size_t>(std::max(TokenPosition, 0)); i < last; ++i) {
    const TToken& t = tokens[i];
    const bool word = t.Kind == tktString || t.Kind == tktQuotedString || t.Kind == tktBracketedString ||
                      t.Kind == tktReservedWord;
    if (word && platform::AnsiSameText(t.Text, name)) return true;
  }
  return false;
}

const TKSTExprNodeSubquery::Facts& TKSTExprNodeSubquery::TypeFacts() {
  if (!PlaceFacts().typed) {
    std::unique_ptr<TKSTSubqueryStatement> s = Parse();
    // Planned with the query around as bound: a select item may read its
    // row, and its kind is that column's.
    s->BuildColumnTree(outer_op_, outer_cursor_);
    const uint8_t type = s->FirstColumnDataType();
    const int32_t size = s->FirstColumnSize();
    Facts& facts = PlaceFacts();
    facts.data_type = type;
    facts.data_size = size;
    facts.typed = true;
  }
  return PlaceFacts();
}

uint8_t TKSTExprNodeSubquery::GetDataType() { return TypeFacts().data_type; }

int32_t TKSTExprNodeSubquery::GetDataSize() { return TypeFacts().data_size; }

bool TKSTExprNodeSubquery::ConditionsPlaceable(TKSTRelationalOperator* op) {
  std::unique_ptr<TKSTSubqueryStatement> s = Parse();
  return s->BuildOperatorTree(op);
}

bool TKSTExprNodeSubquery::ResolveFields(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool,
                                         TKSTCursor* outer_cursor) {
  // A query that places every condition without an enclosing one places
  // them with any: its references resolve inside before they look out.
  if (!Correlated) return true;
  // A subquery inside this one may name the row of a query further out:
  // while this one is planned, `op` leads to the level around its own. The
  // operator runs later with that level again; until then it keeps what it
  // had, which its own select list may bind with.
  struct Enclosing {
    TKSTRelationalOperator* op;
    TKSTRelationalOperator* saved_op;
    TKSTCursor* saved_cursor;
    ~Enclosing() {
      if (op != nullptr) op->SetEnclosingLevel(saved_op, saved_cursor);
    }
  } enclosing{op, op != nullptr ? op->EnclosingOperator() : nullptr, op != nullptr ? op->EnclosingCursor() : nullptr};
  if (op != nullptr) op->SetEnclosingLevel(other_op, outer_cursor);
  return ConditionsPlaceable(op);
}

}  // namespace kst
