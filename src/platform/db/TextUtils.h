#pragma once
// Small text helpers of the dataset layer: ASCII-only name comparison, as
// every name lookup of the component model, and the ";"-separated field
// lists of key fields, master fields and index fields.

#include <string>
#include <string_view>
#include <vector>

namespace qvt::db {

char AsciiLower(char c);
/// Equal ignoring ASCII case.
bool SameName(std::string_view a, std::string_view b);
/// `prefix` starts `s`, ignoring ASCII case.
bool StartsWithName(std::string_view prefix, std::string_view s);
/// Without leading and trailing blanks, tabs and line breaks.
std::string_view TrimBlanks(std::string_view s);
/// "A;B; C" -> {"A", "B", "C"}; empty items are dropped.
std::vector<std::string> SplitFieldNames(std::string_view names);

} // namespace qvt::db
