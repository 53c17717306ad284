/*
 * Implements the component's configuration, service-address, server-list and conversion operations
 * on top of TqvtCustomCTe. Most public operations run their body through ExecutarOperacao with a
 * TPoliticaOperacao, whose fields ReportarExcecao and Converter read to choose the telemetry
 * report and the exception the caller sees. Settings flow from an INI object through
 * CarregarConfiguracoes into properties, DACTE and mail settings, and back out through
 * SalvarConfiguracoes. AtualizaDadosCTeEventos then copies them into the lazily created events
 * object. The operation mode picks the server-list file names, UpdateIniServidores refreshes the
 * normal lists by download, and TX2 or XML input becomes datasets driven by the mapping file in
 * the versioned schema folder.
 */
#include "service/qvtCTe.h"

#include "dataentry/qvtCTeXsdFileCache.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "service/qvtCTeEventos.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace qvt {

namespace {

// LoadConfig of an INI object reports under a fixed class name.
constexpr TPoliticaOperacao kPoliticaLoadConfigContent {
    .ping = false, .classeRelatada = "EqvtCTeException", .conversao = &LevantarComo<EqvtCTeException>};

// DACTE and MAIL hold the printing and mail settings, and kSecaoPadrao is the main section taken
// whenever SectionINI() is empty on load or save.
const char* const kSecaoDacte = "DACTE";
const char* const kSecaoMail = "MAIL";
const char* const kSecaoPadrao = "CTE";

// NomeServidoresPorModo adds the mode suffix and ".ini" to these base names, so homologation in
// SVC mode reads "cteServidoresHomSVC.ini" and in normal mode reads "cteServidoresHom.ini".
const char* const kBaseServidoresHom = "cteServidoresHom";
const char* const kBaseServidoresProd = "cteServidoresProd";
// These paths are appended to EnderecoAtualizacaoServidores() once its trailing slashes are
// trimmed. Both archives hold the normal, unsuffixed lists.
const char* const kCaminhoZipProd = "/ini-servidores/cte/cteServidoresProd.zip";
const char* const kCaminhoZipHom = "/ini-servidores/cte/cteServidoresHom.zip";
// A list this many whole hours old is downloaded again.
constexpr long long kHorasValidadeServidores = 4;

// Pairs a service's key in the state's section of the server list with the name that the
// missing-address message gives.
struct TEnderecoServico {
    const char* chave;     // key in the server list
    const char* nome;      // name the missing-address message gives
};

// ObterEnderecoServico indexes this table by the numeric value of TServicoCTe, so the entries must
// keep the enum's order, and a value outside 0 to 6 makes at() throw std::out_of_range. Key and
// name are spelt differently for the status and distribution services.
constexpr std::array<TEnderecoServico, 7> kEnderecosServicos = {{
    {"CteStatusServico", "CTeStatusServico"},
    {"CTeConsultaProtocolo", "CTeConsultaProtocolo"},
    {"CTeRecepcao", "CTeRecepcao"},
    {"CTeRetRecepcao", "CTeRetRecepcao"},
    {"CTeCancelamento", "CTeCancelamento"},
    {"CTeInutilizacao", "CTeInutilizacao"},
    {"CTeDistribuicaoDFe", "cteDistDFeInteresse"},
}};

// Normal mode and any other mode give an empty suffix, so they share the unsuffixed list names.
const char* SufixoModo(TModoOperacao aModo)
{
    switch (aModo) {
    case moSVC:
        return "SVC";
    case moEPEC:
        return "EPEC";
    default:
        return "";
    }
}

// Gives the name written under the Repositorio key. ckFile is written as the current-user store,
// and a value outside the enum is written as an empty string.
const char* NomeRepositorio(TCertificadoKind aTipo)
{
    switch (aTipo) {
    case ckMemory:
        return "MEMORY_STORE";
    case ckLocalMachine:
        return "LOCAL_MACHINE_STORE";
    case ckFile:
        return "CURRENT_USER_STORE";
    case ckActiveDiretory:
        return "ACTIVE_DIRECTORY_USER_STORE";
    case ckSmartCard:
        return "SMART_CARD_USER_STORE";
    }
    return "";
}

/// The environment kept in the configuration as 1 (production) or 2 (homologation).
TAmbienteKind AmbienteDoNumero(int aNumero)
{
    // Any other number raises EConvertError. During CarregarConfiguracoes, "Ambiente=3" stops
    // loading at that key, and the keys before it stay applied.
    if (aNumero == 1)
        return akProducao;
    if (aNumero == 2)
        return akHomologacao;
    throw EConvertError(Format("Valor inválido para Ambiente: %d", {aNumero}));
}

int NumeroDoAmbiente(TAmbienteKind aAmbiente)
{
    // Every environment other than production is written as 2, which AmbienteDoNumero reads back
    // as homologation.
    return aAmbiente == akProducao ? 1 : 2;
}

const char* Booleano(bool aValor)
{
    return aValor ? "1" : "0";
}

bool ContemQuebraDeLinha(const std::string& aValor)
{
    // A lone carriage return or a lone line feed counts, as well as the pair.
    return aValor.find_first_of("\r\n") != std::string::npos;
}

/// The text of a string list without its first line break (a one-line list
/// comes out as its line).
std::string SemPrimeiraQuebra(std::string aTexto)
{
    // Only the first pair is removed. "A\r\n" gives "A", while "A\r\nB\r\n" gives "AB\r\n", which
    // still holds a break and so is refused by SalvarConfiguracoes.
    const size_t pos = aTexto.find("\r\n");
    if (pos != std::string::npos)
        aTexto.erase(pos, 2);
    return aTexto;
}

bool TextoParaInteiro(const std::string& aTexto, int& aValor)
{
    const char* fim = aTexto.data() + aTexto.size();
    // Only a whole decimal integer is accepted. A leading minus is allowed, but blanks, a plus
    // sign or trailing text such as "12a" fail because ptr must reach the end, and a value beyond
    // int fails with result_out_of_range.
    const auto [ptr, ec] = std::from_chars(aTexto.data(), fim, aValor);
    return ec == std::errc() && ptr == fim && !aTexto.empty();
}

using Relogio = std::chrono::system_clock;

/// Last modification of a file; 1 January 2000 (local time) when it is missing.
Relogio::time_point DataModificacao(const std::string& aArquivo)
{
    // The modification time is read with its nanoseconds from st_mtim, so it can be compared with
    // the exact time that DefinirDataModificacao sets.
    struct stat info {};
    if (::stat(aArquivo.c_str(), &info) == 0)
        return Relogio::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                   std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    // tm_year counts from 1900, so 100 means 2000, and tm_isdst -1 lets mktime decide daylight
    // saving. A missing list therefore looks years old and is treated as expired.
    std::tm ano2000 {};
    ano2000.tm_year = 100;
    ano2000.tm_mon = 0;
    ano2000.tm_mday = 1;
    ano2000.tm_isdst = -1;
    return Relogio::from_time_t(std::mktime(&ano2000));
}

/// Whole hours between the file's date and aInicio reach the validity limit.
bool ServidoresVencidos(const std::string& aArquivo, Relogio::time_point aInicio)
{
    // duration_cast truncates, so 3 h 59 min gives 3 and the list is kept, while 4 h 0 min gives 4
    // and the list is fetched again. The absolute value makes a date four or more hours in the
    // future expire too.
    const auto diferenca = aInicio - DataModificacao(aArquivo);
    const long long horas = std::chrono::duration_cast<std::chrono::hours>(diferenca).count();
    return (horas < 0 ? -horas : horas) >= kHorasValidadeServidores;
}

void DefinirDataModificacao(const std::string& aArquivo, Relogio::time_point aData)
{
    const auto desdeEpoca = aData.time_since_epoch();
    // The time is split into the whole seconds and the remaining nanoseconds that timespec needs.
    // The access and modification times get the same value.
    const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(desdeEpoca);
    timespec tempos[2];
    tempos[0].tv_sec = static_cast<time_t>(segundos.count());
    const auto resto = std::chrono::duration_cast<std::chrono::nanoseconds>(desdeEpoca - segundos);
    tempos[0].tv_nsec = static_cast<long>(resto.count());
    tempos[1] = tempos[0];
    // With AT_FDCWD, a relative name is resolved against the current working directory.
    if (::utimensat(AT_FDCWD, aArquivo.c_str(), tempos, 0) != 0)
        throw EInOutError(Format("Não foi possível alterar a data do arquivo %s", {aArquivo}));
}

/// Removes the files it names when it goes out of scope, whatever happened.
class TArquivosTemporarios {
public:
    // Removal failures are ignored, which covers files that were already renamed into place or
    // never created.
    explicit TArquivosTemporarios(std::vector<std::string> aArquivos) : arquivos_(std::move(aArquivos)) {}
    ~TArquivosTemporarios()
    {
        for (const std::string& arquivo : arquivos_)
            std::remove(arquivo.c_str());
    }
    TArquivosTemporarios(const TArquivosTemporarios&) = delete;
    TArquivosTemporarios& operator=(const TArquivosTemporarios&) = delete;

private:
    std::vector<std::string> arquivos_;
};

/// One line of the configuration to write.
struct TEntradaIni {
    std::string secao;
    std::string chave;
    std::string valor;
};

/// True when the text opens with markup (after blanks and a byte-order
/// mark): a document, never a file name.
bool ComecaComMarcacao(const std::string& aTexto)
{
    // The byte-order mark is dropped before blanks are trimmed, so "  <CTe/>" counts as markup and
    // "notas/cte.xml" does not.
    std::string_view texto = aTexto;
    if (texto.starts_with("\xEF\xBB\xBF"))
        texto.remove_prefix(3);
    texto = TrimmedView(texto);
    return !texto.empty() && texto.front() == '<';
}

} // namespace

