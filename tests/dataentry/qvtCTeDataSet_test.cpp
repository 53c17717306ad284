// The CT-e data-entry component over the shipped mapping files and the
// national schemas: TX2 text to a validated enviCTe batch, the editing rules,
// the part and field look-ups, the "VAZIO" placeholders, the one-modal rule,
// and XML read back into the datasets.

#include "dataentry/CTeDataSetTestHelpers.h"
#include "support/DataTable.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace qvt::test {
namespace {

// Builds TqvtCTeDataSet components over the shipped mapping files installed in a temporary
// start-up folder, one layout per Build, and feeds them TX2 text, method calls or XML. Batches
// from LoteCTe are checked against the national enviCTe and modal schemas, after fixture
// signatures are added, and with XPath look-ups in the CT-e namespace bound to the prefix "c".
// Refusals are compared as exact exception messages through MessageOf. The modal sets are checked
// through ObterXsdDs, and their root rows follow the current CT-e. Golden batches, a changed
// mapping file and threads check the output byte for byte.
const std::string kNs = "http://www.portalfiscal.inf.br/cte";
const std::string kChaveFixture = "41171099999999999999570020000024631000000108";

/// A component of one layout over a temporary start-up folder.
class CTeDataSetTest : public ::testing::Test {
protected:
    // Clears the start-up folder so that later tests do not inherit this test's temporary folder.
    void TearDown() override { SetStartupFolder(""); }

