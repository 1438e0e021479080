#include "platform/sys/Guid.h"

#include <uuid/uuid.h>

#include "platform/sys/ByteOrder.h"

namespace platform {

void TGUID::EncodeTo(uint8_t* dst) const {
  EncodeFixed32(dst, D1);
  EncodeFixed16(dst + 4, D2);
  EncodeFixed16(dst + 6, D3);
  for (int i = 0; i < 8; ++i) dst[8 + i] = D4[i];
}

TGUID TGUID::DecodeFrom(const uint8_t* src) {
  TGUID g;
  g.D1 = DecodeFixed32(src);
  g.D2 = DecodeFixed16(src + 4);
  g.D3 = DecodeFixed16(src + 6);
  for (int i = 0; i < 8; ++i) g.D4[i] = src[8 + i];
  return g;
}

TGUID CreateGUID() {
  uuid_t u;
  uuid_generate_random(u);
  // uuid bytes are in network order, the order of the text form.
  TGUID g;
  g.D1 = (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
  g.D2 = static_cast<uint16_t>((u[4] << 8) | u[5]);
  g.D3 = static_cast<uint16_t>((u[6] << 8) | u[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = u[8 + i];
  return g;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xF];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos`; false on a non-hex character.
bool ReadHex(std::string_view text, size_t pos, int digits, uint64_t& v) {
  v = 0;
  for (int i = 0; i < digits; ++i) {
    int h = HexValue(text[pos + i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(h);
  }
  return true;
}

}  // namespace

std::string GUIDToString(const TGUID& g) {
  std::string s;
  s.reserve(38);
  s += '{';
  AppendHex(s, g.D1, 8);
  s += '-';
  AppendHex(s, g.D2, 4);
  s += '-';
  AppendHex(s, g.D3, 4);
  s += '-';
  AppendHex(s, g.D4[0], 2);
  AppendHex(s, g.D4[1], 2);
  s += '-';
  for (int i = 2; i < 8; ++i) AppendHex(s, g.D4[i], 2);
  s += '}';
  return s;
}

bool TryStringToGUID(std::string_view t, TGUID& g) {
  if (t.size() != 38 || t[0] != '{' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
      t[24] != '-' || t[37] != '}')
    return false;
  uint64_t v;
  TGUID r;
  if (!ReadHex(t, 1, 8, v)) return false;
  r.D1 = static_cast<uint32_t>(v);
  if (!ReadHex(t, 10, 4, v)) return false;
  r.D2 = static_cast<uint16_t>(v);
  if (!ReadHex(t, 15, 4, v)) return false;
  r.D3 = static_cast<uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    if (!ReadHex(t, 20 + 2 * i, 2, v)) return false;
    r.D4[i] = static_cast<uint8_t>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!ReadHex(t, 25 + 2 * i, 2, v)) return false;
    r.D4[2 + i] = static_cast<uint8_t>(v);
  }
  g = r;
  return true;
}

}  // namespace platform
