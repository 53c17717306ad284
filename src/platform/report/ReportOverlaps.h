#pragma once
// Finds, on laid-out pages, the texts that something else is drawn on: two
// texts whose lines overlap, a rule (a line or a box's border) that crosses
// a text, a text lying on a barcode, a QR code or an image. Each text is
// taken as the renderer draws it (its lines' logical boxes, turned with the
// text), so two texts whose boxes overlap where neither has a line do not
// count. Texts marked as watermarks lie under the values on purpose and are
// left out; a filled box under a text is its background, not a rule.
//
// The check costs little: an item is compared only with the items near it
// on the page, and only a text whose box overlaps another item's is laid out
// line by line. A job that passes the check's bounds (ReportLimits.h) has
// its list end with a line that says so.

#include "platform/report/ReportPage.h"

#include <string>
#include <vector>

namespace qvt::report {

class TTextFitter;

/// A text with something drawn on it.
struct TOverlap {
    int page = 0;        ///< page of the report (from 1)
    std::string text;    ///< the text
    std::string other;   ///< the other text, or what lies on the text ("linha", "código de barras" ...)
    std::string message; ///< what and where, as the engine says it
};

/// The overlaps of `pages`, page by page, in the order the items are drawn;
/// `firstPage` numbers the first of them.
std::vector<TOverlap> FindOverlaps(const std::vector<TPage>& pages, TTextFitter& fitter, int firstPage = 1);

} // namespace qvt::report
