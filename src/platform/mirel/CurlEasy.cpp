/*
 * Wraps a libcurl easy handle with the setup each HTTPS post shares: one global init, an error
 * buffer, the TLS rules, the proxy and an HTTPS-only target. A CurlEasy owns its handle from
 * construction to destruction. RequireHttps sets the URL, ApplyTlsPolicy and ApplyProxy set their
 * options, and Perform runs the transfer. Every failure becomes an EOleException in Portuguese:
 * Check words a rejected option, and Perform words a failed transfer by its curl code, which it
 * keeps in lastCode_.
 */
#include "platform/mirel/CurlEasy.h"

#include "platform/mirel/HttpSettings.h"
#include "platform/mirel/MirelException.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/TextFile.h"

#include <cctype>
#include <filesystem>
#include <mutex>

namespace qvt {

void EnsureCurlInitialized()
{
    // If init fails, the lambda throws and call_once leaves the flag unset, so the next CurlEasy
    // tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EOleException("Não foi possível iniciar a biblioteca de comunicação (libcurl).");
    });
}

// Any other library Exception from MapPath becomes an EOleException with the same message, so
// callers handle only one type.
std::string MapConfiguredPath(const std::string& path)
{
    try {
        return MapPath(path);
    } catch (const EOleException&) {
        throw;
    } catch (const Exception& e) {
        throw EOleException(e.Message());
    }
}

std::string RedactUrl(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    const auto authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const auto authorityEnd = url.find_first_of("/?#", authorityStart);
    const auto at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
    if (at == std::string::npos || at < authorityStart)
        return url;
    return url.substr(0, authorityStart) + url.substr(at + 1);
}

void CurlList::Append(const std::string& line)
{
    // libcurl leaves the old list in place when appending fails, so list_ is replaced only on
    // success and still holds every earlier line.
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (!grown)
        throw EOleException("Memória insuficiente para montar a transferência.");
    list_ = grown;
}

CurlEasy::CurlEasy()
{
    EnsureCurlInitialized();
    curl_ = curl_easy_init();
    if (!curl_)
        throw EOleException("Não foi possível criar uma transferência (libcurl).");
    // The buffer is a member, so it stays valid for as long as the handle that writes into it.
    Set(CURLOPT_ERRORBUFFER, errorBuffer_);
    // Signals are not safe in a library that may run on any thread.
    Set(CURLOPT_NOSIGNAL, 1L);
}

CurlEasy::~CurlEasy() { curl_easy_cleanup(curl_); }

void CurlEasy::Check(CURLcode code, const std::string& what) const
{
    // The what argument names the option in the message, followed by libcurl's text for the code.
    if (code != CURLE_OK)
        throw EOleException("Falha ao configurar " + what + ": " + curl_easy_strerror(code));
}

namespace {

// What went wrong, in words a host's user can act on.
std::string LeadFor(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return "Tempo esgotado na comunicação com ";
    case CURLE_COULDNT_CONNECT:
        return "Não foi possível conectar a ";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Endereço não encontrado: ";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "Proxy não encontrado ao acessar ";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return "Certificado do servidor não é confiável: ";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_USE_SSL_FAILED:
        return "Falha na conexão segura com ";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "Protocolo não permitido: ";
    case CURLE_LOGIN_DENIED:
        return "Autenticação recusada por ";
    case CURLE_FILESIZE_EXCEEDED:
        return "Resposta maior que o limite permitido: ";
    default:
        return "Falha na comunicação com ";
    }
}

} // namespace

void CurlEasy::Perform(const std::string& target)
{
    // Cleared first so a message left by an earlier transfer is never reported for this one.
    errorBuffer_[0] = '\0';
    const CURLcode code = curl_easy_perform(curl_);
    lastCode_ = code;
    if (code == CURLE_OK)
        return;
    // libcurl's detailed buffer text is preferred, with the generic text for the code as the
    // fallback.
    std::string detail = errorBuffer_[0] ? std::string(errorBuffer_) : curl_easy_strerror(code);
    long proxyStatus = 0;
    // CONNECTCODE is the proxy's reply to CONNECT; a 407 there means the proxy wanted credentials,
    // and that lead outranks the one for the curl code.
    curl_easy_getinfo(curl_, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    const std::string lead = proxyStatus == 407 ? "O proxy recusou a autenticação ao acessar "
                                                : LeadFor(code);
    throw EOleException(lead + target + " (" + detail + ")");
}

// Gives 0 when no response has been received.
long CurlEasy::ResponseCode() const
{
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

void ApplyTlsPolicy(CurlEasy& curl, const TlsPolicy& policy)
{
    // TLS 1.0 and 1.1 are refused here, not left to the system's policy:
    // an older or looser OpenSSL configuration would take them.
    curl.Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // ignoreInvalid turns off both the chain check and the host-name check; the value 2 makes curl
    // require the name to match.
    curl.Set(CURLOPT_SSL_VERIFYPEER, policy.ignoreInvalid ? 0L : 1L);
    curl.Set(CURLOPT_SSL_VERIFYHOST, policy.ignoreInvalid ? 0L : 2L);
    if (!policy.caBundle.empty()) {
        const std::string bundle = MapConfiguredPath(policy.caBundle);
        std::error_code ec;
        // A folder goes to CAPATH; anything else must be a regular file within kMaxTextFileBytes
        // before it goes to CAINFO.
        if (std::filesystem::is_directory(bundle, ec)) {
            curl.Set(CURLOPT_CAPATH, bundle.c_str());
        } else {
            // OpenSSL reads the bundle to its end: a pipe would hang the
            // post and a device never end.
            try {
                CheckRegularFile(bundle, kMaxTextFileBytes);
            } catch (const EInOutError& e) {
                throw EOleException("Não foi possível ler os certificados de CA: " + e.Message());
            }
            curl.Set(CURLOPT_CAINFO, bundle.c_str());
        }
    }
}

void ApplyProxy(CurlEasy& curl, const IHttpSettings& settings)
{
    if (settings.Proxy().empty()) {
        // An empty text (not null) also stops curl from taking a proxy
        // from the environment, so the host's setting alone decides.
        curl.Set(CURLOPT_PROXY, "");
        return;
    }
    curl.Set(CURLOPT_PROXY, settings.Proxy().c_str());
    // Credentials are set only when a user is given; CURLAUTH_ANY lets curl pick whichever method
    // the proxy offers.
    if (!settings.ProxyUser().empty()) {
        curl.Set(CURLOPT_PROXYUSERNAME, settings.ProxyUser().c_str());
        curl.Set(CURLOPT_PROXYPASSWORD, settings.ProxyPassword().c_str());
        curl.Set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
}

void RequireHttps(CurlEasy& curl, const std::string& url)
{
    if (url.size() < 8 || url.compare(0, 8, "https://") != 0) {
        bool httpsAnyCase = url.size() >= 8;
        for (size_t i = 0; httpsAnyCase && i < 8; ++i)
            httpsAnyCase = std::tolower(static_cast<unsigned char>(url[i])) ==
                           static_cast<unsigned char>("https://"[i]);
        if (!httpsAnyCase)
            throw EOleException("Endereço não é HTTPS: " + RedactUrl(url));
    }
    curl.Set(CURLOPT_URL, url.c_str());
    // Restricting curl to https and turning redirects off keeps a reply from moving the request to
    // another scheme or host.
    curl.Set(CURLOPT_PROTOCOLS_STR, "https");
    curl.Set(CURLOPT_FOLLOWLOCATION, 0L);
}

} // namespace qvt
