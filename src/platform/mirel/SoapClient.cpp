#include "platform/mirel/SoapClient.h"

#include "platform/mirel/CurlEasy.h"
#include "platform/mirel/MirelException.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <sys/stat.h>

#include <cctype>
#include <vector>
#include <utility>

namespace qvt {

namespace {

// Answers larger than this are not a state web service speaking.
constexpr size_t MaxAnswerBytes = 64u * 1024u * 1024u;

struct AnswerBuffer {
    std::string text;
    bool overflow = false;
};

// Keeps the answer up to the bound: what came before it may be all that is
// left of a request the server acted on.
size_t CollectAnswer(char* data, size_t size, size_t count, void* user)
{
    auto* answer = static_cast<AnswerBuffer*>(user);
    const size_t bytes = size * count;
    const size_t room = MaxAnswerBytes - answer->text.size();
    if (bytes > room) {
        answer->text.append(data, room);
        answer->overflow = true;
        return 0;
    }
    answer->text.append(data, bytes);
    return bytes;
}

// Hands the identity to OpenSSL when curl builds the connection's context,
// so the key never passes through a file or a PEM text.
CURLcode InstallIdentity(CURL*, void* sslContext, void* user)
{
    const auto* identity = static_cast<const ClientIdentity*>(user);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    bool ok = SSL_CTX_use_certificate(context, identity->Certificate().get()) == 1 &&
              SSL_CTX_use_PrivateKey(context, identity->Key().get()) == 1 &&
              SSL_CTX_check_private_key(context) == 1;
    for (const auto& cert : identity->Chain())
        ok = ok && SSL_CTX_add1_chain_cert(context, cert.get()) == 1;
    if (!ok) {
        ERR_clear_error();
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

bool HasLineBreakOrQuote(const std::string& value)
{
    return value.find_first_of("\r\n\"") != std::string::npos;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string Sha256Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

ClientIdentity DefaultResolver(const IHttpSettings& settings)
{
    if (settings.CertificatePath().empty())
        return {};
    return ClientIdentity::FromPkcs12File(MapConfiguredPath(settings.CertificatePath()),
                                          settings.CertificatePassword());
}

// The values of the namespace declarations (xmlns="..." and xmlns:p="..."),
// in document order. A plain scan: the envelope may be megabytes long.
std::vector<std::string> DeclaredNamespaces(const std::string& content)
{
    std::vector<std::string> uris;
    for (size_t at = content.find("xmlns"); at != std::string::npos;
         at = content.find("xmlns", at + 5)) {
        size_t i = at + 5;
        if (i < content.size() && content[i] == ':')
            while (i < content.size() && content[i] != '=' && !std::isspace(static_cast<unsigned char>(content[i])))
                ++i;
        while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i])))
            ++i;
        if (i >= content.size() || content[i] != '=')
            continue;
        ++i;
        while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i])))
            ++i;
        if (i >= content.size() || (content[i] != '"' && content[i] != '\''))
            continue;
        const size_t close = content.find(content[i], i + 1);
        if (close == std::string::npos)
            break;
        uris.push_back(content.substr(i + 1, close - i - 1));
    }
    return uris;
}

} // namespace

std::string ResolveSoapAction(const std::string& action, const std::string& targetNamespace,
                              const std::string& content)
{
    if (action.empty() || action.front() != '/' || targetNamespace.empty() ||
        targetNamespace.front() != '/')
        return action;
    for (const std::string& uri : DeclaredNamespaces(content)) {
        if (uri.size() > targetNamespace.size() &&
            uri.compare(uri.size() - targetNamespace.size(), targetNamespace.size(),
                        targetNamespace) == 0)
            return uri.substr(0, uri.size() - targetNamespace.size()) + action;
    }
    return action;
}

SoapClient::SoapClient(IHttpSettings& settings) : settings_(settings) {}

SoapClient::~SoapClient() = default;

void SoapClient::SetCertificateResolver(CertificateResolver resolver)
{
    resolver_ = std::move(resolver);
    cachedIdentityKey_.clear();
    cachedIdentity_ = {};
}

