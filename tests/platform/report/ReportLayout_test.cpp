// What the layout does with a text or a table that does not fit: a text
// shrinks down to its floor; what still does not fit is listed as an
// overflow (and drawn clipped), or, when marked to continue, ends with a
// note in its box and goes on in the continuation area of a later page,
// over as many pages as it takes, with the page count of the document
// including them.
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportTestHelpers.h"
#include "platform/rtl/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qvt::report {
namespace {

using test::ReportDataText;

std::vector<const TDrawText*> Texts(const TPage& page)
{
    std::vector<const TDrawText*> texts;
    for (const TDrawItem& item : page.items)
        if (const auto* text = std::get_if<TDrawText>(&item))
            texts.push_back(text);
    return texts;
}

const TDrawText* FindText(const TPage& page, const std::string& part)
{
    for (const TDrawText* text : Texts(page))
        if (text->text.find(part) != std::string::npos)
            return text;
    return nullptr;
}

/// A long text of numbered words, so that every piece of it is told apart.
std::string Palavras(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " palavra" : "palavra") + std::to_string(i);
    return text;
}

/// The words of a text, whatever blanks and line breaks stand between them.
std::string Words(const std::string& text)
{
    std::string words;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\n') {
            blank = !words.empty();
        } else {
            if (blank)
                words += ' ';
            blank = false;
            words += c;
        }
    }
    return words;
}

class ReportLayout : public test::ReportTest {
protected:
    std::vector<TPage> LayOut(const std::string& body, const std::string& data)
    {
        TReportJob job;
        job.templateFile = Template("modelo.rtm", body);
        job.data = data;
        report = TLayoutReport{};
        return TReportEngine::LayOut(job, report);
    }

    TLayoutReport report;
};

TEST_F(ReportLayout, ATextShrinksToFitAndWhatDoesNotFitIsListedAndClipped)
{
    const std::string data =
        ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", Palavras(40)}}},
                        {"item", {"HANDLE", "HANDLE_doc", "nome"},
                         {{"1", "1", "a"}, {"2", "1", "b"}, {"3", "1", "c"}, {"4", "1", "d"}, {"5", "1", "e"}},
                         0, "HANDLE", "HANDLE_doc"}});
    const std::vector<TPage> pages = LayOut(R"(<report><document dataset="doc"><section><band height="100">
        <text x="0" y="0" w="60" h="14" size="7" shrink="4.5">encolhe {texto}</text>
        <text x="0" y="20" w="60" h="5" size="7">não cabe {texto}</text>
        <text x="0" y="30" w="60" h="5" size="7">cabe</text>
        <table x="0" y="40" w="60" dataset="item" rows="2" row-height="4"><text w="60" h="4">{nome}</text></table>
      </band></section></document></report>)",
                                            data);
    ASSERT_EQ(pages.size(), 1u);
    const TDrawText* shrunk = FindText(pages[0], "encolhe");
    ASSERT_NE(shrunk, nullptr);
    EXPECT_LT(shrunk->font.size, 7);
    EXPECT_GE(shrunk->font.size, 4.5);
    EXPECT_FALSE(shrunk->clip);
    EXPECT_TRUE(FindText(pages[0], "não cabe")->clip);
    for (const TDrawText* text : Texts(pages[0])) {
        if (text->text == "cabe") {
            EXPECT_FALSE(text->clip);
        }
    }

    ASSERT_EQ(report.overflows.size(), 2u);
    EXPECT_EQ(report.overflows[0].page, 1);
    EXPECT_EQ(report.overflows[0].text, "não cabe " + Palavras(40));
    EXPECT_EQ(report.overflows[0].message.rfind("Página 1: o texto \"não cabe palavra0 palavra1", 0), 0u)
        << report.overflows[0].message;
    EXPECT_NE(report.overflows[0].message.find("não cabe em 60,0 x 5,0 mm (precisa de "), std::string::npos)
        << report.overflows[0].message;
    EXPECT_EQ(report.overflows[1].message, "Página 1: a tabela de item mostra 2 de 5 linhas");
}

const char* const kContinuingTemplate = R"(<report name="continua">
  <page size="A4" margin="10"/>%HEAD%
  <document dataset="doc">
    <section name="principal">
      <band height="60">%PRINCIPAL%
      </band>
    </section>
    <section name="continuacao" when="0">
      <band y="0" height="10"><text x="0" y="0" w="60" h="8">FL {page()}/{pages()}</text></band>
      <band y="12" height="%AREA%"><continuation x="0" y="0" w="180" h="%AREA%"/></band>
    </section>
  </document>
