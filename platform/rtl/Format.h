// `Format`: the run-time library's printf-like formatter.
//
// Directives: "%" [index ":"] ["-"] [width] ["." precision] type, with width
// and precision also given as "*". Types: d (signed integer; precision is the
// minimum digit count, zero-padded), u (unsigned), x (hex, upper case), s
// (string; precision truncates), f, e, g, n (floats), p (pointer as 8 hex
// digits), c (character from an integer); "%%" is a percent sign.
// An argument of the wrong kind, a missing argument or a bad directive raises
// EConvertError, as the original did: callers rely on that to fall back to the
// bare format text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

class FormatArg {
 public:
  enum class Kind { Integer, Unsigned, Float, String, Pointer };

  FormatArg(int v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(long v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(long long v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(unsigned v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::Unsigned), uint_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::Unsigned), uint_(v) {}
  FormatArg(short v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(unsigned short v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(signed char v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(unsigned char v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(double v) : kind_(Kind::Float), float_(v) {}
  FormatArg(long double v) : kind_(Kind::Float), float_(v) {}
  FormatArg(const char* v) : kind_(Kind::String), str_(v ? v : "") {}
  FormatArg(std::string_view v) : kind_(Kind::String), str_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::String), str_(v) {}
  FormatArg(const void* v) : kind_(Kind::Pointer), uint_(reinterpret_cast<uintptr_t>(v)) {}

  Kind kind() const { return kind_; }
  int64_t AsInt() const { return int_; }
  uint64_t AsUnsigned() const { return kind_ == Kind::Unsigned || kind_ == Kind::Pointer ? uint_ : static_cast<uint64_t>(int_); }
  long double AsFloat() const { return float_; }
  std::string_view AsString() const { return str_; }

 private:
  Kind kind_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  long double float_ = 0;
  std::string_view str_;
};

std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

// The same over an array of arguments (for callers that collect them).
std::string FormatArray(std::string_view format, const FormatArg* args, size_t count);

}  // namespace platform
