// Client identities: PKCS#12 files of both generations, and keys shared with
// another owner.

#include "platform/mirel/ClientIdentity.h"

#include "platform/mirel/MirelException.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace qvt {
namespace {

using ::testing::HasSubstr;

// Both PKCS#12 files made by the test PKI open with the same password, and each identity's subject
// carries the client CN. A default-constructed identity is not present and has an empty subject.
TEST(ClientIdentity, ReadsModernAndLegacyPkcs12)
{
    test::TempFolder tmp;
    test::TestPki pki(tmp.Path());
    for (const auto& path : {pki.ClientP12(), pki.ClientLegacyP12()}) {
        const ClientIdentity identity =
            ClientIdentity::FromPkcs12File(path, test::TestPki::ClientPassword());
        EXPECT_TRUE(identity.Present()) << path;
        EXPECT_THAT(identity.Subject(), HasSubstr("CN=" + test::TestPki::ClientCn())) << path;
    }
    EXPECT_FALSE(ClientIdentity().Present());
    EXPECT_EQ(ClientIdentity().Subject(), "");
}

// The exception message must name the exact path that could not be read.
TEST(ClientIdentity, MissingFileIsNamed)
{
    try {
        ClientIdentity::FromPkcs12File("/nao/existe.pfx", "x");
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Não foi possível ler o certificado: /nao/existe.pfx");
    }
}

// A certificate path that names a pipe or a device is refused at once,
// naming why (a pipe would wait for a writer, "/dev/zero" never end).
TEST(ClientIdentity, AFileThatIsNoRegularFileIsRefusedNamingWhy)
{
    test::TempFolder tmp;
    // mkfifo makes a named pipe that no process writes to. ASSERT stops the test if creation
    // fails, since the first case would then be a missing file rather than a pipe.
    ASSERT_EQ(::mkfifo(tmp.File("fila.pfx").c_str(), 0600), 0);
    // Both paths must fail with the same reason text, which is appended in parentheses after the
    // path in the loading message.
    for (const std::string& path : {tmp.File("fila.pfx"), std::string("/dev/zero")}) {
        try {
            ClientIdentity::FromPkcs12File(path, "x");
            ADD_FAILURE() << path;
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message(), "Não foi possível ler o certificado: " + path + " (Cannot read file \"" + path +
                                       "\". Not a regular file)");
        }
    }
}

// The owner leaves scope at the closing brace, so the later checks pass only if the shared
// identity keeps the key and certificate alive on its own.
TEST(ClientIdentity, SharedKeyOutlivesItsFirstOwner)
{
    test::TempFolder tmp;
    test::TestPki pki(tmp.Path());
    ClientIdentity shared;
    {
        const ClientIdentity owner =
            ClientIdentity::FromPkcs12File(pki.ClientP12(), test::TestPki::ClientPassword());
        shared = ClientIdentity::Share(owner.Key().get(), owner.Certificate().get());
    }
    EXPECT_TRUE(shared.Present());
    EXPECT_THAT(shared.Subject(), HasSubstr(test::TestPki::ClientCn()));
    // The test PKI's client key is expected to be 2048 bits, which is read here through the shared
    // handle after the owner is gone.
    EXPECT_EQ(EVP_PKEY_get_bits(shared.Key().get()), 2048);
    // A null key yields an identity that is not present, even when a valid certificate is given.
    EXPECT_FALSE(ClientIdentity::Share(nullptr, shared.Certificate().get()).Present());
}

} // namespace
} // namespace qvt
