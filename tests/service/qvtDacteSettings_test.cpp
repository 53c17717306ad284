// DACTE print settings: defaults, how a template or logo name becomes a file
// inside the templates folder, and the parameter text.

#include "service/qvtDacteSettings.h"

#include "service/ServiceFixture.h"

#include "foundations/qvtCTeException.h"

#include <filesystem>

namespace qvt {
namespace {

using test::ServiceTest;
using test::TestCTe;
using test::WriteAll;

namespace fs = std::filesystem;

// Fixture whose helpers build on the temp folder from ServiceTest: Template places files where the
// settings search, and Resolve turns a thrown error into a comparable string.
class DacteSettingsTest : public ServiceTest {
protected:
    /// Writes an empty file under the templates folder and returns its path.
    std::string Template(const std::string& relative)
    {
        // The templates folder is "Templates" directly under the temp path, so
        // "3.00/Dacte/retrato.rtm" lands at the temp path followed by
        // "Templates/3.00/Dacte/retrato.rtm".
        const std::string path = temp.Path() + "Templates/" + relative;
        // Nested version folders must exist before WriteAll can create the file.
        fs::create_directories(fs::path(path).parent_path());
        WriteAll(path, "modelo");
        return path;
    }
    /// The message of resolving aArquivo as aTipo, or the resolved name.
    std::string Resolve(TDacteSettings& settings, const std::string& aTipo, const std::string& aArquivo)
    {
        // Catching here lets one table hold both resolved paths and error texts, each compared
        // with a single EXPECT_EQ.
        try {
            return settings.ObterNomeCompletoArquivoDACTE(aTipo, aArquivo);
        } catch (const EqvtCTeException& e) {
            return "erro: " + e.Message();
        }
    }

