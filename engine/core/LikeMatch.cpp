#include "engine/core/LikeMatch.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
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

// The state-set walk over the whole pattern: the reference the compiled
// programs below follow, and what decides for a wide pattern whose rest can
// compare equal to "%" without being it.
template <class T>
bool MatchStates(typename T::View text, typename T::View pattern, bool has_escape, bool ci,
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

// ---------------------------------------------------------------- programs

// 256 flags, one per character code below 256.
struct CharSet {
  uint64_t bits[4] = {0, 0, 0, 0};
  bool Has(uint32_t c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
  void Add(uint32_t c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
  int Count() const {
    return std::popcount(bits[0]) + std::popcount(bits[1]) + std::popcount(bits[2]) + std::popcount(bits[3]);
  }
};

// The bytes a cp1250 pattern byte matches, by case flag; learnt from the
// compare for each byte on its first use, and forgotten when the collation
// locale changes.
struct AnsiClasses {
  uint64_t generation = 0;
  bool known[2][256] = {};
  CharSet equal[2][256];
};

const CharSet& AnsiClassOf(uint8_t c, bool ci) {
  thread_local AnsiClasses table;
  const uint64_t generation = platform::CollationGeneration();
  if (table.generation != generation) {
    std::memset(table.known, 0, sizeof(table.known));
    table.generation = generation;
  }
  CharSet& set = table.equal[ci ? 1 : 0][c];
  if (!table.known[ci ? 1 : 0][c]) {
    const uint32_t flags = platform::kSortStringSort | (ci ? platform::kNormIgnoreCase : 0);
    set = CharSet();
    for (uint32_t b = 0; b < 256; ++b)
      if (CharsEqual<AnsiText>(static_cast<char>(b), static_cast<char>(c), flags, ci)) set.Add(b);
    table.known[ci ? 1 : 0][c] = true;
  }
  return set;
}

// A compiled pattern: atoms in order, cut into segments by the "%"
// wildcards (segment j holds atoms Segments[j] .. Segments[j + 1] - 1).
template <class Char>
struct Compiled {
  struct Atom {
    bool Any;      // "_"
    Char Literal;  // otherwise
    uint32_t Class;
  };
  std::vector<Atom> Atoms;
  std::vector<uint32_t> Segments;
  // Per segment: every atom a literal that only equals itself, so the
  // segment is found as a plain substring (Literals holds the atoms'
  // characters, "_" as 0).
  std::vector<uint8_t> Plain;
  std::basic_string<Char> Literals;
  // An escape character ends the pattern: nothing matches.
  bool Dead = false;
  // Decided by the state-set walk.
  bool General = false;

  void Clear() {
    Atoms.clear();
    Segments.clear();
    Plain.clear();
    Literals.clear();
    Dead = General = false;
  }
  size_t SegmentCount() const { return Segments.size() - 1; }
  size_t Size(size_t j) const { return Segments[j + 1] - Segments[j]; }

  // Reads the pattern into atoms; `class_of`(literal) gives a literal's class
  // number, `plain`(class) whether that class is the literal alone.
  template <class ClassOf, class IsPlain>
  void Parse(std::basic_string_view<Char> pattern, bool has_escape, Char escape, ClassOf class_of,
             IsPlain plain) {
    Clear();
    Segments.push_back(0);
    bool segment_plain = true;
    const auto close_segment = [&] {
      Plain.push_back(segment_plain ? 1 : 0);
      Segments.push_back(static_cast<uint32_t>(Atoms.size()));
      segment_plain = true;
    };
    for (size_t p = 0; p < pattern.size(); ++p) {
      Char c = pattern[p];
      if (c == Char('%')) {
        close_segment();
        continue;
      }
      if (c == Char('_')) {
        Atoms.push_back({true, Char(0), 0});
        Literals.push_back(Char(0));
        segment_plain = false;
        continue;
      }
      if (has_escape && c == escape) {
        if (++p == pattern.size()) {
          Dead = true;
          break;
        }
        c = pattern[p];
      }
      const uint32_t cls = class_of(c);
      Atoms.push_back({false, c, cls});
      Literals.push_back(c);
      if (!plain(cls)) segment_plain = false;
    }
    close_segment();
  }

  // Whether segment j matches the text at i (i + its size within the text).
  template <class Equal>
  bool MatchAt(size_t j, const Char* text, size_t i, Equal& equal) const {
    for (uint32_t a = Segments[j]; a < Segments[j + 1]; ++a, ++i)
      if (!Atoms[a].Any && !equal(Atoms[a], text[i])) return false;
    return true;
  }

  // The leftmost place at or after `from` where segment j matches wholly
  // inside the text; npos when none.
  template <class Equal, class FindPlain>
  size_t Find(size_t j, const Char* text, size_t n, size_t from, Equal& equal, FindPlain find_plain) const {
    const size_t size = Size(j);
    if (size > n || from > n - size) return std::basic_string_view<Char>::npos;
    if (size == 0) return from;
    if (Plain[j]) return find_plain(text, n, from, Literals.data() + Segments[j], size);
    // Candidates are the places where the first literal of the segment
    // matches; a segment of "_" only matches at once.
    uint32_t first = Segments[j];
    while (first < Segments[j + 1] && Atoms[first].Any) ++first;
    if (first == Segments[j + 1]) return from;
    const size_t offset = first - Segments[j];
    const Atom& lead = Atoms[first];
    for (size_t i = from; i <= n - size; ++i)
      if (equal(lead, text[i + offset]) && MatchAt(j, text, i, equal)) return i;
    return std::basic_string_view<Char>::npos;
  }

  // The whole pattern against the text.
  template <class Equal, class FindPlain>
  bool Run(const Char* text, size_t n, Equal& equal, FindPlain find_plain) const {
    if (Dead) return false;
    const size_t segments = SegmentCount();
    const size_t head = Size(0);
    if (segments == 1) return n == head && MatchAt(0, text, 0, equal);
    if (n < head || !MatchAt(0, text, 0, equal)) return false;
    size_t t = head;
    // At the wildcard before segment j, with the text used up to t.
    for (size_t j = 1; j < segments; ++j) {
      const bool last = j + 1 == segments;
      // The pattern's rest is exactly "%": whatever text is left matches.
      if (last && Size(j) == 0) return true;
      // A "%" with more pattern after it needs some text left.
      if (t >= n) return false;
      if (last) {
        const size_t size = Size(j);
        return size <= n - t && MatchAt(j, text, n - size, equal);
      }
      const size_t at = Find(j, text, n, t, equal, find_plain);
      if (at == std::basic_string_view<Char>::npos) return false;
      t = at + Size(j);
    }
    return false;  // not reached: the last segment decides
  }
};

size_t FindAnsiPlain(const char* text, size_t n, size_t from, const char* literal, size_t size) {
  const void* at = ::memmem(text + from, n - from, literal, size);
  return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(at) - text);
}

size_t FindWidePlain(const char16_t* text, size_t n, size_t from, const char16_t* literal, size_t size) {
  return std::u16string_view(text, n).find(std::u16string_view(literal, size), from);
}

}  // namespace

// An ANSI pattern and its program. Its classes are copies of the thread's
// table's: the program may be run on another thread, after the one that
// compiled it has ended and taken its table with it.
struct TKSTLikeMatcher::AnsiProgram {
  std::string Pattern;
  bool HasEscape = false;
  bool CaseInsensitive = false;
  char Escape = 0;
  uint64_t Generation = 0;
  bool Valid = false;
  Compiled<char> Program;
  std::vector<CharSet> Classes;

  bool Same(std::string_view pattern, bool has_escape, bool ci, char escape) const {
    return Valid && HasEscape == has_escape && CaseInsensitive == ci && (!has_escape || Escape == escape) &&
           Generation == platform::CollationGeneration() && Pattern == pattern;
  }
  void Compile(std::string_view pattern, bool has_escape, bool ci, char escape) {
    Valid = false;
    Pattern.assign(pattern.data(), pattern.size());
    HasEscape = has_escape;
    CaseInsensitive = ci;
    Escape = escape;
    Generation = platform::CollationGeneration();
    Classes.clear();
    Program.Parse(
        pattern, has_escape, escape,
        [&](char c) {
          Classes.push_back(AnsiClassOf(static_cast<uint8_t>(c), ci));
          return static_cast<uint32_t>(Classes.size() - 1);
        },
        [&](uint32_t cls) { return Classes[cls].Count() == 1; });
    Valid = true;
  }
  bool Run(std::string_view text) const {
    auto equal = [this](const Compiled<char>::Atom& a, char c) {
      return Classes[a.Class].Has(static_cast<uint8_t>(c));
    };
    return Program.Run(text.data(), text.size(), equal, FindAnsiPlain);
  }
};

// A wide pattern and its program. A literal's class remembers, for the text
// characters below 256 it has met, whether the compare calls them equal;
// others are compared each time.
struct TKSTLikeMatcher::WideProgram {
  std::u16string Pattern;
  bool HasEscape = false;
  bool CaseInsensitive = false;
  char16_t Escape = 0;
  uint64_t Generation = 0;
  TCompareStringWProc Compare = nullptr;
  bool Valid = false;
  Compiled<char16_t> Program;
  struct Class {
    char16_t Literal;
    CharSet Known;
    CharSet Equal;
  };
  std::vector<Class> Classes;

  bool Same(std::u16string_view pattern, bool has_escape, bool ci, char16_t escape) const {
    return Valid && HasEscape == has_escape && CaseInsensitive == ci && (!has_escape || Escape == escape) &&
           Generation == platform::CollationGeneration() && Compare == CompareStringWProc && Pattern == pattern;
  }
  void Compile(std::u16string_view pattern, bool has_escape, bool ci, char16_t escape) {
    Valid = false;
    Pattern.assign(pattern.data(), pattern.size());
    HasEscape = has_escape;
    CaseInsensitive = ci;
    Escape = escape;
    Generation = platform::CollationGeneration();
    Compare = CompareStringWProc;
    Classes.clear();
    Program.Parse(
        pattern, has_escape, escape,
        [&](char16_t c) {
          for (size_t i = 0; i < Classes.size(); ++i)
            if (Classes[i].Literal == c) return static_cast<uint32_t>(i);
          Classes.push_back({c, CharSet(), CharSet()});
          return static_cast<uint32_t>(Classes.size() - 1);
        },
        [](uint32_t) { return false; });
    // The rest of the pattern may compare equal to "%" without being it
    // (a full-width percent sign, say); where it does at a place the walk
    // can stand, the state-set walk decides.
    Program.General = HasLooseRestPercent(pattern, has_escape, escape);
    Valid = true;
  }
  bool Run(std::u16string_view text) {
    if (Program.General) return MatchStates<WideText>(text, Pattern, HasEscape, CaseInsensitive, Escape);
    const uint32_t flags = platform::kSortStringSort | (CaseInsensitive ? platform::kNormIgnoreCase : 0);
    auto equal = [this, flags](const Compiled<char16_t>::Atom& a, char16_t c) {
      if (c >= 256) return CharsEqual<WideText>(c, a.Literal, flags, CaseInsensitive);
      Class& cls = Classes[a.Class];
      if (!cls.Known.Has(c)) {
        cls.Known.Add(c);
        if (CharsEqual<WideText>(c, a.Literal, flags, CaseInsensitive)) cls.Equal.Add(c);
      }
      return cls.Equal.Has(c);
    };
    return Program.Run(text.data(), text.size(), equal, FindWidePlain);
  }

 private:
  static bool HasLooseRestPercent(std::u16string_view pattern, bool has_escape, char16_t escape) {
    // The places between tokens, where the walk can stand.
    for (size_t p = 0; p <= pattern.size(); ++p) {
      const std::u16string_view rest = pattern.substr(p);
      if (rest != u"%" && WideText::RestIsPercent(rest)) return true;
      if (p < pattern.size() && pattern[p] != u'%' && pattern[p] != u'_' && has_escape && pattern[p] == escape) ++p;
    }
    return false;
  }
};

TKSTLikeMatcher::TKSTLikeMatcher() = default;
TKSTLikeMatcher::~TKSTLikeMatcher() = default;

bool TKSTLikeMatcher::Match(std::string_view text, std::string_view pattern, bool has_escape, bool case_insensitive,
                            char escape) {
  if (!ansi_) ansi_ = std::make_unique<AnsiProgram>();
  if (!ansi_->Same(pattern, has_escape, case_insensitive, escape))
    ansi_->Compile(pattern, has_escape, case_insensitive, escape);
  return ansi_->Run(text);
}

bool TKSTLikeMatcher::Match(std::u16string_view text, std::u16string_view pattern, bool has_escape,
                            bool case_insensitive, char16_t escape) {
  if (!wide_) wide_ = std::make_unique<WideProgram>();
  if (!wide_->Same(pattern, has_escape, case_insensitive, escape))
    wide_->Compile(pattern, has_escape, case_insensitive, escape);
  return wide_->Run(text);
}

bool LikeMatch(std::string_view text, std::string_view pattern, bool has_escape,
               bool case_insensitive, char escape) {
  TKSTLikeMatcher matcher;
  return matcher.Match(text, pattern, has_escape, case_insensitive, escape);
}

bool WideLikeMatch(std::u16string_view text, std::u16string_view pattern, bool has_escape,
                   bool case_insensitive, char16_t escape) {
  TKSTLikeMatcher matcher;
  return matcher.Match(text, pattern, has_escape, case_insensitive, escape);
}

}  // namespace kst
