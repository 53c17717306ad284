#pragma once
// TqvtCTeEventos: the events component. The main component TqvtCTe makes it
// on first use and copies its settings into it before every event call; it
// turns an event detail into a signed eventoCTe, posts it to the state's
// event reception service, hands back the unwrapped answer, reports
// telemetry and, when the event was registered, files the procEventoCTe for
// the service taker.
//
// The road of an event, which every sender follows:
//   checks of the sender, certificate check, MontarXmlEvento, AssinarEvento,
//   ValidaAssinatura, "ped-eve" log, post (timing telemetry), then
//   ReceberRetorno: unwrap (result telemetry), "eve" log of the answer as it
//   arrived, the answer refused when it is none (a SOAP Fault, an HTTP error
//   page, a text cut short or not XML) or when it is about another event (its
//   chCTe, tpEvento or nSeqEvento not the ones sent), the service taker's file on the
//   sender's success code read from the parsed answer, the unwrapped answer.
// The steps from the signing on stand in one frame (AssinarETransmitirEvento,
// TransmitirEvento, ReceberRetorno) that each sender calls with what is its
// own (TEnvioEvento): a mend of a step is made once for every sender.
// The first failing step raises and the later steps do not run. An answer
// with another status than the sender's success code is no failure: it is
// logged and returned. Once the state has registered the event, a log or
// file that cannot be written raises EqvtCTeEventosException naming its
// protocol and status; no failure reaches the host as the platform's bare
// file error.
//
// The event is normalised (line breaks removed, compressed) before it is
// signed, and the signed text carries no XML declaration and no line break,
// so the text that is signed is the text that is logged and sent.
//
// Two pairs of automation-server objects: the component's own (made at
// construction, settings pushed at every use) signs and posts; the owner's,
// given to the constructor and not owned, carries the telemetry.

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeType.h"
#include "service/qvtCTeEventosBase.h"

#include <functional>
#include <memory>
#include <string>

namespace qvt {

class TqvtMirelX;
class TqvtMirelUtils;
class TStringList;
class TqvtXSDDatasetCTe;
class TqvtXsdCTeDados;

/// The correction letter's print settings the main component copies into
/// the events component before each event call. The print operations read
/// Params, not this object.
class TqvtImpressaoCCeSettings {
public:
    const std::string& LogotipoEmitente() const { return fLogotipoEmitente_; }
    void SetLogotipoEmitente(const std::string& Value) { fLogotipoEmitente_ = Value; }
    const std::string& ModeloRTM() const { return fModeloRTM_; }
    void SetModeloRTM(const std::string& Value) { fModeloRTM_ = Value; }
    /// 1 from construction.
    int QtdeCopias() const { return fQtdeCopias_; }
    void SetQtdeCopias(int Value) { fQtdeCopias_ = Value; }
    const std::string& SalvarComo() const { return fSalvarComo_; }
    void SetSalvarComo(const std::string& Value) { fSalvarComo_ = Value; }
    const std::string& Impressora() const { return fImpressora_; }
    void SetImpressora(const std::string& Value) { fImpressora_ = Value; }
    const std::string& LineDelimiter() const { return fLineDelimiter_; }
    void SetLineDelimiter(const std::string& Value) { fLineDelimiter_ = Value; }
    /// "ModeloRTM=", "LogotipoEmitente=" and "QtdeCopias=" lines, each ended by CR LF.
    std::string GetParams() const;

private:
    std::string fLogotipoEmitente_;
    std::string fModeloRTM_;
    int fQtdeCopias_ = 1;
    std::string fSalvarComo_;
    std::string fImpressora_;
    std::string fLineDelimiter_;
};

/// EPEC errors of the events component.
QVT_DECLARE_CTE_EXCEPTION(EqvtCTeEpecException, EqvtCTeException)

class TqvtCTeEventos : public TqvtEventos {
public:
    /// Event types of the national layout this component sends.
    static constexpr const char* kTpCCe = "110110";
    static constexpr const char* kTpCancelamento = "110111";
    static constexpr const char* kTpEPEC = "110113";
    static constexpr const char* kTpMultimodal = "110160";
    static constexpr const char* kTpDesacordo = "610110";
    /// The failure after a registered event: protocol, cStat, the failure's message.
    static constexpr const char* kMensagemEventoRegistrado =
        "O evento foi registrado com o protocolo %s (cStat %s), mas não foi possível gravar o retorno: %s";

