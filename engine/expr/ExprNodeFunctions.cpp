#include "engine/expr/ExprNodeFunctions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/CommonKind.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/WideText.h"
#include "engine/expr/ExprErrors.h"
#include "engine/expr/ExprNodeField.h"
#include "engine/expr/FunctionErrors.h"
#include "engine/expr/IntegerArithmetic.h"
#include "engine/expr/RelationalOperator.h"
#include "engine/streams/StringFormat.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Exception.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

// The characters of an ANSI text value: up to its first zero byte within
// its data (a field's value lends the whole field, terminator and rest).
std::string_view AnsiText(const TKSTVariant& v) {
  if (v.IsNull()) return {};
  const char* p = reinterpret_cast<const char*>(v.Data());
  size_t n = 0;
  const size_t size = static_cast<size_t>(v.DataSize());
  while (n < size && p[n] != 0) ++n;
  return {p, n};
}

// A value as an ANSI text: its own characters when it is one, else its
// conversion into `converted`.
std::string_view AnsiOf(const TKSTVariant& v, std::string& converted) {
  if (v.Kind() == vkChar || v.Kind() == vkString) return AnsiText(v);
  converted = v.GetAsString();
  return converted;
}

// Stores `text` as an ANSI text value of `kind`; the empty text leaves it
// null.
void SetAnsi(TKSTVariant& r, uint8_t kind, std::string_view text) {
  if (text.empty()) {
    r.Clear(kind);
    return;
  }
  std::string copy(text);
  r.SetBuffer(copy.c_str(), static_cast<int32_t>(copy.size()) + 1, true, kind);
}

// Lends `text`, a node's own buffer that stays as it is until the node's
// next evaluation, to the node's result as an ANSI text of `kind` (the
// empty text leaves it null): a row's text costs no allocation.
void LendAnsi(TKSTVariant& r, uint8_t kind, const std::string& text) {
  if (text.empty()) {
    r.Clear(kind);
    return;
  }
  // A string's characters are always followed by a zero.
  r.SetBuffer(text.c_str(), static_cast<int32_t>(text.size()) + 1, false, kind);
}

void SetWide(TKSTVariant& r, uint8_t kind, std::u16string_view text) {
  r.Clear(kind);
  if (!text.empty()) r.SetAsWideString(text);
}

bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }
bool IsBlank(char16_t c) { return c <= 32; }

template <class View>
View Trimmed(View text, bool leading, bool trailing) {
  size_t b = 0, e = text.size();
  if (leading)
    while (b < e && IsBlank(text[b])) ++b;
  if (trailing)
    while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// The part of a text of `size` characters from the 1-based `start` of at
// most `length` characters, as offset and count; lengths reaching past the
// end stop there, and nothing overflows.
std::pair<size_t, size_t> SubstringRange(size_t size, int64_t start, int64_t length) {
  if (start < 1) start = 1;
  const uint64_t from = static_cast<uint64_t>(start - 1);
  if (length < 1 || from >= size) return {0, 0};
  return {static_cast<size_t>(from), static_cast<size_t>(std::min<uint64_t>(size - from, static_cast<uint64_t>(length)))};
}

// Reads a value as a date-time for a date function: a day number beyond
// the 32-bit range is the function's error, not an overflow deep down.
template <class Read>
platform::TDateTime DateOf(uint8_t op, Read read) {
  try {
    return read();
  } catch (const platform::EIntError&) {
    throw EKSTException(kErrDateOutOfRange, {FunctionName(op)});
  }
}

// The size of a text no declaration bounds: CAST to a text kind without a
// size, SUBSTRING to the end of a text of unknown size, a memo read as text.
constexpr int32_t kUnboundedTextSize = 4096;

int32_t SaturatedSize(int64_t size) {
  return static_cast<int32_t>(std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max()));
}

bool IsAnsiMemoKind(uint8_t k) { return FieldKindToValueKind(k) == vkMemo; }

// The field kind of a text function over an operand of `k`. A memo's text
// stays a memo: a text column holds at most a few thousand characters, and
// a result column or INSERT ... SELECT would cut the rest off or refuse it.
uint8_t TextKindOver(uint8_t k) {
  if (IsStringFieldKind(k)) return k;
  const uint8_t v = FieldKindToValueKind(k);
  if (v == vkMemo) return fkMemo;
  if (v == vkWideMemo) return fkWideString;
  return k;
}

