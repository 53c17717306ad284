#pragma once
// Validation of a document against the national schema of its message, for
// tests that check what the library or a test server writes. Works on the
// shared schema folders in place; the older packages include their files
// with another letter case than the files have, so those includes are
// resolved through a private folder of links.

#include <string>

namespace qvt::test {

/// Validates xml against the schema of message (the file-name stem, such as
/// "consStatServCte" or "procCTe", any letter case) of layout version
/// ("1.03" .. "3.00a"; schemaVersion is the version in the file name, by
/// default the layout's first four characters). Returns the validator's
/// messages, empty when the document is valid. Throws std::runtime_error
/// when the schema file is missing or does not compile.
std::string SchemaErrors(const std::string& xml, const std::string& version, const std::string& message,
                         const std::string& schemaVersion = "");

/// Lays out a host's schema folder for layout version as a host installs it:
/// the national schemas copied into esquemas + version + "/", beside the
/// mapping files shipped for that version (MappingCTe.txt, and
/// MappingCCeCTe.txt where there is one).
void LayOutSchemas(const std::string& esquemas, const std::string& version);

} // namespace qvt::test
