#pragma once
// TqvtCustomCTe: the base of the CT-e main component and of the events
// component. It holds every setting a web-service operation needs, resolves
// the configured folders against the start-up folder, loads templates,
// validates XML against the national schemas, writes the exchange logs, makes
// the automation server's objects on first use (pushing every setting into
// the main one at each access), checks and lists certificates and sends usage
// telemetry.
//
// Two-step set-up: a constructor cannot reach a derived class's overrides, so
// the parts of the set-up that call virtual operations (filling the state
// list, setting the certificate kind) run in AfterConstruction(). The concrete
// component calls it at the end of its own constructor.
//
// Secrets (certificate password, PIN, proxy and SMTP passwords) go only into
// the automation server's settings; no log, message or report carries them.

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeRespostaSefaz.h"
#include "foundations/qvtCTeType.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/mirel/TelemetrySink.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/StringList.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvt {

/// The thirteen e-mail settings of a component: a plain holder with no
/// defaults (empty texts, 0, false), pushed into the automation server before
/// every use.
class TqvtEmailSettings {
public:
    virtual ~TqvtEmailSettings() = default;

    virtual std::string GetAssunto() const { return FEmailSettingsSubject_; }
    virtual bool GetAutenticacao() const { return FEmailSettingsAuthentication_; }
    virtual std::string GetCC() const { return FEmailSettingsCC_; }
    virtual std::string GetCCo() const { return FEmailSettingsBCC_; }
    virtual std::string GetEmailDestinatario() const { return FEmailDestinatario_; }
    virtual std::string GetEmailRemetente() const { return FEmailSettingsSenderEmail_; }
    virtual std::string GetMensagem() const { return FEmailSettingsMessage_; }
    virtual int GetPorta() const { return FEmailSettingsPort_; }
    virtual std::string GetSenha() const { return FEmailSettingsPassword_; }
    virtual std::string GetServidorSmtp() const { return FEmailSettingsServer_; }
    virtual std::string GetUsuario() const { return FEmailSettingsLogin_; }
    virtual int GetTimeOut() const { return FEmailSettingsTimeout_; }

    virtual void SetAssunto(const std::string& value) { FEmailSettingsSubject_ = value; }
    virtual void SetAutenticacao(bool value) { FEmailSettingsAuthentication_ = value; }
    virtual void SetCC(const std::string& value) { FEmailSettingsCC_ = value; }
    virtual void SetCCo(const std::string& value) { FEmailSettingsBCC_ = value; }
    virtual void SetEmailDestinatario(const std::string& value) { FEmailDestinatario_ = value; }
    virtual void SetEmailRemetente(const std::string& value) { FEmailSettingsSenderEmail_ = value; }
    virtual void SetMensagem(const std::string& value) { FEmailSettingsMessage_ = value; }
    virtual void SetPorta(int value) { FEmailSettingsPort_ = value; }
    virtual void SetSenha(const std::string& value) { FEmailSettingsPassword_ = value; }
    virtual void SetServidorSmtp(const std::string& value) { FEmailSettingsServer_ = value; }
    virtual void SetUsuario(const std::string& value) { FEmailSettingsLogin_ = value; }
    virtual void SetTimeOut(int value) { FEmailSettingsTimeout_ = value; }

    /// The body is HTML.
    bool GetConteudoHtml() const { return FEmailSettingConteudoHtml_; }
    void SetConteudoHtml(bool value) { FEmailSettingConteudoHtml_ = value; }
    /// PEM file of the certificate authorities that verify the SMTP server;
    /// empty keeps the system's bundle. A deployment setting of this library:
    /// the server is always verified, and TLS is required whenever a password
    /// is sent.
    const std::string& GetCaminhoCACertificados() const { return FEmailCaminhoCACertificados_; }
    void SetCaminhoCACertificados(const std::string& value) { FEmailCaminhoCACertificados_ = value; }

private:
    std::string FEmailDestinatario_;
    std::string FEmailSettingsSubject_;
    bool FEmailSettingsAuthentication_ = false;
    std::string FEmailSettingsCC_;
    std::string FEmailSettingsBCC_;
    std::string FEmailSettingsSenderEmail_;
    std::string FEmailSettingsMessage_;
    int FEmailSettingsPort_ = 0;
    std::string FEmailSettingsPassword_;
    std::string FEmailSettingsServer_;
    int FEmailSettingsTimeout_ = 0;
    std::string FEmailSettingsLogin_;
    bool FEmailSettingConteudoHtml_ = false;
    std::string FEmailCaminhoCACertificados_;
};