</report>)";

/// The first page's band: the page, a text and a table that continue.
const char* const kContinuingBand = R"(
        <text x="0" y="0" w="60" h="8">FL {page()}/{pages()}</text>
        <text x="0" y="10" w="80" h="20" size="7" shrink="5" overflow="continue" continue-title="OBSERVAÇÕES">{texto}</text>
        <table x="100" y="10" w="80" dataset="item" rows="3" row-height="5" overflow="continue" continue-title="ITENS">
          <text x="0" y="0" w="40" h="5">item {nome}</text>
          <text x="40" y="0" w="40" h="5" align="right">{valor}</text>
        </table>)";

/// The template with the continuation area `area` millimetres tall (and
/// another first page's band, or more at the head of the template).
std::string ContinuingTemplate(const std::string& area, const std::string& band = kContinuingBand,
                               const std::string& head = "")
{
    return StringReplaceAll(
        StringReplaceAll(StringReplaceAll(kContinuingTemplate, "%AREA%", area), "%PRINCIPAL%", band), "%HEAD%", head);
}

/// The data of ContinuingTemplate: a short text and five items of value `valor`.
std::string FiveItems(const std::string& valor)
{
    std::vector<std::vector<std::string>> items;
    for (int i = 1; i <= 5; ++i)
        items.push_back({std::to_string(i), "1", std::to_string(i), valor});
    return ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", "curto"}}},
                           {"item", {"HANDLE", "HANDLE_doc", "nome", "valor"}, items, 0, "HANDLE", "HANDLE_doc"}});
}

TEST_F(ReportLayout, AContinuingTextEndsWithANoteAndGoesOnInTheContinuationArea)
{
    const std::string texto = Palavras(400);
    const std::vector<TPage> pages =
        LayOut(ContinuingTemplate("250"), ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", texto}}},
                                                          {"item", {"HANDLE", "HANDLE_doc", "nome", "valor"}, {}, 0,
                                                           "HANDLE", "HANDLE_doc"}}));
    EXPECT_TRUE(report.overflows.empty()) << report.overflows.front().message;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(FindText(pages[0], "FL 1/2"), nullptr);
    EXPECT_NE(FindText(pages[1], "FL 2/2"), nullptr);
    const TDrawText* kept = FindText(pages[0], "palavra0 ");
    ASSERT_NE(kept, nullptr);
    EXPECT_DOUBLE_EQ(kept->font.size, 5); // at its floor
    EXPECT_FALSE(kept->clip);
    EXPECT_NE(FindText(pages[0], "CONTINUA NA FOLHA 2"), nullptr);
    ASSERT_NE(FindText(pages[1], "OBSERVAÇÕES"), nullptr);
    const TDrawText* rest = FindText(pages[1], "palavra399");
    ASSERT_NE(rest, nullptr);
    EXPECT_DOUBLE_EQ(rest->font.size, 7); // its own size again: the area has the room
    EXPECT_GT(rest->w, 150); // the rest takes the area's width
    EXPECT_EQ(Words(kept->text + " " + rest->text), texto);
}

