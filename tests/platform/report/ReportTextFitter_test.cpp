// Fitting texts into boxes: the text as the engine prints it, the size a
// shrinking text is drawn at (the largest quarter point that fits, found by
// bisection whatever the span of sizes), the legible floor and the bounds
// of a font size, and the lines a continuing text is cut at.
#include "platform/report/ReportException.h"
#include "platform/report/ReportTextFitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvt::report {
namespace {

TEST(ReportTextFitter, PrintableTextBreaksLinesOneWayAndDropsControls)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"a\tb", "a b"},
        {std::string("a\x01\x08\x0b\x1f\x7f", 6) + "b", "ab"},
        {std::string("nul\0x", 5), "nulx"},
        {"a\xC2\x80" "b\xC2\x85" "c\xC2\x9F" "d", "abcd"}, // C1 controls
        {"\xC2\xA0\xC3\xA9\xE2\x82\xAC", "\xC2\xA0\xC3\xA9\xE2\x82\xAC"}, // NBSP, é, € stay
        {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},                      // Windows-1252 read as such
        {"x\x81y", "xy"},                                                  // a byte 1252 leaves undefined: a C1 control
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

TDrawText Texto(const std::string& text, double w, double h, double size, bool wrap = true)
{
    TDrawText t;
    t.text = text;
    t.w = w;
    t.h = h;
    t.font.size = size;
    t.wrap = wrap;
    return t;
}

TEST(ReportTextFitter, AShrinkingTextTakesTheLargestQuarterPointThatFits)
{
    TTextFitter fitter;
    const std::string longo = "RUA DAS ACACIAS AMARELAS DO JARDIM BOTANICO, 1234, APARTAMENTO 1203, BLOCO C, "
                              "CONJUNTO HABITACIONAL DOS TRABALHADORES DA INDUSTRIA";
    const struct {
        TDrawText text;
        double shrink;
    } cases[] = {
        {Texto(longo, 98, 6, 7), 4.5},
        {Texto(longo, 120, 3, 7, false), 4},
        {Texto(longo, 40, 12, 9), 5},
        {Texto("CURTO", 50, 5, 7), 5},
        {Texto(longo + " " + longo, 120, 8, 6.6), 4.1}, // a floor off the quarter-point grid
    };
    for (const auto& c : cases) {
        const TTextFitter::TFit fit = fitter.Fit(c.text, c.shrink);
        // The reference: step down a quarter point at a time from the text's size.
        double expected = c.text.font.size;
        for (double size = c.text.font.size; size >= c.shrink - 1e-9; size -= 0.25) {
            TDrawText sized = c.text;
            sized.font.size = size;
            expected = size;
            if (fitter.Fit(sized, 0).fits)
                break;
        }
        EXPECT_TRUE(fit.fits) << c.text.text;
        EXPECT_DOUBLE_EQ(fit.size, expected) << c.text.text;
        EXPECT_LE(fit.height, c.text.h + 0.01);
        EXPECT_LE(fit.width, c.text.w + 0.01);
    }
}

TEST(ReportTextFitter, ATextTakenToFitWithoutLayoutFitsIndeed)
{
    // Short texts are taken to fit by the widest advances of their
    // characters; near the edge of their box the answer must still be the
    // one the layout gives.
    TTextFitter fitter;
    const std::string texts[] = {"WWWWWWWWWW", "@@@ %%% ###", "ÁÉÍÓÚ ÇÃÕ ÆŒ ¼½¾", "MODELO", "SÉRIE/NRO. DOCUMENTO",
                                 "mmmm wwww", "9.999.999.999.999,99", "linha 1\nlinha 2\nlinha três"};
    for (const std::string& text : texts)
        for (const bool bold : {false, true}) {
            TDrawText t = Texto(text, 0, 0, 7, false);
            t.font.bold = bold;
            const std::vector<TTextLine> lines = fitter.Lines(t);
            double widest = 0;
            for (const TTextLine& line : lines)
                widest = std::max(widest, line.width);
            const double tallest = lines.back().bottom;
            for (const double dw : {-0.3, -0.02, 0.0, 0.02, 0.3, 3.0})
                for (const double dh : {-0.1, 0.0, 0.1}) {
                    t.w = widest + dw;
                    t.h = tallest + dh;
                    const bool fits = widest <= t.w + 0.01 && tallest <= t.h + 0.01;
                    EXPECT_EQ(fitter.Fit(t, 0).fits, fits) << text << " " << dw << " " << dh;
                }
        }
}

TEST(ReportTextFitter, NoTextShrinksBelowTheLegibleFloorAndOneThatCannotFitSaysSo)
{
    TTextFitter fitter;
    const TDrawText text = Texto(std::string(400, 'W'), 20, 3, 7);
    const TTextFitter::TFit fit = fitter.Fit(text, 1); // the template asks for 1 point
    EXPECT_FALSE(fit.fits);
    EXPECT_DOUBLE_EQ(fit.size, kMinimumLegibleSize);
    EXPECT_GT(fit.height, 3);
    // Without shrinking it keeps its size.
    EXPECT_DOUBLE_EQ(fitter.Fit(text, 0).size, 7);
}

TEST(ReportTextFitter, AHugeSizeShrinksByBisectionAndOneBeyondTheBoundIsRefused)
{
    TTextFitter fitter;
    // From the largest size down to 4 points there are 39,984 quarter
    // points: a walk down them would not end in any useful time.
    const TTextFitter::TFit fit = fitter.Fit(Texto("TEXTO ENORME", 50, 10, kMaximumFontSize), 4);
    EXPECT_TRUE(fit.fits);
    EXPECT_GT(fit.size, 4);
    EXPECT_LT(fit.size, 40);
    EXPECT_DOUBLE_EQ(std::fmod(kMaximumFontSize - fit.size, 0.25), 0);
    EXPECT_FALSE(fitter.Fit(Texto("TEXTO ENORME", 50, 10, fit.size + 0.25), 0).fits);

    // A size pango cannot hold, or no size at all, is a clear error.
    for (const double size : {kMaximumFontSize + 1, 100000.0, 1e300, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()})
        EXPECT_THROW(fitter.Fit(Texto("X", 50, 10, size), 4), EReportError) << size;
    try {
        fitter.Fit(Texto("X", 50, 10, 100000), 4);
    } catch (const EReportError& e) {
        EXPECT_EQ(e.Message(), "Tamanho de fonte 100000 fora dos limites do relatório (de 0 a 10000 pontos)");
    }
}

TEST(ReportTextFitter, ATextCutAtALineStartLaysItsKeptLinesOutAsBefore)
{
    TTextFitter fitter;
    const TDrawText text = Texto("primeira linha longa o bastante para quebrar em várias linhas dentro da caixa estreita"
                                 "\nsegunda parte depois de uma quebra explícita",
                                 30, 0, 7);
    const std::vector<TTextLine> lines = fitter.Lines(text);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front().start, 0u);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_GT(lines[i].start, lines[i - 1].start);
        EXPECT_GT(lines[i].bottom, lines[i - 1].bottom);
        EXPECT_LE(lines[i].width, 30.01);
    }
    TDrawText kept = text;
    kept.text = text.text.substr(0, lines[2].start);
    const std::vector<TTextLine> again = fitter.Lines(kept);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].start, lines[1].start);
    EXPECT_NEAR(again[1].bottom, lines[1].bottom, 1e-6);
    EXPECT_NEAR(fitter.LineHeight(text.font), lines[0].bottom, 1e-6);
}

} // namespace
} // namespace qvt::report
