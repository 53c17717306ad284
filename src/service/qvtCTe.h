#pragma once
// TqvtCTe: the CT-e component the host application drives. It adds to the
// base component the layout version, the operating mode with the server-list
// names it implies, the service-taker folder, the DACTE settings, the
// configuration INI, the server-list refresh and the frame every public
// operation runs in.
//
// The operation frame: a public operation pings telemetry with its name, runs
// its work in one protected block and, when a library exception escapes,
// reports it to telemetry and then either raises its own exception class with
// the caught message (most often EqvtCTeException with the error-log folder)
// or passes the caught exception on unchanged. Anything that is not a library
// exception passes through untouched. Each operation's choice is one of the
// TPoliticaOperacao constants below.
//
// Secrets in the configuration file (certificate password, PIN, proxy and
// SMTP passwords) are stored encrypted when the host has set the process-wide
// key (TqvtMirelUtils::SetEncryptionKey), plain otherwise; the file is always
// written with mode 0600. Plain values are always read.

#include "dataentry/qvtCTeDataSet.h"
#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeType.h"
#include "foundations/qvtCTeUtils.h"
#include "service/qvtCTeDacte.h"
#include "service/qvtCustomCTe.h"
#include "service/qvtDacteSettings.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qvt {

class TqvtCTeEventos;
class XmlDocument;
class TqvtCTeXmlUtils;

/// Raises the operation's own exception with the message and the log folder.
using TConversaoExcecao = void (*)(const std::string& aMensagem, const std::string& aPastaLog);

/// Raises E with the message; its log line goes to aPastaLog.
template <class E>
[[noreturn]] void LevantarComo(const std::string& aMensagem, const std::string& aPastaLog)
{
    throw E(aMensagem, LogFolder(aPastaLog));
}

/// How a public operation reports a failure and what reaches its caller.
struct TPoliticaOperacao {
    /// Telemetry ping with the operation's name before the protected block.
    bool ping = true;
    /// Telemetry report of the caught exception.
    bool relatar = true;
    /// Class name the report carries; null: the caught exception's own.
    const char* classeRelatada = nullptr;
    /// Put before the caught message in the report.
    const char* prefixoRelatorio = "";
    /// Put before the caught message in the raised exception.
    const char* prefixoExcecao = "";
    /// Raises the operation's exception; null passes the caught one on.
    TConversaoExcecao conversao = nullptr;
    /// The raised exception logs to the error-log folder (else to the start-up folder).
    bool comPastaLog = true;
};

/// Converts to EqvtCTeException with the error-log folder (StatusDoServico,
/// CalculaChave, ObterCodigoUF, AssinarCT, CancelarCT, the exchanges of
/// EnviarCT, ConsultarRecibo and ConsultarDistribuicaoDFe, LoadConfig,
/// SaveConfig, CheckConfig, EditarModeloDACTE).
inline constexpr TPoliticaOperacao kPoliticaConverte {.conversao = &LevantarComo<EqvtCTeException>};
/// Converts like kPoliticaConverte for an operation that pings at another
/// moment (LoadConfig, after loading) or whose checks before the protected
/// block ping and raise unchanged (EnviarCT, ConsultarRecibo, InutilizarCT,
/// ConsultarDistribuicaoDFe).
inline constexpr TPoliticaOperacao kPoliticaConverteSemPing {.ping = false,
                                                              .conversao = &LevantarComo<EqvtCTeException>};
/// Passes the caught exception on (CancelarCTEvento, ExtrairRecibo,
/// ValidarArquivoXmlDestinatario, TratarXMLRetornoDFe, GerarXMLporTX2,
/// ConverteXmlparaDataSet, the service-taker, e-mail and event operations).
inline constexpr TPoliticaOperacao kPoliticaRepassa {};
/// EnviarEPEC: passes the caught exception on; the report names
/// EqvtCTeException and prefixes the message.
inline constexpr TPoliticaOperacao kPoliticaEnviarEPEC {.classeRelatada = "EqvtCTeException",
                                                        .prefixoRelatorio = "Erro ao enviar EPEC: "};
/// ConsultarCT: converts; the report names EqvtCTeException and prefixes
/// the message, while the raised exception keeps it as caught.
inline constexpr TPoliticaOperacao kPoliticaConsultarCT {.classeRelatada = "EqvtCTeException",
                                                          .prefixoRelatorio = "Erro ao consultar CT-e: ",
                                                          .conversao = &LevantarComo<EqvtCTeException>};
/// InutilizarCT: converts; the report names EqvtCTeException.
inline constexpr TPoliticaOperacao kPoliticaInutilizarCT {.classeRelatada = "EqvtCTeException",
                                                           .conversao = &LevantarComo<EqvtCTeException>};
/// LoadTemplate: no ping, no report, converts.
inline constexpr TPoliticaOperacao kPoliticaLoadTemplate {
    .ping = false, .relatar = false, .conversao = &LevantarComo<EqvtCTeException>};
/// CheckCertificate of the main component: no ping, EqvtCTeChecaCertificadoException.
inline constexpr TPoliticaOperacao kPoliticaCheckCertificate {
    .ping = false,
    .classeRelatada = "EqvtCTeChecaCertificadoException",
    .conversao = &LevantarComo<EqvtCTeChecaCertificadoException>};
