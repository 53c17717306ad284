#pragma once
// Lays a bound template out over the report's data: one report per row of
// the template's document dataset, each made of the pages of its sections,
// every expression evaluated in the scope it stands in. The result is the
// pages' display lists (ReportPage.h), which the renderer draws.
//
// Every text is fitted to its box here (ReportTextFitter.h): drawn at its
// size, or shrunk to the largest size that fits down to its floor. What
// does not fit even so is never dropped in silence: a text or table marked
// to continue ends with a note "CONTINUA NA FOLHA n" (beside its first line
// or row when its box has no room above the note) and its rest is printed
// in the continuation area of the first section that has one (on as many
// pages of that section as it takes), as large as the page's room allows
// up to the body size; anything else is drawn clipped and listed in
// Overflows(). Texts that something else is drawn on (another text, a
// rule, a barcode) are listed in Overlaps() (ReportOverlaps.h).
//
// Scope: inside the document, bare names read the document row; inside a
// table cell they read the cell's row first. A dataset outside the scope is
// read through the rows that belong to the scope's rows (a detail of the
// document: the document's rows of it; a detail of a detail: the rows of all
// of those), its first such row giving a field's value.

#include "platform/report/ReportData.h"
#include "platform/report/ReportOverlaps.h"
#include "platform/report/ReportPage.h"
#include "platform/report/ReportTemplate.h"

#include <map>
#include <string>
#include <vector>

namespace qvt::report {

/// Data that does not fully reach the page: a text that does not fit its
/// box even at its smallest size, rows a table has no room for, or a part
/// that was to continue where the template has no continuation area.
struct TOverflow {
    int page = 0;        ///< page of the report (from 1)
    std::string text;    ///< the text, or the table's dataset
    std::string message; ///< what and where, as the engine says it
};

class TReportLayout {
public:
    /// Binds `aTemplate` to `data` in place; `params` are what param() reads.
    TReportLayout(TReportTemplate& aTemplate, const TReportData& data, std::map<std::string, std::string> params);

    /// The pages of every document, in document order.
    std::vector<TPage> LayOut();
    /// Names the template uses that the data does not have (sorted, once each).
    const std::vector<std::string>& UnknownNames() const { return unknown_; }
    /// What did not fit, page by page, found by the last LayOut().
    const std::vector<TOverflow>& Overflows() const { return overflows_; }
    /// Texts with something drawn on them, page by page, found by the last LayOut().
    const std::vector<TOverlap>& Overlaps() const { return overlaps_; }

private:
    void Bind();

    TReportTemplate& template_;
    const TReportData& data_;
    std::map<std::string, std::string> params_;
    int documentDataSet_ = -1;
    std::vector<std::string> unknown_;
    std::vector<TOverflow> overflows_;
    std::vector<TOverlap> overlaps_;
};

} // namespace qvt::report