// The kind of a result made of `parts` (concatenation, CASE, COALESCE) whose
// common kind is `common`: an ANSI text that carries a memo's text is a
// memo, for the reason above.
uint8_t MemoWhereTextCarriesOne(uint8_t common, const std::vector<TKSTExprNode*>& parts) {
  if (!IsStringFieldKind(common) || IsWideStringFieldKind(common)) return common;
  for (TKSTExprNode* part : parts)
    if (part != nullptr && IsAnsiMemoKind(part->GetDataType())) return fkMemo;
  return common;
}

// A memo result's parts keep their text whole: only a part that is not
// text already becomes one (a CAST with no size would cut a memo's text).
void CastNonTextParts(TKSTExprNode& node, const std::vector<TKSTExprNode**>& slots) {
  for (TKSTExprNode** slot : slots) {
    const uint8_t k = (*slot)->GetDataType();
    if (IsAnsiMemoKind(k) || IsStringFieldKind(k)) continue;
    for (int32_t i = 0; i < node.OperandCount(); ++i) {
      if (node.Operand(i) != *slot) continue;
      *slot = CastOperandTo(node, i, fkString);
      break;
    }
  }
}

}  // namespace

const char* FunctionName(uint8_t op) {
  switch (op) {
    case eoLength: return "LENGTH";
    case eoPosition: return "POSITION";
    case eoSubstring: return "SUBSTRING";
    case eoNow: return "SYSDATE";
    case eoCurrentDate: return "CURRENT_DATE";
    case eoCurrentTime: return "CURRENT_TIME";
    case eoToDate: return "TODATE";
    case eoToString: return "TOSTRING";
    case eoExtract: return "EXTRACT";
    case eoCast: return "CAST";
    case eoLastAutoinc: return "LASTAUTOINC";
    case eoMimeToBin: return "MIMETOBIN";
    case eoRowNum: return "ROWNUM";
    default: break;
  }
  static constexpr const char* kMath[] = {"ABS", "ACOS",  "ASIN", "ATAN", "CEIL", "COS", "EXP", "FLOOR",
                                          "LOG", "POWER", "RAND", "ROUND", "SIGN", "SIN", "SQR", "SQRT"};
  if (op >= eoAbs && op <= eoSqrt) return kMath[op - eoAbs];
  return OperatorText(op);
}

// ---- text functions -----------------------------------------------------------

TKSTVariant& TKSTExprNodeStringFunction::GetValue() {
  switch (Operator) {
    case eoConcat: return Concatenate();
    case eoUpper: return ChangeCase(true);
    case eoLower: return ChangeCase(false);
    case eoTrim: return Trim(true, true);
    case eoLTrim: return Trim(true, false);
    case eoRTrim: return Trim(false, true);
    case eoLength: return Length();
    case eoPosition: return Position();
    case eoSubstring: return Substring();
    default: throw EKSTException(kErrStringOperatorUnknown, {OperatorText(Operator)});
  }
}

TKSTVariant& TKSTExprNodeStringFunction::Concatenate() {
  // The first part decides the kind afresh on every row; a part that is no
  // text starts an ANSI text.
  Result.Assign(Operand(0)->GetValue(), true);
  if (!Result.IsString()) Result.ConvertTo(vkString);
  // The parts are gathered in one buffer and the result is set once: added
  // to the result one by one, each part would copy the whole text so far,
  // and a long chain would take time quadratic in its length. A part the
  // buffer cannot take as the value's own addition would (one that changes
  // the result's kind) is added the usual way, the buffer flushed first.
  ValueKind gathering = vkNone;
  std::string ansi;
  std::u16string wide;
  const auto start = [&] {
    if (Result.IsNull()) return;
    if (Result.Kind() == vkString) {
      ansi = Result.GetAsString();
      gathering = vkString;
    } else if (Result.Kind() == vkWideString) {
      wide = Result.GetAsWideString();
      gathering = vkWideString;
    }
  };
  const auto flush = [&] {
    if (gathering == vkString) Result.SetAsString(ansi);
    if (gathering == vkWideString) Result.SetAsWideString(wide);
    gathering = vkNone;
  };
  start();
  for (int32_t i = 1; i < OperandCount(); ++i) {
    const TKSTVariant& part = Operand(i)->GetValue();
    if (gathering != vkNone) {
      if (part.IsNull()) continue;  // text + NULL = text
      if (CommonValueKind(gathering, part.Kind(), TKSTCombineMode::Arithmetic) == gathering) {
        if (gathering == vkString)
          ansi += part.GetAsString();
        else
          wide += part.GetAsWideString();
        continue;
      }
      flush();
    }
    Result.Add(part);
    start();
  }
  flush();
  return Result;
}

