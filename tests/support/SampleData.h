// Deterministic sample inputs for the compression tests, fuzz seeds and
// benchmarks: text-like, random, repetitive and JPEG-like bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kst::test {

// xorshift32: the same bytes on every machine and run.
class Rng {
 public:
  explicit Rng(uint32_t seed) : s_(seed ? seed : 1) {}
  uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }

 private:
  uint32_t s_;
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 7) {
  Rng rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng.Next() >> 24);
  return v;
}

// Words drawn from a small vocabulary with a skewed distribution, with
// punctuation and line breaks: compresses like prose.
inline std::vector<uint8_t> TextBytes(size_t n, uint32_t seed = 11) {
  static const char* const kWords[] = {
      "the", "picture", "memory", "game", "player", "score", "round", "table", "index", "record",
      "kestrel", "engine", "stream", "block", "of", "and", "a", "to", "in", "is", "with", "for",
      "Budapest", "Debrecen", "Szeged", "alma", "körte", "szilva", "database", "compression"};
  constexpr size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  Rng rng(seed);
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    uint32_t r = rng.Next();
    size_t w = (r % kCount) * ((r >> 8) % kCount) / kCount;  // skewed towards the first words
    s += kWords[w];
    uint32_t p = (r >> 16) % 20;
    s += p == 0 ? ".\n" : p == 1 ? ", " : " ";
  }
  s.resize(n);
  return {s.begin(), s.end()};
}

// A short pattern repeated, with a rare change so it is not a single run.
inline std::vector<uint8_t> RepetitiveBytes(size_t n) {
  static const char kPattern[] = "ABCABCABDABCAAAAAAAAZZZZ0123456789";
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(kPattern[i % (sizeof(kPattern) - 1)]);
  for (size_t i = 4093; i < n; i += 4093) v[i] = static_cast<uint8_t>(i);
  return v;
}

// Looks like a baseline JPEG to a compressor: markers and quantisation
// tables up front, then entropy-coded data (near-random, with the 0xFF 0x00
// byte stuffing and restart markers), then the end marker.
inline std::vector<uint8_t> JpegLikeBytes(size_t n, uint32_t seed = 23) {
  Rng rng(seed);
  std::vector<uint8_t> v = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                            0x01, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; ++i) v.push_back(static_cast<uint8_t>(2 + i / 3));
  v.insert(v.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x02, 0x00, 0x03, 0x00, 0x03, 0x01, 0x22, 0x00,
                     0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                     0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  size_t since_restart = 0;
  int restart = 0;
  while (v.size() + 2 < n) {
    uint8_t b = static_cast<uint8_t>(rng.Next() >> 24);
    v.push_back(b);
    if (b == 0xFF) v.push_back(0x00);
    if (++since_restart == 4096) {
      v.push_back(0xFF);
      v.push_back(static_cast<uint8_t>(0xD0 + (restart++ & 7)));
      since_restart = 0;
    }
  }
  v.resize(n >= 2 ? n - 2 : 0);
  v.push_back(0xFF);
  v.push_back(0xD9);
  v.resize(n);
  return v;
}

}  // namespace kst::test
