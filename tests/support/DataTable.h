#pragma once
// Known-answer tables kept as plain data files: one case per line, fields
// separated by "|", blank lines and lines starting with "#" skipped. A new
// case is a new data line, not new test code.

#include <functional>
#include <string>
#include <vector>

namespace qvt::test {

struct DataLine {
    int number = 0;   // line number in the file, for failure messages
    std::string text; // the whole line
};

/// The case lines of a data file; throws std::runtime_error when it cannot be read.
std::vector<DataLine> ReadDataTable(const std::string& path);

/// Splits at "|" into exactly `count` fields, the last one taking the rest of
/// the line (so an expected message may hold "|"); throws std::runtime_error
/// when there are fewer. "\r" and "\n" in a field become CR and LF.
std::vector<std::string> SplitFields(const std::string& text, size_t count);

/// The result of `work`, or "!Class:message" when it throws a qvt::Exception.
std::string Outcome(const std::function<std::string()>& work);

} // namespace qvt::test
