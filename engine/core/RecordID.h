// `TKSTRecordID`: where a record lives in its table's record store.
//
// A page number and a slot on that page. Records are ordered by page number,
// then slot. Stored form, 6 bytes little endian: int32 page number, uint16
// slot (index leaf values and record-lock slots hold it so).
#pragma once

#include <compare>
#include <cstdint>

#include "platform/sys/ByteOrder.h"

namespace kst {

struct TKSTRecordID {
  static constexpr int kEncodedLength = 6;

  int32_t PageNo = 0;
  uint16_t SlotNo = 0;

  void EncodeTo(uint8_t* dst) const {
    platform::EncodeInt32(dst, PageNo);
    platform::EncodeFixed16(dst + 4, SlotNo);
  }
  static TKSTRecordID DecodeFrom(const uint8_t* src) {
    return TKSTRecordID{platform::DecodeInt32(src), platform::DecodeFixed16(src + 4)};
  }

  friend auto operator<=>(const TKSTRecordID&, const TKSTRecordID&) = default;
};

}  // namespace kst
