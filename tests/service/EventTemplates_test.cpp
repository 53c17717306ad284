// The event templates as the build lays them out: the generic event
// envelope and the details for every layout version and state, the EPEC
// folder of every version with its Contingencia.ini, and the SOAP envelopes
// of the event reception service.

#include "platform/rtl/Format.h"
#include "platform/rtl/IniFile.h"
#include "support/TempFolder.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvt {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The six layout folders the tests walk. Later checks compare these strings lexically, so "2.00a"
// sorts before "3.00" and "3.00a" sorts after it.
const std::vector<std::string> Versions = {"1.03", "1.04", "2.00", "2.00a", "3.00", "3.00a"};
// The 27 state folders. Each must hold every file of StateFiles for every version.
const std::vector<std::string> States = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                         "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                         "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
// The layouts that have events (1.03 and 1.04 cancel by the older message).
const std::vector<std::string> EventVersions = {"2.00", "2.00a", "3.00", "3.00a"};
// The files each state folder must have. That is 7 per state, so 6 versions × 27 states × 7 files
// gives 1134 paths checked.
const std::vector<std::string> StateFiles = {"envioEvento.xml",         "assinarEvento.xml",
                                             "envioEventoCT_soap.xml",  "envioCancelamentoEvento.xml",
                                             "envioMultimodalEvento.xml", "desacordo.xml", "evxml_dest.xml"};
// The files of each version's EPEC folder. Besides existing, each must be a single line with no
// tab.
const std::vector<std::string> EpecFiles = {"envioEvento.xml",       "assinarEpec.xml",    "pedido_enviarepeccte.soap",
                                            "envioxml_epec.xml",     "envioEpec_cnpj.xml", "envioEpec_cpf.xml"};

// Reads a template by its path under the build's Templates folder. The existence test treats a
// thrown std::runtime_error as a missing file.
std::string Read(const std::string& relative) { return test::ReadAll(test::DataDir() + "Templates/" + relative); }

// Deleter that lets Doc release a parsed libxml2 document through xmlFreeDoc when it goes out of
// scope.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Parses with network access off and error and warning output silenced. A null Doc means the text
// was not well-formed, so tests check it as a bool.
Doc Parse(const std::string& xml)
{
    return Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Counts non-overlapping "%s" markers. The search resumes two characters past each hit, so "%s%s"
// gives 2 and "%%s" gives 1.
size_t Placeholders(const std::string& text)
{
    size_t count = 0;
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2))
        ++count;
    return count;
}

