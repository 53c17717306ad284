#pragma once
// The report-data serializer of the run-time package: every dataset of a
// list of data sources, with its name, fields, all its stored rows and its
// master-detail link, as one text that the report engine reads back
// (platform/report/ReportData.h). Tests and debugging read it too.
//
// The text is line based, UTF-8, one record per line ended by LF, the parts
// of a line separated by TAB:
//
//   QVTRD<TAB>1                          first line: format and version
//   D<TAB>name                           a dataset begins
//   M<TAB>master<TAB>masterFields<TAB>detailFields
//                                        optional: the dataset is a detail of
//                                        the dataset at position `master`
//                                        (from 0, in this text); the field
//                                        lists are separated by ";"
//   F<TAB>field<TAB>field...             the field names, in field order
//   R<TAB>value<TAB>value...             one stored row, a value per field
//
// Inside names and values a backslash is written "\\", TAB "\t", LF "\n" and
// CR "\r"; nothing else is escaped, so every value travels unchanged (the CR
// LF of observation texts included). A null value is written as an empty
// one. Rows are written in entry order, whatever the range, filter or index
// of the dataset at that moment: the engine does the master-detail selection
// itself, so the cursors of the datasets do not matter and are not moved.

#include <string>
#include <vector>

namespace qvt {

class TDataSource;

/// The data sets behind `aDataSources` (a list that does not own them), in
/// list order, as the text above. A data source without a dataset is skipped;
/// a link to a master that is not in the list is left out.
std::string SerializeTDataSourceList(const std::vector<TDataSource*>& aDataSources);

/// The package's current serializer unit.
namespace Qvtserializer6 {
using qvt::SerializeTDataSourceList;
}

} // namespace qvt
