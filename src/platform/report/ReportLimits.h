#pragma once
// The bounds the report engine keeps on what it is given. Templates and
// logos come from the host and the data from documents third parties issued,
// so every size that decides how much the engine reads, builds, recurses or
// draws has a limit here; going past one raises EReportError naming it. Each
// is far above what the shipped templates and real documents need (see
// README.md, "Limits").

#include <cstddef>

namespace qvt::report {

/// Bytes of a template file.
constexpr size_t kMaxTemplateBytes = 4u << 20;
/// Elements of a template once every <use> is expanded (the DACTE templates
/// have fewer than 400).
constexpr int kMaxTemplateElements = 10000;
/// Parts of the expressions and texts of a template (literals, names,
/// operators, function calls), <use> copies included; the DACTE templates
/// have about 1,000.
constexpr size_t kMaxTemplateExpressionParts = 100000;
/// Elements inside elements (groups, tables and <use> copies, one level each).
constexpr int kMaxTemplateNesting = 64;
/// Magnitude of any number of a template: positions and sizes in
/// millimetres, font sizes in points. Ten metres keeps every later
/// conversion (pango units, cairo's fixed point) far inside its range.
constexpr double kMaxTemplateNumber = 10000;
/// Largest side of a page in millimetres: the largest page a PDF holds (200 inches).
constexpr double kMaxPageSide = 5080;
/// Rows and columns of a table, each.
constexpr int kMaxTableRows = 1000;
constexpr int kMaxTableColumns = 1000;
/// Levels of an expression: parentheses, operators and function calls (a
/// chain of n operators is n levels).
constexpr int kMaxExpressionDepth = 100;
/// Decimals money() and number() may ask for.
constexpr int kMaxDecimals = 30;
/// Digits of a Code 128 barcode (50 symbol values; the access key has 44).
constexpr size_t kMaxBarcodeDigits = 100;
/// Bytes of an image file, and its pixels once decoded (4096 x 4096, 64 MB).
constexpr size_t kMaxImageBytes = 16u << 20;
constexpr double kMaxImagePixels = 4096.0 * 4096.0;
/// Decoded pixels of all the images of one job (each path is decoded once and
/// kept while the job is drawn): four of the largest, 256 MB.
constexpr double kMaxReportImagePixels = 4 * kMaxImagePixels;
/// What laying out one job may take. Pages repeat their template's elements
/// and table cells their children, so a small template over long data
/// multiplies: steps (an element visited, an expression node evaluated)
/// bound the time, drawn items and their text the memory (and the time to
/// lay the text out: pango takes about 6 us a byte). A DACTE page takes
/// about 900 steps, 200 items and 3 KB of text: a job of 5,000 DACTE pages fits.
constexpr double kMaxLayoutSteps = 20e6;
constexpr double kMaxLayoutItems = 1e6;
constexpr double kMaxLayoutTextBytes = 16.0 * (1 << 20);
/// Bytes of one drawn text (the longest text of a CT-e, its observations,
/// holds 2,000 characters): pango takes about a second to fit one this long.
constexpr size_t kMaxTextBytes = 64u << 10;
/// What the check of texts that something is drawn on may take for one
/// job: comparisons of an item with one near it, and overlaps listed. A DACTE
/// page takes a few hundred comparisons. Past either the check stops, and
/// its list says so.
constexpr double kMaxOverlapComparisons = 20e6;
constexpr size_t kMaxOverlapsListed = 1000;
/// Pixels of one exported PNG page (an A4 page at 600 dpi has 35 million).
constexpr double kMaxPngPagePixels = 50e6;

} // namespace qvt::report
