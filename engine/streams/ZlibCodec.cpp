#include "engine/streams/ZlibCodec.h"

#include <zlib.h>

#include <limits>

#include "engine/streams/CodecWorkMemory.h"
#include "engine/streams/CompressionOutput.h"

namespace kst {
namespace {

constexpr int32_t kGrowStep = 256;
constexpr int64_t kMaxOutput = std::numeric_limits<int32_t>::max();
// Deflate's densest form, a run of 258-byte matches, unpacks to a little
// over 1,030 bytes per stored byte; every stream stays below this ratio.
constexpr int64_t kMaxInflateRatio = 1100;

int64_t RoundUp256(int64_t n) { return (n + 255) / 256 * 256; }

// Deflate's own memory is the stream's work memory, passed as `opaque`:
// zero-filled, as deflate expects of it.
voidpf WorkAlloc(voidpf memory, uInt items, uInt size) {
  return static_cast<TKSTCodecWorkMemory*>(memory)->Allocate(items, size);
}
void WorkFree(voidpf memory, voidpf address) { static_cast<TKSTCodecWorkMemory*>(memory)->Free(address); }

// Ends a deflate or inflate stream on every way out of the wrapper.
class DeflateGuard {
 public:
  explicit DeflateGuard(z_stream& s) : s_(s) {}
  ~DeflateGuard() { deflateEnd(&s_); }
  DeflateGuard(const DeflateGuard&) = delete;
  DeflateGuard& operator=(const DeflateGuard&) = delete;

 private:
  z_stream& s_;
};

class InflateGuard {
 public:
  explicit InflateGuard(z_stream& s) : s_(s) {}
  ~InflateGuard() {
    if (active_) inflateEnd(&s_);
  }
  // Ends the stream now and reports the library's answer.
  int End() {
    active_ = false;
    return inflateEnd(&s_);
  }
  InflateGuard(const InflateGuard&) = delete;
  InflateGuard& operator=(const InflateGuard&) = delete;

 private:
  z_stream& s_;
  bool active_ = true;
};

}  // namespace

void ZlibCompressBuffer(const void* in_buf, int32_t in_size, std::vector<uint8_t>& out,
                        int32_t& out_size, int level) {
  out_size = 0;
  if (in_size < 0 || (in_buf == nullptr && in_size > 0)) {
    out.clear();
    throw ECompressionError("error");
  }
  // Deflate's worst case is a few bytes per 16 KB over the input, so input +
  // 10 % + 12 almost never needs the 256-byte growth below.
  int64_t capacity = RoundUp256(int64_t{in_size} + in_size / 10 + 12);
  SizeCodecOutput(out, static_cast<size_t>(capacity));

  TKSTCodecWorkMemory memory;  // outlives the stream's guard
  z_stream s{};
  s.zalloc = WorkAlloc;
  s.zfree = WorkFree;
  s.opaque = &memory;
  if (deflateInit(&s, level) != Z_OK) {
    out.clear();
    throw ECompressionError("error");
  }
  DeflateGuard guard(s);
  s.next_in = static_cast<Bytef*>(const_cast<void*>(in_buf));
  s.avail_in = static_cast<uInt>(in_size);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    int rc = deflate(&s, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR with room left would mean no progress is possible.
    if (rc < 0 && !(rc == Z_BUF_ERROR && s.avail_out == 0)) {
      out.clear();
      throw ECompressionError("error");
    }
    if (s.avail_out == 0) {
      size_t produced = s.total_out;
      if (static_cast<int64_t>(out.size()) + kGrowStep > kMaxOutput) {
        out.clear();
        throw ECompressionError("error");
      }
      out.resize(out.size() + kGrowStep, 0);
      s.next_out = out.data() + produced;
      s.avail_out = static_cast<uInt>(out.size() - produced);
    }
  }
  out.resize(s.total_out);
  out_size = static_cast<int32_t>(s.total_out);
}

bool ZlibDecompressBuffer(const void* in_buf, int32_t in_size, int32_t out_estimate,
                          std::vector<uint8_t>& out, int32_t& out_size, int32_t out_limit) {
  out_size = 0;
  if (in_buf == nullptr || in_size <= 0) {
    out.clear();
    return false;
  }
  // The expected size comes from a stored header and may be damaged, but no
  // deflate data unpacks to more than kMaxInflateRatio times its size: an
  // estimate within that takes one buffer, one byte larger so that a stream
  // holding more than the caller said shows it without a regrowth.
  const int64_t step = RoundUp256(in_size);
  const int64_t limit = DecompressOutputLimit(out_limit);
  const int64_t first = (out_estimate >= 1 && out_estimate <= int64_t{in_size} * kMaxInflateRatio)
                            ? int64_t{out_estimate} + 1
                            : step;
  StartDecompressOutput(out, first, limit);

  z_stream s{};
  if (inflateInit(&s) != Z_OK) {
    out.clear();
    return false;
  }
  InflateGuard guard(s);
  s.next_in = static_cast<Bytef*>(const_cast<void*>(in_buf));
  s.avail_in = static_cast<uInt>(in_size);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    const uLong in_before = s.total_in;
    const uLong out_before = s.total_out;
    int rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      if (guard.End() != Z_OK || static_cast<int64_t>(s.total_out) > limit) break;
      out.resize(s.total_out);
      out_size = static_cast<int32_t>(s.total_out);
      return true;
    }
    // A stream that wants a preset dictionary can never finish here: the
    // engine writes none. Growing and retrying would loop for ever.
    if (rc < 0 || rc == Z_NEED_DICT) break;
    if (s.avail_out > 0) {
      // Room is left but the stream has not ended: the input ran out (or the
      // library stalled). Either way no further call can make progress.
      if (s.avail_in == 0 || (s.total_in == in_before && s.total_out == out_before)) break;
      continue;
    }
    const auto produced = static_cast<int64_t>(s.total_out);
    if (!GrowDecompressOutput(out, produced, step, limit)) break;
    s.next_out = out.data() + produced;
    s.avail_out = static_cast<uInt>(static_cast<int64_t>(out.size()) - produced);
  }
  out.clear();
  out.shrink_to_fit();
  out_size = 0;
  return false;
}

}  // namespace kst