/// AssinarXml: EqvtCTeSignatureException with the error-log folder.
inline constexpr TPoliticaOperacao kPoliticaAssinarXml {.conversao = &LevantarComo<EqvtCTeSignatureException>};
/// ValidarLoteParaEnvio: EqvtCTeSchemaValidationException without a log folder.
inline constexpr TPoliticaOperacao kPoliticaValidarLote {
    .classeRelatada = "EqvtCTeSchemaValidationException",
    .conversao = &LevantarComo<EqvtCTeSchemaValidationException>,
    .comPastaLog = false};
/// DescompactarXMLZip: the prefixed message in the report and in EqvtCteDescompactarXMLException.
inline constexpr TPoliticaOperacao kPoliticaDescompactarXMLZip {
    .classeRelatada = "EqvtCteDescompactarXMLException",
    .prefixoRelatorio = "Ocorreu um erro ao descompactar o XML: ",
    .prefixoExcecao = "Ocorreu um erro ao descompactar o XML: ",
    .conversao = &LevantarComo<EqvtCteDescompactarXMLException>,
    .comPastaLog = false};
/// Reading the configuration keys: prefixed EqvtCTeConfigINIException, no ping.
inline constexpr TPoliticaOperacao kPoliticaCarregarConfiguracoes {
    .ping = false,
    .classeRelatada = "EqvtCTeConfigINIException",
    .prefixoRelatorio = "Erro ao carregar configurações: ",
    .prefixoExcecao = "Erro ao carregar configurações: ",
    .conversao = &LevantarComo<EqvtCTeConfigINIException>};
/// Writing the configuration keys: prefixed EqvtCTeConfigINIException, no ping.
inline constexpr TPoliticaOperacao kPoliticaSalvarConfiguracoes {
    .ping = false,
    .classeRelatada = "EqvtCTeConfigINIException",
    .prefixoRelatorio = "Erro ao salvar configurações: ",
    .prefixoExcecao = "Erro ao salvar configurações: ",
    .conversao = &LevantarComo<EqvtCTeConfigINIException>};

/// The web services whose addresses the server lists give, by key.
enum TServicoCTe {
    scStatusServico,
    scConsultaProtocolo,
    scRecepcao,
    scRetRecepcao,
    scCancelamento,
    scInutilizacao,
    scDistribuicaoDFe,
};

class TqvtCTe : public TqvtCustomCTe {
public:
    /// The CT-e namespace of the national layout.
    static constexpr const char* kURIEsquema = "http://www.portalfiscal.inf.br/cte";

    explicit TqvtCTe(TComponent* aOwner = nullptr);
    ~TqvtCTe() override;
    std::string ClassName() const override { return "TqvtCTe"; }

    // --- published properties ------------------------------------------------

    /// Size limit of a batch to send, in KB; 500 from construction.
    int MaxSizeLoteEnvio() const { return fMaxSizeLoteEnvio_; }
    void SetMaxSizeLoteEnvio(int Value) { fMaxSizeLoteEnvio_ = Value; }
    /// Layout version of every request; vm300 from construction. The setter
    /// carries it into the base component and the DACTE settings.
    TVersaoManualCTe VersaoManual() const { return fVersaoManual_; }
    void SetVersaoManual(TVersaoManualCTe Value);
    /// Attach the DACTE PDF to the service-taker e-mail; true from construction.
    bool AnexarDactePDF() const { return FAnexarDactePdf_; }
    void SetAnexarDactePDF(bool Value) { FAnexarDactePdf_ = Value; }
    /// The DACTE print settings, owned by the component.
    TDacteSettings* DacteSettings() { return GetDacteSettings(); }
    /// Takes the object (null: fresh settings on the next read) and frees the one held before.
    void SetDacteSettings(std::unique_ptr<TDacteSettings> Value);
    /// The issuer's state, the base component's Local.
    std::string UF() const { return GetLocal(); }
    /// Raises EqvtCTeException "Valor inválido para Local: %s" for a state not in the list.
    void SetUF(const std::string& Value) { SetLocal(Value); }
    const TOnGenerateXMLTomadorServico& OnGenerateXMLTomadorServico() const { return FOnGenerateXMLTomadorServico_; }
    void SetOnGenerateXMLTomadorServico(TOnGenerateXMLTomadorServico Value)
    {
        FOnGenerateXMLTomadorServico_ = std::move(Value);
    }
    /// Operating mode; moNormal from construction. The setter renames both
    /// server lists for the mode (ConfigurarModoOpecarao).
    TModoOperacao ModoOperacao() const { return FModoOperacao_; }
    void SetModoOperacao(TModoOperacao Value);
    const TOnXmlcanDestinatarioEvent& OnXmlcanDestinatario() const { return fOnXmlCanDestinatario_; }
    void SetOnXmlcanDestinatario(TOnXmlcanDestinatarioEvent Value) { fOnXmlCanDestinatario_ = std::move(Value); }
    const TOnXmlEveDestinatarioEvent& OnXmlEveDestinatario() const { return FOnXmlEveDestinatario_; }
    void SetOnXmlEveDestinatario(TOnXmlEveDestinatarioEvent Value) { FOnXmlEveDestinatario_ = std::move(Value); }
    /// Refresh the server lists before the requests that need them; true from construction.
    bool AtualizarArquivoServidores() const { return FAtualizarArquivoServidores_; }
    void SetAtualizarArquivoServidores(bool Value) { FAtualizarArquivoServidores_ = Value; }

    // --- public properties -------------------------------------------------------

