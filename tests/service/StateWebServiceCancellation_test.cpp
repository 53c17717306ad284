// The cancellation (older message) and voiding services of the local state
// web service: requests made from the shipped templates, signed with the
// library's signer and posted with its SOAP client; each rule of their tables
// answered with its status, in the layout of the request.

#include "support/StateWebService.h"

#include "platform/mirel/SoapClient.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StartupFolder.h"
#include "support/CteSamples.h"
#include "support/SchemaCheck.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

namespace qvt {
namespace {

// Deleter for the parsed document, so First frees it on every return path, the early one for
// unparseable text included.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

/// Text of the first node the path selects; "" when none.
std::string First(const std::string& xml, const std::string& xpath)
{
    // NONET keeps the parser from loading anything over the network, and NOERROR and NOWARNING
    // keep libxml2 from printing for malformed answers. Such an answer comes back as a null
    // document and gives "".
    Doc doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return "";
    xmlXPathContextPtr context = xmlXPathNewContext(doc.get());
    // An invalid path gives a null result, and a result that is not a node set has a null node
    // set. Both leave the text empty, and the frees below accept null.
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
    std::string text;
    if (result && result->nodesetval && result->nodesetval->nodeNr > 0) {
        // The content is the text of the node and all its descendants run together, so pointing at
        // an element with children yields their texts joined.
        xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
        text = content ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return text;
}

std::string L(const std::string& name) { return "//*[local-name()='" + name + "']"; }

/// The answer element inside the result element of an envelope.
std::string AnswerOf(const std::string& envelope, const std::string& root)
{
    // A plain text search, not a parse: the first "<root" and the first "</root>" bound the slice,
    // and either one missing gives "". The length adds 3 for "</" and ">". For "retCancCTe" (10
    // characters), the slice ends 13 characters after the start of the closing tag.
    const size_t start = envelope.find("<" + root);
    const size_t end = envelope.find("</" + root + ">");
    return start == std::string::npos || end == std::string::npos
               ? ""
               : envelope.substr(start, end + root.size() + 3 - start);
}

// Shipped templates of a layout version for the PR state, for example
// Templates/1.04/PR/cancelarct.xml under the data folder.
std::string Template(const std::string& version, const std::string& file)
{
    return test::ReadAll(test::DataDir() + "Templates/" + version + "/PR/" + file);
}

std::string NextYear()
{
    // tm_year counts from 1900, so adding one and taking the remainder by 100 gives the last two
    // digits of next year in UTC.
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    gmtime_r(&now, &parts);
    return std::to_string((parts.tm_year + 1) % 100);
}

class EndOfLifeServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the start-up folder at this test's private temporary folder; TearDown clears it.
        SetStartupFolder(tmp.Path());
        // The HTTP client presents the test PKI's client certificate and trusts its CA for the TLS
        // handshake with the local service.
        settings.SetCertificatePath(pki.ClientP12());
        settings.SetCertificatePassword(test::TestPki::ClientPassword());
        settings.SetCaBundle(pki.CaPem());
        // The signer reads the same client certificate from file, so the signing identity and the
        // TLS identity are the same.
        mirel.SignerSettings().SetCertificateType(static_cast<int>(TCertificateStoreKind::File));
        mirel.SignerSettings().SetCertificatePath(pki.ClientP12());
        mirel.SignerSettings().SetCertificatePassword(test::TestPki::ClientPassword());
        // The service knows one authorised CT-e: series 2, number 2463.
        mirel.SignerSettings().SetXmlElement("infCte");
        // Authorises CT-e 0 before each test, so the rule cases have a known key and protocol
        // number; nProt keeps that protocol.
        const std::string protocol = service.Authorise(mirel.SignXmlById(test::UnsignedCte(0), test::CteId(0)));
        nProt = First(protocol, L("nProt"));
    }
    void TearDown() override { SetStartupFolder(""); }

    std::string Sign(const std::string& xml, const std::string& element, const std::string& id)
    {
        // The element to sign is a shared signer setting, so it is set on every call. The first
        // test sets infCte again before authorising.
        mirel.SignerSettings().SetXmlElement(element);
        return mirel.SignXmlById(xml, id);
    }

