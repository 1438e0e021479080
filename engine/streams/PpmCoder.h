// The engine's PPMd coder: the PPMII model of PPMd variant G with its
// carry-less range coder, for BLOBs stored with algorithm 3.
//
// Stored form:
//
//   offset  size  content
//   0       4     parameter word, uint32 little-endian:
//                   bits 0-3   model order - 1
//                   bits 4-11  model memory in MB - 1
//                   bits 12-15 the variant, 6 (G counted from A = 0)
//                   bits 16-31 zero
//   4       n     range-coded symbols; after the last byte an escape runs
//                 down through every context and below order 0, which marks
//                 the end; then the coder's 4 flush bytes
//
// Each call builds its own model in memory of its own and frees it before it
// returns; two calls never share state, so calls may run on any threads.
#pragma once

#include <cstdint>
#include <vector>

namespace kst {

struct TKSTPpmParameters {
  int order;      // 2 to 16
  int memory_mb;  // model memory in MB (2^20 bytes)
};

// The model for a compression mode 1 to 9; false for any other mode.
bool PpmParametersForMode(int mode, TKSTPpmParameters& params);

// The parameter word written in front of the coded data.
uint32_t PpmParameterWord(const TKSTPpmParameters& params);

// Compresses `in_size` bytes into `out` (replacing its contents; it grows as
// needed, so incompressible input never fails for want of room). Returns the
// output length (4 + coded bytes), or 0 when the parameters are out of range
// or the model memory cannot be had. `restarts`, when given, receives how
// often the model ran out of memory and started again.
int32_t PpmCompressBuffer(const void* in_buf, int32_t in_size, std::vector<uint8_t>& out,
                          const TKSTPpmParameters& params, int32_t* restarts = nullptr);

// The output size callers should reserve for `in_size` input bytes: enough
// for every mode on random and JPEG data, so the growth above is rare.
int64_t PpmCompressBound(int32_t in_size);

// Decodes into `out_buf`, which holds `out_capacity` bytes. Returns the number
// of plain bytes, or 0 when the parameter word is missing or of another
// variant, the memory cannot be had, the data would overrun `out_buf`, or the
// coded data ends before its end mark.
int32_t PpmDecompressBuffer(const void* in_buf, int32_t in_size, void* out_buf,
                            int32_t out_capacity);

}  // namespace kst
