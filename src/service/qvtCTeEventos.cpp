/*
 * Builds, signs, logs and posts CT-e events (generic events, cancellation, disagreement,
 * multimodal and EPEC) to the event reception service, and writes the service taker's file from
 * the answer. An event detail is filled from a template and wrapped by MontarXmlEvento, then
 * AssinarEvento puts it in a signing template and signs its infEvento by Id. The signed text is
 * logged as "ped-eve" before TransmitirEvento chooses address and envelope, posts and times the
 * call. ReceberRetorno unwraps the answer, reports it, logs it as "eve", refuses failures and
 * answers about another event, and may archive. State, manual version and template folder are
 * shared object state.
 */
#include "service/qvtCTeEventos.h"

#include "service/qvtCTeDacte.h"

#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXMLLogs.h"
#include "foundations/qvtCTeXMLUtils.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeWalk.h"
#include "service/qvtCTeEventosUtils.h"

#include <array>

namespace qvt {

namespace {

// Status EnviarEPEC passes as its success status: the taker's file is written only when the
// answer's cStat equals it.
constexpr const char* kCStatEpecRegistrado = "136";
// Relative prefix that LoadTemplate recognises: "..\\EPEC\\envioEvento.xml" loads
// <templates>/<version>/EPEC/envioEvento.xml instead of a file in the state's folder.
constexpr const char* kPrefixoEpec = "..\\EPEC\\";
// Section of the version's EPEC/Contingencia.ini that MontarXmlEvento reads, keyed by the state,
// to find the contingency authority.
constexpr const char* kSecaoContingencia = "CONTINGENCIA";
// Start of the line appended to cte_exception.log when a telemetry report throws.
constexpr const char* kTelemetriaFalhou = "Ocorreu um problema ao enviar dados para telemetria: ";
// Document and product names passed to every telemetry call below.
constexpr const char* kDocumento = "CTE";
constexpr const char* kProduto = "COMPONENTE";

// The SOAP literals of the event reception service. The action names the
// operation too, as the services' WSDL declares it: a service that routes on
// the action refuses the bare namespace.
constexpr const char* kAcaoSoap = "/wsdl/CteRecepcaoEvento/cteRecepcaoEvento";
// Result element name handed to PostarSefaz with the action above.
constexpr const char* kTagResultado = "cteRecepcaoEventoResult";

// Shared by EnviarEvento, EnviarDesacordo and GerarXMLEventoMultimodal; CancelarCTEvento words its
// own message.
constexpr const char* kMensagemChave = "A chave do CTe deve possuir exatamente 44 números";
// Raised only below manual 3.00, where the date-time must be exactly 19 characters, the length of
// the pattern shown.
constexpr const char* kMensagemDataHora = "O campo Data e Hora do evento deve ter o formato: YYYY-MM-DDTHH:mm:ss";

/// The parties a tomador code names, in code order.
constexpr std::array<const char*, 4> kPartesTomador = {"rem", "exped", "receb", "dest"};

// True only for exactly aTamanho characters that SomenteNumero accepts; used for the event type
// (6), protocol (15), CNPJ (14) and CPF (11).
bool SoDigitos(const std::string& aTexto, size_t aTamanho)
{
    return aTexto.size() == aTamanho && SomenteNumero(aTexto);
}


/// The text without an XML declaration at its start (and the blanks after
/// it): an event travels inside other elements, where a declaration may not stand.
std::string SemDeclaracaoXml(const std::string& aXml)
{
    // Blanks before the declaration are skipped so an indented declaration is still found.
    const size_t inicio = aXml.find_first_not_of(" \t\r\n");
    // Blank text, or text not starting with "<?xml", comes back unchanged.
    if (inicio == std::string::npos || aXml.compare(inicio, 5, "<?xml") != 0)
        return aXml;
    const size_t fim = aXml.find("?>", inicio);
    // An unterminated declaration leaves the text as it is.
    if (fim == std::string::npos)
        return aXml;
    const size_t resto = aXml.find_first_not_of(" \t\r\n", fim + 2);
    // Example: "  <?xml version=\"1.0\"?>\n<evento/>" gives "<evento/>"; a declaration followed
    // only by blanks gives an empty string.
    return resto == std::string::npos ? std::string() : aXml.substr(resto);
}

/// Removes an element left empty by its template (<nDoc></nDoc>): the layout
/// makes it optional and refuses it empty.
std::string SemElementoVazio(const std::string& aXml, const std::string& aTag)
{
    // Only the exact empty pair is removed, every occurrence of it; an element with attributes or
    // blanks inside stays.
    return StringReplaceAll(aXml, "<" + aTag + "></" + aTag + ">", "");
}

/// The Id of the infEvento to sign, read up to its closing quote.
std::string IdDoEvento(const std::string& aXml)
{
    // The marker is matched literally, so the attribute must directly follow one space after the
    // tag name.
    static const std::string kMarca = "<infEvento Id=";
    const size_t pos = aXml.find(kMarca);
    const size_t aspas = pos == std::string::npos ? pos : pos + kMarca.size();
    // Either quote character is accepted; a missing marker or a value not opened by a quote raises
    // the signing exception.
    if (aspas == std::string::npos || aspas >= aXml.size() || (aXml[aspas] != '"' && aXml[aspas] != '\''))
        throw EqvtCTeAssinarEventoException("Campo Id não encontrado para o Evento");
    // The value ends at the next occurrence of the same quote: <infEvento Id="ID123"> gives ID123.
    const size_t fim = aXml.find(aXml[aspas], aspas + 1);
    if (fim == std::string::npos)
        throw EqvtCTeAssinarEventoException("Campo Id não encontrado para o Evento");
    return aXml.substr(aspas + 1, fim - aspas - 1);
}

// The tick difference is taken unsigned and then cast, giving elapsed milliseconds for the SEFAZ
// timing report.
long long MilissegundosDesde(unsigned long long aInicio) { return static_cast<long long>(TickCount() - aInicio); }

/// The fields that name the event sent, as its signed infEvento gives them:
/// the answer must be about the same key, type and sequence.
std::vector<TCampoDocumento> CamposDoEvento(const std::string& aXmlAssinado)
{
    // The signed text is parsed again, and the first infEvento element anywhere in it is used.
    XmlDocument evento;
    evento.LoadXML(aXmlAssinado);
    const XmlNode infEvento =
        FirstElementWhere(evento.DocumentElement(), [](const XmlNode& no) { return IsElementNamed(no, "infEvento"); });
    std::vector<TCampoDocumento> campos;
    // Each value is trimmed; ReceberRetorno passes these three to RecusarOutroDocumento for
    // comparison with the answer.
    for (const char* nome : {"chCTe", "tpEvento", "nSeqEvento"})
        campos.push_back({nome, Trim(FirstElementChild(infEvento, nome).Text())});
    return campos;
}

} // namespace

// --- construction ------------------------------------------------------------------

TqvtCTeEventos::TqvtCTeEventos(TComponent*, TqvtMirelX* aMirel, TqvtMirelUtils* aUtils)
    : TqvtEventos(nullptr), FMirel_(aMirel), FUtils_(aUtils),
      FImpressaoCCeSettings_(std::make_unique<TqvtImpressaoCCeSettings>()),
      FPrintSettings_(std::make_unique<TStringList>())
{
    // Both manual versions start at 3.00; VersaoEvento, the template folders and the date format
    // all follow VersaoManualCTe.
    AfterConstruction();
    GetMirel();
    SetVersaoManualCTe(vm300);
    SetVersaoManualCustom(vm300);
}

TqvtCTeEventos::~TqvtCTeEventos() = default;

std::string TqvtCTeEventos::VersaoEvento() const
{
    // First four characters of the manual version text; every event and envelope template receives
    // this as its version.
    return Utf8Copy(TqvtCTEUtils::VersaoManualToStr(VersaoManualCTe()), 1, 4);
}

std::string TqvtCTeEventos::CodigoUF_To_SiglaUF(int aCodigo)
{
    // Codes 90 and 91 both map to DF before the table is searched.
    if (aCodigo == 90 || aCodigo == 91)
        return "DF";
    // Each table line has the form "SIGLA=code"; the first line whose number equals aCodigo gives
    // the text before "=".
    for (const std::string& linha : UFS_CODIGOS) {
        const size_t igual = linha.find('=');
        if (StrToIntDef(linha.substr(igual + 1), -1) == aCodigo)
            return linha.substr(0, igual);
    }
    // An unknown code yields an empty state, which EnviarDesacordo would then set as the
    // component's state.
    return "";
}

// --- templates and schemas ------------------------------------------------------------

std::string TqvtCTeEventos::LoadTemplate(const std::string& aXMLFileName)
{
    // Templates live under <templates>/<manual version>/, with one subfolder per state plus an
    // EPEC folder.
    const std::string pastaVersao = IncludeTrailingPathDelimiter(GetDiretorioTemplates()) +
                                    TqvtCTEUtils::VersaoManualToStr(VersaoManualCTe()) + "/";
    // The EPEC templates are one set for all states, in the version's EPEC folder.
    const std::string prefixo = kPrefixoEpec;
    // Names with the EPEC prefix go to the version's EPEC folder, the prefix stripped.
    if (aXMLFileName.rfind(prefixo, 0) == 0)
        return TqvtCustomCTe::LoadTemplate(pastaVersao + "EPEC/" + aXMLFileName.substr(prefixo.size()));
    // Other names come from the current state's folder: "envioEvento.xml" with state SP loads
    // <templates>/<version>/SP/envioEvento.xml.
    return TqvtCustomCTe::LoadTemplate(pastaVersao + GetUF() + "/" + aXMLFileName);
}

// Finds the mapping file in the versioned schema folder (MappingCte.txt unless a name is set) and
// reads the schema name for aComando from its [ValidarXML] section; a missing file or an absent
// entry throws, otherwise the schema folder plus that name is returned.
std::string TqvtCTeEventos::GetXSDFileName(const std::string& aComando)
{
    const std::string pasta = DiretorioEsquemaComVersaoManual();
    const std::string nome = GetMappingFileName().empty() ? std::string("MappingCte.txt") : GetMappingFileName();
    // The mapping file is spelt "MappingCTe.txt" and "MappingCte.txt" alike.
    const std::string mapeamento = FindFileIgnoringCase(pasta, nome);
    if (mapeamento.empty())
        throw EqvtCTeFileNotFoundException(
            Format("Arquivo %s utilizado na validação de esquema, não foi encontrado", {pasta + nome}));
    const TMemIniFile ini(mapeamento);
    const std::string esquema = ini.ReadString("ValidarXML", aComando, "");
    if (esquema.empty())
        throw EqvtCTeCheckParams(Format("Não foi encontrado mapeamento de esquema XML para o comando %s", {aComando}));
    return pasta + esquema;
}

void TqvtCTeEventos::ValidarEsquemaEvento(const std::string& aXmlAssinado)
{
    // Validation is optional, and always uses the "EVENTO" entry of the mapping file.
    if (ValidarEsquemaAntesEnvio())
        ValidarXML(aXmlAssinado, GetURIEsquema(), GetXSDFileName("EVENTO"));
}

// --- building and signing -----------------------------------------------------------------

std::string TqvtCTeEventos::MontarXmlEvento(const std::string& aXmlCTe, const std::string& aXmlEvento,
                                            const std::string& aChaveCTe, const std::string& aTpEvento,
                                            const std::string& aDataHoraEvento, const std::string& aSeqEvento)
{
    // The sequence is checked here too, so every event path passes this check whatever its caller
    // checked.
    ChecarSequencia(aSeqEvento);
    const std::string detalhe = Trim(aXmlEvento);
    std::string modelo, orgao, cnpj, chave;
    // EPEC takes its organ, CNPJ and key from the CT-e text and ignores aChaveCTe; every other
    // type uses the component's own CNPJ and the given key.
    if (aTpEvento == kTpEPEC) {
        // In contingency the event goes to the contingency authority the
        // EPEC folder names for the state, on behalf of the CT-e's issuer.
        modelo = std::string(kPrefixoEpec) + "envioEvento.xml";
        const TMemIniFile contingencia(IncludeTrailingPathDelimiter(GetDiretorioTemplates()) +
                                       TqvtCTEUtils::VersaoManualToStr(VersaoManualCTe()) + "/EPEC/Contingencia.ini");
        // Empty when Contingencia.ini has no entry for the current state.
        orgao = contingencia.ReadString(kSecaoContingencia, GetUF(), "");
        cnpj = GetValueTagFilho("emit", "CNPJ", aXmlCTe);
        chave = ObterNotaID(aXmlCTe);
    } else {
        modelo = "envioEvento.xml";
        // The organ comes from the local list by state, so changing the state, as EnviarDesacordo
        // does, changes the organ.
        orgao = GetLocalList()->Values(GetUF());
        cnpj = GetCNPJ();
        chave = aChaveCTe;
    }
    // The template is compressed before filling, so the filled values are not compressed with it.
    const std::string modeloEvento = CompressXML(LoadTemplate(modelo));
    const std::string id = GerarIdEvento(chave, aTpEvento, aSeqEvento);
    // From 3.00 on the date-time is formatted by the V300 helper; earlier versions use the older
    // format.
    const std::string dataHora = VersaoManualCTe() >= vm300
                                     ? TqvtEventosXMLUtils::FormataDataHoraEventoV300(aDataHoraEvento)
                                     : TqvtEventosXMLUtils::FormataDataHoraEvento(aDataHoraEvento);
    // The template's placeholders must follow this order: Id, organ, environment, CNPJ, key,
    // date-time, type, sequence, version, then the trimmed detail.
    return Format(modeloEvento, {id, orgao, GetTipoAmbiente(), cnpj, chave, dataHora, aTpEvento, aSeqEvento,
                                 VersaoEvento(), detalhe});
}

std::string TqvtCTeEventos::AssinarEvento(const std::string& aXmlEvento, const std::string& aTemplate,
                                          bool aRemoverAcentos)
{
    // No work is done without a usable certificate.
    CheckCertificate();
    // Accents are removed before the declaration is stripped, and the declaration must go because
    // the event is placed inside the signing template.
    const std::string evento = SemDeclaracaoXml(aRemoverAcentos ? RemoveAcentos(aXmlEvento) : aXmlEvento);
    const std::string modelo = CompressXML(LoadTemplate(aTemplate));
    // Normalised before signing: what is signed is exactly what is logged and sent.
    const std::string texto = CompressXML(Escape(Format(modelo, {VersaoEvento(), evento, ""})));
    std::string assinado;
    try {
        TqvtMirelX& mirel = GetMirel();
        // The signer is pointed at infEvento, and the Id read from the same text selects which one
        // is signed.
        mirel.SignerSettings().SetXmlElement("infEvento");
        assinado = mirel.SignXmlById(texto, IdDoEvento(texto));
    } catch (const Exception& e) {
        throw EqvtCTeSignatureException(e.Message());
    }
    // The signed result is cleaned, stripped of any declaration and compressed again before
    // logging and sending.
    return CompressXML(SemDeclaracaoXml(LimparXMLAssinado(assinado)));
}

void TqvtCTeEventos::ValidaAssinatura(const std::string& aXmlAssinado)
{
    std::string assinatura;
    try {
        // Only the presence of a Signature element is checked here; the signature itself is not
        // verified.
        assinatura = GetMirelUtils().GetValueTag("Signature", aXmlAssinado, "", 0);
    } catch (const Exception&) {
        throw EqvtCTeXMLInvalidoException("XML inválido");
    }
    // A document that parses but has no Signature content is refused as unsigned.
    if (assinatura.empty())
        throw EqvtCTeSignatureException("O conhecimento de transporte não possui assinatura");
}

// --- the exchange -------------------------------------------------------------------------------

std::string TqvtCTeEventos::GetSoapEnvelope_EnviarEvento(const std::string& aXmlAssinado)
{
    // Placeholders in order: the state's numeric code, the event version, the signed event.
    return Format(LoadTemplate("envioEventoCT_soap.xml"),
                  {TqvtEventosXMLUtils::GetCodeUF(GetUF()), VersaoEvento(), aXmlAssinado});
}

std::string TqvtCTeEventos::GetEnviarEventoAddress()
{
    // Address is the CTeRecepcaoEvento key in the current state's section of the servers file;
    // with none, the call stops before anything is posted.
    const std::string endereco = GetServersIni()->ReadString(GetUF(), "CTeRecepcaoEvento", "");
    if (endereco.empty())
        throw EqvtCTeAddressException(ServidorNaoDefinido("CteRecepcaoEvento", GetUF(), "CTeRecepcaoEvento"));
    return endereco;
}

std::string TqvtCTeEventos::LogEvento(const std::string& aConteudo, const std::string& aNome, const std::string& aID,
                                      const std::string& aLogFileName)
{
    try {
        // Returns what Log returns, which callers use as the log name; only I/O errors are
        // translated, pointing to the error log folder.
        return Log(aConteudo, aNome, aID, aLogFileName);
    } catch (const EInOutError& e) {
        throw EqvtCTeLogException(Format("Não foi possível gravar o log %s: %s", {aNome, e.Message()}),
                                  LogFolder(GetDiretorioLogErro()));
    }
}

TqvtCTeRespostaSefaz TqvtCTeEventos::PostarEvento(const std::string& aEndereco, const std::string& aEnvelope)
{
    // The SOAP action is the schema URI followed by the operation path above.
    return PostarSefaz(aEndereco, aEnvelope, GetURIEsquema() + kAcaoSoap, kTagResultado, GetURIEsquema());
}

void TqvtCTeEventos::RelatarResultado(const std::string& aAcao, const std::string& aResposta)
{
    // An answer that is not XML (an error page, say) is still logged before
    // it is refused: its report just carries no status.
    std::string cStat, xMotivo;
    try {
        // The utils passed at construction are used when given, otherwise the component's own.
        const TqvtMirelUtils& utils = FUtils_ ? *FUtils_ : GetMirelUtils();
        // Both values come from retEventoCTe; when the answer cannot be read they stay empty and
        // telemetry still gets the report.
        cStat = utils.GetValueTag("cStat", aResposta, "retEventoCTe", 0);
        xMotivo = utils.GetValueTag("xMotivo", aResposta, "retEventoCTe", 0);
    } catch (const Exception&) {
    }
    SendTelemetryCommunicationResult(aAcao, cStat, xMotivo);
}

void TqvtCTeEventos::ArquivarParaTomador(const std::string& aChave, const std::string& aXmlAssinado,
                                         const TqvtCTeRespostaSefaz& aResposta, const std::string& aRetorno,
                                         const std::string& aCStatSucesso, TEventoKind aTipo)
{
    // Archiving happens only when logs go to disk and the answer's cStat equals the status the
    // sender counts as success.
    if (!GetSalvarLogsEmDisco() || aResposta.Valor("retEventoCTe", "cStat") != aCStatSucesso)
        return;
    // The key names the file: only in its documented form.
    if (!TqvtCTEUtils::EhChaveAcesso(aChave))
        return;
    // An empty save-as name lets GerarXMLEventoDestinatario build the file name from the key and
    // event kind.
    GerarXMLEventoDestinatario(aChave, aXmlAssinado, aRetorno, aTipo, "");
}

std::string TqvtCTeEventos::AssinarETransmitirEvento(const std::string& aEvento, const TEnvioEvento& aEnvio)
{
    // Order: sign, check a signature is present, log the request, transmit; this path does no
    // schema validation.
    const std::string assinado = AssinarEvento(aEvento, "assinarEvento.xml", aEnvio.removerAcentos);
    ValidaAssinatura(assinado);
    LogPedidoEvento(assinado, aEnvio);
    return TransmitirEvento(assinado, aEnvio);
}

std::string TqvtCTeEventos::LogPedidoEvento(const std::string& aXmlAssinado, const TEnvioEvento& aEnvio)
{
    // The request is on disk before it goes: a process killed during the
    // post leaves a trace of what was sent.
    return LogDoEnvio(aXmlAssinado, "ped-eve", aEnvio);
}

std::string TqvtCTeEventos::LogDoEnvio(const std::string& aConteudo, const std::string& aNome,
                                       const TEnvioEvento& aEnvio)
{
    // With logNomeado the file name comes from GetLogFileName for this name and log id; otherwise
    // Log gets an empty name.
    return LogEvento(aConteudo, aNome, aEnvio.idLog,
                     aEnvio.logNomeado ? GetLogFileName(aNome, aEnvio.idLog) : std::string());
}

std::string TqvtCTeEventos::TransmitirEvento(const std::string& aXmlAssinado, const TEnvioEvento& aEnvio,
                                             std::string* aLogRetorno)
{
    // Timing starts before the address and envelope are built, so the reported duration includes
    // them as well as the post.
    const unsigned long long inicio = TickCount();
    std::string endereco;
    std::string envelope;
    // EPEC reads the same address key but uses its EPEC envelope template, filled with the same
    // three values.
    if (aEnvio.epec) {
        // The EPEC goes in an envelope of its own, one for all states; its
        // header carries the four-character version, as every envelope does.
        endereco = GetEnviarEventoAddress();
        envelope = Format(LoadTemplate(std::string(kPrefixoEpec) + "pedido_enviarepeccte.soap"),
                          {TqvtEventosXMLUtils::GetCodeUF(GetUF()), VersaoEvento(), aXmlAssinado});
    } else {
        envelope = GetSoapEnvelope_EnviarEvento(aXmlAssinado);
        endereco = GetEnviarEventoAddress();
    }
    const TqvtCTeRespostaSefaz resposta = PostarEvento(endereco, envelope);
    // Sent only when the post returns; a thrown post reports no timing.
    SendTelemetryTiming(aEnvio.acao, MilissegundosDesde(inicio), "SEFAZ");
    return ReceberRetorno(aXmlAssinado, resposta, aEnvio, aLogRetorno);
}

std::string TqvtCTeEventos::ReceberRetorno(const std::string& aXmlAssinado, const TqvtCTeRespostaSefaz& aResposta,
                                           const TEnvioEvento& aEnvio, std::string* aLogRetorno)
{
    // Everything below works on the unwrapped answer.
    const std::string retorno = TqvtEventosXMLUtils::Eventos_DesenveloparSOAP(aResposta.Texto());
    // Telemetry is sent before any check, so refused answers are reported too.
    RelatarResultado(aEnvio.acao, retorno);
    // The answer is on disk before anything is built from it.
    GravarRetorno<EqvtCTeEventosException>(aResposta, kMensagemEventoRegistrado, [&] {
        const std::string nome = LogDoEnvio(retorno, "eve", aEnvio);
        if (aLogRetorno)
            *aLogRetorno = nome;
    });
    // A failed answer is refused only after it has been logged.
    RecusarFalhaSefaz(aResposta, "retEventoCTe");
    // The answer of another CT-e's event (or of another type or sequence)
    // would be filed under this event's key.
    RecusarOutroDocumento(aResposta, "retEventoCTe", CamposDoEvento(aXmlAssinado));
    // Senders that do not set arquivar never write the taker's file, whatever the status.
    if (aEnvio.arquivar)
        GravarRetorno<EqvtCTeEventosException>(aResposta, kMensagemEventoRegistrado, [&] {
            ArquivarParaTomador(aEnvio.chave, aXmlAssinado, aResposta, retorno, aEnvio.cStatSucesso, aEnvio.tipo);
        });
    return retorno;
}

// --- the service taker's file -----------------------------------------------------------------------

std::string TqvtCTeEventos::GerarXMLEventoDestinatario(const std::string& aIDCTe, const std::string& aLogEnv,
                                                       const std::string& aLogRet, TEventoKind aTpEvento,
                                                       const std::string& aSalvarComo)
{
    // A text that is already XML is used as it is: an answer from the wire
    // never names a file to read.
    TqvtCTeXMLLogs logs;
    // Trimmed text starting with "<" is taken as XML; anything else is a log name loaded from the
    // log folder.
    const auto texto = [&](const std::string& aLog) {
        const std::string aparado = Trim(aLog);
        return aparado.rfind('<', 0) == 0 ? aparado : logs.LoadLog(aLog, GetDiretorioLog());
    };
    // The sent event is trimmed again; the answer is kept as loaded.
    const std::string enviado = Trim(texto(aLogEnv));
    const std::string retorno = texto(aLogRet);

    std::string resposta;
    try {
        TqvtXPath documento;
        // The first retEventoCTe at any depth is taken, whatever its namespace; a missing element
        // or parse error leaves the answer part empty.
        documento.SetXMl(retorno);
        if (documento.SelectSingleNode("//*[local-name()=\"retEventoCTe\"]"))
            resposta = documento.SelectedNode().Xml();
    } catch (const Exception&) {
        // No answer element to file beside the event.
    }
    // The template receives the sent event, then the answer element.
    const std::string xml = Format(LoadTemplate("evxml_dest.xml"), {enviado, resposta});

    std::string arquivo = aSalvarComo;
    // Without a save-as name, nothing is written when logs stay off disk; the XML is still
    // returned and no callback runs.
    if (arquivo.empty()) {
        if (!GetSalvarLogsEmDisco())
            return xml;
        if (!TqvtCTEUtils::EhChaveAcesso(aIDCTe))
            throw EqvtCTeCheckParams(Format("Chave de acesso inválida para nome de arquivo: %s", {QuoteValue(aIDCTe)}));
        // Example: key K and a cancellation kind give <taker folder>K-<kind text>.xml.
        arquivo = DiretorioXmlTomadorServico() + aIDCTe + "-" + TqvtCTEUtils::TipoEventoToStr(aTpEvento) + ".xml";
    }
    // A given or built name is mapped and written atomically; an I/O error becomes an events
    // exception pointing at the error log folder.
    arquivo = MapPath(arquivo);
    try {
        WriteFileAtomic(arquivo, xml);
    } catch (const EInOutError& e) {
        throw EqvtCTeEventosException(Format("Não foi possível gravar o arquivo %s: %s", {arquivo, e.Message()}),
                                      LogFolder(GetDiretorioLogErro()));
    }
    // The callback runs only after a successful write.
    DoOnXmlEveDestinatario(arquivo, xml);
    return xml;
}

void TqvtCTeEventos::DoOnXmlEveDestinatario(const std::string& aFileName, const std::string& aXML)
{
    // With no handler assigned the file is written and nothing else happens.
    if (fOnXmlEveDestinatario_)
        fOnXmlEveDestinatario_(aFileName, aXML);
}

// --- telemetry -------------------------------------------------------------------------------------------

void TqvtCTeEventos::SendTelemetry(const std::function<void(TqvtMirelX&)>& report)
{
    // With no telemetry client given at construction, reports are dropped silently.
    if (!FMirel_)
        return;
    try {
        // Any Exception from a report is caught here, so telemetry never stops the event that
        // triggered it.
        report(*FMirel_);
    } catch (const Exception& e) {
        // Reporting never stops an event; when even the line cannot be
        // written there is nowhere left to say so.
        try {
            // The failure is appended to cte_exception.log in the error log folder; a failure
            // there is swallowed as well.
            const TqvtMirelUtils& utils = FUtils_ ? *FUtils_ : GetMirelUtils();
            utils.AppendToFile(EqvtCTeException::LogLine(ClassName(), kTelemetriaFalhou + e.Message()),
                               IncludeTrailingPathDelimiter(GetDiretorioLogErro()) + "cte_exception.log");
        } catch (const Exception&) {
        }
    }
}

void TqvtCTeEventos::SendTelemetryTiming(const std::string& action, long long durationMs, const std::string& origin)
{
    SendTelemetry([&](TqvtMirelX& mirel) {
        // The duration travels as decimal text, e.g. 1250 ms becomes "1250".
        mirel.TelemetryTiming(GetCNPJ(), kDocumento, kProduto, action, GetUF(), std::to_string(durationMs), origin,
                              VersaoProduto(), VersaoManualStr());
    });
}

void TqvtCTeEventos::SendTelemetryCommunicationResult(const std::string& action, const std::string& cStat,
                                                      const std::string& message)
{
    SendTelemetry([&](TqvtMirelX& mirel) {
        mirel.TelemetryCommunicationResult(GetCNPJ(), kDocumento, kProduto, action, GetUF(), cStat, message,
                                           VersaoProduto(), VersaoManualStr());
    });
}

void TqvtCTeEventos::SendTelemetryCommunicationResultXpath(const std::string& action, const std::string& xml,
                                                           const std::string& xpath)
{
    SendTelemetry([&](TqvtMirelX& mirel) {
        mirel.TelemetryCommunicationResultXpath(GetCNPJ(), kDocumento, kProduto, action, GetUF(), xml, xpath,
                                                VersaoProduto(), VersaoManualStr());
    });
}

// --- the generic sender ---------------------------------------------------------------------------------

std::string TqvtCTeEventos::EnviarEvento(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                         const std::string& aTpEvento, const std::string& aNumSeqEvento,
                                         const std::string& aXmlEvento, const std::string&, const std::string&)
{
    if (!TqvtCTEUtils::EhChaveAcesso(aChaveCTe))
        throw EqvtCTeCheckParams(kMensagemChave);
    // Below 3.00 the date-time length is checked here; from 3.00 on only the formatter in
    // MontarXmlEvento sees it.
    if (VersaoManualCTe() < vm300 && Utf8Length(aDataHoraEvento) != 19)
        throw EqvtCTeCheckParams(kMensagemDataHora);
    // Exactly six digits, so the integer conversion below cannot meet other characters.
    if (!SoDigitos(aTpEvento, 6))
        throw EqvtCTeCheckParams("O Tipo do Evento deve possuir exatamente 6 números");
    ChecarSequencia(aNumSeqEvento);

    const int tipo = static_cast<int>(StrToInt(aTpEvento));
    // Checked before building; AssinarEvento checks again before signing.
    CheckCertificate();
    // No CT-e text is given, so organ and CNPJ come from the component's own settings.
    const std::string evento = MontarXmlEvento("", aXmlEvento, aChaveCTe, aTpEvento, aDataHoraEvento, aNumSeqEvento);
    // A type the layout tables give no kind (other than EPEC's own) has no
    // service taker's file of its own: none is written under a wrong name.
    const bool temTipo = !TqvtCTEUtils::TpEventoToStr(tipo, false).empty() || aTpEvento == kTpEPEC;
    return AssinarETransmitirEvento(evento, {.acao = "Enviar" + TqvtCTEUtils::TpEventoToStr(tipo, false),
                                             .idLog = aChaveCTe,
                                             .arquivar = temTipo,
                                             .chave = aChaveCTe,
                                             .tipo = temTipo ? TqvtCTEUtils::TpEventoToKind(tipo) : ekCCe});
}

// --- cancellation, disagreement, multimodal --------------------------------------------------------------

std::string TqvtCTeEventos::CancelarCTEvento(const std::string& aChave, const std::string& aNumProtocolo,
                                             const std::string& aJustificativa, const std::string& aDataHoraEvento,
                                             const std::string& aSequenciaEvento, std::string& aLogEnvio,
                                             std::string& aLogRetorno)
{
    if (!TqvtCTEUtils::EhChaveAcesso(aChave))
        throw EqvtCTeCheckParams("A chave do CTe deve possuir exatamente 44 digitos");
    // The protocol must be exactly 15 digits; the justification must be 15 to 255 characters by
    // UTF-8 length.
    if (!SoDigitos(aNumProtocolo, 15))
        throw EqvtCTeCheckParams("O número do protocolo deve conter exatamente 15 digitos");
    const size_t tamanho = Utf8Length(aJustificativa);
    if (tamanho < 15 || tamanho > 255)
        throw EqvtCTeCheckParams("A Justificativa deve conter entre 15 e 255 caracteres");
    // Text changed by RemoveAcentos is refused, so the accent removal when signing below leaves it
    // unchanged.
    if (RemoveAcentos(aJustificativa) != aJustificativa)
        throw EqvtCTeCheckParams(Format("Justificativa não pode conter acentos: %s", {aJustificativa}));
    ChecarSequencia(aSequenciaEvento);

    // The justification is escaped as free text before it enters the template.
    const std::string detalhe = Format(LoadTemplate("envioCancelamentoEvento.xml"),
                                       {aNumProtocolo, TqvtEventosXMLUtils::EscaparTextoLivre(aJustificativa)});
    const std::string evento =
        MontarXmlEvento("", detalhe, aChave, kTpCancelamento, aDataHoraEvento, aSequenciaEvento);
    const std::string assinado = AssinarEvento(evento, "assinarEvento.xml", true);
    // Unlike the senders sharing AssinarETransmitirEvento, cancellation validates the schema
    // before the request is logged.
    ValidarEsquemaEvento(assinado);
    // The main component files the cancellation from the logs, by the names
    // they were written under (another when one was taken).
    const TEnvioEvento envio {.acao = "CancelarCTEvento", .idLog = aChave, .logNomeado = true, .arquivar = false};
    aLogEnvio = LogPedidoEvento(assinado, envio);
    return TransmitirEvento(assinado, envio, &aLogRetorno);
}

std::string TqvtCTeEventos::EnviarDesacordo(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                            const std::string& aNumSeqEvento, const std::string& aXmlEvento,
                                            const std::string&, const std::string&)
{
    if (!TqvtCTEUtils::EhChaveAcesso(aChaveCTe))
        throw EqvtCTeCheckParams(kMensagemChave);
    ChecarSequencia(aNumSeqEvento);
    CheckCertificate();

    // The disagreement goes to the state of the CT-e, whatever state the
    // component serves; the component's own state is back afterwards.
    struct TRestauraUF {
        TqvtCTeEventos& eventos;
        std::string uf;
        ~TRestauraUF() { eventos.SetUF(uf); }
    } restaura {*this, GetUF()};
    // The key's first two digits are the state code; 90 or 91 select DF, and an unknown code sets
    // an empty state.
    SetUF(CodigoUF_To_SiglaUF(static_cast<int>(StrToInt(aChaveCTe.substr(0, 2)))));

    // Built while the key's state is set, so the organ and template folder are that state's.
    const std::string evento = MontarXmlEvento("", aXmlEvento, aChaveCTe, kTpDesacordo, aDataHoraEvento, aNumSeqEvento);
    // The detail is signed as the caller wrote it, accents included.
    return AssinarETransmitirEvento(evento, {.acao = "EnviarDesacordo",
                                             .idLog = aChaveCTe,
                                             .chave = aChaveCTe,
                                             .tipo = ekDesacordo,
                                             .removerAcentos = false});
}

std::string TqvtCTeEventos::GerarXMLEventoMultimodal(const std::string& aChave, const std::string& aRegistro,
                                                     const std::string& aNumDocumento,
                                                     const std::string& aDataHoraEvento,
                                                     const std::string& aSequenciaEvento)
{
    if (!TqvtCTEUtils::EhChaveAcesso(aChave))
        throw EqvtCTeCheckParams(kMensagemChave);
    // Registro must be 15 to 1000 characters; the document number has only an upper bound of 44,
    // and may be empty.
    const size_t tamanhoRegistro = Utf8Length(aRegistro);
    if (tamanhoRegistro < 15 || tamanhoRegistro > 1000)
        throw EqvtCTeCheckParams("O campo Registro deve conter entre 15 e 1000 caracteres");
    if (Utf8Length(aNumDocumento) > 44)
        throw EqvtCTeCheckParams("O campo NumDocumento deve conter entre 1 e 44 digitos");
    if (VersaoManualCTe() < vm300 && Utf8Length(aDataHoraEvento) != 19)
        throw EqvtCTeCheckParams(kMensagemDataHora);
    ChecarSequencia(aSequenciaEvento);

    // An empty document number leaves <nDoc></nDoc>, which is removed before the detail is
    // wrapped.
    const std::string detalhe = SemElementoVazio(
        Format(LoadTemplate("envioMultimodalEvento.xml"), {TqvtEventosXMLUtils::EscaparTextoLivre(aRegistro),
                                                          TqvtEventosXMLUtils::EscaparTextoLivre(aNumDocumento)}),
        "nDoc");
    // Returns the unsigned event; EnvioMultimodalEvento signs and sends it.
    return MontarXmlEvento("", detalhe, aChave, kTpMultimodal, aDataHoraEvento, aSequenciaEvento);
}

std::string TqvtCTeEventos::EnvioMultimodalEvento(const std::string& aXml)
{
    // Accents are removed while signing, and the key for archiving is read back from the signed
    // text.
    const std::string assinado = AssinarEvento(aXml, "assinarEvento.xml", true);
    const TEnvioEvento envio {
        .acao = "EnvioMultimodalEvento", .chave = qvt::GetValueTag("chCTe", assinado), .tipo = ekMultiModal};
    // Logged before schema validation, so a refused event still leaves its request log.
    LogPedidoEvento(assinado, envio);
    ValidarEsquemaEvento(assinado);
    return TransmitirEvento(assinado, envio);
}

// --- EPEC ----------------------------------------------------------------------------------------------------

std::string TqvtCTeEventos::MontarEPEC(const std::string& aLoteCTeNormal, const std::string& aDataHoraEvento,
                                       const std::string& aJustificativaEvento)
{
    const std::string& lote = aLoteCTeNormal;
    // Only a CT-e with tpEmis 4 may be sent as EPEC.
    if (Trim(qvt::GetValueTag("tpEmis", lote)) != "4")
        throw EqvtCTeEventosTpEmisInvalidException("Para emissão EPEC o campo tpEmis deve ser igual a 4");
    // Each CT-e closes its infCte once (an opening tag may carry attributes).
    const std::string minusculo = LowerCase(lote);
    const size_t primeiro = minusculo.find("infcte>");
    if (primeiro != std::string::npos && minusculo.find("infcte>", primeiro + 1) != std::string::npos)
        throw EqvtCTeEventosLoteEPECException("Não é possível enviar EPEC em lote");

    const bool v300 = VersaoManualCTe() >= vm300;
    // The taker group is toma3 from 3.00 on and toma03 before.
    const std::string grupo = v300 ? "toma3" : "toma03";
    const auto daParte = [&](const std::string& aCampo) {
        // The code is read anew on each call; values outside 0 to 3 throw, and 0 to 3 select rem,
        // exped, receb and dest.
        const long long codigo = StrToInt(GetValueTagFilho(grupo, "toma", lote));
        if (codigo < 0 || codigo >= static_cast<long long>(kPartesTomador.size()))
            throw EqvtCTeEpecException("Campo inválido para toma03 (campo \"toma_36\")");
        return GetValueTagFilho(kPartesTomador[static_cast<size_t>(codigo)], aCampo, lote);
    };
    // A value in toma4 wins; when empty the value comes from the party the taker code names.
    const auto doToma4OuDaParte = [&](const std::string& aCampo) {
        const std::string valor = GetValueTagFilho("toma4", aCampo, lote);
        return valor.empty() ? daParte(aCampo) : valor;
    };

    // Priority: toma4 CNPJ, toma4 CPF, then the named party's CNPJ and CPF.
    std::string documento = GetValueTagFilho("toma4", "CNPJ", lote);
    if (documento.empty())
        documento = GetValueTagFilho("toma4", "CPF", lote);
    if (documento.empty())
        documento = daParte("CNPJ");
    if (documento.empty())
        documento = daParte("CPF");
    std::string modeloDocumento;
    // 14 digits select the CNPJ fragment, 11 the CPF fragment; any other value, including none,
    // throws.
    if (SoDigitos(documento, 14))
        modeloDocumento = std::string(kPrefixoEpec) + "envioEpec_cnpj.xml";
    else if (SoDigitos(documento, 11))
        modeloDocumento = std::string(kPrefixoEpec) + "envioEpec_cpf.xml";
    else
        throw EqvtCTeEventosCNPJCPFInvalidException("Campo CPF/CNPJ do tomador é inválido ou inexistente.");
    const std::string fragmento = Format(CompressXML(LoadTemplate(modeloDocumento)), {documento});

    const std::string modeloDetalhe = CompressXML(LoadTemplate(std::string(kPrefixoEpec) + "envioxml_epec.xml"));
    // A blank ICMS value is sent as "0.00".
    std::string vICMS = GetValueTagFilho("ICMS", "vICMS", lote);
    if (Trim(vICMS).empty())
        vICMS = "0.00";
    std::string toma = GetValueTagFilho("toma4", "toma", lote);
    if (toma.empty())
        toma = GetValueTagFilho(grupo, "toma", lote);
    std::string ie = GetValueTagFilho("toma4", "IE", lote);
    // The party's IE is looked up only when the taker group exists.
    if (ie.empty() && !qvt::GetValueTag(grupo, lote).empty())
        ie = daParte("IE");

    const std::string justificativa = TqvtEventosXMLUtils::EscaparTextoLivre(aJustificativaEvento);
    const std::string vTPrest = GetValueTagFilho("vPrest", "vTPrest", lote);
    const std::string vCarga = GetValueTagFilho("infCTeNorm", "vCarga", lote);
    const std::string uf = doToma4OuDaParte("UF");
    const std::string modal = qvt::GetValueTag("modal", lote);
    const std::string ufIni = qvt::GetValueTag("UFIni", lote);
    const std::string ufFim = qvt::GetValueTag("UFFim", lote);
    // From layout 3.00 on the detail also carries the CT-e's type and issue date-time.
    const std::string preenchido =
        v300 ? Format(modeloDetalhe, {justificativa, vICMS, vTPrest, vCarga, toma, uf, fragmento, ie, modal, ufIni,
                                      ufFim, qvt::GetValueTag("tpCTe", lote), qvt::GetValueTag("dhEmi", lote)})
             : Format(modeloDetalhe,
                      {justificativa, vICMS, vTPrest, vCarga, toma, uf, fragmento, ie, modal, ufIni, ufFim});
    // An empty IE element is removed from the detail.
    const std::string detalhe = SemElementoVazio(preenchido, "IE");
    // The lot is passed as the CT-e text, so organ, CNPJ and key come from it; the sequence is
    // always "01".
    return MontarXmlEvento(lote, detalhe, "", kTpEPEC, aDataHoraEvento, "01");
}

std::string TqvtCTeEventos::AssinarEPEC(const std::string& aXMLEpec)
{
    // Signed with the EPEC signing template, accents removed.
    return AssinarEvento(aXMLEpec, std::string(kPrefixoEpec) + "assinarEpec.xml", true);
}

std::string TqvtCTeEventos::EnviarEPEC(const std::string& aEpecAssinado)
{
    // The host may keep the signed event in a file of its own: a declaration
    // before it cannot travel inside the envelope (the signed element itself
    // is left exactly as it is).
    const std::string assinado = SemDeclaracaoXml(aEpecAssinado);
    // Success for archiving is status 136, and epec selects the EPEC envelope in TransmitirEvento.
    const TEnvioEvento envio {.acao = "EnviarEPEC",
                              .chave = qvt::GetValueTag("chCTe", assinado),
                              .cStatSucesso = kCStatEpecRegistrado,
                              .tipo = ekEPEC,
                              .epec = true};
    // Validated before logging, so a schema failure leaves no request log.
    ValidarEsquemaEvento(assinado);
    LogPedidoEvento(assinado, envio);
    return TransmitirEvento(assinado, envio);
}

} // namespace qvt