// --- construction -------------------------------------------------------------------

TqvtCTe::TqvtCTe(TComponent* aOwner) : TqvtCustomCTe(aOwner)
{
    // The base's virtual set-up (the state list) runs here, where this
    // class's overrides are already in place.
    AfterConstruction();
    // SetVersaoManual runs before the DACTE settings and the events object exist, so it only
    // stores the version. GetDacteSettings below then creates the settings with that version
    // already set.
    SetVersaoManual(vm300);
    SetConexaoSegura(false);
    SetMaxSizeLoteEnvio(500);
    SetAnexarDactePDF(true);
    SetMappingFileName("MappingCTe.txt");
    SetMappingFileNameCCe("MappingCCeCTe.txt");
    FPrintSettings_ = std::make_unique<TStringList>();
    GetDacteSettings();
    SetAtualizarArquivoServidores(true);
}

TqvtCTe::~TqvtCTe()
{
    // The owned helpers are released in this order before the base destructor runs, with the
    // printer last, as the comment below explains.
    FXmlUtil_.reset();
    FDacteSettings_.reset();
    FCTeEventos_.reset();
    FPrintSettings_.reset();
    // Before the base frees the automation server objects the printer uses.
    FDacteCTe_.reset();
}

void TqvtCTe::LoadLocal()
{
    // ObterCodigoUF reads each of these lines back as a name=value pair of state and code.
    for (const std::string& linha : UFS_CODIGOS)
        GetLocalList()->Add(linha);
}

// --- properties ----------------------------------------------------------------------------

void TqvtCTe::SetVersaoManual(TVersaoManualCTe Value)
{
    // The DACTE settings and the events object get the new version only when they already exist.
    // Otherwise they take it when they are created (GetDacteSettings) or through
    // AtualizaDadosCTeEventos.
    fVersaoManual_ = Value;
    SetVersaoManualCustom(Value);
    if (FDacteSettings_)
        FDacteSettings_->SetVersaoManual(VersaoManualStr());
    if (FCTeEventos_)
        FCTeEventos_->SetVersaoManualCTe(Value);
}

void TqvtCTe::SetDacteSettings(std::unique_ptr<TDacteSettings> Value)
{
    // A null value makes the next GetDacteSettings create fresh settings with the current manual
    // version.
    FDacteSettings_ = std::move(Value);
}

TDacteSettings* TqvtCTe::GetDacteSettings()
{
    if (!FDacteSettings_) {
        FDacteSettings_ = std::make_unique<TDacteSettings>(this);
        FDacteSettings_->SetVersaoManual(VersaoManualStr());
    }
    return FDacteSettings_.get();
}

TqvtCTeDacte* TqvtCTe::GetDacteCTe()
{
    TqvtMirelX& mirel = GetMirel();
    // The printer is made only once, but its log folder and the three command lines are pushed on
    // every call, so changes to those properties since the last call take effect.
    if (!FDacteCTe_)
        FDacteCTe_ = std::make_unique<TqvtCTeDacte>(&mirel, &GetMirelUtils());
    FDacteCTe_->SetDiretorioLogErro(GetDiretorioLogErro());
    mirel.PrintSettings().SetPrintCommand(fComandoImpressao_);
    mirel.PrintSettings().SetViewerCommand(fComandoVisualizacao_);
    mirel.PrintSettings().SetEditorCommand(fComandoEdicao_);
    return FDacteCTe_.get();
}

TqvtCTeXmlUtils& TqvtCTe::GetXmlUtil()
{
    if (!FXmlUtil_)
        FXmlUtil_ = std::make_unique<TqvtCTeXmlUtils>();
    return *FXmlUtil_;
}

void TqvtCTe::SetModoOperacao(TModoOperacao Value)
{
    FModoOperacao_ = Value;
    // Changing the mode renames the server-list files at once, even when the value is unchanged.
    ConfigurarModoOpecarao();
}