class TqvtCustomCTe : public TComponent {
public:
    /// A log was written: kind, document id, folder + file name.
    using TOnLogEvent = std::function<void(const std::string& aNome, const std::string& aID,
                                           const std::string& aFileName)>;
    /// A log was written: kind, document id, file name without folder, content.
    using TOnLogContentEvent = std::function<void(const std::string& aNome, const std::string& aID,
                                                  const std::string& aFileName, const std::string& aContent)>;

    /// The product version every component reports.
    static constexpr const char* kVersao = "11.1.52.5129";

    explicit TqvtCustomCTe(TComponent* AOwner);
    ~TqvtCustomCTe() override;
    std::string ClassName() const override { return "TqvtCustomCTe"; }

    /// Second step of the set-up: fills the state list (LoadLocal) and sets
    /// the certificate kind through its setter, so that the overrides of the
    /// concrete component run. Runs once; later calls do nothing.
    void AfterConstruction();

    // --- state list and state ------------------------------------------------

    virtual TStringList* GetLocalList() const { return fLocalList_.get(); }
    /// Takes the list (null leaves an empty one).
    virtual void SetLocalList(std::unique_ptr<TStringList> Value);
    virtual std::string GetLocal() const { return fLocal_; }
    /// Raises EqvtCTeException "Valor inválido para Local: %s" when no line of
    /// the state list has Value as its name (ASCII case ignored).
    virtual void SetLocal(const std::string& Value);
    /// The state's number from the state list ("35" for "SP"); "" when absent.
    virtual std::string GetLocalCode() const;
    /// Fills the state list with lines such as "SP=35".
    virtual void LoadLocal() = 0;

    // --- plain settings ----------------------------------------------------------

