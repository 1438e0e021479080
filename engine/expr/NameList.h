// SplitNameList: a ";"-separated list of names (Locate's field list, a
// grouping's columns) as trimmed, upper-cased items. An empty text gives no
// items; two ";" in a row give an empty item; a text ending in ";" gives no
// empty last item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kst {

void SplitNameList(std::vector<std::string>& list, std::string_view text);

}  // namespace kst