    /// AOwner is ignored (only TqvtCTe makes this component and frees it);
    /// aMirel and aUtils are the owner's objects, used for telemetry only;
    /// either may be null, which drops the reports.
    TqvtCTeEventos(TComponent* AOwner, TqvtMirelX* aMirel, TqvtMirelUtils* aUtils);
    ~TqvtCTeEventos() override;
    std::string ClassName() const override { return "TqvtCTeEventos"; }

    /// The component version, reported to telemetry only.
    const std::string& VersaoProduto() const { return FVersaoProduto_; }
    void SetVersaoProduto(const std::string& Value) { FVersaoProduto_ = Value; }
    /// Fired after a service taker's event file is written, with its path and XML.
    const TOnXmlEveDestinatarioEvent& OnXmlEveDestinatario() const { return fOnXmlEveDestinatario_; }
    void SetOnXmlEveDestinatario(TOnXmlEveDestinatarioEvent Value) { fOnXmlEveDestinatario_ = std::move(Value); }

    // --- the generic sender ---------------------------------------------------------

    /// Sends any event type (six digits) with aXmlEvento as its detail; the
    /// unwrapped answer. With cStat 135 and logs on disk the service taker's
    /// file of the type's kind is written (types without a kind write none).
    /// aLogEnv and aLogRet are not used.
    std::string EnviarEvento(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                             const std::string& aTpEvento, const std::string& aNumSeqEvento,
                             const std::string& aXmlEvento, const std::string& aLogEnv = "",
                             const std::string& aLogRet = "");
    /// The procEventoCTe of a sent event and its answer (each given as a log
    /// file name or as the XML itself): written to aSalvarComo when given,
    /// else (while logs are saved to disk) to the service taker's folder as
    /// <aIDCTe>-<kind>.xml, firing OnXmlEveDestinatario; returned in every
    /// case. aIDCTe must be a 44-digit key when it names the file.
    std::string GerarXMLEventoDestinatario(const std::string& aIDCTe, const std::string& aLogEnv,
                                           const std::string& aLogRet, TEventoKind aTpEvento,
                                           const std::string& aSalvarComo);

    // --- cancellation, disagreement, multimodal ----------------------------------------

    /// Cancels an authorised CT-e by event (110111). aLogEnvio and aLogRetorno
    /// receive the names (without folder) of the "ped-eve" and "eve" logs.
    std::string CancelarCTEvento(const std::string& aChave, const std::string& aNumProtocolo,
                                 const std::string& aJustificativa, const std::string& aDataHoraEvento,
                                 const std::string& aSequenciaEvento, std::string& aLogEnvio,
                                 std::string& aLogRetorno);
    /// The service taker's disagreement (610110) with aXmlEvento as the
    /// detail, sent to the state of the key; UF is back as it was afterwards.
    std::string EnviarDesacordo(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                                const std::string& aNumSeqEvento, const std::string& aXmlEvento,
                                const std::string& aLogEnv = "", const std::string& aLogRet = "");
    /// The unsigned multimodal registration event (110160).
    std::string GerarXMLEventoMultimodal(const std::string& aChave, const std::string& aRegistro,
                                         const std::string& aNumDocumento, const std::string& aDataHoraEvento,
                                         const std::string& aSequenciaEvento);
    /// Signs and sends an event made by GerarXMLEventoMultimodal.
    std::string EnvioMultimodalEvento(const std::string& aXml);

    // --- EPEC ------------------------------------------------------------------------------

