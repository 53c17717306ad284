#pragma once
// Finding schema files the way the national packages need: a file named by
// an include or import is looked up next to the schema that names it, only
// inside that schema's folder, and when the exact name is missing a file
// whose name differs only in letter case is taken (the 1.03 and 1.04
// packages include "cancCTeTiposBasico_v1.03.xsd" while the file is named
// "cancCteTiposBasico_v1.03.xsd"). The look-up by name is the class
// library's FindFileIgnoringCase (platform/rtl/Paths.h).

#include <string>

namespace qvt {

/// The file that `schemaLocation` (an include's or import's attribute)
/// names when written in `includingSchemaFile`: resolved relative to that
/// file's folder, with the case-insensitive fallback, and only when the
/// result stays inside that folder (sub-folders allowed). Empty when no
/// such file exists or the location points elsewhere (another folder, a
/// URL). The result is an absolute real path.
std::string ResolveSchemaLocation(const std::string& includingSchemaFile,
                                  const std::string& schemaLocation);

} // namespace qvt
