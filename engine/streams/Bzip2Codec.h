// Whole-buffer bzip2 compression for compressed BLOB blocks.
//
// The stored form is a standard bzip2 stream ("BZh" + block size digit); the
// mode byte of a bzip2 BLOB is the block size in units of 100 000 bytes.
// Compressed bytes are the library's own and may differ between versions;
// any bzip2 decompressor reads them.
//
// Output buffers are the caller's: on return `out` holds exactly `out_size`
// bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/Exception.h"

namespace kst {

class EBZip2Error : public platform::Exception {
 public:
  using Exception::Exception;
};
PLATFORM_DECLARE_EXCEPTION(EBZCompressionError, EBZip2Error);
PLATFORM_DECLARE_EXCEPTION(EBZDecompressionError, EBZip2Error);

// Compresses with the given block size (1 to 9). A library error raises
// EBZCompressionError "error %d" with the library's result; `out` is cleared.
void Bzip2CompressBuffer(const void* in_buf, int32_t in_size, std::vector<uint8_t>& out,
                         int32_t& out_size, int block_size_100k);

// Decompresses one bzip2 stream; `out_estimate` (when above 0) sizes the
// first buffer. `out_limit`, when above 0, is the most plain bytes the caller
// accepts; the buffer never grows past it (CompressionOutput.h). Corrupt data
// raises EBZDecompressionError "error %d" with the library's result; input
// that ends before the stream does raises it with 0 ("no progress"); output
// over the limit or over 2^31 - 1 bytes raises it with BZ_OUTBUFF_FULL. `out`
// is cleared whenever it raises.
void Bzip2DecompressBuffer(const void* in_buf, int32_t in_size, int32_t out_estimate,
                           std::vector<uint8_t>& out, int32_t& out_size, int32_t out_limit = 0);

}  // namespace kst