    virtual TAmbienteKind GetAmbiente() const { return fAmbiente_; }
    virtual void SetAmbiente(TAmbienteKind Value) { fAmbiente_ = Value; }
    /// "1" for production, "2" for homologation.
    virtual std::string GetTipoAmbiente() const;
    virtual std::string GetCNPJ() const { return fCNPJ_; }
    virtual void SetCNPJ(const std::string& Value);
    bool ValidarEsquemaAntesEnvio() const { return fValidarEsquemaAntesEnvio_; }
    virtual void SetValidarEsquemaAntesEnvio(bool Value) { fValidarEsquemaAntesEnvio_ = Value; }
    virtual bool GetIgnoreInvalidCertificates() const { return FIgnoreInvalidCertificates_; }
    virtual void SetIgnoreInvalidCertificates(bool Value) { FIgnoreInvalidCertificates_ = Value; }
    /// PEM file of the certificate authorities that the state servers' chains
    /// are verified against (they are not all in the system's bundle); empty
    /// keeps the system's bundle.
    const std::string& CaminhoCACertificados() const { return fCaminhoCACertificados_; }
    void SetCaminhoCACertificados(const std::string& Value) { fCaminhoCACertificados_ = Value; }
    virtual bool GetConexaoSegura() const { return fConexaoSegura_; }
    virtual void SetConexaoSegura(bool Value) { fConexaoSegura_ = Value; }
    virtual TCertificadoKind GetTipoCertificado() const { return FTipoCertificado_; }
    virtual void SetTipoCertificado(TCertificadoKind Value) { FTipoCertificado_ = Value; }
    virtual int GetTimeOut() const { return fTimeOut_; }
    virtual void SetTimeOut(int Value) { fTimeOut_ = Value; }
    virtual std::string GetMappingFileName() const { return fMappingFile_; }
    virtual void SetMappingFileName(const std::string& Value);
    /// The correction letter's mapping file. A name that named an existing
    /// file when set, or an absolute path, is used as given. Any other name
    /// (empty: "MappingCCeCTe.txt") lies in the layout's subfolder of the
    /// schema folder (the default "\Esquemas" when none is set), both taken
    /// when the name is read: a schema folder or layout set later counts.
    std::string MappingFileNameCCe() const;
    void SetMappingFileNameCCe(const std::string& Value);
    /// Always "11.1.52.5129"; the setter ignores its argument.
    std::string GetVersao() const { return kVersao; }
    void SetVersao(const std::string&) {}
    int FormatoExportacao() const { return fFormatoExportacao_; }
    void SetFormatoExportacao(int Value) { fFormatoExportacao_ = Value; }
    const std::string& SectionINI() const { return fSectionINI_; }
    void SetSectionINI(const std::string& Value) { fSectionINI_ = Value; }
    const std::string& Proxy() const { return fProxy_; }
    void SetProxy(const std::string& Value) { fProxy_ = Value; }
    /// Proxy user and password.
    const std::string& Usuario() const { return fUsuario_; }
    void SetUsuario(const std::string& Value) { fUsuario_ = Value; }
    const std::string& Senha() const { return fSenha_; }
    void SetSenha(const std::string& Value) { fSenha_ = Value; }
    /// PIN of the certificate's device.
    const std::string& PinCode() const { return fPinCode_; }
    void SetPinCode(const std::string& Value) { fPinCode_ = Value; }
    /// Certificate file and its password.
    const std::string& CaminhoCertificado() const { return FCaminhoCertificado_; }
    void SetCaminhoCertificado(const std::string& Value) { FCaminhoCertificado_ = Value; }
    const std::string& SenhaCertificado() const { return FSenhaCertificado_; }
    void SetSenhaCertificado(const std::string& Value) { FSenhaCertificado_ = Value; }
    /// Usage telemetry switch; on from construction.
    bool DiagnosticMode() const { return FDiagnosticMode_; }
    void SetDiagnosticMode(bool Value) { FDiagnosticMode_ = Value; }

    TVersaoManualCTe GetVersaoManualCustom() const { return fVersaoManualCustom_; }
    void SetVersaoManualCustom(TVersaoManualCTe Value) { fVersaoManualCustom_ = Value; }
    /// The layout version's text; "" for vm100.
    std::string VersaoManualStr() const;

    // --- folders and files --------------------------------------------------------
    // Stored as given; the getters resolve them against the start-up folder and
    // give an empty setting its default.

    /// Default "Log\"; created when missing.
    std::string GetDiretorioLog();
    void SetDiretorioLog(const std::string& Value) { fDiretorioLog_ = Value; }
    /// Default "LogErro\" (not stored); created when missing.
    std::string GetDiretorioLogErro();
    /// An empty Value is ignored; otherwise stored expanded and created.
    void SetDiretorioLogErro(const std::string& Value);
    /// Default: the user's own folder in the system's temporary folder
    /// (TqvtCTEUtils::PastaTemporariaPrivada, mode 0700); created (mode 0700)
    /// when missing.
    std::string GetDiretorioTemporario();
    /// An empty Value is ignored; otherwise stored expanded and created (mode 0700).
    void SetDiretorioTemporario(const std::string& Value);
    /// Default "Templates\", cut to its folder part.
    std::string GetDiretorioTemplates();
    /// Stores Value and points the allowed-elements file into that folder.
    virtual void SetDiretorioTemplates(const std::string& Value);
    /// Default "\Esquemas", cut to its folder part.
    std::string GetDiretorioEsquemas();
    void SetDiretorioEsquemas(const std::string& Value) { fDiretorioEsquemas_ = Value; }
    /// Default "cteServidoresHom.ini".
    virtual std::string GetArquivoServidoresHom();
    virtual void SetArquivoServidoresHom(const std::string& Value) { fArquivoServidoresHom_ = Value; }
    /// Default "cteServidoresProd.ini".
    virtual std::string GetArquivoServidoresProd();
    virtual void SetArquivoServidoresProd(const std::string& Value) { fArquivoServidoresProd_ = Value; }
    /// The configuration file for aConfigFile: the start-up folder's
    /// "cteConfig.ini" when empty, the file when it exists, else
    /// "cteConfig.ini" in its folder when that exists, else the file's name
    /// (or "cteConfig.ini") in the start-up folder.
    std::string GetINIFilePath(const std::string& aConfigFile);

