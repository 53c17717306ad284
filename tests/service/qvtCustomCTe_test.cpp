// The base component: defaults of a fresh component, configured folders and
// files, the state check, templates, schema validation, the exchange logs with
// their bookkeeping and events, the automation server's objects with the
// settings pushed into them, certificates and usage telemetry.

#include "service/ServiceFixture.h"

#include "foundations/qvtCTeException.h"
#include "platform/mirel/MirelException.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "support/Environment.h"
#include "support/TestPki.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace qvt {
namespace {

using test::ReadAll;
using test::ServiceTest;
using test::TestCTe;
using test::WriteAll;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Target namespace handed to ValidarXML together with a schema file, and written by Naming as the
// first half of the document's namespace and location pair.
const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";

// Uses the error_code overload, so a missing or unreadable path gives false instead of throwing
// and failing the test with an exception.
bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

/// The parts of a text between CR LF pairs; the last is what follows the final CR LF.
std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each pass takes the text up to the next CR LF and starts the next search just past it. For
    // example, "a\r\nb\r\n" gives {"a", "b", ""}. The trailing empty part is how a caller proves
    // that the last line also ended in CR LF.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Copies a TStringList into a vector so that whole lists can be compared with EXPECT_EQ and gmock
// matchers. An empty list gives an empty vector.
std::vector<std::string> Lines(const TStringList& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.Strings(i));
    return lines;
}

// --- a fresh component ---------------------------------------------------------------

TEST_F(ServiceTest, AFreshComponentHasItsDefaultsAndTouchesNothing)
{
    // Only constructs the component. Every value below is what construction alone leaves behind,
    // with nothing set by the test.
    TestCTe cte;
    EXPECT_EQ(cte.GetLocal(), "SP");
    EXPECT_EQ(cte.GetLocalCode(), "35");
    // The state list starts with 27 entries, one per name-and-code pair, and the code for the
    // default "SP" is looked up in it.
    EXPECT_EQ(cte.GetLocalList()->Count(), 27);
    // The homologation environment is reported as tipo "2". A fresh component therefore never
    // starts out pointed at production.
    EXPECT_EQ(cte.GetAmbiente(), akHomologacao);
    EXPECT_EQ(cte.GetTipoAmbiente(), "2");
    EXPECT_EQ(cte.GetTipoCertificado(), ckFile);
    EXPECT_TRUE(cte.DiagnosticMode());
    EXPECT_TRUE(cte.GetSalvarLogsEmDisco());
    EXPECT_FALSE(cte.ValidarEsquemaAntesEnvio());
    EXPECT_FALSE(cte.GetConexaoSegura());
    EXPECT_FALSE(cte.GetIgnoreInvalidCertificates());
    EXPECT_EQ(cte.GetVersao(), "11.1.52.5129");
    EXPECT_EQ(cte.GetVersaoManualCustom(), vm100);
    // The first manual layout maps to an empty layout string, while vm300 maps to "3.00", as the
    // end of this test shows. Paths and telemetry built from this string change with the layout.
    EXPECT_EQ(cte.VersaoManualStr(), "");
    EXPECT_EQ(cte.GetTimeOut(), 0);
    EXPECT_EQ(cte.GetCNPJ(), "");
    EXPECT_EQ(cte.NomeCertificado()->Count(), 0);
    EXPECT_EQ(cte.ErrosValidador()->Count(), 0);
    EXPECT_EQ(cte.AllowedElementsFile(), "");
    EXPECT_EQ(cte.GetUltimoLogEnvio(), "");
    EXPECT_EQ(cte.GetUltimoLogRetorno(), "");

    // The virtual parts of the set-up reached the concrete component once.
    EXPECT_EQ(cte.loadLocalCalls, 1);
    // tiposSet records each certificate kind that the set-up passed down to the concrete
    // component. A single ckFile entry means the kind was set exactly once.
    EXPECT_EQ(cte.tiposSet, std::vector<TCertificadoKind>{ckFile});
    // Calling AfterConstruction a second time must not load the state list again: the counter
    // stays at 1.
    cte.AfterConstruction();
    EXPECT_EQ(cte.loadLocalCalls, 1);

    // Nothing was made on disk and no automation-server object exists yet.
    EXPECT_TRUE(fs::is_empty(temp.Path()));
    EXPECT_FALSE(cte.HasMirel());
    EXPECT_FALSE(cte.HasMirelUtils());

    // SetVersao is accepted but has no effect: the version is fixed in the component and stays the
    // same after any set.
    cte.SetVersao("1.0");
    EXPECT_EQ(cte.GetVersao(), "11.1.52.5129");
    cte.SetVersaoManualCustom(vm300);
    EXPECT_EQ(cte.VersaoManualStr(), "3.00");
}

TEST_F(ServiceTest, AnOwnerFreesTheComponent)
{
    TComponent owner(nullptr);
    // The component is never deleted here. Registered as the owner's only child, it is freed when
    // the owner goes out of scope at the end of the test, and a second delete would free it twice.
    auto* cte = new TestCTe(&owner);
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), cte);
}

// --- folders and files -------------------------------------------------------------------

TEST_F(ServiceTest, FolderGettersResolveTheirDefaultsAndCreateWhatTheyMust)
{
    TestCTe cte;
    // Reading the log folder both resolves it against the start-up folder (the test's temporary
    // folder here) and creates it. A caller can therefore write into the returned path at once.
    EXPECT_EQ(cte.GetDiretorioLog(), temp.Path() + "Log/");
    EXPECT_TRUE(IsFolder(temp.File("Log")));

    EXPECT_EQ(cte.GetDiretorioLogErro(), temp.Path() + "LogErro/");
    EXPECT_TRUE(IsFolder(temp.File("LogErro")));

    // The server list files are only named, never created. Whether they exist is left to whoever
    // reads them.
    EXPECT_EQ(cte.GetArquivoServidoresHom(), temp.Path() + "cteServidoresHom.ini");
    EXPECT_EQ(cte.GetArquivoServidoresProd(), temp.Path() + "cteServidoresProd.ini");

    // Templates and schemas are cut to their folder part and never created.
    // "Templates\" ends in a delimiter and keeps its name; "\Esquemas" does
    // not, so while it is missing its folder part is the start-up folder.
    EXPECT_EQ(cte.GetDiretorioTemplates(), temp.Path() + "Templates/");
    EXPECT_EQ(cte.GetDiretorioEsquemas(), temp.Path());
    EXPECT_FALSE(IsFolder(temp.File("Templates")));
    EXPECT_FALSE(IsFolder(temp.File("Esquemas")));
    // Once the folders exist, the same settings resolve to them. Which folder a missing setting
    // yields therefore depends on what is on disk at the time of reading.
    fs::create_directory(temp.File("Templates"));
    fs::create_directory(temp.File("Esquemas"));
    EXPECT_EQ(cte.GetDiretorioTemplates(), temp.Path() + "Templates/");
    EXPECT_EQ(cte.GetDiretorioEsquemas(), temp.Path() + "Esquemas/");
}