void TKSTExprNodeStringFunction::PrepareText() {
  Result.Assign(Operand(0)->GetValue(), true);
  if (!Result.IsString()) Result.ConvertTo(vkString);
}

TKSTVariant& TKSTExprNodeStringFunction::ChangeCase(bool upper) {
  const TKSTVariant& v = Operand(0)->GetValue();
  if (v.IsWide()) {
    const std::u16string text = v.GetAsWideString();
    SetWide(Result, v.Kind(), upper ? WideUpperCase(text) : WideLowerCase(text));
    return Result;
  }
  const uint8_t kind = v.IsString() ? v.Kind() : vkString;
  std::string converted;
  const std::string_view text = AnsiOf(v, converted);
  // The case tables map byte for byte: the text is changed in the node's
  // own buffer, which keeps its size from row to row.
  const auto& table = upper ? platform::AnsiUpperTable() : platform::AnsiLowerTable();
  scratch_.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) scratch_[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
  LendAnsi(Result, kind, scratch_);
  return Result;
}

TKSTVariant& TKSTExprNodeStringFunction::Trim(bool leading, bool trailing) {
  const TKSTVariant& v = Operand(0)->GetValue();
  if (v.IsWide()) {
    const std::u16string text = v.GetAsWideString();
    SetWide(Result, v.Kind(), Trimmed(std::u16string_view(text), leading, trailing));
    return Result;
  }
  const uint8_t kind = v.IsString() ? v.Kind() : vkString;
  std::string converted;
  const std::string_view text = Trimmed(AnsiOf(v, converted), leading, trailing);
  scratch_.assign(text);
  LendAnsi(Result, kind, scratch_);
  return Result;
}

TKSTVariant& TKSTExprNodeStringFunction::Length() {
  const TKSTVariant& v = Operand(0)->GetValue();
  int64_t n = 0;
  if (!v.IsNull()) {
    if (v.IsWide()) {
      n = static_cast<int64_t>(v.GetAsWideString().size());
    } else {
      std::string converted;
      n = static_cast<int64_t>(AnsiOf(v, converted).size());
    }
  }
  if (Result.Kind() != vkInteger) Result.Clear(vkInteger);
  Result.SetAsInteger(static_cast<int32_t>(n));
  return Result;
}

TKSTVariant& TKSTExprNodeStringFunction::Position() {
  // The needle is copied: evaluating the text may refill what it lent.
  TKSTVariant needle;
  needle.Assign(Operand(0)->GetValue(), true);
  const TKSTVariant& text = Operand(1)->GetValue();
  int64_t position = 0;
  if (!needle.IsNull() && !text.IsNull()) {
    if (needle.IsWide() || text.IsWide()) {
      const std::u16string n = needle.GetAsWideString(), t = text.GetAsWideString();
      const size_t at = n.empty() ? std::u16string::npos : t.find(n);
      if (at != std::u16string::npos) position = static_cast<int64_t>(at) + 1;
    } else {
      std::string nc, tc;
      const std::string_view n = AnsiOf(needle, nc), t = AnsiOf(text, tc);
      const size_t at = n.empty() ? std::string_view::npos : t.find(n);
      if (at != std::string_view::npos) position = static_cast<int64_t>(at) + 1;
    }
  }
  if (Result.Kind() != vkInteger) Result.Clear(vkInteger);
  Result.SetAsInteger(static_cast<int32_t>(position));
  return Result;
}

