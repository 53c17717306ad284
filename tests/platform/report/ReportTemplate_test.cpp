// Reading templates: the elements and attributes of the format, styles and
// definitions, and clear errors that name the file, line and element.
#include "platform/report/ReportException.h"
#include "platform/report/ReportLimits.h"
#include "platform/report/ReportTemplate.h"
#include "platform/report/ReportTestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace qvt::report {
namespace {

std::string Report(const std::string& body, const std::string& head = "")
{
    return "<report name=\"t\">" + head + "<document dataset=\"doc\"><section>" + body + "</section></document></report>";
}

TEST(ReportTemplate, PageStylesAndDefinitionsAreApplied)
{
    const TReportTemplate t = TReportTemplate::Parse(
        "<report name=\"nome\" version=\"1\">"
        "<page size=\"A4\" orientation=\"landscape\" margin=\"5\" margin-top=\"7\"/>"
        "<font family=\"DejaVu Sans Mono\" size=\"9\"/>"
        "<style name=\"s\" size=\"5\" bold=\"true\" align=\"right\"/>"
        "<define name=\"bloco\"><box x=\"1\" y=\"2\" w=\"3\" h=\"4\" title=\"T\"/></define>"
        "<document dataset=\"doc\"><section name=\"a\" when=\"1\">"
        "<band height=\"10\"><text x=\"1\" style=\"s\" size=\"6\">x</text><use name=\"bloco\" x=\"10\" y=\"20\"/></band>"
        "</section></document></report>",
        "t.rtm");
    EXPECT_EQ(t.Name(), "nome");
    EXPECT_EQ(t.DocumentDataSet(), "doc");
    EXPECT_DOUBLE_EQ(t.Page().width, 297);
    EXPECT_DOUBLE_EQ(t.Page().height, 210);
    EXPECT_DOUBLE_EQ(t.Page().marginLeft, 5);
    EXPECT_DOUBLE_EQ(t.Page().marginTop, 7);
    ASSERT_EQ(t.Sections().size(), 1u);
    const TBand& band = t.Sections()[0].bands[0];
    ASSERT_EQ(band.elements.size(), 2u);
    const TElement& text = band.elements[0];
    EXPECT_EQ(text.font.family, "DejaVu Sans Mono");
    EXPECT_DOUBLE_EQ(text.font.size, 6); // the element's own attribute wins over its style
    EXPECT_TRUE(text.font.bold);
    EXPECT_EQ(text.align, TAlign::Right);
    const TElement& use = band.elements[1];
    EXPECT_EQ(use.kind, TElementKind::Group);
    EXPECT_DOUBLE_EQ(use.x, 10);
    ASSERT_EQ(use.children.size(), 1u);
    EXPECT_EQ(use.children[0].kind, TElementKind::Box);
}

struct FaultCase {
    std::string xml;
    const char* expected; // part of the message
};

TEST(ReportTemplate, FaultsNameTheFileLineAndElement)
{
    const FaultCase cases[] = {
        {"<nada/>", "<report>"},
        {"<report><document dataset=\"doc\"/></report>", "nenhuma <section>"},
        {Report("<band><circulo/></band>"), "<circulo>: elemento desconhecido"},
        {Report("<band><box x=\"1\" cor=\"2\"/></band>"), "atributo desconhecido \"cor\""},
        {Report("<band><box x=\"um\"/></band>"), "não é um número"},
        {Report("<band><text style=\"nada\">x</text></band>"), "estilo desconhecido"},
        {Report("<band><text align=\"meio\">x</text></band>"), "alinhamento"},
        {Report("<band><box stroke=\"red\"/></band>"), "#RRGGBB"},
        {Report("<band><use name=\"nada\"/></band>"), "definição \"nada\" desconhecida"},
        {Report("<band><use name=\"laco\"/></band>", "<define name=\"laco\"><use name=\"laco\"/></define>"),
         "usa a si mesma"},
        {Report("<band><text>{money(}</text></band>"), "Expressão inválida"},
        {Report("<band><text>{money(</text></band>"), "sem"},
        {Report("<band when=\"a ==\"/>"), "Expressão inválida"},
        {Report("<band><table dataset=\"x\" rows=\"0\" row-height=\"3\"/></band>"), "positivos"},
        {Report("<band><table rows=\"1\" row-height=\"3\"/></band>"), "tabela sem dataset"},
        {Report("<band><text wrap=\"talvez\">x</text></band>"), "true ou false"},
        {"<report><page size=\"A9\"/></report>", "tamanho de página"},
        {"<!DOCTYPE report><report/>", "não é XML válido"},
        {"<report><document", "não é XML válido"},
    };
    for (const FaultCase& c : cases) {
        try {
            TReportTemplate::Parse(c.xml, "modelo.rtm");
            ADD_FAILURE() << c.xml << " was read";
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find(c.expected), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("modelo.rtm"), std::string::npos) << e.Message();
        }
    }
}

