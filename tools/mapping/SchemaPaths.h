#pragma once
// The element paths a schema-built tree holds, in the order the schema
// declares them, as the mapping-file generator needs them.

#include "dataentry/qvtCTeXsdCustomDataset.h"

#include <string>
#include <vector>

namespace qvt::tools {

/// Every field path of a built tree (attributes "@" included) and every
/// repeatable element path, in schema order: a detail's paths come where its
/// link field stands in its master.
std::vector<std::string> OrderedPaths(const TqvtCTeCustomXsdDataset& tree);

} // namespace qvt::tools