    // Each TDacteSettings gets the address of this member, so it must outlive the settings objects
    // in every test.
    TestCTe cte;
};

TEST_F(DacteSettingsTest, ANewObjectHasItsDefaults)
{
    TDacteSettings settings(&cte);
    EXPECT_EQ(settings.ModeloRetrato(), "retrato.rtm");
    EXPECT_EQ(settings.ModeloPaisagem(), "paisagem.rtm");
    EXPECT_EQ(settings.ModeloRTMCCe(), "modeloCCe.rtm");
    EXPECT_EQ(settings.QtdeCopias(), 1);
    EXPECT_EQ(settings.FraseHomologacao(), "SEM VALOR FISCAL");
    EXPECT_EQ(settings.FraseContingencia(),
              "DACTE em Contingência - impresso em decorrência de problemas técnicos");
    // The logo, line delimiter and manual version all start empty until a setter fills them.
    EXPECT_EQ(settings.LogotipoEmitente(), "");
    EXPECT_EQ(settings.LineDelimiter(), "");
    EXPECT_EQ(settings.VersaoManual(), "");
}

TEST_F(DacteSettingsTest, NamesResolveInsideTheTemplatesFolder)
{
    TDacteSettings settings(&cte);
    // The manual version names the subfolder searched for the portrait and landscape templates.
    settings.SetVersaoManual("3.00");
    const std::string retrato = Template("3.00/Dacte/retrato.rtm");
    const std::string cce = Template("cce/Impressao/modeloCCe.rtm");
    const std::string own = temp.File("meu-logo.bmp");
    WriteAll(own, "logo");
    struct Case {
        std::string tipo;
        std::string arquivo;
        std::string expected;
    };
    // An empty name resolves to empty with no error, and an existing full path comes back
    // unchanged; the exact kind "ModeloRTMCCe" searches cce/Impressao, and other kinds search the
    // version's Dacte folder, where no landscape file was written.
    const std::vector<Case> cases = {
        {"modelo Retrato", "", ""},
        {"logotipo do emitente", own, own},
        {"modelo Retrato", "retrato.rtm", retrato},
        {"ModeloRTMCCe", "modeloCCe.rtm", cce},
        // Another letter case of the kind looks in the version's folder.
        {"modeloRTMCCe", "modeloCCe.rtm", "erro: Arquivo de modeloRTMCCe não encontrado: \"modeloCCe.rtm\""},
        {"modelo Paisagem", "paisagem.rtm", "erro: Arquivo de modelo Paisagem não encontrado: \"paisagem.rtm\""},
    };
    for (const Case& c : cases) {
        // Tags any failure with the case's kind and name, since all cases share one loop.
        SCOPED_TRACE(c.tipo + " " + c.arquivo);
        EXPECT_EQ(Resolve(settings, c.tipo, c.arquivo), c.expected);
    }
}

TEST_F(DacteSettingsTest, FolderAndFileNamesDifferingInCaseAreFound)
{
    TDacteSettings settings(&cte);
    settings.SetVersaoManual("3.00");
    // The file is written under "DACTE" with a capital R, yet a lookup of "retrato.rtm" returns
    // this on-disk spelling.
    const std::string retrato = Template("3.00/DACTE/Retrato.rtm");
    EXPECT_EQ(Resolve(settings, "modelo Retrato", "retrato.rtm"), retrato);
    // A name that climbs out with ".." is not matched, even though it points at the same file.
    EXPECT_EQ(Resolve(settings, "modelo Retrato", "../3.00/DACTE/Retrato.rtm"),
              "erro: Arquivo de modelo Retrato não encontrado: \"../3.00/DACTE/Retrato.rtm\"");
}

TEST_F(DacteSettingsTest, TheParameterTextNeedsItsComponent)
{
    // A null component is accepted at construction; the error only appears once parameters are
    // requested.
    TDacteSettings orphan(nullptr);
    try {
        orphan.GetParams();
        FAIL() << "no exception";
    } catch (const EqvtCTeException& e) {
        EXPECT_EQ(e.Message(),
                  "Problema na inicialização do componente: DacteSettings não obteve a instância do componente CTe");
    }
}

TEST_F(DacteSettingsTest, TheParameterTextListsEverySetting)
{
    const std::string retrato = Template("3.00/Dacte/retrato.rtm");
    const std::string paisagem = Template("3.00/Dacte/paisagem.rtm");
    const std::string cce = Template("cce/Impressao/modeloCCe.rtm");
    TDacteSettings settings(&cte);
    settings.SetVersaoManual("3.00");
    settings.SetQtdeCopias(2);
    settings.SetLineDelimiter("|");
    // Each setting becomes "Name=value" ending in CRLF, with template names replaced by their
    // resolved full paths.
    EXPECT_EQ(settings.GetParams(), "ModeloRetrato=" + retrato + "\r\nModeloPaisagem=" + paisagem +
                                        "\r\nModeloRTMCCe=" + cce +
                                        "\r\nLogotipoEmitente=\r\nQtdeCopias=2\r\n"
                                        "FraseHomologacao=SEM VALOR FISCAL\r\n"
                                        "FraseContingencia=DACTE em Contingência - impresso em decorrência de "
                                        "problemas técnicos\r\nLineDelimiter=|\r\n");

    // Layout 1.03 knows neither the landscape nor the correction-letter template.
    const std::string old = Template("1.03/Dacte/retrato.rtm");
    settings.SetVersaoManual("1.03");
    // Only the text before LogotipoEmitente is compared, so the three template lines are checked
    // in isolation.
    EXPECT_EQ(settings.GetParams().substr(0, settings.GetParams().find("LogotipoEmitente")),
              "ModeloRetrato=" + old + "\r\nModeloPaisagem=\r\nModeloRTMCCe=\r\n");

    // The portrait template is resolved first; then the version must be known.
    settings.SetModeloRetrato(old);
    // No "9.99" folder exists, and the failure is EqvtCTeVersaoManualException rather than the
    // not-found error.
    settings.SetVersaoManual("9.99");
    EXPECT_THROW(settings.GetParams(), EqvtCTeVersaoManualException);
}

} // namespace
} // namespace qvt
