// Costs of the base component beside the physical floor of the same work:
// an exchange log of a 50-document batch against writing the same bytes with
// open-write-close (and with write, flush and rename, as the log does), and the settings push that precedes every access to the
// automation server (and so every telemetry report) against assigning the
// same values straight into the server's settings.

#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCustomCTe.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A private start-up folder, removed when the benchmark ends.
class StartupFolderScope {
public:
    StartupFolderScope()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvtcte-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern + "/";
        qvt::SetStartupFolder(path_);
    }
    ~StartupFolderScope()
    {
        qvt::SetStartupFolder("");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class BenchCTe : public qvt::TqvtCustomCTe {
public:
    BenchCTe() : TqvtCustomCTe(nullptr) { AfterConstruction(); }
    void LoadLocal() override
    {
        for (const std::string& line : qvt::UFS_CODIGOS)
            GetLocalList()->Add(line);
    }
    using TqvtCustomCTe::GetMirel;
};

// Fifty signed CT-e as one text, with the line breaks of a logged batch.
const std::string& Batch()
{
    static const std::string text = [] {
        std::ifstream in(std::string(QVT_SHARED_DIR) +
                             "/fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml",
                         std::ios::binary);
        std::ostringstream one;
        one << in.rdbuf();
        std::string all;
        for (int i = 0; i < 50; ++i)
            all += one.str() + "\n";
        return all;
    }();
    return text;
}

void BM_Log_Batch(benchmark::State& state)
{
    StartupFolderScope folder;
    BenchCTe cte;
    const std::string name = cte.GetLogFileName("env-lot", "1");
    for (auto _ : state)
        cte.Log(Batch(), "env-lot", "1", name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch().size()));
}
BENCHMARK(BM_Log_Batch);

void BM_Floor_WriteSameBytes(benchmark::State& state)
{
    StartupFolderScope folder;
    const std::string path = folder.Path() + "floor.xml";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, Batch().data(), Batch().size()));
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch().size()));
}
BENCHMARK(BM_Floor_WriteSameBytes);

// The log is replaced whole or not at all, so the floor that matches it also
// flushes a temporary file and renames it over the target.
void BM_Floor_WriteSameBytesAtomically(benchmark::State& state)
{
    StartupFolderScope folder;
    const std::string path = folder.Path() + "floor.xml";
    const std::string temp = path + ".tmp";
    for (auto _ : state) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, Batch().data(), Batch().size()));
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), path.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch().size()));
}
BENCHMARK(BM_Floor_WriteSameBytesAtomically);

void BM_GetMirel_SettingsPush(benchmark::State& state)
{
    StartupFolderScope folder;
    BenchCTe cte;
    cte.SetProxy("proxy.exemplo.com.br:3128");
    cte.SetCaminhoCertificado("certificado.pfx");
    cte.SetSenhaCertificado("senha");
    cte.GetEmailSettings()->SetServidorSmtp("smtp.exemplo.com.br");
    for (auto _ : state)
        benchmark::DoNotOptimize(&cte.GetMirel());
}
BENCHMARK(BM_GetMirel_SettingsPush);

void BM_Floor_AssignSettings(benchmark::State& state)
{
    qvt::TqvtMirelX mirel;
    const std::string proxy = "proxy.exemplo.com.br:3128", path = "certificado.pfx", password = "senha",
                      smtp = "smtp.exemplo.com.br", empty;
    for (auto _ : state) {
        qvt::IEmailSettings& e = mirel.EmailSettings();
        e.SetSubject(empty), e.SetAuthentication(false), e.SetCC(empty), e.SetBCC(empty);
        e.SetSenderEmail(empty), e.SetMessage(empty), e.SetPort(0), e.SetPassword(empty);
        e.SetServer(smtp), e.SetTimeout(0), e.SetLogin(empty), e.SetIsContentHTML(false);
        qvt::IHttpSettings& h = mirel.HttpSettings();
        qvt::ISignerSettings& s = mirel.SignerSettings();
        h.SetPincode(empty), s.SetPincode(empty), h.SetProxy(proxy), h.SetSecuredConnection(false);
        h.SetTimeout(0), h.SetProxyPassword(empty), h.SetProxyUser(empty), s.SetCertificateName(empty);
        h.SetCertificateName(empty), s.SetAllowedElementsFile(empty), h.SetIgnoreInvalidCertificates(false);
        s.SetCertificateType(2), h.SetCertificateType(2), h.SetCertificatePath(path), s.SetCertificatePath(path);
        h.SetCertificatePassword(password), s.SetCertificatePassword(password), mirel.SetDiagnosticMode(true);
        benchmark::DoNotOptimize(&mirel);
    }
}
BENCHMARK(BM_Floor_AssignSettings);

} // namespace

BENCHMARK_MAIN();
