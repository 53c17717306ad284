#pragma once
// The report engine as the automation server drives it: a template file,
// the serialised report data and a few parameters become a PDF, PNG pages,
// a print job (through the CUPS client "lp"), a preview in the viewer the
// host chose, or the template opened in the host's editor.
//
// Outside programs run from argument vectors, never through a shell; the
// files handed to them are private (a folder of mode 0700 under the system's
// temporary folder) and removed when the program ends.

#include "platform/report/ReportLayout.h"
#include "platform/report/ReportPage.h"

#include <map>
#include <string>
#include <vector>

namespace qvt::report {

struct TReportJob {
    std::string templateFile;                  ///< the .rtm template
    std::string data;                          ///< SerializeTDataSourceList's text
    std::map<std::string, std::string> params; ///< what param() reads in the template ("Logo", ...)
};

struct TPrintOptions {
    std::vector<std::string> command{"lp"}; ///< the print client and leading arguments
    std::string printer;                    ///< empty: the default printer
    int copies = 1;
};

/// What laying a job out found worth telling, beside its pages.
struct TLayoutReport {
    std::vector<std::string> unknownNames; ///< names the template uses that the data lacks
    std::vector<TOverflow> overflows;      ///< data that does not fully reach the page
    std::vector<TOverlap> overlaps;        ///< texts with another text, a rule or a barcode drawn on them
};

class TReportEngine {
public:
    /// The pages of the job. `unknownNames`, when given, receives the names
    /// the template uses that the data lacks.
    static std::vector<TPage> LayOut(const TReportJob& job, std::vector<std::string>* unknownNames = nullptr);
    /// The pages of the job, and in `report` what the layout found (no
    /// drawing at all: the cheap way to check a job).
    static std::vector<TPage> LayOut(const TReportJob& job, TLayoutReport& report);
    // The operations below fill `report`, when given, with what the layout
    // found: a host or a test sees there what did not fit.
    /// The layout-only mode: the pages of the job laid out, then drawn as a
    /// print draws them (every image read and decoded) on a surface that
    /// keeps nothing, with nothing written (what a fuzzer or a check of a
    /// template needs).
    static std::vector<TPage> Measure(const TReportJob& job, TLayoutReport* report = nullptr);
    /// The job as one PDF file.
    static void ExportPdf(const TReportJob& job, const std::string& fileName, TLayoutReport* report = nullptr);
    /// The job as PNG files, one per page (see TReportRenderer::WritePng).
    static std::vector<std::string> ExportPng(const TReportJob& job, const std::string& fileName, double dpi,
                                              TLayoutReport* report = nullptr);
    /// Prints the job's PDF: command + ["-d", printer] + ["-n", copies] + ["--", file].
    static void Print(const TReportJob& job, const TPrintOptions& options, TLayoutReport* report = nullptr);
    /// Hands the job's PDF to the viewer (its argument vector, the file
    /// appended) and waits for it to end. Raises when no viewer is given.
    static void Preview(const TReportJob& job, const std::vector<std::string>& viewer, TLayoutReport* report = nullptr);
    /// Opens the template file in the editor (its argument vector, the file
    /// appended) and waits for it to end. Raises when no editor is given.
    static void Edit(const std::string& templateFile, const std::vector<std::string>& editor);
};

} // namespace qvt::report
