// The TX2 line grammar the data-entry readers share: lines split at any line
// end and trimmed, command lines told from field lines, where the body starts.

#include "dataentry/qvtCTeTx2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt {
namespace {

using Lines = std::vector<std::string>;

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
        EXPECT_EQ(Tx2LinhasAparadas(c.text), c.lines) << '"' << c.text << '"';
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
    EXPECT_EQ(Tx2InicioCorpo({"formato=tx2", "numlote=0", "", "INCLUIR"}), 2u);
    EXPECT_EQ(Tx2InicioCorpo({"INCLUIR", "nCT_12=1"}), 0u);
    EXPECT_EQ(Tx2InicioCorpo({"formato=tx2", "numlote=0"}), 2u) << "no body";
}

} // namespace
} // namespace qvt