TKSTVariant& TKSTExprNodeStringFunction::Substring() {
  const int64_t start = Operand(1)->GetValue().GetAsInteger();
  const int64_t length =
      OperandCount() > 2 ? Operand(2)->GetValue().GetAsInteger() : std::numeric_limits<int64_t>::max();
  const TKSTVariant& v = Operand(0)->GetValue();
  if (v.IsWide()) {
    const std::u16string text = v.GetAsWideString();
    const auto [from, count] = SubstringRange(text.size(), start, length);
    SetWide(Result, v.Kind(), std::u16string_view(text).substr(from, count));
    return Result;
  }
  const uint8_t kind = v.IsString() ? v.Kind() : vkString;
  std::string converted;
  const std::string_view text = AnsiOf(v, converted);
  const auto [from, count] = SubstringRange(text.size(), start, length);
  scratch_.assign(text.substr(from, count));
  LendAnsi(Result, kind, scratch_);
  return Result;
}

uint8_t TKSTExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case eoConcat: {
      std::vector<TKSTExprNode*> parts;
      for (int32_t i = 0; i < OperandCount(); ++i) parts.push_back(Operand(i));
      return MemoWhereTextCarriesOne(TKSTExprNode::GetDataType(), parts);
    }
    case eoLength:
    case eoPosition: return fkInteger;
    default: return TextKindOver(Operand(0)->GetDataType());
  }
}

int32_t TKSTExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case eoConcat: {
      const uint8_t kind = GetDataType();
      if (IsAnsiMemoKind(kind)) {
        std::vector<TKSTExprNode*> parts;
        for (int32_t i = 0; i < OperandCount(); ++i) parts.push_back(Operand(i));
        std::vector<TKSTExprNode**> slots;
        for (TKSTExprNode*& part : parts) slots.push_back(&part);
        CastNonTextParts(*this, slots);
        return 0;
      }
      int64_t size = 0;
      for (int32_t i = 0; i < OperandCount(); ++i)
        if (TKSTExprNode* part = CastOperandTo(*this, i, kind)) size += part->GetDataSize();
      return SaturatedSize(size);
    }
    case eoLength:
    case eoPosition: return 0;
    case eoSubstring: {
      if (IsAnsiMemoKind(GetDataType())) return 0;
      const int32_t size = Operand(0)->GetDataSize();
      if (size != 0 || !IsStringKind(FieldKindToValueKind(GetDataType()))) return size;
      if (OperandCount() > 2) return SaturatedSize(Operand(2)->GetValue().GetAsInteger());
      return kUnboundedTextSize;
    }
    default:
      // Over a memo the result is a memo, whose column has no text size;
      // over a wide memo a text, as long as a memo read as text can be: the
      // memo's declared size says nothing of its value.
      if (IsAnsiMemoKind(GetDataType())) return 0;
      if (IsBlobFieldKind(Operand(0)->GetDataType()) && IsStringFieldKind(GetDataType())) return kUnboundedTextSize;
      return Operand(0)->GetDataSize();
  }
}

// ---- date functions -----------------------------------------------------------

TKSTVariant& TKSTExprNodeDateFunction::GetValue() {
  switch (Operator) {
    case eoNow:
      Result.Clear(vkDateTime);
      Result.SetAsTDateTime(platform::Now());
      return Result;
    case eoCurrentDate:
      Result.Clear(vkDate);
      Result.SetAsTDate(platform::Date());
      return Result;
    case eoCurrentTime:
      Result.Clear(vkTime);
      Result.SetAsTTime(platform::Time());
      return Result;
    case eoToDate: {
      Result.Clear(vkDateTime);
      const TKSTVariant& v = Operand(0)->GetValue();
      if (v.IsNull()) return Result;
      platform::TDateTime dt = 0;
      try {
        dt = Formatter->TextToDateTime(v.GetAsString());
      } catch (const EKSTException&) {
        throw;
      } catch (const platform::Exception&) {
        // The platform's conversion refused a part or the day it makes.
        throw EKSTException(kErrToDateText, {v.GetAsString(), Line, Column});
      }
      Result.SetAsTDateTime(dt);
      // A value without days is a time, one without a time of day a date.
      // Day 0 at midnight is both: the format says which was read (a time
      // has no date, so 1899-12-30 read by a date format stays that date).
      const bool no_days = std::trunc(dt) == 0;
      const bool no_time = dt - std::trunc(dt) == 0;
      if (no_days && no_time) Result.ConvertTo(Formatter->ResultFieldKind() == fkTime ? vkTime : vkDate);
      else if (no_days) Result.ConvertTo(vkTime);
      else if (no_time) Result.ConvertTo(vkDate);
      return Result;
    }
    case eoToString: {
      Result.Clear(vkString);
      const TKSTVariant& v = Operand(0)->GetValue();
      if (v.IsNull()) return Result;
      std::string text = Formatter->DateTimeToText(DateOf(Operator, [&] { return v.GetAsTDateTime(); }));
      SetAnsi(Result, vkString, text);
      return Result;
    }
    case eoExtract: {
      Result.Clear(vkWord);
      const TKSTVariant& v = Operand(0)->GetValue();
      if (v.IsNull()) return Result;
      int parts[3] = {0, 0, 0};
      if (ExtractPart <= 2) {
        // A time has no date (nor has a date-time made from one): its year,
        // month and day are unknown.
        const int32_t day = v.GetAsDate();
        if (day == NullDate) return Result;
        platform::DecodeDate(DateOf(Operator, [&] { return StoredDateToDateTime(day); }), parts[0], parts[1], parts[2]);
      } else {
        int msec = 0;
        platform::DecodeTime(DateOf(Operator, [&] { return v.GetAsTTime(); }), parts[0], parts[1], parts[2], msec);
      }
      Result.SetAsWord(static_cast<uint16_t>(parts[std::clamp(ExtractPart, 0, 5) % 3]));
      return Result;
    }
    default: throw EKSTException(kErrDateOperatorUnknown, {OperatorText(Operator)});
  }
}

