/*
 * Points the three wide-text services at the platform's compare and case functions, and builds
 * case-mapped copies through the two case pointers.
 */
#include "engine/core/WideText.h"

#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Collation.h"

namespace kst {

TCompareStringWProc CompareStringWProc = &platform::CompareStringW;
TCharCaseBuffWProc CharUpperBuffWProc = &platform::CharUpperBuffW;
TCharCaseBuffWProc CharLowerBuffWProc = &platform::CharLowerBuffW;

std::u16string WideUpperCase(std::u16string_view text) {
  std::u16string s(text);
  // An empty copy skips the call, so the case pointer is only handed at least one code unit.
  if (!s.empty()) CharUpperBuffWProc(s.data(), s.size());
  return s;
}

std::u16string WideLowerCase(std::u16string_view text) {
  std::u16string s(text);
  if (!s.empty()) CharLowerBuffWProc(s.data(), s.size());
  return s;
}

}  // namespace kst