    /// The service-taker folder as stored, made absolute; created (one level)
    /// when missing. Empty until set: it has no default.
    std::string GetDiretorioXmlTomadorServico();
    /// A value other than the stored one is made absolute, created with its
    /// parents and stored. A folder that cannot be created raises
    /// EqvtCTeDirNotFoundException.
    void SetDiretorioXmlTomadorServico(const std::string& Value);

    // --- server-list refresh settings (deployment values) ----------------------------

    /// Base address of the server-list download ("https://host"); the archive
    /// paths are appended to it. Empty (the default): nothing is downloaded.
    const std::string& EnderecoAtualizacaoServidores() const { return fEnderecoAtualizacaoServidores_; }
    void SetEnderecoAtualizacaoServidores(const std::string& Value) { fEnderecoAtualizacaoServidores_ = Value; }
    /// National portal addresses a downloaded list must name after "endereco=".
    const std::string& PortalNacionalProducao() const { return fPortalNacionalProducao_; }
    void SetPortalNacionalProducao(const std::string& Value) { fPortalNacionalProducao_ = Value; }
    const std::string& PortalNacionalHomologacao() const { return fPortalNacionalHomologacao_; }
    void SetPortalNacionalHomologacao(const std::string& Value) { fPortalNacionalHomologacao_ = Value; }

    // --- the host's programs for reports (argument vectors, run without a shell) ------

    /// Print client and its leading arguments; {"lp"} (CUPS) from construction.
    const std::vector<std::string>& ComandoImpressao() const { return fComandoImpressao_; }
    void SetComandoImpressao(const std::vector<std::string>& Value) { fComandoImpressao_ = Value; }
    /// PDF viewer of the previews (the file is appended); none from construction.
    const std::vector<std::string>& ComandoVisualizacao() const { return fComandoVisualizacao_; }
    void SetComandoVisualizacao(const std::vector<std::string>& Value) { fComandoVisualizacao_ = Value; }
    /// Editor of the report templates (the file is appended); none from construction.
    const std::vector<std::string>& ComandoEdicao() const { return fComandoEdicao_; }
    void SetComandoEdicao(const std::vector<std::string>& Value) { fComandoEdicao_ = Value; }

    // --- public operations ---------------------------------------------------------

    /// Access key of the older layout (no emission-type digit).
    std::string CalculaChave(const std::string& aUF, const std::string& aDtEmissao, const std::string& aCNPJ,
                             const std::string& aModelo, const std::string& aSerie, const std::string& aNRCTe,
                             const std::string& aCodigo);
    /// Access key with the emission type. Note the order: aCodigo comes
    /// before aTipoEmissao here, unlike TqvtCTEUtils::CalculaChave.
    std::string CalculaChave(const std::string& aUF, const std::string& aDtEmissao, const std::string& aCNPJ,
                             const std::string& aModelo, const std::string& aSerie, const std::string& aNRCTe,
                             const std::string& aCodigo, const std::string& aTipoEmissao);
    /// State number of a state abbreviation (any case); "UF não encontrada" otherwise.
    int ObterCodigoUF(const std::string& aUF);
    /// The template aXMLFileName of the current layout version and state
    /// (<templates>/<version>/<UF>/), accents removed. Any failure reaches the
    /// caller as EqvtCTeException.
    std::string LoadTemplate(const std::string& aXMLFileName) override;
    /// The certificate test of this component: the automation server's check;
    /// a failure raises EqvtCTeChecaCertificadoException with its message.
    void CheckCertificate();

    // --- TX2 and XML conversion ----------------------------------------------------------

    /// The enviCTe batch XML of a TX2 file of the current layout (access keys
    /// completed, each CT-e's modal in place), ready to be signed. Errors of
    /// the data entry reach the caller as they were raised.
    std::string GerarXMLporTX2(const std::string& aTX2File);
    /// A new data-entry component, without owner, filled from CT-e XML: the
    /// text itself or the name of a file holding it. A batch ("<enviCTe ")
    /// is read through the mapping's "XMLENVIO" section, anything else
    /// through "DACTE". Failures raise EqvtCTeDataSetXMLConvertException.
    std::unique_ptr<TqvtCTeDataSet> ConverteXmlparaDataSet(const std::string& aXML);

    // --- configuration INI ---------------------------------------------------------------

    /// Loads every setting from the file (found as GetINIFilePath finds it),
    /// which then stays the configuration object.
    void LoadConfig(const std::string& aConfigFile);
    /// Loads every setting from the caller's object, which is neither kept
    /// nor freed; the configuration object is then an empty in-memory one.
    void LoadConfig(TCustomIniFile* aIniContent);
    /// Saves every setting to exactly the file named (relative names hang off
    /// the start-up folder), written whole or not at all, mode 0600; the file
    /// then stays the configuration object. Empty: into the current object.
    void SaveConfig(const std::string& aConfigFile);
    /// Saves every setting into the caller's object, which the caller writes out.
    void SaveConfig(TCustomIniFile* aIniContent);
    /// Checks the current settings, raising at the first failure; aConfigFile is not used.
    void CheckConfig(const std::string& aConfigFile);

    // --- server lists -------------------------------------------------------------------

    /// The address of a service for the component's state. A missing or
    /// empty one raises EqvtCTeAddressException "Servidor para %s não
    /// definido no arquivo: %s" with the error-log folder.
    std::string ObterEnderecoServico(TServicoCTe aServico);