    // --- server lists ------------------------------------------------------------------

    /// The server list of the current environment, opened by LoadServers.
    /// Raises EqvtCTeFileNotFoundException when its file does not exist.
    TCustomIniFile* GetServersIni();
    /// The message of a service whose address the open server list lacks:
    /// "Servidor para <aNome> não definido no arquivo: <file>", then the
    /// section looked in ("[PR]") and the sections that do hold aChave.
    std::string ServidorNaoDefinido(const std::string& aNome, const std::string& aSecao, const std::string& aChave);

    // --- owned objects ----------------------------------------------------------------

    /// Errors of the last schema validation, one per line.
    TStringList* ErrosValidador() const { return fErrosValidador_.get(); }
    /// Takes the list (null leaves an empty one).
    void SetErrosValidador(std::unique_ptr<TStringList> Value);
    /// The certificate name: setting its whole text sets both certificate
    /// names and, when not empty, checks the certificate at once.
    TqvtCertStringCTe* NomeCertificado() const { return fNomeCertificado_.get(); }
    /// Made on first use.
    TqvtEmailSettings* GetEmailSettings();
    void SetEmailSettings(std::unique_ptr<TqvtEmailSettings> Value) { FEmailSettings_ = std::move(Value); }
    /// Made on first use, on GetINIFilePath("").
    TCustomIniFile* GetConfigINI();
    void SetConfigINI(std::unique_ptr<TCustomIniFile> Value) { fConfigINI_ = std::move(Value); }

    // --- templates and validation -------------------------------------------------------

    /// The whole template file, accents removed. A missing file raises
    /// EqvtCTeTemplateNotFoundException "Arquivo de template não encontrado: %s".
    virtual std::string LoadTemplate(const std::string& aXMLFileName);
    /// Validates against the schemas the document names (found in the schema
    /// folder) when ValidarEsquemaAntesEnvio is on. ErrosValidador always
    /// shows this call's errors; any error raises EqvtCTeSchemaValidationException.
    virtual void ValidarXML(const std::string& aXml);
    /// The same against the schema of namespace aURI in aFileNameXSD.
    virtual void ValidarXML(const std::string& aXml, const std::string& aURI, const std::string& aFileNameXSD);

    // --- exchange logs --------------------------------------------------------------------

