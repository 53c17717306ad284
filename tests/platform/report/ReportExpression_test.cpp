// The expression language of the templates, over a small fake data scope.
#include "platform/report/ReportException.h"
#include "platform/report/ReportExpression.h"
#include "platform/report/ReportLimits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qvt::report {
namespace {

// One dataset "doc" (index 0) with a row of fields, and a detail "item"
// (index 1) whose related row count the test sets.
class FakeScope : public IExpressionBinder, public IExpressionContext {
public:
    std::vector<std::string> fields{"nome", "valor", "chave", "modal", "vazio", "zero"};
    std::vector<std::string> values{"Empresa", "1234.5", "CTe41171099999999999999570020000024631000000108", "01",
                                    "", "0"};
    int itemRows = 3;

    bool ResolveField(std::string_view dataSet, std::string_view field, int& d, int& f) const override
    {
        if (!dataSet.empty() && dataSet != "doc")
            return false;
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i] == field) {
                d = 0;
                f = static_cast<int>(i);
                return true;
            }
        return false;
    }
    int ResolveDataSet(std::string_view name) const override { return name == "item" ? 1 : (name == "doc" ? 0 : -1); }
    const std::string& FieldValue(int, int f) const override { return values[static_cast<size_t>(f)]; }
    int RowCount(int d) const override { return d == 1 ? itemRows : 1; }
    int Page() const override { return 2; }
    int Pages() const override { return 3; }
    int Copy() const override { return 1; }
    std::string Param(std::string_view name) const override { return name == "Logo" ? "/x/logo.png" : ""; }

    std::string Eval(const std::string& text)
    {
        TExpression e = TExpression::Parse(text);
        e.Bind(*this);
        return e.Evaluate(*this);
    }
    std::string Text(const std::string& text)
    {
        TTextTemplate t = TTextTemplate::Parse(text);
        t.Bind(*this);
        return t.Evaluate(*this);
    }
};

struct Case {
    const char* expression;
    const char* expected;
};

TEST(ReportExpression, OperatorsFunctionsAndFields)
{
    FakeScope scope;
    const Case cases[] = {
        {"nome", "Empresa"},
        {"doc.nome", "Empresa"},
        {"'it''s'", "it's"},
        {"money(valor)", "1.234,50"},
        {"number(valor, 3)", "1.234,500"},
        {"number('3500')", "3.500"},
        {"key(chave)", "4117 1099 9999 9999 9999 5700 2000 0024 6310 0000 0108"},
        {"digits(chave)", "41171099999999999999570020000024631000000108"},
        {"modal = '01'", "1"},
        {"modal = 1", "1"},
        {"modal <> '01'", "0"},
        {"choose(modal, '01', 'RODOVIÁRIO', '02', 'AÉREO', 'OUTRO')", "RODOVIÁRIO"},
        {"choose('09', '01', 'RODOVIÁRIO', 'OUTRO')", "OUTRO"},
        {"choose('09', '01', 'RODOVIÁRIO')", ""},
        {"in(modal, '03', '01')", "1"},
        {"in(modal, '03', '04')", "0"},
        {"if(empty(vazio), 'sim', 'não')", "sim"},
        {"if(zero, 'sim', 'não')", "não"},
        {"not empty(nome) and modal = '01'", "1"},
        {"empty(nome) or zero", "0"},
        {"coalesce(vazio, '', nome)", "Empresa"},
        {"join(', ', 'Rua A', vazio, ' 33 ', '')", "Rua A, 33"},
        {"nome & ' - ' & modal", "Empresa - 01"},
        {"valor + 0.5", "1235"},
        {"2 * 3 - 1", "5"},
        {"-valor", "-1234.5"},
        {"10 / 0", "0"},
        {"rows('item') > 2", "1"},
        {"exists('item')", "1"},
        {"rows('nada')", "0"},
        {"page() & '/' & pages()", "2/3"},
        {"copy() + 1", "2"},
        {"param('Logo')", "/x/logo.png"},
        {"upper('ação') & lower('ÁB')", "AÇÃOáb"},
        {"len('ação')", "4"},
        {"substr('abcdef', 2, 3)", "bcd"},
        {"cnpj('99999999999999')", "99.999.999/9999-99"},
        {"date('2017-10-07T16:28:10-03:00')", "07/10/2017"},
        {"datetime('2017-10-07T16:28:10-03:00')", "07/10/2017 16:28:10"},
        // A 44-digit key is compared as text, never through a double.
        {"'41171099999999999999570020000024631000000108' = '41171099999999999999570020000024631000000109'", "0"},
        {"desconhecido", ""},
        {"doc.desconhecido", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scope.Eval(c.expression), c.expected) << c.expression;
}

TEST(ReportExpression, UnknownNamesReadEmptyAndAreListed)
{
    FakeScope scope;
    TExpression e = TExpression::Parse("join(' ', nome, semCampo, outro.campo) & rows('semDataset')");
    e.Bind(scope);
    EXPECT_EQ(e.Evaluate(scope), "Empresa0");
    EXPECT_EQ(e.UnknownNames(), (std::vector<std::string>{"semCampo", "outro.campo", "semDataset"}));
}

TEST(ReportExpression, TextTemplatesInterpolateAndEscapeBraces)
{
    FakeScope scope;
    EXPECT_EQ(scope.Text("FL {page()}/{pages()}"), "FL 2/3");
    EXPECT_EQ(scope.Text("{{literal}} {nome}"), "{literal} Empresa");
    EXPECT_EQ(scope.Text("{'}'}"), "}");
    EXPECT_EQ(scope.Text("sem expressão"), "sem expressão");
    EXPECT_TRUE(TTextTemplate::Parse("sem expressão").IsConstant());
    EXPECT_FALSE(TTextTemplate::Parse("a {nome}").IsConstant());
}

TEST(ReportExpression, FaultsNameTheirPosition)
{
    const char* faults[] = {"nome =", "money(", "money(1, 2, 3)", "semFuncao(1)", "'aberto", "nome $ 2",
                            "rows(nome)", "(nome", "nome nome"};
    for (const char* fault : faults) {
        try {
            TExpression::Parse(fault);
            ADD_FAILURE() << fault << " parsed";
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find("Expressão inválida"), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("posição"), std::string::npos) << e.Message();
        }
    }
    EXPECT_THROW(TTextTemplate::Parse("a {nome"), EReportError);
    EXPECT_THROW(TTextTemplate::Parse("a } b"), EReportError);
}

