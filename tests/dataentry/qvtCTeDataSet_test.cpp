// The CT-e data-entry component over the shipped mapping files and the
// national schemas: TX2 text to a validated enviCTe batch, the editing rules,
// the part and field look-ups, the "VAZIO" placeholders, the one-modal rule,
// and XML read back into the datasets.

#include "dataentry/CTeDataSetTestHelpers.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/rtl/StringList.h"
#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace qvt::test {
namespace {

const std::string kNs = "http://www.portalfiscal.inf.br/cte";
const std::string kChaveFixture = "41171099999999999999570020000024631000000108";

/// A component of one layout over a temporary start-up folder.
class CTeDataSetTest : public ::testing::Test {
protected:
    void TearDown() override { SetStartupFolder(""); }

    TqvtCTeDataSet& Build(const std::string& version, const std::string& extraMapping = "")
    {
        SetStartupFolder(temp.Path());
        mapping = InstallMapping(temp.Path(), version, extraMapping);
        component = MakeDataSet(mapping, version);
        return *component;
    }

    /// The text of one field of the current row of a dataset of the main set.
    std::string Value(const std::string& dataSetName, const std::string& field) const
    {
        return component->XsdDataSet()->GetDataSetByName(dataSetName)->FieldByName(field)->AsString();
    }

    std::string ReadSample(const std::string& name) const { return ReadAll(CTeDataDir() + name); }

    TempFolder temp;
    std::string mapping;
    std::unique_ptr<TqvtCTeDataSet> component;
};

/// The batch with the fixture's signature element closing each CT-e: the
/// schema requires a signature, which the signing step adds later; its
/// value is not checked by the schema.
std::string WithSignatures(const std::string& batch)
{
    const std::string fixture =
        ReadAll(SharedDir() + "fixtures/cte300_signed_fakeCNPJ_" + kChaveFixture + ".xml");
    const size_t start = fixture.find("<Signature ");
    const std::string signature = fixture.substr(start, fixture.find("</Signature>") + 12 - start);
    std::string signed_ = batch;
    for (size_t pos = signed_.find("</CTe>"); pos != std::string::npos;
         pos = signed_.find("</CTe>", pos + signature.size() + 6))
        signed_.insert(pos, signature);
    return signed_;
}

/// Validates a batch, given the signatures it lacks, against the national
/// enviCTe schema of a layout; the reason of the first error, or empty.
std::string Validate(const std::string& unsignedBatch, const std::string& version)
{
    const std::string batch = WithSignatures(unsignedBatch);
    const std::string schema = NationalSchemaDir(version) + "enviCTe_v" + (version.substr(0, 4)) + ".xsd";
    try {
        return TqvtCTeXmlUtils::ValidarEsquemaXML(batch, kNs, schema);
    } catch (const EqvtCTeSchemaValidationException& e) {
        return e.Message();
    }
}

[[maybe_unused]] std::string Select(const std::string& xml, const std::string& xpath)
{
    XmlDocument document;
    document.LoadXMLOrThrow(xml);
    document.SetSelectionNamespaces("xmlns:c='" + kNs + "'");
    const XmlNode node = document.SelectSingleNode(xpath);
    return node ? node.Xml() : "";
}

std::string SelectText(const std::string& xml, const std::string& xpath)
{
    XmlDocument document;
    document.LoadXMLOrThrow(xml);
    document.SetSelectionNamespaces("xmlns:c='" + kNs + "'");
    const XmlNode node = document.SelectSingleNode(xpath);
    return node ? node.Text() : "<none>";
}

[[maybe_unused]] int CountOf(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++count;
    return count;
}

// --- TX2 to a validated batch ---------------------------------------------------

struct RoadSample {
    const char* version;
    const char* file;
    const char* modalVersion;
};

class RoadTx2Test : public CTeDataSetTest, public ::testing::WithParamInterface<RoadSample> {};

TEST_P(RoadTx2Test, BecomesAValidBatchWithItsAccessKey)
{
    const RoadSample& sample = GetParam();
    Build(sample.version);
    const std::string tx2 = temp.File("cte.tx2");
    WriteAll(tx2, ReadSample(sample.file));
    component->LoadFromTX2(tx2);
    const std::string batch = component->LoteCTe();

    EXPECT_EQ(Validate(batch, sample.version), "");
    EXPECT_EQ(SelectText(batch, "/c:enviCTe/c:CTe/c:infCte/@Id"), "CTe" + kChaveFixture);
    EXPECT_EQ(SelectText(batch, "//c:ide/c:cDV"), "8");
    EXPECT_EQ(SelectText(batch, "/c:enviCTe/c:idLote"), "0");
    EXPECT_EQ(SelectText(batch, "/c:enviCTe/@versao"), std::string(sample.version).substr(0, 4));
    EXPECT_EQ(SelectText(batch, "//c:infModal/@versaoModal"), sample.modalVersion);
    EXPECT_EQ(SelectText(batch, "//c:infModal/c:rodo/c:RNTRC"), "00739357");
    // Id before versao, and the modal without a namespace declaration of its own.
    EXPECT_NE(batch.find("<infCte Id=\"CTe" + kChaveFixture + "\" versao=\""), std::string::npos) << batch;
    EXPECT_NE(batch.find("<rodo><RNTRC>00739357</RNTRC>"), std::string::npos) << batch;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoadTx2Test,
                         ::testing::Values(RoadSample{"3.00", "cte300_rodo.tx2", "3.00"},
                                           RoadSample{"3.00a", "cte300a_rodo.tx2", "3.00"},
                                           RoadSample{"2.00", "cte200_rodo.tx2", "2.00"}));

TEST_F(CTeDataSetTest, QrCodeSupplementOf300aReachesTheBatch)
{
    Build("3.00a");
    component->LoadFromTX2Content(ReadSample("cte300a_rodo.tx2"));
    const std::string batch = component->LoteCTe();
    EXPECT_EQ(SelectText(batch, "//c:infCTeSupl/c:qrCodCTe"),
              "https://www.fazenda.pr.gov.br/cte/qrcode?chCTe=" + kChaveFixture + "&tpAmb=2");
    EXPECT_EQ(Validate(batch, "3.00a"), "");
}

} // namespace
} // namespace qvt::test
