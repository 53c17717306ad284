// The DACTE to PDF, of one CT-e and of a 50-CT-e batch, beside the floor of
// the same work: the same pages (every box, line, text, barcode and QR code
// the engine laid out) drawn straight onto a cairo PDF surface, with pango
// for the texts, and nothing else.
//
//   printer   TqvtCTeDacte::Exportar: the XML loaded into the schema-built
//             datasets, the report datasets derived, serialised, the template
//             read and laid out, the PDF drawn and written
//   engine    TReportEngine::ExportPdf on the serialised data: template,
//             layout and drawing, to the same file
//   floor     the laid-out pages drawn directly, to a PDF in memory
//   measure   TReportEngine::Measure, the layout-only mode: template and
//             layout, every text measured, nothing drawn or written
//
// Argument 0 is the CT-e at the schema limits (every text at its longest,
// every list at its longest), whose values continue on a second page: the
// cost of fitting, shrinking and continuing texts. 1 and 50 are the sample
// road CT-e alone and in a batch.
//
// BM_PicoMemoriaLote50 runs the 50-CT-e job once in a child process and
// reports the child's peak resident memory (and the size of the PDF).
//
// BM_PreparoNFes prepares the report data of one CT-e carrying 1,000,
// 4,000, 16,000 and 64,000 NF-e keys (the template-edit operation with an
// editor that does nothing: the CT-e loaded into the datasets, its
// originating documents listed, twelve for the first page and the rest for
// the continuation, the datasets serialised), beside BM_PreparoNFes_Piso,
// the floor of the same XML: parsed by libxml2 and every node walked. Each
// reports "expoente", the growth of its CPU time from 1,000 keys:
// log(t(n) / t(1000)) / log(n / 1000). The machine is shared: read the CPU
// time.

#include "dataentry/CTeDataSetTestHelpers.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/report/ReportEngine.h"
#include "platform/rtl/StartupFolder.h"
#include "service/DacteDocumentos.h"
#include "service/qvtCTeDacte.h"
#include "support/CteSamples.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <libxml/parser.h>
#include <pango/pangocairo.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>

namespace {

using namespace qvt;

// A start-up folder with the shipped 3.00 mapping and templates; the
// printer's parameters for a target file.
class Ambiente {
public:
    Ambiente()
    {
        SetStartupFolder(pasta_.Path());
        mapeamento_ = test::InstallMapping(pasta_.Path(), "3.00");
    }
    ~Ambiente() { SetStartupFolder(""); }