std::string Repeated(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

TEST(ReportExpression, NestingPastTheLimitEndsInAClearErrorNotAStackOverflow)
{
    // Parsing, binding, evaluating, copying and freeing are recursive; each
    // of these once ran the stack out.
    const std::string hostile[] = {
        Repeated("(", 2000) + "1" + Repeated(")", 2000),
        Repeated("not ", 200000) + "1",
        Repeated("-", 200000) + "1",
        "1" + Repeated(" and 1", 100000),
        "'a'" + Repeated(" & 'a'", 100000),
        Repeated("trim(", 2000) + "1" + Repeated(")", 2000),
        Repeated("(", 200000), // unclosed too: the depth is what stops it
    };
    for (const std::string& text : hostile) {
        try {
            TExpression::Parse(text);
            ADD_FAILURE() << text.substr(0, 40) << " parsed";
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find("mais de 100 níveis"), std::string::npos) << e.Message().substr(0, 300);
            EXPECT_LT(e.Message().size(), 400u) << "the expression is quoted shortened";
        }
        // The same inside a text.
        EXPECT_THROW(TTextTemplate::Parse("{" + text + "}"), EReportError);
    }
}

TEST(ReportExpression, PartsPastTheLimitAreRefusedWhileTheyAreRead)
{
    // A call of a million arguments once took its memory before anything
    // looked at it.
    for (const std::string& text : {"coalesce(1" + Repeated(",1", 100000) + ")",
                                   "if(1, coalesce(1" + Repeated(",1", 50000) + "), coalesce(1" + Repeated(",1", 50000) + "))"}) {
        try {
            TExpression::Parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find("mais de 100000 partes"), std::string::npos) << e.Message();
        }
    }
    EXPECT_THROW(TTextTemplate::Parse(Repeated("{1}", 100001)), EReportError);
    EXPECT_THROW(TTextTemplate::Parse(Repeated("a{1}", 50001)), EReportError);
    EXPECT_EQ(TExpression::Parse("coalesce(1" + Repeated(",1", 99998) + ")").Size(), 100000u);
    EXPECT_EQ(TTextTemplate::Parse(Repeated("a{1}", 50000)).Size(), 100000u);
}

TEST(ReportExpression, NestingUpToTheLimitIsRead)
{
    FakeScope scope;
    const int depth = kMaxExpressionDepth - 1; // the literal at the bottom is a level too
    EXPECT_EQ(scope.Eval(Repeated("(", depth) + "1" + Repeated(")", depth)), "1");
    EXPECT_EQ(scope.Eval(Repeated("not ", depth) + "1"), depth % 2 ? "0" : "1");
    EXPECT_EQ(scope.Eval("'a'" + Repeated(" & 'a'", depth)), Repeated("a", depth + 1));
    TExpression copied = TExpression::Parse(Repeated("trim(", depth) + "nome" + Repeated(")", depth));
    const TExpression copy = copied;
    copied = copy;
    copied.Bind(scope);
    EXPECT_EQ(copied.Evaluate(scope), "Empresa");
}

TEST(ReportExpression, NumbersOfAnySizeAreSafeAsCountsAndDecimals)
{
    FakeScope scope;
    const std::string huge = "1" + std::string(300, '0'); // beyond any integer type
    const std::pair<std::string, std::string> cases[] = {
        {"substr('abcdef', 2, " + huge + ")", "bcdef"},
        {"substr('abcdef', -" + huge + ", 2)", "ab"},
        {"substr('abcdef', " + huge + ")", ""},
        {"money(valor, -5)", "1.234,5"},
        {"number(valor, 30)", "1.234,5" + std::string(29, '0')},
        {"len(" + huge + " * " + huge + ")", "1"}, // an infinity reads as 0
        {"len(" + huge + " + 1)", "301"},          // written out in full
    };
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(scope.Eval(expression), expected) << expression;
    for (const std::string& decimals : {std::string("31"), std::string("2000000000"), huge}) {
        try {
            scope.Eval("money(valor, " + decimals + ")");
            ADD_FAILURE() << decimals;
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find("casas decimais: o limite é 30"), std::string::npos) << e.Message();
        }
    }
}

TEST(ReportExpression, ConditionsHoldUnlessEmptyOrZero)
{
    EXPECT_FALSE(IsTrueValue(""));
    EXPECT_FALSE(IsTrueValue("0"));
    EXPECT_TRUE(IsTrueValue("1"));
    EXPECT_TRUE(IsTrueValue("texto"));
    EXPECT_TRUE(TExpression::Parse("").IsEmpty());
}

} // namespace
} // namespace qvt::report
