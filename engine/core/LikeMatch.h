// SQL LIKE pattern matching over ANSI (cp1250) and UTF-16 text.
//
// "%" matches any run of characters, "_" any one character; with
// `has_escape`, the escape character makes the next pattern character
// literal (even "%" or "_"). Other characters match when the locale compare
// (string sort, plus ignore-case when `case_insensitive`) calls them equal.
//
// The rules are those of the engine's original recursive matcher and every
// stored query relies on them, including its corners:
//   - a pattern whose rest is exactly "%" matches whatever text is left;
//   - at the end of the text only the end of the pattern (or a rest of "%")
//     matches, so 'abc' does not match 'abc%%' and '' does not match '%%';
//   - a "%" followed by more pattern never lets that rest start at the end
//     of the text.
// Two mended corners: an escape character at the very end of the pattern
// matches nothing, and so does text left over after the pattern ended.
// The matcher runs in time linear in text length x pattern length (the
// recursion was exponential on patterns like '%a%a%a%b').
// In the wide form the "rest is %" test uses the locale compare too
// (ignoring case), through CompareStringWProc.
#pragma once

#include <memory>
#include <string_view>

namespace kst {

bool LikeMatch(std::string_view text, std::string_view pattern, bool has_escape,
               bool case_insensitive, char escape);

bool WideLikeMatch(std::u16string_view text, std::u16string_view pattern, bool has_escape,
                   bool case_insensitive, char16_t escape);

// A LIKE matcher that keeps the last pattern it was given compiled: matching
// the rows of a table against one pattern compiles it once and allocates
// nothing per row. Its answers are LikeMatch's and WideLikeMatch's.
//
// A compiled pattern is its segments between the "%" wildcards, each a run of
// atoms ("_" or a literal character). Under the rules above a segment after
// the first may start anywhere from where the previous one ended, as long as
// some text is left where a "%" with more pattern after it stands; the last
// segment ends the text unless the pattern ends with "%". The leftmost place
// of each middle segment is then always the best, so one pass over the text
// decides. A literal character matches the text characters the locale compare
// calls equal to it: for ANSI text the set of such bytes is learnt once per
// thread, collation and case flag (it stays valid until the collation locale
// changes) and copied into the compiled pattern, which any thread may then
// run; for wide text once per compiled pattern, for the characters met.
// A literal that equals only itself is searched for with the C library.
class TKSTLikeMatcher {
 public:
  TKSTLikeMatcher();
  ~TKSTLikeMatcher();
  TKSTLikeMatcher(const TKSTLikeMatcher&) = delete;
  TKSTLikeMatcher& operator=(const TKSTLikeMatcher&) = delete;

  bool Match(std::string_view text, std::string_view pattern, bool has_escape, bool case_insensitive,
             char escape);
  bool Match(std::u16string_view text, std::u16string_view pattern, bool has_escape, bool case_insensitive,
             char16_t escape);

 private:
  struct AnsiProgram;
  struct WideProgram;
  std::unique_ptr<AnsiProgram> ansi_;
  std::unique_ptr<WideProgram> wide_;
};

}  // namespace kst