TEST_F(ServiceTest, ConfiguredFoldersAreKeptAsGivenAndResolvedWhenRead)
{
    TestCTe cte;
    // Backslashes in a setting become '/' and a relative path is joined to the start-up folder.
    // The stored setting keeps its original form, and the conversion happens on each read.
    cte.SetDiretorioLog("Saida\\Logs\\");
    EXPECT_EQ(cte.GetDiretorioLog(), temp.Path() + "Saida/Logs/");
    EXPECT_TRUE(IsFolder(temp.File("Saida/Logs")));

    // A leading backslash does not make the path absolute here. It is still taken as relative to
    // the start-up folder, giving conf/hom.ini under it.
    cte.SetArquivoServidoresHom("\\conf\\hom.ini");
    EXPECT_EQ(cte.GetArquivoServidoresHom(), temp.Path() + "conf/hom.ini");
    // A real absolute path is returned unchanged.
    cte.SetArquivoServidoresProd(temp.File("prod.ini"));
    EXPECT_EQ(cte.GetArquivoServidoresProd(), temp.File("prod.ini"));

    // The folder is created first because a templates setting without a trailing delimiter
    // resolves to itself only while the folder exists. Otherwise its folder part would be the
    // start-up folder, as with "\Esquemas".
    fs::create_directories(temp.File("Modelos/3.00"));
    cte.SetDiretorioTemplates("Modelos");
    EXPECT_EQ(cte.GetDiretorioTemplates(), temp.Path() + "Modelos/");
    // The allowed-elements file sits at the root of the templates folder, not in a layout
    // subfolder. In the settings push test, where "Templates" does not exist, it therefore ends up
    // in the start-up folder.
    EXPECT_EQ(cte.AllowedElementsFile(), temp.Path() + "Modelos/elementospermitidos.bin");
}

TEST_F(ServiceTest, TheErrorLogFolderKeepsItsDefaultOutOfTheSetting)
{
    TestCTe cte;
    EXPECT_EQ(cte.GetDiretorioLogErro(), temp.Path() + "LogErro/");
    // Setting the error-log folder creates it at once, unlike the log folder, which is created
    // only when read.
    cte.SetDiretorioLogErro("Erros\\Cte");
    EXPECT_TRUE(IsFolder(temp.File("Erros/Cte")));
    EXPECT_EQ(cte.GetDiretorioLogErro(), temp.Path() + "Erros/Cte/");
    // An empty value is ignored and the previous folder stays. The error-log folder can never be
    // emptied back to the default through the setter.
    cte.SetDiretorioLogErro("");
    EXPECT_EQ(cte.GetDiretorioLogErro(), temp.Path() + "Erros/Cte/");
}

TEST_F(ServiceTest, TheTemporaryFolderIsPrivate)
{
    TestCTe cte;
    // An empty value is set first, then a real one. The later read shows that only the last
    // non-empty value counts.
    cte.SetDiretorioTemporario("");
    cte.SetDiretorioTemporario("Temp\\Cte");
    // A configured folder comes back with no trailing delimiter, while the default one below ends
    // in '/'. Callers joining file names must allow for both.
    EXPECT_EQ(cte.GetDiretorioTemporario(), temp.Path() + "Temp/Cte");
    struct stat info {};
    ASSERT_EQ(::stat(temp.File("Temp/Cte").c_str(), &info), 0);
    // Mode 0700 lets only the owning user read, write and enter the folder, so other accounts on
    // the machine cannot see the temporary files.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The default is the user's own folder in the system's temporary folder,
    // whatever the home folder (a service account's may not exist).
    test::EnvironmentOverride env;
    // TMPDIR points the default into the test folder. HOME points at nothing, and XDG_CACHE_HOME
    // is set only to prove it is never used.
    env.Set("TMPDIR", temp.Path());
    env.Set("HOME", "/nonexistent");
    env.Set("XDG_CACHE_HOME", temp.File("cache"));
    TestCTe fresh;
    // The folder name carries the effective user id. Several users sharing one system temporary
    // folder thus get separate folders, and each is created with the same 0700 mode.
    const std::string own = "qvtcte-" + std::to_string(::geteuid());
    EXPECT_EQ(fresh.GetDiretorioTemporario(), temp.Path() + own + "/");
    ASSERT_EQ(::stat(temp.File(own).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The cache location was not even created, so the default depends on TMPDIR alone and not on
    // the home or cache folders.
    EXPECT_FALSE(fs::exists(temp.File("cache")));
}

TEST_F(ServiceTest, TheCorrectionLetterMappingFileLivesInTheLayoutFolder)
{
    TestCTe cte;
    // The schema folder is given with a leading backslash, which still resolves under the start-up
    // folder. The layout chosen next supplies the subfolder, here "3.00".
    cte.SetDiretorioEsquemas("\\Esquemas");
    cte.SetVersaoManualCustom(vm300);
    // An empty mapping name falls back to MappingCCeCTe.txt inside <schema folder>/<layout>/.
    cte.SetMappingFileNameCCe("");
    EXPECT_EQ(cte.MappingFileNameCCe(), temp.Path() + "Esquemas/3.00/MappingCCeCTe.txt");

    // A bare file name goes into the same layout folder, not into the start-up folder.
    cte.SetMappingFileNameCCe("OutroMapping.txt");
    EXPECT_EQ(cte.MappingFileNameCCe(), temp.Path() + "Esquemas/3.00/OutroMapping.txt");

    WriteAll(temp.File("proprio.txt"), "x");
    // An absolute name is kept as given, so a mapping file can live outside the schema tree.
    cte.SetMappingFileNameCCe(temp.File("proprio.txt"));
    EXPECT_EQ(cte.MappingFileNameCCe(), temp.File("proprio.txt"));
}

TEST_F(ServiceTest, TheCorrectionLetterMappingFileFollowsTheSchemaFolderAndLayoutOfTheMoment)
{
    // Named before the schema folder and the layout are set, as a
    // component's constructor names it: the default folder, then the ones set.
    TestCTe cte;
    // The name is stored bare and joined on each read. That is why the layout set afterwards still
    // shows up in the result, and why "Esquemas" appears even though that folder was never
    // created.
    cte.SetMappingFileNameCCe("MappingCCeCTe.txt");
    cte.SetVersaoManualCustom(vm300);
    EXPECT_EQ(cte.MappingFileNameCCe(), temp.Path() + "Esquemas/3.00/MappingCCeCTe.txt");
    // Both the folder and the layout change after naming. The read picks up both, giving
    // host/Esquemas/3.00a.
    cte.SetDiretorioEsquemas(temp.Path() + "host/Esquemas/");
    cte.SetVersaoManualCustom(vm300a);
    EXPECT_EQ(cte.MappingFileNameCCe(), temp.Path() + "host/Esquemas/3.00a/MappingCCeCTe.txt");
    // Clearing the name returns to the default file name in the current folder and layout, which
    // here matches the earlier name.
    cte.SetMappingFileNameCCe("");
    EXPECT_EQ(cte.MappingFileNameCCe(), temp.Path() + "host/Esquemas/3.00a/MappingCCeCTe.txt");

    // A resolved name given back (as a copy of the settings does) stays as
    // it is, whether the file exists or not: no folder is put in front twice.
    TestCTe copia;
    copia.SetDiretorioEsquemas(temp.Path() + "host/Esquemas/");
    copia.SetVersaoManualCustom(vm300);
    // The full path taken from the first component is absolute. It is kept as it stands even
    // though this copy's layout is 3.00, so the path still points into 3.00a.
    copia.SetMappingFileNameCCe(cte.MappingFileNameCCe());
    EXPECT_EQ(copia.MappingFileNameCCe(), temp.Path() + "host/Esquemas/3.00a/MappingCCeCTe.txt");
}

TEST_F(ServiceTest, TheConfigurationFileIsFoundStepByStep)
{
    TestCTe cte;
    fs::create_directory(temp.File("conf"));
    WriteAll(temp.File("conf/minha.ini"), "[CTE]\n");
    WriteAll(temp.File("solta.ini"), "[CTE]\n");
    struct Case {
        std::string given;
        std::string expected;
    };
    // The lookup works in steps. Empty means cteConfig.ini in the start-up folder. An existing
    // file is kept, and a relative path is resolved. A missing file in an existing folder gives
    // cteConfig.ini in that folder. A missing folder falls back to the bare name in the start-up
    // folder if it is there, and otherwise to cteConfig.ini there.
    const std::vector<Case> cases = {
        {"", temp.Path() + "cteConfig.ini"},
        {temp.File("conf/minha.ini"), temp.File("conf/minha.ini")},
        {"conf\\minha.ini", temp.File("conf/minha.ini")},
        {temp.File("conf/outra.ini"), temp.File("conf/cteConfig.ini")},
        {"/nao/existe/solta.ini", temp.File("solta.ini")},
        {"/nao/existe/nada.ini", temp.File("cteConfig.ini")},
    };
    // One component answers every case, so each lookup depends only on its argument and the files
    // on disk, not on earlier lookups.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(cte.GetINIFilePath(c.given), c.expected);
    }
    // The configuration object is opened with the default-resolved path, the same as the empty
    // case above.
    EXPECT_EQ(cte.GetConfigINI()->FileName(), temp.Path() + "cteConfig.ini");
}

// --- state -----------------------------------------------------------------------------------

TEST_F(ServiceTest, LocalMustBeAStateOfTheList)
{
    TestCTe cte;
    try {
        // SetLocal checks the value against the state list and raises when it is absent.
        cte.SetLocal("XX");
        FAIL() << "no exception";
    } catch (const EqvtCTeException& e) {
        // ClassName gives the exact class name, so a subclass would not pass this check.
        EXPECT_EQ(e.ClassName(), "EqvtCTeException");
        EXPECT_EQ(e.Message(), "Valor inválido para Local: XX");
    }
    // A refused value leaves the previous state in place.
    EXPECT_EQ(cte.GetLocal(), "SP");
    // No log folder: the exception's line lands in the start-up folder.
    EXPECT_THAT(ReadAll(temp.File("cte_exception.log")), HasSubstr("Valor inválido para Local: XX"));

    // Lower case is accepted. The value is kept exactly as given, while the code lookup ignores
    // case and still finds "35".
    cte.SetLocal("sp");
    EXPECT_EQ(cte.GetLocal(), "sp");
    EXPECT_EQ(cte.GetLocalCode(), "35");
    cte.SetLocal("RS");
    EXPECT_EQ(cte.GetLocalCode(), "43");

    // The new list replaces the whole state list. "SP" is no longer in it, so the code becomes
    // empty, and the lookup raises nothing.
    auto list = std::make_unique<TStringList>();
    list->Add("AN=91");
    // The list is moved in, so the component owns it from here on.
    cte.SetLocalList(std::move(list));
    EXPECT_EQ(cte.GetLocalCode(), "");
    // "AN" is valid now only because the replaced list contains it, showing that validation reads
    // the current list.
    cte.SetLocal("AN");
    EXPECT_EQ(cte.GetLocalCode(), "91");
}

TEST_F(ServiceTest, EmailSettingsGiveBackWhatWasSet)
{
    TestCTe cte;
    // The settings object lives inside the component, and every call gives the same object.
    // Changes made through this reference are what the push later reads.
    TqvtEmailSettings& mail = *cte.GetEmailSettings();
    EXPECT_EQ(&mail, cte.GetEmailSettings());
    EXPECT_EQ(mail.GetAssunto(), "");
    EXPECT_EQ(mail.GetPorta(), 0);
    EXPECT_FALSE(mail.GetAutenticacao());
    EXPECT_FALSE(mail.GetConteudoHtml());
    mail.SetCC("copia@exemplo.com.br");
    mail.SetCCo("oculta@exemplo.com.br");
    mail.SetEmailDestinatario("tomador@exemplo.com.br");
    mail.SetConteudoHtml(true);
    // Each value is read twice, which shows that reading has no side effect on what was stored.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(mail.GetCC(), "copia@exemplo.com.br");
        EXPECT_EQ(mail.GetCCo(), "oculta@exemplo.com.br");
    }
    EXPECT_EQ(mail.GetEmailDestinatario(), "tomador@exemplo.com.br");
    EXPECT_TRUE(mail.GetConteudoHtml());
}

