// `TStringFormat`: conversions of binary strings to and from text.
//
// Six formats, each a stateless class identified by its format code:
//
//   code   class                  caption                   text
//   1      TStringFormat          "copy Input to Output"    the bytes themselves
//   16     TStringFormat_HEX      "Hexadecimal"             two digits per byte, 0-9 A-F
//   1016   TStringFormat_HEXL     "Hexadecimal lowercase"   two digits per byte, 0-9 a-f
//   4196   TStringFormat_MIME64   "MIME Base 64"            RFC 2045 Base64, "=" padded
//   21845  TStringFormat_UU       "UU Coding"               uuencode lines, backquote for 0
//   22616  TStringFormat_XX       "XX Coding"               xxencode lines
//
// Encode never inserts separators; UU and XX write lines of at most 45 input
// bytes back to back, each led by the character of its byte count. Decoding
// accepts the format's separators (blanks, line breaks and, for HEX and
// MIME64, a few punctuation marks) anywhere. Hexadecimal decoding reads digits
// of either case.
//
// The formats are reached by code through a process-wide registry
// (FindStringFormat, EncodeText, DecodeText), which holds the six at start-up;
// the default code is 4196. The Base64 decoder is also used directly: it never
// raises and skips every byte outside its alphabet, so it reads text that
// DecodeText would refuse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Exception.h"

namespace kst {

class EStringFormat : public platform::Exception {
 public:
  using Exception::Exception;
};

inline constexpr int32_t kDefaultStringFormat = 4196;

class TStringFormat {
 public:
  virtual ~TStringFormat() = default;

  virtual std::string Decode(std::string_view text) const;
  virtual std::string Encode(std::string_view binary) const;
  virtual const char* Caption() const { return "copy Input to Output"; }
  virtual int32_t FormatCode() const { return 1; }
  // Whether `input` can be decoded (decoding) or encoded (!decoding).
  virtual bool CheckInput(std::string_view input, bool decoding) const;
};

class TStringFormat_HEX : public TStringFormat {
 public:
  std::string Decode(std::string_view text) const override;
  std::string Encode(std::string_view binary) const override;
  const char* Caption() const override { return "Hexadecimal"; }
  int32_t FormatCode() const override { return 16; }
  bool CheckInput(std::string_view input, bool decoding) const override;
  // The characters the format writes (its digits first, in value order),
  // then those it also reads.
  virtual std::string_view Alphabet() const;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  const char* Caption() const override { return "Hexadecimal lowercase"; }
  int32_t FormatCode() const override { return 1016; }
  std::string_view Alphabet() const override;
};

class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  // Keeps only alphabet characters and "=", pads with "=" to whole groups of
  // four and decodes each group to three bytes less one per "=" in it; so
  // "=" and "==" alone give nothing. Never raises.
  std::string Decode(std::string_view text) const override;
  std::string Encode(std::string_view binary) const override;
  const char* Caption() const override { return "MIME Base 64"; }
  int32_t FormatCode() const override { return 4196; }
  bool CheckInput(std::string_view input, bool decoding) const override;
  std::string_view Alphabet() const override;
};

class TStringFormat_UU : public TStringFormat {
 public:
  // Raises EStringFormat when a line is shorter than its count asks for.
  std::string Decode(std::string_view text) const override;
  std::string Encode(std::string_view binary) const override;
  const char* Caption() const override { return "UU Coding"; }
  int32_t FormatCode() const override { return 21845; }
  bool CheckInput(std::string_view input, bool decoding) const override;
  // 64 characters for the values 0..63, then the separators.
  virtual std::string_view Alphabet() const;
};

class TStringFormat_XX : public TStringFormat_UU {
 public:
  const char* Caption() const override { return "XX Coding"; }
  int32_t FormatCode() const override { return 22616; }
  std::string_view Alphabet() const override;
};

// The registered format with `code` (-1: the default format); nullptr when
// none. The registry keeps its formats by reference: a registered format must
// outlive its registration.
const TStringFormat* FindStringFormat(int32_t code);
// Adds `format`; a format registered earlier with the same code is replaced.
void RegisterStringFormat(const TStringFormat& format);
void UnregisterStringFormat(const TStringFormat& format);

// Empty input gives an empty result. A code without a format raises
// EStringFormat "String Format "%d" not exists."; input the format's
// CheckInput refuses raises "Input is not an valid %s Format." (decoding) or
// "Input can not be convert to %s Format." (encoding).
std::string DecodeText(std::string_view text, int32_t code = kDefaultStringFormat);
std::string EncodeText(std::string_view binary, int32_t code = kDefaultStringFormat);
// The same over a raw pointer: a negative length means up to the first zero
// byte, a null pointer is empty.
std::string DecodeText(const char* text, int32_t length, int32_t code);
std::string EncodeText(const void* binary, int32_t length, int32_t code);

}  // namespace kst
