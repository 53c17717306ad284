// The road of one CT-e through TqvtCTe: the status and situation queries, the
// batch signing, the sending with its pointer files, the receipt query and the
// service taker's file written after a query.
//
// Values that come from outside (a receipt number or an access key from an
// answer or an argument, the log name a pointer file carries) become part of a
// file name only in their documented form: 15 digits for a receipt, 44 for a
// key, a bare file name for a log. Anything else is refused before a file is
// read, written or deleted.
//
// Every answer is read once, as it arrived (TqvtCTeRespostaSefaz), and logged
// before anything is built from it; an answer that is no answer (a SOAP
// Fault, an HTTP error status, a text cut short or not XML), the answer of
// another service, or one about another receipt or CT-e is then refused as
// an exception. The road unwraps and files exactly as it always has.

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLLogs.h"
#include "foundations/qvtCTeXmlTomadorServico.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeWalk.h"
#include "service/qvtCTe.h"

#include <array>
#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvt {

namespace {

constexpr int kMaxCTesLote = 50;
constexpr size_t kTamanhoRecibo = 15;
constexpr size_t kTamanhoChave = 44;
/// About what a signature adds to a CT-e (2048-bit key, certificate of common size), in bytes.
constexpr size_t kTamanhoAssinatura = 4096;
constexpr const char* kCStatLoteEmProcessamento = "105";
constexpr const char* kCStatAutorizado = "100";
constexpr const char* kMensagemSituacaoGravada =
    "A situação do CT-e foi consultada com o protocolo %s (cStat %s), mas não foi possível gravar o retorno: %s";
constexpr const char* kMensagemReciboGravado =
    "O recibo %s foi consultado e a SEFAZ deu os protocolos %s, mas não foi possível gravar o retorno: %s";
/// The answer elements of the sending and of the receipt query.
constexpr const char* kRespostaEnvio = "retEnviCte";
constexpr const char* kRespostaRecibo = "retConsReciCTe";

/// The literals of one SOAP exchange.
struct TLiteraisSoap {
    const char* acao;
    const char* tagResultado;
    const char* namespaceAlvo;
};

/// The literals of the services posted through PostarServico, in the order of TServicoCTe.
constexpr std::array<TLiteraisSoap, 6> kSoapServicos = {{
    {"/wsdl/CteStatusServico/cteStatusServicoCT", "cteStatusServicoCTResult", "/wsdl/CteStatusServico"},
    {"/wsdl/CteConsulta/cteConsultaCT", "cteConsultaCTResult", "/wsdl/CteConsulta"},
    {"/wsdl/CteRecepcao/cteRecepcaoLote", "cteRecepcaoLoteResult", "/wsdl/CteRecepcao"},
    {"/wsdl/CteRetRecepcao/cteRetRecepcao", "cteRetRecepcaoResult", "/wsdl/CteRetRecepcao"},
    {"/wsdl/CteCancelamento/cteCancelamentoCT", "cteCancelamentoCTResult", "/wsdl/CteCancelamento"},
    {"/wsdl/CteInutilizacao/cteInutilizacaoCT", "cteInutilizacaoCTResult", "/wsdl/CteInutilizacao"},
}};

/// Result element and answer element pairs tried when unwrapping, in order.
constexpr std::pair<const char*, const char*> kParesResposta[] = {
    {"cteRetRecepcaoResult", "retConsReciCTe"},   {"cteInutilizacaoCTResult", "retInutCTe"},
    {"cteRecepcaoLoteResult", "retEnviCte"},      {"cteStatusServicoCTResult", "retConsStatServCte"},
    {"cteConsultaCTResult", "retConsSitCTe"},     {"cteDistDFeInteresse", "distDFeInt"},
};

/// The answer element the pairs find in an answer read as aResposta (the
/// text aXML); aXML itself when none.
std::string DesenveloparDocumento(XmlDocument& aResposta, const std::string& aXML)
{
    const std::string uri = aResposta.DocumentElement().NamespaceURI();
    if (!uri.empty())
        aResposta.SetSelectionNamespaces("xmlns:soap=\"" + uri + "\"");
    for (const auto& [resultado, elemento] : kParesResposta) {
        const std::string caminho = Format("//*[local-name()='Envelope']/*[local-name()='Body']"
                                           "/*[local-name()='%s']/*[local-name()='%s']",
                                           {resultado, elemento});
        if (const XmlNode no = aResposta.SelectSingleNode(caminho))
            return no.Xml();
    }
    return aXML;
}

/// Modal elements of a 3.00 CT-e in their order of precedence, with their schema commands.
constexpr std::pair<const char*, const char*> kModais[] = {
    {"rodo", "RODO"}, {"aereo", "AEREO"}, {"aquav", "AQUAV"},
    {"ferrov", "FERROV"}, {"duto", "DUTO"}, {"multimodal", "MULTIMODAL"},
};

bool SoDigitos(const std::string& aTexto, size_t aTamanho)
{
    return aTexto.size() == aTamanho && aTexto.find_first_not_of("0123456789") == std::string::npos;
}

bool NomeDeArquivoSimples(const std::string& aNome)
{
    return !aNome.empty() && aNome != "." && aNome != ".." &&
           aNome.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
               std::string::npos;
}

/// A receipt or key that is about to name a pointer or document file.
void ExigirReciboOuChave(const std::string& aNumero)
{
    if (!SoDigitos(aNumero, kTamanhoRecibo) && !SoDigitos(aNumero, kTamanhoChave))
        throw EqvtCTeCheckParams(Format("Número do Recibo ou Chave de acesso inválido para nome de arquivo: %s", {QuoteValue(aNumero)}));
}

void ReplaceFirst(std::string& aTexto, const std::string& aDe, const std::string& aPara)
{
    const size_t pos = aTexto.find(aDe);
    if (pos != std::string::npos)
        aTexto.replace(pos, aDe.size(), aPara);
}

/// Any XML declaration at the start of the text, with the blanks after it, dropped.
std::string SemDeclaracaoXml(const std::string& aXml)
{
    size_t inicio = aXml.find_first_not_of(" \t\r\n");
    if (inicio == std::string::npos || aXml.compare(inicio, 5, "<?xml") != 0)
        return aXml;
    const size_t fim = aXml.find("?>", inicio);
    if (fim == std::string::npos)
        return aXml;
    inicio = aXml.find_first_not_of(" \t\r\n", fim + 2);
    return inicio == std::string::npos ? std::string() : aXml.substr(inicio);
}

/// A size in KB as a general floating-point number with the system's decimal separator.
std::string KBComoTexto(double aValor)
{
    char texto[64];
    std::snprintf(texto, sizeof texto, "%.15g", aValor);
    std::string resultado = texto;
    const char* separador = std::localeconv()->decimal_point;
    if (separador && *separador && *separador != '.')
        resultado = StringReplaceAll(resultado, ".", separador);
    return resultado;
}

/// The id of a CT-e text: the 47 characters past `Id="` ("CTe" and the key).
std::string IdDoCTe(const std::string& aCTe)
{
    const size_t pos = aCTe.find("Id");
    if (pos == std::string::npos)
        return "";
    return aCTe.substr(std::min(pos + 4, aCTe.size()), 47);
}

// Whether a name, as written in markup, ends in "Id": the key of a CT-e is
// found after the first `Id="CTe` of its text.
bool TerminaEmId(const std::string& aNome) { return aNome.size() >= 2 && aNome.ends_with("Id"); }

/// The key ObterNotaID finds in the text of an infCte element, read from
/// the element itself when its text would show it plainly (an Id of "CTe"
/// and 44 letters or digits, no other attribute or declaration in scope
/// whose name ends in "Id"); otherwise from the element's text.
std::string ChaveDoInfCte(const XmlNode& aInfCte)
{
    const std::string id = aInfCte.GetAttribute("Id");
    constexpr size_t kTamanhoChave = 44;
    bool simples = id.size() >= 3 + kTamanhoChave && id.starts_with("CTe") &&
                   std::all_of(id.begin() + 3, id.begin() + 3 + kTamanhoChave,
                               [](unsigned char c) { return std::isalnum(c) != 0; });
    for (const XmlNode& atributo : aInfCte.Attributes())
        simples = simples && (atributo.NodeName() == "Id" || !TerminaEmId(atributo.NodeName()));
    for (XmlNode acima = aInfCte.ParentNode(); simples && acima && acima.NodeType() == XmlNodeType::Element;
         acima = acima.ParentNode())
        for (const XmlNode& atributo : acima.Attributes())
            simples = simples && !(atributo.NodeName().starts_with("xmlns:") && TerminaEmId(atributo.NodeName()));
    return simples ? id.substr(3, kTamanhoChave) : ObterNotaID(aInfCte.Xml());
}

/// The text with every "CTe" removed, in any letter case.
std::string SemCTe(const std::string& aTexto)
{
    std::string resultado;
    for (size_t i = 0; i < aTexto.size();) {
        if (SameText(std::string_view(aTexto).substr(i, 3), "CTe")) {
            i += 3;
            continue;
        }
        resultado += aTexto[i++];
    }
    return resultado;
}

long long MilissegundosDesde(unsigned long long aInicio) { return static_cast<long long>(TickCount() - aInicio); }

/// True for a text that CompressXML gives back as it is (a batch written on
/// one line), which then need not be copied.
bool Comprimido(const std::string& aXml)
{
    return aXml.empty() || (aXml.front() == '<' && static_cast<unsigned char>(aXml.back()) > ' ' &&
                            aXml.find_first_of("\r\n\t") == std::string::npos);
}

/// The first element (document order) named aNome, any namespace; null when none.
XmlNode PrimeiroElemento(const XmlDocument& aDocumento, const std::string& aNome)
{
    return FirstElementWhere(aDocumento.DocumentElement(), [&](const XmlNode& no) { return no.LocalName() == aNome; });
}

/// The CT-e of position aIndice of a batch cut by GetCTs, as GetCT gives it.
const std::string& CTeNaPosicao(const std::vector<std::string>& aCTes, int aIndice)
{
    static const std::string kNenhum;
    return aIndice >= 0 && static_cast<size_t>(aIndice) < aCTes.size() ? aCTes[static_cast<size_t>(aIndice)] : kNenhum;
}

/// The working copy of a batch while its CT-e go back signed, one after the
/// other, each in place of the CTe element that held it: the text is the part
/// already done followed by the part still to go. The CT-e come back in the
/// order they stand, so each is looked for in the part still to go and
/// nothing already done is searched or copied again; the first tab of the
/// whole text is still the one taken out per CT-e. Whatever the text does
/// not fit (a CT-e or its CTe start found only in the part already done),
/// is worked on the whole text, as a plain search from its start does it.
class TLoteEmMontagem {
public:
    /// aAcrescimo: about how much the signatures add to the text.
    TLoteEmMontagem(std::string aLote, size_t aAcrescimo) : resto_(std::move(aLote))
    {
        feito_.reserve(resto_.size() + aAcrescimo);
    }