TEST_F(ReportLayout, WhatContinuesTakesAsManyPagesAsItNeedsAndTableRowsContinueAsTheirCells)
{
    const std::string texto = Palavras(1500);
    std::vector<std::vector<std::string>> items;
    for (int i = 1; i <= 9; ++i)
        items.push_back({std::to_string(i), "1", std::to_string(i), std::to_string(i * 100) + ",00"});
    const std::vector<TPage> pages =
        LayOut(ContinuingTemplate("30"), ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", texto}}},
                                                         {"item", {"HANDLE", "HANDLE_doc", "nome", "valor"}, items, 0,
                                                          "HANDLE", "HANDLE_doc"}}));
    EXPECT_TRUE(report.overflows.empty()) << report.overflows.front().message;
    ASSERT_GT(pages.size(), 3u);
    const std::string total = std::to_string(pages.size());
    // Two item rows and the note on the first page; the other seven follow the text.
    EXPECT_NE(FindText(pages[0], "item 2"), nullptr);
    EXPECT_EQ(FindText(pages[0], "item 3"), nullptr);
    std::string all;
    std::vector<std::vector<std::string>> notes(pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        EXPECT_NE(FindText(pages[p], "FL " + std::to_string(p + 1) + "/" + total), nullptr) << p;
        for (const TDrawText* text : Texts(pages[p])) {
            if (text->text.rfind("palavra", 0) == 0)
                all += " " + text->text;
            if (text->text.rfind("CONTINUA NA FOLHA ", 0) == 0)
                notes[p].push_back(text->text);
        }
    }
    // The text goes on on page 2; the rows after it, where the text ends.
    EXPECT_EQ(notes[0].size(), 2u); // the text's and the table's
    EXPECT_NE(FindText(pages[0], "CONTINUA NA FOLHA 2"), nullptr);
    EXPECT_EQ(Words(all), texto);
    // Every part that breaks again says where it goes on: each continuation
    // page but the last ends with a note for the next one.
    for (size_t p = 1; p + 1 < pages.size(); ++p)
        EXPECT_EQ(notes[p], std::vector<std::string>{"CONTINUA NA FOLHA " + std::to_string(p + 2)}) << p;
    EXPECT_TRUE(notes.back().empty());
    int firstRowPage = 0;
    for (int i = 3; i <= 9; ++i) {
        const TDrawText* row = nullptr;
        const TDrawText* value = nullptr;
        for (size_t p = 1; p < pages.size() && !row; ++p) {
            row = FindText(pages[p], "item " + std::to_string(i));
            value = FindText(pages[p], std::to_string(i * 100) + ",00");
            if (row && !firstRowPage)
                firstRowPage = static_cast<int>(p) + 1;
        }
        ASSERT_NE(row, nullptr) << i;
        // Each row keeps its cell, widened to share the area's width (two
        // of 90 mm): the value stands beside its name.
        ASSERT_NE(value, nullptr) << i;
        EXPECT_DOUBLE_EQ(value->y, row->y);
        EXPECT_DOUBLE_EQ(value->x - row->x, 45);
    }
    // The table's note on page 1 names the page its rows start on.
    EXPECT_NE(FindText(pages[0], "CONTINUA NA FOLHA " + std::to_string(firstRowPage)), nullptr);
}

TEST_F(ReportLayout, EachDocumentContinuesOnItsOwnPages)
{
    const std::vector<TPage> pages = LayOut(
        ContinuingTemplate("250"),
        ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", Palavras(400)}, {"2", "curto"}, {"3", Palavras(401)}}},
                        {"item", {"HANDLE", "HANDLE_doc", "nome", "valor"}, {}, 0, "HANDLE", "HANDLE_doc"}}));
    EXPECT_TRUE(report.overflows.empty());
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_NE(FindText(pages[0], "FL 1/2"), nullptr);
    EXPECT_NE(FindText(pages[1], "FL 2/2"), nullptr);
    EXPECT_NE(FindText(pages[2], "FL 1/1"), nullptr);
    EXPECT_EQ(FindText(pages[2], "CONTINUA"), nullptr);
    EXPECT_NE(FindText(pages[3], "CONTINUA NA FOLHA 2"), nullptr);
    EXPECT_NE(FindText(pages[4], "palavra400"), nullptr);
}

TEST_F(ReportLayout, WhatWasToContinueWhereTheTemplateHasNoAreaIsListed)
{
    const std::string body = StringReplaceAll(ContinuingTemplate("250"), "<continuation", "<box");
    const std::vector<TPage> pages = LayOut(body, ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", Palavras(400)}}},
                                                                  {"item", {"HANDLE", "HANDLE_doc", "nome", "valor"},
                                                                   {}, 0, "HANDLE", "HANDLE_doc"}}));
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(report.overflows.size(), 1u);
    EXPECT_EQ(report.overflows[0].message.rfind("Página 1: \"palavra", 0), 0u) << report.overflows[0].message;
    EXPECT_NE(report.overflows[0].message.find("não cabe e o modelo não tem área de continuação"), std::string::npos);
    EXPECT_NE(FindText(pages[0], "NÃO CONTINUA"), nullptr);
}

/// A text that may continue, and a list that continues on pages of its
/// own: the section of the list holds the continuation area.
const char* const kCopiesTemplate = R"(<report name="copias">
  <page size="A4" margin="10"/>
  <document dataset="doc">
    <section name="principal">
      <band height="30">
        <text x="0" y="0" w="80" h="20" size="7" overflow="continue" continue-title="TEXTO">{texto}</text>
      </band>
    </section>
    <section name="lista">
      <band y="0" height="10"><text x="0" y="0" w="60" h="8">cópia {copy()}</text></band>
      <band height="20" when="rows('item') > (copy() - 1) * 2">
        <box x="0" y="0" w="100" h="12"/>
        <table x="0" y="1" w="100" dataset="item" rows="2" row-height="5" continue="true">
          <text x="1" y="0" w="98" h="5">item {nome}</text>
        </table>
      </band>
      <band height="0"><continuation x="0" y="0" w="180" h="60"/></band>
    </section>
  </document>
