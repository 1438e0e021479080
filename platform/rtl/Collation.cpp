#include "platform/rtl/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/rtl/Cp1250.h"
#include "platform/rtl/Exception.h"

namespace platform {
namespace {

// What the collation does with plain ASCII, learnt from the collator itself,
// so that most key compares can be answered without running it.
//
// The collation compares all primary weights of both texts first, then the
// secondary, then the tertiary ones. Two texts that agree up to position i
// give the same collation elements for that common part, provided no
// contraction of the collation (the Hungarian "cs", "dzs", "ssz" ... or any
// other) runs across the boundary before i. When, after that boundary, each
// text goes on with one character that forms no contraction with its
// neighbours and the two characters differ in primary weight, that
// difference is the first one at the primary level and decides the compare,
// whatever follows and at every strength. A text that ends at the boundary
// sorts before one that goes on with a character of non-zero primary weight.
// Everything else (case or accent differences only, a character next to a
// contraction partner, a byte above 0x7F near the difference) goes to the
// collator.
struct AsciiPrimaries {
  // The rank of the character's primary weight among those of the printable
  // ASCII characters (equal weights, equal ranks); 0 for a character the
  // shortcut does not judge: a control character, an expansion, or one that
  // the collation ignores.
  uint8_t rank[128] = {};
  // Bit y of follows[x]: x and y occur next to each other in a contraction.
  uint64_t follows[128][2] = {};
  // For the case-blind equality of plain names (see PlainSameText): the
  // characters equal to each other at secondary strength share a class; 0
  // for a character whose equality the collator must judge (rank 0, or a
  // hyphen or apostrophe that shares its class with a character that word
  // sort does not pass over).
  uint8_t blind_class[128] = {};

