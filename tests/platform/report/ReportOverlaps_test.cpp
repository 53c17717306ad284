// The layout report's list of texts with something drawn on them: another
// text, a rule (a line or a box's border), a barcode. Each case is a small
// page and what the check must say of it (nothing, or one line).
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportTestHelpers.h"

#include <gtest/gtest.h>

namespace qvt::report {
namespace {

using test::ReportDataText;

class ReportOverlaps : public test::ReportTest {
protected:
    /// The overlaps of one page holding `elements` (in a band 10 mm from the page's corner).
    std::vector<std::string> Overlaps(const std::string& elements)
    {
        TReportJob job;
        job.templateFile = Template("modelo.rtm", "<report><page size=\"A4\" margin=\"10\"/><document dataset=\"doc\">"
                                                  "<section><band height=\"50\">" +
                                                      elements + "</band></section></document></report>");
        job.data = ReportDataText({{"doc", {"HANDLE"}, {{"1"}}}});
        TLayoutReport report;
        TReportEngine::LayOut(job, report);
        EXPECT_TRUE(report.overflows.empty());
        std::vector<std::string> messages;
        for (const TOverlap& overlap : report.overlaps)
            messages.push_back(overlap.message);
        return messages;
    }
};

TEST_F(ReportOverlaps, TextsWithAnotherTextARuleOrABarcodeOnThemAreListed)
{
    const struct {
        const char* what;
        const char* elements;
        const char* found; // empty: nothing
    } cases[] = {
        {"texts side by side", R"(<text x="0" y="0" w="40" h="4">esquerda</text><text x="40" y="0" w="40" h="4">direita</text>)",
         ""},
        {"one text on another", R"(<text x="0" y="0" w="40" h="4">primeiro</text><text x="5" y="1" w="40" h="4">segundo</text>)",
         "Página 1: o texto \"primeiro\" sobrepõe o texto \"segundo\""},
        {"boxes that overlap where neither text has a line",
         R"(<text x="0" y="0" w="80" h="4">curto</text><text x="40" y="0" w="40" h="4" align="right">outro</text>)", ""},
        {"a line across a text", R"(<text x="0" y="0" w="40" h="4">riscado</text><line x1="5" y1="-1" x2="5" y2="6"/>)",
         "Página 1: uma linha cruza o texto \"riscado\""},
        {"a line beside a text", R"(<text x="0" y="0" w="40" h="4">ao lado</text><line x1="30" y1="-1" x2="30" y2="6"/>)",
         ""},
        {"a box's border through a text, said once",
         R"(<box x="3" y="-2" w="6" h="4"/><text x="0" y="0" w="40" h="4">cortado</text>)",
         "Página 1: uma linha cruza o texto \"cortado\""},
        {"a box around a text", R"(<box x="0" y="0" w="40" h="6"/><text x="1" y="1" w="38" h="4">dentro</text>)", ""},
        {"a box's title that its value touches",
         R"(<box x="0" y="0" w="40" h="7" title="TÍTULO"/><text x="1" y="2" w="38" h="4">valor</text>)",
         "Página 1: o texto \"TÍTULO\" sobrepõe o texto \"valor\""},
        {"a box's title above its value",
         R"(<box x="0" y="0" w="40" h="7" title="TÍTULO"/><text x="1" y="2.5" w="38" h="4">valor</text>)", ""},
        {"a text on its filled strip",
         R"(<box x="0" y="0" w="40" h="5" stroke="none" fill="#e6e6e6"/><text x="0" y="0.5" w="40" h="4">faixa</text>)", ""},
        {"a watermark across texts and rules",
         R"(<text x="0" y="0" w="40" h="4">valor</text><line x1="0" y1="6" x2="80" y2="6"/>)"
         R"(<text x="0" y="0" w="80" h="12" size="24" watermark="true">MARCA</text>)",
         ""},
        {"a text on a barcode", R"(<barcode x="0" y="0" w="40" h="6" value="1234"/><text x="5" y="2" w="30" h="4">sobre</text>)",
         "Página 1: o texto \"sobre\" está sobre um código de barras"},
        {"a turned text across a line",
         R"(<text x="0" y="0" w="4" h="40" rotate="90" wrap="false">texto de lado</text><line x1="-2" y1="35" x2="8" y2="35"/>)",
         "Página 1: uma linha cruza o texto \"texto de lado\""},
        {"a text of no height over a line under its box",
         R"(<text x="0" y="0" w="20" h="0">uma linha e outra e mais outra linha</text><line x1="0" y1="4" x2="30" y2="4"/>)",
         "Página 1: uma linha cruza o texto \"uma linha e outra e mais outra linha\""},
        {"a turned text clear of a line",
         R"(<text x="0" y="0" w="4" h="40" rotate="90" wrap="false">texto de lado</text><line x1="-2" y1="5" x2="8" y2="5"/>)",
         ""},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> found = Overlaps(c.elements);
        EXPECT_EQ(found, *c.found ? std::vector<std::string>{c.found} : std::vector<std::string>{}) << c.what;
    }
}

TEST_F(ReportOverlaps, TheCheckOfAJobIsBounded)
{
    // Two thousand texts on one another list a thousand overlaps, and then
    // say that the rest are not listed; ten thousand tiny texts side by side
    // in one corner stop the check once it has compared twenty million pairs.
    const struct {
        const char* what;
        const char* table;
        size_t listed;
        const char* last;
    } cases[] = {
        {"texts on one another",
         R"(<table x="0" y="0" w="20" dataset="doc" rows="1000" columns="2" row-height="0.001"><text x="0" y="0" w="10" h="5">texto</text></table>)",
         1001, "Página 1: mais de 1000 textos sobrepostos: os demais não são listados"},
        {"texts side by side",
         R"(<table x="0" y="0" w="10" dataset="doc" rows="100" columns="100" row-height="0.1"><text x="0" y="0" w="0.09" h="0.09" size="0.2">x</text></table>)",
         1, "Página 1: a verificação de textos sobrepostos parou: mais de 20000000 comparações"},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> rows(10000, std::vector<std::string>{"1"});
        TReportJob job;
        job.templateFile = Template("modelo.rtm", std::string("<report><page size=\"A4\" margin=\"10\"/><document><section><band height=\"50\">") +
                                                      c.table + "</band></section></document></report>");
        job.data = ReportDataText({{"doc", {"HANDLE"}, rows}});
        TLayoutReport report;
        TReportEngine::LayOut(job, report);
        ASSERT_EQ(report.overlaps.size(), c.listed) << c.what;
        EXPECT_EQ(report.overlaps.back().message, c.last) << c.what;
    }
}

} // namespace
} // namespace qvt::report
