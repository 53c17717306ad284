#pragma once
// The ";"-separated field lists of the dataset layer: key fields of Locate,
// master fields and index field names.

#include <string>
#include <string_view>
#include <vector>

namespace qvt::db {

/// "A;B; C" -> {"A", "B", "C"}; blanks around names and empty items are dropped.
std::vector<std::string> SplitFieldNames(std::string_view names);

} // namespace qvt::db