    /// Takes out the first tab of the whole text, when there is one.
    void RemoverPrimeiroTab()
    {
        if (tabFeito_ != std::string::npos) {
            feito_.erase(tabFeito_, 1);
            tabFeito_ = feito_.find('\t', tabFeito_);
            return;
        }
        if (restoSemTab_)
            return;
        const size_t tab = resto_.find('\t', std::max(inicio_, semTabAte_));
        if (tab == std::string::npos) {
            restoSemTab_ = true;
            return;
        }
        resto_.erase(tab, 1);
        semTabAte_ = tab;
    }

    /// Puts aAssinado in place of the CTe element of aCTe. False when the
    /// text does not hold aCTe as the whole content of a CTe element (at most
    /// followed by a QR supplement); aSuplemento then stays empty.
    template <typename Assinar>
    bool Devolver(const std::string& aCTe, Assinar&& aAssinar)
    {
        if (!Localizar(aCTe)) {
            // Not in the part still to go: the whole text, as it stands.
            Juntar();
            if (!Localizar(aCTe))
                return false;
        }
        const std::string assinado = aAssinar(suplemento_);
        const size_t antes = feito_.size();
        feito_.append(resto_, inicio_, inicioCTe_ - inicio_);
        feito_ += assinado;
        if (tabFeito_ == std::string::npos)
            tabFeito_ = feito_.find('\t', antes);
        inicio_ = fimCTe_;
        return true;
    }