uint8_t TKSTExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case eoNow: return fkDateTime;
    case eoCurrentDate: return fkDate;
    case eoCurrentTime: return fkTime;
    case eoToDate: return Formatter->ResultFieldKind();
    case eoToString: return fkString;
    case eoExtract: return fkWord;
    default: throw EKSTException(kErrDateTypeOperatorUnknown, {OperatorText(Operator)});
  }
}

int32_t TKSTExprNodeDateFunction::GetDataSize() {
  return Operator == eoToString && Formatter ? Formatter->ResultSize() : 0;
}

// ---- CAST -----------------------------------------------------------------------

TKSTExprNodeCast::TKSTExprNodeCast(uint8_t target, TKSTExprNodePtr value, TKSTExprNodePtr size)
    : TKSTExprNode(eoCast, true, false), TargetKind(target) {
  AddOperand(std::move(value));
  if (size) AddOperand(std::move(size));
}

int32_t TKSTExprNodeCast::SizeLimit() {
  if (TKSTExprNode* size = SizeNode()) return SaturatedSize(size->GetValue().GetAsInteger());
  return kUnboundedTextSize;
}

TKSTVariant& TKSTExprNodeCast::GetValue() {
  const uint8_t kind = FieldKindToValueKind(TargetKind);
  // Borrowed first: a conversion makes the result's own copy, and a value of
  // the target kind that fits is lent on as it is.
  Result.Assign(Operand(0)->GetValue(), false);
  Result.ConvertTo(kind);
  if (!IsStringFieldKind(TargetKind) || Result.IsNull()) return Result;
  const int32_t limit = SizeLimit();
  if (Result.IsWide()) {
    const std::u16string text = Result.GetAsWideString();
    if (text.size() > static_cast<size_t>(limit)) SetWide(Result, kind, std::u16string_view(text).substr(0, static_cast<size_t>(limit)));
    return Result;
  }
  const std::string_view text = AnsiText(Result);
  if (text.size() > static_cast<size_t>(limit)) {
    scratch_text_.assign(text.substr(0, static_cast<size_t>(limit)));
    LendAnsi(Result, kind, scratch_text_);
  }
  return Result;
}

int32_t TKSTExprNodeCast::GetDataSize() {
  if (SizeNode() != nullptr) return SizeLimit();
  if (!IsStringFieldKind(TargetKind)) return 0;
  const uint8_t k = Operand(0)->GetDataType();
  switch (k) {
    case fkChar: case fkString: case fkWideChar: case fkWideString:
    case fkBytes: case fkVarBytes: case fkBlob: case fkGraphic:
      return Operand(0)->GetDataSize();
    case fkShortInt: case fkAutoIncShortInt: return 4;
    case fkSmallInt: case fkAutoIncSmallInt: return 6;
    case fkInteger: case fkAutoInc: case fkAutoIncInteger: return 11;
    case fkLargeInt: case fkAutoIncLargeInt: return 20;
    case fkByte: case fkAutoIncByte: return 3;
    case fkWord: case fkAutoIncWord: return 5;
    case fkCardinal: case fkAutoIncCardinal: return 10;
    case fkSingle: case fkFloat: case fkExtended: return 26;
    case fkLogical: return 5;
    case fkCurrency: return 21;
    case fkDate: case fkTime: case fkDateTime: case fkTimeStamp: return 26;
    case fkMemo: case fkFormattedMemo: case fkWideMemo: return kUnboundedTextSize;
    case fkGuid: return 38;
    default: throw EKSTException(kErrCastUnsupportedType, {FieldKindToName(k)});
  }
}

