#include "engine/core/EngineErrors.h"

namespace kst {

namespace {

// A message may quote a statement, a name or a value that holds a zero
// byte; the text is read up to its first zero byte (what() is a C string),
// which would cut the message there and lose its code. Each zero byte is
// shown as #0 instead.
std::string ShowZeroBytes(std::string text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string shown;
  shown.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\0')
      shown += "#0";
    else
      shown += c;
  }
  return shown;
}

}  // namespace

EKSTException::EKSTException(int32_t code, std::string_view message)
    : platform::Exception(ShowZeroBytes(std::string(message)) + " - Native error: " +
                          platform::Format("%.5d", {code})),
      code_(code) {}

static std::string FormatOrFallback(std::string_view format,
                                    std::initializer_list<platform::FormatArg> args) {
  try {
    return platform::Format(format, args);
  } catch (const platform::EConvertError&) {
    return std::string(format) + " Arguments are invalid!";
  }
}

EKSTException::EKSTException(int32_t code, std::string_view format,
                             std::initializer_list<platform::FormatArg> args)
    : platform::Exception(ShowZeroBytes(FormatOrFallback(format, args)) + " - Native error: " +
                          platform::Format("%5d", {code})),
      code_(code) {}

}  // namespace kst