std::string TqvtCTe::GetDiretorioXmlTomadorServico()
{
    // An empty setting returns an empty string without touching the disk. Otherwise the path is
    // expanded on each call, and its folder is made with mode 0755 when it is missing.
    if (fDiretorioXmlTomadorServico_.empty())
        return "";
    const std::string pasta = IncludeTrailingPathDelimiter(GetMirelUtils().ExpandPath(fDiretorioXmlTomadorServico_));
    if (!DirectoryExists(pasta))
        ::mkdir(pasta.c_str(), 0755);
    return pasta;
}

void TqvtCTe::SetDiretorioXmlTomadorServico(const std::string& Value)
{
    // The stored value is the expanded path with a trailing delimiter, so the early return matches
    // only when the caller passes that same expanded text.
    if (Value == fDiretorioXmlTomadorServico_)
        return;
    const std::string pasta = IncludeTrailingPathDelimiter(TqvtCTEUtils::ExpandPath(Value));
    // The folder is created before the value is stored, so a failure raises and keeps the previous
    // setting.
    if (!pasta.empty() && !DirectoryExists(pasta) && !ForceDirectories(pasta))
        throw EqvtCTeDirNotFoundException(Format("Não foi possível criar o diretório %s", {pasta}), LogFolder(GetDiretorioLogErro()));
    fDiretorioXmlTomadorServico_ = pasta;
    if (FCTeEventos_)
        FCTeEventos_->SetDiretorioXmlTomadorServico(pasta);
}

TqvtCTeEventos* TqvtCTe::GetCTeEventos()
{
    // Created without an owner and freed through this object's unique_ptr.
    if (!FCTeEventos_)
        FCTeEventos_ = std::make_unique<TqvtCTeEventos>(nullptr, &GetMirel(), &GetMirelUtils());
    return FCTeEventos_.get();
}

void TqvtCTe::SetSalvarLogsEmDisco(bool Value)
{
    // The base is set first and then the events object, which is created at this point if it does
    // not exist yet.
    TqvtCustomCTe::SetSalvarLogsEmDisco(Value);
    GetCTeEventos()->SetSalvarLogsEmDisco(Value);
}

void TqvtCTe::SetOnLogContent(TOnLogContentEvent Value)
{
    TqvtCustomCTe::SetOnLogContent(Value);
    GetCTeEventos()->SetOnLogContent(std::move(Value));
}

void TqvtCTe::AtualizaDadosCTeEventos()
{
    // Copies the current configuration into the events object, which keeps its own copies. Call it
    // after settings change and before an event operation.
    TqvtCTeEventos& eventos = *GetCTeEventos();
    eventos.SetVersaoManualCTe(VersaoManual());
    eventos.SetCNPJ(GetCNPJ());
    eventos.SetAmbiente(GetAmbiente());
    eventos.SetUF(UF());
    eventos.SetVersaoProduto(GetVersao());
    eventos.SetArquivoServidoresHom(GetArquivoServidoresHom());
    eventos.SetArquivoServidoresProd(GetArquivoServidoresProd());
    eventos.SetDiretorioEsquemas(GetDiretorioEsquemas());
    eventos.SetDiretorioTemplates(GetDiretorioTemplates());
    // The stored field is passed instead of GetDiretorioXmlTomadorServico, so no folder is created
    // here, and the events object receives the already expanded path.
    eventos.SetDiretorioXmlTomadorServico(fDiretorioXmlTomadorServico_);
    eventos.SetDiretorioLog(GetDiretorioLog());
    eventos.SetTipoCertificado(GetTipoCertificado());
    eventos.SetValidarEsquemaAntesEnvio(ValidarEsquemaAntesEnvio());
    eventos.SetCaminhoCertificado(CaminhoCertificado());
    eventos.SetSenhaCertificado(SenhaCertificado());
    // An event is a post like any other: it goes out through the host's
    // proxy, with its time-out, TLS rules, CA bundle and PIN, and reports
    // telemetry only while the host allows it.
    eventos.SetProxy(Proxy());
    eventos.SetUsuario(Usuario());
    eventos.SetSenha(Senha());
    eventos.SetTimeOut(GetTimeOut());
    eventos.SetConexaoSegura(GetConexaoSegura());
    eventos.SetIgnoreInvalidCertificates(GetIgnoreInvalidCertificates());
    eventos.SetCaminhoCACertificados(CaminhoCACertificados());
    eventos.SetPinCode(PinCode());
    eventos.SetDiagnosticMode(DiagnosticMode());
    // Setting a name checks the certificate at once.
    eventos.NomeCertificado()->SetText(NomeCertificado()->Text());
    eventos.SetMappingFileNameCCe(MappingFileNameCCe());
    eventos.SetOnLog(OnLog());
    eventos.SetOnXmlEveDestinatario(OnXmlEveDestinatario());

    // The CCe printout takes its number of copies, logo, RTM model and delimiter from the DACTE
    // settings.
    TDacteSettings& dacte = *GetDacteSettings();
    TqvtImpressaoCCeSettings& cce = *eventos.ImpressaoCCeSettings();
    cce.SetQtdeCopias(dacte.QtdeCopias());
    cce.SetLogotipoEmitente(dacte.LogotipoEmitente());
    cce.SetModeloRTM(dacte.ModeloRTMCCe());
    cce.SetLineDelimiter(dacte.LineDelimiter());

    // Each mail setting is copied one by one, so a field added to TqvtEmailSettings is not carried
    // over unless a line is added here.
    const TqvtEmailSettings& de = *GetEmailSettings();
    TqvtEmailSettings& para = *eventos.GetEmailSettings();
    para.SetEmailRemetente(de.GetEmailRemetente());
    para.SetEmailDestinatario(de.GetEmailDestinatario());
    para.SetServidorSmtp(de.GetServidorSmtp());
    para.SetUsuario(de.GetUsuario());
    para.SetSenha(de.GetSenha());
    para.SetAssunto(de.GetAssunto());
    para.SetMensagem(de.GetMensagem());
    para.SetPorta(de.GetPorta());
    para.SetAutenticacao(de.GetAutenticacao());
    para.SetCCo(de.GetCCo());
    para.SetCC(de.GetCC());
    para.SetTimeOut(de.GetTimeOut());
    para.SetConteudoHtml(de.GetConteudoHtml());
}

// --- the operation frame ---------------------------------------------------------------------

void TqvtCTe::ReportarExcecao(const std::string& aAcao, const TPoliticaOperacao& aPolitica, const Exception& e)
{
    // A policy with relatar off sends nothing. classeRelatada replaces the raised class name, so
    // kPoliticaLoadConfigContent reports EqvtCTeException whatever was raised, and
    // prefixoRelatorio goes before the message.
    if (!aPolitica.relatar)
        return;
    const std::string classe = aPolitica.classeRelatada ? aPolitica.classeRelatada : e.ClassName();
    SendTelemetryException(aAcao, classe, aPolitica.prefixoRelatorio + e.Message());
}

void TqvtCTe::Converter(const TPoliticaOperacao& aPolitica, const Exception& e)
{
    // The log folder is passed to the conversion only when the policy asks for it, and conversao
    // receives prefixoExcecao followed by the original message.
    const std::string pastaLog = aPolitica.comPastaLog ? GetDiretorioLogErro() : std::string();
    aPolitica.conversao(aPolitica.prefixoExcecao + e.Message(), pastaLog);
    throw; // not reached: a conversion always raises
}

