// The DACTE end to end: CT-e XML (one document, a processed one, a batch)
// into the DACTE printer, as a host prints what a third party issued, with
// the shipped mapping of the layout and the shipped templates; then the
// report engine in its layout-only mode over what the printer prepared
// (every page laid out and every text measured, nothing drawn or written).
//
// The layout comes from the first versao="<layout>" of the text ("3.00a"
// when it carries a QR code), else "3.00". The printer runs its template-edit
// operation with an editor that does nothing: the whole data preparation
// without the drawing, which the engine then does in the layout-only mode.
//
// Promises checked: every failure of the printer reaches the caller as
// EqvtCTeException (its documented class), and the engine fails only with
// EReportError.

#include "FuzzSupport.h"

#include "dataentry/CTeDataSetTestHelpers.h"
#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportException.h"
#include "service/qvtCTeDacte.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

using qvt::fuzz::Require;

std::map<std::string, std::string>& MappingFiles()
{
    static std::map<std::string, std::string> files;
    return files;
}

void InstallMappings()
{
    for (const std::string& versao : qvt::VERSOES_SUPORTADAS) {
        const std::string folder = qvt::fuzz::Folder() + "Esquemas/" + versao + "/";
        std::filesystem::create_directories(folder);
        MappingFiles()[versao] = qvt::test::InstallMapping(folder, versao);
    }
    qvt::fuzz::KeepFolderAsItIs();
}

std::string LayoutOf(const std::string& xml)
{
    const std::string mark = "versao=\"";
    const size_t at = xml.find(mark);
    std::string versao = "3.00";
    if (at != std::string::npos) {
        const size_t end = xml.find('"', at + mark.size());
        const std::string named = xml.substr(at + mark.size(), end == std::string::npos ? 0 : end - at - mark.size());
        for (const std::string& known : qvt::VERSOES_SUPORTADAS)
            if (known == named)
                versao = named;
    }
    if (versao == "3.00" && xml.find("qrCodCTe") != std::string::npos)
        versao = "3.00a";
    return versao;
}

std::string Parameters(const std::string& versao)
{
    const std::string templates = qvt::test::SourceDir() + "data/templates-src/Dacte/";
    return "VersaoManual=" + versao + "\r\nMappingFileName=" + MappingFiles().at(versao) +
           "\r\nModeloRetrato=" + templates + "retrato.rtm\r\nModeloPaisagem=" + templates + "paisagem.rtm\r\n";
}

void Print(const std::string& xml)
{
    qvt::TqvtMirelX mirel;
    qvt::TqvtMirelUtils utils;
    qvt::TqvtCTeDacte dacte(&mirel, &utils);
    mirel.PrintSettings().SetEditorCommand({"true"});
    dacte.SetParams(Parameters(LayoutOf(xml)));
    dacte.SetXML(xml);
    try {
        dacte.Editar();
    } catch (const qvt::EqvtCTeException&) {
        return;
    } catch (const qvt::Exception& e) {
        std::fprintf(stderr, "%s: %s\n", e.ClassName().c_str(), e.Message().c_str());
        Require(false, "the DACTE printer raised something other than EqvtCTeException");
    }
    qvt::report::TReportJob job;
    job.templateFile = mirel.PrintSettings().RTMFile();
    job.data = mirel.PrintSettings().DataSources();
    job.params["Logo"] = mirel.PrintSettings().Logo();
    try {
        qvt::report::TReportEngine::Measure(job);
    } catch (const qvt::EReportError&) {
    } catch (const qvt::Exception& e) {
        std::fprintf(stderr, "%s: %s\n", e.ClassName().c_str(), e.Message().c_str());
        Require(false, "the report engine raised something other than EReportError");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallMappings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string xml = qvt::fuzz::Text(data, size);
    Print(xml);
    qvt::fuzz::CleanFolder();
    return 0;
}