ClientIdentity SoapClient::ResolveIdentity()
{
    if (resolver_)
        return resolver_(settings_);
    if (settings_.CertificatePath().empty())
        return {};
    // The key is read again only when the file, its password or the store
    // settings change, never for every post.
    struct stat info {};
    const std::string path = MapConfiguredPath(settings_.CertificatePath());
    ::stat(path.c_str(), &info);
    const std::string key = path + '\n' + std::to_string(info.st_mtim.tv_sec) +
                            '.' + std::to_string(info.st_mtim.tv_nsec) + '\n' +
                            std::to_string(info.st_size) + '\n' +
                            Sha256Hex(settings_.CertificatePassword());
    if (key != cachedIdentityKey_ || !cachedIdentity_.Present()) {
        cachedIdentity_ = DefaultResolver(settings_);
        cachedIdentityKey_ = key;
    }
    return cachedIdentity_;
}

std::string SoapClient::PostSOAP(const std::string& aURL, const std::string& aContent,
                                 const std::string& aSoapAction, const std::string& /*aResultTag*/,
                                 const std::string& aTargetNamespace)
{
    // The content type chosen for one post never carries over to the next,
    // whether this post succeeds or not.
    const std::string contentType = settings_.ContentTypeUTF8();
    settings_.SetContentTypeUTF8({});

    lastAction_ = ResolveSoapAction(aSoapAction, aTargetNamespace, aContent);
    if (HasLineBreakOrQuote(lastAction_))
        throw EOleException("Ação SOAP inválida (contém aspas ou quebra de linha).");
    if (contentType.find_first_of("\r\n") != std::string::npos)
        throw EOleException("Tipo de conteúdo inválido (contém quebra de linha).");

    const std::string target = RedactUrl(aURL);
    CurlEasy curl;
    RequireHttps(curl, aURL);
    ApplyTlsPolicy(curl, {settings_.CaBundle(), settings_.IgnoreInvalidCertificates()});
    ApplyProxy(curl, settings_);
    curl.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.EffectiveTimeoutMs()));

    const ClientIdentity identity = ResolveIdentity();
    if (identity.Present()) {
        curl.Set(CURLOPT_SSL_CTX_FUNCTION, &InstallIdentity);
        curl.Set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&identity));
    }

    CurlList headers;
    if (contentType.empty()) {
        headers.Append("Content-Type: application/soap+xml; charset=utf-8; action=\"" +
                       lastAction_ + "\"");
    } else {
        headers.Append("Content-Type: " + contentType);
        // Outside SOAP 1.2 the action travels in its own header.
        if (!StartsWithNoCase(contentType, "application/soap+xml"))
            headers.Append("SOAPAction: \"" + lastAction_ + "\"");
    }
    // No "100-continue" round trip: several state servers stall on it.
    headers.Append("Expect:");
    curl.Set(CURLOPT_HTTPHEADER, headers.Get());
    curl.Set(CURLOPT_POST, 1L);
    curl.Set(CURLOPT_POSTFIELDS, aContent.data());
    curl.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aContent.size()));

    AnswerBuffer answer;
    curl.Set(CURLOPT_WRITEFUNCTION, &CollectAnswer);
    curl.Set(CURLOPT_WRITEDATA, static_cast<void*>(&answer));
    try {
        curl.Perform(target);
    } catch (const EOleException& e) {
        lastStatus_ = curl.ResponseCode();
        // The first bytes go with the failure, as a transfer broken off.
        if (answer.overflow)
            throw EHttpAnswerError("Resposta de " + target + " excede o limite de " + std::to_string(MaxAnswerBytes) +
                                       " bytes.",
                                   lastStatus_, std::move(answer.text));
        // What arrived before the transfer broke goes with the failure: it
        // may be the answer to a request the server has already acted on.
        if (!answer.text.empty())
            throw EHttpAnswerError(e.Message(), lastStatus_, std::move(answer.text));
        throw;
    }
    lastStatus_ = curl.ResponseCode();
    // An error page, or a fault sent with an error status, is never handed
    // back as if it were the service's answer; the body goes with the error.
    if (lastStatus_ < 200 || lastStatus_ > 299) {
        const std::string message = "O servidor " + target + " respondeu HTTP " + std::to_string(lastStatus_) +
                                    (answer.text.empty() ? " sem conteúdo." : ".");
        throw EHttpAnswerError(message, lastStatus_, std::move(answer.text));
    }
    return std::move(answer.text);
}

} // namespace qvt
