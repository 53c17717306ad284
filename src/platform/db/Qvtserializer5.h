#pragma once
// The older report-data serializer unit of the run-time package. The report
// engine of this library reads one text format, so both units share one
// implementation (Qvtserializer6.h describes the text).

#include "platform/db/Qvtserializer6.h"

namespace qvt::Qvtserializer5 {
using qvt::SerializeTDataSourceList;
}
