// `MakeUniqueName`: names for objects that must never clash.
//
// Result tables ("TEMPORARY_TABLE_"), temporary indexes ("TEMPORARY_INDEX_")
// and unnamed result columns are named by a prefix followed by the text of a
// newly created GUID, "{8-4-4-4-12}" in upper-case hexadecimal (38
// characters).
#pragma once

#include <string>
#include <string_view>

namespace kst {

std::string MakeUniqueName(std::string_view prefix);

}  // namespace kst
