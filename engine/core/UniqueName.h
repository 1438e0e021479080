// `MakeUniqueName`: names for objects that must never clash.
//
// Result tables ("TEMPORARY_TABLE_"), temporary indexes ("TEMPORARY_INDEX_")
// and unnamed result columns are named by a prefix followed by the text of a
// newly created GUID, "{8-4-4-4-12}" in upper-case hexadecimal (38
// characters). A restructure builds its new table under a name of the same
// kind (RestructureBuildName), which the built table's constraints may carry
// in files written before they were given the table's own name.
#pragma once

#include <string>
#include <string_view>

namespace kst {

std::string MakeUniqueName(std::string_view prefix);

// The name under which a restructure of `table` builds the table that is
// to take `table`'s place: "NEW_", the table's name, "_" and a new GUID.
std::string RestructureBuildName(std::string_view table);
// The table a restructure's build name was made for (the name between
// "NEW_" and "_{GUID}"); empty for any other name.
std::string RestructureBuildTarget(std::string_view name);

}  // namespace kst