</report>)";

TEST_F(ReportLayout, EachPageKnowsWhichCopyOfItsSectionItIs)
{
    // A continuing table of two rows a page, and a band that only its pages
    // with rows show; the continuation area's section prints more pages for
    // a long text, which count on.
    const std::string body = kCopiesTemplate;
    std::vector<std::vector<std::string>> items;
    for (int i = 1; i <= 3; ++i)
        items.push_back({std::to_string(i), "1", std::to_string(i)});
    const std::vector<TPage> pages =
        LayOut(body, ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", Palavras(2500)}}},
                                     {"item", {"HANDLE", "HANDLE_doc", "nome"}, items, 0, "HANDLE", "HANDLE_doc"}}));
    EXPECT_TRUE(report.overflows.empty()) << report.overflows.front().message;
    ASSERT_GT(pages.size(), 3u); // the first page, two of rows, and more for the text
    for (size_t p = 1; p < pages.size(); ++p) {
        EXPECT_NE(FindText(pages[p], "cópia " + std::to_string(p)), nullptr) << p;
        const bool rows = FindText(pages[p], "item ") != nullptr;
        const bool grid = std::any_of(pages[p].items.begin(), pages[p].items.end(),
                                      [](const TDrawItem& item) { return std::holds_alternative<TDrawRect>(item); });
        EXPECT_EQ(rows, p <= 2) << p;
        EXPECT_EQ(grid, p <= 2) << p; // a page without rows has no empty grid
    }
}

TEST_F(ReportLayout, ANoteShrinksAsFarAsLegibleToFitItsCell)
{
    // Cells 22 mm wide: "CONTINUA NA FOLHA 2" in bold 5 points is wider.
    const std::string body = StringReplaceAll(
        StringReplaceAll(ContinuingTemplate("250"), R"(<table x="100" y="10" w="80")", R"(<table x="100" y="10" w="22")"),
        R"(<text x="40" y="0" w="40" h="5" align="right">{valor}</text>)", "");
    const std::vector<TPage> pages = LayOut(body, FiveItems(""));
    EXPECT_TRUE(report.overflows.empty()) << report.overflows.front().message;
    EXPECT_TRUE(report.overlaps.empty()) << report.overlaps.front().message;
    const TDrawText* note = FindText(pages[0], "CONTINUA NA FOLHA 2");
    ASSERT_NE(note, nullptr);
    EXPECT_LT(note->font.size, 5);
    EXPECT_GE(note->font.size, 4);
    EXPECT_FALSE(note->clip);
}

/// A text set at 6 points and a table whose rows are set at 5, under a body size of 8.
std::string GrowingTemplate(const std::string& area)
{
    return ContinuingTemplate(area, R"(
        <text x="0" y="0" w="80" h="10" size="6" shrink="4" overflow="continue" continue-title="OBSERVAÇÕES">{texto}</text>
        <table x="90" y="0" w="100" dataset="item" rows="2" row-height="6" overflow="continue" continue-title="ITENS">
          <text x="0" y="0" w="30" h="6" size="5" shrink="4" wrap="false">item {nome}</text>
          <text x="30" y="0" w="70" h="6" size="5" shrink="4">{descricao}</text>
        </table>)",
                              R"(
  <font size="8"/>)");
}

