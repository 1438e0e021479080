#include "platform/rtl/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <emmintrin.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/rtl/Cp1250.h"
#include "platform/rtl/Exception.h"

namespace platform {
namespace {

// The shared setting. Each thread keeps its own clones of the collators and
// rebuilds them when the generation moves, so a compare takes no lock and
// never shares a collator between threads.
struct Setting {
  std::mutex mutex;
  std::string locale = "hu";
  std::unique_ptr<icu::Collator> prototype;  // built lazily under `mutex`
};

Setting& TheSetting() {
  static Setting* s = new Setting();  // never destroyed: used by static destructors
  return *s;
}

std::unique_ptr<icu::Collator> OpenCollator(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale(locale.c_str()), status));
  if (U_FAILURE(status) || !c)
    throw EConvertError("Cannot open the collation for locale '" + locale + "'");
  return c;
}

struct ThreadCollators {
  uint64_t generation = 0;
  // Index: bit 0 ignore case.
  std::unique_ptr<icu::Collator> collators[2];
};

// The fast path of CollatorFor reads only these: trivially initialised
// thread-locals need no initialisation check on each access, and the
// generation is constant-initialised. Collation runs per key compare.
std::atomic<uint64_t> g_generation{1};
thread_local uint64_t t_generation = 0;
thread_local icu::Collator* t_collators[2] = {nullptr, nullptr};

icu::Collator& BuildThreadCollators(bool ignore_case) {
  thread_local ThreadCollators mine;  // owns this thread's collators
  Setting& s = TheSetting();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.prototype) s.prototype = OpenCollator(s.locale);
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<icu::Collator> c(s.prototype->clone());
    UErrorCode status = U_ZERO_ERROR;
    c->setStrength(i ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
    // Punctuation and blanks weigh like any other character.
    c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
    // Canonically equivalent texts compare equal however they are composed.
    c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    if (U_FAILURE(status)) throw EConvertError("Cannot set up the collation");
    mine.collators[i] = std::move(c);
    t_collators[i] = mine.collators[i].get();
  }
  // Read under the lock: SetCollationLocale moves it under the same lock.
  mine.generation = g_generation.load(std::memory_order_acquire);
  t_generation = mine.generation;
  return *t_collators[ignore_case ? 1 : 0];
}

inline icu::Collator& CollatorFor(bool ignore_case) {
  if (t_generation == g_generation.load(std::memory_order_acquire)) return *t_collators[ignore_case ? 1 : 0];
  return BuildThreadCollators(ignore_case);
}

int ToResult(UCollationResult r) {
  return r == UCOL_LESS ? kCompareLess : r == UCOL_EQUAL ? kCompareEqual : kCompareGreater;
}

bool IsWordSortSkipped(char16_t c) { return c == u'-' || c == u'\'' || c == 0x2010 || c == 0x2011; }

std::u16string WithoutWordSortSkipped(std::u16string_view s) {
  std::u16string r;
  r.reserve(s.size());
  for (char16_t c : s)
    if (!IsWordSortSkipped(c)) r += c;
  return r;
}

int Compare(uint32_t flags, std::u16string_view a, std::u16string_view b) {
  icu::Collator& c = CollatorFor((flags & kNormIgnoreCase) != 0);
  UErrorCode status = U_ZERO_ERROR;
  auto run = [&](std::u16string_view x, std::u16string_view y) {
    return c.compare(x.data(), static_cast<int32_t>(x.size()), y.data(),
                     static_cast<int32_t>(y.size()), status);
  };
  if ((flags & kSortStringSort) == 0) {
    const UCollationResult r = run(WithoutWordSortSkipped(a), WithoutWordSortSkipped(b));
    if (U_FAILURE(status)) return 0;
    if (r != UCOL_EQUAL) return ToResult(r);
  }
  const UCollationResult r = run(a, b);
  if (U_FAILURE(status)) return 0;
  return ToResult(r);
}

// No byte has its high bit set. Keys are short: a vector loop's set-up
// would cost more than it saves, so the text is read as at most two
// overlapping 16-byte (or 8-byte) pieces, or a loop of whole pieces.
bool IsAscii(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  if (n >= 16) {
    int high = 0;
    for (size_t i = 0; i + 16 < n; i += 16)
      high |= _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    high |= _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    return high == 0;
  }
  uint64_t any = 0, w;
  if (n >= 8) {
    std::memcpy(&w, p, 8);
    any = w;
    std::memcpy(&w, p + n - 8, 8);
    any |= w;
  } else {
    for (size_t i = 0; i < n; ++i) any |= static_cast<uint8_t>(p[i]);
  }
  return (any & 0x8080808080808080ull) == 0;
}

// The general path: the texts widened to UTF-16. Keys of ordinary length
// are widened on the stack, longer ones into this thread's buffers, so no
// call allocates.
int CompareWidened(uint32_t flags, std::string_view a, std::string_view b) {
  constexpr size_t kStackChars = 256;
  auto widen = [](std::string_view from, char16_t* to) {
    for (size_t i = 0; i < from.size(); ++i) to[i] = Cp1250ToWideChar(static_cast<uint8_t>(from[i]));
  };
  if (a.size() <= kStackChars && b.size() <= kStackChars) {
    char16_t wa[kStackChars], wb[kStackChars];
    widen(a, wa);
    widen(b, wb);
    return Compare(flags, {wa, a.size()}, {wb, b.size()});
  }
  thread_local std::u16string wa, wb;
  wa.resize(a.size());
  wb.resize(b.size());
  widen(a, wa.data());
  widen(b, wb.data());
  return Compare(flags, wa, wb);
}

}  // namespace

int CompareStringA(uint32_t flags, std::string_view a, std::string_view b) {
  // Index searches compare ANSI keys by the million. Pure ASCII texts are
  // already UTF-8, which ICU compares without widening them first.
  if ((flags & kSortStringSort) != 0 && IsAscii(a) && IsAscii(b)) {
    icu::Collator& c = CollatorFor((flags & kNormIgnoreCase) != 0);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        c.compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return 0;
    return ToResult(r);
  }
  return CompareWidened(flags, a, b);
}

int CompareStringW(uint32_t flags, std::u16string_view a, std::u16string_view b) {
  return Compare(flags, a, b);
}

void SetCollationLocale(const std::string& locale) {
  auto fresh = OpenCollator(locale);
  Setting& s = TheSetting();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.locale = locale;
  s.prototype = std::move(fresh);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::string CollationLocale() {
  Setting& s = TheSetting();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.locale;
}

int AnsiCompareStr(std::string_view a, std::string_view b) { return CompareStringA(0, a, b) - 2; }
int AnsiCompareText(std::string_view a, std::string_view b) {
  return CompareStringA(kNormIgnoreCase, a, b) - 2;
}
int WideCompareStr(std::u16string_view a, std::u16string_view b) { return CompareStringW(0, a, b) - 2; }
int WideCompareText(std::u16string_view a, std::u16string_view b) {
  return CompareStringW(kNormIgnoreCase, a, b) - 2;
}

}  // namespace platform
