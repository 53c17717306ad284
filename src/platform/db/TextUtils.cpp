/*
 * Cuts the text at each ';', trims every piece and keeps only the non-empty ones, stopping after
 * the piece with no ';' after it: " A;;B; " gives {"A", "B"}.
 */
#include "platform/db/TextUtils.h"

#include "platform/rtl/Utf8.h"

namespace qvt::db {

std::vector<std::string> SplitFieldNames(std::string_view names)
{
    std::vector<std::string> result;
    while (true) {
        const size_t sep = names.find(';');
        std::string item = Trim(names.substr(0, sep));
        if (!item.empty())
            result.push_back(std::move(item));
        if (sep == std::string_view::npos)
            return result;
        names.remove_prefix(sep + 1);
    }
}

} // namespace qvt::db
