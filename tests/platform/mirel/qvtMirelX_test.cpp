// The automation server's signing and certificate half, as the CT-e units use
// it: settings written, then SignXmlById, the certificate operations and the
// certificate event.

#include "platform/mirel/qvtMirelX.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "platform/mirel/MirelException.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "support/CteSamples.h"
#include "support/HostileXml.h"
#include "support/TempFolder.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"

namespace qvt::test {
namespace {

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, read);
    result.status = ::pclose(pipe);
    return result;
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class MirelXTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(tmp.Path());
        mirel.SignerSettings().SetCertificateType(static_cast<int>(TCertificateStoreKind::File));
        mirel.SignerSettings().SetCertificatePath(pki.ClientP12());
        mirel.SignerSettings().SetCertificatePassword(TestPki::ClientPassword());
    }
    void TearDown() override
    {
        TCertificateMemoryStore::Instance().Clear();
        SetStartupFolder("");
    }

    std::string SignBatch(int count)
    {
        mirel.SignerSettings().SetXmlElement("infCte");
        return mirel.SignXmlById(UnsignedBatch(count), CteId(0));
    }

    TempFolder tmp;
    TestPki pki{tmp.Path() + "pki"};
    TqvtMirelX mirel;
};

// ------------------------------------------------------------------ signing

TEST_F(MirelXTest, SignsOneCteInTheFormTheServicesTake)
{
    ASSERT_EQ(CteId(0), "CTe41171099999999999999570020000024631000000108"); // the samples renumber correctly
    mirel.SignerSettings().SetXmlElement("infCte");
    const std::string input = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + UnsignedCte(0);
    const std::string signed_ = mirel.SignXmlById(input, CteId(0));

    const std::string expectedStart =
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
        "<Reference URI=\"#" + CteId(0) + "\"><Transforms>"
        "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
        "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>";
    const std::regex form("(<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?><CTe xmlns=\"http://www.portalfiscal.inf.br/cte\">"
                          "<infCte Id=\"" + CteId(0) + "\" versao=\"3.00\">.*</infCte>)"
                          "<Signature .*<DigestValue>[A-Za-z0-9+/=]{28}</DigestValue></Reference></SignedInfo>"
                          "<SignatureValue>[A-Za-z0-9+/=]{344}</SignatureValue>"
                          "<KeyInfo><X509Data><X509Certificate>[A-Za-z0-9+/=]+</X509Certificate></X509Data></KeyInfo>"
                          "</Signature></CTe>");
    EXPECT_NE(signed_.find("</infCte>" + expectedStart), std::string::npos) << signed_;
    EXPECT_TRUE(std::regex_match(signed_, form)) << signed_;
    EXPECT_EQ(signed_.find('\n'), std::string::npos);
    // The signed CT-e itself is left byte for byte as given.
    EXPECT_EQ(signed_.substr(0, input.size() - 6), input.substr(0, input.size() - 6));

    const auto checks = TqvtMirelX::VerifyXmlSignature(signed_);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].valid) << checks[0].message;
    EXPECT_EQ(checks[0].referenceId, CteId(0));
}