// --- public operations -------------------------------------------------------------------------

std::string TqvtCTe::CalculaChave(const std::string& aUF, const std::string& aDtEmissao, const std::string& aCNPJ,
                                  const std::string& aModelo, const std::string& aSerie, const std::string& aNRCTe,
                                  const std::string& aCodigo)
{
    // Delegates to the utilities inside the operation frame, so their errors reach the caller in
    // the form kPoliticaConverte decides.
    return ExecutarOperacao("CalculaChave", kPoliticaConverte, [&] {
        return TqvtCTEUtils::CalculaChave(aUF, aDtEmissao, aCNPJ, aModelo, aSerie, aNRCTe, aCodigo);
    });
}

std::string TqvtCTe::CalculaChave(const std::string& aUF, const std::string& aDtEmissao, const std::string& aCNPJ,
                                  const std::string& aModelo, const std::string& aSerie, const std::string& aNRCTe,
                                  const std::string& aCodigo, const std::string& aTipoEmissao)
{
    return ExecutarOperacao("CalculaChave", kPoliticaConverte, [&] {
        // The utilities take the emission type before the code, which is the reverse of this
        // overload's parameter order.
        return TqvtCTEUtils::CalculaChave(aUF, aDtEmissao, aCNPJ, aModelo, aSerie, aNRCTe, aTipoEmissao, aCodigo);
    });
}

int TqvtCTe::ObterCodigoUF(const std::string& aUF)
{
    return ExecutarOperacao("ObterCodigoUF", kPoliticaConverte, [&] {
        int codigo = -1;
        // A missing state (IndexOfName gives -1) and a value that is not a whole integer both
        // leave -1 and raise. A line "AB=12" gives 12.
        const int linha = GetLocalList()->IndexOfName(aUF);
        if (linha >= 0 && !TextoParaInteiro(GetLocalList()->ValueFromIndex(linha), codigo))
            codigo = -1;
        if (codigo == -1)
            throw EqvtCTeException("UF não encontrada", LogFolder(GetDiretorioLogErro()));
        return codigo;
    });
}

std::string TqvtCTe::LoadTemplate(const std::string& aXMLFileName)
{
    return ExecutarOperacao("LoadTemplate", kPoliticaLoadTemplate, [&] {
        // The path is built from the templates folder, the manual version and the state, each
        // followed by a backslash, and is expanded before the file name is added.
        const std::string pasta =
            GetMirelUtils().ExpandPath(GetDiretorioTemplates() + VersaoManualStr() + "\\" + UF() + "\\");
        return TqvtCustomCTe::LoadTemplate(IncludeTrailingPathDelimiter(pasta) + aXMLFileName);
    });
}

void TqvtCTe::CheckCertificate()
{
    ExecutarOperacao("CheckCertificate", kPoliticaCheckCertificate, [&] { GetMirel().CheckCertificate(); });
}

// --- schema look-ups -----------------------------------------------------------------------------

std::string TqvtCTe::ObterDiretorioEsquemasCompleto()
{
    // Gives the expanded schema folder followed by the manual version as a sub-folder, ending in a
    // slash.
    return IncludeTrailingPathDelimiter(GetMirelUtils().ExpandPath(GetDiretorioEsquemas())) + VersaoManualStr() +
           "/";
}

std::string TqvtCTe::GetXSDFileName(const std::string& aComando)
{
    const std::string pasta = ObterDiretorioEsquemasCompleto();
    // The mapping file is spelt "MappingCTe.txt" and "MappingCte.txt" alike.
    const std::string mapeamento = FindFileIgnoringCase(pasta, GetMappingFileName());
    if (mapeamento.empty())
        throw EqvtCTeFileNotFoundException(Format("Arquivo %s utilizado na validação de esquema, não foi encontrado", {pasta + GetMappingFileName()}), LogFolder(GetDiretorioLogErro()));
    // Read once per process while the file stays as it is (every sending
    // asks for two commands of it).
    const std::string esquema = xsdcache::MappingFile(mapeamento)->ini.ReadString("ValidarXML", aComando, "");
    // A command missing from the [ValidarXML] section raises EqvtCTeCheckParams. Otherwise the
    // mapped name is taken relative to the versioned schema folder.
    if (esquema.empty())
        throw EqvtCTeCheckParams(Format("Não foi encontrado mapeamento de esquema XML para o comando %s", {aComando}));
    return pasta + esquema;
}

void TqvtCTe::ValidarXMLCTe(const std::string& aXml, const std::string& aComando)
{
    // Any occurrence of the text "schemaLocation", even inside content, makes the document's own
    // schema locations drive the validation.
    if (aXml.find("schemaLocation") != std::string::npos) {
        ValidarXML(aXml);
        return;
    }
    // Resolved before the validation switch is consulted: a request without
    // a schema fails even with validation off.
    const std::string esquema = GetXSDFileName(aComando);
    ValidarXML(aXml, GetURIEsquema(), esquema);
}

// --- configuration INI -------------------------------------------------------------------------------

void TqvtCTe::LoadConfig(const std::string& aConfigFile)
{
    ExecutarOperacao("LoadConfig", kPoliticaConverteSemPing, [&] {
        // The name is resolved first. The file object is opened with permission 0600 and installed
        // before loading, so reads during loading, and later saves without a name, use it.
        const std::string caminho = GetINIFilePath(aConfigFile);
        if (!FileExists(caminho))
            throw EqvtCTeConfigINIException(Format("Arquivo %s não foi encontrado", {caminho}));
        SetConfigINI(std::make_unique<TIniFile>(caminho, 0600));
        CarregarConfiguracoes(*GetConfigINI());
        // After loading, so that the ping carries the loaded CNPJ and state.
        SendTelemetryPing("LoadConfig");
    });
}

void TqvtCTe::LoadConfig(TCustomIniFile* aIniContent)
{
    ExecutarOperacao("LoadConfig", kPoliticaLoadConfigContent, [&] {
        // A null object is reported to telemetry at this point, before the exception is raised.
        if (!aIniContent) {
            SendTelemetryException("LoadConfig", "EqvtCTeConfigINIException",
                                   "O parâmetro não pode ser nil para realizar o LoadConfig");
            throw EqvtCTeConfigINIException("O parâmetro não pode ser nil para reaizar o LoadConfig");
        }
        // The caller keeps its object: the component reads it and then works
        // on an empty in-memory one of its own, also when reading fails.
        SetConfigINI(nullptr);
        try {
            // If reading fails, the component still gets an empty in-memory object before the
            // error is passed on.
            CarregarConfiguracoes(*aIniContent);
        } catch (...) {
            SetConfigINI(std::make_unique<TMemIniFile>());
            throw;
        }
        SetConfigINI(std::make_unique<TMemIniFile>());
        SendTelemetryPing("LoadConfigContent");
    });
}

