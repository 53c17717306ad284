// The TX2 line grammar the data-entry readers share: lines split at any line
// end and trimmed, command lines told from field lines, where the body starts.

#include "dataentry/qvtCTeTx2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt {
namespace {

using Lines = std::vector<std::string>;

Lines TrimmedLines(const std::string& text)
{
    Lines lines;
    for (Tx2Linhas reader(text); reader.Proxima();) {
        lines.emplace_back(reader.Linha());
        EXPECT_EQ(reader.Numero(), static_cast<int>(lines.size()));
    }
    return lines;
}

// The number of the first body line of a text, 0 when it has none.
int BodyLine(const std::string& text)
{
    Tx2Linhas reader(text);
    return reader.IrParaCorpo() ? reader.Numero() : 0;
}

TEST(Tx2Lines, SplitAtEveryLineEndAndTrimmed)
{
    struct Case {
        const char* text;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\n\n", {"", ""}},
        {"  x = 1 \t\r\n\t INCLUIR\x01\r\n", {"x = 1", "INCLUIR"}},
        {"nome=Zé  \r\n", {"nome=Zé"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrimmedLines(c.text), c.lines) << '"' << c.text << '"';
}

TEST(Tx2Lines, CommandsAreToldFromFields)
{
    struct Case {
        const char* line;
        const char* command;
    };
    const std::vector<Case> cases = {
        {"INCLUIR", "INCLUIR"},
        {"SALVARINFQ", "SALVARINFQ"},
        {"IncluirParte=infNFe", "IncluirParte=infNFe"},
        {"INCLUIRPARTE = Comp ", "INCLUIRPARTE=Comp"},
        {"salvarparte=Comp", "salvarparte=Comp"},
        {"nCT_12=2463", ""},
        {"proPred_258=INCLUIRPARTE=x", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tx2Comando(c.line), c.command) << c.line;
    EXPECT_EQ(Tx2Aparado(" \t a b \r"), "a b");
    EXPECT_EQ(Tx2Aparado(" \t "), "");
}

TEST(Tx2Lines, TheBodyStartsAtTheFirstBlankOrCommandLine)
{
    EXPECT_EQ(BodyLine("formato=tx2\r\nnumlote=0\r\n\r\nINCLUIR"), 3);
    EXPECT_EQ(BodyLine("INCLUIR\r\nnCT_12=1"), 1);
    EXPECT_EQ(BodyLine("formato=tx2\r\nnumlote=0"), 0) << "no body";
    Tx2Linhas headerOnly("formato=tx2\r\nnumlote=0\r\n");
    EXPECT_FALSE(headerOnly.IrParaCorpo());
    EXPECT_EQ(headerOnly.Numero(), 2) << "the number of lines, for the message";
}

// The lines are views into the text: a text costs its own bytes, not a
// string for each of its lines, however many blank ones it holds.
TEST(Tx2Lines, AreReadInPlace)
{
    const std::string text = "formato=tx2\r\n" + std::string(1000000, '\n') + "  INCLUIR \r\nnCT_12=1";
    Tx2Linhas lines(text);
    ASSERT_TRUE(lines.IrParaCorpo());
    EXPECT_EQ(lines.Numero(), 2);
    EXPECT_EQ(lines.Linha().data(), text.data() + 13);
    const char* last = nullptr;
    while (lines.Proxima())
        if (!lines.Linha().empty())
            last = lines.Linha().data();
    EXPECT_EQ(lines.Numero(), 1000003);
    EXPECT_EQ(last, text.data() + text.rfind("nCT_12"));
}

} // namespace
} // namespace qvt
