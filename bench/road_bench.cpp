// A 50-CT-e batch along the road of TqvtCTe, stage by stage: signing
// (AssinarCT), the checks before sending with schema validation
// (ValidarLoteParaEnvio) and the whole sending to the local state web
// service (EnviarCT: checks, batch log, pointer files, envelope, post,
// answer log). Beside each stage, its physical floor: 50 RSA-SHA1 signatures
// of the CT-e texts made with OpenSSL directly, one validation of the same
// batch against the compiled enviCTe schema with libxml2 directly, and the
// same envelope posted with the library's bare SOAP client. The sending is
// measured twice: against the state service (which checks the 50 signatures
// before it answers) and against a server that answers at once, which leaves
// the component's own cost; that last one also at 1, 10 and 50 CT-e, with
// the key pointer files of the batch either already there (a batch sent
// again replaces them) or not (a new batch, the usual case: they are
// removed between sends, outside the measure).

#include "platform/mirel/SoapClient.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTe.h"
#include "support/CteSamples.h"
#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qvt;

class BenchCTe : public TqvtCTe {
public:
    using TqvtCTe::GetMirel;
};

struct Road {
    test::TempFolder temp;
    test::TestPki pki {temp.Path() + "pki/"};
    test::StateWebService service {pki};
    // Answers every post at once with a fixed reception answer: the post
    // without the state service's own work (50 signature checks).
    test::TestHttpsServer quick {pki.ServerCertPem(), pki.ServerKeyPem(), pki.CaPem()};
    std::unique_ptr<BenchCTe> cte;
    std::unique_ptr<BenchCTe> cteQuick;
    std::string unsignedBatch = test::UnsignedBatch(50);
    std::string signedBatch;

    Road()
    {
        SetStartupFolder(temp.Path());
        const std::string esquemas = temp.Path() + "Esquemas/3.00/";
        fs::create_directories(esquemas);
        for (const auto& entrada : fs::directory_iterator(test::SharedDir() + "schemas/3.00/"))
            fs::copy_file(entrada.path(), esquemas + entrada.path().filename().string());
        fs::copy_file(test::SourceDir() + "data/Esquemas/3.00/MappingCTe.txt", esquemas + "MappingCTe.txt");
        test::WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        quick.SetHandler([](const test::HttpRequest&) {
            return test::HttpResponse {
                200, "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
                     "<cteRecepcaoLoteResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcao\">"
                     "<retEnviCte xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>2</tpAmb>"
                     "<cStat>103</cStat><xMotivo>Lote recebido com sucesso</xMotivo><infRec>"
                     "<nRec>411000000000001</nRec></infRec></retEnviCte></cteRecepcaoLoteResult>"
                     "</env:Body></env:Envelope>"};
        });
        test::WriteAll(temp.File("quick.ini"), "[PR]\r\nCTeRecepcao=" + quick.Url("/ws") + "\r\n");
        cte = MakeComponent("cteServidoresHom.ini");
        cteQuick = MakeComponent("quick.ini");
        std::string lote = unsignedBatch;
        signedBatch = cte->AssinarCT(lote);
    }

    std::unique_ptr<BenchCTe> MakeComponent(const std::string& aServidores)
    {
        auto componente = std::make_unique<BenchCTe>();
        componente->SetUF("PR");
        componente->SetArquivoServidoresHom(aServidores);
        componente->SetDiretorioTemplates(test::DataDir() + "Templates/");
        componente->SetCaminhoCertificado(pki.ClientP12());
        componente->SetSenhaCertificado(test::TestPki::ClientPassword());
        componente->GetMirel().HttpSettings().SetCaBundle(pki.CaPem());
        componente->SetValidarEsquemaAntesEnvio(true);
        componente->SetDiretorioXmlTomadorServico(temp.Path() + "tomador/");
        return componente;
    }
};

Road& Shared()
{
    static Road road;
    return road;
}

// --- the stages -----------------------------------------------------------------------------------

void BM_Road50_1_Sign(benchmark::State& state)
{
    Road& road = Shared();
    for (auto _ : state) {
        std::string lote = road.unsignedBatch;
        benchmark::DoNotOptimize(road.cte->AssinarCT(lote));
    }
}
BENCHMARK(BM_Road50_1_Sign)->Unit(benchmark::kMillisecond);

void BM_Road50_2_Validate(benchmark::State& state)
{
    Road& road = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(road.cte->ValidarLoteParaEnvio("1", road.signedBatch));
}
BENCHMARK(BM_Road50_2_Validate)->Unit(benchmark::kMillisecond);