    std::string Texto() &&
    {
        feito_.append(resto_, inicio_, std::string::npos);
        return std::move(feito_);
    }

private:
    // Finds aCTe in the part still to go with its CTe element around it.
    bool Localizar(const std::string& aCTe)
    {
        static const std::string kFechamento = "</CTe>";
        const size_t pos = resto_.find(aCTe, inicio_);
        if (pos == std::string::npos)
            return false;
        const size_t inicioCTe = resto_.rfind("<CTe", pos);
        if (inicioCTe == std::string::npos || inicioCTe < inicio_)
            return false;
        const size_t fimAbertura = resto_.find('>', inicioCTe);
        const size_t fimCTe = resto_.find(kFechamento, pos + aCTe.size());
        if (fimAbertura == std::string::npos || fimAbertura + 1 != pos || fimCTe == std::string::npos)
            return false;
        suplemento_ = resto_.substr(pos + aCTe.size(), fimCTe - pos - aCTe.size());
        if (!suplemento_.empty() && suplemento_.rfind("<infCTeSupl>", 0) != 0)
            return false;
        inicioCTe_ = inicioCTe;
        fimCTe_ = fimCTe + kFechamento.size();
        return true;
    }

    // Makes the whole text the part still to go.
    void Juntar()
    {
        if (feito_.empty())
            return;
        resto_ = std::move(feito_) + resto_.substr(inicio_);
        feito_.clear();
        inicio_ = 0;
        tabFeito_ = std::string::npos;
        restoSemTab_ = false;
        semTabAte_ = 0;
    }

    std::string feito_;
    std::string resto_;
    size_t inicio_ = 0;            // where the part still to go begins in resto_
    size_t tabFeito_ = std::string::npos; // the first tab of feito_
    bool restoSemTab_ = false;     // no tab from inicio_ on in resto_
    size_t semTabAte_ = 0;         // no tab in resto_ between inicio_ and here
    std::string suplemento_;
    size_t inicioCTe_ = 0;
    size_t fimCTe_ = 0;
};

} // namespace

// --- exchanges ------------------------------------------------------------------------------

TqvtCTeRespostaSefaz TqvtCTe::PostarServico(TServicoCTe aServico, const std::string& aEnvelope,
                                            const std::string& aAcao)
{
    const TLiteraisSoap& soap = kSoapServicos.at(static_cast<size_t>(aServico));
    const unsigned long long inicio = TickCount();
    const std::string endereco = ObterEnderecoServico(aServico);
    TqvtCTeRespostaSefaz resposta = PostarSefaz(endereco, aEnvelope, soap.acao, soap.tagResultado, soap.namespaceAlvo);
    SendTelemetryTiming(aAcao, MilissegundosDesde(inicio), "SEFAZ");
    return resposta;
}

std::string TqvtCTe::DesenveloparResposta(TqvtCTeRespostaSefaz& aResposta)
{
    // An answer that is no XML is kept (logged) as it arrived; refusing it
    // is the next step's work.
    if (!aResposta.BemFormada())
        return aResposta.Texto();
    try {
        return DesenveloparDocumento(aResposta.Documento(), aResposta.Texto());
    } catch (const Exception&) {
        return aResposta.Texto();
    }
}

std::string TqvtCTe::Cte_DesenveloparSOAP(const std::string& aXML)
{
    try {
        // One reading of the answer for every pair tried: an answer may be
        // tens of megabytes.
        XmlDocument resposta;
        resposta.SetPreserveWhiteSpace(true);
        try {
            resposta.LoadXMLOrThrow(aXML);
        } catch (const EXmlError& e) {
            throw EOleException(e.Message()); // as the utility object reports it
        }
        return DesenveloparDocumento(resposta, aXML);
    } catch (const Exception& e) {
        throw EqvtCTeException(
            Format("Não foi possível desenvelopar o XML. Erro: %s  XML: %s", {e.Message(), QuoteValue(aXML)}));
    }
}

std::string TqvtCTe::StatusDoServico()
{
    return ExecutarOperacao("StatusDoServico", kPoliticaConverte, [&] {
        UpdateIniServidores();
        CheckCertificate();
        const auto requisicao = [&] {
            return TqvtCTeXmlUtils::LimparXML(
                Format(LoadTemplate("status.xml"), {VersaoManualStr().substr(0, 4), GetTipoAmbiente()}));
        };
        ValidarXMLCTe(requisicao(), "STATUS");
        const std::string envelope = TqvtCTeXmlUtils::Cte_EnveloparSoap(
            requisicao(), LoadTemplate("status_soap.xml"), GetLocalCode(), VersaoManual());
        Log(requisicao(), "ped-sta", "");
        TqvtCTeRespostaSefaz resposta = PostarServico(scStatusServico, envelope, "StatusDoServico");
        const std::string texto = DesenveloparResposta(resposta);
        Log(texto, "sta", "");
        RecusarFalhaSefaz(resposta, "retConsStatServCte");
        return texto;
    });
}

