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

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportException.h"
#include "service/qvtCTeDacte.h"
#include "support/TempFolder.h"

namespace {

using qvt::fuzz::ExpectOnly;

// The layout of the XML; a QR code is there from 3.00a on.
std::string LayoutOf(const std::string& xml)
{
    const std::string versao = qvt::fuzz::XmlLayout(xml);
    return versao == "3.00" && xml.find("qrCodCTe") != std::string::npos ? "3.00a" : versao;
}

std::string Parameters(const std::string& versao)
{
    const std::string templates = qvt::test::SourceDir() + "data/templates-src/Dacte/";
    return "VersaoManual=" + versao + "\r\nMappingFileName=" + qvt::fuzz::MappingFile(versao) +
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
    if (!ExpectOnly<qvt::EqvtCTeException>([&] { dacte.Editar(); },
                                           "the DACTE printer raised something other than EqvtCTeException"))
        return;
    qvt::report::TReportJob job;
    job.templateFile = mirel.PrintSettings().RTMFile();
    job.data = mirel.PrintSettings().DataSources();
    job.params["Logo"] = mirel.PrintSettings().Logo();
    ExpectOnly<qvt::EReportError>([&] { qvt::report::TReportEngine::Measure(job); },
                                  "the report engine raised something other than EReportError");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const std::string& versao : qvt::VERSOES_SUPORTADAS)
        qvt::fuzz::MappingFile(versao);
    qvt::fuzz::KeepFolderAsItIs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string xml = qvt::fuzz::Text(data, size);
    Print(xml);
    qvt::fuzz::CleanFolder();
    return 0;
}