    // --- look-ups the operations share ----------------------------------------------------

    /// "1.03" .. "3.00a".
    std::string VersaoManualStr() const { return TqvtCTEUtils::VersaoManualToStr(fVersaoManual_); }
    /// The schema folder of the current layout version, with a trailing "/".
    virtual std::string ObterDiretorioEsquemasCompleto();
    /// The CT-e namespace URI of the national layout.
    virtual std::string GetURIEsquema() const { return kURIEsquema; }
    /// The schema file the mapping file's "ValidarXML" section names for aComando.
    std::string GetXSDFileName(const std::string& aComando);
    /// Schema check of a request: by its own schema location when it names
    /// one, else by the schema of aComando (resolved even with validation off).
    void ValidarXMLCTe(const std::string& aXml, const std::string& aComando);

    // --- the road of a document: status, situation, signing, sending, receipt ---------------
    // (implemented in qvtCTeRoad.cpp)

    /// Status query of the state's CT-e service: the unwrapped answer.
    std::string StatusDoServico();
    /// Situation query of one CT-e by its access key: the unwrapped answer.
    /// With cStat 100 the service-taker file of a CT-e sent here is written.
    std::string ConsultarCT(const std::string& aChave);
    /// The answer element inside a SOAP envelope; the input when none is known.
    std::string Cte_DesenveloparSOAP(const std::string& aXML);
    /// Signs every CT-e of an enviCTe batch on its infCte. aXML is left
    /// accent-free and compressed; the signed batch is returned.
    virtual std::string AssinarCT(std::string& aXML);
    /// Signs aXml on its first Id attribute.
    virtual void AssinarXml(std::string& aXml);
    /// Signs the element named Id of aXml on its first Id attribute.
    virtual void AssinarXml(std::string& aXml, const std::string& Id);
    /// Text of the first attribute named Id anywhere in aXml.
    std::string GetReferenceInfo(const std::string& aXml);
    /// Sends a signed batch: the unwrapped answer of the reception service.
    virtual std::string EnviarCT(const std::string& aNumLote, const std::string& aLoteCTs);
    /// Receipt query of a sent batch: the unwrapped answer.
    std::string ConsultarRecibo(const std::string& aNumRecibo);
    /// The checks before sending; returns the caller's batch unchanged.
    std::string ValidarLoteParaEnvio(const std::string& aNumLote, const std::string& aLoteCTs);
    /// The receipt number of an answer, "" when none.
    std::string ExtrairRecibo(const std::string& aXML);
    /// The protocol number of an answer, "" when none.
    std::string ExtrairProtocolo(const std::string& aXML);
    /// True when the authorised CT-e is signed and its digest matches its
    /// protocol; the problems go to aErrorList when given.
    bool ValidarArquivoXmlDestinatario(const std::string& aXml, TStringList* aErrorList);

    // --- cancellation and voiding (implemented in qvtCTeCancelamento.cpp) ---------------------

    /// Cancels an authorised CT-e through the older cancellation message
    /// (layouts "1.03" and "1.04"), signed on its infCanc; the answer comes
    /// back as the whole SOAP envelope. With cStat 101 and logs on disk the
    /// service taker's <key>-can.xml is written (only for a 44-digit key).
    /// Every failure reaches the caller as EqvtCTeException.
    std::string CancelarCT(const std::string& aChave, const std::string& aNumProtocolo,
                           const std::string& aJustificativa);
    /// Cancels an authorised CT-e by event (110111) through the events
    /// component, with this component's settings; the answer as the events
    /// component gives it. With cStat 135 and logs on disk <key>-can.xml is
    /// written. Failures pass on as the events component raised them.
    std::string CancelarCTEvento(const std::string& aChaveCTe, const std::string& aNumProtocolo,
                                 const std::string& aJustificativa, const std::string& aDataHoraEvento,
                                 const std::string& aSequenciaEvento);
    /// Voids the numbers aCTIni to aCTFin of a series, signed on its infInut:
    /// the unwrapped answer. With cStat 102 and logs on disk the voiding file
    /// <voiding id>-inut.xml is written, best effort. The checks before the
    /// exchange raise as they are; failures of the exchange reach the caller
    /// as EqvtCTeException.
    std::string InutilizarCT(const std::string& aAno, const std::string& aCNPJ, const std::string& aModelo,
                             const std::string& aSerie, const std::string& aCTIni, const std::string& aCTFin,
                             const std::string& aJustificativa);

    // --- service-taker files and e-mail (implemented in qvtCTeTomador.cpp) -----------------------
    // Failures pass on as raised, after their telemetry report.