std::string TqvtCTe::ConsultarCT(const std::string& aChave)
{
    return ExecutarOperacao("ConsultarCT", kPoliticaConsultarCT, [&] {
        UpdateIniServidores();
        CheckCertificate();
        if (RemoveAcentos(aChave) != aChave)
            throw EqvtCTeCheckParams(Format("ID da Chave não pode conter acentos: %s", {QuoteValue(aChave)}));
        const auto requisicao = [&] {
            return Format(TqvtCTeXmlUtils::LimparXML(LoadTemplate("consultaprotocolo.xml")),
                          {VersaoManualStr().substr(0, 4), GetTipoAmbiente(), aChave});
        };
        ValidarXMLCTe(requisicao(), "CONSULTACT");
        const std::string envelope = TqvtCTeXmlUtils::Cte_EnveloparSoap(
            requisicao(), LoadTemplate("consultaprotocolo_soap.xml"), GetLocalCode(), VersaoManual());
        Log(requisicao(), "ped-sit", aChave);
        TqvtCTeRespostaSefaz resposta = PostarServico(scConsultaProtocolo, envelope, "ConsultarCT");
        const std::string texto = DesenveloparResposta(resposta);
        SendTelemetryCommunicationResult("ConsultarCT", [&] {
            return std::pair(resposta.Valor("retConsSitCTe", "cStat"), resposta.Valor("retConsSitCTe", "xMotivo"));
        });
        std::string logSit;
        GravarRetorno<EqvtCTeException>(resposta, kMensagemSituacaoGravada,
                                        [&] { logSit = Log(texto, "sit", aChave, GetLogFileName("sit", aChave)); });
        RecusarFalhaSefaz(resposta, "retConsSitCTe");
        // The protocol of another CT-e would be filed, and the key's pointer
        // used up, as if it were this one's.
        RecusarOutroDocumento(resposta, "protCTe", {{"chCTe", aChave}});
        // The status of the answer element, read from the parsed answer.
        if (resposta.Valor("retConsSitCTe", "cStat") == kCStatAutorizado)
            GravarRetorno<EqvtCTeException>(resposta, kMensagemSituacaoGravada,
                                            [&] { GerarXmlTomadorServico(tgxChave, aChave, "", logSit); });
        return texto;
    });
}

// --- signing ----------------------------------------------------------------------------------

std::string TqvtCTe::GetReferenceInfo(const std::string& aXml)
{
    const auto utils = std::make_unique<TqvtMirelUtils>();
    std::string id;
    if (!utils->XPathSelectSingleNode(aXml, "//@Id", id, "", true))
        throw EqvtCTeException("Campo Id não encontrado para nota fiscal", LogFolder(GetDiretorioLogErro()));
    return id;
}

void TqvtCTe::PrepararXMLAssinar(std::string& aXml)
{
    aXml = Format(TqvtCTeXmlUtils::LimparXML(LoadTemplate("assinar_ct.xml")), {aXml, ""});
}

int TqvtCTe::GetNumCTs(const std::string& aLote) { return TqvtCTeXmlUtils::GetNumCTs(aLote); }

std::string TqvtCTe::GetCT(int Index, const std::string& aLote) { return TqvtCTeXmlUtils::GetCT(Index, aLote, false); }

void TqvtCTe::ValidaNumCTs(const std::string& aLote)
{
    const int quantidade = GetNumCTs(aLote);
    if (quantidade > kMaxCTesLote)
        throw EqvtCTeMaxSizeException("O Lote não pode possuir mais de 50 conhecimentos.", LogFolder(GetDiretorioLogErro()));
    if (quantidade == 0)
        throw EqvtCTeException("Não foi possível encontrar conhecimentos de transporte no arquivo", LogFolder(GetDiretorioLogErro()));
}

void TqvtCTe::VerificaCTsIguais(const std::string& aLote)
{
    TStringList ids;
    ids.SetCaseSensitive(false);
    const int quantidade = GetNumCTs(aLote);
    const std::vector<std::string> ctes = TqvtCTeXmlUtils::GetCTs(aLote, false);
    for (int i = 0; i < quantidade; ++i) {
        const std::string id = IdDoCTe(CTeNaPosicao(ctes, i));
        if (ids.IndexOf(id) >= 0)
            throw EqvtCTeDuplicidadeCTeLote("Não é Possível Assinar um Lote com CTe´s Iguais.");
        ids.Add(id);
    }
}

void TqvtCTe::AplicarRegrasTipoEmissao(const std::string& aXml)
{
    if (VersaoManual() != vm104 && VersaoManual() != vm200)
        return;
    const long long tpEmis = StrToInt(TqvtCTEUtils::GetValueTag("tpEmis", aXml));
    const bool temXJust = aXml.find("xJust") != std::string::npos;
    const bool temDhCont = aXml.find("dhCont") != std::string::npos;
    const size_t tamanhoXJust = Utf8Length(TqvtCTEUtils::GetValueTag("xJust", aXml));
    const auto rejeitar = [&](const char* aMensagem) { throw EqvtCTeException(aMensagem, LogFolder(GetDiretorioLogErro())); };
    switch (tpEmis) {
    case 1:
        if (temXJust || temDhCont)
            rejeitar("Rejeição G004a: Se a forma de emissão do CT-e = 1 (Normal): dhCont e xJust não devem ser "
                     "informados");
        break;
    case 4:
        if (temXJust && tamanhoXJust < 15)
            rejeitar("Rejeição: Se a forma de emissão do CT-e for 4 (EPEC): a justificativa (xJust) deve existir e "
                     "ter mais de 15 dígitos.");
        break;
    case 5:
        if (!temXJust || !temDhCont)
            rejeitar("Rejeição G004b: Se a forma de emissão do CT-e for diferente de 1 (Normal): dhCont e xJust "
                     "devem ser informados");
        if (tamanhoXJust < 15)
            rejeitar("A justificativa para entrada em contingência deve ter no mínimo 15 dígitos.");
        break;
    case 7:
    case 8:
        break;
    default:
        rejeitar("Tipo de Emissão (tag tpEmis) é inválida. Utilize (1 -Normal ou 5 -FSDA)");
    }
}

namespace {

// Puts aTexto right after the infCte element of aXml; false when there is none.
bool InserirAposInfCte(std::string& aXml, const std::string& aTexto)
{
    const std::string fimInfCte = "</infcte>";
    const size_t pos = LowerCase(aXml).find(fimInfCte);
    if (pos == std::string::npos)
        return false;
    aXml.insert(pos + fimInfCte.size(), aTexto);
    return true;
}

} // namespace

