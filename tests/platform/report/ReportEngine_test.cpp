// The engine from template and data to pages, files and outside programs:
// documents and their pages, continuing tables, scopes of names, PDF and PNG
// output read back by poppler and zbar, the print, preview and edit
// commands run from argument vectors, the layout-only mode, and the bounds
// that end a hostile image, page, data or job in a clear error.
#include "platform/report/ExternalCommand.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportException.h"
#include "platform/report/ReportLimits.h"
#include "platform/report/ReportTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvt::report {
namespace {

namespace fs = std::filesystem;
using test::DataSetText;
using test::ReportDataText;

const std::string kChave = "41171099999999999999570020000024631000000108";

// Two documents; the first has 5 items, the second 1; each item has notes.
std::string TwoDocuments()
{
    return ReportDataText({
        {"doc", {"HANDLE", "nome", "chave"}, {{"1", "Primeira Ltda", kChave}, {"2", "Segunda S.A.", "CTe" + kChave}}},
        {"item",
         {"HANDLE", "HANDLE_doc", "desc"},
         {{"1", "1", "item a"}, {"2", "1", "item b"}, {"3", "1", "item c"}, {"4", "1", "item d"}, {"5", "1", "item e"},
          {"6", "2", "item f"}},
         0, "HANDLE", "HANDLE_doc"},
        {"nota", {"HANDLE", "HANDLE_item", "texto"}, {{"1", "2", "nota de b"}, {"2", "6", "nota de f"}}, 1, "HANDLE",
         "HANDLE_item"},
    });
}

const char* const kTwoDocumentsTemplate = R"(<report name="teste">
  <page size="A4" margin="10"/>
  <document dataset="doc">
    <section name="principal">
      <band height="20">
        <text x="0" y="0" w="120" h="6" size="12">{nome} FL {page()}/{pages()}</text>
        <text x="0" y="7" w="190" h="5">notas: {nota.texto} ({rows('nota')} de {rows('item')} itens)</text>
        <text x="0" y="13" w="100" h="5" when="rows('item') > 2">muitos itens</text>
      </band>
      <band height="8" when="nome = 'ninguém'">
        <text x="0" y="0" w="100" h="5">nunca</text>
      </band>
      <band height="30">
        <text x="0" y="0" w="100" h="5">depois das faixas</text>
        <table x="0" y="6" w="180" dataset="item" rows="1" columns="2" row-height="6" continue="true">
          <text x="0" y="0" w="90" h="5">[{desc} de {doc.nome}]</text>
        </table>
      </band>
    </section>
    <section name="fim" when="nome = 'Segunda S.A.'">
      <band height="10"><text x="0" y="0" w="100" h="5">página final {page()}/{pages()}</text></band>
    </section>
  </document>
</report>)";

class ReportEngine : public test::ReportTest {
protected:
    TReportJob Job(const std::string& body, const std::string& data)
    {
        TReportJob job;
        job.templateFile = Template("modelo.rtm", body);
        job.data = data;
        return job;
    }

    static const TDrawText* FindText(const TPage& page, const std::string& part)
    {
        for (const TDrawItem& item : page.items)
            if (const auto* text = std::get_if<TDrawText>(&item))
                if (text->text.find(part) != std::string::npos)
                    return text;
        return nullptr;
    }
};

