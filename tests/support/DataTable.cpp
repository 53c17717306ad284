/*
 * Reads known-answer tables line by line and splits each case into unescaped fields. Outcome turns
 * either a call's result or its qvt::Exception into one string that can be compared.
 */
#include "support/DataTable.h"

#include "platform/rtl/RtlException.h"

#include <fstream>
#include <stdexcept>

namespace qvt::test {

namespace {

// Only a backslash followed by r or n is translated. Any other backslash, including one at the
// very end, is kept as written.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size() && (field[i + 1] == 'r' || field[i + 1] == 'n')) {
            out += field[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            out += field[i];
        }
    }
    return out;
}

} // namespace

std::vector<DataLine> ReadDataTable(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<DataLine> lines;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // The count is taken before skipping, so number stays the file's own line number even
        // after blank lines and comment lines.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        lines.push_back({number, line});
    }
    return lines;
}

std::vector<std::string> SplitFields(const std::string& text, size_t count)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // Takes count-1 fields, each ending at a bar, and the last field keeps the rest: "a|b|c|d"
    // with count 3 gives "a", "b" and "c|d".
    while (fields.size() + 1 < count) {
        const size_t bar = text.find('|', start);
        if (bar == std::string::npos)
            throw std::runtime_error("too few fields in: " + text);
        fields.push_back(Unescape(text.substr(start, bar - start)));
        start = bar + 1;
    }
    fields.push_back(Unescape(text.substr(start)));
    return fields;
}

std::string Outcome(const std::function<std::string()>& work)
{
    // Only qvt::Exception is turned into text; any other exception propagates out of this
    // function.
    try {
        return work();
    } catch (const qvt::Exception& e) {
        return "!" + e.ClassName() + ":" + e.Message();
    }
}

} // namespace qvt::test
