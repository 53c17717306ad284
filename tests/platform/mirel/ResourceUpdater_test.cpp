// Resource downloads from the local HTTPS server: a good zip replaces the
// target; every bad download leaves the old file byte-identical and writes
// nothing else into the folder.

#include "platform/mirel/ResourceUpdater.h"

#include "platform/mirel/MirelException.h"
#include "platform/rtl/StartupFolder.h"
#include "support/FileModes.h"
#include "support/TempFolder.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"
#include "support/TestSocket.h"
#include "support/TestZip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>

namespace {
std::atomic<int> umaskCalls {0};
}

// Every umask call of this test program comes through here. The mask belongs
// to the whole process: a library that sets it, even for a moment, changes
// the mode of the files the host's other threads create meanwhile.
extern "C" mode_t umask(mode_t mask) noexcept
{
    ++umaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace qvt {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using ::testing::HasSubstr;

const std::string OldList = "[SP]\r\nCteStatusServico=https://antigo/ws\r\n";
const std::string NewList = "[SP]\r\nCteStatusServico=https://novo/ws\r\nendereco=https://portal\r\n";

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class ResourceUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(tmp.Path());
        std::filesystem::create_directory(listsFolder);
        test::WriteAll(target, OldList);
        settings.SetCaBundle(pki.CaPem());
    }
    void TearDown() override { SetStartupFolder(""); }

    void Serve(std::string body, int status = 200,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0))
    {
        server.SetHandler([=](const HttpRequest&) {
            return HttpResponse {status, body, "application/zip", delay};
        });
    }

    test::TempFolder tmp;
    test::TestPki pki {tmp.Path() + "pki"};
    // A download endpoint asks for no client certificate.
    test::TestHttpsServer server {pki.ServerCertPem(), pki.ServerKeyPem()};
    std::string listsFolder = tmp.Path() + "listas/";
    std::string target = listsFolder + "cteServidoresProdSVC.ini";
    IHttpSettings settings;
};

TEST_F(ResourceUpdaterTest, GoodZipReplacesTargetAtomically)
{
    Serve(test::MakeZip({{"cteServidoresProd.ini", NewList}}));
    ResourceUpdater updater(settings);
    updater.UpdateResource(server.Url("/ini-servidores/cte/cteServidoresProd.zip"), target);

    EXPECT_EQ(test::ReadAll(target), NewList);
    EXPECT_EQ(FilesIn(listsFolder), std::set<std::string>({"cteServidoresProdSVC.ini"}));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "GET");
    EXPECT_EQ(server.Requests()[0].path, "/ini-servidores/cte/cteServidoresProd.zip");
}

TEST_F(ResourceUpdaterTest, MissingTargetIsCreated)
{
    std::filesystem::remove(target);
    Serve(test::MakeZip({{"lista.ini", NewList}}));
    ResourceUpdater(settings).UpdateResource(server.Url("/l.zip"), target);
    EXPECT_EQ(test::ReadAll(target), NewList);
}

TEST_F(ResourceUpdaterTest, ANewListGetsAnExplicitModeAndTheUmaskIsLeftAlone)
{
    std::filesystem::remove(target);
    Serve(test::MakeZip({{"lista.ini", NewList}}));
    const test::ScopedUmask mask(022);
    const int before = umaskCalls;
    ResourceUpdater(settings).UpdateResource(server.Url("/l.zip"), target);
    EXPECT_EQ(umaskCalls, before);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // A list that exists keeps its mode.
    ::chmod(target.c_str(), 0640);
    ResourceUpdater(settings).UpdateResource(server.Url("/l.zip"), target);
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ResourceUpdaterTest, RelativeTargetLiesInTheStartupFolder)
{
    Serve(test::MakeZip({{"lista.ini", NewList}}));
    ResourceUpdater(settings).UpdateResource(server.Url("/l.zip"), "listas\\cteServidoresProdSVC.ini");
    EXPECT_EQ(test::ReadAll(target), NewList);
}