std::string Repeated(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// A template that expands to 10^levels boxes: each definition uses the one
// before it ten times (1.2 KB of text for 10^5 elements).
std::string ExpansionBomb(int levels)
{
    std::string head = "<define name=\"d0\">";
    for (int i = 0; i < 10; ++i)
        head += "<box w=\"1\" h=\"1\"/>";
    head += "</define>";
    for (int level = 1; level < levels; ++level) {
        head += "<define name=\"d" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; ++i)
            head += "<use name=\"d" + std::to_string(level - 1) + "\"/>";
        head += "</define>";
    }
    return Report("<band><use name=\"d" + std::to_string(levels - 1) + "\"/></band>", head);
}

// `depth` groups, one inside the other, written out or through definitions.
std::string NestedGroups(int depth, bool throughDefinitions)
{
    if (!throughDefinitions) {
        std::string body;
        for (int i = 0; i < depth; ++i)
            body += "<group>";
        for (int i = 0; i < depth; ++i)
            body += "</group>";
        return Report("<band>" + body + "</band>");
    }
    std::string head;
    for (int i = 0; i + 1 < depth; ++i)
        head += "<define name=\"g" + std::to_string(i) + "\"><use name=\"g" + std::to_string(i + 1) + "\"/></define>";
    head += "<define name=\"g" + std::to_string(depth - 1) + "\"><box/></define>";
    return Report("<band><use name=\"g0\"/></band>", head);
}

TEST(ReportTemplate, HostileTemplatesEndInAClearError)
{
    const std::string huge = "1" + std::string(400, '0');
    const FaultCase cases[] = {
        // Counts past int once overflowed the cells of a page and divided by zero.
        {Report("<band><table dataset=\"x\" rows=\"65536\" columns=\"65536\" row-height=\"1\"/></band>"),
         "atributo rows=\"65536\" fora do intervalo de -10000 a 10000"},
        {Report("<band><table dataset=\"x\" rows=\"1\" columns=\"99999999999\" row-height=\"1\"/></band>"),
         "atributo columns=\"99999999999\" fora do intervalo"},
        {Report("<band><table dataset=\"x\" rows=\"1000\" columns=\"1001\" row-height=\"1\"/></band>"),
         "o limite é 1000 linhas e 1000 colunas"},
        {Report("<band><text w=\"99999999999\">x</text></band>"), "atributo w=\"99999999999\" fora do intervalo"},
        {Report("<band><text size=\"-20000\">x</text></band>"), "fora do intervalo"},
        {Report("<band><box dash=\"1,99999\"/></band>"), "traço \"99999\" inválido"},
        {Report("<band><box x=\"" + huge + "\"/></band>"), "não é um número"},
        {Report("<band/>", "<page size=\"CUSTOM\" width=\"6000\" height=\"100\"/>"), "até 5080 mm"},
        {Report("<band/>", "<page size=\"CUSTOM\" width=\"0\" height=\"100\"/>"), "mais de 0"},
        // Definitions multiply: 1.2 KB once made 10^5 elements (931 MB).
        {ExpansionBomb(5), "mais de 10000 elementos, contadas as cópias de <use>"},
        {NestedGroups(65, false), "elementos aninhados em mais de 64 níveis"},
        {NestedGroups(200, true), "elementos aninhados em mais de 64 níveis"},
        {Report("<band when=\"" + std::string(3000, '(') + "\"/>"), "mais de 100 níveis"},
        {Report("<band when=\"" + Repeated("not ", 200000) + "1\"/>"), "mais de 100 níveis"},
        // Shrinking from a size past the bound once stepped down a quarter point at a time.
        {Report("<band><text size=\"100000\" shrink=\"4\">x</text></band>"),
         "atributo size=\"100000\" fora do intervalo de -10000 a 10000"},
        {Report("<band><text shrink=\"100000\">x</text></band>"), "atributo shrink=\"100000\" fora do intervalo"},
        {Report("<band><text align=\"" + std::string(100000, 'x') + "\">x</text></band>"), "xxx...\" desconhecido"},
        // Each part of a text is a node of its own: 4 MiB of "{a}" once took 700 MB.
        {Report("<band><text>" + Repeated("{a}", 100001) + "</text></band>"), "mais de 100000 partes"},
        {Report("<band when=\"coalesce(1" + Repeated(",1", 100000) + ")\"/>"), "mais de 100000 partes"},
        {Report("<band>" + Repeated("<text>" + Repeated("{a}", 5000) + "</text>", 21) + "</band>"),
         "mais de 100000 partes de expressões e textos, contadas as cópias de <use>"},
    };
    for (const FaultCase& c : cases) {
        try {
            TReportTemplate::Parse(c.xml, "modelo.rtm");
            ADD_FAILURE() << c.xml.substr(0, 200) << " was read";
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find(c.expected), std::string::npos) << e.Message().substr(0, 400);
            EXPECT_NE(e.Message().find("modelo.rtm"), std::string::npos) << e.Message().substr(0, 400);
            EXPECT_LT(e.Message().size(), 500u) << "values are quoted shortened";
        }
    }
}

