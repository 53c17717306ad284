#pragma once
// Runs the xmlsec1 command-line tool, the independent check that a signature
// made by the library verifies as the national services check it.

#include <string>

namespace qvt::test {

/// Verifies the enveloped signature in file with
/// `xmlsec1 --verify --id-attr:Id <idElement> --trusted-pem <trustedPem>`.
/// Returns an empty text when it verifies, else what the tool said.
std::string XmlsecVerifyErrors(const std::string& file, const std::string& idElement, const std::string& trustedPem);

} // namespace qvt::test