    /// The service taker's cteProc of a CT-e (a 44-digit key) from its
    /// batch-sending log and its receipt- or situation-query log (each a path,
    /// a file of the log folder or the XML itself), saved to aSalvarComo when
    /// given; the key's pointer file is used up.
    std::string GerarXMLEnvioTomadorServico(const std::string& aIdCTe, const std::string& aLogEnvLote,
                                            const std::string& aLogConsReciboOuChave, const std::string& aSalvarComo);
    /// The service taker's procEventoCTe of an event, built by the events component.
    std::string GerarXmlEventoDestinatario(const std::string& aIDCTe, const std::string& aLogEnvio,
                                           const std::string& aLogRetorno, TEventoKind aTpEvento,
                                           const std::string& aSalvarComo);
    /// The service taker's cancellation file from the request and answer logs
    /// of a cancellation (by message or by event), saved to aSalvarComo, or
    /// while logs are saved to disk to <key>-can.xml in the service-taker
    /// folder (only for a 44-digit key); fires OnXmlcanDestinatario when a file is written.
    std::string GerarXmlCancelamentoDestinatario(const std::string& aIDCTe, const std::string& aContentLogPedCanc,
                                                 const std::string& aContentLogRetCanc, const std::string& aSalvarComo);
    /// E-mails an authorised CT-e (a 44-digit key) to the service taker
    /// (EmailDestinatario of the e-mail settings) with its companion files and,
    /// when AnexarDactePDF, its DACTE as PDF. The files are gathered in a
    /// fresh private folder of this call, removed afterwards. True when sent;
    /// a failed mail raises EqvtCTeEnvioEmail.
    bool EnviarConhecimentoTomador(const std::string& aIdCTe, const std::string& aLogEnvLote,
                                   const std::string& aLogConsRecibo);
    /// E-mails the given files (the DACTE PDF, the XML, and a comma-separated
    /// list of others) to the service taker; false when the sending fails.
    bool EnviarConhecimentoTomadorAnexos(const std::string& aCaminhoXML, const std::string& aCaminhoPDF,
                                         const std::string& aAnexos);

    // --- DF-e distribution (implemented in qvtCTeDFe.cpp) -----------------------------------

    /// Distribution query of the documents that concern aCNPJCPF (14
    /// characters: a CNPJ, 11: a CPF): those after the NSU aNSU (nkUltimo) or
    /// the one with that NSU (nkEspecifico). aCodigoUF goes into the request
    /// as given. Returns the whole SOAP envelope of the answer.
    std::string ConsultarDistribuicaoDFe(const std::string& aCodigoUF, const std::string& aCNPJCPF,
                                         const std::string& aNSU, TNSUKind aTipoNSU);
    /// Writes every document of a distribution answer with cStat 138 to
    /// aDiretorio (empty: the service-taker folder) as <Id>-DFe.xml, in
    /// document order; any other answer writes nothing. The documents are
    /// unpacked before any file is written: when together they exceed
    /// MaxSizeTotalXMLDescompactado bytes, EqvtCteDescompactarXMLException is
    /// raised and nothing is written. An Id outside [A-Za-z0-9]{1,64} raises
    /// before its file is touched; the first failing document stops the
    /// loop, files already written (those before it) stay.
    void TratarXMLRetornoDFe(const std::string& aXML, const std::string& aDiretorio);
    /// The document packed in aXML (Base64 of a gzip stream). Every failure
    /// raises EqvtCteDescompactarXMLException "Ocorreu um erro ao
    /// descompactar o XML: ..."; an unpacked text above
    /// MaxSizeXMLDescompactado bytes is refused.
    std::string DescompactarXMLZip(const std::string& aXML);
    /// Largest document DescompactarXMLZip unpacks, in bytes; 64 MiB from construction.
    size_t MaxSizeXMLDescompactado() const { return fMaxSizeXMLDescompactado_; }
    void SetMaxSizeXMLDescompactado(size_t Value) { fMaxSizeXMLDescompactado_ = Value; }
    /// Largest sum of the documents TratarXMLRetornoDFe unpacks from one
    /// answer, in bytes; 256 MiB from construction. An answer at the size cap
    /// of a post could otherwise write tens of GB.
    size_t MaxSizeTotalXMLDescompactado() const { return fMaxSizeTotalXMLDescompactado_; }
    void SetMaxSizeTotalXMLDescompactado(size_t Value) { fMaxSizeTotalXMLDescompactado_ = Value; }
    /// MaxSizeTotalXMLDescompactado from construction.
    static constexpr size_t kMaxSizeTotalXMLDescompactadoPadrao = 256u * 1024u * 1024u;
    /// The largest delivery photo EnviarComprovanteEntrega hashes (a
    /// phone's photo takes a few MB).
    static constexpr size_t kMaxBytesImagemEntrega = 32u * 1024u * 1024u;

    // --- events (implemented in qvtCTeOperacoesEventos.cpp) ----------------------------------
    // Each copies this component's settings into the events component first
    // (AtualizaDadosCTeEventos) and hands back what the events component
    // returns; failures reach the caller as the events component raised them,
    // after one telemetry report.

    /// The correction letter of a key around the detail aXmlEvento (an evCCeCTe).
    std::string EnviarCCe(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                          const std::string& aXmlEvento, const std::string& aSequenciaEvento);
    /// A whole correction-letter event, as GerarXMLCCeporTX2 makes it.
    std::string EnviarCCe(const std::string& aXmlEvento);
    /// The service taker's disagreement; aObservacao of 15 to 255 characters.
    std::string EnviarDesacordo(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                const std::string& aObservacao, const std::string& aSequenciaEvento);
    std::string GerarXMLEventoMultimodal(const std::string& aChaveCTe, const std::string& aRegistro,
                                         const std::string& aNumDocumento, const std::string& aDataHoraEvento,
                                         const std::string& aSequenciaEvento);
    std::string EnviarEventoMultimodal(const std::string& aXmlMultimodal);
    /// E-mails a correction letter: aCCe is its file, or the key of one filed
    /// in the service-taker folder as <key>-cce.xml.
    void EnviarCCeTomador(const std::string& aCCe);
    /// Failures raise EqvtCTeSignatureException with the caught message.
    virtual std::string AssinarEPEC(const std::string& aXMLEpec);
    std::string EnviarEPEC(const std::string& aEPECAssinado);
    std::string MontarEPEC(const std::string& aLoteCTeNormal, const std::string& aDataHoraEvento,
                           const std::string& aJustificativaEvento);
    /// The unsigned correction-letter event of a CC-e TX2 file.
    std::string GerarXMLCCeporTX2(const std::string& aTX2File);

