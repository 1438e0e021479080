// Hand-built stored forms for the schema definition tests.
//
// `SchemaBytes` appends little-endian items and remembers, for each, the
// native code its reader raises when the stream ends inside it; Truncations
// then checks that a load of every prefix of the form fails with exactly the
// code of the item the cut falls into.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/streams/MemoryStream.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/LimitedStream.h"

namespace kst::test {

class SchemaBytes {
 public:
  // `code`: the read code of the item, 0 when the cut is not checked there.
  SchemaBytes& U8(uint8_t v, int32_t code) {
    return Raw(std::vector<uint8_t>{v}, code);
  }
  SchemaBytes& I32(int32_t v, int32_t code) {
    uint8_t b[4];
    platform::EncodeInt32(b, v);
    return Raw({b, b + 4}, code);
  }
  SchemaBytes& I64(int64_t v, int32_t code) {
    uint8_t b[8];
    platform::EncodeInt64(b, v);
    return Raw({b, b + 8}, code);
  }
  // Length byte then characters.
  SchemaBytes& Text(const std::string& s, int32_t length_code, int32_t chars_code) {
    U8(static_cast<uint8_t>(s.size()), length_code);
    return Raw({s.begin(), s.end()}, chars_code);
  }
  // The common part of every definition.
  SchemaBytes& Base(const std::string& name, int32_t id) {
    return Text(name, kErrDefNameLengthRead.code, kErrDefNameRead.code).I32(id, kErrDefObjectIDRead.code);
  }
  // A null value of `kind` in the value stream form.
  SchemaBytes& NullValue(uint8_t kind) { return U8(kind, kErrValueKindRead.code).U8(0xFF, kErrValueNullFlagRead.code); }
  SchemaBytes& Int32Value(int32_t v) {
    return U8(7, kErrValueKindRead.code).U8(0, kErrValueNullFlagRead.code).I32(4, kErrValueSizeRead.code).I32(v, kErrValueDataRead.code);
  }
  SchemaBytes& Raw(const std::vector<uint8_t>& bytes, int32_t code) {
    for (uint8_t b : bytes) {
      bytes_.push_back(b);
      codes_.push_back(code);
    }
    return *this;
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // Loads every proper prefix through `load` and expects the code of the
  // item the cut falls into.
  void CheckTruncations(const std::function<void(platform::TStream&)>& load) const {
    for (size_t cut = 0; cut < bytes_.size(); ++cut) {
      const int32_t expected = codes_[cut];
      if (expected == 0) continue;
      TKSTMemoryStream s;
      if (cut > 0) s.Write(bytes_.data(), static_cast<int32_t>(cut));
      s.SetPosition(0);
      EXPECT_EQ(CodeOf([&] { load(s); }), expected) << "cut at byte " << cut;
    }
  }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<int32_t> codes_;
};

// The bytes a memory stream holds.
inline std::vector<uint8_t> StreamBytes(TKSTMemoryStream& s) {
  if (s.GetSize() == 0) return {};
  return {s.Memory(), s.Memory() + s.GetSize()};
}

// A stream positioned at 0 holding `bytes`.
inline void FillStream(TKSTMemoryStream& s, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
}

// The write codes a save raises when the stream takes fewer bytes than the
// whole form: for each room from 0 up, the code of the item the room ends in,
// repeats removed. So every item's write code appears once, in stored order.
template <class Defs>
std::vector<int32_t> ShortWriteCodes(const Defs& defs) {
  TKSTMemoryStream full;
  defs.SaveToStream(full);
  std::vector<int32_t> codes;
  for (int64_t room = 0; room < full.GetSize(); ++room) {
    LimitedStream s;
    s.room = room;
    const int32_t code = CodeOf([&] { defs.SaveToStream(s); });
    if (codes.empty() || codes.back() != code) codes.push_back(code);
  }
  return codes;
}

// The native code that loading `bytes` into `defs` raises; 0 when it loads.
template <class Defs>
int32_t LoadCode(Defs& defs, const std::vector<uint8_t>& bytes) {
  TKSTMemoryStream s;
  FillStream(s, bytes);
  return CodeOf([&] { defs.LoadFromStream(s); });
}

}  // namespace kst::test
