// The wide-character services the engine reaches through process-wide
// pointers: the locale compare and the in-place upper- and lower-case
// functions for UTF-16 text.
//
// They are pointers so that one place decides where wide-character support
// comes from. The original could take them from an optional Unicode layer;
// here the platform's own functions (ICU) always serve, and tests may point
// them elsewhere (a compare that answers 0 stands for a system without wide
// support). Set before any engine object exists; not changed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kst {

// Flags and results as platform::CompareStringW: 1 less, 2 equal, 3 greater,
// 0 failure.
using TCompareStringWProc = int (*)(uint32_t flags, std::u16string_view a, std::u16string_view b);
// Maps `count` code units in place and returns the count.
using TCharCaseBuffWProc = size_t (*)(char16_t* text, size_t count);

extern TCompareStringWProc CompareStringWProc;
extern TCharCaseBuffWProc CharUpperBuffWProc;
extern TCharCaseBuffWProc CharLowerBuffWProc;

// A copy with every code unit mapped through the upper- / lower-case pointer.
std::u16string WideUpperCase(std::u16string_view text);
std::u16string WideLowerCase(std::u16string_view text);

}  // namespace kst
