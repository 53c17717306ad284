// The local state web service that the service tests talk to: posts made
// from the shipped templates with the library's SOAP client and a test
// certificate, batches signed with the library's own signer, and answers
// checked against the national schemas.

#include "support/StateWebService.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/SoapClient.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/StringList.h"
#include "support/CteSamples.h"
#include "support/SchemaCheck.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

namespace qvt {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Namespace of the CT-e messages, used to build the batch that holds no documents.
const std::string CteNs = "http://www.portalfiscal.inf.br/cte";

// --- reading answers ------------------------------------------------------

struct DocFree {
    // Frees the parsed document when a Doc goes out of scope.
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc Parse(const std::string& xml)
{
    // Malformed text gives a null Doc. Nodes turns that into no nodes, so every reader gives "" or
    // an empty list. NONET keeps the parser off the network, and NOERROR and NOWARNING keep it
    // quiet.
    return Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

std::vector<xmlNodePtr> Nodes(xmlDoc* doc, const std::string& xpath)
{
    std::vector<xmlNodePtr> nodes;
    if (!doc)
        return nodes;
    // The returned nodes point into doc, so they stay valid only while the caller keeps doc alive.
    // Freeing the XPath result frees the set, not the nodes.
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
    // An invalid expression gives a null result, and a result that is not a node set has a null
    // node set; both give an empty vector.
    if (result && result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.push_back(result->nodesetval->nodeTab[i]);
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return nodes;
}

std::string TextOf(xmlNodePtr node)
{
    // A null node gives ""; any other node gives the text of the node and all its descendants.
    xmlChar* text = node ? xmlNodeGetContent(node) : nullptr;
    std::string result = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return result;
}

/// Texts of every node that the path (written with local-name()) selects in xml.
std::vector<std::string> All(const std::string& xml, const std::string& xpath)
{
    // doc must outlive the loop, since the nodes point into it; the texts are copied out before it
    // is freed.
    Doc doc = Parse(xml);
    std::vector<std::string> texts;
    for (xmlNodePtr node : Nodes(doc.get(), xpath))
        texts.push_back(TextOf(node));
    return texts;
}

std::string First(const std::string& xml, const std::string& xpath)
{
    // Gives "" both when nothing matches and when the first match is empty.
    const std::vector<std::string> texts = All(xml, xpath);
    return texts.empty() ? "" : texts.front();
}

// Adds no axis, unlike the helper in the cancellation tests: callers put "/" or "//" in front. So
// "/" + L("Envelope") matches only a root element of that name, in any namespace.
std::string L(const std::string& name) { return "*[local-name()='" + name + "']"; }

/// The answer element inside the SOAP body's result element, as a document of its own.
std::string AnswerOf(const std::string& envelope)
{
    Doc doc = Parse(envelope);
    // The path runs Envelope, Body, the result element, then its element child, which is the
    // answer. With escaped answers the result holds text and no element, so this gives "".
    const std::vector<xmlNodePtr> found = Nodes(doc.get(), "/" + L("Envelope") + "/" + L("Body") + "/*/*");
    if (found.empty())
        return "";
    // Copies the answer with all its descendants into a fresh document, so the dump has it as root
    // and can go to the schema check.
    Doc alone(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlDocSetRootElement(alone.get(), xmlDocCopyNode(found.front(), alone.get(), 1));
    xmlBufferPtr buffer = xmlBufferCreate();
    // Dumps the element alone, without an XML declaration or indenting.
    xmlNodeDump(buffer, alone.get(), xmlDocGetRootElement(alone.get()), 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

bool AllDigits(const std::string& text, std::size_t length)
{
    // True only for exactly length digits: with a length of 15, both "" and a 14-digit number are
    // false.
    return text.size() == length && text.find_first_not_of("0123456789") == std::string::npos;
}

// --- the client side ------------------------------------------------------

// One service as the component posts to it: server-list key, SOAP template
// and the literals of the post.
struct Road {
    // The key that the server list and service.Url use. The other four fields are what PostSOAP
    // takes: the SOAP template, the relative action, the result element and the target.
    std::string key;
    std::string soapTemplate;
    std::string action;
    std::string result;
    std::string target;
};

const Road Status {"CteStatusServico", "status_soap.xml", "/wsdl/CteStatusServico/cteStatusServicoCT",
                   "cteStatusServicoCTResult", "/wsdl/CteStatusServico"};
const Road Reception {"CTeRecepcao", "enviarct_soap.xml", "/wsdl/CteRecepcao/cteRecepcaoLote",
                      "cteRecepcaoLoteResult", "/wsdl/CteRecepcao"};
const Road Receipt {"CTeRetRecepcao", "consultarecibo_soap.xml", "/wsdl/CteRetRecepcao/cteRetRecepcao",
                    "cteRetRecepcaoResult", "/wsdl/CteRetRecepcao"};
const Road Voiding {"CTeInutilizacao", "inutilizarct_soap.xml", "/wsdl/CteInutilizacao/cteInutilizacaoCT",
                    "cteInutilizacaoCTResult", "/wsdl/CteInutilizacao"};
const Road Situation {"CTeConsultaProtocolo", "consultaprotocolo_soap.xml", "/wsdl/CteConsulta/cteConsultaCT",
                      "cteConsultaCTResult", "/wsdl/CteConsulta"};

std::string Template(const std::string& file)
{
    // Layout 3.00 templates for state PR. Post fills the header with cUF 41 to match.
    return test::ReadAll(test::DataDir() + "Templates/3.00/PR/" + file);
}

// The placeholders are the layout version and the second field, in template order.
std::string StatusRequest() { return Format(Template("status.xml"), {"3.00", "2"}); }
std::string ReceiptRequest(const std::string& nRec) { return Format(Template("consultarecibo.xml"), {"2", nRec}); }
std::string SituationRequest(const std::string& key)
{
    return Format(Template("consultaprotocolo.xml"), {"3.00", "2", key});
}

class StateWebServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The PKI set-up of every test: a private start-up folder, the client certificate and CA
        // for the TLS handshake, and a signer reading the same certificate. Signing infCte here is
        // what SignedBatch depends on.
        SetStartupFolder(tmp.Path());
        settings.SetCertificatePath(pki.ClientP12());
        settings.SetCertificatePassword(test::TestPki::ClientPassword());
        settings.SetCaBundle(pki.CaPem());
        mirel.SignerSettings().SetCertificateType(static_cast<int>(TCertificateStoreKind::File));
        mirel.SignerSettings().SetCertificatePath(pki.ClientP12());
        mirel.SignerSettings().SetCertificatePassword(test::TestPki::ClientPassword());
        mirel.SignerSettings().SetXmlElement("infCte");
    }
    void TearDown() override { SetStartupFolder(""); }

    /// Envelopes the request with the road's template (PR, layout 3.00) and posts it.
    std::string Post(const Road& road, const std::string& request, const std::string& versaoDados = "3.00")
    {
        // The header carries cUF 41 and versaoDados, which is 3.00 unless a test asks for an older
        // layout; the request goes into the body.
        const std::string envelope = Format(Template(road.soapTemplate), {"41", versaoDados, request});
        return AnyAnswer(service.Url(road.key), envelope, road.action, road.result, road.target);
    }

    /// The service's answer body whatever its status: the client raises on an
    /// error status, with the body.
    std::string AnyAnswer(const std::string& url, const std::string& content, const std::string& action,
                          const std::string& result, const std::string& target)
    {
        try {
            // Other exceptions pass through this catch. The timeout and handshake tests expect
            // EOleException to leave Post.
            return client.PostSOAP(url, content, action, result, target);
        } catch (const EHttpAnswerError& e) {
            return e.Body();
        }
    }

    /// A signed batch of count CT-e, without its XML declaration, as it travels in the body.
    std::string SignedBatch(int count)
    {
        // Signs by CT-e 0's Id with the infCte element set in SetUp. The reception test then finds
        // a signature digest for each CT-e of the batch.
        std::string batch = mirel.SignXmlById(test::UnsignedBatch(count), test::CteId(0));
        // Drops whatever comes before the batch root, the XML declaration included, since the
        // batch travels inside the SOAP body.
        return batch.erase(0, batch.find("<enviCTe"));
    }

    // Posts to reception and keeps only the answer element, so callers read cStat and nRec
    // directly.
    std::string Send(const std::string& batch) { return AnswerOf(Post(Reception, batch)); }

    test::TempFolder tmp;
    test::TestPki pki {tmp.Path()};
    test::StateWebService service {pki};
    IHttpSettings settings;
    SoapClient client {settings};
    TqvtMirelX mirel;
};

TEST_F(StateWebServiceTest, StatusAnswers107InTheLayout)
{
    const std::string envelope = Post(Status, StatusRequest());
    const std::string answer = AnswerOf(envelope);

    // 107 is the in-operation status. The answer must also name the state of the header and pass
    // the 3.00 schema.
    EXPECT_EQ(First(answer, "/" + L("retConsStatServCte") + "/" + L("cStat")), "107");
    EXPECT_EQ(First(answer, "//" + L("cUF")), "41");
    EXPECT_EQ(First(envelope, "//" + L("Header") + "/" + L("cteCabecMsg") + "/" + L("versaoDados")), "3.00");
    EXPECT_EQ(test::SchemaErrors(answer, "3.00", "retConsStatServCte"), "");
    // dhRecbto carries its zone from layout 3.00 on.
    EXPECT_THAT(First(answer, "//" + L("dhRecbto")), ::testing::EndsWith("-03:00"));

    // Requests lists what the service received, here just the one post.
    const std::vector<test::HttpRequest> requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/ws/CteStatusServico");
    // The subject of the client certificate seen in the handshake shows that the TLS was mutual.
    EXPECT_THAT(requests[0].clientSubject, HasSubstr(test::TestPki::ClientCn()));
    // The client turns the road's relative action into the absolute one under the CT-e namespace.
    // It sends that as the action parameter of the SOAP 1.2 Content-Type.
    EXPECT_THAT(requests[0].Header("Content-Type"),
                HasSubstr("action=\"http://www.portalfiscal.inf.br/cte/wsdl/CteStatusServico/cteStatusServicoCT\""));
}

TEST_F(StateWebServiceTest, OlderLayoutsAreAnsweredInTheirOwnVersion)
{
    // Layout 1.04 in both body and header; the answer must come back as 1.04 and pass the 1.04
    // schema.
    const std::string request = Format(Template("status.xml"), {"1.04", "2"});
    const std::string answer = AnswerOf(Post(Status, request, "1.04"));
    EXPECT_EQ(First(answer, "/" + L("retConsStatServCte") + "/@versao"), "1.04");
    EXPECT_EQ(test::SchemaErrors(answer, "1.04", "retConsStatServCte"), "");
}

TEST_F(StateWebServiceTest, SignedBatchIsReceivedAndItsProtocolsCarryEachDigest)
{
    // Two CT-e in one batch; 103 means the batch was received and a receipt number was issued.
    const std::string batch = SignedBatch(2);
    const std::string reception = Send(batch);
    EXPECT_EQ(First(reception, "//" + L("cStat")), "103");
    EXPECT_EQ(test::SchemaErrors(reception, "3.00", "retEnviCte"), "");
    const std::string nRec = First(reception, "//" + L("infRec") + "/" + L("nRec"));
    // Receipt numbers are 15 digits starting with the header's state code, 41. The service keeps
    // exactly this one receipt, with the batch it came with.
    ASSERT_TRUE(AllDigits(nRec, 15)) << nRec;
    EXPECT_EQ(nRec.substr(0, 2), "41");
    EXPECT_EQ(service.Receipts(), std::vector<std::string>{nRec});
    EXPECT_THAT(service.Batch(nRec), HasSubstr(test::CteId(1)));

    const std::string receipt = AnswerOf(Post(Receipt, ReceiptRequest(nRec)));
    // 104 means the batch was processed; the answer repeats the receipt number.
    EXPECT_EQ(First(receipt, "/" + L("retConsReciCTe") + "/" + L("cStat")), "104");
    EXPECT_EQ(First(receipt, "/" + L("retConsReciCTe") + "/" + L("nRec")), nRec);
    EXPECT_EQ(test::SchemaErrors(receipt, "3.00", "retConsReciCTe"), "");

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string key = test::CteId(i).substr(3);
        // Selects the protocol whose infProt/chCTe is this CT-e's key, so protocols are matched by
        // key, not by position.
        const std::string protocol = "//" + L("protCTe") + "[" + L("infProt") + "/" + L("chCTe") + "='" + key + "']";
        // The digest of this CT-e's own signature in the batch as sent, which the protocol's
        // digVal must repeat.
        const std::string digest = First(batch, "//" + L("CTe") + "[" + L("infCte") + "/@Id='" + test::CteId(i) +
                                                    "']/" + L("Signature") + "//" + L("DigestValue"));
        ASSERT_FALSE(digest.empty());
        EXPECT_EQ(First(receipt, protocol + "//" + L("digVal")), digest);
        EXPECT_EQ(First(receipt, protocol + "//" + L("cStat")), "100");
        EXPECT_TRUE(AllDigits(First(receipt, protocol + "//" + L("nProt")), 15));
    }

    // The situation query finds an authorised CT-e by its key, with the same protocol.
    const std::string key = test::CteId(1).substr(3);
    // The query by key must return the same protocol number that the receipt gave for that CT-e.
    const std::string situation = AnswerOf(Post(Situation, SituationRequest(key)));
    EXPECT_EQ(First(situation, "/" + L("retConsSitCTe") + "/" + L("cStat")), "100");
    EXPECT_EQ(First(situation, "//" + L("protCTe") + "//" + L("nProt")),
              First(receipt, "//" + L("protCTe") + "[" + L("infProt") + "/" + L("chCTe") + "='" + key + "']//" +
                                 L("nProt")));
    EXPECT_EQ(test::SchemaErrors(situation, "3.00", "retConsSitCTe"), "");
}

TEST_F(StateWebServiceTest, CteChangedAfterSigningIsRefusedInItsProtocol)
{
    std::string batch = SignedBatch(2);
    // Finds the second CT-e by its Id, then the first natOp after it, so only that document
    // changes.
    const std::size_t second = batch.find(test::CteId(1));
    const std::size_t value = batch.find("<natOp>", second);
    ASSERT_NE(value, std::string::npos);
    // Inserts "X" after the 7 characters of "<natOp>", after signing. The batch is still received,
    // but this CT-e's digest no longer matches.
    batch.insert(value + 7, "X");

    const std::string nRec = First(Send(batch), "//" + L("nRec"));
    const std::string receipt = AnswerOf(Post(Receipt, ReceiptRequest(nRec)));
    // There is one protocol per CT-e, in batch order: the untouched one is authorised (100), and
    // the changed one is refused with 297 and gets no protocol number.
    EXPECT_EQ(All(receipt, "//" + L("protCTe") + "//" + L("cStat")), (std::vector<std::string> {"100", "297"}));
    EXPECT_EQ(All(receipt, "//" + L("protCTe") + "//" + L("nProt")).size(), 1u);
    EXPECT_EQ(test::SchemaErrors(receipt, "3.00", "retConsReciCTe"), "");

    const std::string refused = AnswerOf(Post(Situation, SituationRequest(test::CteId(1).substr(3))));
    // A refused CT-e counts as not authorised, so the query by its key answers 217.
    EXPECT_EQ(First(refused, "//" + L("cStat")), "217");
}

TEST_F(StateWebServiceTest, BatchesRefusedAsAWholeGetNoReceipt)
{
    struct Case {
        std::string name;
        std::function<std::string()> batch;
        std::function<void()> arrange;
        std::string cStat;
    };
    // "unsigned" has no Signature, "empty" has only idLote, and the third is a valid batch that
    // the service is told to refuse. arrange runs before the batch is built and posted.
    const std::vector<Case> cases = {
        {"unsigned", [] { std::string b = test::UnsignedBatch(1); return b.erase(0, b.find("<enviCTe")); },
         [] {}, "225"},
        {"empty", [] { return "<enviCTe xmlns=\"" + CteNs + "\" versao=\"3.00\"><idLote>1</idLote></enviCTe>"; },
         [] {}, "225"},
        {"refused by the authority", [this] { return SignedBatch(1); },
         [this] { service.RejectReception("203", "Rejeição: Emissor não habilitado para emissão do CT-e"); },
         "203"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string answer = Send(c.batch());
        EXPECT_EQ(First(answer, "//" + L("cStat")), c.cStat);
        // A batch refused as a whole gets its status but no receipt number, and the service
        // records a receipt for none of the three.
        EXPECT_EQ(First(answer, "//" + L("nRec")), "");
        EXPECT_EQ(test::SchemaErrors(answer, "3.00", "retEnviCte"), "");
    }
    EXPECT_TRUE(service.Receipts().empty());
}

TEST_F(StateWebServiceTest, DocumentsRefusedOneByOneKeepTheirDigestAndGetNoProtocolNumber)
{
    // Every document of the next batch is refused in its own protocol with 204, while the batch
    // itself is still received.
    service.RejectDocuments("204", "Rejeição: Duplicidade de CT-e");
    const std::string nRec = First(Send(SignedBatch(1)), "//" + L("nRec"));
    const std::string receipt = AnswerOf(Post(Receipt, ReceiptRequest(nRec)));
    EXPECT_EQ(First(receipt, "//" + L("protCTe") + "//" + L("cStat")), "204");
    // The refused CT-e gets no protocol number but keeps its digest in digVal, and the service
    // still holds a protocol record for its key.
    EXPECT_EQ(First(receipt, "//" + L("protCTe") + "//" + L("nProt")), "");
    EXPECT_FALSE(First(receipt, "//" + L("protCTe") + "//" + L("digVal")).empty());
    EXPECT_EQ(service.Protocol(test::CteId(0).substr(3)).empty(), false);
}

TEST_F(StateWebServiceTest, ReceiptInProcessingAnswers105UntilItIsDone)
{
    const std::string nRec = First(Send(SignedBatch(1)), "//" + L("nRec"));
    // The next query of a receipt answers 105 with no protocols; the one after that gets the
    // processed answer, 104.
    service.SetPendingQueries(1);
    const std::string pending = AnswerOf(Post(Receipt, ReceiptRequest(nRec)));
    EXPECT_EQ(First(pending, "//" + L("cStat")), "105");
    EXPECT_TRUE(All(pending, "//" + L("protCTe")).empty());
    EXPECT_EQ(test::SchemaErrors(pending, "3.00", "retConsReciCTe"), "");
    EXPECT_EQ(First(AnswerOf(Post(Receipt, ReceiptRequest(nRec))), "/*/" + L("cStat")), "104");
}

TEST_F(StateWebServiceTest, UnknownReceiptsAndKeysAreNotFound)
{
    // A receipt number the service never issued answers 106. CT-e 5 was never sent, so its key
    // answers 217.
    EXPECT_EQ(First(AnswerOf(Post(Receipt, ReceiptRequest("419999999999999"))), "//" + L("cStat")), "106");
    EXPECT_EQ(First(AnswerOf(Post(Situation, SituationRequest(test::CteId(5).substr(3)))), "//" + L("cStat")),
              "217");
}

TEST_F(StateWebServiceTest, AuthorisedFixtureIsFoundWithItsOwnDigest)
{
    // A signed CT-e fixture whose file name ends with its key. Erasing up to "<CTe" drops the
    // declaration before the document is authorised.
    std::string cte = test::ReadAll(test::SharedDir() +
                                    "fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
    cte.erase(0, cte.find("<CTe"));
    service.Authorise(cte);
    const std::string answer =
        AnswerOf(Post(Situation, SituationRequest("41171099999999999999570020000024631000000108")));
    EXPECT_EQ(First(answer, "//" + L("protCTe") + "//" + L("cStat")), "100");
    // digVal must equal the fixture's own DigestValue, so the service takes the digest from the
    // document's signature.
    EXPECT_EQ(First(answer, "//" + L("digVal")), First(cte, "//" + L("DigestValue")));
}

TEST_F(StateWebServiceTest, SignedVoidingIsHomologatedAndAChangedOneRefused)
{
    // The placeholders are the Id, the second field, cUF, year, CNPJ, model, series, first and
    // last number, and the justification.
    const std::string request = Format(Template("inutilizarct.xml"),
                                       {"ID410611747300015057001000057919000057920", "2", "41", "19",
                                        "06117473000150", "57", "1", "57919", "57920", "Falha no sistema pulou a numeracao"});
    // The signer signs the infInut element that carries this Id, which must be the same Id the
    // request carries.
    mirel.SignerSettings().SetXmlElement("infInut");
    const std::string signed_ = mirel.SignXmlById(Format(Template("assinar_inutilizacao.xml"), {request, ""}),
                                                  "ID410611747300015057001000057919000057920");

    const std::string answer = AnswerOf(Post(Voiding, signed_));
    // 102 is an accepted voiding; the answer echoes the last number and carries a 15-digit
    // protocol.
    EXPECT_EQ(First(answer, "//" + L("infInut") + "/" + L("cStat")), "102");
    EXPECT_EQ(First(answer, "//" + L("nCTFin")), "57920");
    EXPECT_TRUE(AllDigits(First(answer, "//" + L("nProt")), 15));
    EXPECT_EQ(test::SchemaErrors(answer, "3.00", "retInutCTe"), "");

    std::string changed = signed_;
    // Changes the last number from 57920 to 57921 after signing, replacing 13 characters:
    // "<nCTFin>" and five digits. The digest no longer matches, so the answer is 297 with no
    // protocol number.
    changed.replace(changed.find("<nCTFin>57920"), 13, "<nCTFin>57921");
    const std::string refused = AnswerOf(Post(Voiding, changed));
    EXPECT_EQ(First(refused, "//" + L("cStat")), "297");
    EXPECT_EQ(First(refused, "//" + L("nProt")), "");
    EXPECT_EQ(test::SchemaErrors(refused, "3.00", "retInutCTe"), "");
}

// The road as the component walks it, with the library's own envelope,
// cleaning, unwrapping and answer picks on the shipped templates.
TEST_F(StateWebServiceTest, LibraryEnvelopesAndAnswerPicksFitTheService)
{
    TqvtCTeXmlUtils utils;
    // Builds the envelope with the library from the same template, with cUF 41 and layout vm300a,
    // and posts it.
    const auto post = [&](const Road& road, const std::string& request) {
        const std::string envelope =
            TqvtCTeXmlUtils::Cte_EnveloparSoap(request, Template(road.soapTemplate), "41", vm300a);
        return client.PostSOAP(service.Url(road.key), envelope, road.action, road.result, road.target);
    };

    // The library cleans the request, the post goes out, and the library unwraps the envelope; the
    // result must hold status 107.
    const std::string status = utils.Cte_DesenveloparSOAP(post(Status, TqvtCTeXmlUtils::LimparXML(StatusRequest())));
    EXPECT_THAT(status, HasSubstr("<cStat>107</cStat>"));

    // A batch that keeps its bare declaration: the cleaning takes it out of the body.
    std::string batch = mirel.SignXmlById(test::UnsignedBatch(1), test::CteId(0));
    // Replaces everything before the batch root with a bare declaration.
    batch.replace(0, batch.find("<enviCTe"), "<?xml version=\"1.0\"?>");
    // GetRecibo reads the receipt number out of the raw reception envelope.
    const std::string nRec = utils.GetRecibo(post(Reception, batch));
    ASSERT_EQ(nRec.size(), 15u);

    // From here on, the service sends each answer escaped as text inside the result element, as
    // the raw envelope then shows.
    service.SetEscapedAnswers(true);
    const std::string receipt = post(Receipt, Format(TqvtCTeXmlUtils::LimparXML(Template("consultarecibo.xml")),
                                                     {"2", nRec}));
    EXPECT_THAT(receipt, HasSubstr("&lt;protCTe"));
    // GetProtocolo must read the protocol number through the escaping and match the one the
    // service stored for CT-e 0.
    EXPECT_EQ(utils.GetProtocolo(receipt), First(service.Protocol(test::CteId(0).substr(3)), "//" + L("nProt")));
    EXPECT_EQ(utils.GetProtocolo(receipt).size(), 15u);
}

TEST_F(StateWebServiceTest, EscapedAnswersTravelAsTextInsideTheResult)
{
    service.SetEscapedAnswers(true);
    const std::string envelope = Post(Status, StatusRequest());
    EXPECT_THAT(envelope, HasSubstr("<cteStatusServicoCTResult"));
    EXPECT_THAT(envelope, HasSubstr("&lt;retConsStatServCte"));
    EXPECT_THAT(envelope, Not(HasSubstr("<retConsStatServCte")));
    // Reading the result element's text unescapes it, giving a document of its own whose root is
    // the status answer. AnswerOf would give "" here, since the result has no element child.
    const std::string inner = First(envelope, "//" + L("cteStatusServicoCTResult"));
    EXPECT_EQ(First(inner, "/" + L("retConsStatServCte") + "/" + L("cStat")), "107");
}

TEST_F(StateWebServiceTest, SlowAnswerOutlastsAShortClientTimeout)
{
    // With the answer delayed 1.5 seconds and a client timeout of 200, the post raises
    // EOleException, which AnyAnswer does not catch. Both are reset before the next post, which
    // must get 107.
    service.SetDelay(std::chrono::milliseconds(1500));
    settings.SetTimeout(200);
    EXPECT_THROW(Post(Status, StatusRequest()), EOleException);
    service.SetDelay(std::chrono::milliseconds(0));
    settings.SetTimeout(0);
    EXPECT_EQ(First(AnswerOf(Post(Status, StatusRequest())), "//" + L("cStat")), "107");
}

TEST_F(StateWebServiceTest, StatusOtherThanInOperation)
{
    // The status answer carries the chosen status and reason instead of 107.
    service.SetStatus("108", "Servico Paralisado Momentaneamente (curto prazo)");
    const std::string answer = AnswerOf(Post(Status, StatusRequest()));
    EXPECT_EQ(First(answer, "//" + L("cStat")), "108");
    EXPECT_EQ(First(answer, "//" + L("xMotivo")), "Servico Paralisado Momentaneamente (curto prazo)");
}

TEST_F(StateWebServiceTest, FaultSwitchedOnAnswersEveryPostWithAReceiverFault)
{
    // Every post is answered with a SOAP fault: HTTP 500, code soap:Receiver, and the given reason
    // as its text. AnyAnswer returns that body.
    service.SetFault("Servidor indisponível");
    const std::string answer = Post(Status, StatusRequest());
    EXPECT_EQ(client.LastStatus(), 500);
    EXPECT_EQ(First(answer, "//" + L("Fault") + "/" + L("Code") + "/" + L("Value")), "soap:Receiver");
    EXPECT_EQ(First(answer, "//" + L("Fault") + "//" + L("Text")), "Servidor indisponível");
}

TEST_F(StateWebServiceTest, PostsOutsideTheLayoutAreRefused)
{
    const std::string wsdl = "http://www.portalfiscal.inf.br/cte/wsdl/CteStatusServico";
    // Absolute actions: the client cannot complete a relative one from a body that is not XML.
    const std::string statusAction = wsdl + "/cteStatusServicoCT";
    // A header that is valid for the status service: cUF 41 and layout 3.00, in the WSDL
    // namespace.
    const std::string header = "<cteCabecMsg xmlns=\"" + wsdl + "\"><cUF>41</cUF><versaoDados>3.00</versaoDados></cteCabecMsg>";
    // Wraps head and body in a SOAP 1.2 envelope, with the body inside cteDadosMsg.
    const auto envelope12 = [&](const std::string& head, const std::string& body) {
        return "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Header>" + head +
               "</soap12:Header><soap12:Body><cteDadosMsg xmlns=\"" + wsdl + "\">" + body +
               "</cteDadosMsg></soap12:Body></soap12:Envelope>";
    };
    struct Case {
        std::string name;
        std::string content;
        std::string action;
        std::string expected; // a fault's reason, or the answer's cStat
    };
    // Each case breaks one rule of the post. The first five expect a fault reason; the rest reach
    // the status service and expect its status. That is 242 without a header, 409 without cUF, 239
    // when the body's layout 2.00 differs from the header's 3.00, and 215 for another service's
    // message.
    const std::vector<Case> cases = {
        {"not XML", "<soap12:Envelope", statusAction, "XML mal formado"},
        {"DOCTYPE", "<!DOCTYPE x [<!ENTITY e \"e\">]>" + envelope12(header, StatusRequest()), statusAction,
         "XML mal formado"},
        {"SOAP 1.1", "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body/></soap:Envelope>",
         statusAction, "Envelope SOAP 1.2 esperado"},
        {"another service's action", envelope12(header, StatusRequest()), "http://www.portalfiscal.inf.br/cte/wsdl/CteRetRecepcao/cteRetRecepcao",
         "O servidor não reconheceu a ação SOAP"},
        {"no cteDadosMsg", "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body/>"
                           "</soap12:Envelope>", statusAction, "cteDadosMsg"},
        {"no header", envelope12("", StatusRequest()), statusAction, "242"},
        {"no cUF", envelope12("<cteCabecMsg xmlns=\"" + wsdl + "\"><versaoDados>3.00</versaoDados></cteCabecMsg>",
                              StatusRequest()), statusAction, "409"},
        {"version differs", envelope12(header, Format(Template("status.xml"), {"2.00", "2"})), statusAction, "239"},
        {"another message", envelope12(header, SituationRequest(test::CteId(0).substr(3))), statusAction, "215"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Posted raw, without the template, to the status URL with the case's action.
        const std::string answer =
            AnyAnswer(service.Url("CteStatusServico"), c.content, c.action, Status.result, Status.target);
        const std::string reason = First(answer, "//" + L("Fault") + "//" + L("Text"));
        const std::string cStat = First(answer, "//" + L("retConsStatServCte") + "/" + L("cStat"));
        // Checks whichever is present, the fault's reason or else the status. HasSubstr lets
        // "cteDadosMsg" match a longer reason.
        EXPECT_THAT(reason.empty() ? cStat : reason, HasSubstr(c.expected));
        if (reason.empty()) {
            // A status answer must still pass the 3.00 status schema, even when it refuses.
            EXPECT_EQ(test::SchemaErrors(AnswerOf(answer), "3.00", "retConsStatServCte"), "");
        }
    }
}

TEST_F(StateWebServiceTest, OnlySoap12ContentIsAccepted)
{
    // text/xml is the SOAP 1.1 content type; the service refuses it with 415 and a reason that
    // names SOAP 1.2.
    settings.SetContentTypeUTF8("text/xml; charset=\"utf-8\"");
    const std::string answer = Post(Status, StatusRequest());
    EXPECT_EQ(client.LastStatus(), 415);
    EXPECT_THAT(First(answer, "//" + L("Fault") + "//" + L("Text")), HasSubstr("SOAP 1.2"));
}

TEST_F(StateWebServiceTest, ClientWithoutCertificateIsRefusedInTheHandshake)
{
    // Without a client certificate the handshake fails, so the post raises EOleException.
    settings.SetCertificatePath("");
    EXPECT_THROW(Post(Status, StatusRequest()), EOleException);
    // With TLS 1.3 the client may learn of the refusal before the server's
    // thread has counted it: wait for the count, within a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service.FailedHandshakes() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(service.FailedHandshakes(), 1);
    // The handshake failed before any HTTP request was made, so none is recorded.
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(StateWebServiceTest, ServerListSendsEveryRoadServiceHere)
{
    TMemIniFile ini;
    TStringList lines;
    // ServerList gives the INI text for the state, which is loaded into an INI file to look up
    // each key.
    lines.SetText(service.ServerList("SP"));
    ini.SetStrings(lines);
    for (const std::string key :
         {"CteStatusServico", "CTeRecepcao", "CTeRetRecepcao", "CTeConsultaProtocolo", "CTeInutilizacao",
          "CTeCancelamento"}) {
        // Each service of the section points at this service's own URL, on the loopback address
        // over https.
        EXPECT_EQ(ini.ReadString("SP", key, ""), service.Url(key)) << key;
        EXPECT_THAT(service.Url(key), StartsWith("https://127.0.0.1:"));
    }
    // The portal line is the homologation one by default and the production one when the second
    // argument is true, the same line the shipped lists carry.
    EXPECT_THAT(service.ServerList("SP"), HasSubstr("endereco=https://hom.cte.fazenda.gov.br/portal"));
    EXPECT_THAT(service.ServerList("SP", true), HasSubstr("endereco=https://www.cte.fazenda.gov.br/portal"));
    // The service of the CT-e OS (model 67) is not served here.
    EXPECT_THROW(service.Url("CTeRecepcaoOS"), std::invalid_argument);
}

} // namespace
} // namespace qvt