TEST_F(ReportEngine, EachDocumentHasItsPagesAndContinuingTablesMakeMore)
{
    std::vector<std::string> unknown;
    const std::vector<TPage> pages = TReportEngine::LayOut(Job(kTwoDocumentsTemplate, TwoDocuments()), &unknown);
    EXPECT_TRUE(unknown.empty());
    // First document: 5 items, 2 a page, so 3 pages; second: 1 page and the final section.
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_NE(FindText(pages[0], "Primeira Ltda FL 1/3"), nullptr);
    EXPECT_NE(FindText(pages[2], "Primeira Ltda FL 3/3"), nullptr);
    EXPECT_NE(FindText(pages[3], "Segunda S.A. FL 1/2"), nullptr);
    EXPECT_NE(FindText(pages[4], "página final 2/2"), nullptr);
    // Rows of the table, in order, each page taking the next ones.
    EXPECT_NE(FindText(pages[0], "[item a de Primeira Ltda]"), nullptr);
    EXPECT_NE(FindText(pages[0], "[item b de Primeira Ltda]"), nullptr);
    EXPECT_NE(FindText(pages[1], "[item c de Primeira Ltda]"), nullptr);
    EXPECT_NE(FindText(pages[2], "[item e de Primeira Ltda]"), nullptr);
    EXPECT_EQ(FindText(pages[2], "[item d"), nullptr);
    EXPECT_NE(FindText(pages[3], "[item f de Segunda S.A.]"), nullptr);
    // A grandchild is read through the document's rows of its master.
    EXPECT_NE(FindText(pages[0], "notas: nota de b (1 de 5 itens)"), nullptr);
    EXPECT_NE(FindText(pages[3], "notas: nota de f (1 de 1 itens)"), nullptr);
    EXPECT_NE(FindText(pages[0], "muitos itens"), nullptr);
    EXPECT_EQ(FindText(pages[3], "muitos itens"), nullptr);
    // A hidden band takes no room: the next band follows the first one.
    EXPECT_EQ(FindText(pages[0], "nunca"), nullptr);
    EXPECT_DOUBLE_EQ(FindText(pages[0], "depois das faixas")->y, 10 + 20);
}

TEST_F(ReportEngine, NamesTheDataLacksAreListedAndReadEmpty)
{
    std::vector<std::string> unknown;
    const std::vector<TPage> pages = TReportEngine::LayOut(
        Job(R"(<report><document dataset="doc"><section><band height="5">
              <text x="0" y="0" w="50" h="5">[{nome}{semCampo}{outro.campo}]</text>
              <table x="0" y="0" w="10" dataset="semTabela" rows="1" row-height="1"><text>x</text></table>
            </band></section></document></report>)",
            TwoDocuments()),
        &unknown);
    EXPECT_EQ(unknown, (std::vector<std::string>{"outro.campo", "semCampo", "semTabela"}));
    EXPECT_NE(FindText(pages[0], "[Primeira Ltda]"), nullptr);
}

TEST_F(ReportEngine, DataWithoutTheDocumentDataSetOrWithoutDocumentsIsRefused)
{
    EXPECT_THROW(TReportEngine::LayOut(Job(kTwoDocumentsTemplate, ReportDataText({{"outro", {"a"}, {}}}))),
                 EReportError);
    EXPECT_THROW(TReportEngine::LayOut(Job(kTwoDocumentsTemplate, ReportDataText({{"doc", {"HANDLE"}, {}}}))),
                 EReportError);
    TReportJob semModelo;
    semModelo.data = TwoDocuments();
    EXPECT_THROW(TReportEngine::LayOut(semModelo), EReportError);
}

const char* const kCodesTemplate = R"(<report name="codigos">
  <page size="A4" margin="10"/>
  <document dataset="doc">
    <section>
      <band height="60">
        <box x="0" y="0" w="190" h="60" title="CAIXA COM TÍTULO"/>
        <barcode x="20" y="5" w="90" h="12" value="{digits(chave)}"/>
        <text x="0" y="18" w="190" h="5" align="center">{key(chave)}</text>
        <qrcode x="130" y="20" size="35" value="https://exemplo/qr?chCTe={digits(chave)}&amp;tpAmb=2"/>
        <text x="2" y="30" w="100" h="20" size="9">linha 1&#13;&#10;linha 2&#13;linha 3</text>
      </band>
    </section>
  </document>
</report>)";

