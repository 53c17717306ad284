/*
 * Implements the base component that the CT-e components build on: it holds the settings, resolves
 * folders and files against the start-up folder with defaults (creating folders on demand),
 * validates XML, writes exchange logs under checked names and posts SOAP envelopes to the state
 * services. The automation server's main object and utilities are made lazily, and every GetMirel
 * call pushes the e-mail, HTTP and signer settings into the main object again, so changes made
 * between operations reach it at the next use. A post turns an HTTP error into a response object;
 * the Recusar helpers then raise with the error-log folder attached. Set-up takes two steps: the
 * constructor, then AfterConstruction, which calls the pure virtual LoadLocal and the
 * certificate-kind setter. Telemetry reports run only in diagnostic mode, and a failing report is
 * swallowed after one line is appended to the error log.
 */
#include "service/qvtCustomCTe.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/mirel/MirelException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>

namespace qvt {

namespace {

const char* const kDefaultDiretorioLog = "Log\\";
const char* const kDefaultDiretorioLogErro = "LogErro\\";
const char* const kDefaultDiretorioTemplates = "Templates\\";
// Unlike the other folder defaults it has no trailing delimiter; MappingFileNameCCe adds one
// itself, while GetDiretorioEsquemas passes the expanded text through FolderPart, which keeps only
// what precedes the last delimiter.
const char* const kDefaultDiretorioEsquemas = "\\Esquemas";
const char* const kMappingFileCCe = "MappingCCeCTe.txt";
const char* const kDefaultServidoresHom = "cteServidoresHom.ini";
const char* const kDefaultServidoresProd = "cteServidoresProd.ini";
const char* const kConfigFileName = "cteConfig.ini";
// Prefix of the single line AppendTelemetryFailure writes to cte_exception.log, followed by the
// failure's own message.
const char* const kTelemetryFailure = "Ocorreu um problema ao enviar dados para telemetria: ";
// Fixed document and product labels passed with every telemetry report below.
const char* const kDocumento = "CTE";
const char* const kProduto = "COMPONENTE";

/// The text up to and including its last folder delimiter ("" when none).
std::string FolderPart(const std::string& path)
{
    // Either slash counts, so "C:\a\b.ini" gives "C:\a\" and "b.ini" gives "".
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// The text after its last folder delimiter.
std::string NamePart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    // "C:\a\b.ini" gives "b.ini"; a text without a delimiter is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// True for a non-empty text made only of [A-Za-z0-9._-].
bool IsFileNamePart(const std::string& s)
{
    // ASCII only: spaces, slashes, colons and any non-ASCII byte (an accented letter in UTF-8)
    // fail, so an accepted part can never carry a folder delimiter; the empty text fails too.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

/// The kind and the optional id of a log name must be plain file-name parts:
/// ids come from outside (receipt numbers, keys, CNPJs of a query).
void CheckLogNamePart(const std::string& what, const std::string& value)
{
    // The message embeds the rejected value through QuoteValue, with "what" naming which part was
    // refused.
    if (!IsFileNamePart(value))
        throw EqvtCTeLogException(Format("%s inválido para o nome do arquivo de log: \"%s\"", {what, QuoteValue(value)}));
}

/// A ready log file name must be a bare name, never a path.
void CheckLogFileName(const std::string& fileName)
{
    // "." and ".." are made only of allowed characters, so they are refused separately: as file
    // names they would name the folder itself or its parent.
    if (!IsFileNamePart(fileName) || fileName == "." || fileName == "..")
        throw EqvtCTeLogException(Format("Nome de arquivo de log inválido: \"%s\"", {QuoteValue(fileName)}));
}

/// Every line of the text followed by CR LF; the empty text stays empty.
/// Lines end at CR LF, CR or LF, as the class library's string list reads them.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    // Only a capacity hint (about one extra byte per 64 characters for added CRs, plus a final CR
    // LF); append grows past it when needed.
    out.reserve(text.size() + text.size() / 64 + 2);
    size_t start = 0;
    while (start < text.size()) {
        // Trace for "a\nb\r\nc": "a" ends at the LF, "b" ends at a CR whose LF is skipped, and "c"
        // has no break left, giving "a\r\nb\r\nc\r\n". A text ending in a break gets no extra
        // empty line, because the loop stops once start reaches the size.
        const size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string::npos) {
            out.append(text, start, std::string::npos);
            out += "\r\n";
            break;
        }
        out.append(text, start, stop - start);
        out += "\r\n";
        start = stop + 1;
        // CR LF is one break; a lone CR or lone LF is one break each, so "\n\n" becomes two empty
        // lines.
        if (text[stop] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return out;
}

/// A request log (the requests are "env-lot", "envi-dfe" and every "ped-" kind).
bool IsRequestLog(const std::string& fileName)
{
    // Plain substring search anywhere in the name; the first mark found returns true, and a name
    // with none counts as an answer log.
    for (const char* mark : {"env-lot", "ped", "envi-dfe", "ped-eve"})
        if (fileName.find(mark) != std::string::npos)
            return true;
    return false;
}

// Every line, the last one included, ends with CR LF; an empty vector gives "".
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace

// --- construction ---------------------------------------------------------------

TqvtCustomCTe::TqvtCustomCTe(TComponent* AOwner)
    : TComponent(AOwner),
      fLocalList_(std::make_unique<TStringList>()),
      fDiretorioLog_(kDefaultDiretorioLog),
      fArquivoServidoresProd_(kDefaultServidoresProd),
      fServersIni_(std::make_unique<TMemIniFile>("")),
      fLocal_("SP"),
      fErrosValidador_(std::make_unique<TStringList>()),
      fNomeCertificado_(std::make_unique<TqvtCertStringCTe>())
{
    // Nothing here reads or writes a file or makes an automation-server
    // object; the virtual parts of the set-up wait for AfterConstruction.
    fNomeCertificado_->SetOnSetText([this](const std::string& aText) { SetNomeCert(aText); });
}

// fMirel holds a callback capturing this; resetting it first destroys it while the other members
// still exist, whereas member order alone would destroy it last, after all the private members.
TqvtCustomCTe::~TqvtCustomCTe()
{
    fMirel.reset();
    fLocalList_.reset();
    fServersIni_.reset();
    fErrosValidador_.reset();
    FEmailSettings_.reset();
    fUtils.reset();
    fConfigINI_.reset();
    fNomeCertificado_.reset();
}

// Must be called by the concrete component after its own construction, because LoadLocal is pure
// virtual here.
void TqvtCustomCTe::AfterConstruction()
{
    if (constructed_)
        return;
    // The flag is set before the virtual calls, so a reentrant call returns at once, and a
    // LoadLocal that raises is not retried by a later call.
    constructed_ = true;
    LoadLocal();
    // The field already defaults to ckFile; calling the virtual setter lets an override of the
    // concrete component react to the initial kind.
    SetTipoCertificado(ckFile);
}

// --- state list and state ----------------------------------------------------------

void TqvtCustomCTe::SetLocalList(std::unique_ptr<TStringList> Value)
{
    // Null becomes an empty list, so the list this class keeps is never null; the previous list is
    // destroyed either way.
    fLocalList_ = Value ? std::move(Value) : std::make_unique<TStringList>();
}

void TqvtCustomCTe::SetLocal(const std::string& Value)
{
    // The value is stored as given, so its case is whatever the caller used, not the case of the
    // list's line.
    if (GetLocalList()->IndexOfName(Value) < 0)
        throw EqvtCTeException(Format("Valor inválido para Local: %s", {Value}));
    fLocal_ = Value;
}

std::string TqvtCustomCTe::GetLocalCode() const
{
    // A lookup by name in "name=value" lines: with "SP=35" in the list and Local "SP", it gives
    // "35".
    return GetLocalList()->Values(GetLocal());
}

// --- plain settings ------------------------------------------------------------------

std::string TqvtCustomCTe::GetTipoAmbiente() const
{
    // Any environment other than akProducao gives "2".
    return GetAmbiente() == akProducao ? "1" : "2";
}

void TqvtCustomCTe::SetCNPJ(const std::string& Value)
{
    // Stored as given, without any format check.
    fCNPJ_ = Value;
}

void TqvtCustomCTe::SetMappingFileName(const std::string& Value)
{
    if (Value != fMappingFile_)
        fMappingFile_ = Value;
}

void TqvtCustomCTe::SetMappingFileNameCCe(const std::string& Value)
{
    if (Value == fMappingFileCCe_)
        return;
    // Only the name is kept: the folder it lies in is worked out when it is
    // read. Resolving it here, against a schema folder the host may not have
    // set yet (the constructor sets the default name), and then again when
    // the settings are copied into the events component, doubled the folder.
    fMappingFileCCeNaPastaDoLayout_ = Value.empty() || (Value.front() != '/' && !FileExists(MapPath(Value)));
    fMappingFileCCe_ = Value;
}

std::string TqvtCustomCTe::MappingFileNameCCe() const
{
    // The existence check ran once in the setter; a file appearing or vanishing later does not
    // change which branch is taken.
    if (!fMappingFileCCeNaPastaDoLayout_)
        return fMappingFileCCe_;
    // Schema folder and layout are read now. With no schema folder set the path is "\Esquemas\" +
    // layout text + "\MappingCCeCTe.txt", expanded.
    std::string folder = fDiretorioEsquemas_.empty() ? std::string(kDefaultDiretorioEsquemas) : fDiretorioEsquemas_;
    // folder is never empty here (empty was replaced by the default), so back() is defined.
    if (folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    const std::string name = fMappingFileCCe_.empty() ? std::string(kMappingFileCCe) : fMappingFileCCe_;
    return TqvtCTEUtils::ExpandPath(folder + VersaoMapeamentoCCe() + "\\" + name);
}

std::string TqvtCustomCTe::VersaoManualStr() const
{
    return TqvtCTEUtils::VersaoManualToStr(GetVersaoManualCustom());
}

// --- folders and files ------------------------------------------------------------------

std::string TqvtCustomCTe::GetDiretorioLog()
{
    // The default is written back, so later reads and GetSalvarLogsEmDisco users see "Log\".
    if (fDiretorioLog_.empty())
        fDiretorioLog_ = kDefaultDiretorioLog;
    const std::string folder = TqvtCTEUtils::ExpandPath(fDiretorioLog_);
    // ForceDirectories' result is not checked here; Log checks the folder again before writing.
    if (!DirectoryExists(folder))
        ForceDirectories(folder);
    return folder;
}

std::string TqvtCustomCTe::GetDiretorioLogErro()
{
    // Unlike the log folder, the default is used without being stored.
    const std::string folder =
        TqvtCTEUtils::ExpandPath(FDiretorioLogErro_.empty() ? kDefaultDiretorioLogErro : FDiretorioLogErro_);
    if (!DirectoryExists(folder))
        ForceDirectories(folder);
    return folder;
}

void TqvtCustomCTe::SetDiretorioLogErro(const std::string& Value)
{
    if (Value.empty())
        return;
    // Stored already expanded and created, so a later GetDiretorioLogErro expands this stored
    // text.
    FDiretorioLogErro_ = TqvtCTEUtils::ExpandPath(Value);
    if (!DirectoryExists(FDiretorioLogErro_))
        ForceDirectories(FDiretorioLogErro_);
}

std::string TqvtCustomCTe::InnerDiretorioTemporario()
{
    // Worked out once and cached; later calls reuse the same folder.
    if (FDiretorioTemporario_.empty())
        FDiretorioTemporario_ = TqvtCTEUtils::ExpandPath(TqvtCTEUtils::PastaTemporariaPrivada());
    return FDiretorioTemporario_;
}

std::string TqvtCustomCTe::GetDiretorioTemporario()
{
    const std::string folder = InnerDiretorioTemporario();
    // Mode 0700 gives access to the owner only; an empty result skips creation.
    if (!folder.empty() && !DirectoryExists(folder))
        ForceDirectories(folder, 0700);
    return FDiretorioTemporario_;
}

void TqvtCustomCTe::SetDiretorioTemporario(const std::string& Value)
{
    if (Value.empty())
        return;
    FDiretorioTemporario_ = TqvtCTEUtils::ExpandPath(Value);
    // Created owner-only, like the default folder.
    if (!DirectoryExists(FDiretorioTemporario_))
        ForceDirectories(FDiretorioTemporario_, 0700);
}

std::string TqvtCustomCTe::GetDiretorioTemplates()
{
    if (fDiretorioTemplates_.empty())
        fDiretorioTemplates_ = kDefaultDiretorioTemplates;
    // FolderPart drops what follows the last delimiter: "Templates\" keeps its whole expansion,
    // but a value such as "C:\T" without a trailing delimiter becomes "C:\".
    return FolderPart(TqvtCTEUtils::ExpandPath(fDiretorioTemplates_));
}

void TqvtCustomCTe::SetDiretorioTemplates(const std::string& Value)
{
    fDiretorioTemplates_ = Value;
    // The field is stored first because GetDiretorioTemplates reads it;
    // IncludeTrailingPathDelimiter covers a folder part that comes back without a delimiter.
    SetAllowedElementsFile(IncludeTrailingPathDelimiter(GetDiretorioTemplates()) + "elementospermitidos.bin");
}

std::string TqvtCustomCTe::GetDiretorioEsquemas()
{
    if (fDiretorioEsquemas_.empty())
        fDiretorioEsquemas_ = kDefaultDiretorioEsquemas;
    // Passes through the same FolderPart cut as the templates folder.
    return FolderPart(TqvtCTEUtils::ExpandPath(fDiretorioEsquemas_));
}

std::string TqvtCustomCTe::GetArquivoServidoresHom()
{
    // An empty setting is replaced by the default and stored.
    if (fArquivoServidoresHom_.empty())
        fArquivoServidoresHom_ = kDefaultServidoresHom;
    return TqvtCTEUtils::ExpandPath(fArquivoServidoresHom_);
}

std::string TqvtCustomCTe::GetArquivoServidoresProd()
{
    // An empty setting is replaced by the default and stored.
    if (fArquivoServidoresProd_.empty())
        fArquivoServidoresProd_ = kDefaultServidoresProd;
    return TqvtCTEUtils::ExpandPath(fArquivoServidoresProd_);
}

std::string TqvtCustomCTe::GetINIFilePath(const std::string& aConfigFile)
{
    // The fallbacks below take the start-up folder from the automation server's utilities instead,
    // creating them on first use.
    if (aConfigFile.empty())
        return TqvtCTEUtils::GetActualDir() + kConfigFileName;
    // For "conf\my.ini": the mapped file if it exists, else "conf\cteConfig.ini" if that folder
    // exists, else startup + "my.ini" if it exists, else startup + "cteConfig.ini".
    const std::string mapped = MapPath(aConfigFile);
    if (FileExists(mapped))
        return mapped;
    const std::string folder = FolderPart(mapped);
    if (!folder.empty() && DirectoryExists(folder))
        return folder + kConfigFileName;
    const std::string startup = GetMirelUtils().GetActualDir();
    const std::string name = NamePart(mapped);
    if (!name.empty() && FileExists(startup + name))
        return startup + name;
    return startup + kConfigFileName;
}

// --- server lists ---------------------------------------------------------------------------

TCustomIniFile* TqvtCustomCTe::GetServersIni()
{
    // Each call runs LoadServers, which reopens only when the environment's file name differs from
    // the open one.
    LoadServers();
    return ServersIniObject();
}

std::string TqvtCustomCTe::ServidorNaoDefinido(const std::string& aNome, const std::string& aSecao,
                                               const std::string& aChave)
{
    TCustomIniFile* servidores = GetServersIni();
    // With aSecao "PR" and aChave K held only in [SP] and [RS], the result ends "(seção [PR]; a
    // chave K está em [SP], [RS])".
    std::string mensagem = Format("Servidor para %s não definido no arquivo: %s", {aNome, servidores->FileName()});
    mensagem += Format(" (seção [%s]", {aSecao});
    // A list made for another state holds the key in that state's section.
    TStringList secoes;
    servidores->ReadSections(secoes);
    std::string outras;
    for (int i = 0; i < secoes.Count(); ++i)
        if (!SameText(secoes.Strings(i), aSecao) && !servidores->ReadString(secoes.Strings(i), aChave, "").empty())
            outras += (outras.empty() ? "" : ", ") + Format("[%s]", {secoes.Strings(i)});
    if (!outras.empty())
        mensagem += Format("; a chave %s está em %s", {aChave, outras});
    return mensagem + ")";
}

void TqvtCustomCTe::LoadServers()
{
    // The environment is read at each call, so changing it makes the next call open the other
    // list.
    const std::string arquivo =
        GetAmbiente() == akProducao ? GetArquivoServidoresProd() : GetArquivoServidoresHom();
    const std::string caminho =
        IncludeTrailingPathDelimiter(TqvtCTEUtils::ExpandPath(ExtractFilePath(arquivo))) + ExtractFileName(arquivo);
    // Checked before the object is replaced, so a missing file raises and leaves the previous list
    // open.
    if (!FileExists(caminho))
        throw EqvtCTeFileNotFoundException(Format("O arquivo de servidores informado não existe: %s", {caminho}));
    // An INI-file object reads the file again whenever it changes, so a list
    // replaced by the refresh is seen without opening it anew.
    if (!ServersIniObject() || ServersIniObject()->FileName() != caminho)
        SetServersIniObject(std::make_unique<TIniFile>(caminho));
}

// --- owned objects ------------------------------------------------------------------------

void TqvtCustomCTe::SetErrosValidador(std::unique_ptr<TStringList> Value)
{
    // Null becomes an empty list, so ErrosValidador never returns null from this class.
    fErrosValidador_ = Value ? std::move(Value) : std::make_unique<TStringList>();
}

TqvtEmailSettings* TqvtCustomCTe::GetEmailSettings()
{
    // SetEmailSettings(nullptr) makes the next call create a new holder with empty settings.
    if (!FEmailSettings_)
        FEmailSettings_ = std::make_unique<TqvtEmailSettings>();
    return FEmailSettings_.get();
}

TCustomIniFile* TqvtCustomCTe::GetConfigINI()
{
    // The path is worked out once, at first use; later changes do not reopen another file.
    if (!fConfigINI_)
        fConfigINI_ = std::make_unique<TIniFile>(GetINIFilePath(""));
    return fConfigINI_.get();
}

// --- templates and validation ----------------------------------------------------------------

std::string TqvtCustomCTe::LoadTemplate(const std::string& aXMLFileName)
{
    const std::string file = MapPath(aXMLFileName);
    // The message names the file as passed, not the mapped path.
    if (file.empty() || !FileExists(file))
        throw EqvtCTeTemplateNotFoundException(Format("Arquivo de template não encontrado: %s", {aXMLFileName}));
    return RemoveAcentos(ReadTextFile(file));
}

void TqvtCustomCTe::ValidateWith(const std::function<void(std::vector<std::string>&)>& validate)
{
    // The list shows this call's errors whatever happens, also when the
    // validation raises on the first of them.
    std::vector<std::string> errors;
    // With validation off the list is emptied, so the errors of an earlier call never linger.
    try {
        if (ValidarEsquemaAntesEnvio())
            validate(errors);
    } catch (...) {
        ErrosValidador()->SetText(JoinLines(errors));
        // Rethrows the validation's own exception after the list is filled.
        throw;
    }
    ErrosValidador()->SetText(JoinLines(errors));
}

void TqvtCustomCTe::ValidarXML(const std::string& aXml)
{
    ValidateWith([&](std::vector<std::string>& errors) {
        // The schema folder is read at each validation, so a folder set later counts.
        TqvtCTeXmlUtils::ValidarEsquemaXML(aXml, GetDiretorioEsquemas(), &errors);
    });
}

void TqvtCustomCTe::ValidarXML(const std::string& aXml, const std::string& aURI, const std::string& aFileNameXSD)
{
    ValidateWith([&](std::vector<std::string>& errors) {
        TqvtCTeXmlUtils::ValidarEsquemaXML(aXml, aURI, aFileNameXSD, &errors);
    });
}

// --- exchange logs ---------------------------------------------------------------------------------

std::string TqvtCustomCTe::GetLogFileName(const std::string& prefix, const std::string& id)
{
    // Both parts are checked before the time is read, so nothing is formatted for a refused part.
    CheckLogNamePart("Tipo de log", prefix);
    if (!id.empty())
        CheckLogNamePart("Identificador", id);
    const std::string time = FormatDateTime("yyyy-mm-dd-hh-nn-ss-z", Now());
    // Prefix "env-lot" and id "123" give "<time>-123-env-lot.xml"; an empty id gives
    // "<time>-env-lot.xml".
    return Format("%s%s-%s.xml", {time, id.empty() ? std::string() : "-" + id, prefix});
}

std::string TqvtCustomCTe::Log(const std::string& aConteudo, const std::string& aNome, const std::string& aID,
                               const std::string& aLogFileName)
{
    // The id comes from outside (a receipt, a key, a CNPJ): it is checked
    // before it can become part of a file name.
    if (!aID.empty())
        CheckLogNamePart("Identificador", aID);
    std::string fileName = aLogFileName;
    if (fileName.empty())
        fileName = GetMirelUtils().GetLogFileName(aNome, aID);
    // Checked whatever its source, so a caller's ready name is held to the same rule as a made
    // one.
    CheckLogFileName(fileName);

    std::string folder;
    // With disk logging off the folder stays empty and nothing is written, but the last-log names
    // and both events are still set, with the bare file name.
    if (GetSalvarLogsEmDisco()) {
        folder = TqvtCTEUtils::ExpandPath(GetDiretorioLog());
        // Unlike the getters, a folder that cannot be created stops the log here.
        if (folder.empty() || (!DirectoryExists(folder) && !ForceDirectories(folder)))
            throw EqvtCTeLogException(Format("Diretório de log não pode ser criado ou está vazio: %s", {folder}));
        // The trailing delimiter lets the folder + fileName concatenations below form a path.
        folder = IncludeTrailingPathDelimiter(folder);
        // Whole or not at all: a failed write (full disk, no permission)
        // raises here, leaves no truncated log for the log readers to find,
        // and the log is not counted as written. Never over another log:
        // components sharing the folder may log the same kind and id in the
        // same millisecond, and a pointer names the file its batch went to.
        TqvtMirelUtils& utils = GetMirelUtils();
        // The returned name can differ from the requested one when that was taken; everything
        // after uses the returned one.
        fileName = WriteNewFileAtomic(folder, fileName, WithCrLf(aConteudo),
                                      [&utils](const std::string& taken) { return utils.GetNextLogFileName(taken); });
    }

    // Classified on the final name; the stored text is the full path only when the log was written
    // to disk.
    if (IsRequestLog(fileName))
        FUltimoLogEnvio_ = folder + fileName;
    else
        FUltimoLogRetorno_ = folder + fileName;
    DoOnLog(aNome, aID, folder + fileName);
    // The content event receives the original text, not the CR LF version written to disk.
    DoOnLogContent(aNome, aID, fileName, aConteudo);
    return fileName;
}

// --- the exchange with a state web service -----------------------------------------------------------

TqvtCTeRespostaSefaz TqvtCustomCTe::PostarSefaz(const std::string& aEndereco, const std::string& aEnvelope,
                                                const std::string& aAcaoSoap, const std::string& aTagResultado,
                                                const std::string& aNamespace)
{
    try {
        // Other failures of the post are not caught and pass on as raised.
        return TqvtCTeRespostaSefaz(GetMirel().PostSOAP(aEndereco, aEnvelope, aAcaoSoap, aTagResultado, aNamespace));
    } catch (const EHttpAnswerError& e) {
        // An error status reads as such; a transfer broken off after a good
        // status reads as broken off.
        const bool statusDeErro = e.Status() != 0 && (e.Status() < 200 || e.Status() > 299);
        return TqvtCTeRespostaSefaz(e.Body(), e.Status(), statusDeErro ? std::string() : e.Message());
    }
}

void TqvtCustomCTe::RecusarFalhaSefaz(const TqvtCTeRespostaSefaz& aResposta, const std::string& aElemento)
{
    // An acceptable answer gives an empty reason, which Recusar ignores.
    Recusar(aResposta.Recusa(aElemento));
}

void TqvtCustomCTe::RecusarOutroDocumento(const TqvtCTeRespostaSefaz& aResposta, const std::string& aElemento,
                                          const std::vector<TCampoDocumento>& aCampos)
{
    Recusar(aResposta.RecusaOutroDocumento(aElemento, aCampos));
}

void TqvtCustomCTe::RecusarDocumentoForaDoConjunto(const TqvtCTeRespostaSefaz& aResposta,
                                                   const std::string& aElemento, const std::string& aCampo,
                                                   const std::vector<std::string>& aEsperados)
{
    Recusar(aResposta.RecusaDocumentoForaDoConjunto(aElemento, aCampo, aEsperados));
}

void TqvtCustomCTe::Recusar(const std::string& aMotivo)
{
    // GetDiretorioLogErro also creates the error-log folder when missing.
    if (!aMotivo.empty())
        throw EqvtCTeException(aMotivo, LogFolder(GetDiretorioLogErro()));
}

void TqvtCustomCTe::DoOnLog(const std::string& aNome, const std::string& aID, const std::string& aFileName)
{
    if (fOnLog_)
        fOnLog_(aNome, aID, aFileName);
}

void TqvtCustomCTe::DoOnLogContent(const std::string& aName, const std::string& aId, const std::string& aFilename,
                                   const std::string& aContent)
{
    // Read through the virtual getter, so an override supplying another handler is honoured.
    const TOnLogContentEvent handler = GetOnLogContent();
    if (handler)
        handler(aName, aId, aFilename, aContent);
}

// --- automation server ---------------------------------------------------------------------------------

TqvtMirelX& TqvtCustomCTe::GetMirel()
{
    // Made once; a certificate check by the server is routed to DoOnCheckCertificate.
    if (!fMirel) {
        fMirel = std::make_unique<TqvtMirelX>();
        fMirel->SignerSettings().SetAllowedTransformations(3);
        fMirel->SetOnCheckCertificate(
            [this](TqvtMirelX&, std::string& aCertificateName) { DoOnCheckCertificate(aCertificateName); });
    }
    // Set at every call, so a sink changed or removed since the last call takes effect.
    fMirel->SetTelemetrySink(telemetrySink_);
    // The e-mail settings are pushed before the HTTP and signer settings on every call, a full
    // re-push each time.
    ConfigurarEmailSettings();
    ConfigurarSettingsMirel();
    return *fMirel;
}

TqvtMirelUtils& TqvtCustomCTe::GetMirelUtils()
{
    if (!fUtils)
        fUtils = std::make_unique<TqvtMirelUtils>();
    // Re-hooked at every call, replacing the earlier handler; the disk-logging flag follows the
    // current setting.
    fUtils->SetOnLogContent([this](TqvtMirelUtils&, const std::string& aName, const std::string& aId,
                                   const std::string& aFilename, const std::string& aContent) {
        DoOnLogContent(aName, aId, aFilename, aContent);
    });
    fUtils->SetSaveLogToFile(GetSalvarLogsEmDisco());
    return *fUtils;
}

void TqvtCustomCTe::DoOnSettingPushed(std::string_view) {}

void TqvtCustomCTe::ConfigurarEmailSettings()
{
    const TqvtEmailSettings& from = *GetEmailSettings();
    // fMirel is used directly: this runs only from GetMirel, after the object exists.
    IEmailSettings& to = fMirel->EmailSettings();
    // The write runs before the hook, so the hook sees the setting already applied; a write that
    // raises skips its hook and every later setting.
    const auto push = [this](const char* target, auto&& write) {
        write();
        DoOnSettingPushed(target);
    };
    push("EmailSettings.Subject", [&] { to.SetSubject(from.GetAssunto()); });
    push("EmailSettings.Authentication", [&] { to.SetAuthentication(from.GetAutenticacao()); });
    push("EmailSettings.CC", [&] { to.SetCC(from.GetCC()); });
    push("EmailSettings.BCC", [&] { to.SetBCC(from.GetCCo()); });
    push("EmailSettings.SenderEmail", [&] { to.SetSenderEmail(from.GetEmailRemetente()); });
    push("EmailSettings.Message", [&] { to.SetMessage(from.GetMensagem()); });
    push("EmailSettings.Port", [&] { to.SetPort(from.GetPorta()); });
    push("EmailSettings.Password", [&] { to.SetPassword(from.GetSenha()); });
    push("EmailSettings.Server", [&] { to.SetServer(from.GetServidorSmtp()); });
    push("EmailSettings.Timeout", [&] { to.SetTimeout(from.GetTimeOut()); });
    push("EmailSettings.Login", [&] { to.SetLogin(from.GetUsuario()); });
    push("EmailSettings.isContentHTML", [&] { to.SetIsContentHTML(from.GetConteudoHtml()); });
    // Pushed only when set, so emptying the path leaves the earlier bundle in the server.
    if (!from.GetCaminhoCACertificados().empty())
        push("EmailSettings.CaBundle", [&] { to.SetCaBundle(from.GetCaminhoCACertificados()); });
}

void TqvtCustomCTe::ConfigurarSettingsMirel()
{
    IHttpSettings& http = fMirel->HttpSettings();
    ISignerSettings& signer = fMirel->SignerSettings();
    const auto push = [this](const char* target, auto&& write) {
        write();
        DoOnSettingPushed(target);
    };
    // Converted once, and the same number goes to both signer and HTTP.
    const int tipoCertificado = static_cast<int>(GetTipoCertificado());
    push("HttpSettings.Pincode", [&] { http.SetPincode(PinCode()); });
    push("SignerSettings.Pincode", [&] { signer.SetPincode(PinCode()); });
    push("HttpSettings.Proxy", [&] { http.SetProxy(Proxy()); });
    push("HttpSettings.SecuredConnection", [&] { http.SetSecuredConnection(GetConexaoSegura()); });
    push("HttpSettings.Timeout", [&] { http.SetTimeout(GetTimeOut()); });
    push("HttpSettings.ProxyPassword", [&] { http.SetProxyPassword(Senha()); });
    push("HttpSettings.ProxyUser", [&] { http.SetProxyUser(Usuario()); });
    // Both names come from the fields SetNomeCert fills.
    push("SignerSettings.CertificateName", [&] { signer.SetCertificateName(FSignerSettingsCertificateName_); });
    push("HttpSettings.CertificateName", [&] { http.SetCertificateName(FHttpSettingsCertificateName_); });
    push("SignerSettings.AllowedElementsFile", [&] { signer.SetAllowedElementsFile(FAllowedElementsFile_); });
    push("HttpSettings.IgnoreInvalidCertificates",
         [&] { http.SetIgnoreInvalidCertificates(GetIgnoreInvalidCertificates()); });
    push("SignerSettings.CertificateType", [&] { signer.SetCertificateType(tipoCertificado); });
    push("HttpSettings.CertificateType", [&] { http.SetCertificateType(tipoCertificado); });
    // An emptied path or password leaves the one pushed before in place.
    if (!CaminhoCertificado().empty()) {
        push("HttpSettings.CertificatePath", [&] { http.SetCertificatePath(CaminhoCertificado()); });
        push("SignerSettings.CertificatePath", [&] { signer.SetCertificatePath(CaminhoCertificado()); });
    }
    // Like the e-mail bundle, an emptied path leaves the earlier one in place.
    if (!CaminhoCACertificados().empty())
        push("HttpSettings.CaBundle", [&] { http.SetCaBundle(CaminhoCACertificados()); });
    if (!SenhaCertificado().empty()) {
        push("HttpSettings.CertificatePassword", [&] { http.SetCertificatePassword(SenhaCertificado()); });
        push("SignerSettings.CertificatePassword", [&] { signer.SetCertificatePassword(SenhaCertificado()); });
    }
    // Pushed last, after every certificate setting.
    push("DiagnosticMode", [&] { fMirel->SetDiagnosticMode(DiagnosticMode()); });
}

// --- certificates ------------------------------------------------------------------------------------------

void TqvtCustomCTe::SetNomeCert(const std::string& aText)
{
    // Both names are set before the check, which goes through GetMirel and so pushes the new name
    // first; an empty name clears them without a check.
    SetSignerSettingsCertificateName(aText);
    SetHttpSettingsCertificateName(aText);
    if (!aText.empty())
        CheckCertificate();
}

void TqvtCustomCTe::DoOnCheckCertificate(const std::string& aCertificateName)
{
    // The handler sees a copy: a name it assigns does not reach the server.
    if (fOnCheckCertificate_) {
        std::string name = aCertificateName;
        fOnCheckCertificate_(name);
    }
}

void TqvtCustomCTe::CheckCertificate()
{
    try {
        // GetMirel pushes all settings first, so the check sees the current certificate; any
        // Exception keeps only its message.
        GetMirel().CheckCertificate();
    } catch (const Exception& e) {
        throw EqvtCTeCertStoreException(e.Message());
    }
}

void TqvtCustomCTe::ListarCertificados(TStringList* aList)
{
    // Refused before the server is made or configured.
    if (!aList)
        throw EqvtCTeCheckParams("A lista do certificado não foi instanciada. ");
    try {
        const std::vector<std::string> names = GetMirel().ListCertificates();
        // Cleared only after the names are read, so a failure leaves aList as it was.
        aList->Clear();
        aList->AddStrings(names);
    } catch (const Exception& e) {
        throw EqvtCTeCertStoreException(e.Message());
    }
}

bool TqvtCustomCTe::RemoverCertificado(const std::string& aCertificateName)
{
    try {
        // Failures are wrapped as a plain EqvtCTeException, not the certificate-store kind.
        return GetMirel().RemoveCertificate(aCertificateName);
    } catch (const Exception& e) {
        throw EqvtCTeException(e.Message());
    }
}

TDateTime TqvtCustomCTe::GetVencimentoCertificado()
{
    try {
        // Failures are wrapped as a plain EqvtCTeException, whatever the server raised.
        return GetMirel().CertificateExpiration();
    } catch (const Exception& e) {
        throw EqvtCTeException(e.Message());
    }
}

std::string TqvtCustomCTe::Escape(const std::string& aValue)
{
    // The replacement runs on the escaped text, so every "&amp;quot;" in it becomes "&quot;",
    // whatever produced it.
    return StringReplaceAll(GetMirelUtils().Escape(aValue), "&amp;quot;", "&quot;");
}

// --- telemetry ------------------------------------------------------------------------------------------------

void TqvtCustomCTe::SendTelemetry(const std::function<void(TqvtMirelX&)>& report)
{
    // Returns before GetMirel, so with telemetry off a report never makes or configures the
    // server.
    if (!DiagnosticMode())
        return;
    try {
        // A failure in GetMirel itself is caught too; only Exception-derived failures are
        // swallowed.
        report(GetMirel());
    } catch (const Exception& e) {
        AppendTelemetryFailure(e.Message());
    }
}

void TqvtCustomCTe::AppendTelemetryFailure(const std::string& message)
{
    // Reporting never stops an operation: when even this line cannot be
    // written there is nowhere left to say so, and the operation goes on.
    try {
        const std::string line = EqvtCTeException::LogLine(ClassName(), kTelemetryFailure + message);
        // Also inside the try: a failure to resolve or create the error folder is swallowed as
        // well.
        GetMirelUtils().AppendToFile(line, IncludeTrailingPathDelimiter(GetDiretorioLogErro()) + "cte_exception.log");
    } catch (const Exception&) {
    }
}

void TqvtCustomCTe::SendTelemetryPing(const std::string& action)
{
    SendTelemetry([&](TqvtMirelX& mirel) {
        // CNPJ, state and version are read when the report goes out.
        mirel.TelemetryPing(GetCNPJ(), kDocumento, kProduto, action, GetLocal(), GetVersao(), VersaoManualStr());
    });
}

void TqvtCustomCTe::SendTelemetryTiming(const std::string& action, long long durationMs, const std::string& origin)
{
    SendTelemetry([&](TqvtMirelX& mirel) {
        // The duration goes as decimal text: 1530 gives "1530".
        mirel.TelemetryTiming(GetCNPJ(), kDocumento, kProduto, action, GetLocal(), std::to_string(durationMs),
                              origin, GetVersao(), VersaoManualStr());
    });
}

void TqvtCustomCTe::SendTelemetryCommunicationResult(const std::string& action, const std::string& cStat,
                                                     const std::string& message)
{
    SendTelemetry([&](TqvtMirelX& mirel) {
        mirel.TelemetryCommunicationResult(GetCNPJ(), kDocumento, kProduto, action, GetLocal(), cStat, message,
                                           GetVersao(), VersaoManualStr());
    });
}

void TqvtCustomCTe::SendTelemetryCommunicationResult(
    const std::string& action, const std::function<std::pair<std::string, std::string>()>& readResult)
{
    SendTelemetry([&](TqvtMirelX& mirel) {
        // Checked before readResult, so with no sink the answer is never parsed.
        if (!TelemetrySink())
            return; // the report would be dropped
        const auto result = readResult();
        mirel.TelemetryCommunicationResult(GetCNPJ(), kDocumento, kProduto, action, GetLocal(), result.first,
                                           result.second, GetVersao(), VersaoManualStr());
    });
}

void TqvtCustomCTe::SendTelemetryCommunicationResultXpath(const std::string& action, const std::string& xml,
                                                          const std::string& xpath)
{
    SendTelemetry([&](TqvtMirelX& mirel) {
        mirel.TelemetryCommunicationResultXpath(GetCNPJ(), kDocumento, kProduto, action, GetLocal(), xml, xpath,
                                                GetVersao(), VersaoManualStr());
    });
}

void TqvtCustomCTe::SendTelemetryException(const std::string& action, const std::string& className,
                                           const std::string& message)
{
    SendTelemetry([&](TqvtMirelX& mirel) {
        const std::string cnpj = GetCNPJ().empty() ? "00000000000000" : GetCNPJ();
        mirel.TelemetryException(cnpj, kDocumento, kProduto, action, GetLocal(), className, message, GetVersao(),
                                 VersaoManualStr());
    });
}

} // namespace qvt
