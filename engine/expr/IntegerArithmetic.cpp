/*
 * Computes integer sums, products, quotients and negations exactly: IntegerValueOf reads each
 * operand into an int64_t, the operation runs with overflow checks, and Store writes the result
 * back in the narrowest of the chosen kind, INTEGER or LARGEINT that holds it. SumKind and
 * NegationKind choose the kind a result is computed in, and the two FieldKind functions give the
 * matching declared column kinds. A false answer means the exact result does not fit in 64 bits,
 * and the operand is left unchanged.
 */
#include "engine/expr/IntegerArithmetic.h"

#include <limits>

#include "engine/core/CommonKind.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

bool IsIntegerValueKind(uint8_t kind) { return kind >= vkShortInt && kind <= vkCardinal; }

// Whether the integer kind `kind` holds `v`.
bool Holds(uint8_t kind, int64_t v) {
  // Each limit of T is widened to int64_t before comparing, so even the CARDINAL maximum
  // 4294967295 compares without wrapping; for vkByte, v = 300 exceeds 255 and is refused.
  auto within = [v](auto type) {
    using T = decltype(type);
    return v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
           v <= static_cast<int64_t>(std::numeric_limits<T>::max());
  };
  switch (kind) {
    case vkShortInt: return within(int8_t{});
    case vkSmallInt: return within(int16_t{});
    case vkInteger: return within(int32_t{});
    case vkByte: return within(uint8_t{});
    case vkWord: return within(uint16_t{});
    case vkCardinal: return within(uint32_t{});
    // LARGEINT and any non-integer kind accept every int64_t value.
    default: return true;
  }
}

// Stores `v` in `kind`, else in INTEGER, else in LARGEINT: the first that
// holds it.
void Store(TKSTVariant& self, uint8_t kind, int64_t v) {
  // For a SMALLINT sum of 40000 the kind becomes INTEGER; for a CARDINAL result of -1 it becomes
  // INTEGER; 5000000000 becomes LARGEINT.
  if (!Holds(kind, v)) kind = Holds(vkInteger, v) ? vkInteger : vkLargeInt;
  // A value already of the kind is overwritten in its own buffer: a filter
  // computes this on every row it reads.
  if (self.Kind() != kind) self.Clear(kind);
  switch (kind) {
    case vkShortInt: self.SetAsShortInt(static_cast<int8_t>(v)); return;
    case vkSmallInt: self.SetAsSmallInt(static_cast<int16_t>(v)); return;
    case vkInteger: self.SetAsInteger(static_cast<int32_t>(v)); return;
    case vkByte: self.SetAsByte(static_cast<uint8_t>(v)); return;
    case vkWord: self.SetAsWord(static_cast<uint16_t>(v)); return;
    case vkCardinal: self.SetAsCardinal(static_cast<uint32_t>(v)); return;
    default: self.SetAsLargeint(v); return;
  }
}

// The kind a sum or product of the common kind `kind` is computed in.
uint8_t SumKind(uint8_t kind) {
  // Two SMALLINT operands are summed in INTEGER, and Store widens the result further only when
  // INTEGER cannot hold it.
  return kind == vkLargeInt || kind == vkCardinal ? kind : static_cast<uint8_t>(vkInteger);
}

// The kind a negation of `kind` is computed in.
uint8_t NegationKind(uint8_t kind) {
  switch (kind) {
    // Negating BYTE 255 gives -255, which SMALLINT holds.
    case vkByte: return vkSmallInt;
    case vkWord: return vkInteger;
    case vkCardinal: return vkLargeInt;
    default: return kind;
  }
}

}  // namespace

bool IntegerValueOf(const TKSTVariant& v, int64_t& out) {
  if (v.IsNull()) return false;
  const uint8_t* p = v.Data();
  switch (v.Kind()) {
    case vkShortInt: out = platform::LoadUnaligned<int8_t>(p); return true;
    case vkSmallInt: out = platform::LoadUnaligned<int16_t>(p); return true;
    case vkInteger: out = platform::LoadUnaligned<int32_t>(p); return true;
    case vkLargeInt: out = platform::LoadUnaligned<int64_t>(p); return true;
    case vkByte: out = platform::LoadUnaligned<uint8_t>(p); return true;
    case vkWord: out = platform::LoadUnaligned<uint16_t>(p); return true;
    case vkCardinal: out = platform::LoadUnaligned<uint32_t>(p); return true;
    default: return false;
  }
}

bool IsIntegerOperand(const TKSTVariant& v) { return IsIntegerValueKind(v.Kind()); }

uint8_t IntegerSumFieldKind(uint8_t field_kind) {
  // Any integer field kind, e.g. SMALLINT, declares its sum as LARGEINT; other kinds are returned
  // unchanged.
  return IsIntegerValueKind(FieldKindToValueKind(field_kind)) ? static_cast<uint8_t>(fkLargeInt) : field_kind;
}

uint8_t IntegerNegationFieldKind(uint8_t field_kind) {
  switch (FieldKindToValueKind(field_kind)) {
    case vkByte: return fkSmallInt;
    case vkWord: return fkInteger;
    case vkCardinal: return fkLargeInt;
    default: return field_kind;
  }
}

bool CombineIntegers(TKSTVariant& self, const TKSTVariant& other, TKSTIntegerOp op) {
  const uint8_t common = CommonValueKind(self.Kind(), other.Kind(), TKSTCombineMode::Arithmetic);
  // A quotient stays in the common kind: SMALLINT -32768 / -1 gives 32768, which Store then places
  // in INTEGER.
  const uint8_t kind = op == TKSTIntegerOp::Divide ? common : SumKind(common);
  int64_t a = 0, b = 0;
  // A null operand yields a null of the result kind and still counts as success.
  if (!IntegerValueOf(self, a) || !IntegerValueOf(other, b)) {
    self.Clear(kind);
    return true;
  }
  int64_t r = 0;
  switch (op) {
    case TKSTIntegerOp::Add:
      if (__builtin_add_overflow(a, b, &r)) return false;
      break;
    case TKSTIntegerOp::Multiply:
      if (__builtin_mul_overflow(a, b, &r)) return false;
      break;
    case TKSTIntegerOp::Divide:
      // The only int64_t quotient that overflows; a zero divisor is not checked here.
      if (b == -1 && a == std::numeric_limits<int64_t>::min()) return false;
      r = a / b;
      break;
  }
  Store(self, kind, r);
  return true;
}

bool NegateInteger(TKSTVariant& value) {
  const uint8_t kind = NegationKind(value.Kind());
  int64_t v = 0;
  if (!IntegerValueOf(value, v)) {
    value.Clear(kind);
    return true;
  }
  // The LARGEINT minimum has no positive counterpart in int64_t.
  if (v == std::numeric_limits<int64_t>::min()) return false;
  Store(value, kind, -v);
  return true;
}

}  // namespace kst
