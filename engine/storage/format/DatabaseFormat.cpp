/*
 * Encodes and decodes the fixed regions at the start of the file, one field at a time at fixed
 * offsets. It checks their stored sizes and the signature, and chains the region offsets from the
 * base and the size words. Decoders only copy bytes, so callers run the Check methods afterwards
 * to reject a damaged header.
 */
#include "engine/storage/format/DatabaseFormat.h"

#include <algorithm>
#include <cstring>

#include "engine/core/EngineErrors.h"
#include "engine/storage/format/FormatErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

using platform::DecodeDouble;
using platform::DecodeFixed16;
using platform::DecodeFixed32;
using platform::DecodeInt32;
using platform::EncodeDouble;
using platform::EncodeFixed16;
using platform::EncodeFixed32;
using platform::EncodeInt32;

namespace {

// The signature bytes as they may appear in a message: control characters
// would cut the message short or garble it.
std::string Printable(const uint8_t* bytes, size_t n) {
  std::string s(reinterpret_cast<const char*>(bytes), n);
  // The cast to unsigned keeps bytes of 0x80 and above from testing as negative, so they stay as
  // they are; only control bytes become '.', for example a zero byte.
  std::replace_if(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20; }, '.');
  return s;
}
}  // namespace

// dst must hold kEncodedLength bytes: the last field, 32 reserved bytes from offset 44, ends
// exactly at 76.
void MainHeader::EncodeTo(uint8_t* dst) const {
  std::memcpy(dst, Signature.data(), kSignatureLength);
  EncodeFixed16(dst + 16, HeaderSize);
  EncodeDouble(dst + 18, FormatVersion);
  EncodeFixed16(dst + 26, PageSize);
  EncodeFixed16(dst + 28, PagesPerExtent);
  EncodeInt32(dst + 30, TotalPageCount);
  EncodeInt32(dst + 34, HighestUsedPage);
  EncodeInt32(dst + 38, ChangeCounter);
  dst[42] = CommitState;
  dst[43] = EncryptedFlag;
  std::memcpy(dst + 44, Reserved.data(), Reserved.size());
}

bool MainHeader::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < kEncodedLength) return false;
  std::memcpy(Signature.data(), src, kSignatureLength);
  HeaderSize = DecodeFixed16(src + 16);
  FormatVersion = DecodeDouble(src + 18);
  PageSize = DecodeFixed16(src + 26);
  PagesPerExtent = DecodeFixed16(src + 28);
  TotalPageCount = DecodeInt32(src + 30);
  HighestUsedPage = DecodeInt32(src + 34);
  ChangeCounter = DecodeInt32(src + 38);
  CommitState = src[42];
  EncryptedFlag = src[43];
  std::memcpy(Reserved.data(), src + 44, Reserved.size());
  return true;
}

void MainHeader::CheckSignature() const {
  if (HasSignature()) return;
  throw EKSTException(kErrInvalidSignature, {Printable(Signature.data(), kSignatureLength),
                       Printable(kDatabaseSignature.data(), kSignatureLength)});
}

void MainHeader::CheckGeometry() const {
  // The upper page-size bound needs no test, because the uint16 field cannot go above 65535.
  if (HeaderSize < kEncodedLength || PageSize < kMinPageSize || PagesPerExtent == 0 || TotalPageCount < 0)
    throw EKSTException(kErrInvalidMainHeaderGeometry);
}

// For example, a PageSize of 4096 leaves 4056 data bytes. The operands are widened first, so a
// PageSize below 40 would give a negative result rather than a wrapped one.
int32_t MainHeader::PageDataSize() const { return int32_t{PageSize} - int32_t{kPageHeaderLength}; }

// Layout: size word at 0, cipher at 2, reserved byte at 3, check block at 4..259, CRC at 260, and
// 16 reserved bytes at 264..279.
void EncryptionHeader::EncodeTo(uint8_t* dst) const {
  EncodeFixed16(dst, HeaderSize);
  dst[2] = CipherID;
  dst[3] = Reserved3;
  std::memcpy(dst + 4, PasswordCheckBlock.data(), kCheckBlockLength);
  EncodeFixed32(dst + 260, CheckCRC);
  std::memcpy(dst + 264, Reserved.data(), Reserved.size());
}

bool EncryptionHeader::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < kEncodedLength) return false;
  HeaderSize = DecodeFixed16(src);
  CipherID = src[2];
  Reserved3 = src[3];
  std::memcpy(PasswordCheckBlock.data(), src + 4, kCheckBlockLength);
  CheckCRC = DecodeFixed32(src + 260);
  std::memcpy(Reserved.data(), src + 264, Reserved.size());
  return true;
}

void EncryptionHeader::CheckSize() const {
  if (HeaderSize != kEncodedLength) throw EKSTException(kErrInvalidEncryptionHeaderSize);
}

void LockArea::EncodeTo(uint8_t* dst) const {
  // All 20 bytes are zeroed first, so only the size word carries data and lock bytes 3 and 4 are
  // written as zero.
  std::memset(dst, 0, kEncodedLength);
  EncodeFixed16(dst, AreaSize);
}

bool LockArea::DecodeFrom(const uint8_t* src, size_t length) {
  // Only the two-byte size word is read; a shorter buffer leaves AreaSize unchanged.
  if (length < kSizeWordLength) return false;
  AreaSize = DecodeFixed16(src);
  return true;
}

void LockArea::CheckSize() const {
  if (AreaSize < kEncodedLength) throw EKSTException(kErrInvalidLockAreaSize);
}

void NextObjectIDArea::EncodeTo(uint8_t* dst) const { EncodeInt32(dst, NextObjectID); }

bool NextObjectIDArea::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < kEncodedLength) return false;
  NextObjectID = DecodeInt32(src);
  return true;
}

// Each region starts where the previous one's size ends. With base 0 and sizes 76 and 20, this
// gives encryption header 76, lock area 356 (76+280), NextObjectID 376, and page 0 at 380.
DatabaseOffsets DatabaseOffsets::Compute(int64_t base, uint16_t main_header_size, uint16_t lock_area_size) {
  DatabaseOffsets o;
  o.MainHeaderOffset = base;
  o.EncryptionHeaderOffset = base + main_header_size;
  o.LockAreaOffset = o.EncryptionHeaderOffset + int64_t{EncryptionHeader::kEncodedLength};
  o.NextObjectIDOffset = o.LockAreaOffset + lock_area_size;
  o.Page0Offset = o.NextObjectIDOffset + int64_t{NextObjectIDArea::kEncodedLength};
  return o;
}

}  // namespace kst