// --- templates --------------------------------------------------------------------------------

TEST_F(ServiceTest, TemplatesLoseTheirAccents)
{
    TestCTe cte;
    // Accented letters lose their marks and the ordinal sign becomes a plain "o". Markup, the
    // format placeholder and the CR LF pass through untouched.
    WriteAll(temp.File("utf8.xml"), "<xMotivo>%s - Ação válida nº 1</xMotivo>\r\n");
    EXPECT_EQ(cte.LoadTemplate(temp.File("utf8.xml")), "<xMotivo>%s - Acao valida no 1</xMotivo>\r\n");
    // A template saved by an older editor in Windows-1252.
    WriteAll(temp.File("cp1252.xml"), "<a>Servi\xE7o \xE9</a>");
    EXPECT_EQ(cte.LoadTemplate(temp.File("cp1252.xml")), "<a>Servico e</a>");
}

TEST_F(ServiceTest, AMissingTemplateIsNamed)
{
    TestCTe cte;
    const std::string missing = temp.File("Templates/3.00/SP/nada.xml");
    try {
        // The path points into a layout and state folder that does not exist, and the message
        // below must name it in full.
        cte.LoadTemplate(missing);
        FAIL() << "no exception";
    } catch (const EqvtCTeTemplateNotFoundException& e) {
        EXPECT_EQ(e.Message(), "Arquivo de template não encontrado: " + missing);
    }
}

// --- schema validation ---------------------------------------------------------------------------

class ValidationTest : public ServiceTest {
protected:
    // The schemas and the fixture come from the shared test data, not from the temporary folder.
    static std::string SchemaDir() { return test::SharedDir() + "schemas/3.00/"; }
    static std::string Xsd() { return SchemaDir() + "retEnviCTe_v3.00.xsd"; }
    static std::string Valid() { return ReadAll(test::SharedDir() + "fixtures/synthetic_retEnviCte300.xml"); }
    // Three separate changes give three values the schema refuses, in document order. The error
    // list can then be checked for both its count and its order.
    static std::string ThreeErrors()
    {
        std::string xml = Valid();
        xml = StringReplaceAll(xml, "<tpAmb>2</tpAmb>", "<tpAmb>9</tpAmb>");
        xml = StringReplaceAll(xml, "<cStat>103</cStat>", "<cStat>abc</cStat>");
        return StringReplaceAll(xml, "<tMed>1</tMed>", "<tMed>x</tMed>");
    }
    // Inserts an xsi:schemaLocation pair (namespace, then location) into the root element, which
    // is found by its versao attribute. The one-argument ValidarXML then has a location to follow.
    static std::string Naming(const std::string& xml, const std::string& location)
    {
        return StringReplaceAll(xml, "versao=\"3.00\">",
                                "versao=\"3.00\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                "xsi:schemaLocation=\"" + kCteNs + " " + location + "\">");
    }
    // Validation is switched on and the error list is filled in advance. Each test can then prove
    // that the list is emptied, and not just left empty, on every call.
    void SetUp() override
    {
        ServiceTest::SetUp();
        cte.SetValidarEsquemaAntesEnvio(true);
        cte.SetDiretorioEsquemas(SchemaDir());
        cte.ErrosValidador()->SetText("erro antigo");
    }

    TestCTe cte;
};