TKSTExprNode* CastOperandTo(TKSTExprNode& node, int32_t index, uint8_t kind) {
  TKSTExprNode* o = node.Operand(index);
  if (o == nullptr || o->Operator == eoCast || o->GetDataType() == kind) return o;
  auto cast = std::make_unique<TKSTExprNodeCast>(kind, node.ReleaseOperand(index), nullptr);
  TKSTExprNode* made = cast.get();
  node.SetOperand(index, std::move(cast));
  return made;
}

// ---- CASE and COALESCE ----------------------------------------------------------

void TKSTExprNodeCase::AddWhenThen(TKSTExprNodePtr when, TKSTExprNodePtr then) {
  WhenList.push_back(AddOperand(std::move(when)));
  ThenList.push_back(AddOperand(std::move(then)));
}

TKSTVariant& TKSTExprNodeCase::GetValue() {
  Result.Clear(vkNone);
  if (IsCoalesce) {
    for (TKSTExprNode* argument : CoalesceArguments) {
      const TKSTVariant& v = argument->GetValue();
      if (!v.IsNull()) {
        Result.Assign(v, false);
        break;
      }
    }
    return Result;
  }
  TKSTExprNode* selected = Else;
  if (Input != nullptr) {
    input_.Assign(Input->GetValue(), true);
    for (size_t i = 0; i < WhenList.size(); ++i) {
      if (input_.Compare(WhenList[i]->GetValue(), false, true, false) == crEqual) {
        selected = ThenList[i];
        break;
      }
    }
  } else {
    for (size_t i = 0; i < WhenList.size(); ++i) {
      const TKSTVariant& condition = WhenList[i]->GetValue();
      condition.CheckNotNull();
      if (IsTrue(condition)) {
        selected = ThenList[i];
        break;
      }
    }
  }
  if (selected != nullptr) Result.Assign(selected->GetValue(), false);
  return Result;
}

std::vector<TKSTExprNode**> TKSTExprNodeCase::ResultSlots() {
  std::vector<TKSTExprNode**> slots;
  if (IsCoalesce) {
    for (TKSTExprNode*& a : CoalesceArguments) slots.push_back(&a);
  } else {
    for (TKSTExprNode*& t : ThenList) slots.push_back(&t);
    if (Else != nullptr) slots.push_back(&Else);
  }
  return slots;
}

uint8_t TKSTExprNodeCase::GetDataType() {
  uint8_t kind = fkNone;
  bool first = true;
  for (TKSTExprNode** slot : ResultSlots()) {
    const uint8_t k = (*slot)->GetDataType();
    kind = first ? k : static_cast<uint8_t>(CommonFieldKind(kind, k, TKSTCombineMode::Arithmetic));
    first = false;
  }
  std::vector<TKSTExprNode*> parts;
  for (TKSTExprNode** slot : ResultSlots()) parts.push_back(*slot);
  return MemoWhereTextCarriesOne(kind, parts);
}

int32_t TKSTExprNodeCase::GetDataSize() {
  const uint8_t kind = GetDataType();
  if (IsAnsiMemoKind(kind)) {
    CastNonTextParts(*this, ResultSlots());
    return 0;
  }
  int32_t size = 0;
  for (TKSTExprNode** slot : ResultSlots()) {
    // The slot's node also stands in the operand list, which owns it: the
    // CAST takes its place there and in the role list.
    for (int32_t i = 0; i < OperandCount(); ++i) {
      if (Operand(i) != *slot) continue;
      *slot = CastOperandTo(*this, i, kind);
      break;
    }
    size = std::max(size, (*slot)->GetDataSize());
  }
  return size;
}