    /// Writes one exchange log (while SalvarLogsEmDisco is on) under
    /// aLogFileName, or a name made by the automation server's utilities; keeps
    /// the last request and answer log names and fires OnLog and OnLogContent.
    /// aID, when given, must be made of [A-Za-z0-9._-], else EqvtCTeLogException
    /// before anything is written. A log never replaces a file: when the name
    /// is taken, the next free millisecond of it is used. Returns the file
    /// name (without folder) the log was written under, which is the one to
    /// point to.
    std::string Log(const std::string& aConteudo, const std::string& aNome, const std::string& aID,
                    const std::string& aLogFileName = "");
    /// "YYYY-MM-DD-HH-NN-SS-Z", "-" + id when given, "-" + prefix, ".xml", at
    /// the current local time. A prefix or id outside [A-Za-z0-9._-] raises
    /// EqvtCTeLogException.
    virtual std::string GetLogFileName(const std::string& prefix, const std::string& id);
    const std::string& GetUltimoLogEnvio() const { return FUltimoLogEnvio_; }
    void SetUltimoLogEnvio(const std::string& Value) { FUltimoLogEnvio_ = Value; }
    const std::string& GetUltimoLogRetorno() const { return FUltimoLogRetorno_; }
    void SetUltimoLogRetorno(const std::string& Value) { FUltimoLogRetorno_ = Value; }
    virtual bool GetSalvarLogsEmDisco() const { return FSalvarLogsEmDisco_; }
    virtual void SetSalvarLogsEmDisco(bool Value) { FSalvarLogsEmDisco_ = Value; }
    const TOnLogEvent& OnLog() const { return fOnLog_; }
    void SetOnLog(TOnLogEvent Value) { fOnLog_ = std::move(Value); }
    virtual TOnLogContentEvent GetOnLogContent() const { return FOnLogContent_; }
    virtual void SetOnLogContent(TOnLogContentEvent Value) { FOnLogContent_ = std::move(Value); }
    /// Calls OnLog when bound.
    virtual void DoOnLog(const std::string& aNome, const std::string& aID, const std::string& aFileName);

    // --- certificates --------------------------------------------------------------------

    /// The automation server's check of the signer's certificate; a failure
    /// raises EqvtCTeCertStoreException with its message.
    void CheckCertificate();
    /// Replaces aList's lines with the names of the store's certificates.
    void ListarCertificados(TStringList* aList);
    /// Removes a certificate from the store; true when it was there.
    bool RemoverCertificado(const std::string& aCertificateName);
    /// End of validity of the signer's certificate.
    TDateTime GetVencimentoCertificado();
    const TOnCheckCertificateEventCTe& GetOnCheckCertificate() const { return fOnCheckCertificate_; }
    void SetOnCheckCertificate(TOnCheckCertificateEventCTe Value) { fOnCheckCertificate_ = std::move(Value); }
    /// XML character escaping by the automation server's utilities, with
    /// "&amp;quot;" turned back into "&quot;".
    std::string Escape(const std::string& aValue);

    // --- telemetry ---------------------------------------------------------------------------

    /// Where usage reports go (the host's choice); none drops them.
    void SetTelemetrySink(std::shared_ptr<ITelemetrySink> sink) { telemetrySink_ = std::move(sink); }
    const std::shared_ptr<ITelemetrySink>& TelemetrySink() const { return telemetrySink_; }

protected:
    /// The automation server's main object, made on first use; every call
    /// pushes the e-mail settings, then the HTTP and signer settings into it.
    TqvtMirelX& GetMirel();
    /// The automation server's utilities, made on first use; every call hooks
    /// its OnLogContent and passes SalvarLogsEmDisco on.
    TqvtMirelUtils& GetMirelUtils();
    /// Called after each single setting is pushed into the automation server,
    /// with the target's name ("HttpSettings.Proxy"); does nothing here.
    virtual void DoOnSettingPushed(std::string_view aTarget);

    /// Calls OnLogContent when bound.
    void DoOnLogContent(const std::string& aName, const std::string& aId, const std::string& aFilename,
                        const std::string& aContent);

    /// The correction letter's mapping file as the host set it (what a saved
    /// configuration keeps, so that a name left to the schema folder keeps
    /// following it).
    const std::string& MappingFileNameCCeDefinido() const { return fMappingFileCCe_; }
    /// The layout whose subfolder holds the correction letter's mapping file:
    /// the component's layout (the events component's own there).
    virtual std::string VersaoMapeamentoCCe() const { return VersaoManualStr(); }