void TqvtCTe::AdicionarQrCode(std::string& aXml)
{
    if (VersaoManual() != vm300a)
        return;
    const std::string endereco = GetServersIni()->ReadString(UF(), "CTeConsultaQrCode", "");
    if (endereco.empty() || LowerCase(aXml).find("</infcte>") == std::string::npos)
        return;
    const std::string chave = SemCTe(GetReferenceInfo(aXml));
    std::string parametros = "chCTe=" + chave + "&tpAmb=" + GetTipoAmbiente();
    const long long tpEmis = StrToIntDef(TqvtCTEUtils::GetValueTag("tpEmis", aXml), 0);
    if (tpEmis == 4 || tpEmis == 5)
        parametros += "&sign=" + GetMirel().SignMessageRsaSha1Base64(chave);
    InserirAposInfCte(aXml,
                      Format("<infCTeSupl><qrCodCTe><![CDATA[%s?%s]]></qrCodCTe></infCTeSupl>", {endereco, parametros}));
}

std::string TqvtCTe::AssinarCTeDoLote(const std::string& aCTe, const std::string& aSuplemento,
                                      const std::string& aModeloLimpo)
{
    // The template of PrepararXMLAssinar, read once for the whole batch.
    std::string documento = Format(aModeloLimpo, {Escape(aCTe), ""});
    AplicarRegrasTipoEmissao(documento);
    // A batch built from TX2 at 3.00a may carry the CT-e's QR supplement
    // already; it stays (outside the signed infCte) instead of a second one.
    if (aSuplemento.empty())
        AdicionarQrCode(documento);
    else
        InserirAposInfCte(documento, aSuplemento);
    try {
        TqvtMirelX& mirel = GetMirel();
        mirel.SignerSettings().SetXmlElement("infCte");
        // The id and the signature from one parse; a document that gives no
        // id so goes the long way, for the messages that tell why.
        std::string assinado;
        if (mirel.SignXmlByFirstId(documento, assinado))
            documento = std::move(assinado);
        else
            documento = mirel.SignXmlById(documento, GetReferenceInfo(documento));
    } catch (const Exception& e) {
        throw EqvtCTeSignatureException(e.Message(), LogFolder(GetDiretorioLogErro()));
    }
    // The signed piece goes inside the batch: no declaration of its own.
    return SemDeclaracaoXml(TqvtCTeXmlUtils::LimparXML(documento));
}

std::string TqvtCTe::AssinarCT(std::string& aXML)
{
    return ExecutarOperacao("AssinarCT", kPoliticaConverte, [&] {
        RemoveAcentosNoTexto(aXML);
        CheckCertificate();
        std::string lote = aXML;
        if (!TqvtCTEUtils::GetValueTag("Signature", lote).empty())
            return lote;

        if (!Comprimido(aXML))
            aXML = TqvtCTeXmlUtils::CompressXML(aXML);
        ReplaceFirst(aXML, "<?xml version=\"1.0\"?>", "");
        ValidaNumCTs(aXML);
        VerificaCTsIguais(aXML);

        const int quantidade = GetNumCTs(aXML);
        const std::vector<std::string> ctes = TqvtCTeXmlUtils::GetCTs(aXML, false);
        // A CT-e whose text compression changed (indented batches) is not
        // found in the caller's text: the compressed batch is signed instead,
        // so that no CT-e comes back unsigned. The CT-e are cut out of the
        // compressed batch, so they are all in it.
        if (lote != aXML)
            for (int i = 0; i < quantidade; ++i)
                if (lote.find(CTeNaPosicao(ctes, i)) == std::string::npos) {
                    lote = aXML;
                    break;
                }
        std::optional<std::string> modeloLimpo;
        TLoteEmMontagem montagem(std::move(lote), static_cast<size_t>(quantidade) * kTamanhoAssinatura);
        for (int i = 0; i < quantidade; ++i) {
            const std::string& cte = CTeNaPosicao(ctes, i);
            if (cte.empty())
                continue;
            montagem.RemoverPrimeiroTab();
            // The signed CTe element takes the place of the one that held the
            // CT-e: its infCte and, at most, the QR supplement after it.
            const bool devolvido = montagem.Devolver(cte, [&](const std::string& aSuplemento) {
                if (!modeloLimpo)
                    modeloLimpo = TqvtCTeXmlUtils::LimparXML(LoadTemplate("assinar_ct.xml"));
                return AssinarCTeDoLote(cte, aSuplemento, *modeloLimpo);
            });
            if (!devolvido)
                throw EqvtCTeSignatureException(Format("Não foi possível devolver assinado ao lote o conhecimento %s.", {IdDoCTe(cte)}), LogFolder(GetDiretorioLogErro()));
        }
        lote = std::move(montagem).Texto();
        return lote;
    });
}

void TqvtCTe::AssinarXml(std::string& aXml)
{
    SendTelemetryPing("AssinarXml");
    GetMirel().SignerSettings().SetXmlElement("");
    ExecutarOperacao("AssinarXml", TPoliticaOperacao {.ping = false, .conversao = kPoliticaAssinarXml.conversao},
                     [&] { aXml = GetMirel().SignXmlById(aXml, GetReferenceInfo(aXml)); });
}

void TqvtCTe::AssinarXml(std::string& aXml, const std::string& Id)
{
    SendTelemetryPing("AssinarXml");
    GetMirel().SignerSettings().SetXmlElement(Id);
    ExecutarOperacao("AssinarXml", TPoliticaOperacao {.ping = false, .conversao = kPoliticaAssinarXml.conversao},
                     [&] { aXml = GetMirel().SignXmlById(aXml, GetReferenceInfo(aXml)); });
}

// --- sending ------------------------------------------------------------------------------------