TEST_F(ReportEngine, APdfCarriesTheTextsAndAPageImageTheCodes)
{
    const TReportJob job = Job(kCodesTemplate, ReportDataText({{"doc", {"HANDLE", "chave"}, {{"1", "CTe" + kChave}}}}));
    TReportEngine::ExportPdf(job, temp.File("saida.pdf"));
    const std::string text = test::PdfText(temp.File("saida.pdf"));
    EXPECT_NE(text.find("4117 1099 9999 9999 9999 5700 2000 0024 6310 0000 0108"), std::string::npos) << text;
    EXPECT_NE(text.find("CAIXA COM TÍTULO"), std::string::npos) << text;
    // CR LF, a lone CR and LF each break the line.
    EXPECT_NE(text.find("linha 1"), std::string::npos);
    EXPECT_LT(text.find("linha 1"), text.find("linha 2"));
    EXPECT_LT(text.find("linha 2"), text.find("linha 3"));

    const std::vector<std::string> images = TReportEngine::ExportPng(job, temp.File("pagina.png"), 200);
    ASSERT_EQ(images, std::vector<std::string>{temp.File("pagina-1.png")});
    const std::string codes = test::Barcodes(images[0]);
    EXPECT_NE(codes.find("CODE-128:" + kChave), std::string::npos) << codes;
    EXPECT_NE(codes.find("QR-Code:https://exemplo/qr?chCTe=" + kChave + "&tpAmb=2"), std::string::npos) << codes;
}

TEST_F(ReportEngine, PngPagesAreNumberedOneFilePerPage)
{
    const std::vector<std::string> files =
        TReportEngine::ExportPng(Job(kTwoDocumentsTemplate, TwoDocuments()), temp.File("dacte"), 50);
    ASSERT_EQ(files.size(), 5u);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(files[static_cast<size_t>(i - 1)], temp.File("dacte-" + std::to_string(i) + ".png"));
        EXPECT_EQ(test::ReadAll(files[static_cast<size_t>(i - 1)]).substr(1, 3), "PNG");
    }
}