TEST_F(ReportLayout, WhatContinuesTakesTheRoomOfItsPageUpToTheBodySize)
{
    // A text set at 6 points and table rows at 5 that go on in an area of
    // 180 mm: where the area has room they take the body size (8 points),
    // each row's text as tall as it then needs; where it has less, the
    // largest size that keeps them on the page; where not even their own
    // sizes do, their own sizes, and they go on on the next page.
    std::vector<std::vector<std::string>> items;
    for (int i = 1; i <= 6; ++i)
        items.push_back({std::to_string(i), "1", std::to_string(i), Palavras(12)});
    const std::string data = ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", Palavras(400)}}},
                                             {"item", {"HANDLE", "HANDLE_doc", "nome", "descricao"}, items, 0,
                                              "HANDLE", "HANDLE_doc"}});
    // The continued texts of a page: the text's rest and the rows' texts.
    auto continued = [](const TPage& page) {
        std::vector<const TDrawText*> texts;
        for (const TDrawText* text : Texts(page))
            if (text->text.rfind("palavra", 0) == 0 || text->text.rfind("item ", 0) == 0)
                texts.push_back(text);
        return texts;
    };
    auto bottom = [](const std::vector<const TDrawText*>& texts) {
        double lowest = 0;
        for (const TDrawText* text : texts)
            lowest = std::max(lowest, text->y + text->h);
        return lowest;
    };

    std::vector<TPage> pages = LayOut(GrowingTemplate("250"), data);
    EXPECT_TRUE(report.overflows.empty()) << report.overflows.front().message;
    EXPECT_TRUE(report.overlaps.empty()) << report.overlaps.front().message;
    ASSERT_EQ(pages.size(), 2u);
    std::vector<const TDrawText*> texts = continued(pages[1]);
    ASSERT_EQ(texts.size(), 1u + 2 * 5); // the text's rest, and five rows of two texts
    for (const TDrawText* text : texts)
        EXPECT_DOUBLE_EQ(text->font.size, 8) << text->text;
    const TDrawText* row = FindText(pages[1], "item 2");
    const TDrawText* description = row ? FindText(pages[1], Palavras(12)) : nullptr;
    ASSERT_NE(description, nullptr);
    EXPECT_DOUBLE_EQ(description->y, row->y);
    EXPECT_GT(description->w, 120); // the cell takes the area's width
    EXPECT_GE(description->h, 6 * 8 / 5.0); // and grows with its text
    EXPECT_FALSE(description->clip);
    const double needed = bottom(texts) - (12 + 10);

    // Less room than that: a size between their own and the body size, all on the page.
    pages = LayOut(GrowingTemplate(std::to_string(needed - 8)), data);
    EXPECT_TRUE(report.overflows.empty()) << report.overflows.front().message;
    ASSERT_EQ(pages.size(), 2u);
    texts = continued(pages[1]);
    ASSERT_EQ(texts.size(), 11u);
    const double size = texts.front()->font.size;
    EXPECT_LT(size, 8);
    EXPECT_GT(size, 6);
    for (const TDrawText* text : texts)
        EXPECT_DOUBLE_EQ(text->font.size, size) << text->text;
    EXPECT_LE(bottom(texts), 22 + needed - 8 + 0.01);

    // Room for a part only: their own sizes, and the rest on the next page.
    pages = LayOut(GrowingTemplate("25"), data);
    EXPECT_TRUE(report.overflows.empty()) << report.overflows.front().message;
    ASSERT_GT(pages.size(), 2u);
    for (const TDrawText* text : continued(pages[1]))
        EXPECT_DOUBLE_EQ(text->font.size, text->text.rfind("item ", 0) == 0 || text->text == Palavras(12) ? 5 : 6)
            << text->text;
}

TEST_F(ReportLayout, TheBandOfAContinuationAreaPrintsOnlyWithSomethingUnderIt)
{
    // The list's section prints for its rows and holds the continuation
    // area under a title: the title stands on a page only when something
    // continues there.
    const std::string body =
        StringReplaceAll(kCopiesTemplate, R"(<band height="0"><continuation x="0" y="0" w="180" h="60"/></band>)",
                         R"(<band height="0"><text x="0" y="0" w="180" h="4">CONTINUAÇÃO DOS DADOS</text>
                            <continuation x="0" y="5" w="180" h="60"/></band>)");
    ASSERT_NE(body, kCopiesTemplate);
    const std::vector<std::vector<std::string>> items = {{"1", "1", "1"}, {"2", "1", "2"}};
    for (const bool continues : {false, true}) {
        SCOPED_TRACE(continues ? "a text continues" : "nothing continues");
        const std::vector<TPage> pages = LayOut(
            body, ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", continues ? Palavras(300) : "curto"}}},
                                  {"item", {"HANDLE", "HANDLE_doc", "nome"}, items, 0, "HANDLE", "HANDLE_doc"}}));
        EXPECT_TRUE(report.overflows.empty()) << report.overflows.front().message;
        ASSERT_GE(pages.size(), 2u);
        EXPECT_NE(FindText(pages[1], "item 2"), nullptr);
        for (size_t p = 1; p < pages.size(); ++p)
            EXPECT_EQ(FindText(pages[p], "CONTINUAÇÃO DOS DADOS") != nullptr, continues) << p;
        EXPECT_EQ(FindText(pages.back(), "palavra299") != nullptr, continues);
    }
}

