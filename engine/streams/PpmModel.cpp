#include "engine/streams/PpmModel.h"

#include <cstring>

#include "platform/sys/ByteOrder.h"

namespace kst {
namespace {

using platform::LoadUnaligned;
using platform::StoreUnaligned;

constexpr uint32_t kStateSize = 6;
constexpr uint32_t kContextSize = TKSTPpmSubAllocator::kUnitSize;

// Binary contexts estimate the probability of their one symbol with 14-bit
// counters (BIN_SCALE) that adapt with a period of 2^7.
constexpr int kIntBits = 7;
constexpr int kPeriodBits = 7;
constexpr int kTotBits = kIntBits + kPeriodBits;
constexpr uint32_t kInterval = 1u << kIntBits;
constexpr uint32_t kBinScale = 1u << kTotBits;
constexpr uint32_t kMaxFreq = 124;

// Initial escape estimates of binary contexts, by column of BinSumm.
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Escape frequency of a context made from a binary one, by its escape odds.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

constexpr uint32_t GetMean(uint32_t summ) {
  return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

// The tables a model starts from.
struct StartTables {
  uint16_t bin_summ[128][16];
  uint8_t ns2bsindx[256];
  uint8_t ns2indx[256];
};

constexpr StartTables MakeStartTables() {
  StartTables t{};
  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 16; ++k) t.bin_summ[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  int i = 0;
  for (; i < 6; ++i) t.ns2bsindx[i] = static_cast<uint8_t>(2 * i);
  for (; i < 50; ++i) t.ns2bsindx[i] = 12;
  for (; i < 256; ++i) t.ns2bsindx[i] = 14;
  for (i = 0; i < 4; ++i) t.ns2indx[i] = static_cast<uint8_t>(i);
  for (; i < 4 + 8; ++i) t.ns2indx[i] = static_cast<uint8_t>(4 + ((i - 4) >> 1));
  for (; i < 4 + 8 + 32; ++i) t.ns2indx[i] = static_cast<uint8_t>(4 + 4 + ((i - 4 - 8) >> 2));
  for (; i < 256; ++i) t.ns2indx[i] = static_cast<uint8_t>(4 + 4 + 8 + ((i - 4 - 8 - 32) >> 3));
  return t;
}

constexpr StartTables kStartTables = MakeStartTables();

}  // namespace

// --- SEE contexts ----------------------------------------------------------

void TKSTPpmModel::See2Context::Init(int value) {
  shift = kPeriodBits - 4;
  summ = static_cast<uint16_t>(value << shift);
  count = 3;
}

uint32_t TKSTPpmModel::See2Context::Mean() {
  uint32_t r = summ >> shift;
  summ = static_cast<uint16_t>(summ - r);
  r &= 0x03FF;
  return r + (r == 0);
}

void TKSTPpmModel::See2Context::Update() {
  if (shift < kPeriodBits && --count == 0) {
    summ = static_cast<uint16_t>(summ + summ);
    count = static_cast<uint8_t>(3 << shift++);
  }
}

// --- heap access -------------------------------------------------------------

void TKSTPpmModel::OutOfRange() { throw EPpmModelError("PPM model offset out of range"); }

uint32_t TKSTPpmModel::NumStats(uint32_t ctx) const { return LoadUnaligned<uint16_t>(At(ctx, kContextSize)); }
void TKSTPpmModel::SetNumStats(uint32_t ctx, uint32_t value) {
  StoreUnaligned<uint16_t>(At(ctx, kContextSize), static_cast<uint16_t>(value));
}
uint32_t TKSTPpmModel::SummFreq(uint32_t ctx) const { return LoadUnaligned<uint16_t>(At(ctx, kContextSize) + 2); }
void TKSTPpmModel::SetSummFreq(uint32_t ctx, uint32_t value) {
  StoreUnaligned<uint16_t>(At(ctx, kContextSize) + 2, static_cast<uint16_t>(value));
}
uint32_t TKSTPpmModel::Stats(uint32_t ctx) const { return LoadUnaligned<uint32_t>(At(ctx, kContextSize) + 4); }
void TKSTPpmModel::SetStats(uint32_t ctx, uint32_t stats) { StoreUnaligned<uint32_t>(At(ctx, kContextSize) + 4, stats); }
uint32_t TKSTPpmModel::Suffix(uint32_t ctx) const { return LoadUnaligned<uint32_t>(At(ctx, kContextSize) + 8); }
void TKSTPpmModel::SetSuffix(uint32_t ctx, uint32_t suffix) { StoreUnaligned<uint32_t>(At(ctx, kContextSize) + 8, suffix); }
uint32_t TKSTPpmModel::Successor(uint32_t state) const { return LoadUnaligned<uint32_t>(At(state, kStateSize) + 2); }
void TKSTPpmModel::SetSuccessor(uint32_t state, uint32_t ctx) { StoreUnaligned<uint32_t>(At(state, kStateSize) + 2, ctx); }

TKSTPpmModel::State TKSTPpmModel::ReadState(uint32_t state) const {
  const uint8_t* p = At(state, kStateSize);
  return {p[0], p[1], LoadUnaligned<uint32_t>(p + 2)};
}

void TKSTPpmModel::WriteState(uint32_t state, const State& s) {
  uint8_t* p = At(state, kStateSize);
  p[0] = s.symbol;
  p[1] = s.freq;
  StoreUnaligned<uint32_t>(p + 2, s.successor);
}

void TKSTPpmModel::SwapStates(uint32_t a, uint32_t b) {
  State t = ReadState(a);
  WriteState(a, ReadState(b));
  WriteState(b, t);
}

// --- model life ----------------------------------------------------------------

bool TKSTPpmModel::Start(int max_order, uint32_t memory_mb) {
  if (max_order < 2 || max_order > kMaxOrder) return false;
  if (!alloc_.Start(memory_mb)) return false;
  base_ = alloc_.Base();
  limit_ = alloc_.Limit();
  max_order_ = max_order;
  StartModel();
  return true;
}

// The order-0 context holds all 256 symbols once; above it a chain of
// binary contexts up to the maximum order, the topmost still being built.
void TKSTPpmModel::StartModel() {
  alloc_.Init();
  max_context_ = alloc_.AllocContext();
  const uint32_t stats = alloc_.AllocUnitsRare(256 / 2);
  if (max_context_ == 0 || stats == 0) throw EPpmModelError("PPM model memory too small");
  SetNumStats(max_context_, 256);
  SetSummFreq(max_context_, 257);
  SetStats(max_context_, stats);
  SetSuffix(max_context_, 0);
  for (uint32_t i = 0; i < 256; ++i) WriteState(stats + i * kStateSize, {static_cast<uint8_t>(i), 1, 0});
  prev_success_ = 0;
  uint32_t p = stats;
  order_fall_ = 1;
  for (int i = 1;; ++i) {
    max_context_ = NewChildContext(p, max_context_);
    if (max_context_ == 0) throw EPpmModelError("PPM model memory too small");
    if (i == max_order_) break;
    p = OneState(max_context_);
    Sym(p) = 0;
    Freq(p) = 1;
  }
  SetNumStats(max_context_, 0);
  med_context_ = min_context_ = Suffix(max_context_);

  // Every block starts a model: its fixed tables are copied, not computed.
  std::memcpy(bin_summ_, kStartTables.bin_summ, sizeof bin_summ_);
  std::memcpy(ns2bsindx_, kStartTables.ns2bsindx, sizeof ns2bsindx_);
  std::memcpy(ns2indx_, kStartTables.ns2indx, sizeof ns2indx_);
  for (int i = 0; i < 43; ++i)
    for (int k = 0; k < 8; ++k) see2_[i][k].Init(4 * i + 10);
  // Row 43 serves contexts that hold all 256 symbols; it never adapts.
  see2_[43][0].shift = kPeriodBits;
  std::memset(char_mask_, 0, sizeof char_mask_);
  esc_count_ = 1;
}

// Out of memory: forget everything and start again on the whole heap. The
// decoder runs out at the same symbol, so both sides restart together.
void TKSTPpmModel::RestartModel() {
  StartModel();
  esc_count_ = 0;
  ++restarts_;
}

void TKSTPpmModel::ClearMask() {
  esc_count_ = 1;
  std::memset(char_mask_, 0, sizeof char_mask_);
}

uint32_t TKSTPpmModel::NewChildContext(uint32_t parent_state, uint32_t suffix) {
  const uint32_t ctx = alloc_.AllocContext();
  if (ctx == 0) return 0;
  SetNumStats(ctx, 1);
  SetSuffix(ctx, suffix);
  SetSuccessor(parent_state, ctx);
  return ctx;
}

// Halves the frequencies of a context whose found symbol passed kMaxFreq,
// keeps the states sorted by falling frequency and drops those that reach 0.
void TKSTPpmModel::Rescale(uint32_t ctx) {
  const uint32_t old_ns = NumStats(ctx);
  const uint32_t stats = Stats(ctx);
  uint32_t p = found_state_;
  for (; p != stats; p -= kStateSize) SwapStates(p, p - kStateSize);
  Freq(stats) = static_cast<uint8_t>(Freq(stats) + 4);
  uint32_t summ = SummFreq(ctx) + 4;
  int esc_freq = static_cast<int>(static_cast<uint16_t>(summ)) - Freq(p);
  const int adder = order_fall_ != 0;
  Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
  summ = Freq(p);
  uint32_t i = old_ns - 1;
  do {
    p += kStateSize;
    esc_freq -= Freq(p);
    Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
    summ += Freq(p);
    if (Freq(p) > Freq(p - kStateSize)) {
      const State tmp = ReadState(p);
      uint32_t p1 = p;
      do {
        WriteState(p1, ReadState(p1 - kStateSize));
        p1 -= kStateSize;
      } while (p1 != stats && tmp.freq > Freq(p1 - kStateSize));
      WriteState(p1, tmp);
    }
  } while (--i);
  uint32_t ns = old_ns;
  if (Freq(p) == 0) {
    do {
      ++i;
      p -= kStateSize;
    } while (Freq(p) == 0);
    esc_freq += static_cast<int>(i);
    ns = old_ns - i;
    SetNumStats(ctx, ns);
    if (ns == 1) {
      State tmp = ReadState(stats);
      do {
        tmp.freq = static_cast<uint8_t>(tmp.freq - (tmp.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      alloc_.FreeUnits(stats, static_cast<int>((old_ns + 1) >> 1));
      found_state_ = OneState(ctx);
      WriteState(found_state_, tmp);
      return;
    }
  }
  esc_freq -= esc_freq >> 1;
  SetSummFreq(ctx, summ + static_cast<uint32_t>(esc_freq));
  const int n0 = static_cast<int>((old_ns + 1) >> 1), n1 = static_cast<int>((ns + 1) >> 1);
  if (n0 != n1) SetStats(ctx, alloc_.ShrinkUnits(stats, n0, n1));
  found_state_ = Stats(ctx);
}

// Builds the chain of contexts that the found symbol leads to, below the
// branch `Successor(found_state_)` that so far is only a placeholder.
bool TKSTPpmModel::MakeRoot(int skip_count, uint32_t suffix_state) {
  uint32_t pc = min_context_;
  const uint32_t up_branch = Successor(found_state_);
  const uint8_t symbol = Sym(found_state_);
  uint32_t chain[kMaxOrder + 2];
  int n = 0;
  bool walk = true;
  if (skip_count == 0) {
    chain[n++] = found_state_;
    if (Suffix(pc) == 0) walk = false;
  } else if (skip_count == 2) {
    pc = Suffix(pc);
  }
  if (walk) {
    uint32_t p = 0;
    bool have_state = false;
    if (suffix_state != 0) {
      p = suffix_state;
      pc = Suffix(pc);
      have_state = true;
    }
    for (;;) {
      if (!have_state) {
        pc = Suffix(pc);
        if (NumStats(pc) != 1) {
          p = Stats(pc);
          while (Sym(p) != symbol) p += kStateSize;
        } else {
          p = OneState(pc);
        }
      }
      have_state = false;
      if (Successor(p) != up_branch) {
        pc = Successor(p);
        break;
      }
      if (n == kMaxOrder + 2) throw EPpmModelError("PPM context chain too long");
      chain[n++] = p;
      if (Suffix(pc) == 0) break;
    }
  }

  const uint32_t up_state = OneState(up_branch);
  if (NumStats(pc) != 1) {
    const uint8_t up_symbol = Sym(up_state);
    uint32_t p = Stats(pc);
    while (Sym(p) != up_symbol) p += kStateSize;
    const uint32_t cf = Freq(p) - 1u;
    const uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
    uint32_t freq;
    if (2 * cf <= s0) {
      freq = 1 + (5 * cf > s0);
    } else {
      const uint32_t div = 2 * s0;  // never 0 in a sound model; guard anyway
      freq = 1 + (2 * cf + 3 * s0 - 1) / (div != 0 ? div : 1);
    }
    Freq(up_state) = static_cast<uint8_t>(freq);
  } else {
    Freq(up_state) = Freq(OneState(pc));
  }
  const State up = ReadState(up_state);
  while (n > 0) {
    const uint32_t ctx = NewChildContext(chain[--n], pc);
    if (ctx == 0) return false;
    WriteState(OneState(ctx), up);
    pc = ctx;
  }
  if (order_fall_ == 0) {
    SetNumStats(up_branch, 1);
    SetSuffix(up_branch, pc);
  }
  return true;
}

// Adds the coded symbol to every context between the one it was found in and
// the longest one, and moves on to the next context.
void TKSTPpmModel::UpdateModel() {
  const State fs = ReadState(found_state_);
  uint32_t p1 = 0;
  uint32_t pc = Suffix(min_context_);
  if (fs.freq < kMaxFreq / 4 && pc != 0) {
    if (NumStats(pc) != 1) {
      p1 = Stats(pc);
      if (Sym(p1) != fs.symbol) {
        do {
          p1 += kStateSize;
        } while (Sym(p1) != fs.symbol);
        if (Freq(p1) >= Freq(p1 - kStateSize)) {
          SwapStates(p1, p1 - kStateSize);
          p1 -= kStateSize;
        }
      }
      if (Freq(p1) < 7 * kMaxFreq / 8) {
        Freq(p1) = static_cast<uint8_t>(Freq(p1) + 2);
        SetSummFreq(pc, SummFreq(pc) + 2);
      }
    } else {
      p1 = OneState(pc);
      if (Freq(p1) < 32) Freq(p1) = static_cast<uint8_t>(Freq(p1) + 1);
    }
  }

  uint32_t successor;
  int skip_count = 0;
  if (order_fall_ == 0) {
    if (!MakeRoot(2, 0)) return RestartModel();
    min_context_ = med_context_ = fs.successor;
    return;
  } else if (--order_fall_ == 0) {
    successor = fs.successor;
    skip_count = 1;
  } else {
    successor = alloc_.AllocContext();
    if (successor == 0) return RestartModel();
    SetNumStats(successor, 0);
  }
  if (NumStats(max_context_) == 0) {
    const uint32_t s = OneState(max_context_);
    Sym(s) = fs.symbol;
    SetSuccessor(s, successor);
  }

  const uint32_t ns = NumStats(min_context_);
  const uint32_t s0 = SummFreq(min_context_) - ns - (fs.freq - 1u);
  for (pc = med_context_; pc != min_context_; pc = Suffix(pc)) {
    const uint32_t ns1 = NumStats(pc);
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        const uint32_t stats = alloc_.ExpandUnits(Stats(pc), static_cast<int>(ns1 >> 1));
        if (stats == 0) return RestartModel();
        SetStats(pc, stats);
      }
      const uint32_t sf = SummFreq(pc);
      SetSummFreq(pc, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
    } else {
      const uint32_t p = alloc_.AllocUnitsRare(1);
      if (p == 0) return RestartModel();
      State one = ReadState(OneState(pc));
      one.freq = one.freq < kMaxFreq / 4 - 1 ? static_cast<uint8_t>(one.freq * 2)
                                             : static_cast<uint8_t>(kMaxFreq - 4);
      WriteState(p, one);
      SetStats(pc, p);
      SetSummFreq(pc, one.freq + static_cast<uint32_t>(init_esc_) + (ns > 3));
    }
    uint32_t cf = 2 * fs.freq * (SummFreq(pc) + 6);
    const uint32_t sf = s0 + SummFreq(pc);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(pc, SummFreq(pc) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(pc, SummFreq(pc) + cf);
    }
    WriteState(Stats(pc) + ns1 * kStateSize, {fs.symbol, static_cast<uint8_t>(cf), successor});
    SetNumStats(pc, ns1 + 1);
  }

  if (fs.successor != 0) {
    if (NumStats(fs.successor) == 0 && !MakeRoot(skip_count, p1)) return RestartModel();
    min_context_ = Successor(found_state_);
  } else {
    SetSuccessor(found_state_, successor);
    ++order_fall_;
  }
  med_context_ = min_context_;
  max_context_ = successor;
}

void TKSTPpmModel::NextContext() {
  const uint32_t next = order_fall_ == 0 ? Successor(found_state_) : 0;
  if (next != 0 && NumStats(next) != 0) {
    min_context_ = med_context_ = next;
  } else {
    UpdateModel();
    if (esc_count_ == 0) ClearMask();
  }
}

// --- symbol coding -------------------------------------------------------------

uint16_t& TKSTPpmModel::BinSumm(uint32_t ctx) {
  const uint32_t freq = Freq(OneState(ctx));
  const uint32_t suffix_stats = NumStats(Suffix(ctx));
  if (freq == 0 || freq > 128 || suffix_stats == 0 || suffix_stats > 256)
    throw EPpmModelError("PPM binary context out of range");
  return bin_summ_[freq - 1][prev_success_ + ns2bsindx_[suffix_stats - 1]];
}

void TKSTPpmModel::Update1(uint32_t ctx, uint32_t p) {
  found_state_ = p;
  Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (Freq(p) > Freq(p - kStateSize)) {
    SwapStates(p, p - kStateSize);
    found_state_ = p -= kStateSize;
    if (Freq(p) > kMaxFreq) Rescale(ctx);
  }
}

void TKSTPpmModel::Update2(uint32_t ctx, uint32_t p) {
  found_state_ = p;
  Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (Freq(p) > kMaxFreq) Rescale(ctx);
  ++esc_count_;
}

TKSTPpmModel::See2Context* TKSTPpmModel::MakeEscFreq2(uint32_t ctx, int diff) {
  const uint32_t ns = NumStats(ctx);
  if (diff < 1 || diff > 255) throw EPpmModelError("PPM masked symbol count out of range");
  if (ns == 256) {
    sub_.scale = 1;
    return &see2_[43][0];
  }
  const int suffix_ns = static_cast<int>(NumStats(Suffix(ctx)));
  See2Context* see = &see2_[ns2indx_[diff - 1]][(diff < suffix_ns - static_cast<int>(ns)) +
                                                  2 * (SummFreq(ctx) < 11 * ns) +
                                                  4 * (num_masked_ > diff)];
  sub_.scale = see->Mean();
  return see;
}

// Both directions of a binary context set the same interval and learn the
// same way; they differ only in how they tell the one symbol from an escape.
void TKSTPpmModel::CodeBinSymbol(uint32_t rs, uint16_t& bs, bool found) {
  sub_.scale = kBinScale;
  if (found) {
    found_state_ = rs;
    if (Freq(rs) < 128) Freq(rs) = static_cast<uint8_t>(Freq(rs) + 1);
    sub_.low_count = 0;
    sub_.high_count = bs;
    bs = static_cast<uint16_t>(bs + kInterval - GetMean(bs));
    prev_success_ = 1;
  } else {
    sub_.low_count = bs;
    bs = static_cast<uint16_t>(bs - GetMean(bs));
    sub_.high_count = kBinScale;
    init_esc_ = kExpEscape[bs >> 10];
    num_masked_ = 1;
    char_mask_[Sym(rs)] = esc_count_;
    prev_success_ = 0;
    found_state_ = 0;
  }
}

void TKSTPpmModel::EncodeBinSymbol(uint32_t ctx, int symbol) {
  const uint32_t rs = OneState(ctx);
  uint16_t& bs = BinSumm(ctx);
  CodeBinSymbol(rs, bs, Sym(rs) == symbol);
}

void TKSTPpmModel::DecodeBinSymbol(uint32_t ctx, TKSTPpmRangeDecoder& decoder) {
  const uint32_t rs = OneState(ctx);
  uint16_t& bs = BinSumm(ctx);
  CodeBinSymbol(rs, bs, decoder.CurrentShiftCount(kTotBits) < bs);
}

// The symbol scans below run over a context's state array through one
// pointer checked once for the whole array (NumStats states); each scan also
// stops at the array's end, which a sound model never reaches.

void TKSTPpmModel::EncodeSymbol1(uint32_t ctx, int symbol) {
  const uint32_t ns = NumStats(ctx);
  const uint32_t stats = Stats(ctx);
  uint8_t* const s = At(stats, ns * kStateSize);
  sub_.scale = SummFreq(ctx);
  if (s[0] == symbol) {
    sub_.high_count = s[1];
    prev_success_ = 2 * sub_.high_count > sub_.scale;
    found_state_ = stats;
    s[1] = static_cast<uint8_t>(s[1] + 4);
    SetSummFreq(ctx, SummFreq(ctx) + 4);
    if (s[1] > kMaxFreq) Rescale(ctx);
    sub_.low_count = 0;
    return;
  }
  prev_success_ = 0;
  uint32_t lo = s[1];
  uint32_t k = 1;
  for (; k < ns; ++k) {
    const uint8_t* p = s + k * kStateSize;
    if (p[0] == symbol) break;
    lo += p[1];
  }
  if (k == ns) {
    // Escape: every symbol of this context is excluded below it.
    sub_.low_count = lo;
    sub_.high_count = sub_.scale;
    for (k = 0; k < ns; ++k) char_mask_[s[k * kStateSize]] = esc_count_;
    num_masked_ = static_cast<int>(ns);
    found_state_ = 0;
    return;
  }
  sub_.low_count = lo;
  sub_.high_count = lo + s[k * kStateSize + 1];
  Update1(ctx, stats + k * kStateSize);
}

void TKSTPpmModel::DecodeSymbol1(uint32_t ctx, TKSTPpmRangeDecoder& decoder) {
  const uint32_t ns = NumStats(ctx);
  const uint32_t stats = Stats(ctx);
  uint8_t* const s = At(stats, ns * kStateSize);
  sub_.scale = SummFreq(ctx);
  const uint32_t count = decoder.CurrentCount(sub_.scale);
  uint32_t hi = s[1];
  if (count < hi) {
    sub_.high_count = hi;
    prev_success_ = 2 * hi > sub_.scale;
    found_state_ = stats;
    s[1] = static_cast<uint8_t>(hi + 4);
    SetSummFreq(ctx, SummFreq(ctx) + 4);
    if (hi + 4 > kMaxFreq) Rescale(ctx);
    sub_.low_count = 0;
    return;
  }
  prev_success_ = 0;
  uint32_t k = 1;
  for (; k < ns; ++k) {
    hi += s[k * kStateSize + 1];
    if (hi > count) break;
  }
  if (k == ns) {
    sub_.low_count = hi;
    sub_.high_count = sub_.scale;
    for (k = 0; k < ns; ++k) char_mask_[s[k * kStateSize]] = esc_count_;
    num_masked_ = static_cast<int>(ns);
    found_state_ = 0;
    return;
  }
  sub_.high_count = hi;
  sub_.low_count = hi - s[k * kStateSize + 1];
  Update1(ctx, stats + k * kStateSize);
}

void TKSTPpmModel::EncodeSymbol2(uint32_t ctx, int symbol) {
  const uint32_t ns = NumStats(ctx);
  int i = static_cast<int>(ns) - num_masked_;
  See2Context* see = MakeEscFreq2(ctx, i);
  const uint32_t stats = Stats(ctx);
  const uint8_t* const s = At(stats, ns * kStateSize);
  const uint8_t* const end = s + ns * kStateSize;
  const uint8_t* p = s;
  uint32_t hi = 0;
  for (;; p += kStateSize) {
    while (char_mask_[p[0]] == esc_count_) {
      p += kStateSize;
      if (p == end) OutOfRange();
    }
    hi += p[1];
    if (p[0] == symbol) break;
    char_mask_[p[0]] = esc_count_;
    if (--i == 0) {
      sub_.low_count = hi;
      sub_.scale += hi;
      sub_.high_count = sub_.scale;
      see->summ = static_cast<uint16_t>(see->summ + sub_.scale);
      num_masked_ = static_cast<int>(ns);
      return;
    }
    if (p + kStateSize == end) OutOfRange();
  }
  sub_.high_count = hi;
  sub_.low_count = hi - p[1];
  const uint8_t* p1 = p;
  while (--i) {
    do {
      p1 += kStateSize;
      if (p1 == end) OutOfRange();
    } while (char_mask_[p1[0]] == esc_count_);
    hi += p1[1];
  }
  sub_.scale += hi;
  see->Update();
  Update2(ctx, stats + static_cast<uint32_t>(p - s));
}

void TKSTPpmModel::DecodeSymbol2(uint32_t ctx, TKSTPpmRangeDecoder& decoder) {
  const uint32_t ns = NumStats(ctx);
  const int n = static_cast<int>(ns) - num_masked_;
  See2Context* see = MakeEscFreq2(ctx, n);
  const uint32_t stats = Stats(ctx);
  const uint8_t* const s = At(stats, ns * kStateSize);
  const uint8_t* const end = s + ns * kStateSize;
  const uint8_t** const candidates = candidates_;
  const uint8_t* p = s;
  uint32_t hi = 0;
  for (int k = 0; k < n; ++k, p += kStateSize) {
    if (p == end) OutOfRange();
    while (char_mask_[p[0]] == esc_count_) {
      p += kStateSize;
      if (p == end) OutOfRange();
    }
    hi += p[1];
    candidates[k] = p;
  }
  sub_.scale += hi;
  const uint32_t count = decoder.CurrentCount(sub_.scale);
  if (count < hi) {
    int k = 0;
    hi = candidates[0][1];
    while (hi <= count) hi += candidates[++k][1];
    sub_.high_count = hi;
    sub_.low_count = hi - candidates[k][1];
    see->Update();
    Update2(ctx, stats + static_cast<uint32_t>(candidates[k] - s));
  } else {
    sub_.low_count = hi;
    sub_.high_count = sub_.scale;
    for (int k = 0; k < n; ++k) char_mask_[candidates[k][0]] = esc_count_;
    see->summ = static_cast<uint16_t>(see->summ + sub_.scale);
    num_masked_ = static_cast<int>(ns);
  }
}

// --- whole streams ---------------------------------------------------------------

bool TKSTPpmModel::EncodeAll(const uint8_t* in, int32_t size, TKSTPpmRangeEncoder& encoder) {
  int32_t pos = 0;
  for (;;) {
    // Past the last byte the symbol is -1, which no context holds: the coder
    // escapes through every order and below order 0, marking the end.
    const int c = pos < size ? in[pos++] : -1;
    if (NumStats(min_context_) != 1) {
      EncodeSymbol1(min_context_, c);
      encoder.Encode(sub_);
    } else {
      EncodeBinSymbol(min_context_, c);
      encoder.EncodeShift(sub_, kTotBits);
    }
    while (found_state_ == 0) {
      encoder.Normalize();
      do {
        ++order_fall_;
        min_context_ = Suffix(min_context_);
        if (min_context_ == 0) {
          encoder.Flush();
          return !encoder.Failed() && c < 0;
        }
      } while (NumStats(min_context_) == static_cast<uint32_t>(num_masked_));
      EncodeSymbol2(min_context_, c);
      encoder.Encode(sub_);
    }
    if (encoder.Failed()) return false;
    NextContext();
    encoder.Normalize();
  }
}

int32_t TKSTPpmModel::DecodeAll(TKSTPpmRangeDecoder& decoder, uint8_t* out, int32_t capacity) {
  int32_t n = 0;
  for (;;) {
    if (NumStats(min_context_) != 1)
      DecodeSymbol1(min_context_, decoder);
    else
      DecodeBinSymbol(min_context_, decoder);
    decoder.RemoveSubRange(sub_);
    while (found_state_ == 0) {
      decoder.Normalize();
      if (decoder.Failed()) return -1;
      do {
        ++order_fall_;
        min_context_ = Suffix(min_context_);
        if (min_context_ == 0) return n;
      } while (NumStats(min_context_) == static_cast<uint32_t>(num_masked_));
      DecodeSymbol2(min_context_, decoder);
      decoder.RemoveSubRange(sub_);
    }
    if (decoder.Failed() || n == capacity) return -1;
    out[n++] = Sym(found_state_);
    NextContext();
    decoder.Normalize();
  }
}

}  // namespace kst
