/*
 * Checks that ResolveSchemaLocation, given an including schema and a location it names, returns
 * the canonical path of the named file only when that file sits in the including schema's own
 * folder, and an empty string otherwise.
 */
#include "platform/xml/XmlSchemaFiles.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;

TEST(XmlSchemaFiles, ResolvesLocationsOnlyInsideTheIncludingSchemasFolder)
{
    // Canonical with a trailing slash, so each expected path is built by plain concatenation with
    // a file name.
    const std::string folder = fs::canonical(test::SharedDir() + "schemas/1.04").string() + "/";
    const std::string including = folder + "cancCte_v1.04.xsd";
    struct Case {
        std::string location;
        std::string found;
    };
    // A location that differs only in letter case resolves to the name as spelled on disk. Other
    // folders, absolute paths, URLs, the file: scheme, backslash separators, missing files and an
    // empty location all give an empty result.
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
