/*
 * Tests the TqvtCTeXmlUtils helpers with fixture files and small hand-written documents. One group
 * covers the SOAP exchange: cleaning XML text, filling the envelope template through the
 * formatter, unwrapping answers, and picking the protocol, receipt and key, also from an answer
 * escaped inside an envelope. Another covers cutting each CT-e out of a batch, or out of a
 * processed document up to its protocol, and counting events. The validation tests check
 * ValidarEsquemaXML and TqvtSchemaValidator: the error texts, the order in which arguments are
 * checked, folders that do not exist, several threads validating against a schema compiled for the
 * first time, and that the current directory is left unchanged.
 */
#include "foundations/qvtCTeXmlUtilsCTe.h"

#include "foundations/qvtCTeException.h"
#include "platform/mirel/MirelException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/Utf8.h"
#include "platform/rtl/StartupFolder.h"
#include "StartupFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace qvt {

namespace {

const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
const std::string kSoapNs = "http://www.w3.org/2003/05/soap-envelope";


// The document alone, as it is embedded in an envelope or a batch: no
// byte-order mark, no declaration, no blank around it.
std::string WithoutDeclaration(const std::string& xml)
{
    // The three bytes are the UTF-8 byte-order mark. The text is trimmed before the declaration
    // check, so leading blanks do not hide it.
    std::string text = Trim(xml.starts_with("\xEF\xBB\xBF") ? xml.substr(3) : xml);
    // Everything up to and including "?>" is dropped, then the rest is trimmed again.
    if (text.starts_with("<?xml"))
        text = Trim(text.substr(text.find("?>") + 2));
    return text;
}

// An answer as a state server returns it: the document inside the
// service's result element, inside a SOAP 1.2 body.
std::string Envelope(const std::string& body)
{
    // Wraps the body in the CteRetRecepcao result element, inside a SOAP 1.2 body.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + kSoapNs +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Header/><soap:Body>"
           "<cteRetRecepcaoResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRetRecepcao\">" +
           body + "</cteRetRecepcaoResult></soap:Body></soap:Envelope>";
}

// Replaces the four markup characters with entities, so an answer can be carried as text inside an
// element; apostrophes are left as they are.
std::string Escaped(const std::string& xml)
{
    std::string out;
    for (const char c : xml) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

} // namespace

class CTeXmlUtilsTest : public test::StartupFolderTest {
protected:
    TqvtCTeXmlUtils utils;
};

// --- Cleaning and envelope -------------------------------------------------------

TEST_F(CTeXmlUtilsTest, CleansXmlForTheEnvelope)
{
    struct Case {
        std::string dirty, clean;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<a>\n<b>1</b>\r</a>", "<a><b>1</b></a>"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"},
        {"<?XML version=\"1.0\"?><a/>", "<?XML version=\"1.0\"?><a/>"},
        {"<?xml version=\"1.0\"?><a/><?xml version=\"1.0\"?>", "<a/><?xml version=\"1.0\"?>"},
        {"<SignatureValue>ab    cd</SignatureValue>", "<SignatureValue>abcd</SignatureValue>"},
        {"<SignatureValue>ab   cd</SignatureValue>", "<SignatureValue>ab cd</SignatureValue>"},
        {"<SignatureValue>a  b     c</SignatureValue>", "<SignatureValue>ab c</SignatureValue>"},
        {"<KeyInfo>x  y</KeyInfo><p>X  Y</p>", "<KeyInfo>xy</KeyInfo><p>xy</p>"}, // same text anywhere, any case
        // Nothing to clean, yet another case of the same text is still written like it.
        {"<KeyInfo>abc</KeyInfo><p>ABC</p><q>aBc</q>", "<KeyInfo>abc</KeyInfo><p>abc</p><q>abc</q>"},
        {"<KeyInfo>abc</KeyInfo><p>abc</p>", "<KeyInfo>abc</KeyInfo><p>abc</p>"},
        {"<a>  b  </a>", "<a>  b  </a>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TqvtCTeXmlUtils::LimparXML(c.dirty), c.clean) << c.dirty;
}

TEST_F(CTeXmlUtilsTest, FillsTheEnvelopeTemplate)
{
    // A template with CRLF breaks and three %s slots: state code, data version and body.
    const std::string soapTemplate =
        "<?xml version=\"1.0\"?>\r\n<soap12:Envelope xmlns:soap12=\"" + kSoapNs +
        "\">\r\n<soap12:Header><cteCabecMsg><cUF>%s</cUF><versaoDados>%s</versaoDados></cteCabecMsg>"
        "</soap12:Header>\r\n<soap12:Body><cteDadosMsg>%s</cteDadosMsg></soap12:Body></soap12:Envelope>";
    const std::string body = WithoutDeclaration(test::ReadFixture("req300_consReciCTe_ped-rec.xml"));
    // The body is the receipt query without its declaration; vm300a stands for data version
    // "3.00".
    const std::string envelope = TqvtCTeXmlUtils::Cte_EnveloparSoap(body, soapTemplate, "35", vm300a);
    EXPECT_EQ(envelope.find('\n'), std::string::npos);
    // The template's declaration has no encoding, so cleaning drops it.
    EXPECT_TRUE(envelope.starts_with("<soap12:Envelope")) << envelope;
    EXPECT_NE(envelope.find("<cUF>35</cUF><versaoDados>3.00</versaoDados>"), std::string::npos) << envelope;
    // The body appears in its cleaned form.
    EXPECT_NE(envelope.find("<cteDadosMsg>" + TqvtCTeXmlUtils::LimparXML(body) + "</cteDadosMsg>"), std::string::npos);
    EXPECT_TRUE(TqvtCTeXmlUtils::IsValidXml(envelope));

    // vm200a gives "2.00", and the slots are filled in the order state code, version, body.
    EXPECT_NE(TqvtCTeXmlUtils::Cte_EnveloparSoap("x", "%s|%s|%s", "41", vm200a).find("41|2.00|x"), std::string::npos);
    // Whatever the template's specs, the envelope is what the formatter makes of it.
    for (const std::string modelo : {"%s|%s|%s", "100%%|%s%%s|%s%%|%s%%", "%%%s%s%s%%", "%2:s %0:s %1:s",
                                     "%s %s %.3s", "%s %s %12s", "%s %s", "%S|%s|%s"}) {
        const std::string corpo = "<a>  b\r\n</a>";
        EXPECT_EQ(TqvtCTeXmlUtils::Cte_EnveloparSoap(corpo, modelo, "41", vm300a),
                  TqvtCTeXmlUtils::LimparXML(Format(modelo, {"41", "3.00", corpo})))
            << modelo;
    }
    // Four specs for three values, or %d with a text value, make the formatter raise
    // EConvertError.
    EXPECT_THROW(TqvtCTeXmlUtils::Cte_EnveloparSoap("x", "%s %s %s %s", "35", vm300), EConvertError);
    EXPECT_THROW(TqvtCTeXmlUtils::Cte_EnveloparSoap("x", "%d %s %s", "35", vm300), EConvertError);
}

TEST_F(CTeXmlUtilsTest, UnwrapsSoapAnswers)
{
    const std::string answer = WithoutDeclaration(test::ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml"));
    // The SOAP Envelope and Body are removed, while the service's result element and the answer
    // inside it are kept.
    const std::string payload = utils.Cte_DesenveloparSOAP(Envelope(answer));
    EXPECT_TRUE(payload.starts_with("<cteRetRecepcaoResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRetRecepcao\">"
                                    "<retConsReciCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\">"))
        << payload;
    EXPECT_TRUE(payload.ends_with("</retConsReciCTe></cteRetRecepcaoResult>")) << payload;

    // Anything that is not an envelope comes back unchanged.
    for (const std::string& text : {std::string("no xml at all"), answer, std::string("<a xmlns=\"urn:x\"/>"),
                                    std::string("<Envelope><Body><x/></Body></Envelope>"), std::string()})
        EXPECT_EQ(utils.Cte_DesenveloparSOAP(text), text);
}

// --- Answer picks ------------------------------------------------------------------

TEST_F(CTeXmlUtilsTest, PicksTheProtocolNumber)
{
    const std::string answer = WithoutDeclaration(test::ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml"));
    EXPECT_EQ(utils.GetProtocolo(Envelope(answer)), "324210000930048");
    // The protocol is found with or without an envelope.
    EXPECT_EQ(utils.GetProtocolo(answer), "324210000930048");
    // A reception answer holds no protCTe, so the result is empty.
    EXPECT_EQ(utils.GetProtocolo(Envelope(WithoutDeclaration(test::ReadFixture("synthetic_retEnviCte300.xml")))), "");
    // Input that is not XML gives an empty result, not an exception.
    EXPECT_EQ(utils.GetProtocolo("not xml"), "");
}

TEST_F(CTeXmlUtilsTest, PicksTheProtocolFromAnEscapedAnswer)
{
    const std::string answer = WithoutDeclaration(test::ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml"));
    const std::string escaped = Envelope(Escaped(answer));
    // No raw protCTe remains, so a result can only come from unescaping the envelope's text.
    ASSERT_EQ(escaped.find("<protCTe"), std::string::npos);
    EXPECT_EQ(utils.GetProtocolo(escaped), "324210000930048");
    EXPECT_EQ(utils.GetRecibo(escaped), "241000000000001");
}

TEST_F(CTeXmlUtilsTest, PicksTheAccessKeyElement)
{
    const std::string answer = WithoutDeclaration(test::ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml"));
    // GetChave returns the whole chCTe element with its namespace declaration, not only the key
    // text.
    EXPECT_EQ(utils.GetChave(answer),
              "<chCTe xmlns=\"" + kCteNs + "\">24210231626841000132570010000007811746401259</chCTe>");
    // A whole envelope binds the prefix to the SOAP namespace: nothing found,
    // and with no escaped answer inside there is no second try.
    EXPECT_EQ(utils.GetChave(Envelope(answer)), "");
    EXPECT_EQ(utils.GetChave(Envelope(Escaped(answer))),
              "<chCTe xmlns=\"" + kCteNs + "\">24210231626841000132570010000007811746401259</chCTe>");
    EXPECT_EQ(utils.GetChave("not xml"), "");
}

TEST_F(CTeXmlUtilsTest, PicksTheReceiptNumber)
{
    const std::string reception = test::ReadFixture("synthetic_retEnviCte300.xml");
    EXPECT_EQ(utils.GetRecibo(reception), "411000007934162");
    EXPECT_EQ(utils.GetRecibo(Envelope(WithoutDeclaration(reception))), "411000007934162");
    EXPECT_EQ(utils.GetRecibo(test::ReadFixture("synthetic_retConsStatServCte300.xml")), "");
    EXPECT_EQ(utils.GetRecibo("not xml"), "");

    std::string value = "stale";
    // XmlSelect writes the selected node's text and returns true.
    EXPECT_TRUE(utils.XmlSelect(reception, "//*[local-name()=\"cStat\"]", value));
    EXPECT_EQ(value, "103");
    value = "stale";
    // On input that does not parse, XmlSelect returns false and clears the output instead of
    // leaving the old value.
    EXPECT_FALSE(utils.XmlSelect("<a", "//*", value));
    EXPECT_EQ(value, "");
}

// --- Batches -----------------------------------------------------------------------

class BatchTest : public CTeXmlUtilsTest {
protected:
    void SetUp() override
    {
        // CTeXmlUtilsTest defines no SetUp of its own, so the base fixture's SetUp is called
        // directly.
        StartupFolderTest::SetUp();
        cte = WithoutDeclaration(test::ReadFixture("cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml"));
        const size_t start = cte.find("<infCte");
        // The end index points past "</infCte>", so infCte runs from its start tag through its
        // closing tag.
        const size_t end = cte.find("</infCte>") + std::string("</infCte>").size();
        infCte = cte.substr(start, end - start);
        // The second CT-e refers to another one: its infCteComp must not count.
        const std::string second = StringReplaceAll(
            cte, "</infCte>", "<infCteComp><chCTe>41171099999999999999570020000024631000000108</chCTe></infCteComp></infCte>");
        // The batch holds three CT-e: the plain one, the one with infCteComp, and the plain one
        // again.
        batch = "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1</idLote>" + cte + second + cte +
                "</enviCTe>";
    }
    std::string cte, infCte, batch;
};

TEST_F(BatchTest, CutsEachCTeOutOfABatch)
{
    ASSERT_EQ(TqvtCTeXmlUtils::GetNumCTs(batch), 3);
    // The index is zero-based; the first and third CT-e cut out equal the plain infCte.
    EXPECT_EQ(TqvtCTeXmlUtils::GetCT(0, batch, false), infCte);
    EXPECT_EQ(TqvtCTeXmlUtils::GetCT(2, batch, false), infCte);
    const std::string second = TqvtCTeXmlUtils::GetCT(1, batch, false);
    EXPECT_TRUE(second.starts_with("<infCte Id=\"CTe41171099999999999999570020000024631000000108\""));
    EXPECT_TRUE(second.ends_with("</infCteComp></infCte>")) << second.substr(second.size() - 60);
    // Indexes past the last CT-e or below zero, and an empty text, give an empty result.
    EXPECT_EQ(TqvtCTeXmlUtils::GetCT(3, batch, false), "");
    EXPECT_EQ(TqvtCTeXmlUtils::GetCT(-1, batch, false), "");
    EXPECT_EQ(TqvtCTeXmlUtils::GetCT(0, "", false), "");
}

TEST_F(BatchTest, CutsAuthorisedDocumentsUpToTheirProtocol)
{
    const std::string proc = WithoutDeclaration(test::ReadFixture("cteProc300_hom_PR.xml"));
    // With true, the cut runs from infCte through the closing protCTe, so the signature between
    // them comes along.
    const std::string cut = TqvtCTeXmlUtils::GetCT(0, proc, true);
    EXPECT_TRUE(cut.starts_with("<infCte Id=\"CTe41181028796029000140570260000000081486169211\""));
    EXPECT_TRUE(cut.ends_with("</protCTe>"));
    EXPECT_NE(cut.find("<nProt>"), std::string::npos);
    // A plain batch has no protocol to end at.
    EXPECT_EQ(TqvtCTeXmlUtils::GetCT(0, batch, true), "");
}

TEST_F(BatchTest, CountsOnlyInfCteWithAttributes)
{
    // Only infCte start tags with attributes are counted, yet GetCT(0) still cuts out a bare one.
    EXPECT_EQ(TqvtCTeXmlUtils::GetNumCTs("<infCte>x</infCte>"), 0);
    EXPECT_EQ(TqvtCTeXmlUtils::GetCT(0, "<infCte>x</infCte>", false), "<infCte>x</infCte>");
    EXPECT_EQ(TqvtCTeXmlUtils::GetNumCTs(""), 0);
}

TEST_F(BatchTest, CountsEventsOfABatch)
{
    const std::string event = WithoutDeclaration(test::ReadFixture("req300_eventoCTe_canc_ped-eve.xml"));
    // The event is taken from its eventoCTe start tag, so only the event element is counted.
    const std::string plain = event.substr(event.find("<eventoCTe"));
    EXPECT_EQ(TqvtCTeXmlUtils::GetNumEventosCte(plain), 1);
    EXPECT_EQ(TqvtCTeXmlUtils::GetNumEventosCte("<lote>" + plain + plain + "</lote>"), 2);
    // A CT-e batch holds no events.
    EXPECT_EQ(TqvtCTeXmlUtils::GetNumEventosCte(batch), 0);
    // Unlike the answer picks, counting events raises on text that is not XML.
    EXPECT_THROW(TqvtCTeXmlUtils::GetNumEventosCte("not xml"), EOleException);
}

// --- Schema validation ---------------------------------------------------------------

class SchemaValidationTest : public CTeXmlUtilsTest {
protected:
    std::string SchemaDir() const { return test::SharedDir() + "schemas/3.00/"; }
    std::string Xsd() const { return SchemaDir() + "retEnviCTe_v3.00.xsd"; }
    // The reception answer with three values its schema does not allow.
    std::string ThreeErrors() const
    {
        // Each replacement breaks one rule, so the errors come in document order: tpAmb, cStat,
        // tMed.
        std::string xml = test::ReadFixture("synthetic_retEnviCte300.xml");
        xml = StringReplaceAll(xml, "<tpAmb>2</tpAmb>", "<tpAmb>9</tpAmb>");
        xml = StringReplaceAll(xml, "<cStat>103</cStat>", "<cStat>abc</cStat>");
        xml = StringReplaceAll(xml, "<tMed>1</tMed>", "<tMed>x</tMed>");
        return xml;
    }
};

TEST_F(SchemaValidationTest, ValidDocumentsGiveAnEmptyText)
{
    EXPECT_EQ(TqvtCTeXmlUtils::ValidarEsquemaXML(test::ReadFixture("synthetic_retEnviCte300.xml"), kCteNs, Xsd()), "");
}

TEST_F(SchemaValidationTest, ValidateReportsEveryErrorAndValidarTheFirst)
{
    TqvtSchemaValidator validator;
    validator.SetSchemaFolder(SchemaDir());
    validator.AddSchema(kCteNs, Xsd());
    validator.SetXMl(ThreeErrors());
    std::vector<std::string> errors;
    // BuildErrorList collects every error, and Validate returns them all concatenated in the same
    // order.
    validator.BuildErrorList(&errors);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("tpAmb"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("cStat"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("tMed"), std::string::npos) << errors[2];
    EXPECT_EQ(validator.Validate(), errors[0] + errors[1] + errors[2]);

    try {
        TqvtCTeXmlUtils::ValidarEsquemaXML(ThreeErrors(), kCteNs, Xsd());
        FAIL() << "no exception";
    } catch (const EqvtCTeSchemaValidationException& e) {
        // The static form stops at the first error and raises it with its path, given after
        // "Caminho:".
        EXPECT_EQ(e.Message(), "O arquivo contém 1 ou mais erros no de validação de esquema "
                               "Element '{http://www.portalfiscal.inf.br/cte}tpAmb': [facet 'enumeration'] "
                               "The value '9' is not an element of the set {'1', '2'}. Caminho: /retEnviCte/tpAmb");
    }
}

TEST_F(SchemaValidationTest, ValidatesAgainstTheSchemasTheDocumentNames)
{
    // xsi:schemaLocation pairs the namespace with a file name. The two-argument form finds that
    // file in the given folder.
    std::string named = StringReplaceAll(test::ReadFixture("synthetic_retEnviCte300.xml"), "versao=\"3.00\">",
                                         "versao=\"3.00\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                         "xsi:schemaLocation=\"" + kCteNs + " retEnviCTe_v3.00.xsd\">");
    EXPECT_EQ(TqvtCTeXmlUtils::ValidarEsquemaXML(named, SchemaDir()), "");
    named = StringReplaceAll(named, "<cStat>103</cStat>", "<cStat>abc</cStat>");
    // A document that names its schema is still checked against it.
    EXPECT_THROW(TqvtCTeXmlUtils::ValidarEsquemaXML(named, SchemaDir()), EqvtCTeSchemaValidationException);
}

TEST_F(SchemaValidationTest, ChecksItsArgumentsInOrder)
{
    const std::string missing = temp.File("missing.xsd");
    try {
        // With both an empty URI and a missing file, the missing file is reported first.
        TqvtCTeXmlUtils::ValidarEsquemaXML("<a/>", "", missing);
        FAIL() << "no exception";
    } catch (const EqvtCTeFileNotFoundException& e) {
        EXPECT_EQ(e.Message(), "Arquivo de esquema: " + missing + " não encontrado.");
    }
    try {
        // Once the file exists, the empty URI is reported.
        TqvtCTeXmlUtils::ValidarEsquemaXML("<a/>", "", Xsd());
        FAIL() << "no exception";
    } catch (const EqvtCTeCheckParams& e) {
        EXPECT_EQ(e.Message(), "URI deve ser informado para realizar a validação de Esquema");
    }
}

TEST_F(SchemaValidationTest, RefusesAMissingSchemaFolder)
{
    const std::string folder = temp.File("nada");
    try {
        TqvtCTeXmlUtils::ValidarEsquemaXML("<a/>", folder);
        FAIL() << "no exception";
    } catch (const EqvtCTeSchemaNotFoundException& e) {
        // The static form raises the schema-not-found class.
        EXPECT_EQ(e.Message(), "Invalid Schema Folder " + folder + ". Directory doesn´t exist.");
    }
    TqvtSchemaValidator validator;
    // The validator raises the root class with the same text. The derived catch comes first, so a
    // derived exception would be caught there and fail the test.
    try {
        validator.SetSchemaFolder(folder);
        FAIL() << "no exception";
    } catch (const EqvtCTeSchemaNotFoundException&) {
        FAIL() << "the host's validator raises the root class";
    } catch (const EqvtCTeException& e) {
        EXPECT_EQ(e.Message(), "Invalid Schema Folder " + folder + ". Directory doesn´t exist.");
    }
    validator.SetSchemaFolder(SchemaDir());
    // SchemaFolder is kept without its trailing separator.
    EXPECT_EQ(validator.SchemaFolder(), SchemaDir().substr(0, SchemaDir().size() - 1));
}

// Validations on several threads run at once and each gets its own errors,
// also while the schema is compiled for the first time (a fresh copy of the
// schema folder, which no thread has used yet).
TEST_F(SchemaValidationTest, ThreadsValidateSideBySide)
{
    // A fresh copy of the folder, so the first validation against it compiles the schema while the
    // other threads run.
    const std::string copia = temp.File("esquemas/");
    std::filesystem::create_directories(copia);
    for (const auto& arquivo : std::filesystem::directory_iterator(SchemaDir()))
        std::filesystem::copy_file(arquivo.path(), copia + arquivo.path().filename().string());
    const std::string xsd = copia + "retEnviCTe_v3.00.xsd";
    const std::string valid = test::ReadFixture("synthetic_retEnviCte300.xml");
    const std::string invalid = ThreeErrors();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Valid and invalid documents alternate across threads and rounds, so both
                // outcomes overlap in time.
                const bool expectValid = (t + i) % 2 == 0;
                std::vector<std::string> errors;
                try {
                    TqvtCTeXmlUtils::ValidarEsquemaXML(expectValid ? valid : invalid, kCteNs, xsd, &errors);
                    // A call that returns counts as right only for a valid document with no errors
                    // collected.
                    wrong += expectValid && errors.empty() ? 0 : 1;
                } catch (const EqvtCTeSchemaValidationException& e) {
                    // The message must end with this call's own first error, and this call must
                    // have collected exactly three errors; otherwise errors leaked between
                    // threads.
                    const bool own = errors.size() == 3 && errors[0].find("tpAmb") != std::string::npos &&
                                     e.Message().ends_with(errors[0]);
                    wrong += !expectValid && own ? 0 : 1;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SchemaValidationTest, LeavesTheCurrentFolderAlone)
{
    // The current directory is saved, then changed to the temporary folder, so any change by the
    // validation would show.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(temp.Path().c_str()), 0);
    EXPECT_THROW(TqvtCTeXmlUtils::ValidarEsquemaXML(ThreeErrors(), kCteNs, Xsd()), EqvtCTeSchemaValidationException);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    // temp.Path() ends with a slash, while getcwd gives none.
    EXPECT_EQ(std::string(after) + "/", temp.Path());
    // The original directory is restored so later tests are unaffected.
    ASSERT_EQ(chdir(before), 0);
}

} // namespace qvt