void BM_Road50_3_Send(benchmark::State& state)
{
    Road& road = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(road.cte->EnviarCT("1", road.signedBatch));
}
BENCHMARK(BM_Road50_3_Send)->Unit(benchmark::kMillisecond);

void BM_Road50_4_SendToQuickServer(benchmark::State& state)
{
    Road& road = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(road.cteQuick->EnviarCT("1", road.signedBatch));
}
BENCHMARK(BM_Road50_4_SendToQuickServer)->Unit(benchmark::kMillisecond);

// --- their floors -------------------------------------------------------------------------------------

// 50 RSA-SHA1 signatures of the CT-e texts with the client key, OpenSSL alone.
struct RsaFloor {
    EVP_PKEY* chave = nullptr;
    std::vector<std::string> ctes;

    RsaFloor()
    {
        std::FILE* arquivo = std::fopen(Shared().pki.ClientKeyPem().c_str(), "r");
        chave = arquivo ? PEM_read_PrivateKey(arquivo, nullptr, nullptr, nullptr) : nullptr;
        if (arquivo)
            std::fclose(arquivo);
        if (!chave)
            throw std::runtime_error("client key not readable");
        for (int i = 0; i < 50; ++i)
            ctes.push_back(test::UnsignedCte(i));
    }
    ~RsaFloor() { EVP_PKEY_free(chave); }
    RsaFloor(const RsaFloor&) = delete;
    RsaFloor& operator=(const RsaFloor&) = delete;

    void Run() const
    {
        unsigned char assinatura[1024];
        for (const std::string& cte : ctes) {
            EVP_MD_CTX* contexto = EVP_MD_CTX_new();
            size_t tamanho = sizeof assinatura;
            EVP_DigestSignInit(contexto, nullptr, EVP_sha1(), nullptr, chave);
            EVP_DigestSign(contexto, assinatura, &tamanho, reinterpret_cast<const unsigned char*>(cte.data()),
                           cte.size());
            EVP_MD_CTX_free(contexto);
            benchmark::DoNotOptimize(assinatura);
        }
    }
};

void BM_Floor50_1_RsaSha1(benchmark::State& state)
{
    const RsaFloor floor;
    for (auto _ : state)
        floor.Run();
}
BENCHMARK(BM_Floor50_1_RsaSha1)->Unit(benchmark::kMillisecond);

