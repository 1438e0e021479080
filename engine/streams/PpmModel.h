// `TKSTPpmModel`: the PPMII context model of PPMd variant G, driving the
// range coder of PpmRangeCoder.h in either direction.
//
// The model is the published variant G unchanged (its constants, its update
// and SEE rules, its restart from scratch when memory runs out), because the
// coded bytes depend on every one of them. It lives entirely in the memory of
// its own TKSTPpmSubAllocator, where contexts and symbol states are packed
// exactly as on the 32-bit original, with offsets in place of pointers:
//
//   context (one 12-byte unit)        state (6 bytes; two per unit)
//   0  uint16 NumStats                0  uint8  Symbol
//   2  uint16 SummFreq                1  uint8  Freq
//   4  uint32 Stats   (offset)        2  uint32 Successor (context offset)
//   8  uint32 Suffix  (offset)
//
// A context with one symbol keeps that state in place of SummFreq and Stats
// (OneState, at byte 2). NumStats 0 marks a context still being built. Every
// access checks its offset against the heap, so even a model driven by
// damaged data cannot touch memory outside it; a broken invariant raises
// EPpmModelError. One model serves one call; nothing is shared.
#pragma once

#include <cstdint>

#include "engine/streams/PpmRangeCoder.h"
#include "engine/streams/PpmSubAllocator.h"
#include "platform/rtl/Exception.h"

namespace kst {

class EPpmModelError : public platform::Exception {
 public:
  using Exception::Exception;
};

class TKSTPpmModel {
 public:
  static constexpr int kMaxOrder = 16;

  // Obtains the memory and builds the initial model; false when the order is
  // outside 2 to 16 or the memory cannot be had.
  bool Start(int max_order, uint32_t memory_mb);

  // Codes `size` bytes followed by the end mark, then flushes the coder.
  // False if the coder refused an interval (never for a sound model).
  bool EncodeAll(const uint8_t* in, int32_t size, TKSTPpmRangeEncoder& encoder);

  // Decodes until the end mark; -1 when the data would exceed `capacity`
  // bytes, ends early or is damaged beyond decoding.
  int32_t DecodeAll(TKSTPpmRangeDecoder& decoder, uint8_t* out, int32_t capacity);

  // How often the model ran out of memory and started again.
  int32_t Restarts() const { return restarts_; }

 private:
  struct State {
    uint8_t symbol;
    uint8_t freq;
    uint32_t successor;
  };

  // Secondary escape estimation for contexts with masked symbols.
  struct See2Context {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
    void Init(int value);
    uint32_t Mean();
    void Update();
  };

  // Heap access, bounds-checked. Every symbol goes through it dozens of
  // times, so it is inlined even where the compiler would rather not
  // (sanitizer builds).
  [[gnu::always_inline]] uint8_t* At(uint32_t offset, uint32_t length) const {
    if (offset == 0 || offset > limit_ - length) [[unlikely]]
      OutOfRange();
    return base_ + offset;
  }
  [[noreturn]] static void OutOfRange();
  uint32_t NumStats(uint32_t ctx) const;
  void SetNumStats(uint32_t ctx, uint32_t value);
  uint32_t SummFreq(uint32_t ctx) const;
  void SetSummFreq(uint32_t ctx, uint32_t value);
  uint32_t Stats(uint32_t ctx) const;
  void SetStats(uint32_t ctx, uint32_t stats);
  uint32_t Suffix(uint32_t ctx) const;
  void SetSuffix(uint32_t ctx, uint32_t suffix);
  static uint32_t OneState(uint32_t ctx) { return ctx + 2; }
  uint8_t& Sym(uint32_t state) const { return At(state, 6)[0]; }
  uint8_t& Freq(uint32_t state) const { return At(state, 6)[1]; }
  uint32_t Successor(uint32_t state) const;
  void SetSuccessor(uint32_t state, uint32_t ctx);
  State ReadState(uint32_t state) const;
  void WriteState(uint32_t state, const State& s);
  void SwapStates(uint32_t a, uint32_t b);

  void StartModel();
  void RestartModel();
  void ClearMask();
  uint32_t NewChildContext(uint32_t parent_state, uint32_t suffix);
  void Rescale(uint32_t ctx);
  bool MakeRoot(int skip_count, uint32_t suffix_state);
  void UpdateModel();
  // After a symbol has been coded: move to the next context, learning.
  void NextContext();

  void Update1(uint32_t ctx, uint32_t state);
  void Update2(uint32_t ctx, uint32_t state);
  See2Context* MakeEscFreq2(uint32_t ctx, int diff);
  uint16_t& BinSumm(uint32_t ctx);
  // Sets the interval of a binary context's state `rs` and learns from it:
  // `found` when its one symbol was coded, else an escape.
  void CodeBinSymbol(uint32_t rs, uint16_t& bs, bool found);

  void EncodeBinSymbol(uint32_t ctx, int symbol);
  void EncodeSymbol1(uint32_t ctx, int symbol);
  void EncodeSymbol2(uint32_t ctx, int symbol);
  void DecodeBinSymbol(uint32_t ctx, TKSTPpmRangeDecoder& decoder);
  void DecodeSymbol1(uint32_t ctx, TKSTPpmRangeDecoder& decoder);
  void DecodeSymbol2(uint32_t ctx, TKSTPpmRangeDecoder& decoder);

  TKSTPpmSubAllocator alloc_;
  uint8_t* base_ = nullptr;
  uint32_t limit_ = 0;

  uint32_t min_context_ = 0, med_context_ = 0, max_context_ = 0;
  uint32_t found_state_ = 0;
  int num_masked_ = 0, init_esc_ = 0, order_fall_ = 0, max_order_ = 0;
  uint8_t esc_count_ = 0, prev_success_ = 0;
  uint8_t char_mask_[256] = {};
  uint8_t ns2indx_[256] = {};
  uint8_t ns2bsindx_[256] = {};
  uint16_t bin_summ_[128][16] = {};
  See2Context see2_[44][8] = {};
  TKSTPpmSubRange sub_;
  int32_t restarts_ = 0;
  // DecodeSymbol2's unmasked states; kept here rather than on its stack.
  const uint8_t* candidates_[256] = {};
};

}  // namespace kst
