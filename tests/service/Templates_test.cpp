// The templates as the build lays them out: every file for every layout
// version and state, and each one, filled the way the component fills it,
// gives well-formed XML; the requests are valid against their national
// schemas, and the SOAP envelopes carry the header and namespaces of their
// service.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTe.h"
#include "support/CteSamples.h"
#include "support/SchemaCheck.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

namespace qvt {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::vector<std::string> Versions = {"1.03", "1.04", "2.00", "2.00a", "3.00", "3.00a"};
const std::vector<std::string> States = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                         "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                         "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
const std::vector<std::string> Files = {
    "status.xml",        "status_soap.xml",           "consultaprotocolo.xml",    "consultaprotocolo_soap.xml",
    "enviarct_soap.xml", "consultarecibo.xml",        "consultarecibo_soap.xml",  "assinar_ct.xml",
    "envioxml_dest.xml", "cancelarct.xml",            "assinar_cancelamento.xml", "cancelarct_soap.xml",
    "inutilizarct.xml",  "assinar_inutilizacao.xml",  "inutilizarct_soap.xml",    "consultadfe.xml",
    "consultadfe_soap.xml", "inutxml_dest.xml",       "cancxml_dest.xml",         "evxml_dest.xml"};

const std::string CteNs = "http://www.portalfiscal.inf.br/cte";
const std::string Soap12Ns = "http://www.w3.org/2003/05/soap-envelope";
const std::string Key = "41171099999999999999570020000024631000000108";

std::string Template(const std::string& version, const std::string& state, const std::string& file)
{
    return test::ReadAll(test::DataDir() + "Templates/" + version + "/" + state + "/" + file);
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc Parse(const std::string& xml)
{
    return Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

std::string NsOf(xmlNodePtr node)
{
    return node && node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
}

std::string NameOf(xmlNodePtr node) { return node ? reinterpret_cast<const char*>(node->name) : ""; }

xmlNodePtr FirstElement(xmlNodePtr parent)
{
    for (xmlNodePtr child = parent ? parent->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            return child;
    return nullptr;
}

xmlNodePtr NextElement(xmlNodePtr node)
{
    for (xmlNodePtr next = node ? node->next : nullptr; next; next = next->next)
        if (next->type == XML_ELEMENT_NODE)
            return next;
    return nullptr;
}

std::string TextOf(xmlNodePtr node)
{
    xmlChar* text = node ? xmlNodeGetContent(node) : nullptr;
    std::string result = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return result;
}

std::string Attr(xmlNodePtr node, const char* name)
{
    xmlChar* value = node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
    std::string result = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return result;
}

// Keeps the first four characters, so "2.00a" gives "2.00" and "3.00" stays "3.00". The lettered
// folders therefore share the version number their messages carry in versao and versaoDados.
std::string Version4(const std::string& version) { return version.substr(0, 4); }

TEST(Templates, EveryFileForEveryVersionAndStateIsLaidOut)
{
    std::vector<std::string> missing;
    for (const std::string& version : Versions)
        for (const std::string& state : States)
            for (const std::string& file : Files)
                try {
                    // A read that throws std::runtime_error counts as a missing file. Every
                    // combination is tried, so one run reports them all instead of stopping at the
                    // first.
                    Template(version, state, file);
                } catch (const std::runtime_error&) {
                    missing.push_back(version + "/" + state + "/" + file);
                }
    // gtest builds the streamed message only when the expectation fails, so front() is reached
    // only when the vector has at least one entry.
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first " << missing.front();
}

TEST(Templates, StatesShareTheirVersionsTexts)
{
    for (const std::string& version : Versions)
        for (const std::string& file : Files) {
            // SP serves as the reference text, so every other state must match it byte for byte
            // within the same version and file.
            const std::string reference = Template(version, "SP", file);
            for (const std::string& state : States)
                EXPECT_EQ(Template(version, state, file), reference) << version << "/" << state << "/" << file;
        }
}

TEST(Templates, AreSingleLinesWithoutFinalLineBreak)
{
    // Some are filled without being cleaned: a line break would travel inside a signed or posted text.
    for (const std::string& version : Versions)
        for (const std::string& file : Files) {
            const std::string text = Template(version, "SP", file);
            // Tabs are refused along with CR and LF, and only the SP copy is checked; the previous
            // test makes the other states identical to it.
            EXPECT_EQ(text.find_first_of("\r\n\t"), std::string::npos) << version << "/" << file;
        }
}

TEST(Templates, TheComponentFindsTheLaidOutTreeForEveryVersionAndState)
{
    test::TempFolder startup;
    // The startup folder is pointed at a temporary folder before the component exists. The inner
    // block destroys the component before the folder is reset to an empty path at the end.
    SetStartupFolder(startup.Path());
    {
        TqvtCTe cte;
        cte.SetDiretorioTemplates(test::DataDir() + "Templates");
        const std::vector<std::pair<TVersaoManualCTe, std::string>> versions = {
            {vm103, "1.03"}, {vm104, "1.04"}, {vm200, "2.00"}, {vm200a, "2.00a"}, {vm300, "3.00"}, {vm300a, "3.00a"}};
        // Only four of the states are asked of the component, and the layout and state are set
        // again before each file list.
        for (const auto& [layout, folder] : versions)
            for (const std::string state : {"AC", "PR", "SP", "TO"}) {
                cte.SetVersaoManual(layout);
                cte.SetUF(state);
                for (const std::string& file : Files)
                    EXPECT_EQ(cte.LoadTemplate(file), Template(folder, state, file)) << folder << "/" << state << "/" << file;
            }
    }
    SetStartupFolder("");
}

// One request template, filled as its operation fills it, with the schema
// of the message it makes.
struct RequestCase {
    std::string file;
    std::string schema;
    // fill receives the template text and the four-character version, and returns the request as
    // its operation would send it.
    std::function<std::string(const std::string& tpl, const std::string& version4)> fill;
};

const std::vector<RequestCase> RequestCases = {
    {"status.xml", "consStatServCte", [](const std::string& t, const std::string& v) { return Format(t, {v, "2"}); }},
    {"consultaprotocolo.xml", "consSitCTe",
     [](const std::string& t, const std::string& v) { return Format(t, {v, "2", Key}); }},
    {"consultarecibo.xml", "consReciCTe",
     [](const std::string& t, const std::string&) { return Format(t, {"2", "411000007934162"}); }},
};

TEST(Templates, FilledRequestsAreValidAgainstTheirSchemas)
{
    for (const std::string& version : Versions)
        for (const RequestCase& c : RequestCases) {
            SCOPED_TRACE(version + "/" + c.file);
            // Each version's SP template is filled, then parsed, then checked for the versao
            // attribute, then validated against the schema of that layout.
            const std::string xml = c.fill(Template(version, "SP", c.file), Version4(version));
            Doc doc = Parse(xml);
            // Parse returns an empty Doc on malformed XML; ASSERT stops this test at that point
            // instead of dereferencing a null root.
            ASSERT_TRUE(doc);
            EXPECT_EQ(Attr(xmlDocGetRootElement(doc.get()), "versao"), Version4(version));
            // An empty string from SchemaErrors means the document passed the schema of that
            // version.
            EXPECT_EQ(test::SchemaErrors(xml, version, c.schema), "");
        }
    // The check itself catches a request the layout refuses (environment 3).
    const std::string wrong = Format(Template("1.04", "SP", "status.xml"), {"1.04", "3"});
    EXPECT_NE(test::SchemaErrors(wrong, "1.04", "consStatServCte"), "");
}

TEST(Templates, DistributionQueryIsValidOnceItsEmptyGroupsAreRemoved)
{
    // The loop searches again from the start after each erase, because erasing shifts the text.
    // Every occurrence of each empty group is removed, and nested groups are listed whole so that
    // no empty parent is left behind.
    const auto removeEmpty = [](std::string xml) {
        for (const std::string group : {"<CPF></CPF>", "<CNPJ></CNPJ>", "<distNSU><ultNSU></ultNSU></distNSU>",
                                        "<consNSU><NSU></NSU></consNSU>"})
            for (std::size_t at = xml.find(group); at != std::string::npos; at = xml.find(group))
                xml.erase(at, group.size());
        return xml;
    };
    for (const std::string version : {"3.00", "3.00a"}) {
        const std::string tpl = Template(version, "SP", "consultadfe.xml");
        // Each request fills one identity and one NSU choice and leaves the other pair empty.
        // Removing the empty pair leaves only the choice the schema accepts.
        const std::string byCnpj = removeEmpty(Format(tpl, {"2", "35", "11111111111111", "", "000000000000000", ""}));
        const std::string byCpf = removeEmpty(Format(tpl, {"1", "41", "", "12345678901", "", "000000000000123"}));
        // The extra "1.00" argument asks for the distribution schema's own version rather than the
        // layout's.
        EXPECT_EQ(test::SchemaErrors(byCnpj, version, "distDFeInt", "1.00"), "") << byCnpj;
        EXPECT_EQ(test::SchemaErrors(byCpf, version, "distDFeInt", "1.00"), "") << byCpf;
        // This checks where the CPF and NSU values land, so swapping two Format values could not
        // still pass the schema check.
        EXPECT_THAT(byCpf, HasSubstr("<CPF>12345678901</CPF><consNSU><NSU>000000000000123</NSU></consNSU>"));
    }
}

// The signing wrappers: each takes the inner text and an empty text, and
// gives the message whose first Id is that of the element to sign.
struct WrapperCase {
    std::string inner;
    std::string wrapper;
    std::string root;
    // fillInner receives the inner template, or an empty string when inner is empty. In that case
    // it builds its text from a sample CT-e instead.
    std::function<std::string(const std::string& tpl)> fillInner;
    // Only the wrappers whose root must carry versao set this to true; the CT-e root is not
    // checked for versao.
    bool hasVersion;
};

const std::vector<WrapperCase> WrapperCases = {
    {"", "assinar_ct.xml", "CTe",
     [](const std::string&) {
         const std::string cte = test::UnsignedCte(0);
         const std::size_t start = cte.find("<infCte");
         // Adding 9, the length of "</infCte>", makes the substring end just after the closing
         // tag. The result is the whole infCte element without the XML declaration or root.
         return cte.substr(start, cte.find("</infCte>") + 9 - start);
     },
     false},
    {"cancelarct.xml", "assinar_cancelamento.xml", "cancCTe",
     [](const std::string& t) {
         return Format(t, {"ID" + Key, "2", Key, "141180000090673", "Erro na emissao do conhecimento"});
     },
     true},
    {"inutilizarct.xml", "assinar_inutilizacao.xml", "inutCTe",
     [](const std::string& t) {
         return Format(t, {"ID41999999999999995700100000001000000020", "2", "41", "24", "99999999999999", "57",
                           "1", "10", "20", "Falha no sistema pulou a numeracao"});
     },
     true},
};

TEST(Templates, SigningWrappersGiveTheMessageAroundTheElementToSign)
{
    for (const std::string& version : Versions)
        for (const WrapperCase& c : WrapperCases) {
            SCOPED_TRACE(version + "/" + c.wrapper);
            const std::string inner = c.fillInner(c.inner.empty() ? "" : Template(version, "SP", c.inner));
            const std::string xml = Format(Template(version, "SP", c.wrapper), {inner, ""});
            Doc doc = Parse(xml);
            ASSERT_TRUE(doc);
            xmlNodePtr root = xmlDocGetRootElement(doc.get());
            EXPECT_EQ(NameOf(root), c.root);
            EXPECT_EQ(NsOf(root), CteNs);
            if (c.hasVersion) {
                EXPECT_EQ(Attr(root, "versao"), Version4(version));
            }
            // The Id prefix distinguishes the CT-e, whose element Id starts with "CTe", from the
            // cancellation and voiding requests, whose Ids start with "ID".
            EXPECT_THAT(Attr(FirstElement(root), "Id"), StartsWith(c.root == "CTe" ? "CTe" : "ID"));
            EXPECT_EQ(NextElement(FirstElement(root)), nullptr);
        }
}

TEST(Templates, ServiceTakerDocumentIsAValidCteProc)
{
    std::string cte = test::ReadAll(test::SharedDir() +
                                    "fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
    // Everything before "<CTe" is dropped, including any XML declaration, so the fixture can sit
    // inside the template's own document.
    cte.erase(0, cte.find("<CTe"));
    const std::string protocol =
        "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>PR-v3_0_71</verAplic><chCTe>" + Key +
        "</chCTe><dhRecbto>2018-10-31T17:47:28-03:00</dhRecbto><nProt>141180000090673</nProt>"
        "<digVal>WUFDQNSWpMA6818TEQ7YX1z93n8=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
        "</infProt></protCTe>";
    // The real signed CT-e and its protocol are validated once, under 3.00 and PR. The loop below
    // only checks that every version's file parses and carries its own versao.
    const std::string xml = Format(Template("3.00", "PR", "envioxml_dest.xml"), {cte, protocol});
    EXPECT_THAT(xml, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><cteProc"));
    EXPECT_EQ(test::SchemaErrors(xml, "3.00", "procCTe"), "");
    for (const std::string& version : Versions) {
        // Empty placeholder elements are enough here, since only well-formedness and the root's
        // versao are checked.
        Doc doc = Parse(Format(Template(version, "SP", "envioxml_dest.xml"), {"<CTe/>", "<protCTe/>"}));
        ASSERT_TRUE(doc) << version;
        EXPECT_EQ(Attr(xmlDocGetRootElement(doc.get()), "versao"), Version4(version)) << version;
    }
}

TEST(Templates, ServiceTakerFilesOfVoidingCancellationAndEventsWrapBothTexts)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"inutxml_dest.xml", "procInutCTe"}, {"cancxml_dest.xml", "procCancCTe"}, {"evxml_dest.xml", "procEventoCTe"}};
    for (const std::string& version : Versions)
        for (const auto& [file, root] : files) {
            // Placeholder elements named pedido and retorno show that the first value lands as the
            // first child and the second value as its sibling.
            Doc doc = Parse(Format(Template(version, "SP", file), {"<pedido/>", "<retorno/>"}));
            ASSERT_TRUE(doc) << version << "/" << file;
            xmlNodePtr element = xmlDocGetRootElement(doc.get());
            EXPECT_EQ(NameOf(element), root);
            EXPECT_EQ(Attr(element, "versao"), Version4(version));
            EXPECT_EQ(NameOf(FirstElement(element)), "pedido");
            EXPECT_EQ(NameOf(NextElement(FirstElement(element))), "retorno");
        }
}

// The signed messages, made as the component makes them and signed with the
// library's signer, are what the national schemas ask for.
class SignedTemplates : public ::testing::Test {
protected:
    // The certificate type, path and password all come from the test PKI in the temporary folder,
    // which each test fixture creates fresh.
    void SetUp() override
    {
        SetStartupFolder(tmp.Path());
        mirel.SignerSettings().SetCertificateType(static_cast<int>(TCertificateStoreKind::File));
        mirel.SignerSettings().SetCertificatePath(pki.ClientP12());
        mirel.SignerSettings().SetCertificatePassword(test::TestPki::ClientPassword());
    }
    void TearDown() override { SetStartupFolder(""); }

    // Signing is done by Id: the Id is read from the root's first element child, which the wrapper
    // tests show is the element to sign. SetXmlElement names that element for the signer.
    std::string Sign(const std::string& xml, const std::string& element)
    {
        mirel.SignerSettings().SetXmlElement(element);
        Doc doc = Parse(xml);
        // doc stays alive until SignXmlById returns, because Attr copies the value out before the
        // Doc is freed.
        return mirel.SignXmlById(xml, Attr(FirstElement(xmlDocGetRootElement(doc.get())), "Id"));
    }

    test::TempFolder tmp;
    // tmp is declared before pki, so the folder exists when pki is built with its path, and it is
    // destroyed after pki.
    test::TestPki pki {tmp.Path()};
    TqvtMirelX mirel;
};

TEST_F(SignedTemplates, VoidingRequestAndItsServiceTakerFileAreValid)
{
    const std::string voidingId = "41" "06117473000150" "57" "001" "000057919" "000057919";
    // Only these three layouts are checked against the voiding schemas here.
    for (const std::string version : {"2.00", "3.00", "3.00a"}) {
        SCOPED_TRACE(version);
        const std::string request = Format(Template(version, "PR", "inutilizarct.xml"),
                                           {"ID" + voidingId, "2", "41", "19", "06117473000150", "57", "1", "57919",
                                            "57919", "Falha no sistema pulou a numeracao"});
        // The filled request becomes the wrapper's first value, and infInut is the element the
        // signer is told to sign.
        const std::string signed_ =
            Sign(Format(Template(version, "PR", "assinar_inutilizacao.xml"), {request, ""}), "infInut");
        EXPECT_EQ(test::SchemaErrors(signed_, version, "inutCTe"), "");

        // The stored answer is a 3.00 document, trimmed to its root and then given the versao of
        // the layout under test.
        std::string answer = test::ReadAll(test::SharedDir() + "fixtures/synthetic_retInutCTe300.xml");
        answer.erase(0, answer.find("<retInutCTe"));
        const std::string versao = "versao=\"3.00\"";
        answer.replace(answer.find(versao), versao.size(), "versao=\"" + Version4(version) + "\"");
        if (version == "2.00") // no zone before layout 3.00
            answer.replace(answer.find("-03:00</dhRecbto>"), 6, "");
        const std::string file = Format(Template(version, "PR", "inutxml_dest.xml"), {signed_, answer});
        EXPECT_EQ(test::SchemaErrors(file, version, "procInutCTe"), "");
    }
}

TEST_F(SignedTemplates, CancellationRequestIsValidInTheLayoutsThatHaveIt)
{
    const std::string key = "41171099999999999999570020000024631000000108";
    // Only 1.03 and 1.04 are checked here, with infCanc as the element to sign.
    for (const std::string version : {"1.03", "1.04"}) {
        SCOPED_TRACE(version);
        const std::string request = Format(Template(version, "PR", "cancelarct.xml"),
                                           {"ID" + key, "2", key, "141180000090673", "Erro na emissao do conhecimento"});
        const std::string signed_ =
            Sign(Format(Template(version, "PR", "assinar_cancelamento.xml"), {request, ""}), "infCanc");
        EXPECT_EQ(test::SchemaErrors(signed_, version, "cancCte"), "");
    }
}

// One SOAP template and the WSDL namespace of its service.
struct SoapCase {
    std::string file;
    std::string wsdl;
};

const std::vector<SoapCase> SoapCases = {
    {"status_soap.xml", "CteStatusServico"},         {"consultaprotocolo_soap.xml", "CteConsulta"},
    {"enviarct_soap.xml", "CteRecepcao"},            {"consultarecibo_soap.xml", "CteRetRecepcao"},
    {"cancelarct_soap.xml", "CteCancelamento"},      {"inutilizarct_soap.xml", "CteInutilizacao"},
};

TEST(Templates, SoapEnvelopesCarryStateVersionAndRequestInTheServiceNamespace)
{
    // One status request is used for every envelope, because only where it lands and which
    // namespace it keeps are checked, not its content.
    const std::string request = "<consStatServCte xmlns=\"" + CteNs + "\" versao=\"3.00\"/>";
    for (const std::string& version : Versions)
        for (const SoapCase& c : SoapCases) {
            SCOPED_TRACE(version + "/" + c.file);
            const std::string ns = "http://www.portalfiscal.inf.br/cte/wsdl/" + c.wsdl;
            // Each envelope is filled with the state code, the four-character version and the
            // request.
            const std::string xml = Format(Template(version, "SP", c.file), {"35", Version4(version), request});
            // The envelope's own declaration names its encoding, so the cleaning
            // step takes a request's bare declaration instead of this one.
            EXPECT_THAT(xml, StartsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
            Doc doc = Parse(xml);
            ASSERT_TRUE(doc);
            xmlNodePtr envelope = xmlDocGetRootElement(doc.get());
            EXPECT_EQ(NameOf(envelope), "Envelope");
            EXPECT_EQ(NsOf(envelope), Soap12Ns);
            // FirstElement and NextElement return null on a missing node, and NameOf and NsOf turn
            // null into "". A wrong structure therefore fails the comparisons below instead of
            // crashing.
            xmlNodePtr header = FirstElement(envelope);
            xmlNodePtr cabec = FirstElement(header);
            EXPECT_EQ(NameOf(header), "Header");
            EXPECT_EQ(NameOf(cabec), "cteCabecMsg");
            // Both cteCabecMsg and cteDadosMsg must sit in the WSDL namespace built from the
            // case's wsdl name. The request inside keeps the CT-e namespace.
            EXPECT_EQ(NsOf(cabec), ns);
            EXPECT_EQ(NameOf(FirstElement(cabec)), "cUF");
            EXPECT_EQ(TextOf(FirstElement(cabec)), "35");
            EXPECT_EQ(NameOf(NextElement(FirstElement(cabec))), "versaoDados");
            EXPECT_EQ(TextOf(NextElement(FirstElement(cabec))), Version4(version));
            xmlNodePtr body = NextElement(header);
            xmlNodePtr dados = FirstElement(body);
            EXPECT_EQ(NameOf(dados), "cteDadosMsg");
            EXPECT_EQ(NsOf(dados), ns);
            EXPECT_EQ(NameOf(FirstElement(dados)), "consStatServCte");
            EXPECT_EQ(NsOf(FirstElement(dados)), CteNs);
        }
}

TEST(Templates, DistributionEnvelopeWrapsTheRequestWithoutHeader)
{
    for (const std::string& version : Versions) {
        // The distribution envelope takes a single value, the request itself; there is no state or
        // version header to fill.
        const std::string xml = Format(Template(version, "SP", "consultadfe_soap.xml"),
                                       {"<distDFeInt xmlns=\"" + CteNs + "\" versao=\"1.00\"/>"});
        Doc doc = Parse(xml);
        ASSERT_TRUE(doc) << version;
        // The distribution post is text/xml: a SOAP 1.1 envelope.
        EXPECT_EQ(NsOf(xmlDocGetRootElement(doc.get())), "http://schemas.xmlsoap.org/soap/envelope/");
        xmlNodePtr body = FirstElement(xmlDocGetRootElement(doc.get()));
        xmlNodePtr operation = FirstElement(body);
        EXPECT_EQ(NameOf(body), "Body");
        EXPECT_EQ(NameOf(operation), "cteDistDFeInteresse");
        EXPECT_EQ(NsOf(operation), "http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe");
        EXPECT_EQ(NameOf(FirstElement(operation)), "cteDadosMsg");
        // The request sits two levels down, inside the operation element and then cteDadosMsg,
        // rather than directly in the body.
        EXPECT_EQ(NameOf(FirstElement(FirstElement(operation))), "distDFeInt");
    }
}

} // namespace
} // namespace qvt