TEST_F(ValidationTest, SwitchedOffItOnlyEmptiesTheErrors)
{
    // When switched off, ValidarXML neither parses nor raises, even on text that is not XML, but
    // it still clears the earlier errors.
    cte.SetValidarEsquemaAntesEnvio(false);
    cte.ValidarXML(ThreeErrors(), kCteNs, Xsd());
    EXPECT_EQ(cte.ErrosValidador()->Count(), 0);
    cte.ErrosValidador()->SetText("erro antigo");
    cte.ValidarXML("isto nem é XML");
    EXPECT_EQ(cte.ErrosValidador()->Count(), 0);
}

TEST_F(ValidationTest, AValidDocumentLeavesNoErrors)
{
    // Both entry points are checked: the explicit namespace and schema file, and the one-argument
    // form that takes the schema from the document itself.
    cte.ValidarXML(Valid(), kCteNs, Xsd());
    EXPECT_EQ(cte.ErrosValidador()->Count(), 0);
    cte.ErrosValidador()->SetText("erro antigo");
    cte.ValidarXML(Naming(Valid(), "retEnviCTe_v3.00.xsd"));
    EXPECT_EQ(cte.ErrosValidador()->Count(), 0);
}

TEST_F(ValidationTest, EveryErrorIsListedAndTheFirstRaised)
{
    // Both entry points must give the same result: one exception for the whole document and every
    // error listed.
    for (const bool byLocation : {false, true}) {
        SCOPED_TRACE(byLocation ? "by the document's schema location" : "by the schema file");
        try {
            if (byLocation)
                cte.ValidarXML(Naming(ThreeErrors(), "retEnviCTe_v3.00.xsd"));
            else
                cte.ValidarXML(ThreeErrors(), kCteNs, Xsd());
            FAIL() << "no exception";
        } catch (const EqvtCTeSchemaValidationException& e) {
            // The message carries a summary line and only the first error (tpAmb). The full set is
            // in ErrosValidador.
            EXPECT_THAT(e.Message(), HasSubstr("O arquivo contém 1 ou mais erros no de validação de esquema"));
            EXPECT_THAT(e.Message(), HasSubstr("tpAmb"));
        }
        // The list holds all three errors in document order, so validation does not stop at the
        // first one.
        const std::vector<std::string> errors = Lines(*cte.ErrosValidador());
        ASSERT_EQ(errors.size(), 3u);
        EXPECT_THAT(errors[0], HasSubstr("tpAmb"));
        EXPECT_THAT(errors[1], HasSubstr("cStat"));
        EXPECT_THAT(errors[2], HasSubstr("tMed"));
    }
}

TEST_F(ValidationTest, ADocumentsSchemaLocationIsFollowedOnlyInsideTheSchemaFolder)
{
    // These are refused in turn: a web address, a relative path that climbs out of the folder, an
    // absolute path even when it lies inside the folder, a file URL, and a name with no such file.
    // Each is refused before any schema is loaded.
    const std::vector<std::string> refused = {
        "http://www.portalfiscal.inf.br/cte/retEnviCTe_v3.00.xsd",
        "../3.00a/retEnviCTe_v3.00a.xsd",
        SchemaDir() + "retEnviCTe_v3.00.xsd",
        "file:///etc/passwd",
        "naoexiste_v3.00.xsd",
    };
    for (const std::string& location : refused) {
        SCOPED_TRACE(location);
        EXPECT_THROW(cte.ValidarXML(Naming(Valid(), location)), EqvtCTeSchemaValidationException);
        const std::vector<std::string> errors = Lines(*cte.ErrosValidador());
        // A refusal is a single error line that names the offending location, so it is reported
        // like any other validation result.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_THAT(errors[0], HasSubstr("names no file inside the schema folder"));
        EXPECT_THAT(errors[0], HasSubstr(location));
    }
    // A relative name that stays inside the folder is followed.
    cte.SetDiretorioEsquemas(test::SharedDir() + "schemas/");
    cte.ValidarXML(Naming(Valid(), "3.00/retEnviCTe_v3.00.xsd"));
    EXPECT_EQ(cte.ErrosValidador()->Count(), 0);
}

TEST_F(ValidationTest, AMissingSchemaFileIsNotAValidationResult)
{
    // A missing schema file raises file-not-found instead of a validation exception. The prefilled
    // errors are still cleared, so nothing stale is left.
    EXPECT_THROW(cte.ValidarXML(Valid(), kCteNs, temp.File("nada.xsd")), EqvtCTeFileNotFoundException);
    EXPECT_EQ(cte.ErrosValidador()->Count(), 0);
}

// --- exchange logs -------------------------------------------------------------------------------------

class LogTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // 5 March 2024, 08:09:07.045
        SetClock([] { return EncodeDateTime(2024, 3, 5, 8, 9, 7, 45); });
        // Both handlers write each event as one string in the order fired. OnLog receives the full
        // path, while OnLogContent receives the bare name and the content.
        cte.SetOnLog([this](const std::string& aNome, const std::string& aID, const std::string& aFileName) {
            events.push_back("OnLog " + aNome + " " + aID + " " + aFileName);
        });
        cte.SetOnLogContent([this](const std::string& aNome, const std::string& aID, const std::string& aFileName,
                                   const std::string& aContent) {
            events.push_back("OnLogContent " + aNome + " " + aID + " " + aFileName + " " + aContent);
        });
    }
    // The default log folder, which the first Log call creates inside the test folder.
    std::string LogFolder() const { return temp.Path() + "Log/"; }

    TestCTe cte;
    std::vector<std::string> events;
};

TEST_F(LogTest, OwnNamesCarryTheTimeTheIdAndTheKind)
{
    // The name is made of the date and time fields joined by '-', the id if it is not empty, the
    // kind, and ".xml". The millisecond is not padded, so 45 stays "45".
    EXPECT_EQ(cte.GetLogFileName("sit", ""), "2024-03-05-08-09-07-45-sit.xml");
    EXPECT_EQ(cte.GetLogFileName("sit", "123"), "2024-03-05-08-09-07-45-123-sit.xml");
    // At 999 milliseconds the field has three digits, so names within one second do not all have
    // the same length.
    SetClock([] { return EncodeDateTime(2024, 12, 31, 23, 59, 58, 999); });
    EXPECT_EQ(cte.GetLogFileName("env-lot", "35240312345678000199570010000000011000000010"),
              "2024-12-31-23-59-58-999-35240312345678000199570010000000011000000010-env-lot.xml");
}

