#pragma once
// A report template in this library's own declarative, banded format (the
// ".rtm" files; platform/report/README.md describes it): the page, the
// dataset whose rows are the documents (one report per row), and the
// sections each document prints, made of bands holding boxes, lines, texts,
// images, barcodes, QR codes, groups and fixed-row tables. Positions and
// sizes are in millimetres from the top-left corner; font sizes in points.

#include "platform/report/ReportExpression.h"

#include <string>
#include <vector>

namespace qvt::report {

enum class TAlign { Left, Center, Right, Justify };
enum class TVAlign { Top, Middle, Bottom };

struct TColor {
    double r = 0, g = 0, b = 0;
    bool operator==(const TColor&) const = default;
};

struct TFontSpec {
    std::string family = "DejaVu Sans";
    double size = 7; ///< points
    bool bold = false;
    bool italic = false;
};

enum class TElementKind { Box, Line, Text, Image, Barcode, QrCode, Group, Table, Continuation };

/// One element of a band. Which members count depends on the kind.
struct TElement {
    TElementKind kind = TElementKind::Group;
    double x = 0, y = 0, w = 0, h = 0; ///< relative to the enclosing band, group or table cell
    double x2 = 0, y2 = 0;             ///< end of a line
    TExpression when;                  ///< shown only when it holds (empty: always)

    // Boxes and lines.
    double lineWidth = 0.2;
    TColor stroke;
    bool stroked = true;
    bool filled = false;
    TColor fill;
    std::vector<double> dash;
    TTextTemplate title; ///< caption printed small in a box's top-left corner
    TFontSpec titleFont;

    // Texts (also the value of images, barcodes and QR codes).
    TTextTemplate text;
    TFontSpec font;
    TColor color;
    TAlign align = TAlign::Left;
    TVAlign valign = TVAlign::Top;
    bool wrap = true;
    double shrinkTo = 0; ///< smallest size a text that does not fit may shrink to (0: never)
    /// Texts and tables: what does not fit goes on to the continuation area
    /// of a later page (else it is reported as not fitting).
    bool overflowContinues = false;
    std::string continueTitle; ///< heads what continues in the continuation area
    double rotate = 0;   ///< degrees, counter-clockwise, about the box centre
    bool watermark = false; ///< texts: lies under the values on purpose (see TDrawText::watermark)
    bool showText = false; ///< barcodes: print the digits below the bars
    /// Continuation area: the largest size (points) what continues there is
    /// set at when the page has room (the template's font size unless given).
    double maxTextSize = 0;

    // Groups and tables.
    std::vector<TElement> children;
    std::string dataSet; ///< table: the dataset whose rows fill the cells
    int rows = 0;        ///< table: rows per column
    int columns = 1;
    double rowHeight = 0;
    bool acrossFirst = false; ///< table: fill a whole row before the next (else a column first)
    bool continues = false;   ///< table: rows that do not fit go to further pages of the section
    int dataSetIndex = -1;    ///< bound table dataset
};

struct TBand {
    std::string name;
    double y = -1; ///< from the page's top margin; -1: below the previous band
    double height = 0;
    TExpression when;
    std::vector<TElement> elements;
};

/// A page layout of a document; printed once (or more, while a continuing
/// table has rows left) when its condition holds.
struct TSection {
    std::string name;
    TExpression when;
    std::vector<TBand> bands;
};

struct TPageSetup {
    double width = 210, height = 297; ///< millimetres, after the orientation is applied
    double marginLeft = 0, marginTop = 0;
};

class TReportTemplate {
public:
    /// Reads a template file; raises EReportError naming the file and the fault.
    static TReportTemplate Load(const std::string& fileName);
    /// Load through a process-wide cache of read templates, keyed by the
    /// file's path, size and modification time: a job gets its own copy (to
    /// bind to its data) without reading and parsing the file again.
    static TReportTemplate LoadCached(const std::string& fileName);
    /// Reads a template text; `sourceName` names it in errors.
    static TReportTemplate Parse(const std::string& xml, const std::string& sourceName);

    const std::string& Name() const { return name_; }
    const TPageSetup& Page() const { return page_; }
    /// The dataset with one document per row; empty: the report is printed once.
    const std::string& DocumentDataSet() const { return documentDataSet_; }
    const std::vector<TSection>& Sections() const { return sections_; }
    std::vector<TSection>& Sections() { return sections_; }

private:
    std::string name_;
    TPageSetup page_;
    std::string documentDataSet_;
    std::vector<TSection> sections_;
};

} // namespace qvt::report
