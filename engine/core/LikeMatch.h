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

#include <string_view>

namespace kst {

bool LikeMatch(std::string_view text, std::string_view pattern, bool has_escape,
               bool case_insensitive, char escape);

bool WideLikeMatch(std::u16string_view text, std::u16string_view pattern, bool has_escape,
                   bool case_insensitive, char16_t escape);

}  // namespace kst