void TqvtCTe::SaveConfig(const std::string& aConfigFile)
{
    ExecutarOperacao("SaveConfig", kPoliticaConverte, [&] {
        // A given name is resolved by MapPath, and an empty one means the current configuration
        // object.
        std::string arquivo = aConfigFile.empty() ? std::string() : MapPath(aConfigFile);
        if (arquivo.empty()) {
            TCustomIniFile* atual = GetConfigINI();
            // An in-memory configuration has no file, so the values are written straight into it
            // and nothing reaches the disk.
            if (!dynamic_cast<TIniFile*>(atual)) {
                SalvarConfiguracoes(*atual);
                return;
            }
            arquivo = atual->FileName();
        }
        // Everything is gathered in memory and written in one go, so a
        // failure leaves the file as it was; secrets make it private.
        TMemIniFile conteudo(arquivo, 0600);
        SalvarConfiguracoes(conteudo);
        conteudo.UpdateFile();
        // After writing, the configuration object becomes the file that was just written.
        SetConfigINI(std::make_unique<TIniFile>(arquivo, 0600));
    });
}

void TqvtCTe::SaveConfig(TCustomIniFile* aIniContent)
{
    ExecutarOperacao("SaveConfigContent", kPoliticaConverte, [&] {
        // Follows the loading overload: the caller's object is written, and the component is left
        // with an empty in-memory object whether writing succeeds or fails.
        if (!aIniContent)
            throw EqvtCTeConfigINIException("O Parâmetro não pode ser nil para salvar as configurações");
        SetConfigINI(nullptr);
        try {
            SalvarConfiguracoes(*aIniContent);
        } catch (...) {
            SetConfigINI(std::make_unique<TMemIniFile>());
            throw;
        }
        SetConfigINI(std::make_unique<TMemIniFile>());
    });
}

void TqvtCTe::CarregarConfiguracoes(TCustomIniFile& aIni)
{
    ExecutarOperacao("CarregarConfiguracoes", kPoliticaCarregarConfiguracoes, [&] {
        // The main section defaults to CTE when none was set, both here and when saving.
        if (SectionINI().empty())
            SetSectionINI(kSecaoPadrao);
        const std::string s = SectionINI();
        TqvtMirelUtils& utils = GetMirelUtils();

        // Each key is applied at once, in this order: a failure keeps what came before.
        SetVersaoManual(TqvtCTEUtils::StrToVersaoManual(aIni.ReadString(s, "VersaoManual", VersaoManualStr())));
        SetMappingFileName(aIni.ReadString(s, "MappingFileName", "MappingCTe.txt"));
        SetMaxSizeLoteEnvio(aIni.ReadInteger(s, "MaxSizeLoteEnvio", 500));
        SetDiretorioXmlTomadorServico(aIni.ReadString(s, "DiretorioXmlTomadorServico", "XmlTomadorServico\\"));
        SetAnexarDactePDF(aIni.ReadBool(s, "AnexarDactePDF", true));
        SetIgnoreInvalidCertificates(aIni.ReadBool(s, "IgnoreInvalidCertificates", false));
        SetCaminhoCertificado(aIni.ReadString(s, "CaminhoCertificado", ""));
        // Secrets are stored encrypted and decrypted as they are read. SalvarConfiguracoes
        // encrypts the same four values: the certificate password, the password, the PIN and the
        // mail password.
        SetSenhaCertificado(utils.Decrypt(aIni.ReadString(s, "SenhaCertificado", "")));
        NomeCertificado()->SetText(aIni.ReadString(s, "NomeCertificado", ""));
        SetUF(aIni.ReadString(s, "UF", "SP"));
        // The default names do not contain the base names, so the mode set below turns them into
        // bare names; for example, "nfeServidoresHom.ini" becomes "cteServidoresHom.ini".
        SetArquivoServidoresHom(aIni.ReadString(s, "ArquivoServidoresHom", "nfeServidoresHom.ini"));
        SetArquivoServidoresProd(aIni.ReadString(s, "ArquivoServidoresProd", "nfeServidoresProd.ini"));
        SetCNPJ(aIni.ReadString(s, "CNPJ", ""));
        SetDiretorioEsquemas(aIni.ReadString(s, "DiretorioEsquemas", "\\Esquemas"));
        SetDiretorioTemplates(aIni.ReadString(s, "DiretorioTemplates", "\\Templates"));
        SetDiretorioLogErro(aIni.ReadString(s, "DiretorioLogErro", ""));
        // The default folder is made only when the file names none.
        SetDiretorioTemporario(aIni.ValueExists(s, "DiretorioTemporario")
                                   ? aIni.ReadString(s, "DiretorioTemporario", "")
                                   : TqvtCTEUtils::ExpandPath(TqvtCTEUtils::PastaTemporariaPrivada()));
        SetDiretorioLog(aIni.ReadString(s, "DiretorioLog", "\\Log"));
        // The default 2 means homologation, and a number other than 1 or 2 stops loading here.
        SetAmbiente(AmbienteDoNumero(aIni.ReadInteger(s, "Ambiente", 2)));
        SetUsuario(aIni.ReadString(s, "Usuario", ""));
        SetSenha(utils.Decrypt(aIni.ReadString(s, "Senha", "")));
        SetTimeOut(aIni.ReadInteger(s, "TimeOut", 0));
        SetConexaoSegura(aIni.ReadBool(s, "ConexaoSegura", false));
        SetValidarEsquemaAntesEnvio(aIni.ReadBool(s, "ValidarEsquema", false));
        SetProxy(aIni.ReadString(s, "Proxy", ""));
        // Setting the mode already renames the server lists loaded above to match that mode.
        SetModoOperacao(StrToModoOperacao(aIni.ReadString(s, "ModoOperacao", "NORMAL")));
        SetMappingFileNameCCe(aIni.ReadString(s, "MappingFileNameCCe", ""));
        SetPinCode(utils.Decrypt(aIni.ReadString(s, "PinCode", "")));
        SetAtualizarArquivoServidores(aIni.ReadBool(s, "AtualizarArquivoServidores", true));

        TDacteSettings& dacte = *GetDacteSettings();
        dacte.SetLogotipoEmitente(aIni.ReadString(kSecaoDacte, "LogotipoEmitente", ""));
        // A missing DACTE key keeps the current value, except the logo, copies and delimiter,
        // which fall back to fixed defaults.
        dacte.SetModeloRetrato(aIni.ReadString(kSecaoDacte, "ModeloRetrato", dacte.ModeloRetrato()));
        dacte.SetModeloPaisagem(aIni.ReadString(kSecaoDacte, "ModeloPaisagem", dacte.ModeloPaisagem()));
        dacte.SetFraseHomologacao(aIni.ReadString(kSecaoDacte, "FraseHomologacao", dacte.FraseHomologacao()));
        dacte.SetFraseContingencia(aIni.ReadString(kSecaoDacte, "FraseContingencia", dacte.FraseContingencia()));
        dacte.SetQtdeCopias(aIni.ReadInteger(kSecaoDacte, "QtdeCopias", 1));
        dacte.SetLineDelimiter(aIni.ReadString(kSecaoDacte, "LineDelimiter", "|"));
        dacte.SetModeloRTMCCe(aIni.ReadString(kSecaoDacte, "ModeloRTMCCe", dacte.ModeloRTMCCe()));

        TqvtEmailSettings& mail = *GetEmailSettings();
        // A missing mail key resets to empty, zero or false, except the time-out, which defaults
        // to 30000.
        mail.SetServidorSmtp(aIni.ReadString(kSecaoMail, "Servidor", ""));
        mail.SetEmailRemetente(aIni.ReadString(kSecaoMail, "EmailRemetente", ""));
        mail.SetEmailDestinatario(aIni.ReadString(kSecaoMail, "EmailDestinatario", ""));
        mail.SetAssunto(aIni.ReadString(kSecaoMail, "Assunto", ""));
        mail.SetMensagem(aIni.ReadString(kSecaoMail, "Mensagem", ""));
        mail.SetUsuario(aIni.ReadString(kSecaoMail, "Usuario", ""));
        mail.SetSenha(utils.Decrypt(aIni.ReadString(kSecaoMail, "Senha", "")));
        mail.SetPorta(aIni.ReadInteger(kSecaoMail, "Porta", 0));
        mail.SetAutenticacao(aIni.ReadBool(kSecaoMail, "Autenticacao", false));
        mail.SetTimeOut(aIni.ReadInteger(kSecaoMail, "TimeOut", 30000));
        mail.SetCCo(aIni.ReadString(kSecaoMail, "CCo", ""));
        mail.SetCC(aIni.ReadString(kSecaoMail, "CC", ""));
        mail.SetConteudoHtml(aIni.ReadBool(kSecaoMail, "ConteudoHtml", false));

        SetAnexarDactePDF(aIni.ReadBool(s, "AnexarDactePDF", true));
        // Applies the mode to the server lists once every key is in place.
        ConfigurarModoOpecarao();
    });
}