    /// Registers the delivery of an authorised CT-e (110180). The hash
    /// covers the key followed by the Base64 of the image file
    /// aPathImagemEntrega (or of that text itself when no such file exists).
    /// aListaChavesNFe: NF-e keys separated by ";" (or by the character
    /// after the first key). The image is read only when it is a regular
    /// file of at most kMaxBytesImagemEntrega bytes; another (a device, a
    /// pipe, a larger file) raises EInOutError before anything is sent.
    std::string EnviarComprovanteEntrega(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                         const std::string& aNumProtocolo, const std::string& aDataHoraEntrega,
                                         const std::string& aDocumentoPessoa, const std::string& aNomePessoa,
                                         const std::string& aLatitude, const std::string& aLongitude,
                                         const std::string& aPathImagemEntrega, const std::string& aListaChavesNFe,
                                         const std::string& aSequenciaEvento);
    /// Cancels a delivery receipt (110181).
    std::string CancelarComprovanteEntrega(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                           const std::string& aNumProtocolo, const std::string& aNumProtocoloCE,
                                           const std::string& aSequenciaEvento);

    // --- printing of the DACTE (qvtCTeImpressao.cpp) ----------------------------------------
    // The parameter text is built from DacteSettings, adapted to the layout of
    // the XML and handed to the DACTE printer with the XML; an existing
    // ArquivoRtm replaces both templates. A version mismatch raises
    // EqvtCTeVersaoManualException unchanged; any other failure EqvtCTeException.

    void ImprimirDACTE(const std::string& XML, const std::string& ArquivoRtm, const std::string& Impressora);
    void VisualizarDACTE(const std::string& XML, const std::string& ArquivoRtm);
    /// Previews a CT-e that is not authorised yet, with the preview phrases.
    void PreverDACTE(const std::string& XML, const std::string& ArquivoRtm);
    void EditarModeloDACTE(const std::string& XML, const std::string& ArquivoRtm);
    /// aFormataExportacao other than 1 also becomes FormatoExportacao.
    void ExportarDACTEParaPDF(const std::string& XML, const std::string& ArquivoRtm, const std::string& FileName,
                              int aFormataExportacao);

    // --- printing of the correction letter (qvtCTeImpressao.cpp) ------------------------------
    // The parameter text is built from DacteSettings, adapted to the layout of
    // aXmlCCe and handed to the events component with the XML; an existing
    // ArquivoRtm replaces the configured template. A version mismatch raises
    // EqvtCTeVersaoManualException unchanged; any other failure
    // EqvtCTeCCeException (EqvtCTeException for ExportarCCe).

    virtual void ImprimirCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm, const std::string& aImpressora);
    virtual void VisualizarCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm);
    virtual void EditarModeloCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm);
    /// aFormataExportacao other than 1 also becomes FormatoExportacao.
    virtual void ExportarCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm, const std::string& FileName,
                             int aFormataExportacao);

    /// Owned objects, made on first use.
    TDacteSettings* GetDacteSettings();
    /// The DACTE printer, over this component's automation server objects.
    /// Every call hands it the error-log folder and pushes the host's report
    /// programs into the server's print settings.
    TqvtCTeDacte* GetDacteCTe();
    TqvtCTeXmlUtils& GetXmlUtil();
    /// The events component, made on first use with this component's
    /// automation-server objects (its telemetry goes through them).
    TqvtCTeEventos* GetCTeEventos();

    /// Also set on the events component (made when it does not exist yet).
    void SetSalvarLogsEmDisco(bool Value) override;
    void SetOnLogContent(TOnLogContentEvent Value) override;
    /// Print parameters as name=value lines.
    TStringList* PrintSettings() const { return FPrintSettings_.get(); }

