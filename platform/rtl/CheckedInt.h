// Integer arithmetic in the two flavours the system needs.
//
// Checked: sizes, offsets, counts and index arithmetic, which the original
// compiled with overflow checks; an overflow raises EIntOverflow and a value
// that does not fit a narrower type ERangeError (texts in Arithmetic.h).
// Wrapping: value arithmetic that the original let wrap at the type's width.
// It is done in the unsigned type of the same width, so it is defined
// behaviour here and still gives the two's-complement result.
#pragma once

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

#include "platform/rtl/Arithmetic.h"

namespace platform {

template <std::integral T>
T CheckedAdd(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

template <std::integral T>
T CheckedSub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

template <std::integral T>
T CheckedMul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

template <std::integral T>
T CheckedNeg(T a) {
  return CheckedSub(T{0}, a);
}

// Converts to a narrower (or differently signed) type; ERangeError when the
// value does not fit.
template <std::integral To, std::integral From>
To CheckedCast(From v) {
  if (!std::in_range<To>(v)) RaiseRangeError();
  return static_cast<To>(v);
}

// Division and remainder that trap like the processor: IntDiv / IntMod
// (platform/rtl/Arithmetic.h).

template <std::integral T>
T WrapAdd(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

template <std::integral T>
T WrapSub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}

template <std::integral T>
T WrapMul(T a, T b) {
  using U = std::make_unsigned_t<T>;
  // Promote narrow types to unsigned int first: uint16 * uint16 would
  // otherwise be an int multiplication that can overflow.
  using W = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
  return static_cast<T>(static_cast<U>(static_cast<W>(static_cast<U>(a)) *
                                       static_cast<W>(static_cast<U>(b))));
}

template <std::integral T>
T WrapNeg(T a) {
  return WrapSub(T{0}, a);
}

// Truncation to a narrower type keeping the low bits (the original's plain
// assignment to a smaller integer).
template <std::integral To, std::integral From>
To WrapCast(From v) {
  using U = std::make_unsigned_t<To>;
  return static_cast<To>(static_cast<U>(v));
}

}  // namespace platform
