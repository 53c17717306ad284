// The report operations of the automation server: the print settings become
// a report job for the engine of platform/report. Every failure reaches the
// caller as the server's error (EOleException) with the engine's message.
#include "platform/mirel/MirelException.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/report/ReportEngine.h"
#include "platform/rtl/Format.h"

namespace qvt {

namespace {

report::TReportJob JobOf(const IPrintSettings& settings)
{
    report::TReportJob job;
    job.templateFile = settings.RTMFile();
    job.data = settings.DataSources();
    job.params["Logo"] = settings.Logo();
    return job;
}

template <class Call>
void AsServerCall(Call&& call)
{
    try {
        call();
    } catch (const EOleException&) {
        throw;
    } catch (const Exception& e) {
        throw EOleException(e.Message());
    }
}

} // namespace

void TqvtMirelX::PrintReport()
{
    AsServerCall([&] {
        report::TPrintOptions options;
        options.command = printSettings_.PrintCommand();
        options.printer = printSettings_.PrinterName();
        options.copies = printSettings_.Copies();
        report::TReportEngine::Print(JobOf(printSettings_), options);
    });
}

void TqvtMirelX::PreviewReport()
{
    AsServerCall([&] { report::TReportEngine::Preview(JobOf(printSettings_), printSettings_.ViewerCommand()); });
}

void TqvtMirelX::EditReport()
{
    AsServerCall([&] { report::TReportEngine::Edit(printSettings_.RTMFile(), printSettings_.EditorCommand()); });
}

void TqvtMirelX::ExportReport()
{
    AsServerCall([&] {
        switch (printSettings_.ReportFormat()) {
        case IPrintSettings::kFormatPdf:
            report::TReportEngine::ExportPdf(JobOf(printSettings_), printSettings_.SaveAs());
            break;
        case IPrintSettings::kFormatPng:
            report::TReportEngine::ExportPng(JobOf(printSettings_), printSettings_.SaveAs(),
                                             printSettings_.PngResolution());
            break;
        default:
            throw EOleException(Format("Formato de exportação não suportado: %d", {printSettings_.ReportFormat()}));
        }
    });
}

} // namespace qvt