protected:
    /// Fills the state list with the 27 lines of UFS_CODIGOS.
    void LoadLocal() override;
    /// Copies this component's settings into the events component; every
    /// event operation calls it first, so an event always goes out with the
    /// settings of the moment (state, CNPJ, environment, folders, certificate,
    /// and the proxy, time-out, TLS and diagnostic settings of every post).
    virtual void AtualizaDadosCTeEventos();

    /// Runs aCorpo as the public operation aAcao under aPolitica (see the
    /// header comment) and returns its result.
    template <class Corpo>
    auto ExecutarOperacao(const std::string& aAcao, const TPoliticaOperacao& aPolitica, Corpo&& aCorpo)
        -> std::invoke_result_t<Corpo&>;

    /// Renames both server lists for the operating mode, in the folders where they lie.
    void ConfigurarModoOpecarao();
    /// Refreshes the server lists when either is four or more hours old (or
    /// missing). Never raises a library exception.
    void UpdateIniServidores();
    /// Copies a file, whole or not at all. A missing source or an existing
    /// target copies nothing; a copy that fails (a full disk, say) leaves
    /// nothing behind and raises EqvtCTeException (error-log folder).
    void CopiaArquivo(const std::string& aOrigem, const std::string& aDestino);

    void CarregarConfiguracoes(TCustomIniFile& aIni);
    /// The mapping file of the current layout in the schema folder, found
    /// whatever the capitals of its name. A layout without its mapping file
    /// raises EqvtCTeFileNotFoundException "Arquivo de mapeamento "%s" não
    /// encontrado." naming the file looked for.
    std::string ArquivoMapeamento();
    void SalvarConfiguracoes(TCustomIniFile& aIni);

    // Print parameters and layout adaptation (qvtCTeImpressao.cpp).
    /// Rebuilds PrintSettings from DacteSettings and the component's settings.
    void LoadConfiguracoesImpressao();
    /// LoadConfiguracoesImpressao for an export in format aFormato (kept as
    /// the component's export format when not PDF) to aArquivo, when given.
    void PrepararExportacao(const std::string& aArquivo, int aFormato);
    /// The layout of an XML to print by its versao attribute: 3.00, 2.00,
    /// 1.04, 1.03 in that order; vm300 when none.
    TVersaoManualCTe GetVersaoManualXML(const std::string& aXml) const;
    /// Raises EqvtCTeVersaoManualException unless the XML's layout suits this component's.
    void ValidaVersaoXML(TVersaoManualCTe aVersaoXml);
    /// Points the parameters at the folders of a DACTE's layout.
    void AutoConfigurarImpressao(const std::string& aXml);
    /// Points the parameters at the folders of a correction letter's layout.
    void AutoConfigurarImpressaoeEvento(const std::string& aXml);
    /// The parameters of layout aVersao when the configured templates lie in
    /// the templates folder; only the compatibility check otherwise. True when switched.
    bool TrocarVersaoImpressao(TVersaoManualCTe aVersao, TVersaoManualCTe aVersaoXml, bool aCCe);

    // Building blocks of the road (qvtCTeRoad.cpp).
    void PrepararXMLAssinar(std::string& aXml);
    void ValidaNumCTs(const std::string& aLote);
    void VerificaCTsIguais(const std::string& aLote);
    int GetNumCTs(const std::string& aLote);
    std::string GetCT(int Index, const std::string& aLote);
    void ValidarTamanhoArquivoEnvio(const std::string& aLote);
    void ValidaAssinatura(const std::string& aLote);
    void SaveFileChavesTemporario(const std::string& aLogEnvio);
    /// The same from aLote, the batch the log was just written from, read.
    void SaveFileChavesTemporario(const std::string& aLogEnvio, XmlDocument& aLote);
    void SaveFileTemporario(const std::string& aNomeArquivo, const std::string& aLogEnvio);
    /// The pointer files of aNomesArquivo (receipts or keys), all naming the
    /// log aLogEnvio, each whole or absent, flushed to disk once together.
    void SaveFilesTemporarios(const std::vector<std::string>& aNomesArquivo, const std::string& aLogEnvio);
    void GerarXmlTomadorServico(TTipoGeracaoXMLTomador aTipo, const std::string& aChave,
                                const std::string& aRecibo, const std::string& aLogFileName);
    /// The keys of the batch sent here under the receipt aNumRecibo (from
    /// its pointer file and batch log); none when they are not known (logs
    /// not saved to disk, or no pointer file).
    std::vector<std::string> ChavesDoLote(const std::string& aNumRecibo);

    // Service-taker steps (qvtCTeTomador.cpp).
    /// Calls OnXmlcanDestinatario when bound.
    void DoOnXmlCanDestinatario(const std::string& aFileName, const std::string& aXML);
    /// The voiding file: "inutxml_dest.xml" with the signed inutCTe request
    /// first and the answer second (note the order of the arguments).
    std::string GerarXmlDestinatarioInutilizacao(const std::string& aResposta, const std::string& aRequisicao);

