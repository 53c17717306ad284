#pragma once
// Draws laid-out pages (ReportPage.h) with cairo, texts with pango (the
// DejaVu fonts through fontconfig), and writes them as one PDF file or as
// one PNG file per page. Files are written whole or not at all: a failure
// leaves an earlier file of the same name as it was.
//
// Text is laid out without hinted metrics, so a page breaks its lines the
// same way in a PDF and in a PNG of any resolution.

#include "platform/report/ReportPage.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace qvt::report {

class TReportRenderer {
public:
    TReportRenderer();
    ~TReportRenderer();
    TReportRenderer(const TReportRenderer&) = delete;
    TReportRenderer& operator=(const TReportRenderer&) = delete;

    /// Title written into the PDF's information (empty: none).
    void SetTitle(const std::string& title) { title_ = title; }

    /// Takes every page the way a print does (texts placed through pango,
    /// images read and decoded) onto a surface that keeps nothing, writing
    /// nothing: the engine's layout-only mode, fast enough for a fuzzer.
    void Measure(const std::vector<TPage>& pages);
    /// Every page as one PDF document (bytes).
    std::string PdfBytes(const std::vector<TPage>& pages);
    /// Every page into one PDF file.
    void WritePdf(const std::vector<TPage>& pages, const std::string& fileName);
    /// Page i (from 1) into "<name>-<i>.png" beside `fileName` ("x/dacte.png"
    /// gives x/dacte-1.png, x/dacte-2.png ...; a name without the extension
    /// gets it); `dpi` pixels per inch. Returns the files written. A page of
    /// more than kMaxPngPagePixels pixels raises before any page is drawn.
    std::vector<std::string> WritePng(const std::vector<TPage>& pages, const std::string& fileName, double dpi);
    /// The file names WritePng uses for `count` pages.
    static std::vector<std::string> PngFileNames(const std::string& fileName, int count);

    /// Draws a page on `cr`, whose user unit must be the millimetre.
    void DrawPage(cairo_t* cr, const TPage& page);

    /// Decoded images and font descriptions kept for the renderer's life.
    struct Cache;

private:
    std::string title_;
    std::unique_ptr<Cache> cache_;
};

} // namespace qvt::report