TEST_F(ReportEngine, ImagesArePngOrJpegAndAMissingOneFailsBeforeAnyFileIsTouched)
{
    // A red square as PNG (drawn by the engine itself) and as JPEG (by poppler).
    const std::string square = R"(<report><document dataset="doc"><section><band height="5">
        <box x="0" y="0" w="20" h="20" fill="#ff0000" stroke="none"/></band></section></document></report>)";
    const std::string data = ReportDataText({{"doc", {"HANDLE"}, {{"1"}}}});
    TReportEngine::ExportPng(Job(square, data), temp.File("logo.png"), 30);
    TReportEngine::ExportPdf(Job(square, data), temp.File("logo.pdf"));
    ASSERT_EQ(report::RunCommand({"pdftoppm", "-r", "20", "-singlefile", "-jpeg", temp.File("logo.pdf"),
                                  temp.File("logo")})
                  .exitCode,
              0);
    const std::string withImages = R"(<report><document dataset="doc"><section><band height="50">
        <image x="0" y="0" w="30" h="30" src="{param('Logo')}"/>
        <image x="40" y="0" w="30" h="30" src="{param('Jpeg')}"/>
        <image x="80" y="0" w="30" h="30" src="{param('Vazio')}"/>
        </band></section></document></report>)";
    TReportJob job = Job(withImages, data);
    job.params = {{"Logo", temp.File("logo-1.png")}, {"Jpeg", temp.File("logo.jpg")}};
    TReportEngine::ExportPdf(job, temp.File("imagens.pdf"));
    const std::string list = report::RunCommand({"pdfimages", "-list", temp.File("imagens.pdf")}).output;
    EXPECT_NE(list.find("jpeg"), std::string::npos) << list; // the JPEG goes in as it is
    EXPECT_NE(list.find("image"), std::string::npos) << list;

    test::WriteAll(temp.File("anterior.pdf"), "o relatório anterior");
    job.params["Logo"] = temp.File("nenhum.png");
    try {
        TReportEngine::ExportPdf(job, temp.File("anterior.pdf"));
        ADD_FAILURE();
    } catch (const EReportError& e) {
        EXPECT_NE(e.Message().find("Imagem não encontrada"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(test::ReadAll(temp.File("anterior.pdf")), "o relatório anterior");
    test::WriteAll(temp.File("texto.png"), "não é imagem");
    job.params["Logo"] = temp.File("texto.png");
    EXPECT_THROW(TReportEngine::ExportPdf(job, temp.File("anterior.pdf")), EReportError);
    EXPECT_THROW(TReportEngine::ExportPdf(job, temp.File("sem/pasta/saida.pdf")), EReportError);
    EXPECT_THROW(TReportEngine::ExportPdf(job, ""), EReportError);
}

// A print client of our own: writes its arguments one per line and keeps a
// copy of the file it was given.
std::string FakeClient(const test::TempFolder& temp, int exitCode)
{
    const std::string script = temp.File("cliente.sh");
    test::WriteAll(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + temp.File("argumentos.txt") +
                               "'\nfor a; do f=$a; done\ncp \"$f\" '" + temp.File("recebido.pdf") +
                               "'\necho 'mensagem do cliente'\nexit " + std::to_string(exitCode) + "\n");
    ::chmod(script.c_str(), 0700);
    return script;
}

TEST_F(ReportEngine, PrintingHandsTheClientItsArgumentsAsTheyAre)
{
    TPrintOptions options;
    options.command = {FakeClient(temp, 0), "-o", "fit-to-page"};
    options.printer = "Fila 1; rm -rf $HOME";
    options.copies = 2;
    TReportEngine::Print(Job(kCodesTemplate, ReportDataText({{"doc", {"HANDLE", "chave"}, {{"1", kChave}}}})), options);
    const std::string args = test::ReadAll(temp.File("argumentos.txt"));
    EXPECT_EQ(args.substr(0, args.find("--")), "-o\nfit-to-page\n-d\nFila 1; rm -rf $HOME\n-n\n2\n");
    const std::string file = args.substr(args.find("--\n") + 3);
    EXPECT_FALSE(fs::exists(file.substr(0, file.size() - 1))) << "the private copy outlived the print";
    EXPECT_EQ(test::ReadAll(temp.File("recebido.pdf")).substr(0, 5), "%PDF-");

    options.printer.clear();
    options.copies = 1;
    TReportEngine::Print(Job(kCodesTemplate, ReportDataText({{"doc", {"HANDLE", "chave"}, {{"1", kChave}}}})), options);
    // The default printer: no "-d" among the options (the private copy's
    // random name after "--" may well hold those two letters).
    const std::string again = test::ReadAll(temp.File("argumentos.txt"));
    EXPECT_EQ(again.substr(0, again.find("--\n")), "-o\nfit-to-page\n-n\n1\n");
}

TEST_F(ReportEngine, AFailingClientOrCommandRaisesWithWhatItSaid)
{
    const TReportJob job = Job(kCodesTemplate, ReportDataText({{"doc", {"HANDLE", "chave"}, {{"1", kChave}}}}));
    TPrintOptions options;
    options.command = {FakeClient(temp, 3)};
    try {
        TReportEngine::Print(job, options);
        ADD_FAILURE();
    } catch (const EReportError& e) {
        EXPECT_NE(e.Message().find("código 3"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("mensagem do cliente"), std::string::npos) << e.Message();
    }
    options.command = {temp.File("nao-existe")};
    EXPECT_THROW(TReportEngine::Print(job, options), EReportError);
    options.command = {};
    EXPECT_THROW(TReportEngine::Print(job, options), EReportError);
    options.command = {FakeClient(temp, 0)};
    options.copies = 0;
    EXPECT_THROW(TReportEngine::Print(job, options), EReportError);
}

TEST_F(ReportEngine, PreviewAndEditNeedTheHostsPrograms)
{
    const TReportJob job = Job(kCodesTemplate, ReportDataText({{"doc", {"HANDLE", "chave"}, {{"1", kChave}}}}));
    try {
        TReportEngine::Preview(job, {});
        ADD_FAILURE();
    } catch (const EReportError& e) {
        EXPECT_NE(e.Message().find("Nenhum visualizador de PDF configurado"), std::string::npos) << e.Message();
    }
    try {
        TReportEngine::Edit(job.templateFile, {});
        ADD_FAILURE();
    } catch (const EReportError& e) {
        EXPECT_NE(e.Message().find("Nenhum editor de modelos configurado"), std::string::npos) << e.Message();
    }
    fs::create_directories(temp.Path() + "visto");
    TReportEngine::Preview(job, {"cp", "-t", temp.Path() + "visto"});
    EXPECT_TRUE(fs::exists(temp.Path() + "visto/modelo.pdf"));
    fs::create_directories(temp.Path() + "editado");
    TReportEngine::Edit(job.templateFile, {"cp", "-t", temp.Path() + "editado"});
    EXPECT_TRUE(fs::exists(temp.Path() + "editado/modelo.rtm"));
    EXPECT_THROW(TReportEngine::Edit(temp.File("nenhum.rtm"), {"true"}), EReportError);
    EXPECT_THROW(TReportEngine::Preview(job, {"false"}), EReportError);
}

TEST_F(ReportEngine, AChangedTemplateIsReadAgain)
{
    const std::string data = ReportDataText({{"doc", {"HANDLE", "nome"}, {{"1", "Empresa"}}}});
    const auto first = [&](const std::string& body) {
        TReportJob job;
        job.templateFile = Template("vivo.rtm", body);
        job.data = data;
        const std::vector<TPage> pages = TReportEngine::LayOut(job);
        return std::get<TDrawText>(pages.at(0).items.at(0)).text;
    };
    const char* const modelo = R"(<report><document dataset="doc"><section><band height="5">
        <text x="0" y="0" w="50" h="5">%s {nome}</text></band></section></document></report>)";
    std::string antes = modelo, depois = modelo;
    antes.replace(antes.find("%s"), 2, "antes");
    depois.replace(depois.find("%s"), 2, "depois, com outro tamanho");
    EXPECT_EQ(first(antes), "antes Empresa");
    EXPECT_EQ(first(antes), "antes Empresa");
    EXPECT_EQ(first(depois), "depois, com outro tamanho Empresa");
}

TEST_F(ReportEngine, AnOutsideProgramSeesNoneOfTheHostsOpenFiles)
{
    const int aberto = ::open(temp.File("segredo.txt").c_str(), O_CREAT | O_RDWR, 0600); // no close-on-exec
    ASSERT_GE(aberto, 3);
    const TCommandResult result = RunCommand({"ls", "/proc/self/fd"});
    ::close(aberto);
    EXPECT_EQ(result.exitCode, 0);
    // Standard input, output and error, and the folder ls itself is reading.
    EXPECT_EQ(result.output, "0\n1\n2\n3\n");
}

// `jpeg` with the size in its frame header replaced.
std::string JpegDeclaring(std::string jpeg, uint16_t width, uint16_t height)
{
    const size_t frame = jpeg.find("\xFF\xC0");
    EXPECT_NE(frame, std::string::npos);
    if (frame != std::string::npos) {
        jpeg[frame + 5] = static_cast<char>(height >> 8);
        jpeg[frame + 6] = static_cast<char>(height);
        jpeg[frame + 7] = static_cast<char>(width >> 8);
        jpeg[frame + 8] = static_cast<char>(width);
    }
    return jpeg;
}

const char* const kLogoTemplate = R"(<report><document dataset="doc"><section><band height="50">
    <text x="0" y="0" w="50" h="5">com logotipo</text>
    <image x="0" y="10" w="30" h="30" src="{param('Logo')}"/>
    </band></section></document></report>)";

TEST_F(ReportEngine, HostileImagesEndInAClearErrorAndLeaveEarlierFilesAsTheyWere)
{
    const std::string data = ReportDataText({{"doc", {"HANDLE"}, {{"1"}}}});
    // A real JPEG to start from (poppler's), and files no logo should be.
    TReportEngine::ExportPdf(Job(kLogoTemplate, data), temp.File("base.pdf"));
    ASSERT_EQ(RunCommand({"pdftoppm", "-r", "10", "-singlefile", "-jpeg", temp.File("base.pdf"), temp.File("base")})
                  .exitCode,
              0);
    test::WriteAll(temp.File("enorme.png"), test::PngDeclaring(20000, 20000));
    test::WriteAll(temp.File("enorme.jpg"), JpegDeclaring(test::ReadAll(temp.File("base.jpg")), 20000, 20000));
    test::WriteAll(temp.File("grande.png"), test::PngDeclaring(1, 1));
    fs::resize_file(temp.File("grande.png"), kMaxImageBytes + 1);
    ASSERT_EQ(::mkfifo(temp.File("fila.png").c_str(), 0600), 0);
    const std::pair<std::string, const char*> cases[] = {
        // 1.86 GB of pixels once, and /dev/zero read without end.
        {temp.File("enorme.png"), "grande demais: "},
        {temp.File("enorme.jpg"), "grande demais: "},
        {"/dev/zero", "Not a regular file"},
        {temp.File("fila.png"), "Not a regular file"},
        {temp.Path(), "Not a regular file"},
        {temp.File("grande.png"), "Larger than 16777216 bytes"},
    };
    test::WriteAll(temp.File("anterior.pdf"), "o relatório anterior");
    for (const auto& [logo, expected] : cases) {
        TReportJob job = Job(kLogoTemplate, data);
        job.params["Logo"] = logo;
        for (const bool layoutOnly : {false, true}) {
            try {
                if (layoutOnly)
                    TReportEngine::Measure(job);
                else
                    TReportEngine::ExportPdf(job, temp.File("anterior.pdf"));
                ADD_FAILURE() << logo << " was drawn";
            } catch (const EReportError& e) {
                EXPECT_NE(e.Message().find(expected), std::string::npos) << e.Message();
                EXPECT_NE(e.Message().find(logo), std::string::npos) << e.Message();
            }
        }
    }
    EXPECT_EQ(test::ReadAll(temp.File("anterior.pdf")), "o relatório anterior");
    for (const std::string& declared : {temp.File("enorme.png"), temp.File("enorme.jpg")}) {
        TReportJob job = Job(kLogoTemplate, data);
        job.params["Logo"] = declared;
        try {
            TReportEngine::Measure(job);
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find("tem 20000 x 20000 pixels; o limite é 16777216 pixels"), std::string::npos)
                << e.Message();
        }
    }
}

