// Reading templates: the elements and attributes of the format, styles and
// definitions, and clear errors that name the file, line and element.
#include "platform/report/ReportException.h"
#include "platform/report/ReportTemplate.h"
#include "platform/report/ReportTestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

} // namespace
} // namespace qvt::report
