#include "engine/streams/StringFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Hex.h"

namespace kst {
namespace {

using test::Pattern;

std::string TextOfBytes(size_t n, uint32_t seed) {
  const std::vector<uint8_t> p = Pattern(n, seed);
  return std::string(p.begin(), p.end());
}

std::string DecodeError(std::string_view text, int32_t code) {
  try {
    DecodeText(text, code);
  } catch (const EStringFormat& e) {
    return e.what();
  }
  return "";
}

TEST(StringFormat, RegistryHoldsTheSixFormats) {
  struct Row {
    int32_t code;
    const char* caption;
  };
  const Row rows[] = {{1, "copy Input to Output"}, {16, "Hexadecimal"},   {1016, "Hexadecimal lowercase"},
                      {4196, "MIME Base 64"},       {21845, "UU Coding"}, {22616, "XX Coding"}};
  for (const Row& r : rows) {
    const TStringFormat* f = FindStringFormat(r.code);
    ASSERT_NE(f, nullptr) << r.code;
    EXPECT_EQ(f->FormatCode(), r.code);
    EXPECT_STREQ(f->Caption(), r.caption);
  }
  EXPECT_EQ(FindStringFormat(-1), FindStringFormat(4196));
  EXPECT_EQ(FindStringFormat(2), nullptr);
  try {
    EncodeText("x", 2);
    FAIL();
  } catch (const EStringFormat& e) {
    EXPECT_STREQ(e.what(), "String Format \"2\" not exists.");
  }
  // Empty input is empty output, before the code is even looked at.
  EXPECT_EQ(DecodeText("", 2), "");
  EXPECT_EQ(EncodeText(nullptr, 5, 4196), "");
}

TEST(StringFormat, EveryFormatRoundTripsBinary) {
  for (int32_t code : {1, 16, 1016, 4196, 21845, 22616}) {
    for (size_t n : {1u, 2u, 3u, 4u, 44u, 45u, 46u, 90u, 91u, 1000u}) {
      const std::string binary = TextOfBytes(n, static_cast<uint32_t>(n + code));
      const std::string text = EncodeText(binary, code);
      EXPECT_EQ(DecodeText(text, code), binary) << code << " " << n;
    }
  }
}

TEST(StringFormat, Hexadecimal) {
  EXPECT_EQ(EncodeText(std::string("\x00\x9f\xff", 3), 16), "009FFF");
  EXPECT_EQ(EncodeText(std::string("\x00\x9f\xff", 3), 1016), "009fff");
  // Digits of either case, with separators anywhere.
  EXPECT_EQ(DecodeText("9f FF-0a", 16), "\x9f\xff\x0a");
  EXPECT_EQ(DecodeError("9G", 16), "Input is not an valid Hexadecimal Format.");
  EXPECT_EQ(DecodeError("abc", 1016), "Input is not an valid Hexadecimal lowercase Format.");
}

TEST(StringFormat, Base64Decoding) {
  const TStringFormat_MIME64 mime;
  EXPECT_EQ(mime.Decode("QUJD"), "ABC");   // four characters, three bytes
  EXPECT_EQ(mime.Decode("QUI="), "AB");    // three and "=", two
  EXPECT_EQ(mime.Decode("QQ"), "A");       // two without padding, one
  EXPECT_EQ(mime.Decode("Q U\r\nJ\tD"), "ABC");  // separators anywhere
  EXPECT_EQ(mime.Decode(""), "");
  EXPECT_EQ(mime.Decode("\r\n !?"), "");   // nothing of the alphabet
  // "=" or "==" alone would make a negative length: nothing comes out.
  EXPECT_EQ(mime.Decode("="), "");
  EXPECT_EQ(mime.Decode("=="), "");
  EXPECT_EQ(mime.Decode("===="), "");
  EXPECT_EQ(mime.Decode("QUJD="), "ABC");
  // The class's own decoder skips bytes outside the alphabet; DecodeText
  // checks the input first and refuses them.
  EXPECT_EQ(mime.Decode("QU\x01JD@"), "ABC");
  EXPECT_EQ(DecodeError("QUJD@", 4196), "Input is not an valid MIME Base 64 Format.");
  EXPECT_EQ(DecodeText("(QUJD)", 4196), "ABC");
}

TEST(StringFormat, Base64OfBinaryWithZeroBytes) {
  const std::string binary("\x00\x00\x01\x00\xff\x00", 6);
  const std::string text = EncodeText(binary, 4196);
  EXPECT_EQ(text, "AAABAP8A");
  EXPECT_EQ(DecodeText(text, 4196), binary);
  EXPECT_EQ(EncodeText(std::string("\x00\x10", 2), 4196), "ABA=");  // two bytes: three characters and "="
  EXPECT_EQ(EncodeText(std::string("\x00", 1), 4196), "AA==");
  // The raw-pointer form: a negative length stops at the first zero byte.
  EXPECT_EQ(EncodeText("ab\0cd", -1, 4196), "YWI=");
  EXPECT_EQ(EncodeText("ab\0cd", 5, 4196), "YWIAY2Q=");
  EXPECT_EQ(DecodeText("YWI=\0garbage@", -1, 4196), "ab");
}

TEST(StringFormat, UUAndXXLines) {
  // "Cat" is the six-bit values 16 54 5 52 after its count 3.
  EXPECT_EQ(EncodeText("Cat", 21845), "#0V%T");
  EXPECT_EQ(EncodeText("Cat", 22616), "1Eq3o");
  // Lines of at most 45 bytes, back to back, each led by its count.
  const std::string binary = TextOfBytes(100, 3);
  const std::string uu = EncodeText(binary, 21845);
  EXPECT_EQ(uu.size(), 2 * 61 + 1 + 16u);
  EXPECT_EQ(uu[0], 'M');    // 45
  EXPECT_EQ(uu[61], 'M');   // 45
  EXPECT_EQ(uu[122], '*');  // 10
  // Line breaks between lines are read too.
  EXPECT_EQ(DecodeText(uu.substr(0, 61) + "\r\n" + uu.substr(61), 21845), binary);
  // The backquote stands for zero.
  EXPECT_EQ(EncodeText(std::string(3, '\0'), 21845), "#````");

  EXPECT_EQ(DecodeError("#0V%", 21845), "Input is not an valid UU Coding Format.");  // line too short
  EXPECT_EQ(DecodeError("#0v%T", 21845), "Input is not an valid UU Coding Format.");  // outside the alphabet
  EXPECT_EQ(DecodeError("1Eq3", 22616), "Input is not an valid XX Coding Format.");
  EXPECT_EQ(DecodeError("1Eq%o", 22616), "Input is not an valid XX Coding Format.");
}

TEST(StringFormat, RegistrationReplacesByCode) {
  // A format that refuses everything, registered over an unused code and
  // then over the copy format's code.
  struct Refusing : TStringFormat {
    const char* Caption() const override { return "refusing"; }
    int32_t FormatCode() const override { return code; }
    bool CheckInput(std::string_view, bool) const override { return false; }
    int32_t code = 77;
  };
  Refusing refusing;
  RegisterStringFormat(refusing);
  EXPECT_EQ(FindStringFormat(77), &refusing);
  try {
    EncodeText("x", 77);
    FAIL();
  } catch (const EStringFormat& e) {
    EXPECT_STREQ(e.what(), "Input can not be convert to refusing Format.");
  }
  UnregisterStringFormat(refusing);
  EXPECT_EQ(FindStringFormat(77), nullptr);

  const TStringFormat* copy = FindStringFormat(1);
  Refusing over_copy;
  over_copy.code = 1;
  RegisterStringFormat(over_copy);
  EXPECT_EQ(FindStringFormat(1), &over_copy);
  RegisterStringFormat(*copy);
  EXPECT_EQ(FindStringFormat(1), copy);
}

}  // namespace
}  // namespace kst