TEST_F(ReportEngine, TheImagesOfAJobAreBoundedInAllNotOnlyEachOne)
{
    // A real image of the largest size, 4096 x 4096: a blank page at 254 dpi.
    const std::string data = ReportDataText({{"doc", {"HANDLE"}, {{"1"}}}});
    TReportEngine::ExportPng(Job(R"(<report><page size="CUSTOM" width="409.6" height="409.6"/><document dataset="doc">
        <section><band height="5"/></section></document></report>)",
                                 data),
                             temp.File("grande.png"), 254);
    // Each path is decoded once and kept while the job is drawn: five
    // spellings of the file once kept five copies.
    std::string images;
    for (const char* spelling : {"grande-1.png", "./grande-1.png", ".//grande-1.png", "././grande-1.png",
                                 "./././grande-1.png"})
        images += "<image x=\"0\" y=\"0\" w=\"10\" h=\"10\" src=\"" + std::string(spelling) + "\"/>";
    const std::string body = "<report><document dataset=\"doc\"><section><band height=\"5\">%s</band></section>"
                             "</document></report>";
    std::string four = body, five = body;
    four.replace(four.find("%s"), 2, images.substr(0, images.rfind("<image")));
    five.replace(five.find("%s"), 2, images);
    EXPECT_NO_THROW(TReportEngine::Measure(Job(four, data)));
    try {
        TReportEngine::Measure(Job(five, data));
        ADD_FAILURE();
    } catch (const EReportError& e) {
        EXPECT_NE(e.Message().find("Imagens demais no relatório: com ./././grande-1.png passariam de 83886080 pixels; "
                                   "o limite é 67108864"),
                  std::string::npos)
            << e.Message();
    }
}