TEST_F(LogTest, IdsFromOutsideMustBePlainFileNameParts)
{
    // Ids with path separators, a space, a newline or non-ASCII letters are refused. The same
    // check runs in GetLogFileName and in both forms of Log.
    for (const std::string id : {"../../etc/x", "a/b", "a\\b", "nome com espaço", "x\ny", "ação"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(cte.GetLogFileName("sit", id), EqvtCTeLogException);
        EXPECT_THROW(cte.Log("<a/>", "sit", id), EqvtCTeLogException);
        EXPECT_THROW(cte.Log("<a/>", "sit", id, "2024-sit.xml"), EqvtCTeLogException);
    }
    // A file name given by the caller is held to the same rule, so it cannot point outside the log
    // folder.
    EXPECT_THROW(cte.Log("<a/>", "sit", "", "../fora.xml"), EqvtCTeLogException);
    // Refusal comes before any other step: no folder is made, no handler is called and no last-log
    // path changes.
    EXPECT_FALSE(fs::exists(LogFolder()));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(cte.GetUltimoLogRetorno(), "");
}

TEST_F(LogTest, ContentIsWrittenWithCrLfAndNoByteOrderMark)
{
    struct Case {
        std::string content;
        std::string written;
    };
    // A lone LF or a lone CR becomes CR LF, and a missing final CR LF is added. Empty content
    // stays empty, with no line end added.
    const std::vector<Case> cases = {
        {"<a/>", "<a/>\r\n"},
        {"<a>\n<b>ç</b>\n</a>", "<a>\r\n<b>ç</b>\r\n</a>\r\n"},
        {"<a>\r<b/>\r\n</a>\r\n", "<a>\r\n<b/>\r\n</a>\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Every pass asks for the same name. Since the previous pass's file already exists, the
        // name returned differs, so the test reads back the returned name, not the one asked for.
        const std::string name = cte.Log(c.content, "sit", "", "2024-03-05-08-09-07-45-sit.xml");
        EXPECT_EQ(ReadAll(LogFolder() + name), c.written);
    }
}

// Components of one process (or several processes) share the log folder: a
// log of the same kind and id in the same millisecond takes the next free
// millisecond instead of replacing the other, and its name is the one given
// back, kept and told to the handlers.
TEST_F(LogTest, ALogNeverReplacesAFile)
{
    fs::create_directories(LogFolder());
    // A file under the exact name that the fixed clock would produce, as if written by another
    // component.
    WriteAll(LogFolder() + "2024-03-05-08-09-07-45-1-env-lot.xml", "de outro processo");
    // Millisecond 45 is taken, so the log moves to 46 and the returned name is the one really
    // written.
    EXPECT_EQ(cte.Log("<a/>", "env-lot", "1"), "2024-03-05-08-09-07-46-1-env-lot.xml");
    // Asking explicitly for the 45 name also steps forward. It passes 46, now taken as well, and
    // lands on 47.
    EXPECT_EQ(cte.Log("<b/>", "env-lot", "1", cte.GetLogFileName("env-lot", "1")),
              "2024-03-05-08-09-07-47-1-env-lot.xml");
    EXPECT_EQ(ReadAll(LogFolder() + "2024-03-05-08-09-07-45-1-env-lot.xml"), "de outro processo");
    EXPECT_EQ(ReadAll(LogFolder() + "2024-03-05-08-09-07-46-1-env-lot.xml"), "<a/>\r\n");
    EXPECT_EQ(ReadAll(LogFolder() + "2024-03-05-08-09-07-47-1-env-lot.xml"), "<b/>\r\n");
    // env-lot counts as a request, so the last request path is updated to the full path of the
    // stepped name.
    EXPECT_EQ(cte.GetUltimoLogEnvio(), LogFolder() + "2024-03-05-08-09-07-47-1-env-lot.xml");
    // Each Log fires two events, so the second call's pair is at positions 2 and 3 and carries the
    // stepped name, not the one asked for.
    EXPECT_EQ(events.at(2), "OnLog env-lot 1 " + LogFolder() + "2024-03-05-08-09-07-47-1-env-lot.xml");
    EXPECT_EQ(events.at(3), "OnLogContent env-lot 1 2024-03-05-08-09-07-47-1-env-lot.xml <b/>");

    // The next millisecond carries into the second; with logs off nothing is
    // written and the name asked for is the name given.
    SetClock([] { return EncodeDateTime(2024, 12, 31, 23, 59, 59, 999); });
    // The last millisecond of a year is taken. One more millisecond carries through seconds,
    // minutes, hours, days and months into the first millisecond of the next year, written as "0".
    WriteAll(LogFolder() + "2024-12-31-23-59-59-999-sta.xml", "");
    EXPECT_EQ(cte.Log("<c/>", "sta", ""), "2025-01-01-00-00-00-0-sta.xml");
    cte.SetSalvarLogsEmDisco(false);
    // With disk logging off, the existing file makes no difference: nothing steps, and the name
    // asked for comes back.
    EXPECT_EQ(cte.Log("<c/>", "sta", ""), "2024-12-31-23-59-59-999-sta.xml");
}

TEST_F(LogTest, RequestsAndAnswersAreKeptApart)
{
    struct Case {
        std::string kind;
        bool request;
    };
    // In these cases, kinds starting "ped-", "envi-" or "env-" count as requests and the others as
    // answers.
    const std::vector<Case> cases = {{"ped-sit", true}, {"sit", false},     {"envi-dfe", true},
                                     {"ret-dfe", false}, {"env-lot", true}, {"rec", false},
                                     {"ped-eve", true},  {"eve", false}};
    for (const bool onDisk : {true, false}) {
        cte.SetSalvarLogsEmDisco(onDisk);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.kind + (onDisk ? " on disk" : " off"));
            // Both last-log paths are set to a marker, so it can be seen that exactly one of them
            // is replaced for each kind.
            cte.SetUltimoLogEnvio("antes");
            cte.SetUltimoLogRetorno("antes");
            events.clear();
            const std::string name = "2024-03-05-08-09-07-45-42-" + c.kind + ".xml";
            // With disk logging off, the kept path and the OnLog path are the bare name, since no
            // file is written.
            const std::string folder = onDisk ? LogFolder() : "";
            cte.Log("<x/>", c.kind, "42");
            EXPECT_EQ(c.request ? cte.GetUltimoLogEnvio() : cte.GetUltimoLogRetorno(), folder + name);
            EXPECT_EQ(c.request ? cte.GetUltimoLogRetorno() : cte.GetUltimoLogEnvio(), "antes");
            EXPECT_EQ(events, (std::vector<std::string>{"OnLog " + c.kind + " 42 " + folder + name,
                                                        "OnLogContent " + c.kind + " 42 " + name + " <x/>"}));
            EXPECT_EQ(fs::exists(LogFolder() + name), onDisk);
            // Removing the file keeps the disk-off pass honest. Otherwise a file left by the
            // disk-on pass under the same name would look as if it had been written.
            fs::remove(LogFolder() + name);
        }
    }
}

TEST_F(LogTest, WithoutHandlersLogsAreStillWritten)
{
    // A second component with no handlers writes into the same shared log folder, showing that
    // handlers are optional.
    TestCTe quiet;
    quiet.Log("<a/>", "sta", "");
    EXPECT_EQ(quiet.GetUltimoLogRetorno(), LogFolder() + "2024-03-05-08-09-07-45-sta.xml");
    EXPECT_EQ(ReadAll(quiet.GetUltimoLogRetorno()), "<a/>\r\n");
}