    std::string SignedCancellation(const std::string& key, const std::string& protocol,
                                   const std::string& version = "1.04")
    {
        // The placeholders, in template order, are the Id ("ID" plus the key), the second field,
        // the key, the protocol and the justification. The outer template takes the signed part
        // and an empty second field, and the signature covers infCanc by that Id.
        const std::string infCanc = Format(Template(version, "cancelarct.xml"),
                                           {"ID" + key, "2", key, protocol, "Erro na emissao do conhecimento"});
        return Sign(Format(Template(version, "assinar_cancelamento.xml"), {infCanc, ""}), "infCanc", "ID" + key);
    }

    std::string Cancel(const std::string& request, const std::string& cUF = "41", const std::string& version = "1.04")
    {
        // cUF and the version go into the SOAP header; the "key of another state" case sets 35
        // here. PostSOAP is not guarded here, so an answer with an error status ends the test with
        // an exception.
        const std::string envelope = Format(Template(version, "cancelarct_soap.xml"), {cUF, version, request});
        return AnswerOf(client.PostSOAP(service.Url("CTeCancelamento"), envelope,
                                        "/wsdl/CteCancelamento/cteCancelamentoCT", "cteCancelamentoCTResult",
                                        "/wsdl/CteCancelamento"),
                        "retCancCTe");
    }

    // The defaults form a range the service accepts; each voiding case changes one field of a
    // copy.
    struct Range {
        std::string cUF = "41";
        std::string ano = "19";
        std::string cnpj = "99999999999999";
        std::string mod = "57";
        std::string serie = "2";
        std::string first = "3000";
        std::string last = "3010";
    };

    std::string Void(const Range& range)
    {
        // Apart from the CNPJ, the Id is fixed text and does not follow the range's other fields;
        // the request is signed by this Id.
        const std::string id = "ID41" + range.cnpj + "57002000003000000003010";
        const std::string infInut =
            Format(Template("3.00", "inutilizarct.xml"), {id, "2", range.cUF, range.ano, range.cnpj, range.mod,
                                                          range.serie, range.first, range.last,
                                                          "Falha no sistema pulou a numeracao"});
        const std::string request =
            Sign(Format(Template("3.00", "assinar_inutilizacao.xml"), {infInut, ""}), "infInut", id);
        // The header always carries cUF 41 and layout 3.00, so a range.cUF of 35 disagrees with
        // it.
        const std::string envelope = Format(Template("3.00", "inutilizarct_soap.xml"), {"41", "3.00", request});
        return AnswerOf(client.PostSOAP(service.Url("CTeInutilizacao"), envelope,
                                        "/wsdl/CteInutilizacao/cteInutilizacaoCT", "cteInutilizacaoCTResult",
                                        "/wsdl/CteInutilizacao"),
                        "retInutCTe");
    }

