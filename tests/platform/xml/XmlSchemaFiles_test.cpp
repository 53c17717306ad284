#include "platform/xml/XmlSchemaFiles.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;

TEST(XmlSchemaFiles, FindsAFileIgnoringTheCaseOfItsName)
{
    test::TempFolder temp;
    test::WriteAll(temp.File("cancCteTiposBasico_v1.04.xsd"), "x");
    test::WriteAll(temp.File("Exact.xsd"), "x");
    test::WriteAll(temp.File("EXACT.xsd"), "x");
    fs::create_directory(temp.File("folder.xsd"));
    struct Case {
        std::string name;
        std::string found;  // file name expected, empty for none
    };
    const std::vector<Case> cases = {
        {"cancCTeTiposBasico_v1.04.xsd", "cancCteTiposBasico_v1.04.xsd"},
        {"CANCCTETIPOSBASICO_V1.04.XSD", "cancCteTiposBasico_v1.04.xsd"},
        {"Exact.xsd", "Exact.xsd"},   // an exact match wins
        {"exact.xsd", "EXACT.xsd"},   // otherwise the first in name order
        {"folder.xsd", ""},           // folders are not files
        {"missing.xsd", ""},
        {"../x.xsd", ""},
        {"", ""},
        {"..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string found = FindSchemaFileIgnoringCase(temp.Path(), c.name);
        EXPECT_EQ(found, c.found.empty() ? "" : temp.File(c.found));
    }
}

TEST(XmlSchemaFiles, ResolvesLocationsOnlyInsideTheIncludingSchemasFolder)
{
    const std::string folder = fs::canonical(test::SharedDir() + "schemas/1.04").string() + "/";
    const std::string including = folder + "cancCte_v1.04.xsd";
    struct Case {
        std::string location;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"cancCTeTiposBasico_v1.04.xsd", folder + "cancCteTiposBasico_v1.04.xsd"},
        {"./tiposGeralCTe_v1.04.xsd", folder + "tiposGeralCTe_v1.04.xsd"},
        {"../1.04/tiposGeralCTe_v1.04.xsd", folder + "tiposGeralCTe_v1.04.xsd"},
        {"../3.00/cte_v3.00.xsd", ""},
        {folder + "cte_v1.04.xsd", ""},
        {"http://www.portalfiscal.inf.br/cte/cte_v1.04.xsd", ""},
        {"file:cte_v1.04.xsd", ""},
        {"..\\1.04\\cte_v1.04.xsd", ""},
        {"nothing.xsd", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(ResolveSchemaLocation(including, c.location), c.found);
    }
}

} // namespace
} // namespace qvt
