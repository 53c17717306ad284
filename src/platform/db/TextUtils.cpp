#include "platform/db/TextUtils.h"

#include <algorithm>

namespace qvt::db {

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool StartsWithName(std::string_view prefix, std::string_view s)
{
    return s.size() >= prefix.size() && SameName(prefix, s.substr(0, prefix.size()));
}

std::string_view TrimBlanks(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string> SplitFieldNames(std::string_view names)
{
    std::vector<std::string> result;
    while (true) {
        const size_t sep = names.find(';');
        const std::string_view item = TrimBlanks(names.substr(0, sep));
        if (!item.empty())
            result.emplace_back(item);
        if (sep == std::string_view::npos)
            return result;
        names.remove_prefix(sep + 1);
    }
}

} // namespace qvt::db
