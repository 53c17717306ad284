// One cancellation event along the road of TqvtCTeEventos against the local
// state web service: built, signed, checked against the eventoCTe schema,
// logged ("ped-eve", "eve"), posted and unwrapped. Beside it, its floor: the
// bare post of the same envelope with the library's SOAP client to the same
// service (which checks the event's signature before it answers, in both
// runs), and the building and signing alone beside one RSA-SHA1 signature
// made with OpenSSL directly.

#include "platform/mirel/SoapClient.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTeEventos.h"
#include "support/CteSamples.h"
#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qvt;

// These stay fixed for every cancellation, so only the key and the sequence change from one send
// to the next.
const std::string kProtocolo = "141180000090673";
const std::string kDataHora = "2024-05-10T10:00:00-03:00";
const std::string kJustificativa = "Erro na emissao do conhecimento de transporte";

// The using-declarations open these three members of TqvtCTeEventos to the build-and-sign
// benchmark.
class BenchEventos : public TqvtCTeEventos {
public:
    using TqvtCTeEventos::TqvtCTeEventos;
    using TqvtCTeEventos::AssinarEvento;
    using TqvtCTeEventos::LoadTemplate;
    using TqvtCTeEventos::MontarXmlEvento;
};

struct Fixture {
    test::TempFolder temp;
    test::TestPki pki {temp.Path() + "pki/"};
    test::StateWebService service {pki};
    std::unique_ptr<BenchEventos> eventos;
    std::vector<std::string> chaves;
    std::string envelope;
    long long next = 0;

    Fixture()
    {
        // Schemas and mapping are copied under the startup folder, and the server list written
        // there points the component at the local service for PR.
        SetStartupFolder(temp.Path());
        const std::string esquemas = temp.Path() + "Esquemas/3.00/";
        fs::create_directories(esquemas);
        for (const auto& entrada : fs::directory_iterator(test::SharedDir() + "schemas/3.00/"))
            fs::copy_file(entrada.path(), esquemas + entrada.path().filename().string());
        fs::copy_file(test::SourceDir() + "data/Esquemas/3.00/MappingCTe.txt", esquemas + "MappingCTe.txt");
        test::WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        eventos = std::make_unique<BenchEventos>(nullptr, nullptr, nullptr);
        eventos->SetUF("PR");
        eventos->SetCNPJ("99999999999999");
        eventos->SetDiretorioTemplates(test::DataDir() + "Templates/");
        eventos->SetDiretorioEsquemas(temp.Path() + "Esquemas/");
        eventos->SetCaminhoCertificado(pki.ClientP12());
        eventos->SetSenhaCertificado(test::TestPki::ClientPassword());
        eventos->SetCaminhoCACertificados(pki.CaPem());
        eventos->SetValidarEsquemaAntesEnvio(true);
        for (int i = 0; i < 100; ++i)
            chaves.push_back(test::CteId(i).substr(3));
        // One cancellation is sent at construction, so the service has a request whose body the
        // bare post replays and an event the RSA floor signs.
        Cancelar();
        envelope = service.Requests().back().body;
    }

    /// A cancellation of an event Id not sent before (as long as ids last).
    std::string Cancelar()
    {
        // The key changes every 99 sends and the sequence runs from 1 to 99. next = 98 gives key 0
        // and sequence 99, and next = 99 gives key 1 and sequence 1. After 9,900 sends the pairs
        // repeat.
        const std::string& chave = chaves[static_cast<size_t>(next / 99) % chaves.size()];
        const std::string sequencia = std::to_string(next % 99 + 1);
        ++next;
        std::string envio, retorno;
        return eventos->CancelarCTEvento(chave, kProtocolo, kJustificativa, kDataHora, sequencia, envio, retorno);
    }
};

Fixture& Shared()
{
    // Built on first use by whichever benchmark runs first. All of them share its service, its
    // component and the counter next.
    static Fixture fixture;
    return fixture;
}