    std::string Parametros(const std::string& destino) const
    {
        const std::string modelos = test::DataDir() + "Templates/3.00/Dacte/";
        return "VersaoManual=3.00\r\nMappingFileName=" + mapeamento_ + "\r\nModeloRetrato=" + modelos +
               "retrato.rtm\r\nModeloPaisagem=" + modelos + "paisagem.rtm\r\nSalvarComo=" + destino + "\r\n";
    }
    std::string Arquivo(const std::string& nome) const { return pasta_.File(nome); }

private:
    test::TempFolder pasta_;
    std::string mapeamento_;
};

Ambiente& Env()
{
    static Ambiente ambiente;
    return ambiente;
}

std::string Xml(int documentos)
{
    if (documentos == 0)
        return test::CteNosLimites().xml;
    return documentos == 1 ? test::UnsignedCte() : test::UnsignedBatch(documentos);
}

// Runs the printer once and keeps what it handed the engine.
report::TReportJob JobDoImpressor(int documentos)
{
    TqvtMirelX mirel;
    TqvtMirelUtils utils;
    TqvtCTeDacte dacte(&mirel, &utils);
    dacte.SetParams(Env().Parametros(Env().Arquivo("preparo.pdf")));
    dacte.SetXML(Xml(documentos));
    dacte.Exportar();
    report::TReportJob job;
    job.templateFile = mirel.PrintSettings().RTMFile();
    job.data = mirel.PrintSettings().DataSources();
    job.params["Logo"] = mirel.PrintSettings().Logo();
    return job;
}

void BM_Impressor(benchmark::State& state)
{
    const int documentos = static_cast<int>(state.range(0));
    TqvtMirelX mirel;
    TqvtMirelUtils utils;
    TqvtCTeDacte dacte(&mirel, &utils);
    const std::string xml = Xml(documentos);
    dacte.SetParams(Env().Parametros(Env().Arquivo("impressor.pdf")));
    for (auto _ : state) {
        dacte.SetXML(xml);
        dacte.Exportar();
    }
    state.counters["documentos"] = documentos;
    state.counters["bytes_pdf"] = static_cast<double>(std::filesystem::file_size(Env().Arquivo("impressor.pdf")));
}

void BM_Motor(benchmark::State& state)
{
    const report::TReportJob job = JobDoImpressor(static_cast<int>(state.range(0)));
    for (auto _ : state)
        report::TReportEngine::ExportPdf(job, Env().Arquivo("motor.pdf"));
    state.counters["paginas"] = static_cast<double>(report::TReportEngine::LayOut(job).size());
}

// The engine's layout-only mode on the same job: every page laid out, every
// text measured, nothing drawn or written (what the fuzz targets run).
void BM_SoMedida(benchmark::State& state)
{
    const report::TReportJob job = JobDoImpressor(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(report::TReportEngine::Measure(job));
    state.counters["paginas"] = static_cast<double>(report::TReportEngine::LayOut(job).size());
}

// --- the floor: the laid-out pages drawn straight with cairo and pango -------------------

cairo_status_t Acrescentar(void* destino, const unsigned char* dados, unsigned int tamanho)
{
    static_cast<std::string*>(destino)->append(reinterpret_cast<const char*>(dados), tamanho);
    return CAIRO_STATUS_SUCCESS;
}

class Piso {
public:
    explicit Piso(cairo_t* cr) : cr_(cr), contexto_(pango_cairo_create_context(cr))
    {
        pango_cairo_context_set_resolution(contexto_, 25.4);
        pango_context_set_round_glyph_positions(contexto_, FALSE);
        cairo_font_options_t* opcoes = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(opcoes, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(opcoes, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(contexto_, opcoes);
        cairo_font_options_destroy(opcoes);
    }
    ~Piso()
    {
        for (auto& [chave, fonte] : fontes_)
            pango_font_description_free(fonte);
        g_object_unref(contexto_);
    }

    void operator()(const report::TDrawRect& r)
    {
        cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
        if (r.filled) {
            cairo_set_source_rgb(cr_, r.fill.r, r.fill.g, r.fill.b);
            cairo_fill_preserve(cr_);
        }
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_set_line_width(cr_, r.lineWidth);
        cairo_stroke(cr_);
    }
    void operator()(const report::TDrawLine& l)
    {
        cairo_move_to(cr_, l.x1, l.y1);
        cairo_line_to(cr_, l.x2, l.y2);
        cairo_set_line_width(cr_, l.lineWidth);
        cairo_set_dash(cr_, l.dash.data(), static_cast<int>(l.dash.size()), 0);
        cairo_stroke(cr_);
        cairo_set_dash(cr_, nullptr, 0, 0);
    }
    void operator()(const report::TDrawText& t)
    {
        PangoLayout* layout = pango_layout_new(contexto_);
        pango_layout_set_text(layout, t.text.c_str(), static_cast<int>(t.text.size()));
        pango_layout_set_font_description(layout, Fonte(t.font));
        const bool deitado = std::fmod(std::fabs(t.rotate), 180.0) == 90.0;
        const double largura = deitado ? t.h : t.w;
        if (t.wrap)
            pango_layout_set_width(layout, static_cast<int>(largura * PANGO_SCALE));
        cairo_save(cr_);
        cairo_translate(cr_, t.x + t.w / 2, t.y + t.h / 2);
        cairo_rotate(cr_, -t.rotate * M_PI / 180.0);
        cairo_translate(cr_, -largura / 2, -(deitado ? t.w : t.h) / 2);
        cairo_set_source_rgb(cr_, t.color.r, t.color.g, t.color.b);
        cairo_move_to(cr_, 0, 0);
        pango_cairo_show_layout(cr_, layout);
        cairo_restore(cr_);
        g_object_unref(layout);
    }
    void operator()(const report::TDrawBars& b)
    {
        const double modulo = b.w / std::accumulate(b.modules.begin(), b.modules.end(), 0);
        double x = b.x;
        for (size_t i = 0; i < b.modules.size(); ++i) {
            if (i % 2 == 0)
                cairo_rectangle(cr_, x, b.y, b.modules[i] * modulo, b.h);
            x += b.modules[i] * modulo;
        }
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_fill(cr_);
    }
    void operator()(const report::TDrawQr& q)
    {
        const double modulo = q.size / (q.width + 4);
        for (int linha = 0; linha < q.width; ++linha)
            for (int coluna = 0; coluna < q.width; ++coluna)
                if (q.dark[static_cast<size_t>(linha * q.width + coluna)])
                    cairo_rectangle(cr_, q.x + (coluna + 2) * modulo, q.y + (linha + 2) * modulo, modulo, modulo);
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_fill(cr_);
    }
    void operator()(const report::TDrawImage&) {}

private:
    PangoFontDescription* Fonte(const report::TFontSpec& f)
    {
        const std::string chave = f.family + (f.bold ? "b" : "") + std::to_string(f.size);
        auto it = fontes_.find(chave);
        if (it == fontes_.end()) {
            PangoFontDescription* fonte = pango_font_description_new();
            pango_font_description_set_family(fonte, f.family.c_str());
            pango_font_description_set_weight(fonte, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
            pango_font_description_set_size(fonte, static_cast<int>(f.size * PANGO_SCALE));
            it = fontes_.emplace(chave, fonte).first;
        }
        return it->second;
    }

    cairo_t* cr_;
    PangoContext* contexto_;
    std::map<std::string, PangoFontDescription*> fontes_;
};

void BM_Piso(benchmark::State& state)
{
    const std::vector<report::TPage> paginas =
        report::TReportEngine::LayOut(JobDoImpressor(static_cast<int>(state.range(0))));
    const double pontos = 72.0 / 25.4;
    for (auto _ : state) {
        std::string pdf;
        cairo_surface_t* superficie =
            cairo_pdf_surface_create_for_stream(&Acrescentar, &pdf, 210 * pontos, 297 * pontos);
        for (const report::TPage& pagina : paginas) {
            cairo_pdf_surface_set_size(superficie, pagina.width * pontos, pagina.height * pontos);
            cairo_t* cr = cairo_create(superficie);
            cairo_scale(cr, pontos, pontos);
            {
                Piso piso(cr);
                for (const report::TDrawItem& item : pagina.items)
                    std::visit(piso, item);
            }
            cairo_show_page(cr);
            cairo_destroy(cr);
        }
        cairo_surface_finish(superficie);
        cairo_surface_destroy(superficie);
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["paginas"] = static_cast<double>(paginas.size());
}

// Peak resident memory of a child that runs `trabalho` and ends; a child
// inherits the parent's resident pages, so an empty child gives the base.
double PicoFilhoMiB(const std::function<void()>& trabalho, bool& falhou)
{
    const pid_t filho = ::fork();
    if (filho == 0) {
        trabalho();
        ::_exit(0);
    }
    int situacao = 0;
    rusage uso{};
    ::wait4(filho, &situacao, 0, &uso);
    falhou = !WIFEXITED(situacao) || WEXITSTATUS(situacao) != 0;
    return static_cast<double>(uso.ru_maxrss) / 1024.0;
}

void BM_PicoMemoriaLote50(benchmark::State& state)
{
    const std::string xml = Xml(50);
    const std::string destino = Env().Arquivo("lote50.pdf"); // the folder is made here, not in a child
    for (auto _ : state) {
        bool falhou = false;
        const double base = PicoFilhoMiB([] {}, falhou);
        const double pico = PicoFilhoMiB(
            [&] {
                TqvtMirelX mirel;
                TqvtMirelUtils utils;
                TqvtCTeDacte dacte(&mirel, &utils);
                dacte.SetParams(Env().Parametros(destino));
                dacte.SetXML(xml);
                dacte.Exportar();
            },
            falhou);
        if (falhou) {
            state.SkipWithError("o trabalho de 50 CT-e falhou");
            return;
        }
        state.counters["pico_rss_MiB"] = pico;
        state.counters["base_rss_MiB"] = base;
        state.counters["trabalho_MiB"] = pico - base;
    }
    state.counters["bytes_pdf"] = static_cast<double>(std::filesystem::file_size(destino));
}

// --- the report data of a CT-e with many NF-e keys, beside its floor ---------------------

// The signed sample road CT-e with `chaves` NF-e keys as its documents.
const std::string& CteComNFes(int chaves)
{
    static std::map<int, std::string> feitos;
    auto achado = feitos.find(chaves);
    if (achado != feitos.end())
        return achado->second;
    std::string documentos;
    for (int i = 0; i < chaves; ++i) {
        const std::string numero = std::to_string(100000 + i);
        documentos += "<infNFe><chave>43160472202112000136550000000010571048" + numero.substr(numero.size() - 6) +
                      "</chave></infNFe>";
    }
    std::string xml = test::ReadFixture("cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
    const std::string original =
        "<infNFe><chave>43160472202112000136550000000010571048440722</chave><dPrev>2016-10-30</dPrev></infNFe>";
    xml.replace(xml.find(original), original.size(), documentos);
    return feitos.emplace(chaves, xml.substr(xml.find("<CTe"))).first->second;
}

double TempoDeCpu()
{
    timespec agora{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &agora);
    return static_cast<double>(agora.tv_sec) + static_cast<double>(agora.tv_nsec) / 1e9;
}

// Runs `trabalho` timed and reports the growth of its CPU time per run:
// "expoente" from the smallest size of the series, "expoente_passo" from the
// size before.
void MedirCrescimento(benchmark::State& state, const std::string& serie, const std::function<void()>& trabalho)
{
    static std::map<std::string, std::map<double, double>> medidas; // per series: CPU seconds by size
    trabalho(); // the caches and the heap a second call finds
    double cpu = 0;
    for (auto _ : state) {
        const double inicio = TempoDeCpu();
        trabalho();
        cpu += TempoDeCpu() - inicio;
    }
    const double n = static_cast<double>(state.range(0));
    std::map<double, double>& porTamanho = medidas[serie];
    porTamanho[n] = cpu / static_cast<double>(state.iterations());
    auto expoente = [&](std::map<double, double>::const_iterator de) {
        return std::log(porTamanho[n] / de->second) / std::log(n / de->first);
    };
    const auto aqui = porTamanho.find(n);
    if (aqui != porTamanho.begin()) {
        state.counters["expoente"] = expoente(porTamanho.begin());
        state.counters["expoente_passo"] = expoente(std::prev(aqui));
    }
    state.counters["chaves"] = n;
}

void BM_PreparoNFes(benchmark::State& state)
{
    const std::string& xml = CteComNFes(static_cast<int>(state.range(0)));
    TqvtMirelX mirel;
    TqvtMirelUtils utils;
    TqvtCTeDacte dacte(&mirel, &utils);
    mirel.PrintSettings().SetEditorCommand({"true"});
    dacte.SetParams(Env().Parametros(Env().Arquivo("preparo-nfes.pdf")));
    MedirCrescimento(state, "impressor", [&] {
        dacte.SetXML(xml);
        dacte.Editar();
    });
}

void Percorrer(const xmlNode* no, size_t& contagem)
{
    for (; no; no = no->next) {
        contagem += no->content ? xmlStrlen(no->content) : 1;
        Percorrer(no->children, contagem);
    }
}

void BM_PreparoNFes_Piso(benchmark::State& state)
{
    const std::string& xml = CteComNFes(static_cast<int>(state.range(0)));
    MedirCrescimento(state, "piso", [&] {
        xmlDocPtr documento = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                            XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        size_t contagem = 0;
        Percorrer(xmlDocGetRootElement(documento), contagem);
        benchmark::DoNotOptimize(contagem);
        xmlFreeDoc(documento);
    });
}

BENCHMARK(BM_Impressor)->Arg(0)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Motor)->Arg(0)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Piso)->Arg(0)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoMedida)->Arg(0)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicoMemoriaLote50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparoNFes)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparoNFes_Piso)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