  bool Follows(unsigned x, unsigned y) const { return (follows[x][y >> 6] >> (y & 63)) & 1; }
};

bool IsWordSortSkipped(char16_t c) { return c == u'-' || c == u'\'' || c == 0x2010 || c == 0x2011; }

std::shared_ptr<const AsciiPrimaries> LearnAsciiPrimaries(const icu::Collator& prototype) {
  auto t = std::make_shared<AsciiPrimaries>();
  std::unique_ptr<icu::Collator> c(prototype.clone());
  UErrorCode status = U_ZERO_ERROR;
  c->setStrength(icu::Collator::PRIMARY);
  c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(c->toUCollator(), contractions, expansions, true, &status);
  if (U_FAILURE(status)) {
    // Without them nothing is judged: every compare goes to the collator.
    uset_close(contractions);
    uset_close(expansions);
    return t;
  }
  const int32_t items = uset_getItemCount(contractions);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 first = 0, last = 0;
    UChar text[64];
    UErrorCode item_status = U_ZERO_ERROR;
    const int32_t length = uset_getItem(contractions, i, &first, &last, text, 64, &item_status);
    if (U_FAILURE(item_status)) {
      // A contraction too long to look at: judge no ASCII character at all.
      uset_close(contractions);
      uset_close(expansions);
      return std::make_shared<AsciiPrimaries>();
    }
    for (int32_t k = 0; k + 1 < length; ++k)
      if (text[k] < 0x80 && text[k + 1] < 0x80) t->follows[text[k]][text[k + 1] >> 6] |= uint64_t{1} << (text[k + 1] & 63);
  }
  auto compare = [&c](char16_t x, char16_t y) {
    UErrorCode s = U_ZERO_ERROR;
    return c->compare(&x, 1, &y, 1, s);
  };
  std::vector<char16_t> printable;
  for (char16_t ch = 0x20; ch < 0x7F; ++ch) {
    UErrorCode s = U_ZERO_ERROR;
    const bool ignorable = c->compare(&ch, 1, nullptr, 0, s) == UCOL_EQUAL;
    if (!ignorable && !uset_contains(expansions, ch)) printable.push_back(ch);
  }
  uset_close(contractions);
  uset_close(expansions);
  std::stable_sort(printable.begin(), printable.end(),
                   [&](char16_t x, char16_t y) { return compare(x, y) == UCOL_LESS; });
  uint8_t rank = 0;
  for (size_t i = 0; i < printable.size(); ++i) {
    if (i == 0 || compare(printable[i - 1], printable[i]) == UCOL_LESS) ++rank;
    t->rank[printable[i]] = rank;
  }
  // Classes at the strength of the case-blind compare: within one primary
  // rank, characters whose secondary weights agree too.
  c->setStrength(icu::Collator::SECONDARY);
  uint8_t classes = 0;
  for (size_t i = 0; i < printable.size(); ++i) {
    const char16_t ch = printable[i];
    for (size_t j = 0; j < i && t->blind_class[ch] == 0; ++j)
      if (t->rank[printable[j]] == t->rank[ch] && compare(printable[j], ch) == UCOL_EQUAL)
        t->blind_class[ch] = t->blind_class[printable[j]];
    if (t->blind_class[ch] == 0) t->blind_class[ch] = ++classes;
  }
  // Two texts equal place by place must drop the same places in word sort's
  // first step: a passed-over character may share its class only with
  // another one.
  for (const char16_t skipped : printable) {
    if (!IsWordSortSkipped(skipped)) continue;
    for (const char16_t other : printable)
      if (!IsWordSortSkipped(other) && t->blind_class[other] == t->blind_class[skipped]) t->blind_class[skipped] = 0;
  }
  return t;
}

// The shared setting. Each thread keeps its own clones of the collators and
// rebuilds them when the generation moves, so a compare takes no lock and
// never shares a collator between threads.
struct Setting {
  std::mutex mutex;
  std::string locale = "hu";
  std::unique_ptr<icu::Collator> prototype;  // built lazily under `mutex`
  std::shared_ptr<const AsciiPrimaries> ascii;  // learnt with the prototype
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
  std::shared_ptr<const AsciiPrimaries> ascii;
};

// The fast path of CollatorFor reads only these: trivially initialised
// thread-locals need no initialisation check on each access, and the
// generation is constant-initialised. Collation runs per key compare.
std::atomic<uint64_t> g_generation{1};
thread_local uint64_t t_generation = 0;
thread_local icu::Collator* t_collators[2] = {nullptr, nullptr};
thread_local const AsciiPrimaries* t_ascii = nullptr;

icu::Collator& BuildThreadCollators(bool ignore_case) {
  thread_local ThreadCollators mine;  // owns this thread's collators
  Setting& s = TheSetting();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.prototype) s.prototype = OpenCollator(s.locale);
  if (!s.ascii) s.ascii = LearnAsciiPrimaries(*s.prototype);
  mine.ascii = s.ascii;
  t_ascii = mine.ascii.get();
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

inline const AsciiPrimaries& AsciiPrimariesNow() {
  if (t_generation != g_generation.load(std::memory_order_acquire)) BuildThreadCollators(false);
  return *t_ascii;
}

int ToResult(UCollationResult r) {
  return r == UCOL_LESS ? kCompareLess : r == UCOL_EQUAL ? kCompareEqual : kCompareGreater;
}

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

// The first position where the texts differ, or n when their first n bytes
// agree; a word at a time.
size_t Mismatch(const char* a, const char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;  // little-endian
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// kCompareLess or kCompareGreater when the texts' first difference decides
// at the primary level (see AsciiPrimaries), kCompareEqual for equal texts,
// 0 when the collator has to tell.
int ComparePrimaryShortcut(const AsciiPrimaries& t, std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  const size_t i = Mismatch(a.data(), b.data(), common);
  if (i == common && a.size() == b.size()) return kCompareEqual;
  unsigned before = 0;
  if (i > 0) {
    before = static_cast<uint8_t>(a[i - 1]);
    if (before >= 0x80) return 0;
  }
  // The rank of the character at i when it stands alone between the
  // boundary and its successor; 0 at the end of the text; -1 when in doubt.
  auto rank_at = [&](std::string_view s) -> int {
    if (i == s.size()) return 0;
    const unsigned c = static_cast<uint8_t>(s[i]);
    if (c >= 0x80 || t.rank[c] == 0 || (i > 0 && t.Follows(before, c))) return -1;
    if (i + 1 < s.size()) {
      const unsigned next = static_cast<uint8_t>(s[i + 1]);
      if (next >= 0x80 || t.Follows(c, next)) return -1;
    }
    return t.rank[c];
  };
  const int ra = rank_at(a);
  const int rb = rank_at(b);
  if (ra < 0 || rb < 0 || ra == rb) return 0;
  return ra < rb ? kCompareLess : kCompareGreater;
}

// The case-blind equality of two plain names without the collator: 1 equal,
// 0 unequal, -1 when the collator has to tell. A text is plain when every
// character has a class (see AsciiPrimaries) and no two neighbours occur
// next to each other in a contraction, neither in the text nor in the text
// without the hyphens and apostrophes that word sort passes over first.
// Each character of a plain text then stands for one collation element of
// non-zero primary weight, so two plain texts are equal at secondary
// strength exactly when they are as long and their characters agree in
// class place by place; they then also agree without the passed-over
// characters, which share classes only among themselves, so word sort's
// first step finds them equal too. Anything else (a byte above 0x7F, a
// control character, "cs" or "c-s" in Hungarian) goes to the collator,
// which alone knows, say, that "ccs" and "cscs" are the same name.
int PlainSameText(const AsciiPrimaries& t, std::string_view a, std::string_view b) {
  const auto plain = [&t](std::string_view s) {
    unsigned before = 0x80, before_kept = 0x80;
    for (const char ch : s) {
      const unsigned c = static_cast<uint8_t>(ch);
      if (c >= 0x80 || t.blind_class[c] == 0 || (before < 0x80 && t.Follows(before, c))) return false;
      if (!IsWordSortSkipped(static_cast<char16_t>(c))) {
        if (before_kept < 0x80 && t.Follows(before_kept, c)) return false;
        before_kept = c;
      }
      before = c;
    }
    return true;
  };
  if (!plain(a) || !plain(b)) return -1;
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (t.blind_class[static_cast<uint8_t>(a[i])] != t.blind_class[static_cast<uint8_t>(b[i])]) return 0;
  return 1;
}

std::string MakeTextKey(std::string_view text) {
  // Texts the collator finds equal are equal without their hyphens too, so
  // the whole text's key decides the word sort's two-step compare as well.
  std::u16string wide(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) wide[i] = Cp1250ToWideChar(static_cast<uint8_t>(text[i]));
  icu::Collator& c = CollatorFor(true);
  const auto length = static_cast<int32_t>(wide.size());
  std::string key(static_cast<size_t>(std::max<int32_t>(16, length * 4)), '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(key.data());
  int32_t needed = c.getSortKey(wide.data(), length, bytes, static_cast<int32_t>(key.size()));
  if (needed > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<size_t>(needed));
    needed = c.getSortKey(wide.data(), length, reinterpret_cast<uint8_t*>(key.data()), needed);
  }
  key.resize(static_cast<size_t>(std::max<int32_t>(needed, 0)));
  return key;
}

// The keys of the names this thread asked for lately. A statement makes its
// tables' field definitions anew and looks its names up again, always the
// same few names: the collator makes each key once per locale setting.
struct TextKeyCache {
  static constexpr size_t kMaxNames = 4096;
  static constexpr size_t kMaxNameLength = 128;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  ~TextKeyCache() { t_key_cache_gone = true; }
  uint64_t generation = 0;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> keys;
  // Set when the thread's cache is gone (a static destructor of the main
  // thread may still ask for keys): keys are then made each time.
  static thread_local bool t_key_cache_gone;
};

thread_local bool TextKeyCache::t_key_cache_gone = false;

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
  // Index searches compare ANSI keys by the million; neighbouring keys
  // mostly differ first in a letter or digit that decides at once. (Word
  // sort passes over hyphens first, which the shortcut does not know.)
  if ((flags & kSortStringSort) == 0) return CompareWidened(flags, a, b);
  if (const int decided = ComparePrimaryShortcut(AsciiPrimariesNow(), a, b)) return decided;
  // Pure ASCII texts are already UTF-8, which ICU compares without widening
  // them first.
  if (IsAscii(a) && IsAscii(b)) {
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
  s.ascii.reset();
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t CollationGeneration() { return g_generation.load(std::memory_order_acquire); }

std::string CollationLocale() {
  Setting& s = TheSetting();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.locale;
}

int AnsiCompareStr(std::string_view a, std::string_view b) { return CompareStringA(0, a, b) - 2; }
int AnsiCompareText(std::string_view a, std::string_view b) {
  return CompareStringA(kNormIgnoreCase, a, b) - 2;
}
bool AnsiSameText(std::string_view a, std::string_view b) {
  const int plain = PlainSameText(AsciiPrimariesNow(), a, b);
  return plain >= 0 ? plain == 1 : AnsiCompareText(a, b) == 0;
}

std::string AnsiTextKey(std::string_view text) {
  if (TextKeyCache::t_key_cache_gone) return MakeTextKey(text);
  thread_local TextKeyCache cache;
  const uint64_t now = g_generation.load(std::memory_order_acquire);
  if (cache.generation != now) {
    cache.keys.clear();
    cache.generation = now;
  }
  if (const auto it = cache.keys.find(text); it != cache.keys.end()) return it->second;
  std::string key = MakeTextKey(text);
  if (text.size() <= TextKeyCache::kMaxNameLength) {
    if (cache.keys.size() >= TextKeyCache::kMaxNames) cache.keys.clear();
    cache.keys.emplace(std::string(text), key);
  }
  return key;
}

const std::string& TCaseBlindName::Key() const {
  const uint64_t now = g_generation.load(std::memory_order_acquire);
  if (key_generation_ != now) {
    key_ = AnsiTextKey(text_);
    key_generation_ = now;
  }
  return key_;
}

int WideCompareStr(std::u16string_view a, std::u16string_view b) { return CompareStringW(0, a, b) - 2; }
int WideCompareText(std::u16string_view a, std::u16string_view b) {
  return CompareStringW(kNormIgnoreCase, a, b) - 2;
}

}  // namespace platform
