/*
 * Builds the oversized CT-e documents once. Each starts from the same open infCte start tag and
 * appends generated attributes, namespace declarations or empty elements, then closes that tag and
 * the CTe root.
 */
#include "support/HostileXml.h"

namespace qvt::test {

namespace {

// Ends without the closing ">" so that attributes or declarations can be appended to the infCte
// start tag itself.
const char* const kOpen = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte versao=\"3.00\" "
                          "Id=\"CTe41171099999999999999570020000024631000000108\"";

std::string Repeated(const std::string& piece, size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

std::string NamespaceDeclarations(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " xmlns:p" + std::to_string(i) + "=\"urn:p\"";
    return text;
}

} // namespace

std::string EmptyAttributes(size_t count)
{
    std::string text;
    // Distinct names keep the attributes from being refused as duplicates before their count is
    // reached.
    for (size_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text;
}

const std::vector<HostileXml>& HostileXmlCases()
{
    static const std::vector<HostileXml> cases = {
        {"10^5 attributes", kOpen + EmptyAttributes(100000) + "/></CTe>",
         "Excessive number of attributes in one element"},
        {"10^5 namespace declarations", kOpen + NamespaceDeclarations(100000) + "/></CTe>",
         "Excessive number of namespace declarations in scope"},
        {"10^6 empty elements", kOpen + (">" + Repeated("<a/>", 1000000)) + "</infCte></CTe>",
         "Excessive number of nodes in document"},
    };
    return cases;
}

} // namespace qvt::test
