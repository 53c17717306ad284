#pragma once
// The automation server's thin layer over libcurl: process-wide start-up,
// an owned easy handle whose failures become EOleException with a clear
// message, and the TLS and proxy options that every transfer shares.
// Internal to the automation server; hosts use the classes built on it.

#include "platform/mirel/MirelException.h"

#include <curl/curl.h>

#include <string>

namespace qvt {

class IHttpSettings;

/// Runs curl_global_init once per process; never undone.
void EnsureCurlInitialized();

/// A configured path mapped to this system (relative to the start-up folder,
/// backslashes turned into slashes); a path the mapping refuses raises
/// EOleException with the mapping's message.
std::string MapConfiguredPath(const std::string& path);

/// An address fit for a message: any user and password part is dropped.
std::string RedactUrl(const std::string& url);

/// A curl header or recipient list, freed with its owner.
class CurlList {
public:
    CurlList() = default;
    ~CurlList() { curl_slist_free_all(list_); }
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;

    void Append(const std::string& line);
    curl_slist* Get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

/// One curl easy handle.
class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* Get() const { return curl_; }

    /// Sets an option; an option that curl refuses raises EOleException.
    template <typename T>
    void Set(CURLoption option, T value)
    {
        Check(curl_easy_setopt(curl_, option, value), "opção da transferência");
    }

    /// Runs the transfer; a failure raises EOleException naming `target`
    /// (already redacted by the caller) and the cause.
    void Perform(const std::string& target);
    /// Result of the last Perform.
    CURLcode LastCode() const { return lastCode_; }
    /// HTTP (or SMTP) status code of the last answer, 0 when none.
    long ResponseCode() const;

private:
    void Check(CURLcode code, const std::string& what) const;

    CURL* curl_ = nullptr;
    CURLcode lastCode_ = CURLE_OK;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

/// TLS verification shared by every transfer.
struct TlsPolicy {
    std::string caBundle;          ///< PEM file or hashed folder; empty: the system's
    bool ignoreInvalid = false;    ///< verification off (only when the host asks)
};

/// Applies the TLS policy: TLS 1.2 as the lowest version whatever the
/// system's OpenSSL would take, verification on by default, a CA bundle when
/// given.
void ApplyTlsPolicy(CurlEasy& curl, const TlsPolicy& policy);
/// Applies the proxy of the settings (address, user, password), if any.
void ApplyProxy(CurlEasy& curl, const IHttpSettings& settings);
/// Restricts the transfer to HTTPS and refuses redirects; raises when the
/// address is not https.
void RequireHttps(CurlEasy& curl, const std::string& url);

} // namespace qvt
