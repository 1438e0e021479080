#include "engine/core/LikeMatch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/WideText.h"
#include "platform/rtl/Collation.h"

namespace kst {
namespace {

// The recursive matcher, read as a machine over states (t, p) = (position
// in the text, position in the pattern):
//   1. rest of the pattern is "%"        -> match
//   2. t at the end of the text          -> match iff p at the end of the pattern
//   3. pattern[p] == '%'                 -> (t, p+1) or (t+1, p)
//   4. pattern[p] == '_'                 -> (t+1, p+1)
//   5. literal (after an escape, the next character) equal to text[t]
//                                        -> (t+1, past the literal)
// The recursion asks whether some path reaches a match. Rule 3 tries the
// rest from every i in [t, n-1]; taking (t+1, p) when t+1 == n leads to a
// state that rules 1 and 2 reject (rule 1 already failed for this p), so the
// choice between (t, p+1) and (t+1, p) is the same thing. Walking the text
// once with the set of live pattern positions therefore gives exactly the
// recursion's answer in O(n * m).

bool IsAsciiAlnum(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

uint32_t AsciiLower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

struct AnsiText {
  using Char = char;
  using View = std::string_view;
  static uint32_t Code(char c) { return static_cast<uint8_t>(c); }
  static int Compare(uint32_t flags, View a, View b) { return platform::CompareStringA(flags, a, b); }
  static bool RestIsPercent(View rest) { return rest == "%"; }
};

struct WideText {
  using Char = char16_t;
  using View = std::u16string_view;
  static uint32_t Code(char16_t c) { return c; }
  static int Compare(uint32_t flags, View a, View b) { return CompareStringWProc(flags, a, b); }
  static bool RestIsPercent(View rest) {
    if (rest == u"%") return true;
    if (rest.empty()) return false;
    return CompareStringWProc(platform::kSortStringSort | platform::kNormIgnoreCase, rest, u"%") ==
           platform::kCompareEqual;
  }
};

template <class T>
bool CharsEqual(typename T::Char a, typename T::Char b, uint32_t flags, bool ci) {
  if (a == b) return true;
  const uint32_t ca = T::Code(a), cb = T::Code(b);
  // Two different ASCII letters or digits are never equal in any collation
  // the engine uses; only case can make them so. Saves the compare call on
  // the common path.
  if (IsAsciiAlnum(ca) && IsAsciiAlnum(cb)) return ci && AsciiLower(ca) == AsciiLower(cb);
  return T::Compare(flags, typename T::View(&a, 1), typename T::View(&b, 1)) ==
         platform::kCompareEqual;
}

template <class T>
bool Match(typename T::View text, typename T::View pattern, bool has_escape, bool ci,
           typename T::Char escape) {
  using Char = typename T::Char;
  const size_t n = text.size();
  const size_t m = pattern.size();
  const uint32_t flags = platform::kSortStringSort | (ci ? platform::kNormIgnoreCase : 0);

  std::vector<int8_t> rest_is_percent(m + 1, -1);  // memo: -1 unknown
  auto rest_percent = [&](size_t p) {
    if (rest_is_percent[p] < 0) rest_is_percent[p] = T::RestIsPercent(pattern.substr(p)) ? 1 : 0;
    return rest_is_percent[p] == 1;
  };

  std::vector<uint8_t> live(m + 2, 0), next(m + 2, 0);
  live[0] = 1;
  for (size_t t = 0;; ++t) {
    bool any = false;
    std::fill(next.begin(), next.end(), 0);
    // Ascending p: a '%' adds p + 1 to this same round, which is seen later.
    for (size_t p = 0; p <= m; ++p) {
      if (!live[p]) continue;
      if (rest_percent(p)) return true;
      if (t == n) {
        if (p == m) return true;
        continue;
      }
      if (p == m) continue;  // pattern used up with text left
      const Char c = pattern[p];
      if (c == Char('%')) {
        live[p + 1] = 1;
        next[p] = 1;
        any = true;
      } else if (c == Char('_')) {
        next[p + 1] = 1;
        any = true;
      } else {
        size_t q = p;
        if (has_escape && c == escape) {
          ++q;
          if (q == m) continue;  // escape with nothing after it
        }
        if (CharsEqual<T>(text[t], pattern[q], flags, ci)) {
          next[q + 1] = 1;
          any = true;
        }
      }
    }
    if (t == n || !any) return false;
    live.swap(next);
  }
}

}  // namespace

bool LikeMatch(std::string_view text, std::string_view pattern, bool has_escape,
               bool case_insensitive, char escape) {
  return Match<AnsiText>(text, pattern, has_escape, case_insensitive, escape);
}

bool WideLikeMatch(std::u16string_view text, std::u16string_view pattern, bool has_escape,
                   bool case_insensitive, char16_t escape) {
  return Match<WideText>(text, pattern, has_escape, case_insensitive, escape);
}

}  // namespace kst
