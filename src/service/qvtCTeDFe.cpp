// The national DF-e distribution through TqvtCTe: the query of the documents
// that concern a CNPJ or CPF, and the unpacking of the answer's documents
// (Base64 of gzip streams) into files.
//
// What comes back from the service is outside input: a document's Id names
// its file only in the form [A-Za-z0-9]{1,64}, an unpacked document larger
// than MaxSizeXMLDescompactado is refused, an answer whose documents unpack
// to more than MaxSizeTotalXMLDescompactado together writes nothing, and each
// file is written whole or not at all.

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLUtils.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlEscape.h"
#include "service/qvtCTe.h"

#include <exception>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace qvt {

namespace {

constexpr const char* kCStatDocumentosLocalizados = "138";
constexpr const char* kSufixoArquivoDFe = "-DFe.xml";
constexpr size_t kTamanhoMaximoId = 64;
constexpr size_t kTamanhoCNPJ = 14;
constexpr size_t kTamanhoCPF = 11;

/// The path of the distribution service after the CT-e namespace: both its
/// SOAP action and its target namespace.
constexpr const char* kCaminhoDistribuicao = "/wsdl/CTeDistribuicaoDFe/cteDistDFeInteresse";
constexpr const char* kTagResultadoDistribuicao = "cteDistDFeInteresseResult";
/// The service is a SOAP 1.1 endpoint: the action travels in its own header.
constexpr const char* kContentTypeDistribuicao = "text/xml; charset=\"utf-8\"";

/// Groups of the request whose value is empty, removed in this order.
constexpr const char* kGrupoCPF = "<CPF></CPF>";
constexpr const char* kGrupoCNPJ = "<CNPJ></CNPJ>";
constexpr const char* kGrupoUltimoNSU = "<distNSU><ultNSU></ultNSU></distNSU>";
constexpr const char* kGrupoNSUEspecifico = "<consNSU><NSU></NSU></consNSU>";

/// A caller's value as element text of the request.
std::string ValorXml(const std::string& aValor) { return EscapePlainText(aValor); }

bool IdNomeiaArquivo(const std::string& aId)
{
    if (aId.empty() || aId.size() > kTamanhoMaximoId)
        return false;
    for (const char c : aId)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

std::string TqvtCTe::RequisicaoDistribuicaoDFe(const std::string& aCodigoUF, const std::string& aCNPJCPF,
                                               const std::string& aNSU, TNSUKind aTipoNSU)
{
    const size_t tamanho = Utf8Length(aCNPJCPF);
    const std::string cnpj = tamanho == kTamanhoCNPJ ? aCNPJCPF : std::string();
    const std::string cpf = tamanho == kTamanhoCPF ? aCNPJCPF : std::string();
    const std::string ultimoNSU = aTipoNSU == nkUltimo ? aNSU : std::string();
    const std::string nsuEspecifico = aTipoNSU == nkEspecifico ? aNSU : std::string();

    std::string requisicao = Format(TqvtCTeXmlUtils::LimparXML(LoadTemplate("consultadfe.xml")),
                                    {GetTipoAmbiente(), ValorXml(aCodigoUF), ValorXml(cnpj), ValorXml(cpf),
                                     ValorXml(ultimoNSU), ValorXml(nsuEspecifico)});
    if (cpf.empty())
        requisicao = StringReplaceAll(requisicao, kGrupoCPF, "");
    if (cnpj.empty())
        requisicao = StringReplaceAll(requisicao, kGrupoCNPJ, "");
    if (ultimoNSU.empty())
        requisicao = StringReplaceAll(requisicao, kGrupoUltimoNSU, "");
    if (nsuEspecifico.empty())
        requisicao = StringReplaceAll(requisicao, kGrupoNSUEspecifico, "");
    return requisicao;
}

std::string TqvtCTe::ConsultarDistribuicaoDFe(const std::string& aCodigoUF, const std::string& aCNPJCPF,
                                              const std::string& aNSU, TNSUKind aTipoNSU)
{
    // The checks before the exchange reach the caller as they were raised.
    SendTelemetryPing("ConsultarDistribuicaoDFe");
    CheckCertificate();
    const std::string requisicao = RequisicaoDistribuicaoDFe(aCodigoUF, aCNPJCPF, aNSU, aTipoNSU);
    ValidarXMLCTe(requisicao, "CONSULTADFE");

    return ExecutarOperacao("ConsultarDistribuicaoDFe", kPoliticaConverteSemPing, [&] {
        const std::string envelope = Format(LoadTemplate("consultadfe_soap.xml"), {requisicao});
        TqvtMirelX& mirel = GetMirel();
        mirel.SignerSettings().SetXmlElement("distDFeInt");
        // The request has no Id: it is signed under its own element name.
        const std::string assinado = mirel.SignXmlById(envelope, "distDFeInt");
        Log(envelope, "envi-dfe", aCNPJCPF);
        const std::string endereco = ObterEnderecoServico(scDistribuicaoDFe);
        const std::string caminho = std::string(kURIEsquema) + kCaminhoDistribuicao;
        // Set right before the post: the content type holds for this post only.
        mirel.HttpSettings().SetContentTypeUTF8(kContentTypeDistribuicao);
        TqvtCTeRespostaSefaz posta = PostarSefaz(endereco, assinado, caminho, kTagResultadoDistribuicao, caminho);
        // Logged as it arrived (unwrapped when a pair knows it) before it is
        // refused or handed back.
        const std::string resposta = DesenveloparResposta(posta);
        const std::string logRetorno = GetLogFileName("ret-dfe", aCNPJCPF);
        Log(resposta, "ret-dfe", aCNPJCPF, logRetorno);
        RecusarFalhaSefaz(posta, "retDistDFeInt");
        return resposta;
    });
}

std::string TqvtCTe::PastaDocumentosDFe(const std::string& aDiretorio)
{
    if (aDiretorio.empty())
        return fDiretorioXmlTomadorServico_;
    const std::string pasta = TqvtCTEUtils::ExpandPath(aDiretorio);
    if (!DirectoryExists(pasta) && ::mkdir(pasta.c_str(), 0755) != 0 && !DirectoryExists(pasta))
        throw EqvtCTeDirNotFoundException(Format("Não foi possível criar o diretório %s", {pasta}),
                                          LogFolder(GetDiretorioLogErro()));
    // A folder that did not exist came back from ExpandPath without its
    // trailing separator: the file names still go inside it.
    return IncludeTrailingPathDelimiter(pasta);
}

void TqvtCTe::TratarXMLRetornoDFe(const std::string& aXML, const std::string& aDiretorio)
{
    ExecutarOperacao("TratarXMLRetornoDFe", kPoliticaRepassa, [&] {
        if (TqvtCTEUtils::GetValueTag("cStat", aXML) != kCStatDocumentosLocalizados)
            return;
        const std::string pasta = PastaDocumentosDFe(aDiretorio);
        TqvtXPath resposta;
        resposta.SetXMl(aXML);
        if (!resposta.SelectNodes("//*[local-name()=\"docZip\"]"))
            return;
        std::exception_ptr falhaAoDescompactar;
        const std::vector<std::string> documentos = DescompactarDocumentosDFe(resposta.SelectedNodes(), falhaAoDescompactar);
        for (const std::string& documento : documentos) {
            const std::string id = GetReferenceInfo(documento);
            if (!IdNomeiaArquivo(id))
                throw EqvtCTeCheckParams(Format("Id do documento distribuído inválido para nome de arquivo "
                                                "(até 64 letras e dígitos): %s",
                                                {QuoteValue(id)}),
                                         LogFolder(GetDiretorioLogErro()));
            // Whole or not at all: a failed write leaves no partial file
            // and keeps the one that was there.
            WriteFileAtomic(pasta + id + kSufixoArquivoDFe, documento);
        }
        if (falhaAoDescompactar)
            std::rethrow_exception(falhaAoDescompactar);
    });
}

// Every document is unpacked before any file is written, so that their sum
// is known first. A document that cannot be unpacked ends the list: the
// caller writes those before it, in document order as one at a time would,
// and then raises aFalha.
std::vector<std::string> TqvtCTe::DescompactarDocumentosDFe(const XmlNodeList& aDocZips,
                                                            std::exception_ptr& aFalha)
{
    std::vector<std::string> documentos;
    size_t total = 0;
    for (const XmlNode& docZip : aDocZips) {
        try {
            documentos.push_back(DescompactarXMLZip(docZip.Text()));
        } catch (const EqvtCteDescompactarXMLException&) {
            aFalha = std::current_exception();
            break;
        }
        total += documentos.back().size();
        if (total > MaxSizeTotalXMLDescompactado())
            throw EqvtCteDescompactarXMLException(
                Format("Ocorreu um erro ao descompactar o XML: os documentos da resposta excedem juntos o limite de "
                       "%d bytes",
                       {MaxSizeTotalXMLDescompactado()}));
    }
    return documentos;
}

std::string TqvtCTe::DescompactarXMLZip(const std::string& aXML)
{
    return ExecutarOperacao("DescompactarXMLZip", kPoliticaDescompactarXMLZip, [&] {
        TqvtMirelUtils& utils = GetMirelUtils();
        utils.SetMaxDecompressedSize(MaxSizeXMLDescompactado());
        std::string documento = utils.DecompressBase64Gz(Trim(aXML), true, "");
        if (documento.empty())
            throw EqvtCteDescompactarXMLException("Verifique se o conteúdo informado é um xml compactado válido");
        return documento;
    });
}

} // namespace qvt