void TqvtCTe::ValidarTamanhoArquivoEnvio(const std::string& aLote)
{
    ExecutarOperacao("ValidarTamanhoArquivoEnvio", kPoliticaRepassa, [&] {
        const double tamanhoKB = static_cast<double>(Utf8Length(aLote)) / 1000.0;
        if (tamanhoKB > MaxSizeLoteEnvio())
            throw EqvtCTeMaxSizeException(Format("O Lote de CTes possui %s KB ultrapassando o limite de %s KB.", {KBComoTexto(tamanhoKB), std::to_string(MaxSizeLoteEnvio())}), LogFolder(GetDiretorioLogErro()));
    });
}

void TqvtCTe::ValidaAssinatura(const std::string& aLote)
{
    ValidaAssinatura(aLote, nullptr);
}

void TqvtCTe::ValidaAssinatura(const std::string& aLote, const XmlDocument* aLido)
{
    std::string assinatura;
    try {
        assinatura = aLido ? PrimeiroElemento(*aLido, "Signature").Text()
                           : GetMirelUtils().GetValueTag("Signature", aLote, "", 0);
    } catch (const Exception&) {
        throw EqvtCTeXMLInvalidoException("XML inválido", LogFolder(GetDiretorioLogErro()));
    }
    if (assinatura.empty())
        throw EqvtCTeSignatureException("O conhecimento de transporte não possui assinatura", LogFolder(GetDiretorioLogErro()));
}

std::string TqvtCTe::ValidarLoteParaEnvio(const std::string& aNumLote, const std::string& aLoteCTs)
{
    return ValidarLoteParaEnvio(aNumLote, aLoteCTs, nullptr);
}

std::string TqvtCTe::ValidarLoteParaEnvio(const std::string& aNumLote, const std::string& aLoteCTs,
                                          const XmlDocument* aLido)
{
    return ExecutarOperacao("ValidarLoteParaEnvio", kPoliticaValidarLote, [&] {
        CheckCertificate();
        if (RemoveAcentos(aNumLote) != aNumLote)
            throw EqvtCTeCheckParams(Format("Número do Lote não pode conter acento: %s", {aNumLote}));
        const std::string lote = RemoveAcentos(aLoteCTs);
        ValidarTamanhoArquivoEnvio(lote);
        // The signature and the modal are looked up in one reading of the
        // batch: the caller's, when the batch had no accents to remove.
        XmlDocument proprio;
        const XmlDocument* lido = aLido && lote == aLoteCTs ? aLido : nullptr;
        if (!lido) {
            proprio.SetPreserveWhiteSpace(true);
            if (proprio.LoadXML(lote))
                lido = &proprio;
        }
        ValidaAssinatura(lote, lido);
        ValidarXMLCTe(aLoteCTs, "ENVIO");
        if (VersaoManual() > vm200a) {
            for (const auto& [modal, comando] : kModais) {
                const XmlNode elemento = PrimeiroElemento(*lido, modal);
                if (elemento) {
                    ValidarXMLCTe(elemento.Xml(), comando);
                    break;
                }
            }
        }
        return aLoteCTs;
    });
}

std::string TqvtCTe::PastaTomadorServico()
{
    // Without a service-taker folder the files lie in the start-up folder,
    // where relative names resolve everywhere else.
    const std::string pasta = GetDiretorioXmlTomadorServico();
    return IncludeTrailingPathDelimiter(pasta.empty() ? GetMirelUtils().GetActualDir() : pasta);
}

void TqvtCTe::SaveFileTemporario(const std::string& aNomeArquivo, const std::string& aLogEnvio)
{
    SaveFilesTemporarios({aNomeArquivo}, aLogEnvio);
}

// Every name is checked before any file is written. The pointers of a batch
// all hold the same line, so they are written as one file flushed to disk
// once, instead of one flush per key.
void TqvtCTe::SaveFilesTemporarios(const std::vector<std::string>& aNomesArquivo, const std::string& aLogEnvio)
{
    if (!GetSalvarLogsEmDisco() || aNomesArquivo.empty())
        return;
    for (const std::string& nome : aNomesArquivo)
        ExigirReciboOuChave(nome);
    if (!NomeDeArquivoSimples(aLogEnvio))
        throw EqvtCTeCheckParams(Format("Nome de log inválido para o arquivo de referência: %s", {QuoteValue(aLogEnvio)}));
    const std::string pasta = PastaTomadorServico();
    std::vector<std::string> arquivos;
    arquivos.reserve(aNomesArquivo.size());
    for (const std::string& nome : aNomesArquivo)
        arquivos.push_back(pasta + nome);
    GetMirelUtils().SaveToFilesUtf8("env-lot=" + aLogEnvio + "\r\n", arquivos);
}

void TqvtCTe::SaveFileChavesTemporario(const std::string& aLogEnvio)
{
    if (!GetSalvarLogsEmDisco())
        return;
    TqvtCTeXMLLogs logs;
    TStringList ctes;
    logs.ListaChavesLogEnv(IncludeTrailingPathDelimiter(GetMirelUtils().ExpandPath(GetDiretorioLog())) + aLogEnvio,
                           ctes);
    std::vector<std::string> chaves;
    for (int i = 0; i < ctes.Count(); ++i)
        chaves.push_back(ObterNotaID(ctes.Strings(i)));
    SaveFilesTemporarios(chaves, aLogEnvio);
}

void TqvtCTe::SaveFileChavesTemporario(const std::string& aLogEnvio, XmlDocument& aLote)
{
    if (!GetSalvarLogsEmDisco())
        return;
    // The infCte elements of the log just written, taken from the batch it
    // was written from instead of reading the file back: the text is the
    // same but for its line ends, which the XML reader makes alike.
    aLote.SetSelectionNamespaces(TqvtCTeXMLLogs::kCTeNamespaceDeclaration);
    std::vector<std::string> chaves;
    for (const XmlNode& infCte : aLote.SelectNodes(".//vux:infCte"))
        chaves.push_back(ChaveDoInfCte(infCte));
    SaveFilesTemporarios(chaves, aLogEnvio);
}