    /// The unsigned EPEC event (110113) of the one CT-e of aLoteCTeNormal,
    /// which must have been issued with tpEmis 4.
    std::string MontarEPEC(const std::string& aLoteCTeNormal, const std::string& aDataHoraEvento,
                           const std::string& aJustificativaEvento);
    /// The EPEC event signed.
    std::string AssinarEPEC(const std::string& aXMLEpec);
    /// Validates, logs and sends a signed EPEC event; the unwrapped answer.
    /// With cStat 136 and logs on disk <key>-epec.xml is written.
    std::string EnviarEPEC(const std::string& aEpecAssinado);

    // --- correction letter (CC-e) -----------------------------------------------------------

    /// The correction letter's print settings; owned.
    TqvtImpressaoCCeSettings* ImpressaoCCeSettings() const { return FImpressaoCCeSettings_.get(); }
    void SetImpressaoCCeSettings(std::unique_ptr<TqvtImpressaoCCeSettings> Value);
    /// E-mail the correction letter's PDF with its XML.
    bool AnexarDactePDF() const { return FAnexarDacte_; }
    void SetAnexarDactePDF(bool Value) { FAnexarDacte_ = Value; }
    /// Print parameters, name=value lines.
    const std::string& Params() const { return FParams_; }
    void SetParams(const std::string& Value) { FParams_ = Value; }
    /// The authorised correction letter (event, answer, protocol) to print.
    const std::string& XMLCCe() const { return FXMLCCe_; }
    void SetXMLCCe(const std::string& Value) { FXMLCCe_ = Value; }
    /// The print data of the last print (section "DACTE" of the CC-e mapping file).
    TqvtXsdCTeDados* Dados() const { return FDados_.get(); }

    /// The unsigned correction-letter event of a CC-e TX2 file, made by the
    /// correction-letter dataset component with this component's layout and
    /// CC-e mapping file. Its errors pass unchanged.
    std::string GerarXMLCCeporTX2(const std::string& aTX2File);
    /// Signs and sends a whole correction-letter event (an infEvento as
    /// GerarXMLCCeporTX2 makes it): the unwrapped answer. With cStat 135 and
    /// logs on disk <chCTe>-cce.xml is written.
    std::string EnviarCCe(const std::string& aXmlEvento);
    /// Builds the correction-letter event (110110) of a key around the
    /// detail aXmlEvento (an evCCeCTe), signs and sends it.
    std::string EnviarCCe(const std::string& aChaveCTe, const std::string& aDataHoraEvento,
                          const std::string& aNumSeqEvento, const std::string& aXmlEvento,
                          const std::string& aLogEnv, const std::string& aLogRet);
    /// E-mails a correction-letter file (and, with AnexarDactePDF, its PDF
    /// exported from that very file) to the e-mail settings' recipient.
    /// Every failure raises EqvtCTeCCeException "Erro ao enviar CCe ao
    /// Tomador: " + the message.
    void EnviarCCeTomador(const std::string& aFileName);
    /// Print, preview, export (to the "SalvarComo" parameter) or open the
    /// template of the correction letter in XMLCCe, with the parameters of
    /// Params. Print and template editing raise EqvtCTeCCeException,
    /// preview and export EqvtCTeException, with the inner message.
    void ImprimirCCe();
    void VisualizarCCe();
    void ExportarCCe();
    void EditarModeloCCe();
    /// True when the first cStat inside the answer of an event (file name or
    /// XML text) is 135 or 136.
    bool CheckXmlAutorizado(const std::string& aXMLRet);
    /// Raises EqvtCTeEventosException "A CCe não está Autorizada." when
    /// CheckXmlAutorizado is false.
    void CheckXmlImpressao(const std::string& aXml);

