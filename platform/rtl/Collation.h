// The locale string compare on which index order, LIKE and text comparison
// rest.
//
// Results follow the platform's convention: 1 less, 2 equal, 3 greater, 0 on
// failure. The locale is a fixed process setting (default Hungarian, "hu"),
// never taken from the environment's LANG: it decides the order of index keys
// stored on disk, so it must be the same on every machine that opens a file.
// SetCollationLocale exists for tools and tests; change it before any
// database is opened.
//
// Flags: kSortStringSort compares every character, punctuation included
// (non-ignorable). Without it ("word sort") hyphen and apostrophe are passed
// over first, so "coop" and "co-op" sort next to each other, and decide only
// between texts that are otherwise equal. kNormIgnoreCase compares at
// secondary strength: case is ignored, accents are not.
//
// ANSI texts are cp1250 bytes. Lengths are explicit; a caller that had
// zero-terminated texts passes views up to the terminator. In string sort,
// texts whose first difference is a plain ASCII character that decides at
// the primary level are ordered without running the collator (what decides
// is learnt from the collator itself, so the answer is always its answer).
// Thread-safe; collators are built once per thread and flag combination.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr uint32_t kNormIgnoreCase = 0x00000001;
constexpr uint32_t kSortStringSort = 0x00001000;

constexpr int kCompareLess = 1;
constexpr int kCompareEqual = 2;
constexpr int kCompareGreater = 3;

int CompareStringA(uint32_t flags, std::string_view a, std::string_view b);
int CompareStringW(uint32_t flags, std::u16string_view a, std::u16string_view b);

// The collation locale (an ICU locale name such as "hu" or "en_US").
// Raises EConvertError when ICU cannot open a collator for it.
void SetCollationLocale(const std::string& locale);
std::string CollationLocale();
// Moves whenever the locale changes: what a caller learnt from the compare
// holds while it stays the same.
uint64_t CollationGeneration();

// The platform's locale-aware comparisons in the usual -1/0/1 sense (word
// sort, as the run-time library's own AnsiCompareStr did).
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
inline bool AnsiSameStr(std::string_view a, std::string_view b) { return AnsiCompareStr(a, b) == 0; }
// AnsiCompareText(a, b) == 0, answered without the collator for plain ASCII
// names (letters, digits and the like with no contraction in them), whose
// equality the collation's own character classes decide.
bool AnsiSameText(std::string_view a, std::string_view b);
// A key that two texts share exactly when AnsiSameText holds for them (the
// case-blind collation's sort key), so that such names can be hashed. The
// keys of short texts are kept per thread, so a name asked for again costs
// a hash lookup.
std::string AnsiTextKey(std::string_view text);

// A name that is compared without case (AnsiSameText) far more often than it
// is set, as field and index names are: its key (AnsiTextKey) is made once,
// at the first comparison after the text or the collation locale changed, so
// that a list of names is searched with byte compares.
class TCaseBlindName {
 public:
  TCaseBlindName() = default;
  TCaseBlindName& operator=(std::string text) {
    text_ = std::move(text);
    key_generation_ = 0;
    return *this;
  }
  const std::string& Text() const { return text_; }
  const std::string& Key() const;

 private:
  std::string text_;
  mutable std::string key_;
  mutable uint64_t key_generation_ = 0;  // the collation's setting the key was made under; 0: none
};
int WideCompareStr(std::u16string_view a, std::u16string_view b);
int WideCompareText(std::u16string_view a, std::u16string_view b);

}  // namespace platform