private:
    /// The list named for aModo in the folder of the current list.
    std::string NomeServidoresPorModo(const std::string& aAtual, const char* aBase, TModoOperacao aModo) const;
    void ReportarExcecao(const std::string& aAcao, const TPoliticaOperacao& aPolitica, const Exception& e);
    [[noreturn]] void Converter(const TPoliticaOperacao& aPolitica, const Exception& e);
    bool BaixarServidores(const std::string& aProducao, const std::string& aHomologacao);
    /// aSuplemento: the infCTeSupl the batch already gives the CT-e (empty
    /// when none); it is kept in place of the one the server list would add.
    /// aModeloLimpo: the template "assinar_ct.xml" after LimparXML.
    std::string AssinarCTeDoLote(const std::string& aCTe, const std::string& aSuplemento,
                                 const std::string& aModeloLimpo);
    void AplicarRegrasTipoEmissao(const std::string& aXml);
    void AdicionarQrCode(std::string& aXml);
    std::string PastaTomadorServico();
    /// aXml signed on its element aElemento (the reference is its first Id)
    /// and cleaned; a failure raises EqvtCTeSignatureException.
    std::string AssinarRequisicao(const std::string& aXml, const char* aElemento);
    std::string PedidoCancelamento(const std::string& aChave, const std::string& aNumProtocolo,
                                   const std::string& aJustificativa);
    std::string PedidoInutilizacao(const std::string& aIdInutilizacao, const std::string& aAno,
                                   const std::string& aCNPJ, const std::string& aModelo, const std::string& aSerie,
                                   const std::string& aCTIni, const std::string& aCTFin,
                                   const std::string& aJustificativa);
    /// Writes the service taker's <key>-can.xml from two logs of the log
    /// folder when the answer log's first cStat is aCStat.
    void ArquivarCancelamento(const std::string& aChave, const std::string& aLogPedido,
                              const std::string& aLogResposta, const char* aCStat);
    void ArquivarInutilizacao(const std::string& aIdInutilizacao, const std::string& aEnvelope,
                              const std::string& aResposta);
    /// The DACTE of aXml exported to the PDF file aArquivo.
    void ExportarDactePdfTomador(const std::string& aXml, const std::string& aArquivo);
    /// ValidaAssinatura with aLido, aLote read as XML (white space kept), or null.
    void ValidaAssinatura(const std::string& aLote, const XmlDocument* aLido);
    /// ValidarLoteParaEnvio with aLido, aLoteCTs read as XML (white space
    /// kept), or null.
    std::string ValidarLoteParaEnvio(const std::string& aNumLote, const std::string& aLoteCTs,
                                     const XmlDocument* aLido);
    /// Posts to the service's address with its SOAP literals (timing
    /// telemetry included): the answer as it arrived, read once.
    TqvtCTeRespostaSefaz PostarServico(TServicoCTe aServico, const std::string& aEnvelope, const std::string& aAcao);
    /// The answer element a posted answer holds (as Cte_DesenveloparSOAP
    /// finds it, from the answer already read); the text as it arrived when
    /// there is none or the text is no XML. Never raises.
    std::string DesenveloparResposta(TqvtCTeRespostaSefaz& aResposta);
    /// Logs the reception answer aResposta (unwrapped from aPosta) as "rec"
    /// and, when it is the reception's answer, leaves the receipt's pointer;
    /// when either cannot be written after the state accepted the batch, the
    /// exception names the receipt, the one way left to the batch's protocols.
    void GuardarRetornoEnvio(const TqvtCTeRespostaSefaz& aPosta, const std::string& aResposta,
                             const std::string& aNumLote, const std::string& aLogEnvio);
    std::string RequisicaoDistribuicaoDFe(const std::string& aCodigoUF, const std::string& aCNPJCPF,
                                          const std::string& aNSU, TNSUKind aTipoNSU);
    std::string PastaDocumentosDFe(const std::string& aDiretorio);
    /// The documents of aDocZips unpacked, in order, their sum checked
    /// against MaxSizeTotalXMLDescompactado; the first that cannot be
    /// unpacked ends the list and is left in aFalha.
    std::vector<std::string> DescompactarDocumentosDFe(const XmlNodeList& aDocZips, std::exception_ptr& aFalha);
    void SetParametroImpressao(const std::string& aNome, const std::string& aValor);
    template <class E, class Corpo>
    void OperacaoImpressao(const std::string& aAcao, Corpo&& aCorpo);
    void OperacaoDACTE(const std::string& aXml, const std::string& ArquivoRtm,
                       const std::function<void(TqvtCTeDacte&)>& aOperacao);
    void OperacaoCCe(const std::string& aXmlCCe, const std::string& ArquivoRtm,
                     const std::function<void(TqvtCTeEventos&)>& aOperacao);

    int fMaxSizeLoteEnvio_ = 500;
    std::string fDiretorioXmlTomadorServico_;
    std::unique_ptr<TqvtCTeXmlUtils> FXmlUtil_;
    std::unique_ptr<TqvtCTeEventos> FCTeEventos_;
    bool FAnexarDactePdf_ = true;
    std::unique_ptr<TDacteSettings> FDacteSettings_;
    std::unique_ptr<TStringList> FPrintSettings_;
    std::unique_ptr<TqvtCTeDacte> FDacteCTe_;
    std::vector<std::string> fComandoImpressao_{"lp"};
    std::vector<std::string> fComandoVisualizacao_;
    std::vector<std::string> fComandoEdicao_;
    TVersaoManualCTe fVersaoManual_ = vm300;
    TOnGenerateXMLTomadorServico FOnGenerateXMLTomadorServico_;
    TOnXmlcanDestinatarioEvent fOnXmlCanDestinatario_;
    TModoOperacao FModoOperacao_ = moNormal;
    TOnXmlEveDestinatarioEvent FOnXmlEveDestinatario_;
    bool FAtualizarArquivoServidores_ = true;
    std::string fEnderecoAtualizacaoServidores_;
    std::string fPortalNacionalProducao_ = "https://www.cte.fazenda.gov.br/portal";
    std::string fPortalNacionalHomologacao_ = "https://hom.cte.fazenda.gov.br/portal";
    size_t fMaxSizeXMLDescompactado_ = TqvtMirelUtils::kDefaultMaxDecompressedSize;
    size_t fMaxSizeTotalXMLDescompactado_ = kMaxSizeTotalXMLDescompactadoPadrao;
};

// --- the operation frame -----------------------------------------------------------

template <class Corpo>
auto TqvtCTe::ExecutarOperacao(const std::string& aAcao, const TPoliticaOperacao& aPolitica, Corpo&& aCorpo)
    -> std::invoke_result_t<Corpo&>
{
    if (aPolitica.ping)
        SendTelemetryPing(aAcao);
    try {
        return aCorpo();
    } catch (const Exception& e) {
        ReportarExcecao(aAcao, aPolitica, e);
        if (aPolitica.conversao)
            Converter(aPolitica, e);
        throw;
    }
}

} // namespace qvt
