#include "engine/expr/ExprNodeBoolean.h"

#include <cstring>
#include <string_view>

#include "engine/core/CommonKind.h"
#include "engine/core/LikeMatch.h"
#include "engine/expr/ExprErrors.h"
#include "platform/rtl/Cp1250.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

constexpr bool kListsIgnoreCase = true;

}  // namespace

TKSTExprNodeBoolean::TKSTExprNodeBoolean(uint8_t op, bool case_insensitive)
    : TKSTExprNode(op, case_insensitive, false) {
  Result.Clear(vkLogical);
}

TKSTVariant& TKSTExprNodeBoolean::Answer(bool value, bool null) {
  // The result stays a boolean between evaluations; SetNull keeps its
  // buffer, so evaluating a row allocates nothing.
  if (Result.Kind() != vkLogical) Result.Clear(vkLogical);
  if (null) {
    Result.SetNull();
    return Result;
  }
  SetLogical(Result, value);
  return Result;
}

TKSTVariant& TKSTExprNodeBoolean::GetValue() {
  switch (Operator) {
    case eoNot: {
      const TKSTVariant& v = Operand(0)->GetValue();
      if (v.IsNull()) return Answer(false, true);
      return Answer(!IsTrue(v));
    }
    case eoAnd:
    case eoOr: {
      // AND stops at the first false, OR at the first true; a null on the
      // way makes the answer null unless such an operand follows.
      const bool decisive = Operator == eoOr;
      bool null = false;
      for (int32_t i = 0; i < OperandCount(); ++i) {
        TKSTExprNode* o = Operand(i);
        if (o == nullptr) continue;
        const TKSTVariant& v = o->GetValue();
        if (v.IsNull())
          null = true;
        else if (IsTrue(v) == decisive)
          return Answer(decisive);
      }
      return Answer(!decisive, null);
    }
    case eoIn:
    case eoNotIn: return EvaluateIn();
    case eoExists: return EvaluateExists();
    case eoBetween:
    case eoNotBetween: return EvaluateBetween();
    case eoLike:
    case eoNotLike: return EvaluateLike();
    case eoIsNull: return Answer(Operand(0)->GetValue().IsNull());
    case eoIsNotNull: return Answer(!Operand(0)->GetValue().IsNull());
    default: throw EKSTException(kErrBooleanOperatorUnknown, {OperatorText(Operator)});
  }
}

TKSTVariant& TKSTExprNodeBoolean::EvaluateIn() {
  const bool negate = Operator == eoNotIn;
  // A copy: evaluating the list may refill the operand's result.
  TKSTVariant v;
  v.Assign(Operand(0)->GetValue(), true);
  if (OperandCount() > 1) {
    if (auto* subquery = dynamic_cast<TKSTSubqueryTests*>(Operand(1))) {
      const bool found = subquery->SubqueryContains(v);
      return Answer(found != negate);
    }
  }
  if (v.IsNull()) return Answer(false, true);
  bool found = false;
  for (int32_t i = 1; i < OperandCount() && !found; ++i)
    found = v.Compare(Operand(i)->GetValue(), true, kListsIgnoreCase, false) == crEqual;
  return Answer(found != negate);
}

TKSTVariant& TKSTExprNodeBoolean::EvaluateExists() {
  auto* subquery = OperandCount() > 0 ? dynamic_cast<TKSTSubqueryTests*>(Operand(0)) : nullptr;
  if (subquery == nullptr) throw EKSTException(kErrSubqueryExpected, {"EXISTS"});
  return Answer(subquery->SubqueryHasRows());
}

namespace {

// `copy` := a copy of `value`, in copy's own buffer when it has one of the
// size (SetBuffer reuses it; Assign always takes a new one).
void KeepCopy(TKSTVariant& copy, const TKSTVariant& value) {
  if (value.IsNull() || value.DataSize() == 0) {
    copy.Assign(value, true);
    return;
  }
  copy.SetBuffer(value.Data(), value.DataSize(), true, value.Kind());
}

}  // namespace

TKSTVariant& TKSTExprNodeBoolean::EvaluateBetween() {
  TKSTVariant& v = between_value_;
  TKSTVariant& low = between_low_;
  KeepCopy(v, Operand(0)->GetValue());
  KeepCopy(low, Operand(1)->GetValue());
  const TKSTVariant& high = Operand(2)->GetValue();
  if (v.IsNull() || low.IsNull() || high.IsNull()) return Answer(false, true);
  const CompareResult a = v.Compare(low, true, kListsIgnoreCase, false);
  const CompareResult b = v.Compare(high, true, kListsIgnoreCase, false);
  const bool inside = (a == crEqual || a == crGreater) && (b == crEqual || b == crLess);
  return Answer(inside != (Operator == eoNotBetween));
}

namespace {

// A value's ANSI text: a string value's own bytes up to its terminator, any
// other kind converted into `scratch`.
std::string_view AnsiTextOf(const TKSTVariant& value, std::string& scratch) {
  if (value.IsNull()) return {};
  if (value.Kind() == vkString) {
    const char* p = reinterpret_cast<const char*>(value.Data());
    const size_t size = static_cast<size_t>(value.DataSize());
    const void* end = std::memchr(p, 0, size);
    return {p, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - p) : size};
  }
  scratch = value.GetAsString();
  return scratch;
}

// A value's UTF-16 text in `scratch`, whose buffer serves row after row.
std::u16string_view WideTextOf(const TKSTVariant& value, std::u16string& scratch) {
  scratch.clear();
  if (value.IsNull()) return scratch;
  if (value.Kind() != vkWideString) {
    scratch = value.GetAsWideString();
    return scratch;
  }
  const uint8_t* p = value.Data();
  // The last unit is the terminator's place; a stored text may end sooner.
  for (int32_t i = 0; i < value.DataSize() / 2 - 1; ++i) {
    const char16_t c = platform::LoadUnaligned<char16_t>(p + 2 * i);
    if (c == 0) break;
    scratch.push_back(c);
  }
  return scratch;
}

}  // namespace

TKSTVariant& TKSTExprNodeBoolean::EvaluateLike() {
  // The value is copied before the pattern is evaluated; the copy keeps its
  // buffer from row to row.
  TKSTVariant& v = like_value_;
  KeepCopy(v, Operand(0)->GetValue());
  const TKSTVariant& p = Operand(1)->GetValue();
  if (p.IsNull()) return Answer(false, true);
  // A null value is matched as an empty text of the pattern's kind.
  if (v.IsNull()) v.Clear(p.Kind());
  const ValueKind k = CommonValueKind(v.Kind(), p.Kind(), TKSTCombineMode::Arithmetic);
  if (!IsStringKind(k)) throw EKSTException(kErrLikeNotString, {"LIKE"});
  const bool has_escape = !Escape.empty();
  bool match;
  if (IsWideValueKind(k)) {
    // The escape text is ANSI like every parsed text: its character is the
    // code page's, not the Latin-1 character of the same byte.
    const char16_t escape = has_escape ? platform::Cp1250ToWideChar(static_cast<uint8_t>(Escape[0])) : u'\0';
    match = like_.Match(WideTextOf(v, like_wide_text_), WideTextOf(p, like_wide_pattern_), has_escape,
                        CaseInsensitive, escape);
  } else {
    match = like_.Match(AnsiTextOf(v, like_text_), AnsiTextOf(p, like_pattern_), has_escape, CaseInsensitive,
                        has_escape ? Escape[0] : '\0');
  }
  return Answer(match != (Operator == eoNotLike));
}

}  // namespace kst
