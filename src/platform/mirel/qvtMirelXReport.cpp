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

/// Runs a report call that lays the job out, keeping what did not fit and
/// the texts something else is drawn on.
template <class Call>
void AsReportCall(std::vector<std::string>& overflows, std::vector<std::string>& overlaps, Call&& call)
{
    overflows.clear();
    overlaps.clear();
    AsServerCall([&] {
        report::TLayoutReport found;
        call(&found);
        for (const report::TOverflow& overflow : found.overflows)
            overflows.push_back(overflow.message);
        for (const report::TOverlap& overlap : found.overlaps)
            overlaps.push_back(overlap.message);
    });
}

} // namespace

void TqvtMirelX::PrintReport()
{
    AsReportCall(reportOverflows_, reportOverlaps_, [&](report::TLayoutReport* found) {
        report::TPrintOptions options;
        options.command = printSettings_.PrintCommand();
        options.printer = printSettings_.PrinterName();
        options.copies = printSettings_.Copies();
        report::TReportEngine::Print(JobOf(printSettings_), options, found);
    });
}

void TqvtMirelX::PreviewReport()
{
    AsReportCall(reportOverflows_, reportOverlaps_, [&](report::TLayoutReport* found) {
        report::TReportEngine::Preview(JobOf(printSettings_), printSettings_.ViewerCommand(), found);
    });
}

void TqvtMirelX::EditReport()
{
    AsServerCall([&] { report::TReportEngine::Edit(printSettings_.RTMFile(), printSettings_.EditorCommand()); });
}

void TqvtMirelX::ExportReport()
{
    AsReportCall(reportOverflows_, reportOverlaps_, [&](report::TLayoutReport* found) {
        switch (printSettings_.ReportFormat()) {
        case IPrintSettings::kFormatPdf:
            report::TReportEngine::ExportPdf(JobOf(printSettings_), printSettings_.SaveAs(), found);
            break;
        case IPrintSettings::kFormatPng:
            report::TReportEngine::ExportPng(JobOf(printSettings_), printSettings_.SaveAs(),
                                             printSettings_.PngResolution(), found);
            break;
        default:
            throw EOleException(Format("Formato de exportação não suportado: %d", {printSettings_.ReportFormat()}));
        }
    });
}

} // namespace qvt
