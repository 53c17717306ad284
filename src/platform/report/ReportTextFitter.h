#pragma once
// Fits texts into their boxes exactly as the renderer draws them. Both lay
// text out with pango in one kind of context: millimetres as the unit,
// unhinted metrics, unrounded glyph positions and a fixed device scale (the
// PDF's points), whatever the surface. A text measured here breaks its lines
// as it does on a PDF page and on a PNG of any resolution, so the layout can
// decide the size each text is drawn at, cut a text that continues elsewhere
// at a line boundary, and tell which texts do not fit at all.

#include "platform/report/ReportPage.h"

#include <memory>
#include <string>
#include <vector>

namespace qvt::report {

struct GObjectUnref; // platform/report/CairoHandles.h
using PangoLayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

/// Smallest size (points) a shrinking text is drawn at, whatever its
/// template asks: below it a printed DACTE is no longer legible.
constexpr double kMinimumLegibleSize = 4.0;
/// Largest font size (points) the engine lays out: far above any page, and
/// within what pango can hold in its integer units.
constexpr double kMaximumFontSize = 10000.0;

/// The text as the engine prints it: bytes that are not UTF-8 read as
/// Windows-1252, CR LF and lone CR made LF, a tab made a blank, and every
/// other C0 or C1 control (and DEL) dropped: a control character would
/// otherwise print as a box with its hex code.
std::string PrintableText(const std::string& text);

/// A rectangle on the page (millimetres).
struct TBox {
    double x = 0, y = 0, w = 0, h = 0;
};

/// One line of a laid-out text: where it starts in the text (bytes) and
/// where it ends below the text's top (millimetres).
struct TTextLine {
    size_t start = 0;
    double bottom = 0;
    double width = 0;
};

class TTextFitter {
public:
    TTextFitter();
    ~TTextFitter();
    TTextFitter(const TTextFitter&) = delete;
    TTextFitter& operator=(const TTextFitter&) = delete;

    struct TFit {
        double size = 0;   ///< points
        bool fits = true;  ///< false: not even at the floor
        double width = 0;  ///< extent of the text at that size (millimetres; 0 when not measured)
        double height = 0;
        /// The layout measured at that size, when one was (TDrawText::laidOut).
        std::shared_ptr<PangoLayout> layout;
    };

    /// The size `text` is drawn at: its own size when it fits its box; else
    /// the largest size a whole number of quarter points below it, down to
    /// `smallest` (raised to kMinimumLegibleSize; 0: no shrinking), that
    /// fits; else the smallest of those, not fitting. A bisection: a few
    /// measurements whatever the span of sizes.
    TFit Fit(const TDrawText& text, double smallest);
    /// The lines of `text` at its font size, laid out in its box's width
    /// (its `laidOut` layout when it has one, which must be of that text).
    std::vector<TTextLine> Lines(const TDrawText& text);
    /// Height of one line of `font` (millimetres).
    double LineHeight(const TFontSpec& font);
    /// Width and height (millimetres) of `text` laid out at its font size,
    /// in its box's width when it wraps.
    std::pair<double, double> Extent(const TDrawText& text);

    /// A pango layout of `text` (its text as given, which should already be
    /// PrintableText), ready to measure or draw.
    PangoLayoutPtr NewLayout(const TDrawText& text);
    /// NewLayout, shared (as TDrawText::laidOut holds it).
    std::shared_ptr<PangoLayout> SharedLayout(const TDrawText& text);

    /// Width and height of `text`'s box in the text's own direction (a text
    /// turned by 90 or 270 degrees runs along the box's height).
    static std::pair<double, double> Box(const TDrawText& text);
    /// Where a laid-out text of `textWidth` x `textHeight` starts inside the
    /// box of `text` (unturned): its vertical alignment, and its horizontal
    /// one when it does not wrap (a wrapping layout aligns its own lines).
    static std::pair<double, double> Origin(const TDrawText& text, double textWidth, double textHeight);
    /// The lines of `text` where the renderer draws them: each line's
    /// logical box on the page (turned with the text), within the text's box
    /// when it is drawn clipped. Lines without a character have none.
    std::vector<TBox> LineBoxes(const TDrawText& text);

private:
    /// The text's own layout when it has one, else a new one kept in `own`.
    PangoLayout* LaidOut(const TDrawText& text, PangoLayoutPtr& own);

    struct TExtent {
        double width = 0, height = 0;
        std::shared_ptr<PangoLayout> layout; ///< when just laid out
    };
    TExtent Measure(const TDrawText& text, double size);
    /// True when `text` fits its box at its size for certain, without laying it out.
    bool SurelyFits(const TDrawText& text);

    /// The pango context, and the fonts and extents measured, kept for the
    /// fitter's life (bounded: a report with many sizes or texts, or a
    /// hostile template, cannot make them grow without end).
    struct TState;
    std::unique_ptr<TState> state_;
};

} // namespace qvt::report
