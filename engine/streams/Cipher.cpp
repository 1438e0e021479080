#include "engine/streams/Cipher.h"

#include <algorithm>
#include <cstring>

#include "engine/streams/ByteUtils.h"
#include "platform/rtl/Format.h"

namespace kst {

namespace {

// Passes over a block before its final value, so that no earlier content
// survives in it; the stores go through a volatile pointer so that the
// compiler keeps them.
void FillVolatile(uint8_t* p, size_t n, uint8_t value) {
  volatile uint8_t* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = value;
}

template <size_t B>
inline void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (size_t i = 0; i < B; ++i) dst[i] = a[i] ^ b[i];
}

// Bytes per pass of the many-block decryption; the feedback of every block
// of a pass is laid out first, so the pass needs a scratch area this large.
// Kept to a few cache lines that every pass reuses: a page read decrypts
// right after its system call, when a page-sized scratch area on the stack
// is no longer in the first-level cache, and filling one cost a fifth of a
// decryption there (a small pass costs nothing measurable when warm).
constexpr size_t kDecryptPassBytes = 512;

}  // namespace

TCipher::TCipher(const TCipherClass& cls, std::shared_ptr<TProtection> chained)
    : TProtection(std::move(chained)),
      key_size_(cls.max_key_size),
      block_size_(cls.block_size),
      context_size_(cls.context_size),
      key_hash_class_(&THash_RipeMD256::Class()) {
  WipeBlocks();
}

TCipher::~TCipher() {
  // The derived classes' key schedules wipe themselves as they are destroyed.
  WipeBlocks();
}

void TCipher::WipeBlocks() {
  const size_t n = kMaxBlockSize;
  for (uint8_t pass : {uint8_t{0x55}, uint8_t{0xAA}}) {
    FillVolatile(vector_, n, pass);
    FillVolatile(feedback_, n, pass);
    FillVolatile(buffer_, n, pass);
  }
  FillVolatile(vector_, n, kCipherWipeFill);
  FillVolatile(feedback_, n, kCipherWipeFill);
  FillVolatile(buffer_, n, 0);
}

void TCipher::Wipe() {
  flags_ = 0;
  WipeBlocks();
  ClearKey();
}

void TCipher::PadKey(const uint8_t* key, int32_t length, uint8_t* out, size_t padded) {
  std::memset(out, 0, padded);
  if (length > 0) std::memcpy(out, key, std::min(static_cast<size_t>(length), padded));
}

void TCipher::SelectKeyHash(const THashClass* hash_class) {
  if (hash_class == nullptr) hash_class = &THash_RipeMD256::Class();
  if (hash_class == key_hash_class_) return;
  key_hash_.reset();
  key_hash_class_ = hash_class;
}

void TCipher::Init(const void* key, int32_t length, const void* iv) {
  // Begin: everything from an earlier key goes first.
  flags_ &= ~kInitialized;
  Wipe();
  length = key == nullptr ? 0 : std::clamp(length, 0, key_size_);
  SetupKey(static_cast<const uint8_t*>(key), length);
  // End: the start vector.
  if (iv != nullptr) {
    // memmove: the caller may pass this very vector, which Wipe has just
    // set to the fill.
    std::memmove(vector_, iv, static_cast<size_t>(block_size_));
  } else {
    EncryptBlock(vector_);
  }
  std::memcpy(feedback_, vector_, static_cast<size_t>(block_size_));
  flags_ |= kInitialized;
}

void TCipher::InitKey(std::string_view password, const void* iv) {
  if (!key_hash_) key_hash_ = std::shared_ptr<THash>(key_hash_class_->create());
  THash& hash = *key_hash_;
  hash.BeginDigest();
  hash.UpdateDigest(password.data(), password.size());
  hash.FinishDigest();
  const int32_t digest_size = hash.DigestSize();
  Init(hash.DigestBytes(), std::min(digest_size, key_size_), iv);
  EncryptBuffer(hash.MutableDigestBytes(), hash.MutableDigestBytes(), digest_size);
  ResetFeedback();
  flags_ |= kKeySet;
}

void TCipher::ResetFeedback() {
  const size_t b = static_cast<size_t>(block_size_);
  if (std::memcmp(feedback_, vector_, b) != 0) {
    std::memcpy(buffer_, feedback_, b);
    std::memcpy(feedback_, vector_, b);
  }
}

void TCipher::RequireInitialized() const {
  if (!IsInitialized()) {
    throw ECipherException(
        3, platform::Format("%s is not initialized call Init() or InitKey() before.", {ClassName()}));
  }
}