// Collects every absent file before failing, so one run reports how many are missing and the first
// path. EPEC files must also carry no CR, LF or tab.
TEST(EventTemplates, EveryStateAndTheEpecFolderOfEveryVersionHaveTheirFiles)
{
    std::vector<std::string> missing;
    for (const std::string& version : Versions) {
        for (const std::string& state : States)
            for (const std::string& file : StateFiles)
                try {
                    Read(version + "/" + state + "/" + file);
                } catch (const std::runtime_error&) {
                    missing.push_back(version + "/" + state + "/" + file);
                }
        for (const std::string& file : EpecFiles)
            try {
                const std::string text = Read(version + "/EPEC/" + file);
                EXPECT_EQ(text.find_first_of("\r\n\t"), std::string::npos) << version << "/EPEC/" << file;
            } catch (const std::runtime_error&) {
                missing.push_back(version + "/EPEC/" + file);
            }
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first " << missing.front();
    // Of the state files, only the SP copies are checked for CR, LF and tab, and only after every
    // file is known to exist.
    for (const std::string& version : Versions)
        for (const std::string& file : StateFiles)
            EXPECT_EQ(Read(version + "/SP/" + file).find_first_of("\r\n\t"), std::string::npos) << version << "/" << file;
}

TEST(EventTemplates, PlaceholdersAreThoseTheComponentFills)
{
    // One template with the "%s" count expected before layout 3.00 and from 3.00 on.
    struct Count {
        std::string file;
        size_t before300, from300;
    };
    // Only EPEC/envioxml_epec.xml changes between layouts, from 11 to 13 placeholders.
    const std::vector<Count> counts = {
        {"SP/envioEvento.xml", 10, 10},          {"SP/assinarEvento.xml", 3, 3},
        {"SP/envioEventoCT_soap.xml", 3, 3},     {"SP/envioCancelamentoEvento.xml", 2, 2},
        {"SP/envioMultimodalEvento.xml", 2, 2},  {"SP/desacordo.xml", 3, 3},
        {"EPEC/envioEvento.xml", 10, 10},        {"EPEC/assinarEpec.xml", 3, 3},
        {"EPEC/pedido_enviarepeccte.soap", 3, 3}, {"EPEC/envioxml_epec.xml", 11, 13},
        {"EPEC/envioEpec_cnpj.xml", 1, 1},       {"EPEC/envioEpec_cpf.xml", 1, 1},
    };
    // With lexical comparison, "2.00" and "2.00a" use before300, while "3.00" and "3.00a" use
    // from300.
    for (const std::string& version : EventVersions)
        for (const Count& c : counts)
            EXPECT_EQ(Placeholders(Read(version + "/" + c.file)), version < "3.00" ? c.before300 : c.from300)
                << version << "/" << c.file;
}

// Every version's Contingencia.ini must give, under CONTINGENCIA, "43" for the six listed states
// and "35" for all others. A missing key reads as "" and fails.
TEST(EventTemplates, ContingencyAuthorityOfEveryState)
{
    for (const std::string& version : Versions) {
        const TMemIniFile ini(test::DataDir() + "Templates/" + version + "/EPEC/Contingencia.ini");
        for (const std::string& state : States) {
            const std::string orgao = ini.ReadString("CONTINGENCIA", state, "");
            const bool svcRs = state == "AP" || state == "MS" || state == "MT" || state == "PE" || state == "RR" ||
                               state == "SP";
            EXPECT_EQ(orgao, svcRs ? "43" : "35") << version << "/" << state;
        }
    }
}

// Fills both SOAP envelopes of every version and checks the fixed declaration, header and body
// wrapping, and that the result parses.
TEST(EventTemplates, EnvelopesCarryTheEventServiceNamespaceStateAndVersion)
{
    const std::string ns = "http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcaoEvento";
    const std::string evento = "<eventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"/>";
    for (const std::string& version : Versions)
        for (const std::string file : {"SP/envioEventoCT_soap.xml", "EPEC/pedido_enviarepeccte.soap"}) {
            SCOPED_TRACE(version + "/" + file);
            // The three values fill the envelope's placeholders in order: the state code goes into
            // cUF, the version into versaoDados, and the event XML into cteDadosMsg.
            const std::string xml = Format(Read(version + "/" + file), {"35", "3.00", evento});
            EXPECT_THAT(xml, StartsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "));
            EXPECT_THAT(xml, HasSubstr("<soap12:Header><cteCabecMsg xmlns=\"" + ns +
                                       "\"><cUF>35</cUF><versaoDados>3.00</versaoDados></cteCabecMsg></soap12:Header>"));
            EXPECT_THAT(xml, HasSubstr("<soap12:Body><cteDadosMsg xmlns=\"" + ns + "\">" + evento + "</cteDadosMsg>"));
            EXPECT_TRUE(Parse(xml));
        }
}

// From layout 3.00 on, the multimodal event description and the taker element name differ from the
// older layouts.
TEST(EventTemplates, DetailsFollowTheLayoutOfTheirVersion)
{
    for (const std::string& version : EventVersions) {
        const bool v300 = version >= "3.00";
        EXPECT_THAT(Read(version + "/SP/envioMultimodalEvento.xml"),
                    HasSubstr(v300 ? "<descEvento>Registro Multimodal</descEvento>"
                                   : "<descEvento>Ocorrencias de Transito</descEvento>"))
            << version;
        EXPECT_THAT(Read(version + "/EPEC/envioxml_epec.xml"), HasSubstr(v300 ? "<toma4>" : "<toma04>")) << version;
        // Fills envioEvento.xml with ten values, the ninth being the first four characters of the
        // version, so "2.00a" becomes "2.00". That result then becomes the second of
        // assinarEvento.xml's three values, and the nested document must parse.
        const std::string filled =
            Format(Read(version + "/SP/assinarEvento.xml"),
                   {version.substr(0, 4), Format(Read(version + "/SP/envioEvento.xml"),
                                                 {"ID1", "35", "2", "1", "2", "3", "4", "1", version.substr(0, 4), "<d/>"}),
                    ""});
        EXPECT_TRUE(Parse(filled)) << version;
    }
}

} // namespace
} // namespace qvt
