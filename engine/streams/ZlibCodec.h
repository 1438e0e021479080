// Whole-buffer zlib compression for compressed BLOB blocks and internal files.
//
// The stored form is the zlib wrapper format of RFC 1950 (a two-byte header,
// deflate data and an Adler-32 trailer), never raw deflate or gzip: readers of
// existing files depend on it. Only the library decides the compressed bytes,
// so they may differ between zlib versions; any standard inflater reads them.
//
// Output buffers are the caller's: on return `out` holds exactly `out_size`
// bytes. The growth steps follow the sizes callers pass (see the .cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/Exception.h"

namespace kst {

class EZlibError : public platform::Exception {
 public:
  using Exception::Exception;
};
PLATFORM_DECLARE_EXCEPTION(ECompressionError, EZlibError);

// Compresses `in_size` bytes at `level` (1 to 9). A library error raises
// ECompressionError "error" with `out` cleared.
void ZlibCompressBuffer(const void* in_buf, int32_t in_size, std::vector<uint8_t>& out,
                        int32_t& out_size, int level);

// Inflates one zlib stream. `out_estimate` is the expected plain size; the
// first buffer holds it (plus one byte) when `in_size` bytes of deflate data
// could unpack to that many. `out_limit`, when
// above 0, is the most plain bytes the caller accepts; the buffer never grows
// past it (CompressionOutput.h). Failure (corrupt or truncated data, a stream
// that asks for a preset dictionary, output over the limit or over 2^31 - 1
// bytes) returns false with `out` cleared and `out_size` 0; it never raises.
bool ZlibDecompressBuffer(const void* in_buf, int32_t in_size, int32_t out_estimate,
                          std::vector<uint8_t>& out, int32_t& out_size, int32_t out_limit = 0);

}  // namespace kst
