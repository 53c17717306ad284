#pragma once
// Lays a bound template out over the report's data: one report per row of
// the template's document dataset, each made of the pages of its sections,
// every expression evaluated in the scope it stands in. The result is the
// pages' display lists (ReportPage.h), which the renderer draws.
//
// Scope: inside the document, bare names read the document row; inside a
// table cell they read the cell's row first. A dataset outside the scope is
// read through the rows that belong to the scope's rows (a detail of the
// document: the document's rows of it; a detail of a detail: the rows of all
// of those), its first such row giving a field's value.

#include "platform/report/ReportData.h"
#include "platform/report/ReportPage.h"
#include "platform/report/ReportTemplate.h"

#include <map>
#include <string>
#include <vector>

namespace qvt::report {

class TReportLayout {
public:
    /// Binds `aTemplate` to `data` in place; `params` are what param() reads.
    TReportLayout(TReportTemplate& aTemplate, const TReportData& data, std::map<std::string, std::string> params);

    /// The pages of every document, in document order.
    std::vector<TPage> LayOut();
    /// Names the template uses that the data does not have (sorted, once each).
    const std::vector<std::string>& UnknownNames() const { return unknown_; }

private:
    void Bind();

    TReportTemplate& template_;
    const TReportData& data_;
    std::map<std::string, std::string> params_;
    int documentDataSet_ = -1;
    std::vector<std::string> unknown_;
};

} // namespace qvt::report
