#include "platform/mirel/MirelCrypto.h"

#include <cstdlib>
#include <mutex>

#include <libxml/parser.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmlsec.h>

#include "platform/mirel/MirelException.h"

namespace qvt {

namespace {

// xmlsec reports through a callback; by default it prints to stderr. Keep the
// texts per thread instead so that they can go into the raised message.
thread_local std::string tXmlSecErrors;

void CollectXmlSecError(const char* /*file*/, int /*line*/, const char* func, const char* errorObject,
                        const char* errorSubject, int reason, const char* msg)
{
    std::string text;
    for (xmlSecSize i = 0; i < XMLSEC_ERRORS_MAX_NUMBER && xmlSecErrorsGetMsg(i) != nullptr; ++i) {
        if (xmlSecErrorsGetCode(i) == reason) {
            text = xmlSecErrorsGetMsg(i);
            break;
        }
    }
    std::string line = func ? func : "";
    if (errorObject)
        line += std::string(" ") + errorObject;
    if (errorSubject)
        line += std::string(" ") + errorSubject;
    if (!text.empty())
        line += ": " + text;
    if (msg && *msg)
        line += std::string(" (") + msg + ")";
    if (!tXmlSecErrors.empty())
        tXmlSecErrors += "; ";
    tXmlSecErrors += line;
}

} // namespace

void InitOpenSslOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        // Loading a provider by hand turns off the implicit default one.
        static OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        static OSSL_PROVIDER* legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        // Nothing unloads them while the process runs. At exit they are
        // handed back just before OpenSSL's own clean-up (registered earlier,
        // so it runs later): once the legacy provider has served a cipher it
        // holds a reference cycle that OpenSSL's clean-up alone leaves behind.
        std::atexit([] {
            OSSL_PROVIDER_unload(legacyProvider);
            OSSL_PROVIDER_unload(defaultProvider);
        });
    });
}

void InitXmlSecOnce()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        InitOpenSslOnce();
        xmlInitParser();
        ok = xmlSecInit() >= 0 && xmlSecCheckVersion() == 1 && xmlSecCryptoAppInit(nullptr) >= 0 &&
             xmlSecCryptoInit() >= 0;
        // After xmlSecInit, which installs the default (printing) callback.
        xmlSecErrorsSetCallback(CollectXmlSecError);
    });
    if (!ok)
        throw EOleException("Não foi possível iniciar a biblioteca de assinatura (xmlsec1).");
}

std::string TakeCryptoErrors()
{
    std::string text = std::move(tXmlSecErrors);
    tXmlSecErrors.clear();
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text;
}

} // namespace qvt
