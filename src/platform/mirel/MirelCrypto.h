#pragma once
// Process-wide set-up of the libraries the automation server signs with:
// libxml2, OpenSSL (default and legacy providers, so older RC2-protected
// PKCS#12 files open) and xmlsec1. Done once per process, never undone: a
// component's destructor must not pull the libraries from under another one.

#include <string>

namespace qvt {

/// Initialises libxml2, OpenSSL's providers and xmlsec once; raises EOleException when xmlsec cannot start.
void InitXmlSecOnce();
/// Loads OpenSSL's default and legacy providers once (PKCS#12 reading needs no more).
void InitOpenSslOnce();

/// Takes and clears the error texts xmlsec and OpenSSL queued on this thread
/// since the last call ("" when none), for the messages of failed operations.
std::string TakeCryptoErrors();

} // namespace qvt