TEST_F(LogTest, AFolderThatCannotBeMadeRaisesBeforeAnything)
{
    WriteAll(temp.File("arquivo"), "não é pasta");
    // The path runs through a regular file, so the log folder cannot be created beneath it.
    cte.SetDiretorioLog("arquivo\\Log\\");
    try {
        cte.Log("<a/>", "sit", "1");
        FAIL() << "no exception";
    } catch (const EqvtCTeLogException& e) {
        // The message names the resolved folder. The failure happens before a name is made, any
        // event fires or anything is kept.
        EXPECT_EQ(e.Message(), "Diretório de log não pode ser criado ou está vazio: " + temp.Path() + "arquivo/Log/");
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(cte.GetUltimoLogRetorno(), "");
}

TEST_F(LogTest, AFailedWriteRaisesAndIsNotCounted)
{
    // A folder where the file should go, under a name that is no log name
    // to step from: the write fails even for root.
    fs::create_directories(LogFolder() + "fixo-sit.xml");
    // The failure here comes from the write itself and surfaces as EInOutError, not as a log
    // exception.
    EXPECT_THROW(cte.Log("<a/>", "sit", "1", "fixo-sit.xml"), EInOutError);
    // A failed write fires no event and leaves the last answer path untouched, so nothing points
    // at a file that does not exist.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(cte.GetUltimoLogRetorno(), "");
    // Nothing half-written is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(LogFolder()), fs::directory_iterator()), 1);
}

TEST_F(LogTest, AHandlerThatRaisesStopsTheSecondEvent)
{
    // This replaces the recording OnLog from SetUp with one that raises.
    cte.SetOnLog([](const std::string&, const std::string&, const std::string&) {
        throw EqvtCTeException("o anfitrião recusou");
    });
    // The handler's exception passes through Log unchanged.
    EXPECT_THROW(cte.Log("<a/>", "sit", "1"), EqvtCTeException);
    EXPECT_TRUE(events.empty());
    // The file was written and its path kept before OnLog ran. Only the events after the raising
    // handler are lost.
    EXPECT_EQ(cte.GetUltimoLogRetorno(), LogFolder() + "2024-03-05-08-09-07-45-1-sit.xml");
}

TEST_F(LogTest, LogsTheServerWritesReachTheSameEvent)
{
    cte.SetSalvarLogsEmDisco(false);
    // The server's SaveLog goes through the component's own bookkeeping. With disk logging off it
    // writes no file and raises only OnLogContent, and the empty id leaves two spaces in the
    // event.
    const std::string name = cte.GetMirelUtils().SaveLog(LogFolder(), "ped-sta", "", "<consStatServCte/>");
    EXPECT_EQ(name, "2024-03-05-08-09-07-45-ped-sta.xml");
    EXPECT_EQ(events, std::vector<std::string>{"OnLogContent ped-sta  " + name + " <consStatServCte/>"});
    EXPECT_FALSE(fs::exists(LogFolder() + name));
}

// --- the automation server's objects and the settings push ------------------------------------------

TEST_F(ServiceTest, EveryAccessPushesTheWholeSettingsInOrder)
{
    TestCTe cte;
    TqvtEmailSettings& mail = *cte.GetEmailSettings();
    mail.SetAssunto("CT-e");
    mail.SetAutenticacao(true);
    mail.SetCC("cc@exemplo.com.br");
    mail.SetCCo("cco@exemplo.com.br");
    mail.SetEmailRemetente("emissor@exemplo.com.br");
    mail.SetEmailDestinatario("nao-vai@exemplo.com.br");
    mail.SetMensagem("Segue o CT-e");
    mail.SetPorta(587);
    mail.SetSenha("senha-smtp");
    mail.SetServidorSmtp("smtp.exemplo.com.br");
    mail.SetTimeOut(30000);
    mail.SetUsuario("emissor");
    mail.SetConteudoHtml(true);
    cte.SetPinCode("1234");
    cte.SetProxy("proxy.exemplo.com.br:3128");
    cte.SetConexaoSegura(true);
    cte.SetTimeOut(15000);
    cte.SetSenha("senha-proxy");
    cte.SetUsuario("usuario-proxy");
    cte.SetDiretorioTemplates("Templates");
    cte.SetIgnoreInvalidCertificates(true);
    cte.SetTipoCertificado(ckMemory);
    cte.SetCaminhoCertificado("certificado.pfx");
    cte.SetSenhaCertificado("senha-pfx");
    cte.SetDiagnosticMode(false);
    // A line added straight to the list does not become the pushed certificate name, which stays
    // empty below.
    cte.NomeCertificado()->Add("sem verificação");  // adding lines checks nothing

    // Each setting is in the server right after its step, with the value of
    // the component at that moment.
    std::vector<std::string> wrong;
    // Called after each push step with that step's target. The map is rebuilt from the server's
    // current state each time, and a target that is missing from the map or does not hold is
    // recorded as wrong.
    cte.onPushed = [&](const std::string& target, TqvtMirelX& mirel) {
        const IHttpSettings& http = mirel.HttpSettings();
        const ISignerSettings& signer = mirel.SignerSettings();
        const IEmailSettings& email = mirel.EmailSettings();
        const std::map<std::string, bool> holds = {
            {"EmailSettings.Subject", email.Subject() == "CT-e"},
            {"EmailSettings.Authentication", email.Authentication()},
            {"EmailSettings.CC", email.CC() == "cc@exemplo.com.br"},
            {"EmailSettings.BCC", email.BCC() == "cco@exemplo.com.br"},
            {"EmailSettings.SenderEmail", email.SenderEmail() == "emissor@exemplo.com.br"},
            {"EmailSettings.Message", email.Message() == "Segue o CT-e"},
            {"EmailSettings.Port", email.Port() == 587},
            {"EmailSettings.Password", email.Password() == "senha-smtp"},
            {"EmailSettings.Server", email.Server() == "smtp.exemplo.com.br"},
            {"EmailSettings.Timeout", email.Timeout() == 30000},
            {"EmailSettings.Login", email.Login() == "emissor"},
            {"EmailSettings.isContentHTML", email.IsContentHTML()},
            {"HttpSettings.Pincode", http.Pincode() == "1234"},
            {"SignerSettings.Pincode", signer.Pincode() == "1234"},
            {"HttpSettings.Proxy", http.Proxy() == "proxy.exemplo.com.br:3128"},
            {"HttpSettings.SecuredConnection", http.SecuredConnection()},
            {"HttpSettings.Timeout", http.Timeout() == 15000},
            {"HttpSettings.ProxyPassword", http.ProxyPassword() == "senha-proxy"},
            {"HttpSettings.ProxyUser", http.ProxyUser() == "usuario-proxy"},
            {"SignerSettings.CertificateName", signer.CertificateName().empty()},
            {"HttpSettings.CertificateName", http.CertificateName().empty()},
            {"SignerSettings.AllowedElementsFile",
             signer.AllowedElementsFile() == temp.Path() + "elementospermitidos.bin"},
            {"HttpSettings.IgnoreInvalidCertificates", http.IgnoreInvalidCertificates()},
            {"SignerSettings.CertificateType", signer.CertificateType() == 0},
            {"HttpSettings.CertificateType", http.CertificateType() == 0},
            {"HttpSettings.CertificatePath", http.CertificatePath() == "certificado.pfx"},
            {"SignerSettings.CertificatePath", signer.CertificatePath() == "certificado.pfx"},
            {"HttpSettings.CertificatePassword", http.CertificatePassword() == "senha-pfx"},
            {"SignerSettings.CertificatePassword", signer.CertificatePassword() == "senha-pfx"},
            {"DiagnosticMode", !mirel.DiagnosticMode()},
        };
        auto found = holds.find(target);
        if (found == holds.end() || !found->second)
            wrong.push_back(target);
    };
    // The expected sequence has 30 steps: twelve email settings, then the PIN, proxy, connection,
    // certificate settings, and diagnostic mode last.
    const std::vector<std::string> order = {
        "EmailSettings.Subject", "EmailSettings.Authentication", "EmailSettings.CC", "EmailSettings.BCC",
        "EmailSettings.SenderEmail", "EmailSettings.Message", "EmailSettings.Port", "EmailSettings.Password",
        "EmailSettings.Server", "EmailSettings.Timeout", "EmailSettings.Login", "EmailSettings.isContentHTML",
        "HttpSettings.Pincode", "SignerSettings.Pincode", "HttpSettings.Proxy", "HttpSettings.SecuredConnection",
        "HttpSettings.Timeout", "HttpSettings.ProxyPassword", "HttpSettings.ProxyUser",
        "SignerSettings.CertificateName", "HttpSettings.CertificateName", "SignerSettings.AllowedElementsFile",
        "HttpSettings.IgnoreInvalidCertificates", "SignerSettings.CertificateType", "HttpSettings.CertificateType",
        "HttpSettings.CertificatePath", "SignerSettings.CertificatePath", "HttpSettings.CertificatePassword",
        "SignerSettings.CertificatePassword", "DiagnosticMode"};

    // The first access creates the server object and pushes everything, so the settings are in
    // place before the caller uses it.
    TqvtMirelX& mirel = cte.GetMirel();
    EXPECT_EQ(cte.pushed, order);
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(mirel.SignerSettings().AllowedTransformations(), 3);
    EXPECT_EQ(mirel.EmailSettings().Timeout(), 30000);

    // The second access pushes everything again: nothing is ever stale.
    cte.pushed.clear();
    // A second access repeats the whole push, so a setting changed between accesses always reaches
    // the server.
    cte.GetMirel();
    EXPECT_EQ(cte.pushed, order);
    // The object is created once and handed out again on later accesses.
    EXPECT_EQ(&cte.GetMirel(), &mirel);

    // An emptied path or password is not pushed: the earlier one stays.
    cte.SetCaminhoCertificado("");
    cte.SetSenhaCertificado("");
    cte.SetProxy("");
    // The check handler is removed because its expected values no longer match the emptied
    // settings.
    cte.onPushed = nullptr;
    cte.pushed.clear();
    cte.GetMirel();
    EXPECT_EQ(cte.pushed.size(), order.size() - 4);
    EXPECT_EQ(std::count(cte.pushed.begin(), cte.pushed.end(), "HttpSettings.CertificatePath"), 0);
    EXPECT_EQ(mirel.HttpSettings().CertificatePath(), "certificado.pfx");
    EXPECT_EQ(mirel.SignerSettings().CertificatePassword(), "senha-pfx");
    EXPECT_EQ(mirel.HttpSettings().Proxy(), "");
}

TEST_F(ServiceTest, EscapeGivesBackQuotesTheServerEscapedTwice)
{
    TestCTe cte;
    // A plain ampersand is escaped once.
    EXPECT_EQ(cte.Escape("A & B"), "A &amp; B");
    // Quotes that arrive escaped twice are brought back to a single escape, not fully unescaped.
    EXPECT_EQ(cte.Escape("&amp;quot;aspas&amp;quot;"), "&quot;aspas&quot;");
}

// --- certificates -------------------------------------------------------------------------------------------

class CertificateTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // Every certificate test starts from the valid client file and its password, and single
        // cases replace them.
        cte.SetCaminhoCertificado(pki.ClientP12());
        cte.SetSenhaCertificado(test::TestPki::ClientPassword());
    }
    /// The message of the certificate check for `name`, or "" when it passes.
    std::string CheckMessage(const std::string& name)
    {
        try {
            cte.NomeCertificado()->SetText(name);
            return "";
        } catch (const EqvtCTeCertStoreException& e) {
            return e.Message();
        }
    }

    // Declared before pki so that the folder exists when pki is built, since members are built in
    // declaration order. cte is built last of the three.
    test::TempFolder pkiFolder;
    test::TestPki pki{pkiFolder.Path()};
    TestCTe cte;
};