    // Members are built in declaration order, and the set-up depends on it: pki takes tmp's path,
    // service takes pki, and client takes settings.
    test::TempFolder tmp;
    test::TestPki pki {tmp.Path()};
    test::StateWebService service {pki};
    IHttpSettings settings;
    SoapClient client {settings};
    TqvtMirelX mirel;
    // Dropping the first three characters of the Id leaves the key that requests and answers carry
    // in chCTe.
    std::string key = test::CteId(0).substr(3);
    std::string nProt;
};

TEST_F(EndOfLifeServiceTest, AnAuthorisedCteIsCancelledOnceInTheLayoutOfTheRequest)
{
    int index = 1;
    // Each version cancels its own freshly authorised CT-e (indices 1 and 2), so the second pass
    // does not meet an already cancelled document.
    for (const std::string version : {"1.03", "1.04"}) {
        SCOPED_TRACE(version);
        const std::string other = test::CteId(index).substr(3);
        mirel.SignerSettings().SetXmlElement("infCte");
        const std::string protocol =
            service.Authorise(mirel.SignXmlById(test::UnsignedCte(index), test::CteId(index)));
        ++index;
        const std::string answer =
            Cancel(SignedCancellation(other, First(protocol, L("nProt")), version), "41", version);
        EXPECT_EQ(First(answer, L("cStat")), "101");
        EXPECT_EQ(First(answer, L("chCTe")), other);
        // A granted cancellation carries a 15-character protocol, and the versao of the answer
        // repeats the layout of the request.
        EXPECT_EQ(First(answer, L("nProt")).size(), 15u);
        EXPECT_EQ(First(answer, "/*/@versao"), version);
        EXPECT_EQ(test::SchemaErrors(answer, version, "retCancCte"), "");
    }
}

TEST_F(EndOfLifeServiceTest, CancellationRulesAnswerInOrder)
{
    std::string changed = SignedCancellation(key, nProt);
    // Changes "Erro" to "Erra" in the justification after signing, so the digest no longer matches
    // and the service answers 297.
    changed.replace(changed.find("Erro na emissao"), 4, "Erra");
    std::string unsigned_ = SignedCancellation(key, nProt);
    // Removes the whole Signature element, from "<Signature" to the end of "</Signature>", a
    // closing tag 12 characters long.
    unsigned_.erase(unsigned_.find("<Signature"), unsigned_.find("</Signature>") + 12 - unsigned_.find("<Signature"));
    const std::string unknown = "41171099999999999999570020000099991000000100";

    struct Case {
        const char* name;
        std::string request;
        std::string cUF;
        std::string cStat;
    };
    // The cases share the service's state and run in order. Every case before "cancelled" is
    // refused and leaves the CT-e uncancelled. "cancelled again" gets 218 only because the case
    // before it cancelled the document.
    const Case cases[] = {
        {"no signature", unsigned_, "41", "215"},
        {"changed after signing", changed, "41", "297"},
        {"key of another state", SignedCancellation(key, nProt), "35", "226"},
        {"never authorised", SignedCancellation(unknown, nProt), "41", "217"},
        {"another protocol", SignedCancellation(key, "141190000099999"), "41", "222"},
        {"cancelled", SignedCancellation(key, nProt), "41", "101"},
        {"cancelled again", SignedCancellation(key, nProt), "41", "218"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = Cancel(c.request, c.cUF);
        EXPECT_EQ(First(answer, L("cStat")), c.cStat);
        // Only a granted cancellation, status 101, carries a protocol number.
        EXPECT_EQ(First(answer, L("nProt")).empty(), c.cStat != "101");
        EXPECT_EQ(test::SchemaErrors(answer, "1.04", "retCancCte"), "");
    }
}

TEST_F(EndOfLifeServiceTest, VoidingRulesAnswerInOrder)
{
    struct Case {
        const char* name;
        Range range;
        std::string cStat;
    };
    // Builds a default Range and applies one change, so each case differs from the accepted range
    // in a single field.
    const auto with = [](auto change) {
        Range range;
        change(range);
        return range;
    };
    // Order matters here. "voided" records numbers 3000 to 3010 of series 2, so 3010 to 3020 then
    // overlaps at 3010 (256), while the same numbers in series 3 are still free (102). A range
    // starting at 2460 takes in number 2463, authorised in SetUp (241), and a first number of 3011
    // after a last of 3010 gives 224.
    const Case cases[] = {
        {"state other than the header's", with([](Range& r) { r.cUF = "35"; }), "226"},
        {"year to come", with([](Range& r) { r.ano = NextYear(); }), "452"},
        {"first after last", with([](Range& r) { r.first = "3011"; }), "224"},
        {"a number authorised", with([](Range& r) { r.first = "2460"; }), "241"},
        {"voided", Range {}, "102"},
        {"overlapping a voided range", with([](Range& r) {
             r.first = "3010";
             r.last = "3020";
         }),
         "256"},
        {"another series", with([](Range& r) { r.serie = "3"; }), "102"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = Void(c.range);
        EXPECT_EQ(First(answer, L("cStat")), c.cStat);
        // Only an accepted voiding, status 102, carries a protocol number.
        EXPECT_EQ(First(answer, L("nProt")).empty(), c.cStat != "102");
        EXPECT_EQ(test::SchemaErrors(answer, "3.00", "retInutCTe"), "");
    }
}

} // namespace
} // namespace qvt