    /// The state code of a state number (43 gives "RS"); 90 and 91 give "DF",
    /// any other number an empty text.
    static std::string CodigoUF_To_SiglaUF(int aCodigo);

protected:
    /// The template aXMLFileName of the events' layout version and state
    /// (<templates>/<version>/<UF>/), or of the version's EPEC folder for a
    /// name that begins "..\EPEC\"; accents removed.
    std::string LoadTemplate(const std::string& aXMLFileName) override;
    /// The unsigned eventoCTe body (infEvento) of a detail. For the EPEC type
    /// the key and the issuer come from aXmlCTe and cOrgao from the EPEC
    /// folder's Contingencia.ini; otherwise from the arguments and the settings.
    virtual std::string MontarXmlEvento(const std::string& aXmlCTe, const std::string& aXmlEvento,
                                        const std::string& aChaveCTe, const std::string& aTpEvento,
                                        const std::string& aDataHoraEvento, const std::string& aSeqEvento);
    /// The event wrapped by the signing template, normalised and signed on
    /// its infEvento; no declaration, no line break.
    virtual std::string AssinarEvento(const std::string& aXmlEvento, const std::string& aTemplate,
                                      bool aRemoverAcentos);
    /// Raises when the signed event carries no signature.
    void ValidaAssinatura(const std::string& aXmlAssinado);
    /// The SOAP envelope of a signed event.
    std::string GetSoapEnvelope_EnviarEvento(const std::string& aXmlAssinado);
    /// The event reception address of the state; EqvtCTeAddressException when there is none.
    std::string GetEnviarEventoAddress();
    /// The schema file the mapping file names for aComando.
    std::string GetXSDFileName(const std::string& aComando);

    // Telemetry through the owner's object. A failed report leaves a line in
    // the error-log folder's cte_exception.log and the event goes on.
    void SendTelemetryTiming(const std::string& action, long long durationMs, const std::string& origin);
    void SendTelemetryCommunicationResult(const std::string& action, const std::string& cStat,
                                          const std::string& message);
    void SendTelemetryCommunicationResultXpath(const std::string& action, const std::string& xml,
                                               const std::string& xpath);
    void DoOnXmlEveDestinatario(const std::string& aFileName, const std::string& aXML);

    // Steps of the road the senders share (also for the senders added later).

    /// Log of the base: a log that cannot be written (a full disk, say)
    /// raises EqvtCTeLogException with the error-log folder, not the
    /// platform's file error.
    std::string LogEvento(const std::string& aConteudo, const std::string& aNome, const std::string& aID,
                          const std::string& aLogFileName = "");
    /// Schema check of a signed event while validation before sending is on.
    void ValidarEsquemaEvento(const std::string& aXmlAssinado);
    /// Posts an envelope to an address of the event reception service: the
    /// answer as it came, read once (an error status or a broken transfer
    /// included, to be logged and then refused).
    TqvtCTeRespostaSefaz PostarEvento(const std::string& aEndereco, const std::string& aEnvelope);
    /// cStat and xMotivo of an answer to telemetry (empty when the answer is no XML).
    void RelatarResultado(const std::string& aAcao, const std::string& aResposta);
    /// The service taker's file when logs are saved to disk and the first
    /// cStat of the parsed answer's retEventoCTe is aCStatSucesso; a key that
    /// is not 44 digits writes nothing. aRetorno: the unwrapped answer.
    void ArquivarParaTomador(const std::string& aChave, const std::string& aXmlAssinado,
                             const TqvtCTeRespostaSefaz& aResposta, const std::string& aRetorno,
                             const std::string& aCStatSucesso, TEventoKind aTipo);

