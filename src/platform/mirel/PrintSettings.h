#pragma once
// The automation server's print settings: what the report engine runs on
// when a print, preview, export or template edit is asked for. The
// component writes the template, the serialised report data and the job's
// settings before each call; the values stay from one call to the next
// (a printer named once is used again by a later call that names none).
//
// The last four settings belong to the host, not to the component: the
// programs that print, show and edit. They are argument vectors run without
// a shell; the file to print, show or edit is appended as the last argument.

#include <string>
#include <vector>

namespace qvt {

class IPrintSettings {
public:
    /// Export formats of ExportReport.
    static constexpr int kFormatPdf = 1;
    static constexpr int kFormatPng = 2;

    /// The XML the component prints from (kept for the component; the engine reads DataSources).
    const std::string& XML() const { return xml_; }
    void SetXML(std::string value) { xml_ = std::move(value); }
    /// The print parameter text, name=value lines.
    const std::string& Params() const { return params_; }
    void SetParams(std::string value) { params_ = std::move(value); }
    /// Copies printed by PrintReport; 1 from the start.
    int Copies() const { return copies_; }
    void SetCopies(int value) { copies_ = value; }
    /// CUPS printer name; empty: the default printer.
    const std::string& PrinterName() const { return printerName_; }
    void SetPrinterName(std::string value) { printerName_ = std::move(value); }
    /// The export target of ExportReport.
    const std::string& SaveAs() const { return saveAs_; }
    void SetSaveAs(std::string value) { saveAs_ = std::move(value); }
    /// kFormatPdf (1, the start value) or kFormatPng (2, one file per page).
    int ReportFormat() const { return reportFormat_; }
    void SetReportFormat(int value) { reportFormat_ = value; }
    /// Logo image file (PNG or JPEG) the template shows as param('Logo').
    const std::string& Logo() const { return logo_; }
    void SetLogo(std::string value) { logo_ = std::move(value); }
    /// The report template file.
    const std::string& RTMFile() const { return rtmFile_; }
    void SetRTMFile(std::string value) { rtmFile_ = std::move(value); }
    /// The report data, as SerializeTDataSourceList writes it.
    const std::string& DataSources() const { return dataSources_; }
    void SetDataSources(std::string value) { dataSources_ = std::move(value); }

    // --- the host's programs ---------------------------------------------------
    /// Print client and its leading arguments; {"lp"} (CUPS) from the start.
    const std::vector<std::string>& PrintCommand() const { return printCommand_; }
    void SetPrintCommand(std::vector<std::string> value) { printCommand_ = std::move(value); }
    /// PDF viewer of PreviewReport; none from the start (a preview then fails).
    const std::vector<std::string>& ViewerCommand() const { return viewerCommand_; }
    void SetViewerCommand(std::vector<std::string> value) { viewerCommand_ = std::move(value); }
    /// Template editor of EditReport; none from the start (an edit then fails).
    const std::vector<std::string>& EditorCommand() const { return editorCommand_; }
    void SetEditorCommand(std::vector<std::string> value) { editorCommand_ = std::move(value); }
    /// Pixels per inch of PNG exports; 200 from the start.
    double PngResolution() const { return pngResolution_; }
    void SetPngResolution(double value) { pngResolution_ = value; }

private:
    std::string xml_;
    std::string params_;
    int copies_ = 1;
    std::string printerName_;
    std::string saveAs_;
    int reportFormat_ = kFormatPdf;
    std::string logo_;
    std::string rtmFile_;
    std::string dataSources_;
    std::vector<std::string> printCommand_{"lp"};
    std::vector<std::string> viewerCommand_;
    std::vector<std::string> editorCommand_;
    double pngResolution_ = 200;
};

} // namespace qvt