std::string TqvtCTe::EnviarCT(const std::string& aNumLote, const std::string& aLoteCTs)
{
    SendTelemetryPing("EnviarCT");
    UpdateIniServidores();

    // The batch is read as XML once for the number, the checks before
    // sending and the pointer files (again only when its number is set).
    std::string lote = aLoteCTs;
    XmlDocument lido;
    lido.SetPreserveWhiteSpace(true);
    // The first idLote under an enviCTe in document order, found by a walk
    // that stops there (an XPath "//" visits every node of the batch).
    const XmlNode noIdLote = lido.LoadXML(lote) ? FirstElementWhere(lido.DocumentElement(), [](const XmlNode& no) {
        return IsElementNamed(no, "idLote") && IsElementNamed(no.ParentNode(), "enviCTe");
    })
                                                : XmlNode();
    if (!noIdLote) {
        const std::string mensagem = "XML informado está incompleto (não foi encontrado o nó \"idLote\").";
        SendTelemetryException("EnviarCT", "EqvtCTeException", mensagem);
        throw EqvtCTeException(mensagem, LogFolder(GetDiretorioLogErro()));
    }
    const std::string idLote = noIdLote.Text();
    if (idLote.empty() || idLote == "0") {
        ReplaceFirst(lote, "<idLote>" + idLote + "</idLote>", "<idLote>" + aNumLote + "</idLote>");
        lido.LoadXML(lote);
    }
    lote = ValidarLoteParaEnvio(aNumLote, lote, lido.IsEmpty() ? nullptr : &lido);

    // The pointers name the file the batch was written to, which is another
    // than the one asked for when that name was taken.
    const std::string logEnvio = Log(lote, "env-lot", aNumLote, GetLogFileName("env-lot", aNumLote));
    if (lido.IsEmpty())
        SaveFileChavesTemporario(logEnvio);
    else
        SaveFileChavesTemporario(logEnvio, lido);

    return ExecutarOperacao("EnviarCT", kPoliticaConverteSemPing, [&] {
        // The body of a SOAP envelope takes the batch element, never a declaration.
        const std::string envelope = TqvtCTeXmlUtils::Cte_EnveloparSoap(
            SemDeclaracaoXml(lote), LoadTemplate("enviarct_soap.xml"), GetLocalCode(), VersaoManual());
        TqvtCTeRespostaSefaz resposta = PostarServico(scRecepcao, envelope, "EnviarCT");
        const std::string texto = DesenveloparResposta(resposta);
        // An answer that is no XML has no status to report; it is refused below.
        if (resposta.BemFormada())
            SendTelemetryCommunicationResultXpath("EnviarCT", texto, "//*[local-name()=\"retEnviCte\"]");
        GuardarRetornoEnvio(resposta, texto, aNumLote, logEnvio);
        RecusarFalhaSefaz(resposta, kRespostaEnvio);
        return texto;
    });
}

void TqvtCTe::GuardarRetornoEnvio(const TqvtCTeRespostaSefaz& aPosta, const std::string& aResposta,
                                  const std::string& aNumLote, const std::string& aLogEnvio)
{
    // An answer that is none, or of another service, is logged and then
    // refused: it points to no receipt (a receipt query's answer holds one).
    const bool respostaDoEnvio = aPosta.Recusa(kRespostaEnvio).empty();
    std::string recibo;
    try {
        Log(aResposta, "rec", aNumLote);
        if (!respostaDoEnvio)
            return;
        recibo = GetXmlUtil().GetRecibo(aResposta);
        if (recibo.empty())
            return;
        if (!SoDigitos(recibo, kTamanhoRecibo))
            throw EqvtCTeCheckParams(Format("Número do Recibo deve ter exatamente 15 dígitos: %s", {QuoteValue(recibo)}));
        SaveFileTemporario(recibo, aLogEnvio);
    } catch (const Exception& e) {
        if (!respostaDoEnvio)
            throw;
        if (recibo.empty()) {
            // The log itself failed: the receipt is still to be read.
            try {
                recibo = GetXmlUtil().GetRecibo(aResposta);
            } catch (const Exception&) {
            }
        }
        if (!SoDigitos(recibo, kTamanhoRecibo))
            throw;
        throw EqvtCTeException(Format("O lote foi recebido com o recibo %s, mas não foi possível gravar o retorno: %s",
                                      {recibo, e.Message()}),
                               LogFolder(GetDiretorioLogErro()));
    }
}

