// The TLS floor every transfer keeps: a server that speaks nothing newer than
// TLS 1.1 is refused by the library itself, not only by the system's
// OpenSSL policy. The OpenSSL of Debian 12 refuses TLS 1.1 at its default
// security level, which hid the library's own choice; the exchange runs in a
// child process whose OpenSSL takes the older versions (security level 0, as
// an older system's did), so only the library stands in the way.

#include "platform/mirel/CurlEasy.h"

#include "platform/mirel/HttpSettings.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/ResourceUpdater.h"
#include "platform/mirel/SoapClient.h"
#include "platform/mirel/TelemetrySink.h"
#include "platform/rtl/StartupFolder.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <functional>
#include <string>

namespace qvt {
namespace {

// OpenSSL's own configuration for the child: TLS 1.0 and newer, at the
// security level that lets OpenSSL 3 speak them.
const char* const kOlderTlsConfig = "openssl_conf = openssl_init\n"
                                    "[openssl_init]\n"
                                    "ssl_conf = ssl_sect\n"
                                    "[ssl_sect]\n"
                                    "system_default = system_default_sect\n"
                                    "[system_default_sect]\n"
                                    "MinProtocol = TLSv1\n"
                                    "CipherString = DEFAULT:@SECLEVEL=0\n";

// What the child reports.
enum Outcome : int {
    kRefused = 0,           ///< the library refused the server
    kAccepted = 1,          ///< the library spoke TLS below 1.2
    kOlderTlsUnavailable = 2, ///< not even a bare client reached the server
};

class TlsFloorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(tmp.Path());
        test::WriteAll(tmp.File("openssl.cnf"), kOlderTlsConfig);
    }
    void TearDown() override { SetStartupFolder(""); }

    /// Runs the transfer against a server offering only TLS 1.0 and 1.1, in
    /// a child whose OpenSSL would take them.
    int Against(const std::function<void(IHttpSettings&, const std::string& url)>& transfer, bool secured)
    {
        return test::InChild([&] {
            if (OSSL_LIB_CTX_load_config(nullptr, tmp.File("openssl.cnf").c_str()) != 1)
                return static_cast<int>(kOlderTlsUnavailable);
            test::TestHttpsServer server {pki.ServerCertPem(), pki.ServerKeyPem(), "", false};
            server.OfferOnlyTlsBelow12();
            if (!BareClientReaches(server.Url("/")))
                return static_cast<int>(kOlderTlsUnavailable);
            IHttpSettings settings;
            settings.SetCaBundle(pki.CaPem());
            settings.SetCertificatePath(pki.ClientP12());
            settings.SetCertificatePassword(test::TestPki::ClientPassword());
            settings.SetSecuredConnection(secured);
            const size_t before = server.Requests().size();
            const int failedBefore = server.FailedHandshakes();
            try {
                transfer(settings, server.Url("/recurso"));
            } catch (const EOleException&) {
                // Whatever the transfer made of the answer, only what reached the server counts.
            }
            const bool refused = server.Requests().size() == before && server.FailedHandshakes() > failedBefore;
            return static_cast<int>(refused ? kRefused : kAccepted);
        });
    }

    /// A plain curl client with verification on and no TLS floor of its own.
    bool BareClientReaches(const std::string& url) const
    {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, pki.CaPem().c_str());
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        return code == CURLE_OK;
    }

    test::TempFolder tmp;
    test::TestPki pki {tmp.Path()};
};

TEST_F(TlsFloorTest, AServerBelowTls12IsRefusedWhateverConexaoSeguraSays)
{
    const std::pair<const char*, std::function<void(IHttpSettings&, const std::string&)>> doors[] = {
        {"SOAP post",
         [](IHttpSettings& settings, const std::string& url) {
             SoapClient(settings).PostSOAP(url, "<a/>", "/acao", "resultado", "/ns");
         }},
        {"download",
         [&](IHttpSettings& settings, const std::string& url) {
             ResourceUpdater(settings).UpdateResource(url, tmp.File("lista.ini"));
         }},
        {"telemetry",
         [](IHttpSettings& settings, const std::string& url) {
             HttpsTelemetrySink(url, settings).Send(TelemetryReport {});
         }},
    };
    for (const auto& [door, transfer] : doors)
        for (const bool secured : {false, true}) {
            SCOPED_TRACE(std::string(door) + (secured ? ", ConexaoSegura" : ""));
            EXPECT_EQ(Against(transfer, secured), kRefused);
        }
}

} // namespace
} // namespace qvt