    // --- the exchange with a state web service --------------------------------------------
    // Every exchange keeps one order: the request log before the post; the
    // answer, as it arrived, read once; the answer log before anything is
    // built from it; then the answer refused when it is no answer of the
    // service (RecusarFalhaSefaz) or an answer about another document
    // (RecusarOutroDocumento); then the files built from it. Once the
    // state has registered something, a later failure names its protocol
    // (GravarRetorno).

    /// Posts through the component's own server object. An error status or
    /// a transfer broken off after part of the answer came is handed back
    /// with what arrived instead of raising, so that it is logged before it
    /// is refused; other failures of the post raise as the server raises them.
    TqvtCTeRespostaSefaz PostarSefaz(const std::string& aEndereco, const std::string& aEnvelope,
                                     const std::string& aAcaoSoap, const std::string& aTagResultado,
                                     const std::string& aNamespace);
    /// Raises EqvtCTeException (error-log folder) with TqvtCTeRespostaSefaz::Recusa
    /// when the answer is no answer of the service; aElemento: the answer
    /// element it must hold (empty: any well-formed answer).
    void RecusarFalhaSefaz(const TqvtCTeRespostaSefaz& aResposta, const std::string& aElemento);
    /// Raises EqvtCTeException (error-log folder) with
    /// TqvtCTeRespostaSefaz::RecusaOutroDocumento when the (already logged)
    /// answer is about another document than the one asked about.
    void RecusarOutroDocumento(const TqvtCTeRespostaSefaz& aResposta, const std::string& aElemento,
                               const std::vector<TCampoDocumento>& aCampos);
    /// The same with TqvtCTeRespostaSefaz::RecusaDocumentoForaDoConjunto: an
    /// answer naming in aCampo a document outside aEsperados (the CT-e of a
    /// batch, say) is about another one.
    void RecusarDocumentoForaDoConjunto(const TqvtCTeRespostaSefaz& aResposta, const std::string& aElemento,
                                        const std::string& aCampo, const std::vector<std::string>& aEsperados);
    /// Runs aGravar, a write made from an answer the state gave. When it
    /// fails and the answer holds a protocol, raises E (error-log folder)
    /// with aMensagem formatted with the protocol, its cStat and the failure's
    /// message; otherwise the failure passes on as raised.
    template <class E, class Gravar>
    void GravarRetorno(const TqvtCTeRespostaSefaz& aResposta, const char* aMensagem, Gravar&& aGravar);

    void SetAllowedElementsFile(const std::string& Value) { FAllowedElementsFile_ = Value; }
    void SetSignerSettingsCertificateName(const std::string& Value) { FSignerSettingsCertificateName_ = Value; }
    void SetHttpSettingsCertificateName(const std::string& Value) { FHttpSettingsCertificateName_ = Value; }
    const std::string& AllowedElementsFile() const { return FAllowedElementsFile_; }
    const std::string& SignerSettingsCertificateName() const { return FSignerSettingsCertificateName_; }
    const std::string& HttpSettingsCertificateName() const { return FHttpSettingsCertificateName_; }

    /// Opens the server list of the current environment when it is not the open one.
    void LoadServers();
    /// The server list object (filled by the server-list operations).
    TCustomIniFile* ServersIniObject() const { return fServersIni_.get(); }
    void SetServersIniObject(std::unique_ptr<TCustomIniFile> Value) { fServersIni_ = std::move(Value); }

    // Usage reports while DiagnosticMode is on. A report that fails leaves one
    // line in the error-log folder's cte_exception.log and the operation goes on.
    void SendTelemetryPing(const std::string& action);
    void SendTelemetryTiming(const std::string& action, long long durationMs, const std::string& origin);
    void SendTelemetryCommunicationResult(const std::string& action, const std::string& cStat,
                                          const std::string& message);
    /// The same with the status and its message read by readResult only when
    /// a report is to go out: reading them from an answer costs a parse.
    void SendTelemetryCommunicationResult(const std::string& action,
                                          const std::function<std::pair<std::string, std::string>()>& readResult);
    void SendTelemetryCommunicationResultXpath(const std::string& action, const std::string& xml,
                                               const std::string& xpath);
    void SendTelemetryException(const std::string& action, const std::string& className,
                                const std::string& message);