// ---- MIMETOBIN ----------------------------------------------------------------------

TKSTVariant& TKSTExprNodeBlob::GetValue() {
  const TKSTVariant& v = Operand(0)->GetValue();
  if (v.IsNull()) {
    Result.Clear(vkBlob);
    return Result;
  }
  const std::string bytes = TStringFormat_MIME64().Decode(v.GetAsString());
  Result.SetBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), true, vkBlob);
  return Result;
}

// ---- LASTAUTOINC and ROWNUM -------------------------------------------------------

namespace {
std::atomic<TKSTAutoincTableFactory> g_autoinc_table_factory{nullptr};
}  // namespace

void InstallAutoincTableFactory(TKSTAutoincTableFactory factory) { g_autoinc_table_factory.store(factory); }

std::unique_ptr<TKSTExprNodeSystem> TKSTExprNodeSystem::MakeLastAutoinc(const std::string& database_name,
                                                                        const std::string& session_name,
                                                                        const std::string& table_name,
                                                                        const std::string& field_name,
                                                                        bool in_memory) {
  const TKSTAutoincTableFactory factory = g_autoinc_table_factory.load();
  if (factory == nullptr) throw EKSTException(kErrLastAutoincFactoryMissing);
  auto node = std::make_unique<TKSTExprNodeSystem>(eoLastAutoinc);
  node->TableName = table_name;
  node->FieldName = field_name;
  node->DatabaseName = database_name;
  node->SessionName = session_name;
  node->InMemory = in_memory;
  node->Table = factory(database_name, session_name, table_name, in_memory);
  node->FieldKind = node->Table->FieldKind(field_name);
  if (node->FieldKind == fkNone) throw EKSTException(kErrLastAutoincFieldNotFound, {field_name});
  return node;
}

TKSTVariant& TKSTExprNodeSystem::GetValue() {
  switch (Operator) {
    case eoLastAutoinc: {
      const int64_t value = Table->GetLastAutoincValue(FieldName);
      Result.Clear(vkLargeInt);
      Result.SetAsLargeint(value);
      Result.ConvertTo(FieldKindToValueKind(FieldKind));
      return Result;
    }
    case eoRowNum:
      // Wraps rather than overflowing after 2^31 rows.
      RowCounter = static_cast<int32_t>(static_cast<uint32_t>(RowCounter) + 1u);
      if (Result.Kind() != vkInteger) Result.Clear(vkInteger);
      Result.SetAsInteger(RowCounter);
      return Result;
    default: throw EKSTException(kErrSystemOperatorUnknown, {OperatorText(Operator)});
  }
}

uint8_t TKSTExprNodeSystem::GetDataType() { return Operator == eoLastAutoinc ? FieldKind : static_cast<uint8_t>(fkInteger); }

// ---- aggregates -----------------------------------------------------------------------

bool TKSTExprNodeAggregated::Less::operator()(const TKSTVariant& a, const TKSTVariant& b) const {
  return a.Compare(b, false, false, false) == crLess;
}

bool TKSTExprNodeAggregated::SeenBefore(const TKSTVariant& v) {
  if (seen_.find(v) != seen_.end()) return true;
  TKSTVariant copy;
  copy.Assign(v, true);
  seen_.insert(std::move(copy));
  return false;
}

void TKSTExprNodeAggregated::ResetAggregate() {
  RowCount = 0;
  Result.Clear(vkNone);
  seen_.clear();
  sum_state_ = ssNone;
  integer_sum_ = 0;
  avg_sum_ = 0;
}

void TKSTExprNodeAggregated::AddToSum(const TKSTVariant& v) {
  // Integers add up in 64 bits, read straight from their bytes: a row
  // costs no conversion.
  int64_t integer = 0;
  const bool is_integer = IntegerValueOf(v, integer);
  if (is_integer && sum_state_ != ssValue) {
    if (sum_state_ == ssNone)
      integer_sum_ = integer;
    else if (__builtin_add_overflow(integer_sum_, integer, &integer_sum_))
      throw EKSTException(kErrSumRange, {OperatorText(Operator)});
    sum_state_ = ssInteger;
    return;
  }
  if (sum_state_ == ssNone) {
    Result.Assign(v, true);
  } else {
    if (sum_state_ == ssInteger) {
      Result.Clear(vkLargeInt);
      Result.SetAsLargeint(integer_sum_);
    }
    Result.Add(v);
  }
  sum_state_ = ssValue;
}

