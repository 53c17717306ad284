#include "service/qvtDacteSettings.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCustomCTe.h"

#include <filesystem>
#include <vector>

namespace qvt {

namespace {

namespace fs = std::filesystem;

/// The entry `name` inside `folder` as it is spelled on disk: the exact name
/// when it exists, else one that differs only in ASCII case ("Dacte" and
/// "DACTE", "retrato.rtm" and "Retrato.rtm" name the same thing to hosts
/// that came from a case-blind file system). Empty when neither exists.
std::string EntryIgnoringCase(const std::string& folder, const std::string& name)
{
    std::error_code ec;
    const fs::path exact = fs::path(folder) / name;
    if (fs::exists(exact, ec))
        return exact.string();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (SameText(it->path().filename().string(), name))
            return it->path().string();
    }
    return {};
}

/// `relative` ("3.00/Dacte/retrato.rtm") under `folder`, each part matched
/// as EntryIgnoringCase does; empty when some part is missing.
std::string PathIgnoringCase(const std::string& folder, const std::string& relative)
{
    std::string current = ExcludeTrailingPathDelimiter(folder);
    for (const fs::path& part : fs::path(relative)) {
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        if (name == "..")
            return {};
        current = EntryIgnoringCase(current, name);
        if (current.empty())
            return {};
    }
    return current;
}

} // namespace

TDacteSettings::TDacteSettings(TqvtCustomCTe* aQvtCTe) : FqvtCTe_(aQvtCTe) {}

TDacteSettings::~TDacteSettings() = default;

TqvtMirelUtils& TDacteSettings::Utils()
{
    if (!fUtils_)
        fUtils_ = std::make_unique<TqvtMirelUtils>();
    return *fUtils_;
}

std::string TDacteSettings::ObterNomeCompletoArquivoDACTE(const std::string& aTipoArquivo,
                                                          const std::string& aArquivo)
{
    if (aArquivo.empty() || FileExists(MapPath(aArquivo)))
        return aArquivo;
    // Letter case of the kind matters: only the exact "ModeloRTMCCe" looks in
    // the correction letter's folder.
    const std::string subfolder = aTipoArquivo == "ModeloRTMCCe" ? "cce/Impressao" : FVersaoManual_ + "/Dacte";
    const std::string templates = FqvtCTe_ ? FqvtCTe_->GetDiretorioTemplates() : std::string();
    const std::string folder = Utils().ExpandPath(IncludeTrailingPathDelimiter(templates) + subfolder);
    const std::string joined = Utils().ExpandPath(IncludeTrailingPathDelimiter(folder) + aArquivo);
    if (FileExists(joined))
        return joined;
    const std::string relative = StringReplaceAll(aArquivo, "\\", "/");
    const std::string found = templates.empty() || relative.front() == '/'
                                  ? std::string()
                                  : PathIgnoringCase(Utils().ExpandPath(templates), subfolder + "/" + relative);
    if (!found.empty() && FileExists(found))
        return found;
    throw EqvtCTeException(Format("Arquivo de %s não encontrado: \"%s\"", {aTipoArquivo, aArquivo}));
}

std::string TDacteSettings::GetParams()
{
    if (!FqvtCTe_)
        throw EqvtCTeException(
            "Problema na inicialização do componente: DacteSettings não obteve a instância do componente CTe");
    const std::string retrato = ObterNomeCompletoArquivoDACTE("modelo Retrato", FModeloRetrato_);
    std::string paisagem;
    std::string modeloCCe;
    if (TqvtCTEUtils::StrToVersaoManual(FVersaoManual_) > vm103) {
        paisagem = ObterNomeCompletoArquivoDACTE("modelo Paisagem", fModeloPaisagem_);
        modeloCCe = ObterNomeCompletoArquivoDACTE("ModeloRTMCCe", FModeloRTMCCe_);
    }
    const std::string logotipo = ObterNomeCompletoArquivoDACTE("logotipo do emitente", FLogotipoEmitente_);
    return "ModeloRetrato=" + retrato + "\r\n" + "ModeloPaisagem=" + paisagem + "\r\n" + "ModeloRTMCCe=" +
           modeloCCe + "\r\n" + "LogotipoEmitente=" + logotipo + "\r\n" + "QtdeCopias=" +
           std::to_string(FQtdeCopias_) + "\r\n" + "FraseHomologacao=" + FFraseHomologacao_ + "\r\n" +
           "FraseContingencia=" + FFraseContingencia_ + "\r\n" + "LineDelimiter=" + fLineDelimiter_ + "\r\n";
}

} // namespace qvt