TEST(ReportTemplate, TheLimitsLeaveRoomForRealTemplates)
{
    EXPECT_NO_THROW(TReportTemplate::Parse(ExpansionBomb(3), "modelo.rtm")); // 1,000 boxes and 111 uses
    EXPECT_NO_THROW(TReportTemplate::Parse(NestedGroups(64, false), "modelo.rtm"));
    EXPECT_NO_THROW(TReportTemplate::Parse(NestedGroups(63, true), "modelo.rtm")); // 63 uses and the box
    const TReportTemplate t = TReportTemplate::Parse(
        Report("<band><table dataset=\"x\" rows=\"1000\" columns=\"1000\" row-height=\"0.1\"/></band>",
               "<page size=\"CUSTOM\" width=\"5080\" height=\"5080\"/>"),
        "modelo.rtm");
    EXPECT_EQ(t.Sections()[0].bands[0].elements[0].rows * t.Sections()[0].bands[0].elements[0].columns, 1000000);
}

class ReportTemplateFile : public test::ReportTest {};

TEST_F(ReportTemplateFile, AFileNamedWithOtherCapitalsIsFound)
{
    std::filesystem::create_directories(temp.Path() + "3.00/Dacte");
    test::WriteAll(temp.Path() + "3.00/Dacte/retrato.rtm", Report("<band/>"));
    EXPECT_NO_THROW(TReportTemplate::Load(temp.Path() + "3.00/DACTE/Retrato.rtm"));
    EXPECT_NO_THROW(TReportTemplate::Load("3.00/Dacte/retrato.rtm")); // relative to the start-up folder
    try {
        TReportTemplate::Load(temp.Path() + "3.00/Dacte/nenhum.rtm");
        ADD_FAILURE();
    } catch (const EReportError& e) {
        EXPECT_NE(e.Message().find("nenhum.rtm"), std::string::npos) << e.Message();
    }
}

TEST_F(ReportTemplateFile, OnlyARegularFileOfBoundedSizeIsRead)
{
    // Read without end, or waiting for a writer, before.
    ASSERT_EQ(::mkfifo(temp.File("fila.rtm").c_str(), 0600), 0);
    test::WriteAll(temp.File("grande.rtm"), "");
    std::filesystem::resize_file(temp.File("grande.rtm"), kMaxTemplateBytes + 1);
    const std::pair<std::string, const char*> cases[] = {
        {"/dev/zero", "Not a regular file"},
        {temp.File("fila.rtm"), "Not a regular file"},
        {temp.Path(), "Not a regular file"},
        {temp.File("grande.rtm"), "Larger than 4194304 bytes"},
    };
    for (const auto& [file, expected] : cases) {
        try {
            TReportTemplate::LoadCached(file);
            ADD_FAILURE() << file << " was read";
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find("Modelo de relatório não pôde ser lido: " + file), std::string::npos)
                << e.Message();
            EXPECT_NE(e.Message().find(expected), std::string::npos) << e.Message();
        }
    }
}

} // namespace
} // namespace qvt::report
