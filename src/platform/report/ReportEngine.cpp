/*
 * Turns a report job into pages and hands them to the renderer or to outside programs. Every job
 * operation first goes through LayOut. LayOut loads the cached template, parses the data, lays out
 * the pages and copies what the layout found into a TLayoutReport. An empty page list is an error.
 * Measure and the exports render the pages directly. Print and Preview write a PDF into a
 * PrivateFolder, run the configured command on it, wait for it, and the folder goes when the
 * method returns or throws. Edit skips layout and hands the mapped template path to the editor.
 */
#include "platform/report/ReportEngine.h"

#include "platform/report/ExternalCommand.h"
#include "platform/report/ReportData.h"
#include "platform/report/ReportException.h"
#include "platform/report/ReportLayout.h"
#include "platform/report/ReportRenderer.h"
#include "platform/report/ReportTemplate.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qvt::report {

namespace {

namespace fs = std::filesystem;

// A private folder for the files handed to outside programs, removed with
// its content when it goes.
class PrivateFolder {
public:
    // mkdtemp replaces the XXXXXX with a unique suffix in the writable buffer and creates the
    // folder. It fails if the folder cannot be made, and that failure raises before `path_` is
    // set.
    PrivateFolder()
    {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "qvtcte-relatorio-XXXXXX").string();
        if (ec || !::mkdtemp(pattern.data()))
            throw EReportError(Format("Não foi possível criar uma pasta temporária: %s", {std::string(std::strerror(errno))}));
        path_ = pattern;
    }
    // Errors from removing the folder go into `ec` and are dropped, so the destructor does not
    // throw while another exception unwinds.
    ~PrivateFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Copying is refused because two owners would both remove the same folder.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::string File(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

// The template's file name without folder and extension: "modelos/nota.rtm" gives "nota". Used as
// the PDF title and as the temporary file's name.
std::string TitleOf(const TReportJob& job)
{
    return fs::path(job.templateFile).stem().string();
}

// A non-zero exit raises with the command's trimmed output, so the caller sees why the outside
// program failed.
void RequireSuccess(const TCommandResult& result, const char* what)
{
    if (result.exitCode != 0)
        throw EReportError(Format("%s terminou com o código %d: %s", {std::string(what), result.exitCode,
                                                                     Trim(result.output)}));
}

} // namespace

std::vector<TPage> TReportEngine::LayOut(const TReportJob& job, TLayoutReport& report)
{
    // A blank template name is refused before anything is loaded or parsed.
    if (Trim(job.templateFile).empty())
        throw EReportError("Modelo de relatório não informado.");
    TReportTemplate parsed = TReportTemplate::LoadCached(job.templateFile);
    const TReportData data = TReportData::Parse(job.data);
    TReportLayout layout(parsed, data, job.params);
    // The report is filled before the empty-pages check, so a caller that passed it still sees the
    // unknown names, overflows and overlaps when the job raises.
    report.unknownNames = layout.UnknownNames();
    std::vector<TPage> pages = layout.LayOut();
    report.overflows = layout.Overflows();
    report.overlaps = layout.Overlaps();
    if (pages.empty())
        throw EReportError(Format("O relatório %s não tem páginas: os dados não têm nenhum documento",
                                  {job.templateFile}));
    return pages;
}

std::vector<TPage> TReportEngine::LayOut(const TReportJob& job, std::vector<std::string>* unknownNames)
{
    TLayoutReport report;
    // The overload that takes only the unknown names lays out with a local report and moves out
    // just that list.
    std::vector<TPage> pages = LayOut(job, report);
    if (unknownNames)
        *unknownNames = std::move(report.unknownNames);
    return pages;
}

namespace {

// Lets every operation accept a null report: the findings then go into a local object that is
// dropped.
std::vector<TPage> LayOutInto(const TReportJob& job, TLayoutReport* report)
{
    TLayoutReport own;
    return TReportEngine::LayOut(job, report ? *report : own);
}

} // namespace

std::vector<TPage> TReportEngine::Measure(const TReportJob& job, TLayoutReport* report)
{
    std::vector<TPage> pages = LayOutInto(job, report);
    TReportRenderer renderer;
    // Renders on the measuring surface only; nothing is written, and the pages are returned to the
    // caller.
    renderer.Measure(pages);
    return pages;
}

void TReportEngine::ExportPdf(const TReportJob& job, const std::string& fileName, TLayoutReport* report)
{
    // The destination is checked before layout, so a missing file name fails without work.
    if (Trim(fileName).empty())
        throw EReportError("Arquivo de destino da exportação não informado.");
    const std::vector<TPage> pages = LayOutInto(job, report);
    TReportRenderer renderer;
    renderer.SetTitle(TitleOf(job));
    renderer.WritePdf(pages, fileName);
}

std::vector<std::string> TReportEngine::ExportPng(const TReportJob& job, const std::string& fileName, double dpi,
                                                  TLayoutReport* report)
{
    if (Trim(fileName).empty())
        throw EReportError("Arquivo de destino da exportação não informado.");
    const std::vector<TPage> pages = LayOutInto(job, report);
    TReportRenderer renderer;
    return renderer.WritePng(pages, fileName, dpi);
}

void TReportEngine::Print(const TReportJob& job, const TPrintOptions& options, TLayoutReport* report)
{
    // Command and copies are checked before the layout, so a bad setting fails fast.
    if (options.command.empty() || options.command.front().empty())
        throw EReportError("Nenhum comando de impressão configurado.");
    if (options.copies < 1)
        throw EReportError(Format("Número de cópias inválido: %d", {options.copies}));
    const std::vector<TPage> pages = LayOutInto(job, report);
    TReportRenderer renderer;
    renderer.SetTitle(TitleOf(job));
    // The folder is created after the layout and removed at scope end, which comes after
    // RunCommand has waited for the print client.
    PrivateFolder folder;
    const std::string file = folder.File(TitleOf(job) + ".pdf");
    renderer.WritePdf(pages, file);
    std::vector<std::string> argv = options.command;
    if (!options.printer.empty())
        argv.insert(argv.end(), {"-d", options.printer});
    // Example: {"lp", "-d", "P1", "-n", "2", "--", ".../nota.pdf"}. The "--" ends the options, so
    // a file name starting with '-' is not read as one.
    argv.insert(argv.end(), {"-n", std::to_string(options.copies), "--", file});
    RequireSuccess(RunCommand(argv), "A impressão");
}

void TReportEngine::Preview(const TReportJob& job, const std::vector<std::string>& viewer, TLayoutReport* report)
{
    if (viewer.empty() || viewer.front().empty())
        throw EReportError("Nenhum visualizador de PDF configurado: informe o comando do visualizador "
                           "(PrintSettings.ViewerCommand) para visualizar o relatório.");
    const std::vector<TPage> pages = LayOutInto(job, report);
    TReportRenderer renderer;
    renderer.SetTitle(TitleOf(job));
    PrivateFolder folder;
    const std::string file = folder.File(TitleOf(job) + ".pdf");
    renderer.WritePdf(pages, file);
    // The viewer gets its own argument vector with only the file appended; nothing goes through a
    // shell.
    std::vector<std::string> argv = viewer;
    argv.push_back(file);
    RequireSuccess(RunCommand(argv), "O visualizador");
}

void TReportEngine::Edit(const std::string& templateFile, const std::vector<std::string>& editor)
{
    if (editor.empty() || editor.front().empty())
        throw EReportError("Nenhum editor de modelos configurado: informe o comando do editor "
                           "(PrintSettings.EditorCommand) para editar o modelo.");
    // The mapped path is what gets checked and what the editor receives. A blank name is refused
    // even if it maps to an existing path.
    const std::string file = MapPath(templateFile);
    if (Trim(templateFile).empty() || !FileExists(file))
        throw EReportError(Format("Modelo de relatório não encontrado: %s", {templateFile}));
    std::vector<std::string> argv = editor;
    argv.push_back(file);
    RequireSuccess(RunCommand(argv), "O editor");
}

} // namespace qvt::report