void TqvtCTe::SalvarConfiguracoes(TCustomIniFile& aIni)
{
    ExecutarOperacao("SalvarConfiguracoes", kPoliticaSalvarConfiguracoes, [&] {
        if (SectionINI().empty())
            SetSectionINI(kSecaoPadrao);
        const std::string s = SectionINI();
        TqvtMirelUtils& utils = GetMirelUtils();
        const TDacteSettings& dacte = *GetDacteSettings();
        const TqvtEmailSettings& mail = *GetEmailSettings();
        const auto inteiro = [](int valor) { return std::to_string(valor); };

        // The entries are written in this order. Each secret goes through Encrypt, matching the
        // Decrypt calls in CarregarConfiguracoes.
        const std::vector<TEntradaIni> entradas = {
            {s, "Repositorio", NomeRepositorio(GetTipoCertificado())},
            {kSecaoDacte, "LogotipoEmitente", dacte.LogotipoEmitente()},
            {kSecaoDacte, "ModeloRetrato", dacte.ModeloRetrato()},
            {kSecaoDacte, "ModeloPaisagem", dacte.ModeloPaisagem()},
            {kSecaoDacte, "FraseHomologacao", dacte.FraseHomologacao()},
            {kSecaoDacte, "FraseContingencia", dacte.FraseContingencia()},
            {kSecaoDacte, "QtdeCopias", inteiro(dacte.QtdeCopias())},
            {kSecaoDacte, "LineDelimiter", dacte.LineDelimiter()},
            {kSecaoDacte, "ModeloRTMCCe", dacte.ModeloRTMCCe()},
            {s, "VersaoManual", VersaoManualStr()},
            {s, "MaxSizeLoteEnvio", inteiro(MaxSizeLoteEnvio())},
            {s, "DiretorioXmlTomadorServico", fDiretorioXmlTomadorServico_},
            {s, "MappingFileName", GetMappingFileName()},
            {s, "IgnoreInvalidCertificates", Booleano(GetIgnoreInvalidCertificates())},
            {s, "NomeCertificado", SemPrimeiraQuebra(NomeCertificado()->Text())},
            {s, "UF", UF()},
            {s, "ArquivoServidoresHom", GetArquivoServidoresHom()},
            {s, "ArquivoServidoresProd", GetArquivoServidoresProd()},
            {s, "CNPJ", GetCNPJ()},
            {s, "DiretorioEsquemas", GetDiretorioEsquemas()},
            {s, "DiretorioTemplates", GetDiretorioTemplates()},
            {s, "DiretorioLog", GetDiretorioLog()},
            {s, "DiretorioTemporario", GetDiretorioTemporario()},
            {s, "DiretorioLogErro", GetDiretorioLogErro()},
            {s, "Ambiente", inteiro(NumeroDoAmbiente(GetAmbiente()))},
            {s, "TimeOut", inteiro(GetTimeOut())},
            {s, "Usuario", Usuario()},
            {s, "Senha", utils.Encrypt(Senha())},
            {s, "ConexaoSegura", Booleano(GetConexaoSegura())},
            {s, "ValidarEsquema", Booleano(ValidarEsquemaAntesEnvio())},
            {s, "Proxy", Proxy()},
            {s, "ModoOperacao", ModoOperacaoToString(ModoOperacao())},
            {s, "PinCode", utils.Encrypt(PinCode())},
            {s, "MappingFileNameCCe", MappingFileNameCCeDefinido()},
            {s, "CaminhoCertificado", CaminhoCertificado()},
            {s, "SenhaCertificado", utils.Encrypt(SenhaCertificado())},
            {s, "AtualizarArquivoServidores", Booleano(AtualizarArquivoServidores())},
            {kSecaoMail, "Servidor", mail.GetServidorSmtp()},
            {kSecaoMail, "EmailRemetente", mail.GetEmailRemetente()},
            {kSecaoMail, "Assunto", mail.GetAssunto()},
            {kSecaoMail, "Mensagem", mail.GetMensagem()},
            {kSecaoMail, "Usuario", mail.GetUsuario()},
            {kSecaoMail, "Senha", utils.Encrypt(mail.GetSenha())},
            {kSecaoMail, "TimeOut", inteiro(mail.GetTimeOut())},
            {kSecaoMail, "EmailDestinatario", mail.GetEmailDestinatario()},
            {kSecaoMail, "CCo", mail.GetCCo()},
            {kSecaoMail, "CC", mail.GetCC()},
            {kSecaoMail, "Autenticacao", Booleano(mail.GetAutenticacao())},
            {kSecaoMail, "Porta", inteiro(mail.GetPorta())},
            {s, "AnexarDactePDF", Booleano(AnexarDactePDF())},
            {kSecaoMail, "ConteudoHtml", Booleano(mail.GetConteudoHtml())},
        };

        // An INI line cannot hold a line break: refuse before anything is written.
        for (const TEntradaIni& entrada : entradas)
            if (ContemQuebraDeLinha(entrada.valor))
                throw EArgumentError(Format("O valor da chave %s da seção %s contém quebra de linha e não pode "
                                            "ser gravado no arquivo de configuração",
                                            {entrada.chave, entrada.secao}));
        // This loop is reached only when every value passed the check, so a refused value leaves
        // the target untouched.
        for (const TEntradaIni& entrada : entradas)
            aIni.WriteString(entrada.secao, entrada.chave, entrada.valor);
    });
}

