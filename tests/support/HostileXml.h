#pragma once
// Documents made to cost an XML parser time or memory out of proportion to
// their size, each shaped as a CT-e (a CTe root holding an infCte) so that
// every reader of documents takes it as far as its parse.

#include <string>
#include <vector>

namespace qvt::test {

struct HostileXml {
    std::string label;
    std::string text;
    std::string reason; ///< the start of the parse error that refuses it
};

/// An infCte with 10^5 attributes, one with 10^5 namespace declarations,
/// and one holding 10^6 empty elements. Made once.
const std::vector<HostileXml>& HostileXmlCases();

/// `count` attributes named a0, a1, ... with empty values, each after a blank.
std::string EmptyAttributes(size_t count);

} // namespace qvt::test