void TCipher::FinalPiece(const uint8_t* src, uint8_t* dst, size_t n) {
  const size_t b = static_cast<size_t>(block_size_);
  std::memcpy(buffer_, feedback_, b);
  EncryptBlock(buffer_);
  for (size_t i = 0; i < n; ++i) dst[i] = src[i] ^ buffer_[i];
  XorBuffers(buffer_, feedback_, b, feedback_);
}

void TCipher::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count, uint8_t* f) {
  auto one = [this](uint8_t* block) { EncryptBlock(block); };
  switch (block_size_) {
    case 8: ChainEncryptBlocks<8>(in, out, count, f, one); break;
    case 16: ChainEncryptBlocks<16>(in, out, count, f, one); break;
    default: ChainEncryptBlocks<24>(in, out, count, f, one); break;
  }
}

template <size_t B>
void TCipher::DecryptRun(const uint8_t* src, uint8_t* dst, int32_t size) {
  // The feedback of block i is the vector XOR all ciphertext before it, so
  // it is known before any block is decrypted: each pass lays out the
  // feedback of its blocks, then decrypts them all at once.
  constexpr size_t kPassBlocks = kDecryptPassBytes / B;
  uint8_t chain[kPassBlocks * B];
  size_t blocks = static_cast<size_t>(size) / B;
  uint8_t f[B];
  std::memcpy(f, feedback_, B);
  while (blocks > 0) {
    const size_t n = std::min(blocks, kPassBlocks);
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(chain + i * B, f, B);
      XorBlock<B>(f, f, src + i * B);
    }
    DecryptBlocks(src, chain, dst, n);
    src += n * B;
    dst += n * B;
    blocks -= n;
  }
  std::memcpy(feedback_, f, B);
  const size_t rest = static_cast<size_t>(size) % B;
  if (rest != 0) FinalPiece(src, dst, rest);
}

void TCipher::DecryptBlocks(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t count) {
  const size_t b = static_cast<size_t>(block_size_);
  uint8_t block[kMaxBlockSize];
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(block, in + i * b, b);
    DecryptBlock(block);
    XorBuffers(block, x + i * b, b, out + i * b);
  }
}

void TCipher::EncryptBuffer(const void* source, void* destination, int32_t size) {
  RequireInitialized();
  if (size <= 0) return;
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  const size_t b = static_cast<size_t>(block_size_);
  const size_t blocks = static_cast<size_t>(size) / b;
  EncryptBlocks(src, dst, blocks, feedback_);
  const size_t rest = static_cast<size_t>(size) % b;
  if (rest != 0) FinalPiece(src + blocks * b, dst + blocks * b, rest);
}

void TCipher::DecryptBuffer(const void* source, void* destination, int32_t size) {
  RequireInitialized();
  if (size <= 0) return;
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  switch (block_size_) {
    case 8: DecryptRun<8>(src, dst, size); break;
    case 16: DecryptRun<16>(src, dst, size); break;
    default: DecryptRun<24>(src, dst, size); break;
  }
}

// --- as a protection --------------------------------------------------------

void TCipher::BeginProcessing(int action) {
  if (IsActionAllowed(action)) {
    RequireInitialized();
    if (action != paCalc) ResetFeedback();
  }
  TProtection::BeginProcessing(action);
}

void TCipher::EndProcessing(int action) {
  TProtection::EndProcessing(action);
  if (!IsActionAllowed(action)) return;
  if (action == paWipe) {
    RandomOverwrite(TimeSeed(), feedback_, static_cast<size_t>(block_size_));
  } else if (action != paCalc) {
    ResetFeedback();
  }
}

void TCipher::ProcessChunk(uint8_t* buffer, int32_t size, int action) {
  if (!IsActionAllowed(action)) {
    TProtection::ProcessChunk(buffer, size, action);
    return;
  }
  if (action == paDecode) {
    DecryptBuffer(buffer, buffer, size);
    TProtection::ProcessChunk(buffer, size, action);
  } else {
    TProtection::ProcessChunk(buffer, size, action);
    EncryptBuffer(buffer, buffer, size);
  }
}

std::unique_ptr<TCipher> CreateCipher(const TCipherClass& cls, std::string_view password,
                                      std::shared_ptr<TProtection> chained) {
  std::unique_ptr<TCipher> cipher = cls.create(std::move(chained));
  if (!password.empty()) cipher->InitKey(password, nullptr);
  return cipher;
}

}  // namespace kst