// The argument is ignored. The checks run in this order, and the first failure raises.
void TqvtCTe::CheckConfig(const std::string&)
{
    ExecutarOperacao("CheckConfig", kPoliticaConverte, [&] {
        if (GetLocal().empty())
            throw EqvtCTeCheckParams("O campo Local está vazio.");
        if (GetCNPJ().empty())
            throw EqvtCTeCheckParams("O campo CNPJ está vazio.");
        // Utf8Length counts characters, so any 14 characters pass; whether they are digits is not
        // checked here.
        if (Utf8Length(GetCNPJ()) != 14)
            throw EqvtCTeCheckParams(Format("O CNPJ não possui 14 dígitos. %s", {GetCNPJ()}));
        const std::string pastaLog = GetDiretorioLog();
        if (!DirectoryExists(pastaLog))
            throw EqvtCTeCheckParams(Format("O diretório para salvar os Logs é inválido. %s", {pastaLog}));
        const std::string servidoresHom = GetArquivoServidoresHom();
        if (!FileExists(servidoresHom))
            throw EqvtCTeFileNotFoundException(Format("Caminho dos servidores de Homologação inválido. %s", {servidoresHom}), LogFolder(GetDiretorioLogErro()));
        const std::string servidoresProd = GetArquivoServidoresProd();
        if (!FileExists(servidoresProd))
            throw EqvtCTeFileNotFoundException(Format("Caminho dos servidores de Produção inválido. %s", {servidoresProd}), LogFolder(GetDiretorioLogErro()));
        // The raw stored setting is checked, and a missing folder is created together with its
        // parents.
        const std::string pastaTomador = fDiretorioXmlTomadorServico_;
        // An empty folder would show nothing: the setting to fill is named instead.
        if (pastaTomador.empty() || (!DirectoryExists(pastaTomador) && !ForceDirectories(pastaTomador)))
            throw EqvtCTeCheckParams(Format("O diretório para envio de XML ao Tomador do serviço é inválido. %s",
                                            {pastaTomador.empty() ? "(DiretorioXmlTomadorServico não configurado)" : pastaTomador}));
        if (MaxSizeLoteEnvio() < 1)
            throw EqvtCTeCheckParams("O tamanho máximo para o lote está com valor menor que um.");
    });
}

// --- server lists ------------------------------------------------------------------------------------------

std::string TqvtCTe::ObterEnderecoServico(TServicoCTe aServico)
{
    // The service's numeric value picks its table entry, and the address is read from the server
    // list's section named after the current state.
    const TEnderecoServico& servico = kEnderecosServicos.at(static_cast<size_t>(aServico));
    const std::string endereco = GetServersIni()->ReadString(UF(), servico.chave, "");
    // An empty or missing key raises EqvtCTeAddressException, naming the service, the state and
    // the key.
    if (endereco.empty())
        throw EqvtCTeAddressException(ServidorNaoDefinido(servico.nome, UF(), servico.chave), LogFolder(GetDiretorioLogErro()));
    return endereco;
}

std::string TqvtCTe::NomeServidoresPorModo(const std::string& aAtual, const char* aBase, TModoOperacao aModo) const
{
    // With aAtual "/srv/cteServidoresHomSVC.ini", base "cteServidoresHom" and normal mode, the
    // text before the base, "/srv/", is expanded and the result is "/srv/cteServidoresHom.ini".
    // When aAtual lacks the base, only the bare name is returned.
    const std::string nome = std::string(aBase) + SufixoModo(aModo) + ".ini";
    const size_t pos = aAtual.find(aBase);
    if (pos == std::string::npos)
        return nome;
    return IncludeTrailingPathDelimiter(TqvtCTEUtils::ExpandPath(aAtual.substr(0, pos))) + nome;
}

// Called on every mode change and after the configuration is loaded, and both lists follow the
// same mode.
void TqvtCTe::ConfigurarModoOpecarao()
{
    SetArquivoServidoresHom(NomeServidoresPorModo(GetArquivoServidoresHom(), kBaseServidoresHom, ModoOperacao()));
    SetArquivoServidoresProd(NomeServidoresPorModo(GetArquivoServidoresProd(), kBaseServidoresProd, ModoOperacao()));
}

void TqvtCTe::CopiaArquivo(const std::string& aOrigem, const std::string& aDestino)
{
    // Nothing to copy, or a file already in the target's place: nothing is
    // copied, and that is no failure (a copy never replaces a file).
    if (!FileExists(aOrigem) || DirectoryExists(aOrigem) || FileExists(aDestino))
        return;
    // A copy that cannot be made whole (a full disk, say) raises and leaves
    // nothing behind: a cut copy would be mailed as if it were the document.
    try {
        WriteNewFileAtomic(aDestino, ReadFileBytes(aOrigem));
    } catch (const EInOutError& e) {
        throw EqvtCTeException(
            Format("Não foi possível copiar o arquivo %s para %s: %s", {aOrigem, aDestino, e.Message()}),
            LogFolder(GetDiretorioLogErro()));
    }
}

void TqvtCTe::UpdateIniServidores()
{
    // With refreshing off, nothing is sent or checked. The ping goes out before the update address
    // is checked.
    if (!AtualizarArquivoServidores())
        return;
    SendTelemetryPing("UpdateIniServidores");
    try {
        if (EnderecoAtualizacaoServidores().empty())
            return;
        const Relogio::time_point inicio = Relogio::now();
        // The archives hold the normal lists: in contingency they refresh the
        // normal lists beside the contingency ones, which stay as installed.
        const bool contingencia = ModoOperacao() == moSVC || ModoOperacao() == moEPEC;
        const std::string producao =
            contingencia ? NomeServidoresPorModo(GetArquivoServidoresProd(), kBaseServidoresProd, moNormal)
                         : GetArquivoServidoresProd();
        const std::string homologacao =
            contingencia ? NomeServidoresPorModo(GetArquivoServidoresHom(), kBaseServidoresHom, moNormal)
                         : GetArquivoServidoresHom();
        // Both lists are fetched when either of them is four or more whole hours old.
        if (!ServidoresVencidos(producao, inicio) && !ServidoresVencidos(homologacao, inicio))
            return;
        // A failed download returns without touching the dates, so the next call tries again.
        if (!BaixarServidores(producao, homologacao))
            return;
        // Both dates become the time taken before the download, so validity is counted from this
        // attempt.
        DefinirDataModificacao(producao, inicio);
        DefinirDataModificacao(homologacao, inicio);
    } catch (const Exception& e) {
        // Errors, including a failed rename in BaixarServidores, go only to telemetry and never
        // reach the caller.
        SendTelemetryException("UpdateIniServidores", e.ClassName(), e.Message());
    }
}