void BM_Event_1_CancellationBuiltSignedSent(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.Cancelar());
}
BENCHMARK(BM_Event_1_CancellationBuiltSignedSent)->Unit(benchmark::kMillisecond);

// The same without the two log files (each written whole and flushed to disk).
void BM_Event_1b_CancellationWithoutLogsOnDisk(benchmark::State& state)
{
    Fixture& f = Shared();
    f.eventos->SetSalvarLogsEmDisco(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.Cancelar());
    // Logging to disk is turned back on, so the benchmarks after this one log as the first does.
    f.eventos->SetSalvarLogsEmDisco(true);
}
BENCHMARK(BM_Event_1b_CancellationWithoutLogsOnDisk)->Unit(benchmark::kMillisecond);

void BM_Event_2_BarePostOfTheSameEnvelope(benchmark::State& state)
{
    Fixture& f = Shared();
    // The same client certificate, password and CA as the component uses, so the TLS work matches.
    IHttpSettings settings;
    settings.SetCertificatePath(f.pki.ClientP12());
    settings.SetCertificatePassword(test::TestPki::ClientPassword());
    settings.SetCaBundle(f.pki.CaPem());
    SoapClient client(settings);
    const std::string url = f.service.Url("CTeRecepcaoEvento");
    for (auto _ : state)
        benchmark::DoNotOptimize(client.PostSOAP(url, f.envelope,
                                                 "http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcaoEvento/"
                                                 "cteRecepcaoEvento",
                                                 "cteRecepcaoEventoResult", "http://www.portalfiscal.inf.br/cte"));
}
BENCHMARK(BM_Event_2_BarePostOfTheSameEnvelope)->Unit(benchmark::kMillisecond);

void BM_Event_3_BuiltAndSigned(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string detalhe =
        "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>" + kProtocolo + "</nProt><xJust>" + kJustificativa +
        "</xJust></evCancCTe>";
    for (auto _ : state) {
        // Nothing is sent here, so the same key and sequence can repeat in every iteration.
        const std::string evento = f.eventos->MontarXmlEvento("", detalhe, f.chaves[0], "110111", kDataHora, "1");
        benchmark::DoNotOptimize(f.eventos->AssinarEvento(evento, "assinarEvento.xml", true));
    }
}
BENCHMARK(BM_Event_3_BuiltAndSigned)->Unit(benchmark::kMicrosecond);

void BM_Event_4_FloorOneRsaSha1(benchmark::State& state)
{
    Fixture& f = Shared();
    // The key is read once, outside the timed loop; an unreadable key stops the run.
    std::FILE* arquivo = std::fopen(f.pki.ClientKeyPem().c_str(), "r");
    EVP_PKEY* chave = arquivo ? PEM_read_PrivateKey(arquivo, nullptr, nullptr, nullptr) : nullptr;
    if (arquivo)
        std::fclose(arquivo);
    if (!chave)
        throw std::runtime_error("client key not readable");
    // This is the event text the service recorded from the constructor's cancellation.
    const std::string texto = f.service.Events().front();
    unsigned char assinatura[1024];
    for (auto _ : state) {
        EVP_MD_CTX* contexto = EVP_MD_CTX_new();
        // EVP_DigestSign writes the signature length back into tamanho, so the length is reset to
        // the buffer's size on each pass.
        size_t tamanho = sizeof assinatura;
        EVP_DigestSignInit(contexto, nullptr, EVP_sha1(), nullptr, chave);
        EVP_DigestSign(contexto, assinatura, &tamanho, reinterpret_cast<const unsigned char*>(texto.data()),
                       texto.size());
        EVP_MD_CTX_free(contexto);
        benchmark::DoNotOptimize(assinatura);
    }
    EVP_PKEY_free(chave);
}
BENCHMARK(BM_Event_4_FloorOneRsaSha1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
