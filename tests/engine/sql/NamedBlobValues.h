// BLOB values that name the record and the write that made them, for the
// tests of processes that read values other processes keep rewriting: a
// value read is checked on its own (its head names a write, and every byte
// after the head follows from that head) and then against the writes that
// the writers report committed. Also the one-line reports those tests'
// child processes answer with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sys/ByteOrder.h"

namespace kst::test {

// The identity of a write: record, writer (0 for the first values) and the
// writer's count of its writes.
struct BlobWrite {
  int record = 0;
  int writer = 0;
  int seq = 0;
  bool operator<(const BlobWrite& o) const {
    return std::tie(record, writer, seq) < std::tie(o.record, o.writer, o.seq);
  }
  bool operator==(const BlobWrite& o) const = default;
  std::string Text() const {
    return std::to_string(record) + "." + std::to_string(writer) + "." + std::to_string(seq);
  }
};

// A value's head: 'R', the record, the writer, the write (uint32) and the
// value's size (uint32); the bytes after it follow from the head.
inline constexpr size_t kBlobHeadSize = 11;

// The value `w` writes, of `size` bytes (at least kBlobHeadSize).
inline std::string NamedBlobValue(const BlobWrite& w, int size) {
  std::string bytes(static_cast<size_t>(std::max<int>(size, kBlobHeadSize)), '\0');
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  b[0] = 'R';
  b[1] = static_cast<uint8_t>(w.record);
  b[2] = static_cast<uint8_t>(w.writer);
  platform::EncodeFixed32(b + 3, static_cast<uint32_t>(w.seq));
  platform::EncodeFixed32(b + 7, static_cast<uint32_t>(bytes.size()));
  uint32_t x = static_cast<uint32_t>(w.record) * 2654435761u ^ static_cast<uint32_t>(w.writer) * 40503u ^
               static_cast<uint32_t>(w.seq) * 97u ^ 0x9E3779B9u;
  for (size_t i = kBlobHeadSize; i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x);
  }
  return bytes;
}

// What is wrong with `bytes` read as record `record`'s value ("" when it is
// a whole value written for that record; `w` then names its write).
inline std::string JudgeNamedBlob(int record, const std::string& bytes, BlobWrite& w) {
  if (bytes.size() < kBlobHeadSize || bytes[0] != 'R') return "no head (" + std::to_string(bytes.size()) + " bytes)";
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  w.record = b[1];
  w.writer = b[2];
  w.seq = static_cast<int>(platform::DecodeFixed32(b + 3));
  if (w.record != record) return "record " + std::to_string(record) + " read the value " + w.Text();
  const uint32_t size = platform::DecodeFixed32(b + 7);
  if (size != bytes.size() || NamedBlobValue(w, static_cast<int>(size)) != bytes)
    return "record " + std::to_string(record) + " read " + std::to_string(bytes.size()) + " torn bytes headed " +
           w.Text();
  return "";
}

inline BlobWrite ParseBlobWrite(const std::string& text) {
  BlobWrite w;
  char dot1 = 0, dot2 = 0;
  std::istringstream in(text);
  in >> w.record >> dot1 >> w.writer >> dot2 >> w.seq;
  return w;
}

// A text made one item of a report line: its spaces and line ends become '_'.
inline std::string ReportToken(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  std::replace(text.begin(), text.end(), '\n', '_');
  return text;
}

inline std::string JoinedItems(const std::vector<std::string>& items) {
  std::string line;
  for (const std::string& item : items) line += (line.empty() ? "" : " ") + item;
  return line;
}

inline std::vector<std::string> SplitItems(const std::string& line) {
  std::vector<std::string> items;
  std::istringstream in(line);
  for (std::string item; in >> item;) items.push_back(item);
  return items;
}

}  // namespace kst::test
