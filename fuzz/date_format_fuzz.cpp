// Fuzz target: date format models over arbitrary format texts and input
// texts (both come from SQL: TODATE and TOSTRING). The input is the format,
// a newline, then the text to read. A text is either read or refused with a
// conversion error or the AM/PM error; what is written never exceeds the
// declared size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/CoreErrors.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateFormater.h"
#include "engine/core/EngineErrors.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckWritten(const kst::TDateFormater& formater, platform::TDateTime value) {
  try {
    const std::string text = formater.DateTimeToText(value);
    Check(text.size() <= static_cast<size_t>(formater.ResultSize()));
  } catch (const platform::EConvertError&) {
    // a value outside the years 1 to 9999
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view format = input.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const kst::TDateFormater formater(format);
  size_t literal_and_words = 0;
  for (const kst::TDateFormatToken& token : formater.Tokens()) {
    Check(token.Kind <= kst::dftLiteral);
    Check(token.Kind == kst::dftLiteral || kst::TDateFormater::TokenKindOf(token.Text) == token.Kind);
    literal_and_words += token.Text.size();
  }
  Check(literal_and_words <= format.size());  // the quotes are all that is dropped
  const kst::FieldKind kind = formater.ResultFieldKind();
  Check(kind == kst::fkDate || kind == kst::fkTime || kind == kst::fkDateTime);

  try {
    const platform::TDateTime value = formater.TextToDateTime(text);
    CheckWritten(formater, value);
  } catch (const platform::EConvertError&) {
  } catch (const kst::EKSTException& e) {
    Check(e.NativeErrorCode() == kst::kErrAmPmExpected.code);
  }
  CheckWritten(formater, platform::EncodeDateTime(2008, 9, 18, 12, 30, 5, 0));
  CheckWritten(formater, -1.25);
  return 0;
}
