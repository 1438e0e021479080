/*
 * Converts between Qt strings and cp1250 bytes by way of UTF-16 units, in both directions.
 */
#include "platform/ui/QtText.h"

#include "platform/rtl/Cp1250.h"

namespace platform {

QString ToQString(std::string_view cp1250) {
  const std::u16string wide = Cp1250ToUtf16(cp1250);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

namespace {

// A view of the string's own UTF-16 units, not a copy, so it is valid only while text lives
// unchanged.
std::u16string_view Units(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

}  // namespace

std::string FromQString(const QString& text) { return Utf16ToCp1250(Units(text)); }

bool FromQStringExact(const QString& text, std::string* cp1250) { return Utf16ToCp1250Exact(Units(text), cp1250); }

}  // namespace platform