TEST_F(MirelXTest, SignsEveryCteOfABatchAndEachVerifiesOnItsOwn)
{
    const int count = 50;
    const std::string signed_ = SignBatch(count);
    EXPECT_EQ(Count(signed_, "<Signature "), static_cast<std::size_t>(count));
    EXPECT_EQ(Count(signed_, "</infCte><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"),
              static_cast<std::size_t>(count));
    EXPECT_EQ(signed_.find('\n'), std::string::npos);

    const auto checks = TqvtMirelX::VerifyXmlSignature(signed_);
    ASSERT_EQ(checks.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(checks[i].referenceId, CteId(i));
        EXPECT_TRUE(checks[i].valid) << i << ": " << checks[i].message;
    }

    // Changing one value breaks that one signature and no other.
    std::string tampered = signed_;
    const std::string number = "<nCT>" + std::to_string(2463 + 7) + "</nCT>";
    tampered.replace(tampered.find(number), number.size(), "<nCT>9999</nCT>");
    const auto after = TqvtMirelX::VerifyXmlSignature(tampered);
    ASSERT_EQ(after.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(after[i].valid, i != 7) << i;
    EXPECT_EQ(after[7].message, "Assinatura inválida: o conteúdo assinado foi alterado.");
}

// The certificate a signature carries alone is read once and kept; any
// other KeyInfo is read by the verifier's keys manager. Both check alike.
TEST_F(MirelXTest, SignaturesAreCheckedWhateverTheFormOfTheirKeyInfo)
{
    const std::string signed_ = SignBatch(2);
    const size_t start = signed_.find("<X509Certificate>");
    const size_t end = signed_.find("</X509Certificate>", start) + 18;
    const std::string certificate = signed_.substr(start, end - start);
    const std::string twice = StringReplaceAll(signed_, certificate, certificate + certificate);
    const std::string named = StringReplaceAll(signed_, certificate,
                                               certificate + "<X509SubjectName>CN=x</X509SubjectName>");
    for (const std::string& form : {signed_, twice, named}) {
        const auto checks = TqvtMirelX::VerifyXmlSignature(form);
        ASSERT_EQ(checks.size(), 2u);
        EXPECT_TRUE(checks[0].valid && checks[1].valid) << checks[0].message << checks[1].message;
        std::string tampered = form;
        tampered.replace(tampered.find("<nCT>2463</nCT>"), 15, "<nCT>9999</nCT>");
        const auto after = TqvtMirelX::VerifyXmlSignature(tampered);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_FALSE(after[0].valid);
        EXPECT_TRUE(after[1].valid);
    }
}

TEST_F(MirelXTest, SignaturesAreCheckedOnSeveralThreadsAtOnce)
{
    const std::string signed_ = SignBatch(5);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                for (const TSignatureCheck& check : TqvtMirelX::VerifyXmlSignature(signed_))
                    wrong += check.valid ? 0 : 1;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MirelXTest, SignedBatchVerifiesWithTheXmlsecToolAndValidatesAgainstTheSchema)
{
    const int count = 50;
    const std::string file = tmp.File("lote.xml");
    WriteAll(file, SignBatch(count));

    for (int i = 1; i <= count; ++i) {
        const CommandResult verify =
            RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " + Quote(pki.CaPem()) +
                " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(i) + "]\" " + Quote(file));
        EXPECT_EQ(verify.status, 0) << i << ": " << verify.output;
    }
    const CommandResult schema =
        RunCommand("xmllint --noout --nonet --schema " + Quote(SharedDir() + "schemas/3.00/enviCTe_v3.00.xsd") + " " +
            Quote(file));
    EXPECT_EQ(schema.status, 0) << schema.output;
}

TEST_F(MirelXTest, TamperedCteFailsWithTheXmlsecToolToo)
{
    std::string signed_ = SignBatch(3);
    signed_.replace(signed_.find("<nCT>2464</nCT>"), 15, "<nCT>2000</nCT>");
    const std::string file = tmp.File("lote.xml");
    WriteAll(file, signed_);
    for (int i = 1; i <= 3; ++i) {
        const CommandResult verify =
            RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " + Quote(pki.CaPem()) +
                " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(i) + "]\" " + Quote(file));
        EXPECT_EQ(verify.status == 0, i != 2) << i << ": " << verify.output;
    }
}

TEST_F(MirelXTest, KeepsTextOutsideAndInsideTheSignedElementAsWritten)
{
    // Accented text stays UTF-8 (no character references), a CDATA section
    // after the signed element stays CDATA, and the signature goes last.
    std::string cte = UnsignedCte(0);
    cte.replace(cte.find("<natOp>"), 7, "<natOp>Prestação ");
    const std::string supplement =
        "<infCTeSupl><qrCodCTe><![CDATA[https://x/qr?chCTe=1&tpAmb=2]]></qrCodCTe></infCTeSupl>";
    cte.insert(cte.find("</infCte>") + 9, supplement);
    mirel.SignerSettings().SetXmlElement("infCte");
    const std::string signed_ = mirel.SignXmlById(cte, CteId(0));
    EXPECT_NE(signed_.find("<natOp>Prestação "), std::string::npos);
    EXPECT_NE(signed_.find("</infCte>" + supplement + "<Signature "), std::string::npos);
    const auto checks = TqvtMirelX::VerifyXmlSignature(signed_);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].valid) << checks[0].message;
    const std::string file = tmp.File("one.xml");
    WriteAll(file, signed_);
    const CommandResult verify = RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " +
                                            Quote(pki.CaPem()) + " " + Quote(file));
    EXPECT_EQ(verify.status, 0) << verify.output;
}

