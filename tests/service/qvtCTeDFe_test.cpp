// The DF-e distribution through TqvtCTe against the local state web service:
// the request as the service receives it, the unpacking of the documents of
// an answer into their files, and the payloads that are refused before a
// file is touched (a broken stream, an oversized document, an Id that could
// not be a bare file name).

#include "foundations/qvtCTeException.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCTe.h"
#include "support/SchemaCheck.h"
#include "support/StateWebService.h"
#include "support/StateWebServiceDfe.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::DfeDocument;
using test::ReadAll;
using test::WriteAll;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Party id used in every query here; the log file names end with it, as in "-" + kCnpj +
// "-envi-dfe.xml", which is how the tests find the logs of one exchange.
const std::string kCnpj = "11111111111111";
// Fifteen zeros, the NSU that Consulta passes with nkUltimo to ask for everything after NSU 0.
const std::string kNsuZero = "000000000000000";

/// Names of the files of a folder, sorted; none when it does not exist.
std::vector<std::string> Files(const std::string& aPasta)
{
    // Kept here instead of coming from the shared fixture header; the names come back sorted, so
    // comparisons with kArquivosDosTres do not depend on the order of directory iteration.
    std::vector<std::string> nomes;
    // A missing folder gives an empty list rather than an error, so "nothing was written" and "the
    // folder was never created" read the same in the assertions.
    if (fs::exists(aPasta))
        for (const auto& entrada : fs::directory_iterator(aPasta))
            nomes.push_back(entrada.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

/// The one file of the folder whose name ends in aSufixo; "" when none or several.
std::string OneFileEndingIn(const std::string& aPasta, const std::string& aSufixo)
{
    std::string achado;
    for (const std::string& nome : Files(aPasta))
        if (nome.size() >= aSufixo.size() && nome.compare(nome.size() - aSufixo.size(), aSufixo.size(), aSufixo) == 0) {
            // A second match returns "", so an ambiguous folder looks like a missing file and the
            // ASSERT_FALSE(empty) checks fail on it.
            if (!achado.empty())
                return "";
            achado = nome;
        }
    return achado;
}

// Class name and message of what an action raised; both stay empty when it raised nothing.
struct Outcome {
    std::string classe;
    std::string mensagem;
};

Outcome Caught(const std::function<void()>& aAcao)
{
    // Only Exception and what derives from it is turned into an Outcome; anything else propagates
    // and fails the test.
    try {
        aAcao();
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

/// A document with only an Id to name it (the summary of an event's registration).
std::string Resumo(const std::string& aId)
{
    // Only the Id attribute varies, which makes this the tool for probing file naming: the file
    // written for a document is its Id plus "-DFe.xml", e.g. "ID141200000043921" gives
    // "ID141200000043921-DFe.xml".
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<retEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" "
           "versao=\"3.00\"><infEvento Id=\"" + aId + "\"><tpAmb>2</tpAmb><verAplic>PR-v3_1_21</verAplic>"
           "<cOrgao>41</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a CT-e</xMotivo>"
           "<chCTe>41181028796029000140570260000000081486169211</chCTe><tpEvento>110110</tpEvento>"
           "<nSeqEvento>1</nSeqEvento><dhRegEvento>2020-08-21T14:24:37-03:00</dhRegEvento>"
           "<nProt>141200000043921</nProt></infEvento></retEventoCTe>\n";
}

/// The three kinds the service hands out: a CT-e, an event, a summary.
std::vector<DfeDocument> TresDocumentos()
{
    // Each entry holds an xml, its schema name and a third field that stays empty here; the
    // refused cases put a ready-made payload there in place of an xml.
    return {
        {test::ReadFixture("cteProc300_hom_PR.xml"), "procCTe_v3.00.xsd", ""},
        {test::ReadFixture("procEventoCTe300_cce.xml"), "procEventoCTe_v3.00.xsd", ""},
        {Resumo("ID141200000043921"), "retEventoCTe_v3.00.xsd", ""},
    };
}

// Listed both sorted and in the order of TresDocumentos, so index i here names the file of
// document i and also matches the sorted output of Files.
const std::vector<std::string> kArquivosDosTres = {
    "CTe41181028796029000140570260000000081486169211-DFe.xml",
    "ID1101103517011014278500019057001000000001154452952001-DFe.xml",
    "ID141200000043921-DFe.xml",
};

class DFeCTe : public TqvtCTe {
public:
    using TqvtCTe::GetMirel;
};

// Each test gets a fresh temporary folder as start-up folder, the 3.00 schemas, a server list for
// PR, and a component set up with the test certificate and with schema validation on.
class DFeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set first: relative destinations, the empty destination, the Log folder and
        // cte_exception.log all resolve under this folder.
        SetStartupFolder(temp.Path());
        // The schemas and the mapping file have to be in place before the component is created and
        // used.
        LayOutSchemas();
        // Tests that need a missing address overwrite this file with a shorter list.
        WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        cte = std::make_unique<DFeCTe>();
        cte->SetUF("PR");
        cte->SetDiretorioTemplates(test::DataDir() + "Templates/");
        cte->SetCaminhoCertificado(pki.ClientP12());
        cte->SetSenhaCertificado(test::TestPki::ClientPassword());
        cte->SetCaminhoCACertificados(pki.CaPem());
        // With validation on, a request the schema refuses never reaches the service, which
        // WithoutAPartyId... relies on before it switches validation off.
        cte->SetValidarEsquemaAntesEnvio(true);
    }
    void TearDown() override
    {
        // The component is destroyed while its start-up folder is still set.
        cte.reset();
        SetStartupFolder("");
    }

    void LayOutSchemas()
    {
        const std::string esquemas = temp.Path() + "Esquemas/3.00/";
        fs::create_directories(esquemas);
        for (const auto& entrada : fs::directory_iterator(test::SharedDir() + "schemas/3.00/"))
            fs::copy_file(entrada.path(), esquemas + entrada.path().filename().string());
        // The mapping file comes from the source tree and lies beside the shared schemas.
        fs::copy_file(test::SourceDir() + "data/Esquemas/3.00/MappingCTe.txt", esquemas + "MappingCTe.txt");
    }

    /// The answer to the query of everything after NSU 0, as the host gets it.
    std::string Consulta(std::vector<DfeDocument> aDocumentos)
    {
        // The documents are queued on the service first, then queried from NSU zero; the answer
        // comes back exactly as the component returns it.
        service.SetDfeDocuments(std::move(aDocumentos));
        return cte->ConsultarDistribuicaoDFe("41", kCnpj, kNsuZero, nkUltimo);
    }

    std::string LogFolder() const { return temp.Path() + "Log/"; }

    test::TempFolder temp;
    test::TestPki pki {temp.Path() + "pki/"};
    test::StateWebService service {pki};
    std::string destino = temp.Path() + "dfe/";
    std::unique_ptr<DFeCTe> cte;
};

// --- the request -------------------------------------------------------------------------------------

struct RequestCase {
    std::string cnpjCpf;
    TNSUKind tipo;
    // Expected XML after cUFAutor: the party group, then either distNSU/ultNSU or consNSU/NSU.
    std::string grupos; // what follows cUFAutor in the request
};

TEST_F(DFeTest, TheRequestCarriesOnlyTheGroupsThatHaveAValue)
{
    // A non-zero NSU so it can be seen in both the ultNSU and the NSU groups.
    const std::string nsu = "000000000000042";
    // Fourteen digits give a CNPJ group and eleven a CPF group; nkUltimo gives distNSU and
    // nkEspecifico gives consNSU; cUFAutor takes the "35" passed in, not the component's PR.
    const RequestCase casos[] = {
        {kCnpj, nkUltimo, "<CNPJ>" + kCnpj + "</CNPJ><distNSU><ultNSU>" + nsu + "</ultNSU></distNSU>"},
        {kCnpj, nkEspecifico, "<CNPJ>" + kCnpj + "</CNPJ><consNSU><NSU>" + nsu + "</NSU></consNSU>"},
        {"12345678901", nkUltimo, "<CPF>12345678901</CPF><distNSU><ultNSU>" + nsu + "</ultNSU></distNSU>"},
    };
    for (const RequestCase& caso : casos) {
        cte->ConsultarDistribuicaoDFe("35", caso.cnpjCpf, nsu, caso.tipo);
        // Every call adds one request, so back() is the one this iteration sent.
        const std::string corpo = service.Requests().back().body;
        EXPECT_THAT(corpo, HasSubstr("<distDFeInt xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"1.00\">"
                                     "<tpAmb>2</tpAmb><cUFAutor>35</cUFAutor>" + caso.grupos + "</distDFeInt>"))
            << caso.cnpjCpf;
    }
}

TEST_F(DFeTest, WithoutAPartyIdTheRequestGoesWithoutEitherGroupAndTheSchemaStopsIt)
{
    // Thirteen digits are neither a CNPJ nor a CPF, so neither group is written and the schema
    // refuses the request before the post.
    const Outcome comEsquema = Caught([&] { cte->ConsultarDistribuicaoDFe("41", "1234567890123", kNsuZero, nkUltimo); });
    EXPECT_EQ(comEsquema.classe, "EqvtCTeSchemaValidationException");
    EXPECT_TRUE(service.Requests().empty());

    // With validation off the same incomplete request does go out, which shows the groups are
    // really absent and not just refused.
    cte->SetValidarEsquemaAntesEnvio(false);
    cte->ConsultarDistribuicaoDFe("41", "1234567890123", kNsuZero, nkUltimo);
    const std::string corpo = service.Requests().back().body;
    EXPECT_THAT(corpo, HasSubstr("<cUFAutor>41</cUFAutor><distNSU>"));
    EXPECT_THAT(corpo, Not(HasSubstr("<CNPJ>")));
    EXPECT_THAT(corpo, Not(HasSubstr("<CPF>")));
}

TEST_F(DFeTest, ThePostIsSignedSoap11AndTheLogsHoldTheUnsignedEnvelopeAndTheAnswer)
{
    const std::string resposta = Consulta(TresDocumentos());
    const test::HttpRequest pedido = service.Requests().back();
    // text/xml with a separate SOAPAction header, the SOAP 1.1 form, unlike the other operations.
    EXPECT_EQ(pedido.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(pedido.Header("SOAPAction"),
              "\"http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe/cteDistDFeInteresse\"");
    // Exactly one signature, valid, referencing "distDFeInt".
    const auto assinaturas = TqvtMirelX::VerifyXmlSignature(pedido.body);
    ASSERT_EQ(assinaturas.size(), 1u);
    EXPECT_TRUE(assinaturas[0].valid) << assinaturas[0].message;
    EXPECT_EQ(assinaturas[0].referenceId, "distDFeInt");

    const std::string envio = OneFileEndingIn(LogFolder(), "-" + kCnpj + "-envi-dfe.xml");
    ASSERT_FALSE(envio.empty());
    EXPECT_THAT(ReadAll(LogFolder() + envio), HasSubstr("<cteDadosMsg><distDFeInt"));
    // The request log holds no Signature, so it differs from the signed body the service received.
    EXPECT_THAT(ReadAll(LogFolder() + envio), Not(HasSubstr("Signature")));
    const std::string retorno = OneFileEndingIn(LogFolder(), "-" + kCnpj + "-ret-dfe.xml");
    ASSERT_FALSE(retorno.empty());
    // The component's last-answer log path is the one file ending in -ret-dfe.xml.
    EXPECT_EQ(cte->GetUltimoLogRetorno(), LogFolder() + retorno);

    // The answer comes back as the whole envelope, holding a valid retDistDFeInt.
    EXPECT_THAT(resposta, HasSubstr("Envelope"));
    const size_t inicio = resposta.find("<retDistDFeInt");
    const size_t fim = resposta.find("</retDistDFeInt>");
    ASSERT_NE(inicio, std::string::npos);
    // 16 is the length of "</retDistDFeInt>", so the substring ends just after the closing tag.
    const std::string ret = resposta.substr(inicio, fim + 16 - inicio);
    // Checked against the 3.00 schema folder with the message's own version, "1.00".
    EXPECT_EQ(test::SchemaErrors(ret, "3.00", "retDistDFeInt", "1.00"), "");
    EXPECT_THAT(ret, HasSubstr("<cStat>138</cStat>"));
}

TEST_F(DFeTest, TheTextXmlContentTypeHoldsForTheDistributionPostOnly)
{
    // A distribution query followed by a status query; only the last request's header is checked,
    // and it is SOAP 1.2's application/soap+xml.
    Consulta({});
    cte->StatusDoServico();
    EXPECT_THAT(service.Requests().back().Header("Content-Type"), StartsWith("application/soap+xml"));
}

TEST_F(DFeTest, AMissingAddressNamesTheOperationAfterTheRequestLog)
{
    // The list names only the status service, so the lookup of the distribution address fails.
    WriteAll(temp.File("cteServidoresHom.ini"), "[PR]\r\nCteStatusServico=" + service.Url("CteStatusServico") + "\r\n");
    const Outcome falha = Caught([&] { cte->ConsultarDistribuicaoDFe("41", kCnpj, kNsuZero, nkUltimo); });
    EXPECT_EQ(falha.classe, "EqvtCTeException");
    EXPECT_EQ(falha.mensagem, "Servidor para cteDistDFeInteresse não definido no arquivo: " +
                                  temp.File("cteServidoresHom.ini") + " (seção [PR])");
    // The request log exists but no answer log does: the address is looked up after the request is
    // logged.
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-envi-dfe.xml").empty());
    EXPECT_TRUE(OneFileEndingIn(LogFolder(), "-ret-dfe.xml").empty());
}

// What comes back is logged as it came before anything else; what is no
// answer of the service (a Fault, an error page, a text, a cut answer) is then
// refused, never handed to the host as if it held documents.
TEST_F(DFeTest, AnAnswerThatIsNoAnswerIsLoggedAndThenRefused)
{
    // Each way of spoiling the answer with the start of the message it must produce.
    const struct {
        test::SpoiledAnswer estrago;
        std::string mensagem;
    } casos[] = {
        {test::SpoiledAnswer::FaultWithError, "A SEFAZ respondeu com uma falha SOAP: Serviço temporariamente indisponível"},
        {test::SpoiledAnswer::ErrorPage, "A SEFAZ respondeu com o status HTTP 503."},
        {test::SpoiledAnswer::PlainText, "A resposta da SEFAZ não é um XML bem formado: "},
        {test::SpoiledAnswer::CutShort, "A resposta da SEFAZ não é um XML bem formado: "},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.mensagem);
        // Cleared on each iteration so that OneFileEndingIn finds this case's answer log alone.
        fs::remove_all(LogFolder());
        service.SpoilAnswers(caso.estrago);
        const Outcome falha = Caught([&] { Consulta(TresDocumentos()); });
        EXPECT_EQ(falha.classe, "EqvtCTeException");
        EXPECT_THAT(falha.mensagem, StartsWith(caso.mensagem));
        const std::string retorno = OneFileEndingIn(LogFolder(), "-" + kCnpj + "-ret-dfe.xml");
        ASSERT_FALSE(retorno.empty());
        // The log holds the raw answer byte for byte, followed by CRLF.
        EXPECT_EQ(ReadAll(LogFolder() + retorno), service.Answers().back() + "\r\n");
    }
}

// --- the documents of an answer -------------------------------------------------------------------

TEST_F(DFeTest, ThreeDocumentsUnpackIntoTheirFilesByteForByte)
{
    const std::string resposta = Consulta(TresDocumentos());
    cte->TratarXMLRetornoDFe(resposta, destino);

    // ASSERT, because the loop below indexes kArquivosDosTres by document.
    ASSERT_EQ(Files(destino), kArquivosDosTres);
    const std::vector<DfeDocument> documentos = TresDocumentos();
    // Each file equals the document's xml exactly, with no reformatting.
    for (size_t i = 0; i < documentos.size(); ++i)
        EXPECT_EQ(ReadAll(destino + kArquivosDosTres[i]), documentos[i].xml) << kArquivosDosTres[i];

    // Nothing is left after NSU 3: 137, and no file is written.
    const std::string vazia = cte->ConsultarDistribuicaoDFe("41", kCnpj, "000000000000003", nkUltimo);
    // NSU 3 is the last of the three documents, so nothing is left: status 137 and no docZip.
    EXPECT_THAT(vazia, HasSubstr("<cStat>137</cStat>"));
    // The folder is removed first so that its absence afterwards proves a 137 answer does not even
    // create it.
    fs::remove_all(destino);
    cte->TratarXMLRetornoDFe(vazia, destino);
    EXPECT_FALSE(fs::exists(destino));
}

TEST_F(DFeTest, OneSpecificNsuBringsThatDocumentOnly)
{
    service.SetDfeDocuments(TresDocumentos());
    // A specific NSU of 2 brings the second document queued, whose file is kArquivosDosTres[1].
    cte->TratarXMLRetornoDFe(cte->ConsultarDistribuicaoDFe("41", kCnpj, "000000000000002", nkEspecifico), destino);
    EXPECT_EQ(Files(destino), (std::vector<std::string> {kArquivosDosTres[1]}));
}

TEST_F(DFeTest, TheFilesGoToTheServiceTakerFolderWhenNoFolderIsGivenAndReplaceOldOnes)
{
    const std::string tomador = temp.Path() + "tomador/";
    cte->SetDiretorioXmlTomadorServico(tomador);
    // A stale file under the same name, to show it is overwritten rather than kept or renamed.
    WriteAll(tomador + kArquivosDosTres[0], "antigo");
    cte->TratarXMLRetornoDFe(Consulta(TresDocumentos()), "");
    EXPECT_EQ(Files(tomador), kArquivosDosTres);
    EXPECT_EQ(ReadAll(tomador + kArquivosDosTres[0]), TresDocumentos()[0].xml);
}

TEST_F(DFeTest, AFolderThatDidNotExistIsCreatedAndHoldsTheFiles)
{
    // Relative: under the start-up folder, one level created.
    cte->TratarXMLRetornoDFe(Consulta(TresDocumentos()), "novos");
    // "novos" resolves under the start-up folder and is created there.
    EXPECT_EQ(Files(temp.Path() + "novos/"), kArquivosDosTres);
    // Guards against the folder and file name being joined without a separator.
    for (const std::string& nome : kArquivosDosTres)
        EXPECT_FALSE(fs::exists(temp.Path() + "novos" + nome)) << nome;
}

TEST_F(DFeTest, WithoutAnyFolderTheFilesLieInTheStartupFolder)
{
    // No service-taker folder is set and no folder is given, so the file lands in the start-up
    // folder.
    cte->TratarXMLRetornoDFe(Consulta({TresDocumentos()[2]}), "");
    EXPECT_EQ(ReadAll(temp.File(kArquivosDosTres[2])), TresDocumentos()[2].xml);
}

// --- refused payloads ------------------------------------------------------------------------------

struct RefusedCase {
    const char* nome;
    DfeDocument documento;
    std::string classe;
    std::string mensagem;
};

TEST_F(DFeTest, RefusedPayloadsRaiseClearErrorsAndWriteNothing)
{
    // A 4096-byte per-document limit, so the "acima do limite" case (a summary plus 5000 blanks)
    // is over it.
    cte->SetMaxSizeXMLDescompactado(4096);
    const std::string prefixo = "Ocorreu um erro ao descompactar o XML: ";
    const std::string idInvalido = "Id do documento distribuído inválido para nome de arquivo (até 64 letras e dígitos): ";
    // A case with an empty class stands for the sample answer, whose expectation is filled in by
    // the loop.
    const std::vector<RefusedCase> casos = {
        {"Base64 quebrado", {"", "procCTe_v3.00.xsd", "H4sI%%%não-é-base64"}, "EqvtCteDescompactarXMLException",
         prefixo + "Verifique se o conteúdo informado é um xml compactado válido"},
        {"gzip truncado", {"", "procCTe_v3.00.xsd", test::GzipBase64(Resumo("ID1")).substr(0, 40)},
         "EqvtCteDescompactarXMLException", prefixo + "Verifique se o conteúdo informado é um xml compactado válido"},
        {"acima do limite", {Resumo("ID1") + std::string(5000, ' '), "procCTe_v3.00.xsd", ""},
         "EqvtCteDescompactarXMLException", prefixo + "Conteúdo descompactado excede o limite de 4096 bytes"},
        {"Id com caminho", {Resumo("../../../etc/cron.d/x"), "procCTe_v3.00.xsd", ""}, "EqvtCTeCheckParams",
         idInvalido + "../../../etc/cron.d/x"},
        {"Id com barra", {Resumo("ID1/2"), "procCTe_v3.00.xsd", ""}, "EqvtCTeCheckParams", idInvalido + "ID1/2"},
        {"Id com espaço", {Resumo("ID 1"), "procCTe_v3.00.xsd", ""}, "EqvtCTeCheckParams", idInvalido + "ID 1"},
        {"Id acentuado", {Resumo("IDé1"), "procCTe_v3.00.xsd", ""}, "EqvtCTeCheckParams", idInvalido + "IDé1"},
        {"Id vazio", {Resumo(""), "procCTe_v3.00.xsd", ""}, "EqvtCTeCheckParams", idInvalido},
        {"Id de 65", {Resumo(std::string(65, '7')), "procCTe_v3.00.xsd", ""}, "EqvtCTeCheckParams",
         idInvalido + std::string(65, '7')},
        {"sem Id", {test::ReadFixture("synthetic_retDistDFeInt100.xml"), "procCTe_v3.00.xsd", ""}, "", ""},
    };
    for (const RefusedCase& caso : casos) {
        // Cleared each time so every case proves on its own that it wrote nothing.
        fs::remove_all(destino);
        DfeDocument documento = caso.documento;
        std::string classe = caso.classe;
        std::string mensagem = caso.mensagem;
        if (classe.empty()) {
            // The sample answer's own document: an event answer without any Id.
            const std::string amostra = caso.documento.xml;
            // The payload is what lies between the "> closing the first docZip tag and </docZip>.
            const size_t inicio = amostra.find("\">", amostra.find("<docZip")) + 2;
            // The sample's payload is sent as given; its event answer has no Id at all.
            documento = {"", "retEventoCTe_v3.00.xsd", amostra.substr(inicio, amostra.find("</docZip>") - inicio)};
            classe = "EqvtCTeException";
            mensagem = "Campo Id não encontrado para nota fiscal";
        }
        const std::string resposta = Consulta({documento});
        const Outcome falha = Caught([&] { cte->TratarXMLRetornoDFe(resposta, destino); });
        EXPECT_EQ(falha.classe, classe) << caso.nome;
        EXPECT_EQ(falha.mensagem, mensagem) << caso.nome;
        // Neither the destination nor an etc folder under the temporary folder may have gained a
        // file.
        EXPECT_EQ(Files(destino), std::vector<std::string>()) << caso.nome;
        EXPECT_EQ(Files(temp.Path() + "etc"), std::vector<std::string>()) << caso.nome;
    }
}

// What the service sends is quoted by its beginning only: a 1 MiB Id was
// copied whole into the message and into the exception log.
TEST_F(DFeTest, ARefusedIdIsQuotedByABoundedPrefix)
{
    // 1u << 20 = 1048576 digits, far longer than the 64 allowed.
    const std::string id = std::string(1u << 20, '7');
    const Outcome falha = Caught([&] { cte->TratarXMLRetornoDFe(Consulta({{Resumo(id), "procCTe_v3.00.xsd", ""}}), destino); });
    EXPECT_EQ(falha.classe, "EqvtCTeCheckParams");
    // The quote is cut to kMaxQuotedCodePoints characters followed by "...".
    EXPECT_EQ(falha.mensagem, "Id do documento distribuído inválido para nome de arquivo (até 64 letras e dígitos): " +
                                  std::string(kMaxQuotedCodePoints, '7') + "...");
    std::string logs;
    // Both places an exception log may be written are read, whichever exist.
    for (const std::string& log : {temp.File("cte_exception.log"), temp.File("LogErro/cte_exception.log")})
        if (fs::exists(log))
            logs += ReadAll(log);
    EXPECT_THAT(logs, HasSubstr(falha.mensagem));
    // The logs together stay under 4096 bytes, so the 1 MiB Id was never copied into them.
    EXPECT_LT(logs.size(), 4096u);
    EXPECT_EQ(Files(destino), std::vector<std::string>());
}

TEST_F(DFeTest, TheFirstRefusedDocumentStopsTheLoopAndKeepsWhatWasWritten)
{
    // The middle document's Id climbs out of the destination.
    const std::vector<DfeDocument> documentos = {
        TresDocumentos()[0],
        {Resumo("../fora"), "retEventoCTe_v3.00.xsd", ""},
        TresDocumentos()[2],
    };
    const Outcome falha = Caught([&] { cte->TratarXMLRetornoDFe(Consulta(documentos), destino); });
    EXPECT_EQ(falha.classe, "EqvtCTeCheckParams");
    // The first document was written before the second was refused; the third is never reached.
    EXPECT_EQ(Files(destino), (std::vector<std::string> {kArquivosDosTres[0]}));
    EXPECT_FALSE(fs::exists(temp.Path() + "fora-DFe.xml"));
}

// A small answer can unpack to far more than it holds: the documents of one
// answer are bounded together, and an answer beyond the bound is refused
// before any of its files is written.
TEST_F(DFeTest, AnAnswerWhoseDocumentsTogetherExceedTheBoundWritesNothing)
{
    // The default total bound is 256 MiB, 268435456 bytes.
    EXPECT_EQ(cte->MaxSizeTotalXMLDescompactado(), 256u * 1024u * 1024u);
    std::vector<DfeDocument> grandes;
    // Twenty summaries padded with 100000 blanks each; blanks pack very small.
    for (int i = 0; i < 20; ++i)
        grandes.push_back({Resumo("ID" + std::to_string(i)) + std::string(100000, ' '), "retEventoCTe_v3.00.xsd", ""});
    size_t soma = 0;
    for (const DfeDocument& documento : grandes)
        soma += documento.xml.size();
    const std::string resposta = Consulta(grandes);
    // Confirms the setup: the answer is less than a fiftieth of what it unpacks to.
    EXPECT_LT(resposta.size() * 50, soma) << "the answer is meant to unpack to far more than its size";

    // One byte below the sum, so the answer is refused and, per the check below, before any file
    // is written.
    cte->SetMaxSizeTotalXMLDescompactado(soma - 1);
    const Outcome falha = Caught([&] { cte->TratarXMLRetornoDFe(resposta, destino); });
    EXPECT_EQ(falha.classe, "EqvtCteDescompactarXMLException");
    EXPECT_EQ(falha.mensagem, "Ocorreu um erro ao descompactar o XML: os documentos da resposta excedem juntos o "
                              "limite de " + std::to_string(soma - 1) + " bytes");
    EXPECT_EQ(Files(destino), std::vector<std::string>());

    // The bound itself is allowed.
    cte->SetMaxSizeTotalXMLDescompactado(soma);
    // Exactly the sum is accepted and all twenty files are written.
    cte->TratarXMLRetornoDFe(resposta, destino);
    EXPECT_EQ(Files(destino).size(), 20u);
}

// Every document is unpacked before any is written; one that cannot be
// unpacked still leaves those before it written, as one at a time did.
TEST_F(DFeTest, ADocumentThatCannotBeUnpackedStopsTheLoopAfterThoseBeforeIt)
{
    // The middle payload cannot be decoded.
    const std::vector<DfeDocument> documentos = {
        TresDocumentos()[0],
        {"", "retEventoCTe_v3.00.xsd", "H4sI%%%não-é-base64"},
        TresDocumentos()[2],
    };
    const Outcome falha = Caught([&] { cte->TratarXMLRetornoDFe(Consulta(documentos), destino); });
    EXPECT_EQ(falha.classe, "EqvtCteDescompactarXMLException");
    // Only the document before the broken one was written.
    EXPECT_EQ(Files(destino), (std::vector<std::string> {kArquivosDosTres[0]}));
}

TEST_F(DFeTest, TheDefaultCapIs64MiBAndASettingMovesIt)
{
    // 64 MiB is 67108864 bytes; the content below is one byte over it.
    EXPECT_EQ(cte->MaxSizeXMLDescompactado(), 64u * 1024u * 1024u);
    const std::string grande(64u * 1024u * 1024u + 1u, 'a');
    const std::string pacote = test::GzipBase64(grande);
    const Outcome falha = Caught([&] { cte->DescompactarXMLZip(pacote); });
    EXPECT_EQ(falha.mensagem, "Ocorreu um erro ao descompactar o XML: Conteúdo descompactado excede o limite de "
                              "67108864 bytes");
    // The limit itself is allowed.
    cte->SetMaxSizeXMLDescompactado(64);
    // Exactly 64 bytes pass a limit of 64.
    EXPECT_EQ(cte->DescompactarXMLZip(test::GzipBase64(std::string(64, 'b'))), std::string(64, 'b'));
}

// --- unpacking one document --------------------------------------------------------------------------

TEST_F(DFeTest, UnpackingTrimsBlanksAndLogsFailuresInTheStartupFolder)
{
    const std::string documento = Resumo("ID9");
    // Blanks, CR and LF around the payload are trimmed before it is decoded.
    EXPECT_EQ(cte->DescompactarXMLZip("  \r\n" + test::GzipBase64(documento) + "\n "), documento);

    const Outcome falha = Caught([&] { cte->DescompactarXMLZip("não é um pacote"); });
    EXPECT_EQ(falha.classe, "EqvtCteDescompactarXMLException");
    EXPECT_EQ(falha.mensagem,
              "Ocorreu um erro ao descompactar o XML: Verifique se o conteúdo informado é um xml compactado válido");
    // Both exceptions of that road log to the start-up folder.
    const std::string log = ReadAll(temp.File("cte_exception.log"));
    // The inner failure is logged on its own.
    EXPECT_THAT(log, HasSubstr("EqvtCteDescompactarXMLException : Verifique se"));
    // The outer one, with its prefixed message, is logged as well.
    EXPECT_THAT(log, HasSubstr("EqvtCteDescompactarXMLException : Ocorreu um erro ao descompactar o XML: Verifique"));
}

TEST_F(DFeTest, AnAnswerWithoutDocumentsOrWithAnotherStatusWritesNothing)
{
    // An answer with no documents carries status 137.
    const std::string semDocZip = test::DfeAnswer({}, {"2", kNsuZero, "", false});
    EXPECT_THAT(semDocZip, HasSubstr("<cStat>137</cStat>"));
    std::string outraSituacao = test::DfeAnswer(TresDocumentos(), {"2", kNsuZero, "", false});
    // "<cStat>138" and "<cStat>656" are both 10 characters, so the documents stay while the status
    // changes.
    outraSituacao.replace(outraSituacao.find("<cStat>138"), 10, "<cStat>656");
    for (const std::string& resposta : {semDocZip, outraSituacao}) {
        // Neither answer creates the destination, let alone writes to it.
        cte->TratarXMLRetornoDFe(resposta, destino);
        EXPECT_FALSE(fs::exists(destino));
    }
}

} // namespace
} // namespace qvt
