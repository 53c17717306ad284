// The end of a document's or a number's life through TqvtCTe: the cancellation
// by the older cancellation message, the cancellation by event (through the
// events component) and the voiding of a range of numbers, each with the file
// the service taker receives when the state accepts it.
//
// Values the caller gives become part of the signed request through the
// shared plain-text escaper, once: a bare "&", "<" and ">" (and the quote
// inside the Id attribute) are escaped, entity references a host wrote are
// kept, so no value can add markup to a signed document.
// A key or voiding id names the service taker's file only when it is made of
// digits; otherwise the file is skipped and the answer still returned.

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlEscape.h"
#include "service/qvtCTe.h"
#include "service/qvtCTeEventos.h"

#include <string>

namespace qvt {

namespace {

constexpr size_t kTamanhoProtocolo = 15;
constexpr size_t kMinimoJustificativa = 15;
constexpr const char* kCStatCancelado = "101";
constexpr const char* kCStatEventoRegistrado = "135";
constexpr const char* kCStatInutilizado = "102";
constexpr const char* kMensagemCancelado =
    "O CT-e foi cancelado com o protocolo %s (cStat %s), mas não foi possível gravar o retorno: %s";
constexpr const char* kMensagemInutilizado =
    "A numeração foi inutilizada com o protocolo %s (cStat %s), mas não foi possível gravar o retorno: %s";
// The oldest year a range can be voided for.
constexpr const char* kAnoMinimo = "06";

bool SoDigitos(const std::string& aTexto)
{
    return !aTexto.empty() && aTexto.find_first_not_of("0123456789") == std::string::npos;
}

bool TemAcento(const std::string& aTexto)
{
    return RemoveAcentos(aTexto) != aTexto;
}

/// Raises EqvtCTeCheckParams with aFormato and aValor when aFalha holds.
void Exigir(bool aFalha, const char* aFormato, const std::string& aValor)
{
    if (aFalha)
        throw EqvtCTeCheckParams(Format(aFormato, {aValor}));
}

} // namespace

// --- signed requests -----------------------------------------------------------------------------

std::string TqvtCTe::AssinarRequisicao(const std::string& aXml, const char* aElemento)
{
    std::string assinado;
    try {
        GetMirel().SignerSettings().SetXmlElement(aElemento);
        assinado = GetMirel().SignXmlById(aXml, GetReferenceInfo(aXml));
    } catch (const Exception& e) {
        throw EqvtCTeSignatureException(e.Message(), LogFolder(GetDiretorioLogErro()));
    }
    return TqvtCTeXmlUtils::LimparXML(assinado);
}

std::string TqvtCTe::PedidoCancelamento(const std::string& aChave, const std::string& aNumProtocolo,
                                        const std::string& aJustificativa)
{
    const std::string infCanc =
        Format(LoadTemplate("cancelarct.xml"),
               {"ID" + EscapePlainText(aChave, XmlPlace::Attribute), GetTipoAmbiente(), EscapePlainText(aChave),
                EscapePlainText(aNumProtocolo), EscapePlainText(Trim(aJustificativa))});
    return AssinarRequisicao(Format(LoadTemplate("assinar_cancelamento.xml"), {infCanc, ""}), "infCanc");
}

std::string TqvtCTe::PedidoInutilizacao(const std::string& aIdInutilizacao, const std::string& aAno,
                                        const std::string& aCNPJ, const std::string& aModelo,
                                        const std::string& aSerie, const std::string& aCTIni,
                                        const std::string& aCTFin, const std::string& aJustificativa)
{
    const std::string infInut = Format(
        TqvtCTeXmlUtils::LimparXML(LoadTemplate("inutilizarct.xml")),
        {"ID" + EscapePlainText(aIdInutilizacao, XmlPlace::Attribute), GetTipoAmbiente(), GetLocalCode(),
         EscapePlainText(aAno), EscapePlainText(aCNPJ), EscapePlainText(aModelo), EscapePlainText(aSerie),
         EscapePlainText(aCTIni), EscapePlainText(aCTFin), EscapePlainText(aJustificativa)});
    const std::string pedido = TqvtCTeXmlUtils::LimparXML(
        Format(TqvtCTeXmlUtils::LimparXML(LoadTemplate("assinar_inutilizacao.xml")), {infInut, ""}));
    return AssinarRequisicao(pedido, "infInut");
}

// --- the service taker's files ---------------------------------------------------------------------

void TqvtCTe::ArquivarCancelamento(const std::string& aChave, const std::string& aLogPedido,
                                   const std::string& aLogResposta, const char* aCStat)
{
    if (!GetSalvarLogsEmDisco())
        return;
    const std::string pastaLog = IncludeTrailingPathDelimiter(TqvtCTEUtils::ExpandPath(GetDiretorioLog()));
    // The status of the answer element, read from the parsed log: a log of
    // an answer cut short holds the text of a status and still files nothing.
    const TqvtCTeRespostaSefaz resposta(TqvtCTEUtils::LoadFromFile(pastaLog + aLogResposta));
    const char* elemento = resposta.Elemento("retCancCTe") ? "retCancCTe" : "retEventoCTe";
    if (resposta.Valor(elemento, "cStat") != aCStat)
        return;
    // The key names the file: only a key of 44 digits does.
    if (!TqvtCTEUtils::EhChaveAcesso(aChave))
        return;
    TqvtMirelUtils& utils = GetMirelUtils();
    const std::string arquivo = PastaTomadorServico() + aChave + "-can.xml";
    try {
        GerarXmlCancelamentoDestinatario(aChave, utils.LoadFromFile(pastaLog + aLogPedido),
                                         utils.LoadFromFile(pastaLog + aLogResposta), arquivo);
    } catch (const EqvtCTeException&) {
        throw;
    } catch (const Exception& e) {
        // A file that cannot be written (a full disk, say) reaches the host
        // as the component's own class, with its exception-log line.
        throw EqvtCTeNotaCanceladaDestinatario(
            Format("Não foi possível gravar o arquivo de cancelamento %s: %s", {arquivo, e.Message()}),
            LogFolder(GetDiretorioLogErro()));
    }
}

void TqvtCTe::ArquivarInutilizacao(const std::string& aIdInutilizacao, const std::string& aEnvelope,
                                   const std::string& aResposta)
{
    // The signed request element as it was posted.
    const std::string abertura = "<inutCTe";
    const std::string fechamento = "</inutCTe>";
    const size_t inicio = aEnvelope.find(abertura);
    const size_t fim = inicio == std::string::npos ? std::string::npos : aEnvelope.find(fechamento, inicio);
    std::string pedido;
    if (inicio != std::string::npos && fim != std::string::npos) {
        const size_t conteudo = std::min(inicio + abertura.size() + 1, fim);
        pedido = "<inutCTe " + aEnvelope.substr(conteudo, fim - conteudo) + fechamento;
    }
    const std::string xml = GerarXmlDestinatarioInutilizacao(aResposta, pedido);
    // The voiding id names the file: only an id of digits does.
    if (!SoDigitos(aIdInutilizacao))
        return;
    // Best effort: the state has voided the numbers, so a file that cannot be
    // written is reported and the answer still reaches the caller.
    try {
        GetMirelUtils().SaveToFileUtf8(xml, PastaTomadorServico() + aIdInutilizacao + "-inut.xml");
    } catch (const Exception& e) {
        SendTelemetryException("InutilizarCT", e.ClassName(), e.Message());
    }
}

// --- the operations ----------------------------------------------------------------------------------

std::string TqvtCTe::CancelarCT(const std::string& aChave, const std::string& aNumProtocolo,
                                const std::string& aJustificativa)
{
    return ExecutarOperacao("CancelarCT", kPoliticaConverte, [&] {
        CheckCertificate();
        Exigir(TemAcento(aChave), "A chave do CTe não pode conter acento(s): %s", aChave);
        Exigir(TemAcento(aJustificativa), "Justificativa não pode conter acentos: %s", aJustificativa);
        Exigir(TemAcento(aNumProtocolo), "Número do Protocolo não pode conter acentos: %s", aNumProtocolo);
        // Counted as given, before the blanks around it are trimmed for the request.
        Exigir(Utf8Length(aJustificativa) < kMinimoJustificativa,
               "Justificativa deve conter no mínimo 15 caracteres: %s", aJustificativa);
        Exigir(Utf8Length(aNumProtocolo) != kTamanhoProtocolo, "Protocolo deve ter exatamente 15 dígitos: %s",
               aNumProtocolo);

        // Signing is deterministic: the request signed once serves the schema
        // check, the envelope and the log alike.
        const std::string pedido = PedidoCancelamento(aChave, aNumProtocolo, aJustificativa);
        ValidarXMLCTe(pedido, "CANCELAMENTO");
        const std::string envelope = TqvtCTeXmlUtils::Cte_EnveloparSoap(
            pedido, LoadTemplate("cancelarct_soap.xml"), GetLocalCode(), VersaoManual());
        // The key signed (made of the characters of a plain name) names the
        // logs. The request is on disk before it goes: a process killed
        // during the post leaves a trace of what was sent.
        const std::string logPedido = Log(pedido, "ped-can", aChave, GetLogFileName("ped-can", aChave));
        TqvtCTeRespostaSefaz posta = PostarServico(scCancelamento, envelope, "CancelarCT");
        // No pair unwraps the older cancellation's answer: the envelope is the answer.
        const std::string resposta = DesenveloparResposta(posta);
        SendTelemetryCommunicationResult("CancelarCT", posta.Valor("retCancCTe", "cStat"),
                                         posta.Valor("retCancCTe", "xMotivo"));

        // The service taker's file is built from the logs as written, under
        // the names they were given.
        std::string logResposta;
        GravarRetorno<EqvtCTeException>(posta, kMensagemCancelado, [&] {
            logResposta = Log(resposta, "can", aChave, GetLogFileName("can", aChave));
        });
        RecusarFalhaSefaz(posta, "retCancCTe");
        RecusarOutroDocumento(posta, "retCancCTe", {{"chCTe", aChave}});
        GravarRetorno<EqvtCTeException>(
            posta, kMensagemCancelado, [&] { ArquivarCancelamento(aChave, logPedido, logResposta, kCStatCancelado); });
        return resposta;
    });
}

std::string TqvtCTe::CancelarCTEvento(const std::string& aChaveCTe, const std::string& aNumProtocolo,
                                      const std::string& aJustificativa, const std::string& aDataHoraEvento,
                                      const std::string& aSequenciaEvento)
{
    return ExecutarOperacao("CancelarCTEvento", kPoliticaRepassa, [&] {
        AtualizaDadosCTeEventos();
        TqvtCTeEventos& eventos = *GetCTeEventos();
        std::string logEnvio;
        std::string logRetorno;
        const std::string resposta = eventos.CancelarCTEvento(aChaveCTe, aNumProtocolo, Trim(aJustificativa),
                                                              aDataHoraEvento, aSequenciaEvento, logEnvio, logRetorno);
        SetUltimoLogEnvio(eventos.GetUltimoLogEnvio());
        SetUltimoLogRetorno(eventos.GetUltimoLogRetorno());
        GravarRetorno<EqvtCTeException>(TqvtCTeRespostaSefaz(resposta), TqvtCTeEventos::kMensagemEventoRegistrado,
                                        [&] { ArquivarCancelamento(aChaveCTe, logEnvio, logRetorno, kCStatEventoRegistrado); });
        return resposta;
    });
}

std::string TqvtCTe::InutilizarCT(const std::string& aAno, const std::string& aCNPJ, const std::string& aModelo,
                                  const std::string& aSerie, const std::string& aCTIni, const std::string& aCTFin,
                                  const std::string& aJustificativa)
{
    SendTelemetryPing("InutilizarCT");
    // The year is not part of the id; series and numbers are, zero-filled.
    const std::string idInutilizacao = GetLocalCode() + aCNPJ + aModelo + TqvtCTEUtils::Czro(aSerie, 3) +
                                       TqvtCTEUtils::Czro(aCTIni, 9) + TqvtCTEUtils::Czro(aCTFin, 9);
    CheckCertificate();
    Exigir(TemAcento(idInutilizacao), "Chave do CTe não pode conter acento(s): %s", idInutilizacao);
    Exigir(TemAcento(aAno), "Ano não pode conter acento: %s", aAno);
    Exigir(TemAcento(aCNPJ), "CNPJ não pode conter acento: %s", aCNPJ);
    Exigir(TemAcento(aModelo), "Modelo não pode conter acento: %s", aModelo);
    Exigir(TemAcento(aSerie), "Série não pode conter acento: %s", aSerie);
    Exigir(TemAcento(aJustificativa), "Justificativa não pode conter acento: %s", aJustificativa);
    const std::string anoAtual = FormatDateTime("yy", Now());
    const long long ano = StrToInt(aAno);
    if (ano < StrToInt(kAnoMinimo) || ano > StrToInt(anoAtual))
        throw EqvtCTeCheckParams(Format("Ano deve ser entre %s e %s", {kAnoMinimo, anoAtual}));
    Exigir(Utf8Length(aJustificativa) < kMinimoJustificativa, "Justificativa deve conter no mínimo 15 caracteres: %s",
           aJustificativa);

    const std::string pedido =
        PedidoInutilizacao(idInutilizacao, aAno, aCNPJ, aModelo, aSerie, aCTIni, aCTFin, aJustificativa);
    ValidarXMLCTe(pedido, "INUTILIZACAO");

    TPoliticaOperacao politica = kPoliticaInutilizarCT;
    politica.ping = false;
    return ExecutarOperacao("InutilizarCT", politica, [&] {
        const std::string envelope = TqvtCTeXmlUtils::Cte_EnveloparSoap(
            pedido, LoadTemplate("inutilizarct_soap.xml"), GetLocalCode(), VersaoManual());
        // The request is on disk before it goes, the answer before the file.
        Log(pedido, "ped-inu", idInutilizacao);
        TqvtCTeRespostaSefaz posta = PostarServico(scInutilizacao, envelope, "InutilizarCT");
        const std::string resposta = DesenveloparResposta(posta);
        SendTelemetryCommunicationResult("InutilizarCT", GetValueTag("cStat", resposta), GetValueTag("xMotivo", resposta));
        GravarRetorno<EqvtCTeException>(posta, kMensagemInutilizado,
                                        [&] { Log(resposta, "inu", idInutilizacao); });
        RecusarFalhaSefaz(posta, "retInutCTe");
        // The answer of another range, series or issuer would be filed under
        // the name of the range asked for.
        RecusarOutroDocumento(posta, "retInutCTe",
                              {{"ano", aAno}, {"CNPJ", aCNPJ}, {"mod", aModelo}, {"serie", aSerie},
                               {"nCTIni", aCTIni}, {"nCTFin", aCTFin}});
        // The status of the answer element itself, from the parsed answer.
        if (GetSalvarLogsEmDisco() && posta.Valor("retInutCTe", "cStat") == kCStatInutilizado)
            ArquivarInutilizacao(idInutilizacao, envelope, resposta);
        return resposta;
    });
}

} // namespace qvt
