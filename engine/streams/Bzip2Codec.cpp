#include "engine/streams/Bzip2Codec.h"

#include <bzlib.h>

#include <limits>
#include <string>

#include "engine/streams/CodecWorkMemory.h"
#include "engine/streams/CompressionOutput.h"

namespace kst {
namespace {

constexpr int32_t kGrowStep = 256;
constexpr int64_t kMaxOutput = std::numeric_limits<int32_t>::max();

int64_t RoundUp256(int64_t n) { return (n + 255) / 256 * 256; }

int64_t TotalOut(const bz_stream& s) {
  return static_cast<int64_t>((uint64_t{s.total_out_hi32} << 32) | s.total_out_lo32);
}

// The library's memory is the stream's work memory, passed as `opaque`.
void* WorkAlloc(void* memory, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  return static_cast<TKSTCodecWorkMemory*>(memory)->Allocate(static_cast<size_t>(items),
                                                             static_cast<size_t>(size));
}
void WorkFree(void* memory, void* address) { static_cast<TKSTCodecWorkMemory*>(memory)->Free(address); }

// A stream, not yet initialised, whose library memory is `memory`.
bz_stream WorkStream(TKSTCodecWorkMemory& memory) {
  bz_stream s{};
  s.bzalloc = WorkAlloc;
  s.bzfree = WorkFree;
  s.opaque = &memory;
  return s;
}

// The initialised stream reads `in_size` bytes at `in_buf` and writes into
// the whole of `out`.
void SetBuffers(bz_stream& s, const void* in_buf, int32_t in_size, std::vector<uint8_t>& out) {
  s.next_in = static_cast<char*>(const_cast<void*>(in_buf));
  s.avail_in = static_cast<unsigned>(in_size);
  s.next_out = reinterpret_cast<char*>(out.data());
  s.avail_out = static_cast<unsigned>(out.size());
}

// Ends the stream on every way out of the wrapper, errors included, with
// the library's end call for its direction.
class StreamGuard {
 public:
  StreamGuard(bz_stream& s, int (*end)(bz_stream*)) : s_(s), end_(end) {}
  ~StreamGuard() { end_(&s_); }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;

 private:
  bz_stream& s_;
  int (*end_)(bz_stream*);
};

[[noreturn]] void RaiseCompress(std::vector<uint8_t>& out, int rc) {
  out.clear();
  out.shrink_to_fit();
  throw EBZCompressionError("error " + std::to_string(rc));
}

[[noreturn]] void RaiseDecompress(std::vector<uint8_t>& out, int rc) {
  out.clear();
  out.shrink_to_fit();
  throw EBZDecompressionError("error " + std::to_string(rc));
}

}  // namespace

void Bzip2CompressBuffer(const void* in_buf, int32_t in_size, std::vector<uint8_t>& out,
                         int32_t& out_size, int block_size_100k) {
  out_size = 0;
  if (in_size < 0 || (in_buf == nullptr && in_size > 0)) RaiseCompress(out, BZ_PARAM_ERROR);
  SizeCodecOutput(out, static_cast<size_t>(RoundUp256(int64_t{in_size} + in_size / 10 + 12)));

  TKSTCodecWorkMemory memory;  // outlives the stream's guard
  bz_stream s = WorkStream(memory);
  int rc = BZ2_bzCompressInit(&s, block_size_100k, 0, 0);
  if (rc != BZ_OK) RaiseCompress(out, rc);
  StreamGuard guard(s, BZ2_bzCompressEnd);
  SetBuffers(s, in_buf, in_size, out);
  for (;;) {
    const unsigned in_before = s.avail_in;
    const unsigned room_before = s.avail_out;
    rc = BZ2_bzCompress(&s, BZ_FINISH);
    if (rc == BZ_STREAM_END) break;
    if (rc < 0) RaiseCompress(out, rc);
    if (s.avail_out == 0) {
      const int64_t produced = TotalOut(s);
      if (produced + kGrowStep > kMaxOutput) RaiseCompress(out, BZ_OUTBUFF_FULL);
      out.resize(static_cast<size_t>(produced + kGrowStep));
      s.next_out = reinterpret_cast<char*>(out.data() + produced);
      s.avail_out = kGrowStep;
    } else if (s.avail_in == in_before && s.avail_out == room_before) {
      RaiseCompress(out, BZ_SEQUENCE_ERROR);  // the library stalled
    }
  }
  out.resize(static_cast<size_t>(TotalOut(s)));
  out_size = static_cast<int32_t>(out.size());
}

void Bzip2DecompressBuffer(const void* in_buf, int32_t in_size, int32_t out_estimate,
                           std::vector<uint8_t>& out, int32_t& out_size, int32_t out_limit) {
  out_size = 0;
  if (in_buf == nullptr || in_size <= 0) RaiseDecompress(out, BZ_PARAM_ERROR);
  const int64_t step = RoundUp256(in_size);
  const int64_t limit = DecompressOutputLimit(out_limit);
  StartDecompressOutput(out, out_estimate > 0 ? out_estimate : step, limit);

  TKSTCodecWorkMemory memory;  // outlives the stream's guard
  bz_stream s = WorkStream(memory);
  int rc = BZ2_bzDecompressInit(&s, 0, 0);
  if (rc != BZ_OK) RaiseDecompress(out, rc);
  StreamGuard guard(s, BZ2_bzDecompressEnd);
  SetBuffers(s, in_buf, in_size, out);
  for (;;) {
    const unsigned in_before = s.avail_in;
    const int64_t out_before = TotalOut(s);
    rc = BZ2_bzDecompress(&s);
    if (rc == BZ_STREAM_END) break;
    if (rc < 0) RaiseDecompress(out, rc);
    const int64_t produced = TotalOut(s);
    if (s.avail_out > 0) {
      // Room is left, so the library stopped for want of input: the stream
      // was cut short. A call that moved nothing at all can never finish.
      if (s.avail_in == 0 || (s.avail_in == in_before && produced == out_before))
        RaiseDecompress(out, 0);
      continue;
    }
    // More plain bytes than the caller said the block holds.
    if (!GrowDecompressOutput(out, produced, step, limit)) RaiseDecompress(out, BZ_OUTBUFF_FULL);
    s.next_out = reinterpret_cast<char*>(out.data() + produced);
    s.avail_out = static_cast<unsigned>(static_cast<int64_t>(out.size()) - produced);
  }
  if (TotalOut(s) > limit) RaiseDecompress(out, BZ_OUTBUFF_FULL);
  out.resize(static_cast<size_t>(TotalOut(s)));
  out_size = static_cast<int32_t>(out.size());
}

}  // namespace kst