TEST_F(CertificateTest, SettingTheNameChecksTheCertificateAtOnce)
{
    std::vector<std::string> seen;
    // The handler gets the name by reference and sees it before the server names are set.
    cte.SetOnCheckCertificate([&](std::string& name) {
        seen.push_back(name);
        name = "outro nome";  // not passed back to the server
    });
    EXPECT_EQ(CheckMessage(test::TestPki::ClientCn()), "");
    EXPECT_EQ(seen, std::vector<std::string>{test::TestPki::ClientCn()});
    // The checked name goes into both the signing and the HTTP settings.
    EXPECT_EQ(cte.SignerSettingsCertificateName(), test::TestPki::ClientCn());
    EXPECT_EQ(cte.HttpSettingsCertificateName(), test::TestPki::ClientCn());
    EXPECT_GT(cte.GetVencimentoCertificado(), Now());

    TStringList names;
    names.Add("antigo");
    // Listing replaces what the list held, so the earlier entry is gone and only the one test
    // certificate remains.
    cte.ListarCertificados(&names);
    EXPECT_EQ(Lines(names), std::vector<std::string>{test::TestPki::ClientCn()});

    // An empty name clears both names and checks nothing.
    seen.clear();
    // An empty name skips the handler and the check but still clears both server names.
    EXPECT_EQ(CheckMessage(""), "");
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(cte.SignerSettingsCertificateName(), "");
    EXPECT_EQ(cte.HttpSettingsCertificateName(), "");
}