TEST_F(ResourceUpdaterTest, BadDownloadsLeaveTheOldFileByteIdentical)
{
    std::string big(4096, 'x');
    struct Case {
        std::string name;
        std::function<void()> setUp;
        std::string url;
        std::string message; // expected start of the message
    };
    const std::string url = server.Url("/l.zip");
    const std::vector<Case> cases = {
        {"not a zip", [&] { Serve("isto não é um zip"); }, url,
         "Arquivo compactado inválido em " + url},
        {"truncated zip",
         [&] {
             const std::string zip = test::MakeZip({{"lista.ini", NewList}});
             Serve(zip.substr(0, zip.size() / 2));
         },
         url, "Arquivo compactado inválido em " + url},
        {"entry climbing out", [&] { Serve(test::MakeZip({{"../cteServidoresProd.ini", NewList}})); },
         url, "Nome de arquivo não permitido no arquivo compactado: ../cteServidoresProd.ini"},
        {"entry climbing inside", [&] { Serve(test::MakeZip({{"a/../../x.ini", NewList}})); }, url,
         "Nome de arquivo não permitido no arquivo compactado: a/../../x.ini"},
        {"absolute entry", [&] { Serve(test::MakeZip({{"/etc/x.ini", NewList}})); }, url,
         "Nome de arquivo não permitido no arquivo compactado: /etc/x.ini"},
        {"two entries", [&] { Serve(test::MakeZip({{"a.ini", NewList}, {"b.ini", NewList}})); },
         url, "O arquivo compactado em " + url + " deve conter exatamente um arquivo; contém 2."},
        {"oversized entry", [&] { Serve(test::MakeZip({{"lista.ini", big + big}})); }, url,
         "O arquivo lista.ini excede o limite de 4096 bytes."},
        {"oversized download", [&] { Serve(big + big + big); }, url,
         "Arquivo em " + url + " excede o limite de 6000 bytes."},
        {"oversized download of unknown length",
         [&] {
             server.SetHandler([&](const HttpRequest&) {
                 HttpResponse r {200, big + big + big, "application/zip"};
                 r.omitContentLength = true;
                 return r;
             });
         },
         url, "Arquivo em " + url + " excede o limite de 6000 bytes."},
        {"HTTP error", [&] { Serve("", 404); }, url, "Falha ao baixar " + url + ": HTTP 404."},
        {"slow server",
         [&] { Serve(test::MakeZip({{"lista.ini", NewList}}), 200, std::chrono::milliseconds(5000)); },
         url, "Tempo esgotado na comunicação com " + url},
        {"refused connection", [] {},
         "https://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/l.zip",
         "Não foi possível conectar a https://127.0.0.1:"},
        {"plain http", [] {}, "http://127.0.0.1/l.zip", "Endereço não é HTTPS: http://127.0.0.1/l.zip"},
    };
    // A target the path mapping refuses is refused before anything is fetched.
    EXPECT_THROW(ResourceUpdater(settings).UpdateResource(url, "C:\\cte\\lista.ini"), EOleException);
    EXPECT_TRUE(server.Requests().empty());
    for (const auto& c : cases) {
        c.setUp();
        ResourceUpdater updater(settings);
        updater.SetMaxEntryBytes(4096);
        updater.SetMaxDownloadBytes(6000);
        updater.SetTimeLimitMs(400);
        try {
            updater.UpdateResource(c.url, target);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << c.name << ": " << e.Message();
        }
        EXPECT_EQ(test::ReadAll(target), OldList) << c.name;
        EXPECT_EQ(FilesIn(listsFolder), std::set<std::string>({"cteServidoresProdSVC.ini"})) << c.name;
    }
}

TEST_F(ResourceUpdaterTest, UntrustedServerIsRefused)
{
    Serve(test::MakeZip({{"lista.ini", NewList}}));
    settings.SetCaBundle(pki.UntrustedCaPem());
    EXPECT_THROW(ResourceUpdater(settings).UpdateResource(server.Url("/l.zip"), target), EOleException);
    EXPECT_EQ(test::ReadAll(target), OldList);
}

TEST_F(ResourceUpdaterTest, MissingTargetFolderWritesNothing)
{
    Serve(test::MakeZip({{"lista.ini", NewList}}));
    try {
        ResourceUpdater(settings).UpdateResource(server.Url("/l.zip"), tmp.Path() + "nada/lista.ini");
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Pasta de destino não existe: " + tmp.Path() + "nada");
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "nada"));
}

} // namespace
} // namespace qvt