bool TqvtCTe::BaixarServidores(const std::string& aProducao, const std::string& aHomologacao)
{
    const std::string novaProducao = aProducao + ".download";
    const std::string novaHomologacao = aHomologacao + ".download";
    // The .download files are removed when this method returns or throws. After a successful
    // rename, those names no longer exist.
    const TArquivosTemporarios temporarios({novaProducao, novaHomologacao});
    std::string base = EnderecoAtualizacaoServidores();
    // Trailing slashes are trimmed so that joining the archive paths, which start with a slash,
    // leaves a single slash between base and path.
    while (!base.empty() && base.back() == '/')
        base.pop_back();

    // Both lists are fetched and checked beside the installed ones before
    // either replaces anything: a failure leaves both lists and their dates
    // as they were, and says nothing (the next operation tries again).
    try {
        TqvtMirelX& mirel = GetMirel();
        // The lists say where signed documents go: they are fetched with the
        // server verified, whatever IgnoreInvalidCertificates says.
        mirel.HttpSettings().SetIgnoreInvalidCertificates(false);
        // Restores the component's own setting when the block ends, including when a download
        // throws.
        struct Restaura {
            TqvtMirelX& mirel;
            bool valor;
            ~Restaura() { mirel.HttpSettings().SetIgnoreInvalidCertificates(valor); }
        } restaura {mirel, GetIgnoreInvalidCertificates()};
        mirel.UpdateResource(base + kCaminhoZipProd, novaProducao);
        mirel.UpdateResource(base + kCaminhoZipHom, novaHomologacao);
        // Read within the bound every later read of the lists keeps: a
        // larger list taken now would fail every operation after it, and
        // with a fresh date it would not be fetched again for hours.
        const auto valida = [&](const std::string& arquivo, const std::string& portal) {
            // A list is accepted only when its text, in any letter case, contains "endereco="
            // followed by the portal address that PortalNacionalProducao or
            // PortalNacionalHomologacao gives for its environment.
            return LowerCase(ReadTextFile(arquivo, kMaxIniFileBytes)).find(LowerCase("endereco=" + portal)) !=
                   std::string::npos;
        };
        if (!valida(novaProducao, PortalNacionalProducao()) || !valida(novaHomologacao, PortalNacionalHomologacao()))
            return false;
    } catch (const Exception&) {
        return false;
    }
    // Production is replaced first. A failed rename raises EInOutError, which UpdateIniServidores
    // reports and swallows.
    if (std::rename(novaProducao.c_str(), aProducao.c_str()) != 0 ||
        std::rename(novaHomologacao.c_str(), aHomologacao.c_str()) != 0)
        throw EInOutError(Format("Não foi possível substituir as listas de servidores %s e %s",
                                 {aProducao, aHomologacao}));
    return true;
}

// --- TX2 and XML conversion ------------------------------------------------------------------

std::string TqvtCTe::ArquivoMapeamento()
{
    const std::string pasta = ObterDiretorioEsquemasCompleto();
    // The mapping file is spelt "MappingCTe.txt" and "MappingCte.txt" alike.
    const std::string encontrado = FindFileIgnoringCase(pasta, GetMappingFileName());
    // Without it, the data-entry component would fall back on the mapping
    // file of its default layout: another layout's datasets, and an error
    // about a dataset they lack instead of the missing file.
    if (encontrado.empty())
        throw EqvtCTeFileNotFoundException(
            Format("Arquivo de mapeamento \"%s\" não encontrado.", {pasta + GetMappingFileName()}),
            LogFolder(GetDiretorioLogErro()));
    return encontrado;
}

std::string TqvtCTe::GerarXMLporTX2(const std::string& aTX2File)
{
    return ExecutarOperacao("GerarXMLporTX2", kPoliticaRepassa, [&] {
        CheckConfig("");
        // A bad configuration fails before the TX2 file is read, and a directory path counts as a
        // missing file.
        if (!FileExists(aTX2File) || DirectoryExists(aTX2File))
            throw EqvtCTeFileNotFoundException(Format("Arquivo TX2 não foi encontrado no caminho \"%s\"", {aTX2File}) +
                                                   CaminhoProcurado(aTX2File), LogFolder(GetDiretorioLogErro()));
        TqvtCTeDataSet dataSet(nullptr);
        dataSet.SetDiretorioLogErro(GetDiretorioLogErro());
        dataSet.SetConfigSection("XMLENVIO");
        dataSet.SetMappingFileName(ArquivoMapeamento());
        dataSet.SetVersao(VersaoManualStr());
        // The datasets are created from the mapping, under the XMLENVIO section, before the TX2
        // file is loaded into them.
        dataSet.CreateDataSets();
        dataSet.LoadFromTX2(aTX2File);
        return dataSet.LoteCTe();
    });
}

std::unique_ptr<TqvtCTeDataSet> TqvtCTe::ConverteXmlparaDataSet(const std::string& aXML)
{
    return ExecutarOperacao("ConverteXmlparaDataSet", kPoliticaRepassa, [&] {
        // CheckConfig runs before the dataset exists, so its errors are not wrapped by the handler
        // below.
        CheckConfig("");
        auto dataSet = std::make_unique<TqvtCTeDataSet>(nullptr);
        try {
            std::string xml = aXML;
            // aXML is either the XML text itself or the name of a file that holds it.
            if (!GetMirelUtils().IsValidXml(aXML)) {
                // Markup the reader refused (a DOCTYPE, a document too deep,
                // one not well-formed) fails with the reader's own reason;
                // only other text is a file name.
                if (ComecaComMarcacao(aXML))
                    XmlDocument().LoadXMLOrThrow(aXML);
                if (!FileExists(aXML) || DirectoryExists(aXML))
                    throw EqvtCTeException(Format("Arquivo não encontrado: \"%s\"", {QuoteValue(aXML)}) + CaminhoProcurado(aXML));
                xml = GetMirelUtils().LoadFromFile(aXML);
            }
            // The match needs a space after the name, so a root "<enviCTe versao=...>" selects
            // XMLENVIO while a bare "<enviCTe>" selects DACTE.
            dataSet->SetConfigSection(xml.find("<enviCTe ") != std::string::npos ? "XMLENVIO" : "DACTE");
            dataSet->SetMappingFileName(ArquivoMapeamento());
            dataSet->SetVersao(VersaoManualStr());
            dataSet->LoadFromXML(xml);
        } catch (const Exception& e) {
            dataSet.reset();
            // Every failure, including a missing file or mapping, reaches the caller as
            // EqvtCTeDataSetXMLConvertException with the original message quoted.
            throw EqvtCTeDataSetXMLConvertException(Format("Erro ao converter o XML para Dataset: \"%s\"", {e.Message()}), LogFolder(GetDiretorioLogErro()));
        }
        return dataSet;
    });
}

} // namespace qvt
