#pragma once
// Writes the correction letter's mapping files "MappingCCeCTe.txt", one per
// layout version that has the correction-letter event, from the national
// schemas.

#include <string>

namespace qvt::tools {

/// Writes <outputRoot>/<version>/MappingCCeCTe.txt for every layout of
/// <schemasRoot> that has the correction-letter schema; 0 on success.
int GenerateCCe(const std::string& schemasRoot, const std::string& outputRoot);

} // namespace qvt::tools