void TKSTExprNodeAggregated::Accumulate() {
  if (Operator == eoCountStar) {
    ++RowCount;
    return;
  }
  const TKSTVariant& v = Operand(0)->GetValue();
  if (Distinct && !v.IsNull() && SeenBefore(v)) return;
  switch (Operator) {
    case eoSum:
      if (v.IsNull()) return;
      if (!v.IsNumeric()) throw EKSTException(kErrSumNotNumeric, {"SUM"});
      AddToSum(v);
      return;
    case eoAvg: {
      if (v.IsNull()) return;
      if (!v.IsNumeric()) throw EKSTException(kErrAvgNotNumeric, {"AVG"});
      int64_t integer = 0;
      avg_sum_ += IntegerValueOf(v, integer) ? static_cast<double>(integer) : v.GetAsDouble();
      ++RowCount;
      return;
    }
    case eoMin:
    case eoMax: {
      const CompareResult wanted = Operator == eoMin ? crLess : crGreater;
      if (Result.IsNull() || (!v.IsNull() && v.Compare(Result, true, true, false) == wanted)) Result.Assign(v, true);
      return;
    }
    case eoCount:
      if (!v.IsNull()) ++RowCount;
      return;
    default: throw EKSTException(kErrAggregateOperatorUnknown, {OperatorText(Operator)});
  }
}

void TKSTExprNodeAggregated::SetRowCount(int64_t count) {
  // Only COUNT(*) counts every row of the group; the others count the
  // values they took (nulls and DISTINCT's repeats left out).
  if (Operator == eoCountStar) RowCount = count;
}

TKSTVariant& TKSTExprNodeAggregated::GetValue() {
  switch (Operator) {
    case eoAvg:
      // Computed afresh on every read: the running sum stays as it is.
      Result.Clear(vkFloat);
      if (RowCount > 0) Result.SetAsDouble(avg_sum_ / static_cast<double>(RowCount));
      return Result;
    case eoCount:
    case eoCountStar:
      if (Result.Kind() != vkInteger) Result.Clear(vkInteger);
      Result.SetAsInteger(static_cast<int32_t>(static_cast<uint32_t>(RowCount)));
      return Result;
    case eoSum:
      if (sum_state_ == ssInteger) {
        if (Result.Kind() != vkLargeInt) Result.Clear(vkLargeInt);
        Result.SetAsLargeint(integer_sum_);
      }
      return Result;
    case eoMin:
    case eoMax: return Result;
    default: throw EKSTException(kErrAggregateOperatorUnknown, {OperatorText(Operator)});
  }
}

uint8_t TKSTExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case eoSum: {
      const uint8_t k = Operand(0)->GetDataType();
      return k == fkSingle || k == fkFloat || k == fkExtended || k == fkCurrency ? k : static_cast<uint8_t>(fkLargeInt);
    }
    case eoAvg: return fkFloat;
    case eoMin:
    case eoMax: return Operand(0)->GetDataType();
    default: return fkInteger;
  }
}

int32_t TKSTExprNodeAggregated::GetDataSize() {
  if (Operator == eoMin || Operator == eoMax) return Operand(0)->GetDataSize();
  return TKSTExprNode::GetDataSize();
}

namespace {

// Marks the field references of an aggregate's argument as readers of the
// group's input rows (nested subqueries keep their own references).
void MarkGroupInput(TKSTExprNode* node) {
  if (node == nullptr) return;
  if (node->IsFieldNode()) static_cast<TKSTExprNodeField*>(node)->GroupInput = true;
  for (int32_t i = 0; i < node->OperandCount(); ++i) MarkGroupInput(node->Operand(i));
}

}  // namespace

bool TKSTExprNodeAggregated::ResolveFields(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op,
                                           bool lookup_flag, TKSTCursor* outer_cursor) {
  if (op == nullptr || !op->IsGrouping()) return false;
  for (int32_t i = 0; i < OperandCount(); ++i) MarkGroupInput(Operand(i));
  // The argument reads the group's input rows, and may read the row of a
  // query around (the same for every row of the group) as any name does.
  return TKSTExprNode::ResolveFields(op, other_op, lookup_flag, outer_cursor);
}

}  // namespace kst
