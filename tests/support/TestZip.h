#pragma once
// Zip archives made in memory for the download tests (libzip).

#include <string>
#include <utility>
#include <vector>

namespace qvt::test {

/// A zip holding the given entries (name, content) in order, deflated.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace qvt::test
