#pragma once
// The files that every build of the schema-built datasets reads, read once
// per process and shared: the mapping files (as INI text and as the mapping
// table) and the XSD schema documents. A building component used to read
// and parse them again for each of its dataset sets, which was most of the
// cost of turning a TX2 text into a batch.
//
// Each entry keeps the stamp of the file it was read from (FileStamp: path,
// modification time, size) and is read again when the file on disk no
// longer matches it, so a changed mapping file or schema is taken at the
// next build. A file changed in the last two seconds is not kept yet: a
// second change within the same tick of the file system's clock could leave
// its stamp as it was. What is shared is
// never changed once made, so components on several threads read it at
// once; the cache's lock is held only to find or store an entry, never
// while a file is examined or read.

#include "dataentry/qvtCTeXsdUtils.h"
#include "platform/rtl/IniFile.h"

#include <memory>
#include <string>

namespace qvt::xsdcache {

/// A mapping file as INI text and as the mapping table.
struct MappingFileText {
    explicit MappingFileText(const std::string& fileName);
    TMemIniFile ini;
    TqvtMappingFile table;
};

/// The mapping file `fileName` (a relative name is taken from the start-up
/// folder; a missing file reads as empty). Raises what reading it raises.
std::shared_ptr<const MappingFileText> MappingFile(const std::string& fileName);

/// The schema document of the file `path` (absolute) under the name `name`.
/// Raises what reading or parsing it raises.
std::shared_ptr<const TqvtXmlSchema> SchemaDocument(const std::string& path, const std::string& name);

} // namespace qvt::xsdcache