TEST_F(ReportLayout, ABoxThatContinuesNeverHoldsItsNoteAlone)
{
    // A box with room for one line of its text, not for a line and the note
    // under it, and a table of one cell: their first line (their first row)
    // stands beside the note, and the rest goes on.
    const std::string body = R"(<report name="nota">
  <page size="A4" margin="10"/>
  <document dataset="doc">
    <section name="principal">
      <band height="30">
        <text x="0" y="0" w="100" h="3" size="6" shrink="4.5" overflow="continue" continue-title="TEXTO">{texto}</text>
        <table x="0" y="10" w="100" dataset="item" rows="1" row-height="4" overflow="continue" continue-title="ITENS">
          <text x="1" y="0" w="98" h="4" size="6" shrink="4.5">item {nome} {descricao}</text>
        </table>
      </band>
    </section>
    <section name="continuacao" when="0">
      <band y="0" height="0"><continuation x="0" y="0" w="180"/></band>
    </section>
  </document>
</report>)";
    std::vector<std::vector<std::string>> items;
    for (int i = 1; i <= 3; ++i)
        items.push_back({std::to_string(i), "1", std::to_string(i), "descrição"});
    const std::string texto = Palavras(100);
    const std::vector<TPage> pages =
        LayOut(body, ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", texto}}},
                                     {"item", {"HANDLE", "HANDLE_doc", "nome", "descricao"}, items, 0, "HANDLE",
                                      "HANDLE_doc"}}));
    EXPECT_TRUE(report.overflows.empty()) << report.overflows.front().message;
    EXPECT_TRUE(report.overlaps.empty()) << report.overlaps.front().message;
    ASSERT_EQ(pages.size(), 2u);
    std::vector<const TDrawText*> notes;
    for (const TDrawText* text : Texts(pages[0]))
        if (text->text == "CONTINUA NA FOLHA 2")
            notes.push_back(text);
    ASSERT_EQ(notes.size(), 2u);
    const TDrawText* first = FindText(pages[0], "palavra0 ");
    ASSERT_NE(first, nullptr);
    EXPECT_LE(first->x + first->w, notes[0]->x); // beside it, on its line
    EXPECT_LT(notes[0]->y, first->y + first->h);
    const TDrawText* row = FindText(pages[0], "item 1");
    ASSERT_NE(row, nullptr);
    EXPECT_LE(row->x + row->w, notes[1]->x);
    EXPECT_EQ(FindText(pages[0], "item 2"), nullptr);
    // The rest goes on whole.
    const TDrawText* rest = FindText(pages[1], "palavra99");
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(Words(first->text + " " + rest->text), texto);
    EXPECT_NE(FindText(pages[1], "item 2"), nullptr);
    EXPECT_NE(FindText(pages[1], "item 3"), nullptr);
}

TEST_F(ReportLayout, ATableOfNoWidthContinuesWithFiniteCells)
{
    // A template may give a continuing table no width: its rows go on
    // unstretched, one a line, wherever they are drawn.
    const std::string body = StringReplaceAll(ContinuingTemplate("250"), R"(<table x="100" y="10" w="80")",
                                              R"(<table x="100" y="10" w="0")");
    ASSERT_NE(body, ContinuingTemplate("250"));
    const std::vector<TPage> pages = LayOut(body, FiveItems("1,00"));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(FindText(pages[1], "item 5"), nullptr);
    for (const TPage& page : pages)
        for (const TDrawText* text : Texts(page))
            EXPECT_TRUE(std::isfinite(text->x) && std::isfinite(text->y) && std::isfinite(text->w) &&
                        std::isfinite(text->h))
                << text->text;
}

TEST_F(ReportLayout, ControlCharactersOfTheDataNeverReachThePage)
{
    const std::vector<TPage> pages =
        LayOut(R"(<report><document dataset="doc"><section><band height="20">
                 <text x="0" y="0" w="100" h="10">[{texto}]</text></band></section></document></report>)",
               ReportDataText({{"doc", {"HANDLE", "texto"}, {{"1", "a\x01" "b\xC2\x85" "c\\rd"}}}}));
    ASSERT_NE(FindText(pages[0], "[ab"), nullptr);
    EXPECT_EQ(FindText(pages[0], "[ab")->text, "[abc\nd]");
}

} // namespace
} // namespace qvt::report