TEST_F(ReportEngine, APageTooLargeForAnImageIsRefusedBeforeAnyIsDrawn)
{
    const std::string data = ReportDataText({{"doc", {"HANDLE"}, {{"1"}, {"2"}}}});
    // Pages of four metres: the image of one would take 4 GB.
    const TReportJob job = Job(R"(<report><page size="CUSTOM" width="4000" height="4000"/>
        <document dataset="doc"><section><band height="5"><text x="0" y="0" w="50" h="5">página</text>
        </band></section></document></report>)",
                               data);
    try {
        TReportEngine::ExportPng(job, temp.File("pagina.png"), 200);
        ADD_FAILURE();
    } catch (const EReportError& e) {
        EXPECT_NE(e.Message().find("Página de 4000 x 4000 mm a 200 dpi daria uma imagem de 31496 x 31496 pixels; "
                                   "o limite é 50000000 pixels por página"),
                  std::string::npos)
            << e.Message();
    }
    EXPECT_FALSE(fs::exists(temp.File("pagina-1.png")));
    // As a PDF the same page is a few hundred bytes of vector.
    TReportEngine::ExportPdf(job, temp.File("pagina.pdf"));
    EXPECT_NE(test::PdfText(temp.File("pagina.pdf")).find("página"), std::string::npos);
    // A small page at a resolution that makes no image at all.
    const TReportJob small = Job(kTwoDocumentsTemplate, TwoDocuments());
    for (const double dpi : {0.0, -200.0, std::nan(""), 1e300, 0.01}) {
        EXPECT_THROW(TReportEngine::ExportPng(small, temp.File("pequena.png"), dpi), EReportError) << dpi;
        EXPECT_FALSE(fs::exists(temp.File("pequena-1.png"))) << dpi;
    }
}