double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// AssinarCT and its floor in turns on this thread's CPU clock, so that a busy
// machine weighs on both alike; "ratio" is AssinarCT over the floor.
void BM_Ratio50_1_SignToRsaFloor(benchmark::State& state)
{
    Road& road = Shared();
    const RsaFloor floor;
    double floorSeconds = 0, signSeconds = 0;
    for (auto _ : state) {
        double start = ThreadCpuSeconds();
        floor.Run();
        floorSeconds += ThreadCpuSeconds() - start;
        std::string lote = road.unsignedBatch;
        start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(road.cte->AssinarCT(lote));
        signSeconds += ThreadCpuSeconds() - start;
    }
    state.counters["floor_ms"] = benchmark::Counter(floorSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["sign_ms"] = benchmark::Counter(signSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = signSeconds / floorSeconds;
}
BENCHMARK(BM_Ratio50_1_SignToRsaFloor)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Floor50_2_SchemaValidate(benchmark::State& state)
{
    Road& road = Shared();
    const std::string xsd = road.temp.Path() + "Esquemas/3.00/enviCTe_v3.00.xsd";
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(xsd.c_str());
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlSchemaValidCtxtPtr validador = xmlSchemaNewValidCtxt(schema);
    const std::string& lote = road.signedBatch;
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(lote.data(), static_cast<int>(lote.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(xmlSchemaValidateDoc(validador, doc));
        xmlFreeDoc(doc);
    }
    xmlSchemaFreeValidCtxt(validador);
    xmlSchemaFree(schema);
    xmlSchemaFreeParserCtxt(parser);
}
BENCHMARK(BM_Floor50_2_SchemaValidate)->Unit(benchmark::kMillisecond);

// The same envelope posted with the library's bare SOAP client.
struct PostFloor {
    IHttpSettings settings;
    std::unique_ptr<SoapClient> client;
    std::string envelope;

    explicit PostFloor(const std::string& lote = Shared().signedBatch)
    {
        Road& road = Shared();
        settings.SetCertificatePath(road.pki.ClientP12());
        settings.SetCertificatePassword(test::TestPki::ClientPassword());
        settings.SetCaBundle(road.pki.CaPem());
        client = std::make_unique<SoapClient>(settings);
        const std::string corpo = lote.substr(lote.find("<enviCTe"));
        envelope = "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Header>"
                   "<cteCabecMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcao\"><cUF>41</cUF>"
                   "<versaoDados>3.00</versaoDados></cteCabecMsg></soap12:Header><soap12:Body>"
                   "<cteDadosMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcao\">" +
                   corpo + "</cteDadosMsg></soap12:Body></soap12:Envelope>";
    }

    std::string Run(const std::string& url)
    {
        return client->PostSOAP(url, envelope, "/wsdl/CteRecepcao/cteRecepcaoLote", "cteRecepcaoLoteResult",
                                "/wsdl/CteRecepcao");
    }
};

void BM_Floor50_3_Post(benchmark::State& state)
{
    PostFloor floor;
    for (auto _ : state)
        benchmark::DoNotOptimize(floor.Run(Shared().service.Url("CTeRecepcao")));
}
BENCHMARK(BM_Floor50_3_Post)->Unit(benchmark::kMillisecond);

void BM_Floor50_4_PostToQuickServer(benchmark::State& state)
{
    PostFloor floor;
    for (auto _ : state)
        benchmark::DoNotOptimize(floor.Run(Shared().quick.Url("/ws")));
}
BENCHMARK(BM_Floor50_4_PostToQuickServer)->Unit(benchmark::kMillisecond);

// EnviarCT to the server that answers at once and the bare post to it, in
// turns on this thread's CPU clock (the servers run on threads of their
// own); "ratio" is EnviarCT's CPU over the post's.
void BM_Ratio50_4_SendCpuToPostFloor(benchmark::State& state)
{
    Road& road = Shared();
    PostFloor floor;
    double floorSeconds = 0, sendSeconds = 0;
    for (auto _ : state) {
        double start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(floor.Run(road.quick.Url("/ws")));
        floorSeconds += ThreadCpuSeconds() - start;
        start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(road.cteQuick->EnviarCT("1", road.signedBatch));
        sendSeconds += ThreadCpuSeconds() - start;
    }
    state.counters["floor_cpu_ms"] = benchmark::Counter(floorSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["send_cpu_ms"] = benchmark::Counter(sendSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = sendSeconds / floorSeconds;
}
BENCHMARK(BM_Ratio50_4_SendCpuToPostFloor)->Unit(benchmark::kMillisecond)->MinTime(3);

// The signed batch of `count` CT-e, signed once per process.
const std::string& SignedBatch(int count)
{
    static std::map<int, std::string> lotes;
    std::string& lote = lotes[count];
    if (lote.empty()) {
        lote = test::UnsignedBatch(count);
        lote = Shared().cte->AssinarCT(lote);
    }
    return lote;
}

// The key pointer files EnviarCT wrote into the service-taker folder (all
// but the receipt's, which the quick server's answer names again each time).
void RemoveKeyPointers()
{
    for (const auto& entrada : fs::directory_iterator(Shared().temp.Path() + "tomador/"))
        if (entrada.path().filename().string().size() == 44)
            fs::remove(entrada.path());
}

// As BM_Ratio50_4_SendCpuToPostFloor for a batch of range(0) CT-e; range(1)
// is 1 when the key pointers of the previous send are removed first;
// range(2) is 0 to send without the schema validation before sending (a
// setting of the host), which shows what the validation weighs.
void BM_RatioN_SendCpuToPostFloor(benchmark::State& state)
{
    Road& road = Shared();
    const std::string& lote = SignedBatch(static_cast<int>(state.range(0)));
    const bool novos = state.range(1) == 1;
    road.cteQuick->SetValidarEsquemaAntesEnvio(state.range(2) == 1);
    PostFloor floor(lote);
    double floorSeconds = 0, sendSeconds = 0;
    for (auto _ : state) {
        if (novos)
            RemoveKeyPointers();
        double start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(floor.Run(road.quick.Url("/ws")));
        floorSeconds += ThreadCpuSeconds() - start;
        start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(road.cteQuick->EnviarCT("1", lote));
        sendSeconds += ThreadCpuSeconds() - start;
    }
    state.counters["floor_cpu_ms"] = benchmark::Counter(floorSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["send_cpu_ms"] = benchmark::Counter(sendSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = sendSeconds / floorSeconds;
    road.cteQuick->SetValidarEsquemaAntesEnvio(true);
}
BENCHMARK(BM_RatioN_SendCpuToPostFloor)
    ->ArgNames({"ctes", "new_keys", "xsd"})
    ->ArgsProduct({{1, 10, 50}, {0, 1}, {1}})
    ->Args({1, 1, 0})
    ->Args({10, 1, 0})
    ->Args({50, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