    std::unique_ptr<TqvtMirelX> fMirel;
    std::unique_ptr<TqvtMirelUtils> fUtils;

private:
    /// Raises EqvtCTeException (error-log folder) with a refusal's message
    /// when there is one.
    void Recusar(const std::string& aMotivo);
    void ConfigurarEmailSettings();
    void ConfigurarSettingsMirel();
    void SetNomeCert(const std::string& aText);
    void DoOnCheckCertificate(const std::string& aCertificateName);
    void ValidateWith(const std::function<void(std::vector<std::string>&)>& validate);
    void SendTelemetry(const std::function<void(TqvtMirelX&)>& report);
    void AppendTelemetryFailure(const std::string& message);
    std::string InnerDiretorioTemporario();

    std::string FUltimoLogEnvio_;
    std::string FUltimoLogRetorno_;
    std::unique_ptr<TStringList> fLocalList_;
    TAmbienteKind fAmbiente_ = akHomologacao;
    std::string fDiretorioLog_;
    std::string fArquivoServidoresHom_;
    std::string fArquivoServidoresProd_;
    std::string fDiretorioTemplates_;
    std::string fDiretorioEsquemas_;
    std::unique_ptr<TCustomIniFile> fServersIni_;
    std::string fCNPJ_;
    TOnCheckCertificateEventCTe fOnCheckCertificate_;
    bool fValidarEsquemaAntesEnvio_ = false;
    bool fConexaoSegura_ = false;
    std::string fLocal_;
    std::unique_ptr<TCustomIniFile> fConfigINI_;
    std::string fSectionINI_;
    int fTimeOut_ = 0;
    std::string fProxy_;
    std::string fUsuario_;
    std::string fSenha_;
    std::unique_ptr<TStringList> fErrosValidador_;
    std::unique_ptr<TqvtCertStringCTe> fNomeCertificado_;
    std::string fMappingFile_;
    /// The correction letter's mapping file as the host set it, and whether
    /// it is looked for in the layout's subfolder of the schema folder.
    std::string fMappingFileCCe_;
    bool fMappingFileCCeNaPastaDoLayout_ = true;
    int fFormatoExportacao_ = 0;
    std::string fPinCode_;
    std::unique_ptr<TqvtEmailSettings> FEmailSettings_;
    bool FIgnoreInvalidCertificates_ = false;
    std::string fCaminhoCACertificados_;
    TCertificadoKind FTipoCertificado_ = ckFile;
    std::string FAllowedElementsFile_;
    std::string FSignerSettingsCertificateName_;
    std::string FHttpSettingsCertificateName_;
    std::string FDiretorioTemporario_;
    std::string FDiretorioLogErro_;
    TVersaoManualCTe fVersaoManualCustom_ = vm100;
    bool FSalvarLogsEmDisco_ = true;
    TOnLogContentEvent FOnLogContent_;
    std::string FCaminhoCertificado_;
    std::string FSenhaCertificado_;
    bool FDiagnosticMode_ = true;
    TOnLogEvent fOnLog_;
    std::shared_ptr<ITelemetrySink> telemetrySink_;
    bool constructed_ = false;
};

template <class E, class Gravar>
void TqvtCustomCTe::GravarRetorno(const TqvtCTeRespostaSefaz& aResposta, const char* aMensagem, Gravar&& aGravar)
{
    try {
        aGravar();
    } catch (const Exception& e) {
        const TProtocoloSefaz protocolo = aResposta.Protocolo();
        if (protocolo.nProt.empty())
            throw;
        throw E(Format(aMensagem, {protocolo.nProt, protocolo.cStat, e.Message()}), LogFolder(GetDiretorioLogErro()));
    }
}

} // namespace qvt
