// GUIDs: creation and the text form.
//
// A GUID is random (version 4). Its text form is the registry form, upper
// case with braces, 38 characters: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
// Result tables, temporary indexes and unnamed columns are named after it,
// so the text form must stay exactly this.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  // The 16-byte stored form keeps the platform's in-memory layout: D1, D2 and
  // D3 little endian, then the eight bytes of D4.
  static constexpr int kEncodedLength = 16;
  void EncodeTo(uint8_t* dst) const;
  static TGUID DecodeFrom(const uint8_t* src);

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

// A new random GUID.
TGUID CreateGUID();

// "{8-4-4-4-12}" in upper-case hexadecimal.
std::string GUIDToString(const TGUID& guid);

// The reverse of GUIDToString (hex digits of either case); false when the
// text is not exactly that form.
bool TryStringToGUID(std::string_view text, TGUID& guid);

}  // namespace platform