    /// What differs between the senders on the road of an event once it is
    /// built: how it is signed, logged and posted, and how its answer is kept.
    struct TEnvioEvento {
        std::string acao {};               ///< telemetry action
        std::string idLog {};              ///< id of the "ped-eve" and "eve" logs (empty: none)
        bool logNomeado = false;           ///< the logs get their names from GetLogFileName
        bool arquivar = true;              ///< the event has a service taker's file
        std::string chave {};              ///< the key that names that file
        const char* cStatSucesso = "135";  ///< the status the file is written on
        TEventoKind tipo = ekCCe;          ///< the file's kind
        bool removerAcentos = true;        ///< accents removed before signing
        bool epec = false;                 ///< the EPEC's envelope, its address read before it is built
    };
    /// The road of a built event for the senders that check its signature,
    /// in this order: signs it (AssinarEvento with "assinarEvento.xml"),
    /// checks the signature (ValidaAssinatura), logs the request
    /// (LogPedidoEvento), then TransmitirEvento.
    std::string AssinarETransmitirEvento(const std::string& aEvento, const TEnvioEvento& aEnvio);
    /// Logs a signed event as "ped-eve" under aEnvio.idLog; the log's file name.
    std::string LogPedidoEvento(const std::string& aXmlAssinado, const TEnvioEvento& aEnvio);
    /// Logs one message of a sender's exchange (aNome: "ped-eve", "eve")
    /// under aEnvio.idLog, named by GetLogFileName when aEnvio asks for it;
    /// the log's file name.
    std::string LogDoEnvio(const std::string& aConteudo, const std::string& aNome, const TEnvioEvento& aEnvio);
    /// The road of a signed event whose request is logged: builds its
    /// envelope, posts it to the event reception address, reports how long
    /// that took under aEnvio.acao, then ReceberRetorno.
    std::string TransmitirEvento(const std::string& aXmlAssinado, const TEnvioEvento& aEnvio,
                                 std::string* aLogRetorno = nullptr);
    /// The steps after the post that every sender shares, in this order:
    /// unwraps the answer, reports its result, logs it as "eve" (as it
    /// arrived when it is no XML), refuses what is no answer of the service
    /// (EqvtCTeException), files it for the service taker. A log or file that
    /// cannot be written after the state registered the event raises
    /// EqvtCTeEventosException naming the protocol. The unwrapped answer;
    /// aLogRetorno, when given, receives the log's file name.
    std::string ReceberRetorno(const std::string& aXmlAssinado, const TqvtCTeRespostaSefaz& aResposta,
                               const TEnvioEvento& aEnvio, std::string* aLogRetorno = nullptr);

    // Correction-letter printing.
    virtual std::string GetFileModeloRTMCCe() const { return FModeloRTMCCe_; }
    /// The settings a print needs, collected into one EqvtCTeCCeException.
    virtual void CheckParams();
    /// The event's datasets (section "CCe") as details of the print data.
    virtual void CriarDatasetEventos();
    /// Fills the print settings list from ImpressaoCCeSettings (nothing in
    /// the component calls it; kept for hosts that subclass).
    virtual void LoadImpressaoCCeSettings();
    TStringList* PrintSettings() const { return FPrintSettings_.get(); }

private:
    void SendTelemetry(const std::function<void(TqvtMirelX&)>& report);
    void EnviarEmailCCe(const std::string& aFileName);
    std::string ParametroCCe(const std::string& aNome);
    /// The server object that runs the reports: the main component's, which
    /// carries the host's report programs, else this component's own.
    TqvtMirelX& ServidorRelatorios();
    void CarregarParametrosCCe();
    int ContarEventosCCe() const;
    void PreencherDadosCCe();
    template <class E, class Relatorio>
    void ImprimirCCeCom(Relatorio&& aRelatorio, bool aListaPrimeiro);
    std::string VersaoEvento() const;

    TqvtMirelX* FMirel_;
    TqvtMirelUtils* FUtils_;
    TOnXmlEveDestinatarioEvent fOnXmlEveDestinatario_;
    std::string FVersaoProduto_;
    std::unique_ptr<TqvtImpressaoCCeSettings> FImpressaoCCeSettings_;
    bool FAnexarDacte_ = false;
    std::string FParams_;
    std::string FModeloRTMCCe_;
    std::string FXMLCCe_;
    std::unique_ptr<TStringList> FPrintSettings_;
    std::unique_ptr<TqvtXsdCTeDados> FDados_;
    std::unique_ptr<TqvtXSDDatasetCTe> FEvento_;
};

} // namespace qvt