TEST_F(ReportEngine, MastersThatLeadBackToTheirDetailEndInAClearError)
{
    const std::string cycle = ReportDataText({
        {"doc", {"HANDLE", "mestre"}, {{"1", "1"}}, 1, "HANDLE", "mestre"},
        {"item", {"HANDLE", "mestre"}, {{"1", "1"}}, 0, "HANDLE", "mestre"},
    });
    try {
        TReportEngine::LayOut(Job(kTwoDocumentsTemplate, cycle));
        ADD_FAILURE();
    } catch (const EReportError& e) {
        EXPECT_NE(e.Message().find("ciclo de mestres doc -> item -> doc"), std::string::npos) << e.Message();
    }
}

TEST_F(ReportEngine, TheRowsOfADetailFarDownAChainOfMastersAreFound)
{
    std::vector<DataSetText> chain{DataSetText("d0", {"HANDLE", "mestre", "nome"}, {{"1", "1", "raiz"}})};
    const int length = 3000;
    for (int i = 1; i < length; ++i)
        chain.emplace_back("d" + std::to_string(i), std::vector<std::string>{"HANDLE", "mestre", "nome"},
                           std::vector<std::vector<std::string>>{{"1", "1", "nível " + std::to_string(i)},
                                                                 {"2", "9", "de outro mestre"}},
                           i - 1, "HANDLE", "mestre");
    const std::vector<TPage> pages = TReportEngine::LayOut(Job(
        R"(<report><document dataset="d0"><section><band height="5">
            <text x="0" y="0" w="50" h="5">{d2999.nome} de {rows('d2999')}</text></band></section></document></report>)",
        ReportDataText(chain)));
    EXPECT_NE(FindText(pages.at(0), "nível 2999 de 1"), nullptr);
}

TEST_F(ReportEngine, TheLayoutOnlyModeMeasuresEveryPageAndWritesNothing)
{
    const TReportJob job = Job(kTwoDocumentsTemplate, TwoDocuments());
    const std::vector<TPage> laidOut = TReportEngine::LayOut(job);
    const std::vector<TPage> measured = TReportEngine::Measure(job);
    ASSERT_EQ(measured.size(), laidOut.size());
    for (size_t i = 0; i < measured.size(); ++i)
        EXPECT_EQ(measured[i].items.size(), laidOut[i].items.size());
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(temp.Path()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"modelo.rtm"});
    // Images are read as a print reads them: a missing one fails here too.
    TReportJob withLogo = Job(kLogoTemplate, ReportDataText({{"doc", {"HANDLE"}, {{"1"}}}}));
    withLogo.params["Logo"] = temp.File("nenhum.png");
    EXPECT_THROW(TReportEngine::Measure(withLogo), EReportError);
}

// `count` documents of one field.
std::string Documents(int count, const std::string& value = "x")
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({std::to_string(i), value});
    return ReportDataText({{"doc", {"HANDLE", "campo"}, rows}});
}

