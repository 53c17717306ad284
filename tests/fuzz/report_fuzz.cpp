// The report engine: a template and report data, as a host's template meets
// the data of a document, laid out in the engine's layout-only mode (every
// page laid out, every text measured, every image decoded; nothing drawn or
// written).
//
// The input is the template's text, then the report data from its first
// line "QVTRD<TAB>1" on. Without a template the input's size picks one of
// the shipped ones (portrait, landscape, correction letter); without data,
// the DACTE data of a shared sample document, prepared once by the DACTE
// printer when the target starts. The logo parameter names a small PNG
// written then.
//
// Promises checked: the engine fails only with EReportError, and the report
// data reader only with EReportError too.

#include "FuzzSupport.h"

#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/report/ReportData.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportException.h"
#include "platform/report/ReportRenderer.h"
#include "service/qvtCTeDacte.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <vector>

namespace {

using qvt::fuzz::ExpectOnly;

struct Defaults {
    std::vector<std::string> templates; // files
    std::vector<std::string> data;      // texts
    std::string logo;                   // file
};

Defaults& Shipped()
{
    static Defaults defaults;
    return defaults;
}

// The DACTE data of a sample document, as the printer hands it to the engine.
std::string DacteData(const std::string& fixture, const std::string& versao)
{
    const std::string& mapping = qvt::fuzz::MappingFile(versao);
    const std::string templates = qvt::test::SourceDir() + "data/templates-src/Dacte/";
    qvt::TqvtMirelX mirel;
    qvt::TqvtMirelUtils utils;
    qvt::TqvtCTeDacte dacte(&mirel, &utils);
    mirel.PrintSettings().SetEditorCommand({"true"});
    dacte.SetParams("VersaoManual=" + versao + "\r\nMappingFileName=" + mapping + "\r\nModeloRetrato=" + templates +
                    "retrato.rtm\r\n");
    dacte.SetXML(qvt::test::ReadFixture(fixture));
    dacte.Editar();
    return mirel.PrintSettings().DataSources();
}

// A 40 x 20 pixel PNG, drawn by the engine itself.
std::string WriteLogo()
{
    const std::string file = qvt::fuzz::Folder() + "logo.png";
    qvt::report::TPage page;
    page.width = 40 / 3.0;
    page.height = 20 / 3.0;
    page.items.emplace_back(qvt::report::TDrawRect{1, 1, 10, 4, 0.5, true, {}, true, {1, 0, 0}, {}});
    qvt::report::TReportRenderer renderer;
    const std::vector<std::string> written = renderer.WritePng({page}, file, 76.2);
    std::filesystem::rename(written.at(0), file);
    return file;
}

void Prepare()
{
    Defaults& defaults = Shipped();
    const std::string source = qvt::test::SourceDir() + "data/templates-src/";
    defaults.templates = {source + "Dacte/retrato.rtm", source + "Dacte/paisagem.rtm", source + "cce/modeloCCe.rtm"};
    defaults.data = {DacteData("cteProc300_hom_PR.xml", "3.00"),
                     DacteData("cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml", "3.00"),
                     DacteData("cteProc104_MG_31140100438756000117570010000045021310105402.xml", "1.04")};
    defaults.logo = WriteLogo();
    qvt::fuzz::KeepFolderAsItIs();
}

// Where the data starts: the first line "QVTRD\t1", or the end.
size_t DataStart(const std::string& input)
{
    static const std::string kHeader = "QVTRD\t1";
    for (size_t at = input.find(kHeader); at != std::string::npos; at = input.find(kHeader, at + 1))
        if (at == 0 || input[at - 1] == '\n')
            return at;
    return input.size();
}

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string input = qvt::fuzz::Text(bytes, size);
    const size_t split = DataStart(input);
    const std::string templateText = input.substr(0, split);
    const Defaults& defaults = Shipped();

    qvt::report::TReportJob job;
    if (Blank(templateText)) {
        job.templateFile = defaults.templates[size % defaults.templates.size()];
    } else {
        // A name of its own for each input: the engine keeps read templates
        // by name, size and time, and two inputs may share the last two.
        static unsigned long long serial = 0;
        job.templateFile = qvt::fuzz::Folder() + "modelo-" + std::to_string(++serial) + ".rtm";
        qvt::test::WriteAll(job.templateFile, templateText);
    }
    if (split < input.size()) {
        job.data = input.substr(split);
        ExpectOnly<qvt::EReportError>([&] { qvt::report::TReportData::Parse(job.data); },
                                      "the report data raised something else");
    } else {
        job.data = defaults.data[size % defaults.data.size()];
    }
    job.params["Logo"] = size % 2 ? defaults.logo : std::string();
    ExpectOnly<qvt::EReportError>([&] { qvt::report::TReportEngine::Measure(job); },
                                  "the report engine raised something else");
    qvt::fuzz::CleanFolder();
    return 0;
}