TEST_F(MirelXTest, ElementNameEmptySignsTheElementWithTheGivenId)
{
    mirel.SignerSettings().SetXmlElement("");
    const std::string signed_ = mirel.SignXmlById(UnsignedBatch(3), CteId(1));
    EXPECT_EQ(Count(signed_, "<Signature "), 1u);
    const auto checks = TqvtMirelX::VerifyXmlSignature(signed_);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].valid);
    EXPECT_EQ(checks[0].referenceId, CteId(1));
}

TEST_F(MirelXTest, ElementWithoutIdIsSignedUnderItsOwnName)
{
    // The distribution request is signed with the reference id "distDFeInt":
    // its root has no Id attribute and gets none.
    const std::string request = "<distDFeInt xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"1.00\">"
                                "<tpAmb>2</tpAmb><cUFAutor>35</cUFAutor><CNPJ>11111111111111</CNPJ>"
                                "<consNSU><NSU>000000000000000</NSU></consNSU></distDFeInt>";
    const std::string envelope =
        "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
        "<cteDistDFeInteresse xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe\"><cteDadosMsg>" +
        request + "</cteDadosMsg></cteDistDFeInteresse></soap12:Body></soap12:Envelope>";
    mirel.SignerSettings().SetXmlElement("distDFeInt");
    const std::string signed_ = mirel.SignXmlById(envelope, "distDFeInt");
    EXPECT_NE(signed_.find(request + "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), std::string::npos)
        << signed_;
    EXPECT_NE(signed_.find("<Reference URI=\"#distDFeInt\">"), std::string::npos);
    auto checks = TqvtMirelX::VerifyXmlSignature(signed_);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].valid) << checks[0].message;

    std::string tampered = signed_;
    tampered.replace(tampered.find("<cUFAutor>35"), 12, "<cUFAutor>41");
    checks = TqvtMirelX::VerifyXmlSignature(tampered);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_FALSE(checks[0].valid);
}

// A signed CT-e inside a processed document of the form in circulation: a
// cteOSProc whose protocol repeats the CT-e's Id on infProt.
std::string ProcessedWithRepeatedId(const std::string& signedCte)
{
    std::string document = signedCte;
    document.replace(0, 4, "<CTeOS");
    document.replace(document.rfind("</CTe>"), 6, "</CTeOS>");
    return "<cteOSProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">" + document +
           "<protCTe versao=\"3.00\"><infProt Id=\"" + CteId(0) + "\"><tpAmb>2</tpAmb><cStat>100</cStat>"
           "</infProt></protCTe></cteOSProc>";
}

TEST_F(MirelXTest, AnIdRepeatedAwayFromTheSignatureLeavesItValid)
{
    mirel.SignerSettings().SetXmlElement("infCte");
    const std::string processed = ProcessedWithRepeatedId(mirel.SignXmlById(UnsignedCte(0), CteId(0)));
    const auto checks = TqvtMirelX::VerifyXmlSignature(processed);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].valid) << checks[0].message;
    EXPECT_EQ(checks[0].referenceId, CteId(0));
    const std::string file = tmp.File("proc.xml");
    WriteAll(file, processed);
    const CommandResult verify =
        RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " + Quote(pki.CaPem()) + " " + Quote(file));
    EXPECT_EQ(verify.status, 0) << verify.output;

    // The protocol's element is not what the signature covers: changing it
    // changes nothing, changing the CT-e breaks the signature.
    std::string protocol = processed;
    protocol.replace(protocol.find("<cStat>100"), 10, "<cStat>101");
    EXPECT_TRUE(TqvtMirelX::VerifyXmlSignature(protocol)[0].valid);
    std::string cte = processed;
    cte.replace(cte.find("<nCT>2463"), 9, "<nCT>2000");
    EXPECT_FALSE(TqvtMirelX::VerifyXmlSignature(cte)[0].valid);
}

