#pragma once
// A laid-out page: what the engine decided to draw, with every position in
// millimetres on the page and every text already evaluated. The renderer
// draws it on any cairo surface; nothing here depends on the data or the
// template any more.

#include "platform/report/ReportTemplate.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

typedef struct _PangoLayout PangoLayout;

namespace qvt::report {

/// How far (millimetres) around its box a text drawn clipped still shows:
/// the renderer clips there, and the overlap check reckons with it.
constexpr double kClipMargin = 0.2;

struct TDrawRect {
    double x = 0, y = 0, w = 0, h = 0;
    double lineWidth = 0.2;
    bool stroked = true;
    TColor stroke;
    bool filled = false;
    TColor fill;
    std::vector<double> dash;
};

struct TDrawLine {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double lineWidth = 0.2;
    TColor stroke;
    std::vector<double> dash;
};

struct TDrawText {
    double x = 0, y = 0, w = 0, h = 0;
    std::string text; ///< as the engine prints it (PrintableText): UTF-8, LF breaks the line
    TFontSpec font;
    TColor color;
    TAlign align = TAlign::Left;
    TVAlign valign = TVAlign::Top;
    bool wrap = true;
    double rotate = 0;
    /// Drawn clipped to its box: a text the layout found does not fit (and
    /// reported so). A text that fits is never clipped.
    bool clip = false;
    /// The pango layout the layout measured this text with, at this size in
    /// this box, when it measured one: the renderer draws it as it is
    /// instead of laying the text out a second time.
    std::shared_ptr<PangoLayout> laidOut;
    /// A mark meant to lie under the page's values (a phrase across the
    /// page): the check of texts that overlap leaves it out.
    bool watermark = false;
};

/// A one-dimensional barcode: module widths, bar first, alternating.
struct TDrawBars {
    double x = 0, y = 0, w = 0, h = 0;
    std::vector<int> modules;
};

/// A QR code: `width` x `width` modules, row by row, true for dark.
struct TDrawQr {
    double x = 0, y = 0, size = 0;
    int width = 0;
    std::vector<bool> dark;
};

struct TDrawImage {
    double x = 0, y = 0, w = 0, h = 0;
    std::string path;
};

using TDrawItem = std::variant<TDrawRect, TDrawLine, TDrawText, TDrawBars, TDrawQr, TDrawImage>;

struct TPage {
    double width = 210, height = 297; ///< millimetres
    std::vector<TDrawItem> items;
};

} // namespace qvt::report