TEST_F(CertificateTest, UnusableCertificatesFailTheirCheck)
{
    struct Case {
        std::string what;
        std::string file;
        std::string password;
        std::string name;
    };
    const std::string password = test::TestPki::ClientPassword();
    // Each case breaks one condition: an expired certificate, a missing private key, a wrong
    // password, or no file at all.
    const std::vector<Case> cases = {
        {"expired", pki.ExpiredP12(), password, test::TestPki::ExpiredCn()},
        {"no private key", pki.NoKeyP12(), password, test::TestPki::NoKeyCn()},
        {"wrong password", pki.ClientP12(), "senha-errada-987", test::TestPki::ClientCn()},
        {"missing file", pkiFolder.File("nada.p12"), password, test::TestPki::ClientCn()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cte.SetCaminhoCertificado(c.file);
        cte.SetSenhaCertificado(c.password);
        const std::string message = CheckMessage(c.name);
        EXPECT_NE(message, "");
        // A failure message never carries the password used.
        EXPECT_THAT(message, Not(HasSubstr(c.password)));
        // The name stays set although its check failed.
        EXPECT_EQ(cte.SignerSettingsCertificateName(), c.name);
        // An explicit check raises again for the same settings, so a failure is not remembered and
        // cleared.
        EXPECT_THROW(cte.CheckCertificate(), EqvtCTeCertStoreException);
    }
    // Neither password reached the exception log.
    const std::string log = ReadAll(temp.File("cte_exception.log"));
    // The certificate failures were logged by class name, and neither password appears anywhere in
    // the log.
    EXPECT_THAT(log, HasSubstr("EqvtCTeCertStoreException"));
    EXPECT_THAT(log, Not(HasSubstr(password)));
    EXPECT_THAT(log, Not(HasSubstr("senha-errada-987")));
}

TEST_F(CertificateTest, ListingNeedsAList)
{
    try {
        // A null list is refused with a parameter error before any certificate store is opened.
        cte.ListarCertificados(nullptr);
        FAIL() << "no exception";
    } catch (const EqvtCTeCheckParams& e) {
        EXPECT_EQ(e.Message(), "A lista do certificado não foi instanciada. ");
    }
}

TEST_F(CertificateTest, KindsThatCannotExistHereFailClearly)
{
    // The smart-card kind cannot be used here. Setting a name raises a store error, and reading
    // the expiry raises the base exception.
    cte.SetTipoCertificado(ckSmartCard);
    EXPECT_THROW(cte.NomeCertificado()->SetText(test::TestPki::ClientCn()), EqvtCTeCertStoreException);
    EXPECT_THROW(cte.GetVencimentoCertificado(), EqvtCTeException);
}

// --- telemetry -----------------------------------------------------------------------------------------------

class RecordingSink : public ITelemetrySink {
public:
    // Keeps every report so that its order and fields can be compared.
    void Send(const TelemetryReport& report) override { reports.push_back(report); }
    std::vector<TelemetryReport> reports;
};

class FailingSink : public ITelemetrySink {
public:
    // EOleException is the kind of failure that the component catches and logs as a failed report.
    void Send(const TelemetryReport&) override { throw EOleException("coletor fora do ar"); }
};

class BrokenSink : public ITelemetrySink {
public:
    // Any other exception type is not treated as a failed report and passes through.
    void Send(const TelemetryReport&) override { throw std::logic_error("defeito do coletor"); }
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Reports share a fixed field order: the company number, the document and product, the action, the
// state, then the report's own fields, and finally the product and layout versions.
Fields Expected(const std::string& cnpj, const std::string& action, const Fields& own)
{
    Fields fields = {{"CNPJEM", cnpj}, {"Documento", "CTE"}, {"Produto", "COMPONENTE"}, {"Acao", action},
                     {"UF", "SP"}};
    fields.insert(fields.end(), own.begin(), own.end());
    fields.emplace_back("VersaoProduto", "11.1.52.5129");
    fields.emplace_back("VersaoManual", "3.00");
    return fields;
}

// Reading a status out of an answer costs a parse of it: it is read only
// for a report that goes out, which then carries what was read.
TEST_F(ServiceTest, AStatusForTelemetryIsReadOnlyForAReportThatGoesOut)
{
    TestCTe cte;
    cte.SetVersaoManualCustom(vm300);
    int reads = 0;
    // Counts the calls, so the test can tell whether the answer was parsed.
    const auto read = [&] {
        ++reads;
        return std::pair<std::string, std::string>("104", "Lote processado");
    };
    // With no sink set, no report goes out and the status is not read.
    cte.SendTelemetryCommunicationResult("ConsultarRecibo", read);
    EXPECT_EQ(reads, 0);
    auto sink = std::make_shared<RecordingSink>();
    cte.SetTelemetrySink(sink);
    cte.SetDiagnosticMode(false);
    // With a sink but diagnostic mode off, there is still no report, so there is still no read.
    cte.SendTelemetryCommunicationResult("ConsultarRecibo", read);
    EXPECT_EQ(reads, 0);
    cte.SetDiagnosticMode(true);
    // With both conditions met, the status is read exactly once and its two values go into the
    // report.
    cte.SendTelemetryCommunicationResult("ConsultarRecibo", read);
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(sink->reports.size(), 1u);
    EXPECT_EQ(sink->reports[0].fields,
              Expected("", "ConsultarRecibo", {{"Cstat", "104"}, {"Mensagem", "Lote processado"}}));
}

TEST_F(ServiceTest, TelemetryReportsReachTheHostsSinkInOrder)
{
    TestCTe cte;
    cte.SetVersaoManualCustom(vm300);
    auto sink = std::make_shared<RecordingSink>();
    cte.SetTelemetrySink(sink);
    // These secrets are set only so the test can prove they never reach a report.
    cte.SetPinCode("pin-secreto");
    cte.SetSenhaCertificado("senha-secreta");

    // The ping is sent before the company number is set, so its field is empty.
    cte.SendTelemetryPing("StatusDoServico");
    cte.SetCNPJ("12345678000199");
    cte.SendTelemetryTiming("StatusDoServico", 153, "SEFAZ");
    cte.SendTelemetryCommunicationResult("ConsultarCT", "100", "Autorizado o uso do CT-e");
    cte.SetCNPJ("");
    // After the number is cleared, an exception report fills it with zeros, while the other kinds
    // above keep the empty value.
    cte.SendTelemetryException("EnviarCT", "EqvtCTeException", "falhou");
    ASSERT_EQ(sink->reports.size(), 4u);
    EXPECT_EQ(sink->reports[0].kind, "Ping");
    EXPECT_EQ(sink->reports[0].fields, Expected("", "StatusDoServico", {}));
    EXPECT_EQ(sink->reports[1].fields,
              Expected("12345678000199", "StatusDoServico", {{"TempoDuracao", "153"}, {"OrigemTempo", "SEFAZ"}}));
    EXPECT_EQ(sink->reports[2].fields, Expected("12345678000199", "ConsultarCT",
                                                {{"Cstat", "100"}, {"Mensagem", "Autorizado o uso do CT-e"}}));
    EXPECT_EQ(sink->reports[3].fields, Expected("00000000000000", "EnviarCT",
                                                {{"ClasseExcecao", "EqvtCTeException"}, {"Mensagem", "falhou"}}));
    // Reports are serialized to JSON, and no secret appears in any of them.
    for (const TelemetryReport& report : sink->reports) {
        const std::string json = TelemetryReportToJson(report);
        EXPECT_THAT(json, Not(HasSubstr("pin-secreto")));
        EXPECT_THAT(json, Not(HasSubstr("senha-secreta")));
    }

    sink->reports.clear();
    // With diagnostic mode off, nothing is sent and not even the error-log folder is made.
    cte.SetDiagnosticMode(false);
    cte.SendTelemetryPing("StatusDoServico");
    cte.SendTelemetryException("EnviarCT", "EqvtCTeException", "falhou");
    EXPECT_TRUE(sink->reports.empty());
    EXPECT_FALSE(fs::exists(temp.File("LogErro")));
}

TEST_F(ServiceTest, AFailedReportLeavesOneLineAndTheOperationGoesOn)
{
    SetClock([] { return EncodeDateTime(2024, 3, 5, 8, 9, 7, 45); });
    TestCTe cte;
    cte.SetTelemetrySink(std::make_shared<FailingSink>());
    // The sink's EOleException is caught, and both calls return normally.
    EXPECT_NO_THROW(cte.SendTelemetryPing("StatusDoServico"));
    EXPECT_NO_THROW(cte.SendTelemetryTiming("StatusDoServico", 10, "SEFAZ"));
    // Three parts ending in an empty one mean two lines, one per failed report, each ending in CR
    // LF.
    const std::vector<std::string> lines = SplitCrLf(ReadAll(temp.File("LogErro/cte_exception.log")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "");
    for (int i = 0; i < 2; ++i) {
        // The time stamp pads the millisecond to three digits ("045"), unlike the log file names,
        // which write "45".
        EXPECT_THAT(lines[i], ::testing::StartsWith("[05/03/2024 08:09:07:045] "));
        EXPECT_THAT(lines[i], ::testing::EndsWith(
                                  " - TqvtCTe : Ocorreu um problema ao enviar dados para telemetria: coletor fora do ar"));
    }
    // The exception classes' own log got no line of it.
    EXPECT_FALSE(fs::exists(temp.File("cte_exception.log")));
}

TEST_F(ServiceTest, AFaultThatIsNoReportFailurePassesOn)
{
    TestCTe cte;
    cte.SetTelemetrySink(std::make_shared<BrokenSink>());
    // A logic_error is not taken as a failed report. It passes out of the ping and no failure line
    // is written.
    EXPECT_THROW(cte.SendTelemetryPing("StatusDoServico"), std::logic_error);
    EXPECT_FALSE(fs::exists(temp.File("LogErro/cte_exception.log")));
}

TEST_F(ServiceTest, AFailureLineThatCannotBeWrittenStillLetsTheOperationGoOn)
{
    TestCTe cte;
    cte.SetTelemetrySink(std::make_shared<FailingSink>());
    cte.SetDiretorioLogErro("Erros");
    // A folder sits where the failure line's file should go, so writing the line fails.
    fs::create_directories(temp.File("Erros/cte_exception.log"));  // a folder where the file should be
    EXPECT_NO_THROW(cte.SendTelemetryPing("StatusDoServico"));
    // The xpath form of the result report also keeps going. Its failure line cannot be written
    // either, and the error stays inside the component.
    EXPECT_NO_THROW(cte.SendTelemetryCommunicationResultXpath("EnviarCT", "<retEnviCte/>",
                                                              "//*[local-name()=\"retEnviCte\"]"));
}

} // namespace
} // namespace qvt