TEST_F(ReportEngine, AJobPastWhatOnePrintMayTakeEndsInAClearError)
{
    // Every page repeats the template and every document has its pages, so
    // a small template over long data multiplied without bound.
    auto job = [&](const std::string& name, const std::string& body, const std::string& data) {
        TReportJob made;
        made.templateFile = Template(name + ".rtm", "<report name=\"" + name + "\"><document dataset=\"doc\"><section>" +
                                                        body + "</section></document></report>");
        made.data = data;
        return made;
    };
    std::string boxes, texts;
    for (int i = 0; i < 1000; ++i)
        boxes += "<box w=\"1\" h=\"1\"/>";
    // Lines short enough to be known to fit without being laid out: the
    // bound is on what the job holds, not on the time to lay it out.
    for (int i = 0; i < 257; ++i)
        texts += "<text w=\"40\" h=\"400\" size=\"1\">{campo}</text>";
    std::string lines; // as the serialised data writes a line break
    for (int i = 0; i < (64 << 10) / 101; ++i)
        lines += std::string(100, 'x') + "\\n";
    std::string condition = "0 and coalesce(1";
    for (int i = 0; i < 99990; ++i)
        condition += ",1";
    condition += ")";
    const std::pair<TReportJob, const char*> cases[] = {
        // A million boxes: a thousand on each of a thousand and one pages.
        {job("caixas", "<band height=\"5\">" + boxes + "</band>", Documents(1001)),
         "O relatório caixas passa do limite de uma impressão (mais de 1000000 itens desenhados)"},
        // A condition of 99,994 nodes (short-circuited, but counted whole), on 201 pages.
        {job("condicao", "<band height=\"5\" when=\"" + condition + "\"/>", Documents(201)),
         "(mais de 20000000 passos de montagem)"},
        // 257 copies of 64 KiB.
        {job("texto", "<band height=\"5\">" + texts + "</band>", Documents(1, lines)),
         "(mais de 16777216 bytes de texto)"},
        // One text of a megabyte: pango once took 6 s and 140 MB to lay it out.
        {job("um", "<band height=\"5\"><text w=\"10\" h=\"5\">{campo}</text></band>",
             Documents(1, std::string(1 << 20, 'x'))),
         "(um texto de 1048576 bytes, de \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\"; o limite é 65536 bytes por "
         "texto)"},
    };
    for (const auto& [hostile, expected] : cases) {
        try {
            TReportEngine::LayOut(hostile);
            ADD_FAILURE() << expected;
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find(expected), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("divida a impressão em partes menores"), std::string::npos) << e.Message();
        }
    }
}

TEST_F(ReportEngine, ALongRunWithoutBlanksBreaksAfterEvery200Characters)
{
    // Pango shaped what was left of such a run again for every line: 64 KB
    // of one run took 47 s to lay out in a box 10 mm wide.
    const std::string run(64 << 10, 'x');
    const std::string words = "AVENIDA " + std::string(200, 'y') + " CONCEIÇÃO-" + std::string(150, 'z');
    const TReportJob job = Job(R"(<report><document dataset="doc"><section><band height="5">
        <text w="10" h="5">{longa}</text><text w="10" h="5" wrap="false">{longa}</text>
        <text y="10" w="100" h="50">{palavras}</text></band></section></document></report>)",
                               ReportDataText({{"doc", {"HANDLE", "longa", "palavras"}, {{"1", run, words}}}}));
    const std::vector<TPage> pages = TReportEngine::Measure(job);
    std::vector<std::string> texts;
    for (const TDrawItem& item : pages.at(0).items)
        if (const auto* text = std::get_if<TDrawText>(&item))
            texts.push_back(text->text);
    ASSERT_EQ(texts.size(), 3u);
    const std::string zeroWidthSpace = "\u200B";
    std::string expected;
    for (size_t i = 0; i < run.size(); i += 200)
        expected += (i ? zeroWidthSpace : "") + run.substr(i, 200);
    EXPECT_EQ(texts[0], expected);
    EXPECT_EQ(texts[1], run); // a single line has nothing to break
    EXPECT_EQ(texts[2], words); // runs of 200 and less, split at blanks and hyphens, stay as they are
}

} // namespace
} // namespace qvt::report
