// `CalculateCRC32`: the checksum of compressed BLOB blocks, page checksums and
// the password check block.
//
// It is the reflected CRC-32 (polynomial 0xEDB88320) driven by the usual
// 256-entry table, but WITHOUT the customary inversion of the register before
// and after: the caller's register goes in and comes out as it is, and every
// stored checksum was made starting from register 0. That makes it differ
// from zlib's crc32() (for which "123456789" gives 0xCBF43926; here it gives
// 0x2DFD2D88), and it means runs of zero bytes leave a zero register
// unchanged. Stored files depend on this exact form.
#pragma once

#include <cstdint>

namespace kst {

// Updates `crc` over `size` bytes of `buffer`. A null buffer or a size <= 0
// returns `crc` unchanged.
uint32_t CalculateCRC32(uint32_t crc, const void* buffer, int32_t size);

}  // namespace kst