std::string TqvtCTe::ConsultarRecibo(const std::string& aNumRecibo)
{
    SendTelemetryPing("ConsultarRecibo");
    UpdateIniServidores();
    CheckCertificate();
    if (Utf8Length(aNumRecibo) != kTamanhoRecibo)
        throw EqvtCTeCheckParams(Format("Número do Recibo deve ter exatamente 15 dígitos: %s", {QuoteValue(aNumRecibo)}));
    if (RemoveAcentos(aNumRecibo) != aNumRecibo)
        throw EqvtCTeCheckParams(Format("Número do Recibo não pode conter acentos: %s", {QuoteValue(aNumRecibo)}));
    // The receipt names logs and pointer files: digits only.
    if (!SoDigitos(aNumRecibo, kTamanhoRecibo))
        throw EqvtCTeCheckParams(Format("Número do Recibo deve ter exatamente 15 dígitos: %s", {QuoteValue(aNumRecibo)}));
    const auto requisicao = [&] {
        return Format(TqvtCTeXmlUtils::LimparXML(LoadTemplate("consultarecibo.xml")), {GetTipoAmbiente(), aNumRecibo});
    };
    ValidarXMLCTe(requisicao(), "CONSULTARECIBO");

    return ExecutarOperacao("ConsultarRecibo", kPoliticaConverteSemPing, [&] {
        const std::string envelope = TqvtCTeXmlUtils::Cte_EnveloparSoap(
            requisicao(), LoadTemplate("consultarecibo_soap.xml"), GetLocalCode(), VersaoManual());
        Log(requisicao(), "ped-rec", aNumRecibo);
        TqvtCTeRespostaSefaz posta = PostarServico(scRetRecepcao, envelope, "ConsultarRecibo");
        const std::string resposta = DesenveloparResposta(posta);
        SendTelemetryCommunicationResult("ConsultarRecibo", [&] {
            if (!posta.BemFormada())
                return std::pair(std::string(), std::string());
            return std::pair(GetMirelUtils().GetValueTag("cStat", resposta, "protCTe", 0),
                             GetMirelUtils().GetValueTag("xMotivo", resposta, "protCTe", 0));
        });
        // Once the state has processed the batch, a failure to keep its
        // answer names every protocol it gave.
        const auto gravar = [&](const auto& aGravar) {
            try {
                aGravar();
            } catch (const Exception& e) {
                const std::string protocolos = posta.ProtocolosNaMensagem();
                if (protocolos.empty())
                    throw;
                throw EqvtCTeException(Format(kMensagemReciboGravado, {aNumRecibo, protocolos, e.Message()}),
                                       LogFolder(GetDiretorioLogErro()));
            }
        };
        std::string logRecibo;
        gravar([&] { logRecibo = Log(resposta, "pro-rec", aNumRecibo, GetLogFileName("pro-rec", aNumRecibo)); });
        RecusarFalhaSefaz(posta, kRespostaRecibo);
        RecusarOutroDocumento(posta, kRespostaRecibo, {{"nRec", aNumRecibo}});
        // A protocol of a key the batch does not hold would be filed under
        // none of its CT-e: the answer is about another batch, refused before
        // any file is written from it and with every pointer left in place.
        if (posta.Elemento("chCTe")) {
            std::vector<std::string> chaves;
            gravar([&] { chaves = ChavesDoLote(aNumRecibo); });
            RecusarDocumentoForaDoConjunto(posta, kRespostaRecibo, "chCTe", chaves);
        }
        const std::string chave = GetXmlUtil().GetChave(resposta);
        if (TqvtCTEUtils::GetValueTag("cStat", resposta) != kCStatLoteEmProcessamento)
            gravar([&] { GerarXmlTomadorServico(tgxRecibo, chave, aNumRecibo, logRecibo); });
        return resposta;
    });
}

std::string TqvtCTe::ExtrairRecibo(const std::string& aXML)
{
    return ExecutarOperacao("ExtrairRecibo", kPoliticaRepassa, [&] {
        TqvtCTeXmlUtils utils;
        return utils.GetRecibo(aXML);
    });
}

std::string TqvtCTe::ExtrairProtocolo(const std::string& aXML)
{
    TqvtCTeXmlUtils utils;
    return utils.GetProtocolo(aXML);
}

bool TqvtCTe::ValidarArquivoXmlDestinatario(const std::string& aXml, TStringList* aErrorList)
{
    return ExecutarOperacao("ValidarArquivoXmlDestinatario", kPoliticaRepassa, [&] {
        TStringList problemas;
        // The caller sees what was found even when a step fails.
        struct TEntrega {
            TStringList& problemas;
            TStringList* destino;
            ~TEntrega()
            {
                if (destino)
                    destino->SetText(problemas.Text());
            }
        } entrega {problemas, aErrorList};
        try {
            ValidaAssinatura(aXml);
        } catch (const EqvtCTeException& e) {
            problemas.Add(e.Message());
        }
        if (!TqvtCTEUtils::CompareDigValLogsCTe(TqvtCTEUtils::GetValueTag("SignedInfo", aXml),
                                                TqvtCTEUtils::GetValueTag("infProt", aXml)))
            problemas.Add("O DigestValue da nota assinada, difere do digVal do protocolo processado");
        return problemas.Count() == 0;
    });
}

// --- the service taker's file after a query -------------------------------------------------------

std::vector<std::string> TqvtCTe::ChavesDoLote(const std::string& aNumRecibo)
{
    if (!GetSalvarLogsEmDisco())
        return {};
    TqvtCTeXmlTomadorServico tomador;
    tomador.SetDiretorioXmlTomadorServico(PastaTomadorServico());
    tomador.SetDiretorioLog(IncludeTrailingPathDelimiter(GetMirelUtils().ExpandPath(GetDiretorioLog())));
    return tomador.ChavesDoLote(aNumRecibo);
}

void TqvtCTe::GerarXmlTomadorServico(TTipoGeracaoXMLTomador aTipo, const std::string& aChave,
                                     const std::string& aRecibo, const std::string& aLogFileName)
{
    if (!GetSalvarLogsEmDisco())
        return;
    const std::string documento = aTipo == tgxRecibo ? aRecibo : aChave;
    ExigirReciboOuChave(documento);
    const std::string pasta = PastaTomadorServico();
    if (!FileExists(pasta + documento))
        return;

    const std::string pastaLog = IncludeTrailingPathDelimiter(GetMirelUtils().ExpandPath(GetDiretorioLog()));
    TqvtCTeXmlTomadorServico tomador;
    tomador.SetTemplate(LoadTemplate("envioxml_dest.xml"));
    tomador.SetChaveCTe(aChave);
    tomador.SetDiretorioXmlTomadorServico(pasta);
    tomador.SetDiretorioLog(pastaLog);
    // On the receipt road the builder names each file by the key it writes.
    if (TqvtCTEUtils::EhChaveAcesso(aChave))
        tomador.SetSalvarComo(pasta + aChave + "-cte.xml");
    tomador.SetOnGenerateXMLTomadorServico(OnGenerateXMLTomadorServico());
    if (aTipo == tgxRecibo) {
        tomador.SetLogConsRec(pastaLog + aLogFileName);
        tomador.GerarXmlTomadorServico(aRecibo);
    } else {
        tomador.SetLogConsChave(pastaLog + aLogFileName);
        tomador.GerarXmlTomadorServico(aChave);
    }
}

} // namespace qvt
