#include "platform/sys/Guid.h"

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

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

namespace {

// The random bytes of version-4 GUIDs, taken from the kernel a page at a
// time: a statement names its result tables after GUIDs, and a system call or
// five for each name cost more than the rest of naming a table. Each thread
// has its own pool; a forked child empties the pool of the thread that
// forked, so it never hands out its parent's next GUIDs.
constexpr size_t kPoolBytes = 4096;

std::atomic<uint64_t> g_fork_generation{0};

struct RandomPool {
  uint8_t bytes[kPoolBytes];
  size_t used = kPoolBytes;
  uint64_t generation = 0;
};

void NoteFork() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Fills the pool; false when the kernel gives no random bytes.
bool Refill(RandomPool& pool) {
  static std::once_flag at_fork;
  std::call_once(at_fork, [] { pthread_atfork(nullptr, nullptr, NoteFork); });
  pool.generation = g_fork_generation.load(std::memory_order_relaxed);
  for (size_t filled = 0; filled < kPoolBytes;) {
    const ssize_t n = ::getrandom(pool.bytes + filled, kPoolBytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  pool.used = 0;
  return true;
}

void RandomBytes(uint8_t (&u)[16]) {
  thread_local RandomPool pool;
  if (pool.generation != g_fork_generation.load(std::memory_order_relaxed)) pool.used = kPoolBytes;
  if (pool.used + 16 > kPoolBytes && !Refill(pool)) {
    uuid_generate_random(u);
    return;
  }
  std::memcpy(u, pool.bytes + pool.used, 16);
  pool.used += 16;
}

}  // namespace

TGUID CreateGUID() {
  uint8_t u[16];
  RandomBytes(u);
  // Version 4 (random), variant 10: the text form's "4" and "8" to "B".
  u[6] = static_cast<uint8_t>((u[6] & 0x0F) | 0x40);
  u[8] = static_cast<uint8_t>((u[8] & 0x3F) | 0x80);
  // The bytes are in the order of the text form.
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