    // Each call points the start-up folder at the temporary folder, installs the layout's mapping
    // (with any extra lines) and replaces the previous component, so a test may Build again to
    // start afresh.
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
        // Reads the current row of the named dataset of the main enviCTe set; it throws or crashes
        // when no component has been built.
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
    // The fixture's signature is cut out whole; 12 is the length of "</Signature>".
    const size_t start = fixture.find("<Signature ");
    const std::string signature = fixture.substr(start, fixture.find("</Signature>") + 12 - start);
    std::string signed_ = batch;
    // A batch that already carries a signature is returned as it came.
    if (batch.find("<Signature") != std::string::npos)
        return batch;
    // The next search starts at pos + signature.size() + 6, past the inserted signature and the
    // six characters of the "</CTe>" it pushed forward. For "</CTe>" at 100 and a 500-character
    // signature, the tag moves to 600 and the search resumes at 606.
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
    // Only the first four characters of the version name the schema, so "3.00a" is checked against
    // enviCTe_v3.00.xsd.
    const std::string schema = NationalSchemaDir(version) + "enviCTe_v" + (version.substr(0, 4)) + ".xsd";
    try {
        // Returns the validator's result on success, and the message of a validation exception
        // when one is raised.
        return TqvtCTeXmlUtils::ValidarEsquemaXML(batch, kNs, schema);
    } catch (const EqvtCTeSchemaValidationException& e) {
        return e.Message();
    }
}

std::string Select(const std::string& xml, const std::string& xpath)
{
    XmlDocument document;
    document.LoadXMLOrThrow(xml);
    // The CT-e elements are in a default namespace, so XPath needs a prefix bound to it to select
    // them.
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

int CountOf(const std::string& text, const std::string& what)
{
    int count = 0;
    // The search resumes one character after each hit, so overlapping occurrences are counted too.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++count;
    return count;
}

/// Runs `body` and returns the message of the EqvtCTeException it raises.
template <class E = EqvtCTeException>
std::string MessageOf(const std::function<void()>& body)
{
    // Exceptions of any other type pass through to the test. A body that returns normally yields
    // "<no exception>", which no expected message equals.
    try {
        body();
    } catch (const E& e) {
        return e.Message();
    }
    return "<no exception>";
}

// --- TX2 to a validated batch ---------------------------------------------------

struct RoadSample {
    const char* version;
    const char* file;
    const char* modalVersion;
};

// Names each instance after its sample file in the test output.
void PrintTo(const RoadSample& sample, std::ostream* os) { *os << sample.file; }

class RoadTx2Test : public CTeDataSetTest, public ::testing::WithParamInterface<RoadSample> {};

TEST_P(RoadTx2Test, BecomesAValidBatchWithItsAccessKey)
{
    const RoadSample& sample = GetParam();
    // Read through a file, so LoadFromTX2 is exercised as well as LoadFromTX2Content.
    Build(sample.version);
    const std::string tx2 = temp.File("cte.tx2");
    WriteAll(tx2, ReadSample(sample.file));
    component->LoadFromTX2(tx2);
    const std::string batch = component->LoteCTe();

    EXPECT_EQ(Validate(batch, sample.version), "");
    EXPECT_EQ(SelectText(batch, "/c:enviCTe/c:CTe/c:infCte/@Id"), "CTe" + kChaveFixture);
    // The check digit is the last digit of the fixture key.
    EXPECT_EQ(SelectText(batch, "//c:ide/c:cDV"), "8");
    EXPECT_EQ(SelectText(batch, "/c:enviCTe/c:idLote"), "0");
    // The batch version is the layout cut to four characters, so "3.00a" writes "3.00".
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

// A schema error names the element only ("xNome" of which party?): the
// message says where it stands in the batch, the CT-e's place included.
TEST_F(CTeDataSetTest, ASchemaErrorOfABatchFromTx2NamesWhereTheValueStands)
{
    // 61 characters against the schema's maximum of 60 for xNome.
    const std::string longName = "xNome_190=" + std::string(61, 'N') + "\r\n";
    const std::string sample = RoadBatchTx2(2);
    // In the two-CT-e sample, this is the position of the second "xNome_190=" line. The
    // replacement runs to the end of that line, so the overlong name belongs to the second CT-e's
    // recipient, CTe[2].
    const size_t second = sample.find("xNome_190=", sample.find("xNome_190=") + 1);
    const struct {
        std::string text;
        std::string reason;
        std::string path;
    } cases[] = {
        {sample.substr(0, second) + longName + sample.substr(sample.find("\r\n", second) + 2),
         "this exceeds the allowed maximum length of '60'.", "/enviCTe/CTe[2]/infCte/dest/xNome"},
        {StringReplaceAll(sample, "CNPJ_187=06539526000120\r\n", ""), "This element is not expected.",
         "/enviCTe/CTe[1]/infCte/dest/IE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh component for each case, so the first case's rows are gone.
        Build("3.00");
        component->LoadFromTX2Content(c.text);
        const std::string message = Validate(component->LoteCTe(), "3.00");
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find(" Caminho: " + c.path), std::string::npos) << message;
    }
}

TEST_F(CTeDataSetTest, QrCodeSupplementOf300aReachesTheBatch)
{
    Build("3.00a");
    component->LoadFromTX2Content(ReadSample("cte300a_rodo.tx2"));
    const std::string batch = component->LoteCTe();
    EXPECT_EQ(SelectText(batch, "//c:infCTeSupl/c:qrCodCTe"),
              "https://www.fazenda.pr.gov.br/cte/qrcode?chCTe=" + kChaveFixture + "&tpAmb=2");
    EXPECT_EQ(Validate(batch, "3.00a"), "");
}

// --- every modal into its own infModal ----------------------------------------

const std::vector<std::pair<std::string, std::string>> kModalSchemas = {
    {"rodo", "cteModalRodoviario"}, {"aereo", "cteModalAereo"}, {"aquav", "cteModalAquaviario"},
    {"ferrov", "cteModalFerroviario"}, {"duto", "cteModalDutoviario"}, {"multimodal", "cteMultiModal"}};

TEST_F(CTeDataSetTest, EachCTeOfABatchCarriesItsOwnModalValidAgainstItsSchema)
{
    Build("3.00");
    component->LoadFromTX2Content(ReadSample("cte300_modais.tx2"));
    const std::string batch = component->LoteCTe();
    EXPECT_EQ(Validate(batch, "3.00"), "");

    for (size_t i = 0; i < kModalSchemas.size(); ++i) {
        const auto& [modal, schema] = kModalSchemas[i];
        SCOPED_TRACE(modal);
        const std::string n = std::to_string(i + 1);
        // Exactly this CT-e's modal, written without a namespace declaration
        // of its own (it is in the CT-e namespace already).
        const std::string infModal = Select(batch, "/c:enviCTe/c:CTe[" + n + "]//c:infModal");
        EXPECT_NE(infModal.find("<" + modal + ">"), std::string::npos) << infModal;
        EXPECT_EQ(SelectText(batch, "/c:enviCTe/c:CTe[" + n + "]//c:infModal/*[2]"), "<none>");
        // The i-th CT-e has number 100 + i, which ties each modal to its own CT-e.
        EXPECT_EQ(SelectText(batch, "/c:enviCTe/c:CTe[" + n + "]//c:ide/c:nCT"), std::to_string(100 + i));

        // The modal on its own is valid against the modal's national schema.
        std::string modalXml = Select(batch, "/c:enviCTe/c:CTe[" + n + "]//c:infModal/*");
        EXPECT_EQ(TqvtCTeXmlUtils::ValidarEsquemaXML(modalXml, kNs, NationalSchemaDir("3.00") + schema + "_v3.00.xsd"),
                  "");
    }
    // Counts every "xmlns=" in the batch text.
    EXPECT_EQ(CountOf(batch, "xmlns="), 1) << "only enviCTe declares the namespace";
}

TEST_F(CTeDataSetTest, MovingThroughTheCTeRowsShowsEachCTesModalRows)
{
    Build("3.00");
    component->LoadFromTX2Content(ReadSample("cte300_modais.tx2"));
    ASSERT_EQ(component->Count(), 6);
    TQvtXSDClientDataSetCTe* rodo = component->ObterXsdDs("rodo")->DsPrincipal();
    TQvtXSDClientDataSetCTe* duto = component->ObterXsdDs("duto")->DsPrincipal();
    std::vector<std::string> seen;
    // Moving the main cursor refilters each modal root so that it shows only the current CT-e's
    // row, linked by HANDLE_CTe.
    for (component->First(); !component->Eof(); component->Next()) {
        EXPECT_EQ(rodo->RecordCount(), 1);
        EXPECT_EQ(rodo->FieldByName("HANDLE_CTe")->AsString(), Value("CTe", "HANDLE"));
        seen.push_back(rodo->FieldByName("RNTRC_372")->AsString() + "/" + duto->FieldByName("dIni_471")->AsString());
    }
    // Only the first CT-e fills RNTRC and only the fifth fills the pipeline start date; every
    // other CT-e still has an empty row in both sets.
    EXPECT_EQ(seen, (std::vector<std::string>{"00739357/", "/", "/", "/", "/2017-10-07", "/"}));
}

TEST_F(CTeDataSetTest, TwoFilledModalsInOneCTeAreRefused)
{
    Build("3.00");
    std::string tx2 = ReadSample("cte300_rodo.tx2");
    // An air-modal field put before the last SALVAR gives the road CT-e a second filled modal.
    tx2.insert(tx2.rfind("SALVAR"), "dPrevAereo_416=2017-10-10\r\n");
    component->LoadFromTX2Content(tx2);
    try {
        component->LoteCTe();
        FAIL() << "two modals accepted";
    } catch (const EqvtCTeDataSetError& e) {
        // The refusal comes when the batch is written, not when the TX2 is read.
        EXPECT_EQ(e.Message(), "Favor preencher com dados somente um modal");
    }
}

// A value that reads like the mark the batch once put where a modal goes
// stays the value: the modal goes into infModal, nowhere else.
TEST_F(CTeDataSetTest, AValueLikeAModalMarkStaysText)
{
    Build("3.00");
    std::string tx2 = ReadSample("cte300_rodo.tx2");
    // 27 is the length of "proPred_258=TUBOS PLASTICOS".
    tx2.replace(tx2.find("proPred_258=TUBOS PLASTICOS"), 27, "proPred_258=***XMLMODAL_1***");
    component->LoadFromTX2Content(tx2);
    const std::string batch = component->LoteCTe();
    EXPECT_EQ(SelectText(batch, "//c:infCarga/c:proPred"), "***XMLMODAL_1***");
    EXPECT_EQ(SelectText(batch, "//c:infModal/c:rodo/c:RNTRC"), "00739357");
    EXPECT_EQ(CountOf(batch, "<rodo>"), 1);
    EXPECT_EQ(Validate(batch, "3.00"), "");
}

// Each CT-e's modal is put in as soon as the CT-e is written; a CT-e with
// two modals is still refused only after the main set's own failures, so a
// batch with both kinds reports the main set's.
TEST_F(CTeDataSetTest, TheMainSetsFailureComesBeforeAModalsOne)
{
    Build("3.00");
    const std::string sample = ReadSample("cte300_rodo.tx2");
    const size_t body = sample.find("INCLUIR\r\n");
    std::string twoModals = sample.substr(body);
    twoModals.insert(twoModals.rfind("SALVAR"), "dPrevAereo_416=2017-10-10\r\n");
    std::string badText = sample.substr(body);
    // Control character 0x01 cannot be written in XML, which makes the main set fail on the second
    // CT-e.
    badText.replace(badText.find("proPred_258=TUBOS PLASTICOS"), 27, std::string("proPred_258=TUBOS\x01PVC"));
    component->LoadFromTX2Content(sample.substr(0, body) + twoModals + badText);
    // Even though the two-modal CT-e comes first, the error reported is the second CT-e's text
    // error.
    EXPECT_EQ(MessageOf<EqvtXSDException>([&] { component->LoteCTe(); }),
              "O campo \"proPred_258\" contém caracteres que não podem ser gravados em XML.");

    Build("3.00");
    // badText is corrected in place, replacing the nine characters "TUBOS\x01PVC" with "TUBOS",
    // and the valid CT-e comes first, so only the two-modal refusal remains.
    component->LoadFromTX2Content(sample.substr(0, body) + badText.replace(badText.find("TUBOS\x01PVC"), 9, "TUBOS") +
                                  twoModals);
    EXPECT_EQ(MessageOf<EqvtCTeDataSetError>([&] { component->LoteCTe(); }),
              "Favor preencher com dados somente um modal");
}

TEST_F(CTeDataSetTest, ACTeWithoutModalDataGetsAnEmptyInfModal)
{
    Build("3.00");
    std::string tx2 = ReadSample("cte300_rodo.tx2");
    // 20 is the length of "RNTRC_372=00739357\r\n", the road sample's only modal value.
    tx2.replace(tx2.find("RNTRC_372=00739357\r\n"), 20, "");
    component->LoadFromTX2Content(tx2);
    const std::string batch = component->LoteCTe();
    // The empty infModal still carries versaoModal.
    EXPECT_EQ(Select(batch, "//c:infModal"), "<infModal xmlns=\"" + kNs + "\" versaoModal=\"3.00\"/>");
}

TEST_F(CTeDataSetTest, At104AComplementInTheBatchCountsAsAModal)
{
    Build("1.04");
    // The identification fields shared by both 1.04 texts.
    const std::string ide = "cUF_5=31\r\ncCT_6=31010540\r\nmod_10=57\r\nserie_11=1\r\ndhEmi_13=2014-01-10T10:00:00\r\n"
                            "tpEmis_15=1\r\nCNPJ_95=00438756000117\r\n";
    // A complementary CT-e alone: its empty infModal is fine.
    component->LoadFromTX2Content("INCLUIR\r\n" + ide + "nCT_12=4502\r\n"
                                  "INCLUIRPARTE=infCteComp\r\nchave_519=31140100438756000117570010000045011310105401\r\n"
                                  "SALVARPARTE=infCteComp\r\nSALVAR\r\n");
    EXPECT_NO_THROW(component->LoteCTe());

    // Beside it, a CT-e with a road modal is refused.
    component->LoadFromTX2Content("INCLUIR\r\n" + ide + "nCT_12=4503\r\nRNTRC_372=00739357\r\nSALVAR\r\n");
    EXPECT_EQ(MessageOf<EqvtCTeDataSetError>([&] { component->LoteCTe(); }),
              "Favor preencher com dados somente um modal");
}

// --- access keys and "VAZIO" --------------------------------------------------------

TEST_F(CTeDataSetTest, ACompleteIdIsKeptAndAShorterOneRecomputed)
{
    Build("3.00");
    std::string tx2 = ReadSample("cte300_modais.tx2");
    // The first CT-e names its own complete id (of another number); the
    // second a truncated one.
    const std::string own = "CTe41171099999999999999570020000009991000000107";
    // Just after the first "INCLUIR\r\n", nine characters long.
    tx2.insert(tx2.find("INCLUIR\r\n") + 9, "Id_3=" + own + "\r\n");
    // The first INCLUIR after the first SALVAR is the second CT-e's.
    tx2.insert(tx2.find("INCLUIR\r\n", tx2.find("SALVAR\r\n")) + 9, "Id_3=CTe4117\r\n");
    component->LoadFromTX2Content(tx2);
    const std::string batch = component->LoteCTe();
    EXPECT_EQ(SelectText(batch, "/c:enviCTe/c:CTe[1]/c:infCte/@Id"), own);
    const std::string second = SelectText(batch, "/c:enviCTe/c:CTe[2]/c:infCte/@Id");
    // The truncated id is ignored. The 47-character id ("CTe" plus 44 digits) is rebuilt from the
    // CT-e's own fields, and its last character is the check digit written to cDV.
    EXPECT_EQ(second.substr(0, 37), "CTe4117109999999999999957002000000101");
    EXPECT_EQ(second.size(), 47u);
    EXPECT_EQ(SelectText(batch, "/c:enviCTe/c:CTe[2]//c:ide/c:cDV"), second.substr(46));
}

TEST_F(CTeDataSetTest, LoteCTeTwiceGivesTheSameText)
{
    Build("3.00");
    component->LoadFromTX2Content(ReadSample("cte300_modais.tx2"));
    const std::string first = component->LoteCTe();
    // Writing the batch changes nothing that a second call would see.
    EXPECT_EQ(component->LoteCTe(), first);
}

/// The road sample with lines replaced or added before its SALVAR.
std::string RoadWith(const std::string& sample, const std::vector<std::pair<std::string, std::string>>& replace,
                     const std::string& add)
{
    std::string tx2 = sample;
    for (const auto& [from, to] : replace) {
        const size_t pos = tx2.find(from);
        // A sample that no longer holds the text fails loudly instead of leaving the case
        // unchanged.
        if (pos == std::string::npos)
            throw std::runtime_error("sample lacks " + from);
        tx2.replace(pos, from.size(), to);
    }
    // Added lines go before the last SALVAR, so they belong to the last CT-e.
    tx2.insert(tx2.rfind("SALVAR"), add);
    return tx2;
}

// A case: the layout, the lines replaced in the sample, the lines added, the IE field read after
// the batch is written, and its expected stored value.
struct VazioCase {
    const char* name;
    const char* version;
    std::vector<std::pair<std::string, std::string>> replace;
    const char* add;
    const char* field;
    const char* expected;
};

void PrintTo(const VazioCase& c, std::ostream* os) { *os << c.name; }

class VazioTest : public CTeDataSetTest, public ::testing::WithParamInterface<VazioCase> {};

TEST_P(VazioTest, BlankStateRegistrationsFollowTheRules)
{
    const VazioCase& c = GetParam();
    Build(c.version);
    // The 2.00 cases use the 2.00 road sample; every other layout uses the 3.00 one.
    const std::string sample = ReadSample(std::string(c.version) == "2.00" ? "cte200_rodo.tx2" : "cte300_rodo.tx2");
    component->LoadFromTX2Content(RoadWith(sample, c.replace, c.add));
    const std::string batch = component->LoteCTe();
    // LoteCTe may fill the placeholder into the datasets, so the field is read after the batch is
    // written, on the first CT-e.
    component->First();
    TField* field = component->Campo(c.field);
    EXPECT_EQ(field->AsString(), c.expected);
    if (std::string(c.expected) == "VAZIO") {
        // A stored "VAZIO" stays in the datasets and never reaches the batch text.
        EXPECT_EQ(batch.find("VAZIO"), std::string::npos) << "placeholder left in the batch";
    }
}

// Dispatcher lines without an IE, for the cases that expect a placeholder for the dispatcher's IE.
const std::string kExped = "CNPJ_165=06539526000392\r\nxNome_147=EXPEDIDOR\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, VazioTest,
    ::testing::Values(
        VazioCase{"SenderIeBlank", "3.00", {{"IE_114=9057800426\r\n", ""}}, "", "IE_114", "VAZIO"},
        VazioCase{"SenderIeBlankTakerWithoutIe", "3.00",
                  {{"IE_114=9057800426\r\n", ""}, {"indIEToma_1406=1", "indIEToma_1406=9"}}, "", "IE_114", ""},
        VazioCase{"SenderIeBlankServiceThree", "3.00",
                  {{"IE_114=9057800426\r\n", ""}, {"TpServ_26=0", "TpServ_26=3"}}, "", "IE_114", "VAZIO"},
        VazioCase{"SenderIeKept", "3.00", {}, "", "IE_114", "9057800426"},
        VazioCase{"IssuerIeBlank", "3.00", {{"IE_96=9057800426\r\n", ""}}, "", "IE_96", "VAZIO"},
        VazioCase{"IssuerIeGivenAsVazio", "3.00", {{"IE_96=9057800426", "IE_96=VAZIO"}}, "", "IE_96", "VAZIO"},
        VazioCase{"DispatcherIe300", "3.00", {}, kExped.c_str(), "IE_167", "VAZIO"},
        VazioCase{"DispatcherIe300TakerWithoutIe", "3.00", {{"indIEToma_1406=1", "indIEToma_1406=9"}},
                  kExped.c_str(), "IE_167", ""},
        VazioCase{"DispatcherIe200", "2.00", {}, kExped.c_str(), "IE_167", "VAZIO"},
        VazioCase{"ReceiverIe", "3.00", {}, "CNPJ_182=06539526000392\r\n", "IE_184", "VAZIO"},
        VazioCase{"PreviousDocumentIssuerIe", "3.00", {},
                  "INCLUIRPARTE=emiDocAnt\r\nCNPJ_284=06539526000392\r\nSALVARPARTE=emiDocAnt\r\n", "IE_286",
                  "VAZIO"},
        VazioCase{"OccIssuerIe", "3.00", {},
                  "INCLUIROCC\r\nnOcc_378=1\r\ndEmi_379=2017-10-07\r\nCNPJ_316=06539526000392\r\nUF_382=PR\r\n"
                  "SALVAROCC\r\n",
                  "IE_318", "VAZIO"}),
    [](const ::testing::TestParamInfo<VazioCase>& info) { return info.param.name; });

TEST_F(CTeDataSetTest, AnIeWrittenEmptyComesOutAsAnEmptyElement)
{
    Build("3.00");
    const std::string sample = ReadSample("cte300_rodo.tx2");
    // The IssuerIeBlank case shows this IE stored as "VAZIO"; in the batch it becomes an empty IE
    // element.
    component->LoadFromTX2Content(RoadWith(sample, {{"IE_96=9057800426\r\n", ""}}, ""));
    const std::string batch = component->LoteCTe();
    EXPECT_EQ(Select(batch, "//c:emit/c:IE"), "<IE xmlns=\"" + kNs + "\"/>");
}

// A value enters the batch as plain text: a bare "&", "<" and ">" are
// escaped, references a stored TX2 file already wrote are not escaped again.
TEST_F(CTeDataSetTest, Tx2ValuesEnterTheBatchEscapedOnce)
{
    // tx2 is the value as given, written is how it appears in the batch text, and read is its text
    // after XML parsing.
    struct Case {
        const char* tx2;
        const char* written;
        const char* read;
    } cases[] = {
        {"TUBOS & CONEXOES", "TUBOS &amp; CONEXOES", "TUBOS & CONEXOES"},
        {"TUBOS &amp; CONEXOES", "TUBOS &amp; CONEXOES", "TUBOS & CONEXOES"},
        {"TUBOS <PVC>", "TUBOS &lt;PVC&gt;", "TUBOS <PVC>"},
        {"TUBOS &lt;PVC&gt;", "TUBOS &lt;PVC&gt;", "TUBOS <PVC>"},
        {"TUBOS &#233;", "TUBOS é", "TUBOS é"},
        {"TUBOS &amp;amp;", "TUBOS &amp;amp;", "TUBOS &amp;"},
    };
    Build("3.00");
    const std::string sample = ReadSample("cte300_rodo.tx2");
    for (const Case& c : cases) {
        // Emptying the sets for each case keeps one CT-e, so the proPred look-ups find this case's
        // value.
        component->CreateDataSets();
        component->LoadFromTX2Content(
            RoadWith(sample, {{"proPred_258=TUBOS PLASTICOS", std::string("proPred_258=") + c.tx2}}, ""));
        const std::string batch = component->LoteCTe();
        EXPECT_NE(batch.find(std::string("<proPred>") + c.written + "</proPred>"), std::string::npos) << c.tx2;
        EXPECT_EQ(SelectText(batch, "//c:infCarga/c:proPred"), c.read) << c.tx2;
        EXPECT_EQ(Validate(batch, "3.00"), "") << c.tx2;
    }
}

// --- TX2 commands and errors -----------------------------------------------------

TEST_F(CTeDataSetTest, ATextStartingWithIncluirHasNoHeaderAndMakesOneCTe)
{
    Build("3.00");
    component->LoadFromTX2Content("INCLUIR\r\nnCT_12=7\r\nSALVAR\r\n");
    EXPECT_EQ(component->Count(), 1);
    EXPECT_EQ(Value("CTe", "nCT_12"), "7");
}

TEST_F(CTeDataSetTest, FieldLinesAndPartCommandsTolerateBlanksAndCase)
{
    Build("3.00");
    component->LoadFromTX2Content("formato=tx2\nINCLUIR\n   xObs_87 =  a=b = c  \n"
                                  "incluirparte = ObsCont\nxTexto_90=um\nSalvarParte=ObsCont\n"
                                  "IncluirParte=ObsCont\r xTexto_90=dois\rSALVARPARTE =ObsCont\rSALVAR\r\n");
    EXPECT_EQ(Value("CTe", "xObs_87"), "a=b = c");
    TQvtXSDClientDataSetCTe* obsCont = component->XsdDataSet()->GetDataSetByName("ObsCont");
    EXPECT_EQ(obsCont->RecordCount(), 2);
}

TEST_F(CTeDataSetTest, HeaderFieldsAreIgnoredAndTheBatchIsCompleted)
{
    Build("3.00a");
    // Header lines before the first command are ignored: idLote falls back to 0, and versao comes
    // from the layout, cut to four characters.
    component->LoadFromTX2Content("idLote=55\r\nversao=9.99\r\n\r\nINCLUIR\r\nnCT_12=1\r\nSALVAR\r\n");
    EXPECT_EQ(Value("enviCTe", "idLote"), "0");
    EXPECT_EQ(Value("enviCTe", "versao"), "3.00");
}

TEST_F(CTeDataSetTest, BatchValuesGivenInTheBodyStay)
{
    Build("3.00");
    // Values given inside INCLUIRENVICTE/SALVARENVICTE are kept rather than replaced.
    component->LoadFromTX2Content("INCLUIRENVICTE\r\nidLote=123\r\nSALVARENVICTE\r\nINCLUIR\r\nnCT_12=1\r\nSALVAR\r\n");
    EXPECT_EQ(Value("enviCTe", "idLote"), "123");
    EXPECT_EQ(Value("enviCTe", "versao"), "3.00");
}

struct Tx2ErrorCase {
    const char* name;
    const char* text;
    const char* message;
};

void PrintTo(const Tx2ErrorCase& c, std::ostream* os) { *os << c.name; }

class Tx2ErrorTest : public CTeDataSetTest, public ::testing::WithParamInterface<Tx2ErrorCase> {};

TEST_P(Tx2ErrorTest, NamesTheLine)
{
    Build("3.00");
    EXPECT_EQ(MessageOf([&] { component->LoadFromTX2Content(GetParam().text); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Tx2ErrorTest,
    ::testing::Values(
        Tx2ErrorCase{"UnknownCommand", "a=1\r\n\r\nINCLUIR\r\nnCT_12=1\r\n\r\nSALVAR\r\nFECHAR\r\n",
                     "Comando inválido: \"FECHAR\"\rLinha 7"},
        Tx2ErrorCase{"UnknownPart", "INCLUIR\nINCLUIRPARTE = semNome\n",
                     "Comando inválido: \"INCLUIRPARTE=semNome\"\rLinha 2"},
        Tx2ErrorCase{"UnknownField", "INCLUIR\r\nnCT_12=1\r\ncampoQueNaoExiste=1\r\n",
                     "Erro: Campo \"campoQueNaoExiste\" não encontrado no Dataset. Verifique se a versão do manual "
                     "configurada está correta. (Versão configurada: 3.00)\rLinha 3"},
        Tx2ErrorCase{"FieldOfAClosedDataset", "\r\nxTexto_90=sem linha\r\n",
                     "Erro: Campo \"xTexto_90\" não encontrado no Dataset. Verifique se a versão do manual "
                     "configurada está correta. (Versão configurada: 3.00)\rLinha 2"},
        Tx2ErrorCase{"NoCommandAtAll", "formato=tx2\r\nnCT_12=1\r\nserie_11=2",
                     "Erro na carga do arquivo TX2: nenhuma linha de comando encontrada.\rLinha 3"},
        Tx2ErrorCase{"EmptyText", "", "Erro na carga do arquivo TX2: nenhuma linha de comando encontrada.\rLinha 1"}),
    [](const ::testing::TestParamInfo<Tx2ErrorCase>& info) { return info.param.name; });

// --- a row left open -------------------------------------------------------------
//
// Appending to a dataset whose row is still open did nothing, so the values
// of the next group overwrote the open row: one price component where the
// text has two, an NF-e or a whole CT-e lost, and the batch still valid.
// Such a text is refused at the line that opens the next row, naming the
// open dataset and the line that opened it.

const std::string kRefusal = "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar. ";
const std::string kChaveNFe = "43160472202112000136550000000010571048440722";

struct OpenRowCase {
    const char* name;
    const char* version;
    std::string text;
    std::string message;
};

void PrintTo(const OpenRowCase& c, std::ostream* os) { *os << c.name; }

class OpenRowTest : public CTeDataSetTest, public ::testing::WithParamInterface<OpenRowCase> {};

TEST_P(OpenRowTest, IsRefusedNamingTheDatasetAndTheLines)
{
    Build(GetParam().version);
    // The refusal names the open dataset, the line that opened it, and the line that tried to open
    // the next row.
    EXPECT_EQ(MessageOf<EqvtCTeDataSetIncluirException>([&] { component->LoadFromTX2Content(GetParam().text); }),
              kRefusal + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OpenRowTest,
    ::testing::Values(
        OpenRowCase{"ComponentBeforeTheNext", "3.00",
                    "INCLUIR\nnCT_12=1\nINCLUIRCOMP\nxNome_219=FRETE\nvComp_220=10.00\n"
                    "INCLUIRCOMP\nxNome_219=PEDAGIO\nvComp_220=2.00\nSALVARCOMP\nSALVAR\n",
                    "Dataset \"Comp\", aberto na linha 3.\rLinha 6"},
        OpenRowCase{"NFeByPartCommandsInAnyCase", "3.00a",
                    "formato=txt\r\n\r\nINCLUIR\r\nINCLUIRPARTE=infNFe\r\nchave_156=" + kChaveNFe +
                        "\r\nincluirparte = infNFe\r\nchave_156=" + kChaveNFe + "\r\nSALVARPARTE=infNFe\r\nSALVAR\r\n",
                    "Dataset \"infNFe\", aberto na linha 4.\rLinha 6"},
        OpenRowCase{"CTeBeforeTheNext", "3.00", "formato=txt\n\nINCLUIR\nnCT_12=1\nINCLUIR\nnCT_12=2\nSALVAR\n",
                    "Dataset \"CTe\", aberto na linha 3.\rLinha 5"},
        OpenRowCase{"RoadOccurrenceInTheModal", "3.00",
                    "INCLUIR\nRNTRC_372=00739357\nINCLUIROCC\nnOcc_378=1\nINCLUIROCC\nnOcc_378=2\nSALVAROCC\nSALVAR\n",
                    "Dataset \"occ\", aberto na linha 3.\rLinha 5"},
        OpenRowCase{"VehicleOfTheOlderRoadModal", "2.00",
                    "INCLUIR\nINCLUIRVEIC\nplaca_394=AAA1234\nINCLUIRVEIC\nplaca_394=BBB1234\nSALVARVEIC\nSALVAR\n",
                    "Dataset \"veic\", aberto na linha 2.\rLinha 4"}),
    [](const ::testing::TestParamInfo<OpenRowCase>& info) { return info.param.name; });

// What the end of a CT-e (its SALVAR, or the end of the text) finds open is
// saved with it, as the same text with every group closed.
struct SavedWithItsCTeCase {
    const char* name;
    const char* sample;
    // Erased where it first occurs, which leaves that group, or the CT-e itself, open.
    const char* removed; ///< the closing line taken out (its first occurrence)
    const char* added;   ///< a line put in before "RNTRC_372" instead, when not empty
};

void PrintTo(const SavedWithItsCTeCase& c, std::ostream* os) { *os << c.name; }

class SavedWithItsCTeTest : public CTeDataSetTest, public ::testing::WithParamInterface<SavedWithItsCTeCase> {};

TEST_P(SavedWithItsCTeTest, GivesTheBatchOfTheClosedText)
{
    const SavedWithItsCTeCase& c = GetParam();
    const std::string closed =
        std::string(c.sample) == "two-road" ? RoadBatchTx2(2) : ReadSample(c.sample);
    std::string text = closed;
    // An empty C string means that nothing is erased or inserted.
    if (*c.removed)
        text.erase(text.find(c.removed), std::string(c.removed).size());
    if (*c.added)
        text.insert(text.find("RNTRC_372"), c.added);
    Build("3.00");
    component->LoadFromTX2Content(closed);
    // The batch of the fully closed text, from a fresh component, is what the altered text must
    // reproduce.
    const std::string expected = component->LoteCTe();
    Build("3.00");
    component->LoadFromTX2Content(text);
    EXPECT_EQ(component->LoteCTe(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SavedWithItsCTeTest,
    ::testing::Values(SavedWithItsCTeCase{"ComponentOpenAtSalvar", "cte300_rodo.tx2", "SALVARPARTE=Comp\r\n", ""},
                      SavedWithItsCTeCase{"NFeOpenAtSalvarAndTheNextCTeHasOne", "two-road",
                                          "SALVARPARTE=infNFe\r\n", ""},
                      SavedWithItsCTeCase{"OccurrenceOpenAtSalvar", "cte300_modais.tx2", "SALVAROCC\r\n", ""},
                      SavedWithItsCTeCase{"TextEndingWithTheCTeOpen", "cte300_rodo.tx2", "\r\nSALVAR\r\n", ""},
                      SavedWithItsCTeCase{"ModalRootAskedForAgain", "cte300_rodo.tx2", "",
                                          "INCLUIRPARTE=rodo\r\n"}),
    [](const ::testing::TestParamInfo<SavedWithItsCTeCase>& info) { return info.param.name; });

TEST_F(CTeDataSetTest, CallsAppendingToAnOpenRowAreRefusedAndSalvarSavesTheOpenGroups)
{
    Build("3.00");
    component->Incluir();
    component->Campo("nCT_12")->SetAsString("1");
    component->IncluirParte("Comp");
    component->Campo("xNome_219")->SetAsString("FRETE");
    // The refused call leaves the open row and its value as they were.
    EXPECT_EQ(MessageOf<EqvtCTeDataSetIncluirException>([&] { component->IncluirParte("Comp"); }),
              kRefusal + "Dataset \"Comp\".");
    EXPECT_EQ(Value("Comp", "xNome_219"), "FRETE");
    component->SalvarParte("Comp");
    component->IncluirParte("Comp");
    component->Campo("xNome_219")->SetAsString("PEDAGIO");
    component->IncluirParte("occ");
    component->Campo("nOcc_378")->SetAsString("1");
    // The path form "rodo.occ" is refused just like "occ" when that row is open.
    EXPECT_EQ(MessageOf<EqvtCTeDataSetIncluirException>([&] { component->IncluirParte("rodo.occ"); }),
              kRefusal + "Dataset \"occ\".");
    // Salvar also saves the Comp and occ rows still open below the CT-e.
    component->Salvar();
    // A row opened for editing is open as well.
    component->Editar();
    component->EditarParte("Comp");
    EXPECT_EQ(MessageOf<EqvtCTeDataSetIncluirException>([&] { component->IncluirParte("Comp"); }),
              kRefusal + "Dataset \"Comp\".");
    // The group opened for editing is saved with the CT-e, which leaves every dataset browsing.
    component->Salvar();

    TQvtXSDClientDataSetCTe* comp = component->XsdDataSet()->GetDataSetByName("Comp");
    EXPECT_EQ(comp->State(), dsBrowse);
    ASSERT_EQ(comp->RecordCount(), 2);
    comp->First();
    EXPECT_EQ(comp->FieldByName("xNome_219")->AsString(), "FRETE");
    comp->Next();
    EXPECT_EQ(comp->FieldByName("xNome_219")->AsString(), "PEDAGIO");
}

TEST_F(CTeDataSetTest, AnEmissionDateThatCannotBeReadNamesItsFieldAndLine)
{
    const std::string form = "xsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".";
    std::string text = ReadSample("cte300_rodo.tx2");
    // 34 is the length of "dhEmi_13=2017-10-07T16:28:10-03:00".
    text.replace(text.find("dhEmi_13=2017-10-07T16:28:10-03:00"), 34, "dhEmi_13=07/10/2017 16:28");
    Build("3.00");
    component->LoadFromTX2Content(text);
    // From a TX2 text, the message adds the field, its value and the line where the value was
    // given.
    EXPECT_EQ(MessageOf([&] { component->LoteCTe(); }), form + " Campo dhEmi_13 = \"07/10/2017 16:28\"\rLinha 13");

    // Never written: the CT-e it is missing from.
    Build("3.00");
    component->LoadFromTX2Content("formato=txt\n\nINCLUIR\nnCT_12=1\nSALVAR\n");
    EXPECT_EQ(MessageOf<EqvtCTeCheckParams>([&] { component->LoteCTe(); }),
              "Data esta vazia! Campo dhEmi_13 do CTe incluído na linha 3");

    // Written by a call: the field and its value.
    Build("3.00");
    component->Incluir();
    component->Campo("dhEmi_13")->SetAsString("ontem");
    component->Salvar();
    // A value set by a call has no line, so the message ends at the value.
    EXPECT_EQ(MessageOf([&] { component->LoteCTe(); }), form + " Campo dhEmi_13 = \"ontem\"");
}

TEST_F(CTeDataSetTest, FieldErrorsAreNotFoundExceptionsAndRowsSoFarStay)
{
    Build("3.00");
    EXPECT_THROW(component->LoadFromTX2Content("INCLUIR\r\nnCT_12=5\r\nSALVAR\r\nINCLUIR\r\nxyz=1\r\n"),
                 EqvtCTeDataSetNaoEncontradoException);
    // The CT-e saved before the failing line stays, and the second one is left open for insertion.
    EXPECT_EQ(component->Count(), 1);
    EXPECT_EQ(component->XsdDataSet()->GetDataSetByName("CTe")->State(), dsInsert);
}

TEST_F(CTeDataSetTest, AMissingTx2FileIsReported)
{
    Build("3.00");
    const std::string missing = temp.File("nao-existe.tx2");
    EXPECT_EQ(MessageOf<EqvtCTeFileNotFoundException>([&] { component->LoadFromTX2(missing); }),
              "Arquivo \"" + missing + "\" não foi encontrado.");
}

// --- the command table --------------------------------------------------------------

TEST_F(CTeDataSetTest, TheCommandTableHoldsTheBuiltInRowsThenTheMappingsOwn)
{
    Build("3.00");
    const auto& table = component->ComandosTx2();
    ASSERT_GE(table.size(), 4u);
    // The built-in rows come first: INCLUIR with the main set and its CTe dataset, then a save
    // row, then IncluirParte=enviCTe.
    EXPECT_EQ(table[0].Comando, "INCLUIR");
    EXPECT_EQ(table[0].XsdDsName, "enviCTe");
    EXPECT_EQ(table[0].DatasetName, "CTe");
    EXPECT_EQ(table[1].Operacao, TqvtCTeDataSet::OP_SALVAR);
    EXPECT_EQ(table[2].Comando, "IncluirParte=enviCTe");
    auto row = [&](const std::string& comando) {
        for (const auto& r : table)
            if (r.Comando == comando)
                return r.XsdDsName + "|" + r.DatasetName + "|" + std::to_string(r.Operacao);
        return std::string("<none>");
    };
    EXPECT_EQ(row("IncluirParte=occ"), "rodo|occ|10");
    // Mapping command names are stored in lower case, and the dataset keeps its path within the
    // set ("rodo.occ").
    EXPECT_EQ(row("incluirocc"), "rodo|rodo.occ|10");
    EXPECT_EQ(row("salvarinfq"), "enviCTe|infq|20");
    EXPECT_EQ(row("IncluirParte=infCTeMultimodal"), "enviCTe|infCTeMultimodal|10");
}

/// The shipped 3.00 mapping with lines added at the top of its [comandos].
std::string WithCommands(const std::string& mappingFile, const std::string& lines)
{
    std::string text = ReadAll(mappingFile);
    // Inserts right after "[comandos]\n", eleven characters, so the file must use "\n" line
    // endings there.
    const size_t pos = text.find("[comandos]\n") + 11;
    text.insert(pos, lines);
    // The installed mapping is overwritten in place, so only a later CreateDataSets sees the new
    // lines.
    WriteAll(mappingFile, text);
    return mappingFile;
}

TEST_F(CTeDataSetTest, MappingCommandNamesMayBePathsAndMustEndInInsertOrPost)
{
    Build("3.00");
    WithCommands(mapping, "enviCTe/CTe/infCte/infCTeNorm/infCarga/infQ.insert=INCLUIRQUANT\n"
                          "semOperacao.tudo=NADA\n"
                          "a.b.c.d=QUATRO\n");
    component->CreateDataSets();
    const auto& table = component->ComandosTx2();
    // A path of "/" segments is accepted: its last segment names the dataset, in lower case, and
    // ".insert" gives OP_INCLUIR.
    const auto found = std::find_if(table.begin(), table.end(), [](const auto& r) { return r.Comando == "incluirquant"; });
    ASSERT_NE(found, table.end());
    EXPECT_EQ(found->XsdDsName, "enviCTe");
    EXPECT_EQ(found->DatasetName, "infq");
    EXPECT_EQ(found->Operacao, TqvtCTeDataSet::OP_INCLUIR);
    // A line whose operation is neither insert nor post here adds no command.
    EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const auto& r) { return r.Comando == "nada"; }), 0);

    component->LoadFromTX2Content("INCLUIR\r\nINCLUIRQUANT\r\ncUnid_274=01\r\nSALVARINFQ\r\nSALVAR\r\n");
    // The new INCLUIRQUANT and the built-in SALVARINFQ fill and save one infQ row.
    EXPECT_EQ(component->XsdDataSet()->GetDataSetByName("infQ")->RecordCount(), 1);
}

TEST_F(CTeDataSetTest, AMappingCommandWithAnotherOperationIsAConfigurationError)
{
    Build("3.00");
    WithCommands(mapping, "CTe/infCte/infQ.insertx=INCLUIRQUANT\n");
    // The configuration line is quoted in lower case as read from the mapping.
    EXPECT_EQ(MessageOf<EqvtCTeDataSetError>([&] { component->CreateDataSets(); }),
              "Erro na inicialização dos datasets. Configuração inválida de comando no mapeamento: "
              "\"cte/infcte/infq.insertx=incluirquant\" (operação \"insertx\" inválida)");
}

// --- building, editing and look-ups -------------------------------------------------

TEST_F(CTeDataSetTest, AFreshComponentRefusesToWork)
{
    TqvtCTeDataSet fresh(nullptr);
    const std::string notBuilt = "Lista de datasets não criada. Utilize o método CreateDataSets.";
    EXPECT_EQ(MessageOf([&] { fresh.Incluir(); }), notBuilt);
    EXPECT_EQ(MessageOf([&] { fresh.Campo("nCT_12"); }), notBuilt);
    EXPECT_EQ(MessageOf([&] { fresh.Parte("CTe"); }), notBuilt);
    EXPECT_EQ(MessageOf([&] { fresh.First(); }), notBuilt);
    EXPECT_EQ(MessageOf([&] { fresh.LoteCTe(); }), notBuilt);
    EXPECT_EQ(MessageOf([&] { fresh.LoadFromTX2Content("INCLUIR"); }), notBuilt);
    // EditarParte checks first that the main dataset is open, so it reports that instead of the
    // missing build.
    EXPECT_EQ(MessageOf([&] { fresh.EditarParte("CTe"); }),
              "Edição não permitida. Abra o dataset principal para edição antes de continuar.");
}

TEST_F(CTeDataSetTest, TheModalSetsFollowTheLayout)
{
    struct Expected {
        std::string version;
        size_t sets;
    };
    for (const Expected& e : {Expected{"1.04", 6}, Expected{"2.00", 7}, Expected{"3.00a", 7}}) {
        SCOPED_TRACE(e.version);
        Build(e.version);
        EXPECT_EQ(component->XsdDsList().size(), e.sets);
        // The look-up ignores case, and only the seven-set layouts have a multimodal set.
        EXPECT_EQ(component->ObterXsdDs("MULTIMODAL") != nullptr, e.sets == 7);
        EXPECT_EQ(component->ObterXsdDs("enviCTe"), component->XsdDataSet());
    }
}

TEST_F(CTeDataSetTest, RebuildingForALayoutWithoutModalsFreesTheModalSets)
{
    Build("3.00");
    component->SetVersao("1.03");
    component->CreateDataSets();
    // Layout 1.03 builds only the main set, and the modal sets of the previous build are gone.
    EXPECT_EQ(component->XsdDsList().size(), 1u);
    for (const std::string& modal : MODAIS_SUPORTADOS)
        EXPECT_EQ(component->ObterXsdDs(modal), nullptr) << modal;
    // Writing a batch needs the road occurrence dataset, which no set holds now.
    EXPECT_EQ(MessageOf([&] { component->LoteCTe(); }), "Não foi possível encontrar o dataset CTe - Occ");
}

TEST_F(CTeDataSetTest, IncluirOpensTheBatchAndRefusesASecondOpenCTe)
{
    Build("3.00a");
    // The batch number set before Incluir reaches the opened enviCTe row.
    component->SetIdLote("77");
    component->Incluir();
    EXPECT_EQ(component->State(), cteAppend);
    // The version is cut to four characters, as in every batch.
    EXPECT_EQ(Value("enviCTe", "versao"), "3.00");
    EXPECT_EQ(Value("enviCTe", "idLote"), "77");
    component->Campo("nCT_12")->SetAsString("1");
    EXPECT_EQ(MessageOf([&] { component->Incluir(); }),
              "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.");
    component->Salvar();
    EXPECT_EQ(component->State(), cteBrowse);
    EXPECT_EQ(component->Count(), 1);

    component->Editar();
    EXPECT_EQ(MessageOf([&] { component->Editar(); }),
              "Edição não permitida. O Dataset está aberto, salve-o antes de continuar.");
    component->Campo("nCT_12")->SetAsString("2");
    component->Salvar();
    EXPECT_EQ(Value("CTe", "nCT_12"), "2");
    EXPECT_EQ(component->Count(), 1);

    EXPECT_EQ(MessageOf([&] { component->Campo("naoExiste"); }),
              "Erro: Campo \"naoExiste\" não encontrado no Dataset. Verifique se a versão do manual configurada está "
              "correta. (Versão configurada: 3.00a)");
    // Fields of the modal sets are found as well as those of the main set.
    EXPECT_TRUE(component->CampoExiste("RNTRC_372"));
    EXPECT_FALSE(component->CampoExiste("naoExiste"));
}

TEST_F(CTeDataSetTest, AppendingACTeGivesEveryModalSetARootRowWithItsHandle)
{
    Build("3.00");
    component->LoadFromTX2Content("INCLUIR\nnCT_12=1\nSALVAR\nINCLUIR\nnCT_12=2\nSALVAR\n");
    for (TqvtXSDDatasetCTe* set : component->XsdDsList()) {
        if (set == component->XsdDataSet())
            continue;
        TQvtXSDClientDataSetCTe* root = set->DsPrincipal();
        // The root rows are filtered to the current CT-e. With the filter off, one row per CT-e
        // appended is visible, so two here; the filter is then restored.
        root->SetFiltered(false);
        EXPECT_EQ(root->RecordCount(), 2) << root->Name();
        root->SetFiltered(true);
    }
}

TEST_F(CTeDataSetTest, PartNamesResolveThroughTheirSet)
{
    Build("2.00");
    // "set.part" resolves inside the named set, whose name is matched in any case.
    EXPECT_EQ(component->Parte("rodo.veic")->XSDClientDataset()->XPath(), "rodo/veic");
    EXPECT_EQ(component->Parte("RODO.occ")->XSDClientDataset()->Name(), "occ");
    EXPECT_EQ(MessageOf([&] { component->Parte("nada.veic"); }),
              "Erro na carga do arquivo TX2: \"nada\" não é um conjunto de datasets válido.");
    EXPECT_EQ(MessageOf([&] { component->Parte("semParte"); }), "Parte \"semParte\" não foi encontrada");

    Build("1.04");
    // Layout 1.04 has no multimodal set, so the part is not found.
    EXPECT_EQ(MessageOf([&] { component->Parte("multimodal.multimodal"); }),
              "Parte \"multimodal.multimodal\" não foi encontrada");
}

TEST_F(CTeDataSetTest, ARepeatedDatasetNameIsTheOneWhoseMasterIsOpen)
{
    // infUnidCarga sits below infNFe and below infNFe's infUnidTransp, and
    // 3.00 swapped their schema order: with both masters open, layouts
    // before 3.00 take the first in build order and later ones the last, so
    // both reach the one below the unit being filled.
    for (const std::string version : {"2.00", "3.00"}) {
        SCOPED_TRACE(version);
        Build(version);
        component->Incluir();
        component->IncluirParte("infNFe");
        component->IncluirParte("infUnidTransp");
        const std::string xpath = component->Parte("infUnidCarga")->XSDClientDataset()->XPath();
        EXPECT_EQ(xpath, "enviCTe/CTe/infCte/infCTeNorm/infDoc/infNFe/infUnidTransp/infUnidCarga");
    }
}

// --- batches written as before ------------------------------------------------------
//
// Every TX2 text and XML that the tests give this component, larger texts of
// the benchmarks' kinds and fixture CT-e read back, each with the batch that
// was recorded for it (golden/LoteCTe.txt): the batch must come out the same,
// byte for byte.

TEST_F(CTeDataSetTest, EveryRecordedBatchComesOutByteForByteAsRecorded)
{
    const std::vector<DataLine> lines = ReadDataTable(GoldenDir() + "LoteCTe.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine& line : lines) {
        const std::vector<std::string> f = SplitFields(line.text, 3); // layout | input | recorded batch
        SCOPED_TRACE("line " + std::to_string(line.number) + ": " + line.text);
        Build(f[0]);
        // The input field reads "kind:name". File kinds are read from the CT-e data folder; road
        // kinds build a text from a count.
        const std::string kind = f[1].substr(0, f[1].find(':'));
        const std::string name = f[1].substr(kind.size() + 1);
        if (kind == "tx2")
            component->LoadFromTX2(CTeDataDir() + name);
        else if (kind == "xml")
            component->LoadFromXML(ReadAll(CTeDataDir() + name));
        else if (kind == "fixture")
            component->LoadFromXML(BatchOfFixture(name));
        else if (kind == "road-batch")
            component->LoadFromTX2Content(RoadBatchTx2(std::stoi(name)));
        else if (kind == "road-nfes")
            component->LoadFromTX2Content(RoadTx2WithNFes(std::stoi(name)));
        else
            FAIL() << "unknown input kind " << kind;
        // CompareWithGolden returns the empty string only on a byte-for-byte match.
        EXPECT_EQ(CompareWithGolden(component->LoteCTe(), f[2]), "");
    }
}

// --- XML read back ----------------------------------------------------------------

/// The fixture CT-e inside an enviCTe batch, without its signature.
std::string FixtureBatch() { return BatchOfFixture("cte300_signed_fakeCNPJ_" + kChaveFixture + ".xml"); }

TEST_F(CTeDataSetTest, ARealCTeReadFromXmlFillsTheMainAndRoadSets)
{
    Build("3.00");
    const std::string file = temp.File("lote.xml");
    WriteAll(file, FixtureBatch());
    // Given a file path here; other tests give LoadFromXML the XML text itself.
    component->LoadFromXML(file);

    ASSERT_EQ(component->Count(), 1);
    EXPECT_EQ(Value("CTe", "nCT_12"), "2463");
    EXPECT_EQ(Value("CTe", "Id_3"), "CTe" + kChaveFixture);
    EXPECT_EQ(Value("enviCTe", "idLote"), "9");
    TQvtXSDClientDataSetCTe* rodo = component->ObterXsdDs("rodo")->DsPrincipal();
    EXPECT_EQ(rodo->RecordCount(), 1);
    EXPECT_EQ(rodo->FieldByName("RNTRC_372")->AsString(), "00739357");
    // The road row read from XML is tied to its CT-e by the CT-e's handle.
    EXPECT_EQ(rodo->FieldByName("HANDLE_CTe")->AsString(), Value("CTe", "HANDLE"));

    // What was read makes the same batch again.
    const std::string batch = component->LoteCTe();
    EXPECT_EQ(Validate(batch, "3.00"), "");
    EXPECT_EQ(SelectText(batch, "//c:infCte/@Id"), "CTe" + kChaveFixture);
    EXPECT_EQ(SelectText(batch, "//c:infModal/c:rodo/c:RNTRC"), "00739357");
}

TEST_F(CTeDataSetTest, EachCTeOfABatchReadFromXmlGetsItsOwnModalRow)
{
    Build("3.00");
    component->LoadFromTX2Content(ReadSample("cte300_modais.tx2"));
    const std::string batch = component->LoteCTe();

    TqvtCTeDataSet reader(nullptr);
    reader.SetVersao("3.00");
    reader.SetMappingFileName(mapping);
    // The reader was never built explicitly; LoadFromXML builds the sets itself.
    reader.LoadFromXML(batch);
    ASSERT_EQ(reader.Count(), 6);
    reader.First();
    // The second CT-e is the air one, in the order of kModalSchemas.
    reader.Next(); // the air CT-e
    TQvtXSDClientDataSetCTe* aereo = reader.ObterXsdDs("aereo")->DsPrincipal();
    const std::string handle = reader.XsdDataSet()->GetDataSetByName("CTe")->FieldByName("HANDLE")->AsString();
    EXPECT_EQ(aereo->RecordCount(), 1);
    EXPECT_EQ(aereo->FieldByName("nMinu_414")->AsString(), "123456789");
    EXPECT_EQ(aereo->FieldByName("HANDLE_CTe")->AsString(), handle);
    TQvtXSDClientDataSetCTe* rodo = reader.ObterXsdDs("rodo")->DsPrincipal();
    EXPECT_EQ(rodo->RecordCount(), 1);
    // The air CT-e still has a road root row, with empty fields.
    EXPECT_EQ(rodo->FieldByName("RNTRC_372")->AsString(), "");

    // Read back, the batch is written again as it was.
    EXPECT_EQ(reader.LoteCTe(), batch);

    // A second read starts afresh.
    reader.LoadFromXML(batch);
    // The six CT-e of the first read are replaced, not added to.
    EXPECT_EQ(reader.Count(), 6);
}

TEST_F(CTeDataSetTest, AModalElementThatIsNotAModalNameIsRefused)
{
    Build("3.00");
    std::string xml = FixtureBatch();
    // The same road element, written with a namespace prefix, is taken by its prefixed name and
    // refused.
    xml.replace(xml.find("<rodo>"), 6, "<cte:rodo xmlns:cte=\"" + kNs + "\">");
    xml.replace(xml.find("</rodo>"), 7, "</cte:rodo>");
    EXPECT_EQ(MessageOf<EqvtCTeDataSetError>([&] { component->LoadFromXML(xml); }), "Modal não suportado (cte:rodo)");
}

TEST_F(CTeDataSetTest, AProcessedCTeOf104IsReadThroughThePrintSection)
{
    SetStartupFolder(temp.Path());
    mapping = InstallMapping(temp.Path(), "1.04");
    TqvtCTeDataSet reader(nullptr);
    reader.SetVersao("1.04");
    // The DACTE section reads the processed document, whose root dataset is cteProc instead of
    // CTe.
    reader.SetConfigSection("DACTE");
    reader.SetMappingFileName(mapping);
    reader.LoadFromXML(ReadAll(SharedDir() + "fixtures/cteProc104_MG_31140100438756000117570010000045021310105402.xml"));
    TQvtXSDClientDataSetCTe* proc = reader.XsdDataSet()->DsPrincipal();
    ASSERT_EQ(proc->Name(), "cteProc");
    EXPECT_EQ(proc->RecordCount(), 1);
    EXPECT_EQ(proc->FieldByName("nCT_12")->AsString(), "4502");
    EXPECT_EQ(proc->FieldByName("Id_3")->AsString(), "CTe31140100438756000117570010000045021310105402");

    // The print section has no "CTe" dataset: counting and moving work on
    // its own root, which holds the one document.
    EXPECT_EQ(reader.Count(), 1);
    reader.First();
    EXPECT_FALSE(reader.Eof());
    reader.Next();
    EXPECT_TRUE(reader.Eof());
    reader.Prior();
    EXPECT_FALSE(reader.Eof());
    reader.Last();
    EXPECT_EQ(proc->FieldByName("nCT_12")->AsString(), "4502");
}

// --- settings ---------------------------------------------------------------------

TEST_F(CTeDataSetTest, AMappingFileNotFoundIsLookedForInTheLayoutsSchemaFolder)
{
    SetStartupFolder(temp.Path());
    // Only a 2.00 schema folder is made here; the default layout, 3.00, has none.
    std::filesystem::create_directories(temp.File("Esquemas/2.00"));
    const std::string installed = InstallMapping(temp.File("Esquemas/2.00/"), "2.00");
    TqvtCTeDataSet dataSet(nullptr);
    dataSet.SetMappingFileName("C:\\Programa\\MappingCTe.txt");
    // With no folder for the layout, a missing file name is kept as given.
    EXPECT_EQ(dataSet.MappingFileName(), "C:\\Programa\\MappingCTe.txt") << "3.00 has no such folder here";
    dataSet.SetVersao("2.00");
    dataSet.SetMappingFileName("C:\\Programa\\MappingCTe.txt");
    // Under layout 2.00, the missing file is replaced by the mapping of the same name found in
    // Esquemas/2.00/. An existing path is kept as given.
    EXPECT_EQ(dataSet.MappingFileName(), installed);
    dataSet.SetMappingFileName(installed);
    EXPECT_EQ(dataSet.MappingFileName(), installed);
}

TEST_F(CTeDataSetTest, ErrorsWithALogFolderAreLoggedThere)
{
    Build("3.00");
    component->SetDiretorioLogErro("LogErro\\dataset");
    // A relative folder is taken under the start-up folder, with backslashes turned to "/" and a
    // trailing "/" added.
    EXPECT_EQ(component->DiretorioLogErro(), temp.File("LogErro/dataset/"));
    component->SetDiretorioLogErro("");
    // An empty value leaves the folder set before.
    EXPECT_EQ(component->DiretorioLogErro(), temp.File("LogErro/dataset/"));
    EXPECT_THROW(component->LoadFromTX2Content("INCLUIR\r\nxyz=1\r\n"), EqvtCTeDataSetNaoEncontradoException);
    // The log line gives the exception's class name, " : " and its message.
    EXPECT_NE(ReadAll(temp.File("LogErro/dataset/cte_exception.log"))
                  .find("EqvtCTeDataSetNaoEncontradoException : Erro: Campo \"xyz\""),
              std::string::npos);
}

TEST_F(CTeDataSetTest, EmptyDataSetsEmptiesEverySet)
{
    Build("3.00");
    component->LoadFromTX2Content(ReadSample("cte300_modais.tx2"));
    component->EmptyDataSets();
    EXPECT_EQ(component->Count(), 0);
    // Every dataset of every set is empty, the modal sets included.
    for (TqvtXSDDatasetCTe* set : component->XsdDsList())
        for (TQvtXSDClientDataSetCTe* dataSet : set->DataSetList())
            EXPECT_TRUE(dataSet->IsEmpty()) << dataSet->Name();
}

TEST_F(CTeDataSetTest, AComponentBuiltAfterTheMappingChangedUsesTheNewMapping)
{
    // The mapping file and the schemas are read once per process while they
    // stay as they are; a changed mapping file reaches the next build.
    Build("3.00");
    // Back-dating the file gives the later rewrite a clearly different modification time, even
    // where the file system's clock is coarse.
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    std::filesystem::last_write_time(mapping, longAgo);
    auto cached = MakeDataSet(mapping, "3.00");
    EXPECT_TRUE(cached->CampoExiste("xObs_87"));

    std::string text = ReadAll(mapping);
    // Seven characters, "xObs_87", are renamed in the mapping line.
    text.replace(text.find("xObs_87=enviCTe/"), 7, "xObservacao_87");
    WriteAll(mapping, text);
    std::filesystem::last_write_time(mapping, longAgo + std::chrono::seconds(30));
    auto rebuilt = MakeDataSet(mapping, "3.00");
    EXPECT_FALSE(rebuilt->CampoExiste("xObs_87"));
    EXPECT_TRUE(rebuilt->CampoExiste("xObservacao_87"));
    // The earlier component keeps its fields after the file changed.
    EXPECT_TRUE(cached->CampoExiste("xObs_87")) << "a component keeps what it was built with";
}

TEST_F(CTeDataSetTest, ComponentsOnSeveralThreadsMakeTheBatchOfOneThread)
{
    // Each thread has its own component; what they share (the files read
    // once per process) is only read.
    Build("3.00");
    const std::string tx2 = ReadSample("cte300_modais.tx2");
    component->LoadFromTX2Content(tx2);
    const std::string expected = component->LoteCTe();
    constexpr int kThreads = 4;
    // Three slots per thread, at index t * 3 + round, so each slot is written by one thread only.
    std::vector<std::string> batches(kThreads * 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                try {
                    auto own = MakeDataSet(mapping, "3.00");
                    own->LoadFromTX2Content(tx2);
                    batches[static_cast<size_t>(t * 3 + round)] = own->LoteCTe();
                } catch (const std::exception& e) {
                    // A failure is stored as its text, so it shows up as a mismatch below instead
                    // of escaping the thread.
                    batches[static_cast<size_t>(t * 3 + round)] = e.what();
                }
            }
        });
    // All threads are joined before their batches are read.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& batch : batches)
        EXPECT_EQ(batch, expected);
}

} // namespace
} // namespace qvt::test
