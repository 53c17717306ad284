// The report half of the automation server: the print settings with their
// start values, kept from one call to the next, and the four report calls,
// whose every failure arrives as the server's error.
#include "platform/mirel/MirelException.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qvt {
namespace {

const char* const kTemplate = R"(<report name="t"><document dataset="doc"><section><band height="10">
  <text x="0" y="0" w="100" h="5">{nome}</text></band></section></document></report>)";

class MirelReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(temp.Path());
        test::WriteAll(temp.File("modelo.rtm"), kTemplate);
        IPrintSettings& settings = mirel.PrintSettings();
        settings.SetRTMFile(temp.File("modelo.rtm"));
        settings.SetDataSources("QVTRD\t1\nD\tdoc\nF\tHANDLE\tnome\nR\t1\tEmpresa\n");
    }
    void TearDown() override { SetStartupFolder(""); }

    test::TempFolder temp;
    TqvtMirelX mirel;
};

TEST_F(MirelReport, SettingsStartAsTheComponentExpects)
{
    const IPrintSettings settings;
    EXPECT_EQ(settings.Copies(), 1);
    EXPECT_EQ(settings.ReportFormat(), IPrintSettings::kFormatPdf);
    EXPECT_EQ(settings.PrintCommand(), std::vector<std::string>{"lp"});
    EXPECT_TRUE(settings.ViewerCommand().empty());
    EXPECT_TRUE(settings.EditorCommand().empty());
    EXPECT_TRUE(settings.PrinterName().empty());
}

TEST_F(MirelReport, ExportWritesPdfOrPngPagesByTheFormat)
{
    mirel.PrintSettings().SetSaveAs(temp.File("saida.pdf"));
    mirel.ExportReport();
    EXPECT_EQ(test::ReadAll(temp.File("saida.pdf")).substr(0, 5), "%PDF-");

    mirel.PrintSettings().SetReportFormat(IPrintSettings::kFormatPng);
    mirel.PrintSettings().SetPngResolution(40);
    mirel.PrintSettings().SetSaveAs(temp.File("saida.png"));
    mirel.ExportReport();
    EXPECT_TRUE(std::filesystem::exists(temp.File("saida-1.png")));

    mirel.PrintSettings().SetReportFormat(3);
    try {
        mirel.ExportReport();
        ADD_FAILURE();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Formato de exportação não suportado: 3");
    }
}

TEST_F(MirelReport, EachReportCallTellsWhatDidNotFitItsBox)
{
    mirel.PrintSettings().SetSaveAs(temp.File("saida.pdf"));
    mirel.ExportReport();
    EXPECT_TRUE(mirel.ReportOverflows().empty());

    const std::string longo(300, 'W');
    mirel.PrintSettings().SetDataSources("QVTRD\t1\nD\tdoc\nF\tHANDLE\tnome\nR\t1\t" + longo + "\n");
    mirel.ExportReport();
    ASSERT_EQ(mirel.ReportOverflows().size(), 1u);
    EXPECT_EQ(mirel.ReportOverflows()[0].rfind("Página 1: o texto \"WWW", 0), 0u) << mirel.ReportOverflows()[0];
    mirel.PrintSettings().SetViewerCommand({"true"});
    mirel.PreviewReport();
    EXPECT_EQ(mirel.ReportOverflows().size(), 1u);

    // A call that fails leaves no list of an earlier one behind.
    mirel.PrintSettings().SetDataSources("isto não são dados");
    EXPECT_THROW(mirel.ExportReport(), EOleException);
    EXPECT_TRUE(mirel.ReportOverflows().empty());
}

TEST_F(MirelReport, EachReportCallTellsWhichTextsSomethingIsDrawnOn)
{
    mirel.PrintSettings().SetSaveAs(temp.File("saida.pdf"));
    mirel.ExportReport();
    EXPECT_TRUE(mirel.ReportOverlaps().empty());

    test::WriteAll(temp.File("riscado.rtm"), StringReplaceAll(kTemplate, "</band>", R"(<line x1="2" y1="0" x2="2" y2="5"/></band>)"));
    mirel.PrintSettings().SetRTMFile(temp.File("riscado.rtm"));
    mirel.ExportReport();
    EXPECT_EQ(mirel.ReportOverlaps(), std::vector<std::string>{"Página 1: uma linha cruza o texto \"Empresa\""});
    EXPECT_TRUE(mirel.ReportOverflows().empty());

    // A call that fails leaves no list of an earlier one behind.
    mirel.PrintSettings().SetDataSources("isto não são dados");
    EXPECT_THROW(mirel.ExportReport(), EOleException);
    EXPECT_TRUE(mirel.ReportOverlaps().empty());
}

TEST_F(MirelReport, EngineFailuresArriveAsTheServersError)
{
    mirel.PrintSettings().SetDataSources("isto não são dados");
    mirel.PrintSettings().SetSaveAs(temp.File("saida.pdf"));
    EXPECT_THROW(mirel.ExportReport(), EOleException);
    EXPECT_THROW(mirel.PreviewReport(), EOleException);
    EXPECT_THROW(mirel.EditReport(), EOleException);
    mirel.PrintSettings().SetPrintCommand({temp.File("sem-cliente")});
    EXPECT_THROW(mirel.PrintReport(), EOleException);
    EXPECT_FALSE(std::filesystem::exists(temp.File("saida.pdf")));
}

TEST_F(MirelReport, PreviewAndEditRunTheHostsProgramsOnly)
{
    std::filesystem::create_directories(temp.Path() + "visto");
    mirel.PrintSettings().SetViewerCommand({"cp", "-t", temp.Path() + "visto"});
    mirel.PreviewReport();
    EXPECT_TRUE(std::filesystem::exists(temp.Path() + "visto/modelo.pdf"));
    mirel.PrintSettings().SetEditorCommand({"true"});
    EXPECT_NO_THROW(mirel.EditReport());
}

} // namespace
} // namespace qvt