TEST_F(MirelXTest, ASecondElementTheReferenceCouldMeanIsRefused)
{
    mirel.SignerSettings().SetXmlElement("infCte");
    const std::string signed_ = mirel.SignXmlById(UnsignedCte(0), CteId(0));
    const std::string original = signed_.substr(signed_.find("<infCte "),
                                                signed_.find("</infCte>") + 9 - signed_.find("<infCte "));
    std::string forged = original;
    forged.replace(forged.find("<nCT>2463"), 9, "<nCT>2000");

    // Beside the signature, two elements carry the signed Id: the verifier
    // could digest the original while a reader takes the forgery.
    std::string wrapped = signed_;
    wrapped.insert(wrapped.find("<infCte "), forged);
    auto checks = TqvtMirelX::VerifyXmlSignature(wrapped);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_FALSE(checks[0].valid);
    EXPECT_EQ(checks[0].message,
              "Assinatura inválida: mais de um elemento com o Id \"" + CteId(0) + "\" ao lado da assinatura.");
    const std::string file = tmp.File("wrapped.xml");
    WriteAll(file, wrapped);
    const CommandResult verify =
        RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " + Quote(pki.CaPem()) + " " + Quote(file));
    EXPECT_NE(verify.status, 0) << verify.output;

    // The original moved away from the signature, a forgery in its place:
    // the reference is not resolved to the original where it now lies.
    std::string moved = signed_;
    moved.replace(moved.find(original), original.size(), forged);
    moved.replace(moved.find("</CTe>"), 6, "</CTe><extra>" + original + "</extra>");
    moved = "<lote xmlns=\"http://www.portalfiscal.inf.br/cte\">" + moved + "</lote>";
    checks = TqvtMirelX::VerifyXmlSignature(moved);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_FALSE(checks[0].valid);

    // Nor through an xml:id the parser registers elsewhere.
    std::string xmlId = signed_;
    xmlId.replace(xmlId.find(original), original.size(), forged);
    xmlId.replace(xmlId.find("</CTe>"), 6, "</CTe><extra xml:id=\"" + CteId(0) + "\">" + original + "</extra>");
    xmlId = "<lote xmlns=\"http://www.portalfiscal.inf.br/cte\">" + xmlId + "</lote>";
    EXPECT_FALSE(TqvtMirelX::VerifyXmlSignature(xmlId)[0].valid);
}

