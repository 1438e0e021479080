#include "engine/core/EngineErrors.h"

namespace kst {

EKSTException::EKSTException(int32_t code, std::string_view message)
    : platform::Exception(std::string(message) + " - Native error: " +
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
    : platform::Exception(FormatOrFallback(format, args) + " - Native error: " +
                          platform::Format("%5d", {code})),
      code_(code) {}

}  // namespace kst