TEST_F(MirelXTest, SigningErrorsNameWhatIsWrong)
{
    struct Case {
        std::string element, xml, id, message;
    } cases[] = {
        {"infCte", UnsignedCte(0), CteId(5), "Elemento \"infCte\" com Id \"" + CteId(5) + "\" não encontrado no XML."},
        {"infCanc", UnsignedCte(0), CteId(0), "Elemento \"infCanc\" não encontrado no XML."},
        {"", UnsignedCte(0), "CTe1", "Elemento com Id \"CTe1\" não encontrado no XML."},
        {"", UnsignedCte(0), "", "Id do elemento a assinar não informado."},
        {"ide", UnsignedCte(0), "", "Elemento \"ide\" sem atributo Id."},
        {"infCte", "<infCte Id=\"a\"/>", "a", "O elemento \"infCte\" não pode ser assinado: ele é a raiz do documento."},
        {"infCte", "<a><infCte Id=\"x\"/><infCte Id=\"x\"/></a>", "x", "Id \"x\" repetido no XML."},
        {"", "<a><b Id=\"x') or id('y\"/><b Id=\"y\"/></a>", "x') or id('y", "Id inválido para assinatura: \"x') or id('y\""},
        {"infCte", "<!DOCTYPE a [<!ENTITY e \"x\">]><a><infCte Id=\"x\">&e;</infCte></a>", "x",
         "XML com DOCTYPE não é aceito para assinatura."},
        {"infCte", "<a><infCte Id=\"x\"></a>", "x",
         "XML inválido para assinatura: Opening and ending tag mismatch: infCte line 1 and a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 60));
        mirel.SignerSettings().SetXmlElement(c.element);
        try {
            mirel.SignXmlById(c.xml, c.id);
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// XML made to cost the parser minutes or gigabytes is refused at once, as
// malformed XML is, naming the bound it passes.
TEST_F(MirelXTest, XmlMadeToCostTheParserIsRefusedBeforeSigning)
{
    mirel.SignerSettings().SetXmlElement("infCte");
    for (const HostileXml& hostile : HostileXmlCases()) {
        SCOPED_TRACE(hostile.label);
        try {
            mirel.SignXmlById(hostile.text, "CTe41171099999999999999570020000024631000000108");
            ADD_FAILURE() << "signed";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message().rfind("XML inválido para assinatura: " + hostile.reason, 0), 0u) << e.Message();
        }
    }
}

TEST_F(MirelXTest, SigningAgainReplacesTheEarlierSignature)
{
    mirel.SignerSettings().SetXmlElement("infCte");
    const std::string once = mirel.SignXmlById(UnsignedBatch(2), CteId(0));
    const std::string twice = mirel.SignXmlById(once, CteId(0));
    EXPECT_EQ(Count(twice, "<Signature "), 2u);
    for (const auto& check : TqvtMirelX::VerifyXmlSignature(twice))
        EXPECT_TRUE(check.valid) << check.message;
}

TEST_F(MirelXTest, SignatureCarriesInheritedNamespacesIntoItsCanonicalForm)
{
    // A namespace declared above the signed element is part of its inclusive
    // canonical form: signing each CT-e apart must still see it.
    std::string batch = UnsignedBatch(2);
    batch.replace(batch.find("versao=\"3.00\""), 13,
                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" versao=\"3.00\"");
    mirel.SignerSettings().SetXmlElement("infCte");
    const std::string signed_ = mirel.SignXmlById(batch, "");
    for (const auto& check : TqvtMirelX::VerifyXmlSignature(signed_))
        EXPECT_TRUE(check.valid) << check.message;
    const std::string file = tmp.File("ns.xml");
    WriteAll(file, signed_);
    const CommandResult verify = RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " + Quote(pki.CaPem()) +
                                     " --node-xpath \"(//*[local-name()='Signature'])[2]\" " + Quote(file));
    EXPECT_EQ(verify.status, 0) << verify.output;
}

TEST_F(MirelXTest, SignMessageRsaSha1Base64VerifiesWithTheCertificate)
{
    const std::string key = "41171099999999999999570020000024631000000108";
    const std::string signature = mirel.SignMessageRsaSha1Base64(key);
    EXPECT_EQ(signature.size(), 344u);
    WriteAll(tmp.File("msg.txt"), key);
    WriteAll(tmp.File("sig.b64"), signature + "\n");
    const CommandResult decode =
        RunCommand("base64 -d " + Quote(tmp.File("sig.b64")) + " > " + Quote(tmp.File("sig.bin")));
    ASSERT_EQ(decode.status, 0) << decode.output;
    const CommandResult pub = RunCommand("openssl x509 -in " + Quote(pki.ClientCertPem()) + " -pubkey -noout > " +
                                  Quote(tmp.File("pub.pem")));
    ASSERT_EQ(pub.status, 0) << pub.output;
    const CommandResult verify = RunCommand("openssl dgst -sha1 -verify " + Quote(tmp.File("pub.pem")) + " -signature " +
                                     Quote(tmp.File("sig.bin")) + " " + Quote(tmp.File("msg.txt")));
    EXPECT_EQ(verify.status, 0) << verify.output;
}

TEST(MirelXHash, HashSha1Base64KnownAnswers)
{
    EXPECT_EQ(HashSha1Base64(""), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    EXPECT_EQ(HashSha1Base64("abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

TEST_F(MirelXTest, LegacyPkcs12SignsToo)
{
    mirel.SignerSettings().SetCertificatePath(pki.ClientLegacyP12());
    mirel.SignerSettings().SetXmlElement("infCte");
    const auto checks = TqvtMirelX::VerifyXmlSignature(mirel.SignXmlById(UnsignedCte(0), CteId(0)));
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].valid);
}

// ------------------------------------------------------------- certificates

TEST_F(MirelXTest, CheckCertificateRaisesForUnusableCertificates)
{
    const std::string garbage = tmp.File("garbage.p12");
    WriteAll(garbage, "not a certificate");
    struct Case {
        int kind;
        std::string path, password, name, messagePattern;
    } cases[] = {
        {2, pki.NoKeyP12(), TestPki::ClientPassword(), "",
         "Certificado \"" + TestPki::NoKeyCn() + "\" não possui chave privada\\."},
        {2, pki.NoKeyCer(), "", "", "Certificado \"" + TestPki::ClientCn() + "\" não possui chave privada\\."},
        {2, pki.ExpiredP12(), TestPki::ClientPassword(), "",
         "Certificado \"" + TestPki::ExpiredCn() + "\" vencido em \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\."},
        {2, pki.ClientP12(), "senha-errada#1", "", "Senha do certificado incorreta: \"" + pki.ClientP12() + "\""},
        {2, pki.ClientLegacyP12(), "senha-errada#1", "", "Senha do certificado incorreta: \"" + pki.ClientLegacyP12() + "\""},
        {2, garbage, "senha-qualquer#2", "", "Arquivo do certificado ilegível: \"" + garbage + "\""},
        {2, tmp.File("none.p12"), "senha-qualquer#2", "", "Arquivo do certificado não encontrado: \"" + tmp.File("none.p12") + "\""},
        {0, "", "", "NAO EXISTE", "Certificado \"NAO EXISTE\" não encontrado no repositório em memória\\."},
        {0, "", "", "", "Certificado não informado \\(repositório em memória\\)\\."},
        {3, "", "", "x", "Repositório de certificados do Active Directory não existe nesta plataforma\\..*"},
        {4, "", "", "x", "Certificado em cartão inteligente \\(A3\\) não é suportado nesta plataforma: .*PKCS#11.*"},
        {7, "", "", "x", "Tipo de repositório de certificados inválido: 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messagePattern);
        ISignerSettings& s = mirel.SignerSettings();
        s.SetCertificateType(c.kind);
        s.SetCertificatePath(c.path);
        s.SetCertificatePassword(c.password);
        s.SetCertificateName(c.name);
        try {
            mirel.CheckCertificate();
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_TRUE(std::regex_match(e.Message(), std::regex(c.messagePattern))) << e.Message();
            if (!c.password.empty()) {
                EXPECT_EQ(e.Message().find(c.password), std::string::npos);
            }
        }
        // Signing refuses the same certificate with the same message.
        EXPECT_THROW(mirel.SignMessageRsaSha1Base64("x"), EOleException);
    }
}

TEST_F(MirelXTest, CheckCertificateEventMayPickTheCertificate)
{
    const std::string name = TqvtMirelX::AddMemoryCertificate(ReadAll(pki.ClientP12()), TestPki::ClientPassword());
    EXPECT_EQ(name, TestPki::ClientCn());
    mirel.SignerSettings().SetCertificateType(static_cast<int>(TCertificateStoreKind::Memory));
    mirel.SignerSettings().SetCertificateName("");
    std::vector<std::string> seen;
    mirel.SetOnCheckCertificate([&](TqvtMirelX& sender, std::string& certificateName) {
        EXPECT_EQ(&sender, &mirel);
        seen.push_back(certificateName);
        certificateName = TestPki::ClientCn();
    });
    mirel.CheckCertificate();
    EXPECT_EQ(seen, std::vector<std::string>{""});
    EXPECT_EQ(mirel.SignerSettings().CertificateName(), TestPki::ClientCn());
    EXPECT_EQ(mirel.SignMessageRsaSha1Base64("x").size(), 344u);
}

TEST_F(MirelXTest, CertificateExpirationIsTheLocalEndOfValidity)
{
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    const std::time_t end = DaysFromNow(10) / 60 * 60;
    pki.MakeP12(tmp.File("ten.p12"), "DEZ DIAS", "pw", DaysFromNow(-1), end);
    mirel.SignerSettings().SetCertificatePath(tmp.File("ten.p12"));
    mirel.SignerSettings().SetCertificatePassword("pw");
    std::tm local{};
    localtime_r(&end, &local);
    const TDateTime expected = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                              local.tm_min, local.tm_sec, 0);
    EXPECT_NEAR(mirel.CertificateExpiration(), expected, 1e-6);
    // An expired certificate still reports its date.
    mirel.SignerSettings().SetCertificatePath(pki.ExpiredP12());
    mirel.SignerSettings().SetCertificatePassword(TestPki::ClientPassword());
    EXPECT_LT(mirel.CertificateExpiration(), Now());
    unsetenv("TZ");
    tzset();
}

TEST_F(MirelXTest, FolderStoresListFindAndRemoveCertificates)
{
    const std::string user = tmp.Path() + "user/";
    std::filesystem::create_directories(user);
    std::filesystem::copy_file(pki.ClientP12(), user + "a-cliente.p12");
    std::filesystem::copy_file(pki.ExpiredP12(), user + "b-vencido.P12");
    pki.MakeP12(user + "c-outra.pfx", "OUTRA SENHA", "other", DaysFromNow(-1), DaysFromNow(30));
    pki.MakeCertPem(user + "d.cer", "SO CERTIFICADO", DaysFromNow(-1), DaysFromNow(30));
    WriteAll(user + "notes.txt", "not a certificate file");

    ISignerSettings& s = mirel.SignerSettings();
    s.SetCertificatePath("");
    s.SetUserStoreFolder(user);
    EXPECT_EQ(mirel.ListCertificates(),
              (std::vector<std::string>{TestPki::ClientCn(), TestPki::ExpiredCn(), "c-outra", "SO CERTIFICADO"}));

    for (const std::string& name : {TestPki::ClientCn(), std::string("a-cliente"), std::string("empresa teste ltda:99999999000191")}) {
        SCOPED_TRACE(name);
        s.SetCertificateName(name);
        EXPECT_NO_THROW(mirel.CheckCertificate());
    }
    s.SetCertificateName("c-outra");
    try {
        mirel.CheckCertificate();
        ADD_FAILURE() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Senha do certificado incorreta: \"" + user + "c-outra.pfx\"");
    }
    s.SetCertificateName("NINGUEM");
    try {
        mirel.CheckCertificate();
        ADD_FAILURE() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Certificado \"NINGUEM\" não encontrado no repositório do usuário (" + user + ").");
    }

    EXPECT_TRUE(mirel.RemoveCertificate("SO CERTIFICADO"));
    EXPECT_FALSE(std::filesystem::exists(user + "d.cer"));
    EXPECT_FALSE(mirel.RemoveCertificate("SO CERTIFICADO"));

    // The per-machine store is the same kind of folder.
    s.SetCertificateType(static_cast<int>(TCertificateStoreKind::LocalMachine));
    s.SetMachineStoreFolder(user);
    s.SetCertificateName(TestPki::ClientCn());
    EXPECT_EQ(mirel.ListCertificates().size(), 3u);
    mirel.CheckCertificate();
    s.SetXmlElement("infCte");
    EXPECT_EQ(TqvtMirelX::VerifyXmlSignature(mirel.SignXmlById(UnsignedCte(0), CteId(0)))[0].valid, true);
}

TEST_F(MirelXTest, PemFileWithItsKeySigns)
{
    const std::string pem = tmp.File("cert-and-key.pem");
    pki.MakeCertPem(pem, "PEM COM CHAVE", DaysFromNow(-1), DaysFromNow(30));
    WriteAll(pem, ReadAll(pem) + TestPki::ClientKeyPemText());
    mirel.SignerSettings().SetCertificatePath(pem);
    mirel.SignerSettings().SetCertificatePassword("");
    mirel.CheckCertificate();
    mirel.SignerSettings().SetXmlElement("infCte");
    EXPECT_TRUE(TqvtMirelX::VerifyXmlSignature(mirel.SignXmlById(UnsignedCte(0), CteId(0)))[0].valid);
}

TEST_F(MirelXTest, UserStoreDefaultsFollowTheXdgRule)
{
    ISignerSettings s;
    setenv("XDG_DATA_HOME", (tmp.Path() + "data").c_str(), 1);
    EXPECT_EQ(s.ResolvedUserStoreFolder(), tmp.Path() + "data/qvtcte/certs/");
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", tmp.Path().c_str(), 1);
    EXPECT_EQ(s.ResolvedUserStoreFolder(), tmp.Path() + ".local/share/qvtcte/certs/");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(s.ResolvedMachineStoreFolder(), "/etc/qvtcte/certs/");
}

TEST_F(MirelXTest, MemoryStoreListsAndRemoves)
{
    TqvtMirelX::AddMemoryCertificate(ReadAll(pki.ClientLegacyP12()), TestPki::ClientPassword());
    TqvtMirelX::AddMemoryCertificate(ReadAll(pki.NoKeyCer()), "");
    ISignerSettings& s = mirel.SignerSettings();
    s.SetCertificateType(static_cast<int>(TCertificateStoreKind::Memory));
    EXPECT_EQ(mirel.ListCertificates(), (std::vector<std::string>{TestPki::ClientCn(), TestPki::ClientCn()}));
    s.SetCertificateName(TestPki::ClientCn());
    mirel.CheckCertificate(); // the first match, the one with its key
    EXPECT_TRUE(mirel.RemoveCertificate(TestPki::ClientCn()));
    EXPECT_EQ(mirel.ListCertificates().size(), 1u);
    EXPECT_THROW(mirel.CheckCertificate(), EOleException); // what is left has no key
    EXPECT_THROW(mirel.SignMessageRsaSha1Base64("x"), EOleException);
    try {
        TqvtMirelX::AddMemoryCertificate(ReadAll(pki.ClientP12()), "wrong");
        ADD_FAILURE() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Senha do certificado incorreta: \"memória\"");
    }
}

TEST_F(MirelXTest, ReplacedCertificateFileIsLoadedAgain)
{
    const std::string path = tmp.File("current.p12");
    std::filesystem::copy_file(pki.ClientP12(), path);
    mirel.SignerSettings().SetCertificatePath(path);
    mirel.CheckCertificate();
    EXPECT_EQ(mirel.SignMessageRsaSha1Base64("x").size(), 344u);
    // The key was read once: an unchanged file is not read again.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EQ(mirel.SignMessageRsaSha1Base64("y").size(), 344u);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(path);
    std::filesystem::copy_file(pki.ExpiredP12(), path);
    EXPECT_THROW(mirel.SignMessageRsaSha1Base64("x"), EOleException);
}

// ------------------------------------------------------------------ network

TEST_F(MirelXTest, PostSoapTakesItsClientCertificateFromTheStores)
{
    TestHttpsServer server(pki.ServerCertPem(), pki.ServerKeyPem(), pki.CaPem());
    server.SetHandler([](const HttpRequest&) { return HttpResponse{200, "<ok/>"}; });
    TqvtMirelX::AddMemoryCertificate(ReadAll(pki.ClientLegacyP12()), TestPki::ClientPassword());
    IHttpSettings& http = mirel.HttpSettings();
    http.SetCaBundle(pki.CaPem());
    http.SetCertificateType(static_cast<int>(TCertificateStoreKind::Memory));
    http.SetCertificateName(TestPki::ClientCn());
    EXPECT_EQ(mirel.PostSOAP(server.Url("/ws"), "<env/>", "urn:op", "", ""), "<ok/>");
    EXPECT_EQ(mirel.PostSOAP(server.Url("/ws"), "<env/>", "urn:op", "", ""), "<ok/>");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].clientSubject.find(TestPki::ClientCn()), std::string::npos) << requests[0].clientSubject;

    // A certificate without its key cannot authenticate: said before connecting.
    http.SetCertificateType(static_cast<int>(TCertificateStoreKind::File));
    http.SetCertificatePath(pki.NoKeyP12());
    http.SetCertificatePassword(TestPki::ClientPassword());
    try {
        mirel.PostSOAP(server.Url("/ws"), "<env/>", "urn:op", "", "");
        ADD_FAILURE() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Certificado \"" + TestPki::NoKeyCn() + "\" não possui chave privada.");
    }
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(MirelXTest, TelemetryGoesToTheSinkOnlyInDiagnosticMode)
{
    struct Sink : ITelemetrySink {
        std::vector<TelemetryReport> reports;
        void Send(const TelemetryReport& report) override { reports.push_back(report); }
    };
    auto sink = std::make_shared<Sink>();
    mirel.SetTelemetrySink(sink);
    EXPECT_TRUE(mirel.DiagnosticMode());
    mirel.TelemetryPing("99999999000191", "CTE", "COMPONENTE", "AssinarCT", "PR", "1.0", "3.00");
    mirel.SetDiagnosticMode(false);
    mirel.TelemetryPing("99999999000191", "CTE", "COMPONENTE", "EnviarCT", "PR", "1.0", "3.00");
    ASSERT_EQ(sink->reports.size(), 1u);
    EXPECT_EQ(sink->reports[0].kind, "Ping");
}

} // namespace
} // namespace qvt::test
