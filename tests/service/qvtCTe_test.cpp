// The main component: a fresh component's defaults, the setters that carry
// values on, the operation frame per operation class, the state number, the
// access keys, templates and schema look-ups, the server lists (names by
// mode, addresses, refresh against a local HTTPS endpoint) and the
// configuration INI (loading, saving, checking).

#include "service/ServiceFixture.h"
#include "service/qvtCTe.h"
#include "dataentry/CTeDataSetTestHelpers.h"

#include "foundations/qvtCTeException.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/TelemetrySink.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "support/Environment.h"
#include "support/FileModes.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"
#include "support/TestZip.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

namespace qvt {
namespace {

using test::ReadAll;
using test::WriteAll;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

/// Keeps every usage report.
class RecordingSink : public ITelemetrySink {
public:
    // Each report is appended in the order the component sends it, so Summary and Field index the
    // same sequence, and a test can compare the whole ordered list of pings and exception reports.
    void Send(const TelemetryReport& report) override { reports.push_back(report); }

    std::string Field(size_t index, const std::string& name) const
    {
        for (const auto& [key, value] : reports.at(index).fields)
            if (key == name)
                return value;
        return "<none>";
    }
    /// "Ping:Action" or "Exception:Action:Class:Message" for each report.
    std::vector<std::string> Summary() const
    {
        std::vector<std::string> lines;
        for (size_t i = 0; i < reports.size(); ++i) {
            // The action field follows the kind, so a ping for StatusDoServico becomes
            // "Ping:StatusDoServico".
            std::string line = reports[i].kind + ":" + Field(i, "Acao");
            // Only exception reports add the class and message, giving for example
            // "Exception:StatusDoServico:EConvertError:falha"; pings stay two-part.
            if (reports[i].kind == "Exception")
                line += ":" + Field(i, "ClasseExcecao") + ":" + Field(i, "Mensagem");
            lines.push_back(line);
        }
        return lines;
    }

    // Left public so a test can clear it between table rows and read raw reports when Summary is
    // not enough.
    std::vector<TelemetryReport> reports;
};

/// The component with its protected parts opened to the tests.
class TestableCTe : public TqvtCTe {
public:
    using TqvtCTe::CopiaArquivo;
    using TqvtCTe::ExecutarOperacao;
    using TqvtCTe::GetMirel;
    using TqvtCTe::UpdateIniServidores;
};

/// What an operation let out: the class and the message, or "" for none.
struct Outcome {
    // Both fields are empty when the action returned normally, so an empty classe means nothing
    // was raised.
    std::string classe;
    std::string mensagem;
};

// Runs the action and catches only the library's Exception base, recording its class name and
// message. Anything else, such as std::runtime_error, propagates to the test framework, so a test
// that expects a foreign exception uses EXPECT_THROW instead.
Outcome Caught(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so a check for absence cannot abort the test.
bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Returns only the permission bits, so 0600 compares regardless of file type. If stat fails, the
// expectation records the path and the zero-initialised struct yields 0, which then fails the
// caller's own comparison as well.
unsigned FileMode(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Every test gets a new component wired to a recording sink. Relative names the component resolves
// are expected under temp.Path(), which the tests treat as the start-up folder.
class CTeTest : public test::ServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the component is created only after what the base
        // prepares.
        test::ServiceTest::SetUp();
        cte = std::make_unique<TestableCTe>();
        // The sink is attached before any call, so the very first ping of a test is already
        // recorded.
        cte->SetTelemetrySink(sink);
    }
    void TearDown() override
    {
        // The component is destroyed first. The process-wide encryption key that some
        // configuration tests set is then cleared, so no later test inherits encrypted saving.
        cte.reset();
        TqvtMirelUtils::ClearEncryptionKey();
        test::ServiceTest::TearDown();
    }

    // Shared with the component, while the fixture keeps its own handle to read what was sent.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<TestableCTe> cte;
};

// --- a fresh component ------------------------------------------------------------------------

TEST_F(CTeTest, AFreshComponentHasItsDefaults)
{
    // The expectations below pin every default a host sees before loading a configuration.
    // Changing any of them changes what an unconfigured component does.
    EXPECT_EQ(cte->ClassName(), "TqvtCTe");
    EXPECT_EQ(cte->MaxSizeLoteEnvio(), 500);
    EXPECT_EQ(cte->VersaoManual(), vm300);
    EXPECT_EQ(cte->VersaoManualStr(), "3.00");
    EXPECT_EQ(cte->GetVersaoManualCustom(), vm300);
    EXPECT_TRUE(cte->AnexarDactePDF());
    EXPECT_TRUE(cte->AtualizarArquivoServidores());
    EXPECT_EQ(cte->ModoOperacao(), moNormal);
    EXPECT_EQ(cte->GetMappingFileName(), "MappingCTe.txt");
    EXPECT_EQ(cte->GetDiretorioXmlTomadorServico(), "");
    EXPECT_EQ(cte->UF(), "SP");
    // The local list holds one "UF=number" line per state, 27 in all. ObterCodigoUF reads the
    // number after the equals sign.
    EXPECT_EQ(cte->GetLocalList()->Count(), 27);
    EXPECT_EQ(cte->GetLocalList()->Strings(0), "AC=12");
    EXPECT_EQ(cte->GetLocalList()->Strings(26), "TO=17");
    EXPECT_EQ(cte->GetTipoCertificado(), ckFile);
    EXPECT_FALSE(cte->GetConexaoSegura());
    EXPECT_EQ(cte->DacteSettings()->VersaoManual(), "3.00");
    EXPECT_EQ(cte->PrintSettings()->Count(), 0);
    EXPECT_EQ(cte->EnderecoAtualizacaoServidores(), "");
    // Nothing is read or written at construction.
    EXPECT_TRUE(fs::is_empty(temp.Path()));
}

TEST_F(CTeTest, ATimeOutOfZeroIsTheAutomationServersFiniteDefault)
{
    // Zero does not mean an unlimited wait: the HTTP settings report the library's finite default.
    // A non-zero value such as 1500 is passed through unchanged.
    EXPECT_EQ(cte->GetTimeOut(), 0);
    EXPECT_EQ(cte->GetMirel().HttpSettings().EffectiveTimeoutMs(), IHttpSettings::DefaultTimeoutMs);
    cte->SetTimeOut(1500);
    EXPECT_EQ(cte->GetMirel().HttpSettings().EffectiveTimeoutMs(), 1500);
}

TEST_F(CTeTest, TheLayoutVersionReachesTheBaseAndTheDacteSettings)
{
    // One call moves the layout version in both places, the enumeration kept by the base and the
    // text held by the DACTE settings.
    cte->SetVersaoManual(vm200);
    EXPECT_EQ(cte->GetVersaoManualCustom(), vm200);
    EXPECT_EQ(cte->DacteSettings()->VersaoManual(), "2.00");

    // Settings the host hands over follow later changes too.
    cte->SetDacteSettings(std::make_unique<TDacteSettings>(cte.get()));
    // The replacement settings were built with the component as owner, and later version changes
    // still reach them ("3.00a" here).
    cte->SetVersaoManual(vm300a);
    EXPECT_EQ(cte->DacteSettings()->VersaoManual(), "3.00a");
}

TEST_F(CTeTest, UFIsTheBaseStateAndRefusesAnUnknownOne)
{
    // The state is stored as the base's Local, so both UF() and GetLocal() read the same value.
    cte->SetUF("PR");
    EXPECT_EQ(cte->GetLocal(), "PR");
    // An unknown state raises with a message that names Local, not UF. The refusal leaves the
    // previous state ("PR") in place.
    const Outcome out = Caught([&] { cte->SetUF("XX"); });
    EXPECT_EQ(out.mensagem, "Valor inválido para Local: XX");
    EXPECT_EQ(cte->UF(), "PR");
}

TEST_F(CTeTest, TheServiceTakerFolderIsStoredAbsoluteAndCreated)
{
    // The relative text uses backslashes. It is stored as an absolute path under the start-up
    // folder, with forward slashes and a trailing delimiter, and the folder is created on the
    // spot.
    const std::string absolute = temp.Path() + "tomador/xml/";
    cte->SetDiretorioXmlTomadorServico("tomador\\xml");
    EXPECT_TRUE(IsFolder(absolute));
    EXPECT_EQ(cte->GetDiretorioXmlTomadorServico(), absolute);

    // The stored text again: nothing to do, so nothing is created.
    fs::remove(absolute);
    cte->SetDiretorioXmlTomadorServico(absolute);
    EXPECT_FALSE(IsFolder(absolute));
    // The relative text again differs from the stored one: the work is repeated.
    cte->SetDiretorioXmlTomadorServico("tomador\\xml");
    EXPECT_TRUE(IsFolder(absolute));

    // The getter recreates the last level when it went missing.
    fs::remove(absolute);
    EXPECT_EQ(cte->GetDiretorioXmlTomadorServico(), absolute);
    EXPECT_TRUE(IsFolder(absolute));
}

TEST_F(CTeTest, AServiceTakerFolderThatCannotBeCreatedIsRefused)
{
    // A plain file named "arquivo" makes "arquivo/sub" impossible to create, which forces the
    // creation failure below.
    WriteAll(temp.File("arquivo"), "");
    const Outcome out = Caught([&] { cte->SetDiretorioXmlTomadorServico("arquivo/sub"); });
    EXPECT_EQ(out.classe, "EqvtCTeDirNotFoundException");
    EXPECT_EQ(out.mensagem, "Não foi possível criar o diretório " + temp.Path() + "arquivo/sub/");
    // After the refusal nothing was stored, so the getter still returns the empty default.
    EXPECT_EQ(cte->GetDiretorioXmlTomadorServico(), "");
}

// --- the operation frame ------------------------------------------------------------------------

// The frame per operation class: each row names a policy, what reaches the
// caller when the work raises a library exception with the message "falha",
// where its log line goes, and the telemetry sent.
TEST_F(CTeTest, TheFrameReportsAndConvertsOrPassesOnPerOperationClass)
{
    // One row per policy. The work always raises EConvertError("falha"), and the row gives what
    // the caller catches, which log file must contain the converted line, and the exact telemetry
    // sequence.
    struct Row {
        const char* operacao;
        TPoliticaOperacao politica;
        std::string classe;
        std::string mensagem;
        std::string log; // exception log that gets the converted line ("" none)
        std::vector<std::string> telemetria;
    };
    // The error log sits under LogErro in the start-up folder, while the second one is the log
    // kept directly in the start-up folder.
    const std::string erro = "LogErro/cte_exception.log";
    const std::string inicio = "cte_exception.log";
    // Reading the table: kPoliticaConverteSemPing drops only the ping, and kPoliticaRepassa passes
    // EConvertError on unconverted and logs nothing under LogErro. ConsultarCT keeps "falha" for
    // the caller but reports "Erro ao consultar CT-e: falha", and LoadTemplate sends no telemetry
    // at all. CheckCertificate sends no ping and logs to cteeventos_exception.log.
    const std::vector<Row> rows = {
        {"StatusDoServico", kPoliticaConverte, "EqvtCTeException", "falha", erro,
         {"Ping:StatusDoServico", "Exception:StatusDoServico:EConvertError:falha"}},
        {"EnviarCT", kPoliticaConverteSemPing, "EqvtCTeException", "falha", erro,
         {"Exception:EnviarCT:EConvertError:falha"}},
        {"CancelarCTEvento", kPoliticaRepassa, "EConvertError", "falha", "",
         {"Ping:CancelarCTEvento", "Exception:CancelarCTEvento:EConvertError:falha"}},
        {"ConsultarCT", kPoliticaConsultarCT, "EqvtCTeException", "falha", erro,
         {"Ping:ConsultarCT", "Exception:ConsultarCT:EqvtCTeException:Erro ao consultar CT-e: falha"}},
        {"InutilizarCT", kPoliticaInutilizarCT, "EqvtCTeException", "falha", erro,
         {"Ping:InutilizarCT", "Exception:InutilizarCT:EqvtCTeException:falha"}},
        {"LoadTemplate", kPoliticaLoadTemplate, "EqvtCTeException", "falha", erro, {}},
        {"CheckCertificate", kPoliticaCheckCertificate, "EqvtCTeChecaCertificadoException", "falha",
         "LogErro/cteeventos_exception.log",
         {"Exception:CheckCertificate:EqvtCTeChecaCertificadoException:falha"}},
        {"AssinarXml", kPoliticaAssinarXml, "EqvtCTeSignatureException", "falha", erro,
         {"Ping:AssinarXml", "Exception:AssinarXml:EConvertError:falha"}},
        {"ValidarLoteParaEnvio", kPoliticaValidarLote, "EqvtCTeSchemaValidationException", "falha", inicio,
         {"Ping:ValidarLoteParaEnvio",
          "Exception:ValidarLoteParaEnvio:EqvtCTeSchemaValidationException:falha"}},
        {"DescompactarXMLZip", kPoliticaDescompactarXMLZip, "EqvtCteDescompactarXMLException",
         "Ocorreu um erro ao descompactar o XML: falha", inicio,
         {"Ping:DescompactarXMLZip", "Exception:DescompactarXMLZip:EqvtCteDescompactarXMLException:"
                                     "Ocorreu um erro ao descompactar o XML: falha"}},
        {"CarregarConfiguracoes", kPoliticaCarregarConfiguracoes, "EqvtCTeConfigINIException",
         "Erro ao carregar configurações: falha", erro,
         {"Exception:CarregarConfiguracoes:EqvtCTeConfigINIException:Erro ao carregar configurações: falha"}},
        {"SalvarConfiguracoes", kPoliticaSalvarConfiguracoes, "EqvtCTeConfigINIException",
         "Erro ao salvar configurações: falha", erro,
         {"Exception:SalvarConfiguracoes:EqvtCTeConfigINIException:Erro ao salvar configurações: falha"}},
    };
    // Each row starts clean: reports cleared, the LogErro folder and the start-up log removed, so
    // one row's log assertion cannot be satisfied by what an earlier row wrote.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operacao);
        sink->reports.clear();
        fs::remove_all(temp.Path() + "LogErro");
        fs::remove(temp.File("cte_exception.log"));

        const Outcome out = Caught([&] {
            // The lambda is declared to return int so the frame's result type is deduced, even
            // though its body only throws.
            cte->ExecutarOperacao(row.operacao, row.politica, []() -> int { throw EConvertError("falha"); });
        });
        EXPECT_EQ(out.classe, row.classe);
        EXPECT_EQ(out.mensagem, row.mensagem);
        EXPECT_EQ(sink->Summary(), row.telemetria);
        // A log line reads "Class : message" with the converted class. A row without a log instead
        // proves that no converted line was written under LogErro.
        if (!row.log.empty()) {
            EXPECT_THAT(ReadAll(temp.File(row.log)), HasSubstr(row.classe + " : " + row.mensagem));
        } else {
            EXPECT_FALSE(fs::exists(temp.File("LogErro/cte_exception.log")));
        }
    }
}

TEST_F(CTeTest, TheFrameReturnsTheResultAndLetsForeignExceptionsThrough)
{
    // On success the frame returns the work's value unchanged (7) after sending one ping.
    EXPECT_EQ(cte->ExecutarOperacao("CalculaChave", kPoliticaConverte, [] { return 7; }), 7);
    EXPECT_EQ(sink->Summary(), std::vector<std::string>{"Ping:CalculaChave"});

    sink->reports.clear();
    // An exception outside the library's hierarchy is not converted, logged or reported. The
    // caller gets the std::runtime_error itself, and the only telemetry is the ping sent before
    // the work ran.
    EXPECT_THROW(cte->ExecutarOperacao("CalculaChave", kPoliticaConverte,
                                       []() -> int { throw std::runtime_error("fora"); }),
                 std::runtime_error);
    EXPECT_EQ(sink->Summary(), std::vector<std::string>{"Ping:CalculaChave"});
}

TEST_F(CTeTest, AConvertedCTeExceptionLeavesTwoLogLines)
{
    // A CTe-family exception is converted too: the original class goes to the start-up folder's
    // log and the converted EqvtCTeException to the LogErro log, both carrying the same message
    // "interna".
    const Outcome out = Caught([&] {
        cte->ExecutarOperacao("StatusDoServico", kPoliticaConverte,
                              []() -> int { throw EqvtCTeCheckParams("interna"); });
    });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_THAT(ReadAll(temp.File("cte_exception.log")), HasSubstr("EqvtCTeCheckParams : interna"));
    EXPECT_THAT(ReadAll(temp.File("LogErro/cte_exception.log")), HasSubstr("EqvtCTeException : interna"));
}

TEST_F(CTeTest, WithDiagnosticModeOffTheFrameSendsNothing)
{
    // With diagnostic mode off the frame sends neither the ping nor the exception report, though
    // the exception still reaches the caller through Caught.
    cte->SetDiagnosticMode(false);
    Caught([&] {
        cte->ExecutarOperacao("StatusDoServico", kPoliticaConverte, []() -> int { throw EConvertError("x"); });
    });
    EXPECT_TRUE(sink->reports.empty());
}

// --- state numbers and access keys ---------------------------------------------------------------------

TEST_F(CTeTest, ObterCodigoUFGivesTheStateNumber)
{
    // The look-up ignores case, so "sp" and "SP" both give 35.
    EXPECT_EQ(cte->ObterCodigoUF("SP"), 35);
    EXPECT_EQ(cte->ObterCodigoUF("sp"), 35);
    EXPECT_EQ(cte->ObterCodigoUF("TO"), 17);
    // An unknown state is raised inside the frame, so the caller gets EqvtCTeException and
    // telemetry records it under the ObterCodigoUF action.
    const Outcome out = Caught([&] { cte->ObterCodigoUF("XX"); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, "UF não encontrada");
    EXPECT_EQ(sink->Summary().back(), "Exception:ObterCodigoUF:EqvtCTeException:UF não encontrada");

    // A state whose line carries no number is not found either.
    cte->GetLocalList()->Add("ZZ=abc");
    EXPECT_EQ(Caught([&] { cte->ObterCodigoUF("ZZ"); }).mensagem, "UF não encontrada");
}

TEST_F(CTeTest, TheEightArgumentKeyTakesTheCodeBeforeTheEmissionType)
{
    // The component's eight-argument form takes the numeric code before the emission type, while
    // the utility takes them the other way round. In the 44-character key, the character at offset
    // 34 is the emission type "4" and offsets 35 to 42 hold the eight-digit code "87654321".
    const std::string key = cte->CalculaChave("35", "2024-03-05", "12345678000195", "57", "1", "123", "87654321", "4");
    EXPECT_EQ(key, TqvtCTEUtils::CalculaChave("35", "2024-03-05", "12345678000195", "57", "1", "123", "4", "87654321"));
    EXPECT_EQ(key.substr(34, 1), "4");
    EXPECT_EQ(key.substr(35, 8), "87654321");

    // The seven-argument form, here with a nine-digit code, forwards its arguments in the same
    // order as the utility.
    EXPECT_EQ(cte->CalculaChave("35", "2010-03-05", "12345678000195", "57", "1", "123", "876543210"),
              TqvtCTEUtils::CalculaChave("35", "2010-03-05", "12345678000195", "57", "1", "123", "876543210"));
    // Each key calculation runs in the frame and sends its own ping, so two calls give two pings.
    EXPECT_EQ(sink->Summary(), (std::vector<std::string>{"Ping:CalculaChave", "Ping:CalculaChave"}));
}

TEST_F(CTeTest, AKeyThatCannotBeMadeReachesTheCallerConverted)
{
    // The expected text is taken from the utility itself, so the test follows its wording. The
    // punctuated CNPJ is what makes the key impossible, and the assertion proves it really failed.
    const std::string expected = Caught([] {
        TqvtCTEUtils::CalculaChave("35", "2024-03-05", "12.345.678/0001-95", "57", "1", "123", "4", "87654321");
    }).mensagem;
    ASSERT_FALSE(expected.empty());
    const Outcome out = Caught(
        [&] { cte->CalculaChave("35", "2024-03-05", "12.345.678/0001-95", "57", "1", "123", "87654321", "4"); });
    // The frame wraps the failure as EqvtCTeException but keeps the utility's message unchanged.
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, expected);
}

// --- templates and schemas ---------------------------------------------------------------------------------

TEST_F(CTeTest, TemplatesComeFromTheVersionAndStateFolder)
{
    // Templates are looked for under Templates/<layout version>/<state>/ in the start-up folder.
    const std::string folder = temp.Path() + "Templates/3.00/SP/";
    fs::create_directories(folder);
    WriteAll(folder + "status.xml", "<consStatServCte>São Paulo</consStatServCte>");
    // The loaded text comes back with the accented "ã" replaced by a plain "a".
    EXPECT_EQ(cte->LoadTemplate("status.xml"), "<consStatServCte>Sao Paulo</consStatServCte>");

    // Changing the state changes the folder searched. A missing template raises EqvtCTeException
    // naming the full path it tried.
    cte->SetUF("PR");
    const Outcome out = Caught([&] { cte->LoadTemplate("status.xml"); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, "Arquivo de template não encontrado: " + temp.Path() + "Templates/3.00/PR/status.xml");
    // No ping and no report for a template look-up.
    EXPECT_TRUE(sink->reports.empty());
}

// Builds the schema root; each test adds the version folder only when it writes a mapping or
// copies schemas.
class SchemaLookupTest : public CTeTest {
protected:
    void SetUp() override
    {
        CTeTest::SetUp();
        fs::create_directories(temp.Path() + "Esquemas");
    }
    void WriteMapping(const std::string& name, const std::string& text)
    {
        fs::create_directories(schemas);
        WriteAll(schemas + name, text);
    }
    // Initialised after the base class, so temp already exists when the path is formed. It is the
    // folder for layout 3.00, ending in a delimiter.
    std::string schemas = temp.Path() + "Esquemas/3.00/";
};

TEST_F(SchemaLookupTest, TheSchemaFolderFollowsTheLayoutVersion)
{
    // The full schema folder is the root plus the version text, so a change to vm300a moves it to
    // Esquemas/3.00a/.
    EXPECT_EQ(cte->ObterDiretorioEsquemasCompleto(), schemas);
    cte->SetVersaoManual(vm300a);
    EXPECT_EQ(cte->ObterDiretorioEsquemasCompleto(), temp.Path() + "Esquemas/3.00a/");
    EXPECT_EQ(cte->GetURIEsquema(), "http://www.portalfiscal.inf.br/cte");
}

TEST_F(SchemaLookupTest, TheMappingFileNamesTheSchemaOfACommand)
{
    // Spelt with a lower-case "te", as some installations have it.
    WriteMapping("MappingCte.txt", "[ValidarXML]\r\nSTATUS=consStatServCTe_v3.00.xsd\r\n");
    // The mapping is found although its name differs in case from the default "MappingCTe.txt".
    // The file name from the [ValidarXML] section is joined to the version's schema folder.
    EXPECT_EQ(cte->GetXSDFileName("STATUS"), schemas + "consStatServCTe_v3.00.xsd");
    // A command missing from the mapping raises EqvtCTeCheckParams naming the command.
    const Outcome out = Caught([&] { cte->GetXSDFileName("ENVIO"); });
    EXPECT_EQ(out.classe, "EqvtCTeCheckParams");
    EXPECT_EQ(out.mensagem, "Não foi encontrado mapeamento de esquema XML para o comando ENVIO");
}

TEST_F(SchemaLookupTest, AChangedMappingFileIsReadAgain)
{
    // The mapping file is read once per process while it stays as it is;
    // an edit (here of the same size) reaches the next lookup.
    WriteMapping("MappingCTe.txt", "[ValidarXML]\r\nSTATUS=consStatServCTe_v3.00.xsd\r\n");
    // The first version is backdated a minute, so the edit below can be given a distinct later
    // time. The two texts have the same length (3.00 against 9.99), so only the timestamp tells
    // them apart.
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    fs::last_write_time(schemas + "MappingCTe.txt", longAgo);
    EXPECT_EQ(cte->GetXSDFileName("STATUS"), schemas + "consStatServCTe_v3.00.xsd");
    EXPECT_EQ(cte->GetXSDFileName("STATUS"), schemas + "consStatServCTe_v3.00.xsd");

    WriteMapping("MappingCTe.txt", "[ValidarXML]\r\nSTATUS=consStatServCTe_v9.99.xsd\r\n");
    // Thirty seconds later than the first write but still in the past, so a check based on
    // modification time sees a change without any difference in size.
    fs::last_write_time(schemas + "MappingCTe.txt", longAgo + std::chrono::seconds(30));
    EXPECT_EQ(cte->GetXSDFileName("STATUS"), schemas + "consStatServCTe_v9.99.xsd");
    // This write keeps the current time, again different from the previous one. The next look-up
    // therefore rereads the file, in which STATUS is gone and only ENVIO is mapped.
    WriteMapping("MappingCTe.txt", "[ValidarXML]\r\nENVIO=enviCTe_v3.00.xsd\r\n");
    EXPECT_EQ(Caught([&] { cte->GetXSDFileName("STATUS"); }).classe, "EqvtCTeCheckParams");
    EXPECT_EQ(cte->GetXSDFileName("ENVIO"), schemas + "enviCTe_v3.00.xsd");
}

TEST_F(SchemaLookupTest, AMissingMappingFileFailsTheCheckEvenWithValidationOff)
{
    // Schema validation before sending is off by default, yet ValidarXMLCTe still needs the
    // mapping file and names its expected path when it is absent.
    ASSERT_FALSE(cte->ValidarEsquemaAntesEnvio());
    const Outcome out = Caught([&] { cte->ValidarXMLCTe("<consStatServCte/>", "STATUS"); });
    EXPECT_EQ(out.classe, "EqvtCTeFileNotFoundException");
    EXPECT_EQ(out.mensagem,
              "Arquivo " + schemas + "MappingCTe.txt utilizado na validação de esquema, não foi encontrado");
}

TEST_F(SchemaLookupTest, ARequestNamingItsSchemaIsCheckedByItsOwnLocation)
{
    // No mapping file at all: the request's own schema location is used.
    EXPECT_NO_THROW(cte->ValidarXMLCTe("<consStatServCte xsi:schemaLocation=\"x\"/>", "STATUS"));
}

TEST_F(SchemaLookupTest, AMappedRequestIsValidatedAgainstTheMappedSchema)
{
    // The shared 3.00 schemas are copied file by file into the version folder, so imports between
    // schema files resolve from the same directory.
    const std::string shared = test::SharedDir() + "schemas/3.00/";
    fs::create_directories(schemas);
    for (const auto& entry : fs::directory_iterator(shared))
        fs::copy_file(entry.path(), schemas + entry.path().filename().string());
    WriteMapping("MappingCTe.txt", "[ValidarXML]\r\nSTATUS=consStatServCTe_v3.00.xsd\r\n");
    // Validation is turned on so the mapped schema is actually applied.
    cte->SetValidarEsquemaAntesEnvio(true);

    const std::string valid = "<consStatServCte xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
                              "<tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServCte>";
    // A conforming request leaves the validator's error list empty.
    cte->ValidarXMLCTe(valid, "STATUS");
    EXPECT_EQ(cte->ErrosValidador()->Count(), 0);
    // Replacing "STATUS<" with "OUTRO<" changes only the xServ content, which the schema rejects.
    // The failure raises EqvtCTeSchemaValidationException and fills ErrosValidador.
    const Outcome out = Caught([&] { cte->ValidarXMLCTe(StringReplaceAll(valid, "STATUS<", "OUTRO<"), "STATUS"); });
    EXPECT_EQ(out.classe, "EqvtCTeSchemaValidationException");
    EXPECT_GT(cte->ErrosValidador()->Count(), 0);
}

TEST_F(CTeTest, TheComponentsCertificateCheckRaisesItsOwnClass)
{
    // The certificate path points at a file that does not exist, which is enough to make the check
    // fail.
    cte->SetCaminhoCertificado(temp.File("nada.pfx"));
    cte->SetSenhaCertificado("x");
    const Outcome out = Caught([&] { cte->CheckCertificate(); });
    EXPECT_EQ(out.classe, "EqvtCTeChecaCertificadoException");
    ASSERT_FALSE(out.mensagem.empty());
    // The certificate check sends no ping, only the exception report, and its log goes to the
    // events log file rather than cte_exception.log.
    EXPECT_EQ(sink->Summary(), std::vector<std::string>{"Exception:CheckCertificate:"
                                                        "EqvtCTeChecaCertificadoException:" + out.mensagem});
    EXPECT_THAT(ReadAll(temp.File("LogErro/cteeventos_exception.log")),
                HasSubstr("EqvtCTeChecaCertificadoException"));
}

// --- server lists: names by mode and addresses ----------------------------------------------------------------

TEST_F(CTeTest, TheOperatingModeNamesBothServerLists)
{
    // Each mode gives the homologation and production list names. FSDA shares the normal names,
    // while SVC and EPEC add their suffix.
    struct Row {
        TModoOperacao modo;
        std::string hom;
        std::string prod;
    };
    const std::vector<Row> rows = {
        {moSVC, "cteServidoresHomSVC.ini", "cteServidoresProdSVC.ini"},
        {moEPEC, "cteServidoresHomEPEC.ini", "cteServidoresProdEPEC.ini"},
        {moFSDA, "cteServidoresHom.ini", "cteServidoresProd.ini"},
        {moNormal, "cteServidoresHom.ini", "cteServidoresProd.ini"},
    };
    const std::string folder = temp.Path() + "cte/";
    fs::create_directories(folder);
    // One list is set with an absolute path and the other with a relative, backslashed path. Both
    // end up in the same "cte/" folder, showing that the folder of the configured name is kept and
    // only the base name follows the mode.
    cte->SetArquivoServidoresHom(folder + "cteServidoresHom.ini");
    cte->SetArquivoServidoresProd("cte\\cteServidoresProd.ini");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hom);
        cte->SetModoOperacao(row.modo);
        EXPECT_EQ(cte->GetArquivoServidoresHom(), folder + row.hom);
        EXPECT_EQ(cte->GetArquivoServidoresProd(), folder + row.prod);
        // Twice gives the same names.
        cte->SetModoOperacao(row.modo);
        EXPECT_EQ(cte->GetArquivoServidoresHom(), folder + row.hom);
    }
}

TEST_F(CTeTest, AListNameWithoutTheBaseNameTakesTheModesNameInTheStartupFolder)
{
    fs::create_directories(temp.Path() + "outra");
    // A configured name that is not one of the known base names is replaced by the mode's name in
    // the start-up folder, and its own folder "outra" is dropped.
    cte->SetArquivoServidoresHom("outra/lista.ini");
    cte->SetModoOperacao(moSVC);
    EXPECT_EQ(cte->GetArquivoServidoresHom(), temp.Path() + "cteServidoresHomSVC.ini");
}

TEST_F(CTeTest, TheListOfTheCurrentEnvironmentIsOpened)
{
    // Only the homologation list exists.
    WriteAll(temp.File("cteServidoresHom.ini"), "[SP]\r\nCteStatusServico=https://hom/ws\r\n");
    // In production the component opens the production list, which is missing, and raises
    // EqvtCTeFileNotFoundException with its full path.
    cte->SetAmbiente(akProducao);
    const Outcome out = Caught([&] { cte->GetServersIni(); });
    EXPECT_EQ(out.classe, "EqvtCTeFileNotFoundException");
    EXPECT_EQ(out.mensagem, "O arquivo de servidores informado não existe: " + temp.Path() + "cteServidoresProd.ini");

    cte->SetAmbiente(akHomologacao);
    // In homologation the open list is the homologation file, and addresses are read from the
    // section of the current state, [SP] by default.
    EXPECT_EQ(cte->GetServersIni()->FileName(), temp.Path() + "cteServidoresHom.ini");
    EXPECT_EQ(cte->ObterEnderecoServico(scStatusServico), "https://hom/ws");

    // A list replaced on disk is seen by the next look-up.
    WriteAll(temp.File("cteServidoresHom.ini"), "[SP]\r\nCteStatusServico=https://nova/ws-2\r\n");
    EXPECT_EQ(cte->ObterEnderecoServico(scStatusServico), "https://nova/ws-2");
}

TEST_F(CTeTest, AMissingAddressNamesTheServiceTheListAndTheSection)
{
    // A list made for PR while the component is set for SP: the message
    // names the section looked in and the one that holds the key.
    const std::string list = temp.File("cteServidoresHom.ini");
    // [SP] exists but holds only an empty CTeRecepcao, which counts as undefined. The status key
    // is present in [PR] and [MG], and the message lists those sections in file order.
    WriteAll(list, "[SP]\r\nCTeRecepcao=\r\n[PR]\r\nCteStatusServico=https://pr/ws\r\n[MG]\r\nCteStatusServico=https://mg/ws\r\n");
    // Each service maps to the key name shown in the message. The distribution service's key
    // starts in lower case.
    const std::vector<std::pair<TServicoCTe, std::string>> rows = {
        {scStatusServico, "CTeStatusServico"},       {scConsultaProtocolo, "CTeConsultaProtocolo"},
        {scRecepcao, "CTeRecepcao"},                 {scRetRecepcao, "CTeRetRecepcao"},
        {scCancelamento, "CTeCancelamento"},         {scInutilizacao, "CTeInutilizacao"},
        {scDistribuicaoDFe, "cteDistDFeInteresse"},
    };
    for (const auto& [servico, nome] : rows) {
        const TServicoCTe pedido = servico; // clang 14 cannot capture a structured binding
        const Outcome out = Caught([&] { cte->ObterEnderecoServico(pedido); });
        EXPECT_EQ(out.classe, "EqvtCTeAddressException");
        const std::string secoes =
            pedido == scStatusServico ? " (seção [SP]; a chave CteStatusServico está em [PR], [MG])" : " (seção [SP])";
        EXPECT_EQ(out.mensagem, "Servidor para " + nome + " não definido no arquivo: " + list + secoes);
    }
    // The address failures pass through the frame, so each one is logged under LogErro as
    // EqvtCTeAddressException.
    EXPECT_THAT(ReadAll(temp.File("LogErro/cte_exception.log")), HasSubstr("EqvtCTeAddressException"));
}

TEST_F(CTeTest, CopiaArquivoNeverOverwrites)
{
    WriteAll(temp.File("a.ini"), "novo");
    WriteAll(temp.File("b.ini"), "antigo");
    // An existing destination is left as it was: "b.ini" keeps "antigo".
    cte->CopiaArquivo(temp.File("a.ini"), temp.File("b.ini"));
    EXPECT_EQ(ReadAll(temp.File("b.ini")), "antigo");
    // With no destination, the source is copied.
    cte->CopiaArquivo(temp.File("a.ini"), temp.File("c.ini"));
    EXPECT_EQ(ReadAll(temp.File("c.ini")), "novo");
    // A missing source creates nothing and raises nothing; it is called outside Caught, so any
    // exception would fail the test.
    cte->CopiaArquivo(temp.File("nada.ini"), temp.File("d.ini"));
    EXPECT_FALSE(fs::exists(temp.File("d.ini")));
}

// --- server lists: the refresh ------------------------------------------------------------------------------------

const std::string kPortalProd = "https://portal.prod.test/cte";
const std::string kPortalHom = "https://portal.hom.test/cte";
// The list already on disk before a refresh, pointing at an old address.
const std::string kListaAntiga = "[SP]\r\nCteStatusServico=https://antigo/ws\r\n";

// Builds a list as the server would ship it. The [Portal] section's ENDERECO must match the
// configured national portal for that environment, or the refresh refuses the download, as the
// bad-download rows show.
std::string ListaBaixada(const std::string& portal, const std::string& endereco)
{
    return "[SP]\r\nCteStatusServico=" + endereco + "\r\n[Portal]\r\nENDERECO=" + portal + "\r\n";
}

class RefreshTest : public CTeTest {
protected:
    void SetUp() override
    {
        CTeTest::SetUp();
        // The refresh endpoint is the local HTTPS server's root; the component appends
        // "ini-servidores/cte/<list>.zip".
        cte->SetEnderecoAtualizacaoServidores(server.Url("/"));
        // The portal addresses the downloaded lists must carry to be accepted.
        cte->SetPortalNacionalProducao(kPortalProd);
        cte->SetPortalNacionalHomologacao(kPortalHom);
        // The component trusts the test CA, so the local server's certificate verifies.
        cte->GetMirel().HttpSettings().SetCaBundle(pki.CaPem());
        // By default both archives hold valid lists with new addresses.
        Serve(ListaBaixada(kPortalProd, "https://novo/prod"), ListaBaixada(kPortalHom, "https://novo/hom"));
    }

    // Handles only the two archive paths and answers 404 for anything else. Each archive holds one
    // entry named after its list. The status parameter lets a row answer 500. The texts are
    // captured by value so they outlive this call.
    void Serve(const std::string& prod, const std::string& hom, int status = 200)
    {
        server.SetHandler([=](const test::HttpRequest& request) {
            const bool isProd = request.path == "/ini-servidores/cte/cteServidoresProd.zip";
            const bool isHom = request.path == "/ini-servidores/cte/cteServidoresHom.zip";
            if (!isProd && !isHom)
                return test::HttpResponse {404, "", "text/plain"};
            const std::string name = isProd ? "cteServidoresProd.ini" : "cteServidoresHom.ini";
            return test::HttpResponse {status, test::MakeZip({{name, isProd ? prod : hom}}), "application/zip"};
        });
    }

    /// Writes a list that was last modified `hours` ago.
    void WriteList(const std::string& name, int hours, const std::string& text = kListaAntiga)
    {
        WriteAll(temp.File(name), text);
        // Backdating the modification time is how a list's age is simulated for the four-hour
        // rule.
        fs::last_write_time(temp.File(name), fs::file_time_type::clock::now() - std::chrono::hours(hours));
    }
    // Ages are truncated to whole hours from minutes, so a list written 6 hours ago still reads 6
    // after the few seconds a test takes.
    long long HoursOld(const std::string& name)
    {
        const auto age = fs::file_time_type::clock::now() - fs::last_write_time(temp.File(name));
        return std::chrono::duration_cast<std::chrono::minutes>(age).count() / 60;
    }
    // Only regular files in the start-up folder are listed, so the log folders do not count, while
    // any leftover archive or temporary file would.
    std::set<std::string> Files()
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp.Path()))
            if (entry.is_regular_file())
                names.insert(entry.path().filename().string());
        return names;
    }
    // Counts every request the server received, failed ones included, so it shows whether a
    // download was attempted.
    size_t Downloads() { return server.Requests().size(); }

    // Declared in construction order: the folder holds the PKI files and the server needs the
    // PKI's certificate and key.
    test::TempFolder pkiFolder;
    test::TestPki pki {pkiFolder.Path()};
    test::TestHttpsServer server {pki.ServerCertPem(), pki.ServerKeyPem()};
};

TEST_F(RefreshTest, ListsYoungerThanFourHoursAreNotDownloaded)
{
    // Both lists are three hours old, under the four-hour limit, so nothing is requested. The
    // refresh still pings.
    WriteList("cteServidoresProd.ini", 3);
    WriteList("cteServidoresHom.ini", 3);
    cte->UpdateIniServidores();
    EXPECT_EQ(Downloads(), 0u);
    EXPECT_EQ(sink->Summary(), std::vector<std::string>{"Ping:UpdateIniServidores"});
    EXPECT_EQ(ReadAll(temp.File("cteServidoresProd.ini")), kListaAntiga);
}

TEST_F(RefreshTest, OneOldListBringsBothDown)
{
    // One list older than four hours is enough. Both are downloaded, production first.
    WriteList("cteServidoresProd.ini", 5);
    WriteList("cteServidoresHom.ini", 1);
    cte->UpdateIniServidores();
    ASSERT_EQ(Downloads(), 2u);
    EXPECT_EQ(server.Requests()[0].path, "/ini-servidores/cte/cteServidoresProd.zip");
    EXPECT_EQ(server.Requests()[1].path, "/ini-servidores/cte/cteServidoresHom.zip");
    EXPECT_EQ(ReadAll(temp.File("cteServidoresProd.ini")), ListaBaixada(kPortalProd, "https://novo/prod"));
    EXPECT_EQ(ReadAll(temp.File("cteServidoresHom.ini")), ListaBaixada(kPortalHom, "https://novo/hom"));
    // The replaced lists carry the current time, so they count as fresh again.
    EXPECT_EQ(HoursOld("cteServidoresProd.ini"), 0);
    EXPECT_EQ(HoursOld("cteServidoresHom.ini"), 0);
    // No archive or extracted temporary file remains beside the lists.
    EXPECT_EQ(Files(), (std::set<std::string> {"cteServidoresHom.ini", "cteServidoresProd.ini"}));
    EXPECT_EQ(sink->Summary(), std::vector<std::string>{"Ping:UpdateIniServidores"});

    // The open list sees the new addresses.
    EXPECT_EQ(cte->ObterEnderecoServico(scStatusServico), "https://novo/hom");
    // Refreshed just now: the next call downloads nothing.
    cte->UpdateIniServidores();
    EXPECT_EQ(Downloads(), 2u);
}

TEST_F(RefreshTest, MissingListsAreDue)
{
    // Absent lists count as due: both are downloaded and created.
    cte->UpdateIniServidores();
    EXPECT_EQ(Downloads(), 2u);
    EXPECT_EQ(Files(), (std::set<std::string> {"cteServidoresHom.ini", "cteServidoresProd.ini"}));
}

TEST_F(RefreshTest, ABadDownloadLeavesBothListsAndTheirDates)
{
    struct Row {
        const char* caso;
        std::function<void()> serve;
    };
    // Each row gives one way the download can be unusable: the wrong portal in the production
    // list, no portal in the homologation list, a server error, or a production list one byte over
    // the INI reader's bound.
    const std::vector<Row> rows = {
        {"production list without the production portal",
         [&] { Serve(ListaBaixada(kPortalHom, "https://x"), ListaBaixada(kPortalHom, "https://y")); }},
        {"homologation list without its portal",
         [&] { Serve(ListaBaixada(kPortalProd, "https://x"), "[SP]\r\nCteStatusServico=https://y\r\n"); }},
        {"server error", [&] { Serve("", "", 500); }},
        // Every later read of the lists stops at their reader's bound.
        {"production list larger than the lists' reader takes",
         [&] {
             // The ';' starts an INI comment, so the padding keeps the text parseable and only its
             // size is wrong. The padding is kMaxIniFileBytes + 1 minus the list's length, so the
             // whole text is exactly kMaxIniFileBytes + 1 bytes.
             const std::string lista = ListaBaixada(kPortalProd, "https://x") + ";";
             Serve(lista + std::string(kMaxIniFileBytes + 1 - lista.size(), 'x'),
                   ListaBaixada(kPortalHom, "https://y"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caso);
        sink->reports.clear();
        row.serve();
        // The old lists are rewritten for every row with different ages, 6 and 5 hours, so the
        // test can see that neither content nor date was touched.
        WriteList("cteServidoresProd.ini", 6);
        WriteList("cteServidoresHom.ini", 5);
        cte->UpdateIniServidores();
        // At least one request proves the download was attempted, not skipped.
        EXPECT_GT(Downloads(), 0u);
        // Both lists stay as they were even in rows where only one download was bad, so the pair
        // is replaced together or not at all.
        EXPECT_EQ(ReadAll(temp.File("cteServidoresProd.ini")), kListaAntiga);
        EXPECT_EQ(ReadAll(temp.File("cteServidoresHom.ini")), kListaAntiga);
        EXPECT_EQ(HoursOld("cteServidoresProd.ini"), 6);
        EXPECT_EQ(HoursOld("cteServidoresHom.ini"), 5);
        EXPECT_EQ(Files(), (std::set<std::string> {"cteServidoresHom.ini", "cteServidoresProd.ini"}));
        // A failed download is silent: the next operation tries again.
        EXPECT_EQ(sink->Summary(), std::vector<std::string>{"Ping:UpdateIniServidores"});
        // The open list still answers from the old content.
        EXPECT_EQ(cte->ObterEnderecoServico(scStatusServico), "https://antigo/ws");
    }
}

TEST_F(RefreshTest, TheDownloadIsVerifiedEvenWhenInvalidCertificatesAreIgnored)
{
    // The component now trusts a CA that did not sign the server's certificate.
    cte->GetMirel().HttpSettings().SetCaBundle(pki.UntrustedCaPem());
    cte->SetIgnoreInvalidCertificates(true);
    WriteList("cteServidoresProd.ini", 6);
    WriteList("cteServidoresHom.ini", 6);
    cte->UpdateIniServidores();
    EXPECT_EQ(ReadAll(temp.File("cteServidoresProd.ini")), kListaAntiga);
    // No request reaches the server: the refresh verifies the certificate despite the ignore
    // setting, so the connection fails before any request. The lists stay old.
    EXPECT_EQ(Downloads(), 0u);
    // The refresh leaves the host's ignore setting as it was.
    EXPECT_TRUE(cte->GetMirel().HttpSettings().IgnoreInvalidCertificates());
}

TEST_F(RefreshTest, InContingencyTheContingencyListsAreLeftAlone)
{
    for (TModoOperacao modo : {moSVC, moEPEC}) {
        const std::string sufixo = modo == moSVC ? "SVC" : "EPEC";
        SCOPED_TRACE(sufixo);
        for (const char* name : {"cteServidoresProd.ini", "cteServidoresHom.ini"})
            WriteList(name, 6);
        // The contingency lists get contents of their own, so any overwrite would show.
        WriteList("cteServidoresProd" + sufixo + ".ini", 6, "[SP]\r\nCteStatusServico=https://svc/prod\r\n");
        WriteList("cteServidoresHom" + sufixo + ".ini", 6, "[SP]\r\nCteStatusServico=https://svc/hom\r\n");
        cte->SetModoOperacao(modo);
        cte->UpdateIniServidores();
        EXPECT_EQ(ReadAll(temp.File("cteServidoresProd" + sufixo + ".ini")),
                  "[SP]\r\nCteStatusServico=https://svc/prod\r\n");
        EXPECT_EQ(ReadAll(temp.File("cteServidoresHom" + sufixo + ".ini")),
                  "[SP]\r\nCteStatusServico=https://svc/hom\r\n");
        // The contingency list's age is unchanged, so it was neither rewritten nor touched.
        EXPECT_EQ(HoursOld("cteServidoresHom" + sufixo + ".ini"), 6);
        // The archives hold the normal lists: those beside them are refreshed.
        EXPECT_EQ(ReadAll(temp.File("cteServidoresProd.ini")), ListaBaixada(kPortalProd, "https://novo/prod"));
        // Look-ups in contingency read the contingency homologation list, not the refreshed normal
        // one.
        EXPECT_EQ(cte->ObterEnderecoServico(scStatusServico), "https://svc/hom");
        // The mode is set back to normal so the next iteration starts from the same state.
        cte->SetModoOperacao(moNormal);
    }
}

TEST_F(RefreshTest, NothingHappensWhenSwitchedOffOrWithoutAnEndpoint)
{
    // With refreshing switched off the call does nothing, not even a ping.
    cte->SetAtualizarArquivoServidores(false);
    cte->UpdateIniServidores();
    EXPECT_TRUE(sink->reports.empty());

    cte->SetAtualizarArquivoServidores(true);
    // With no endpoint the call still pings but sends no request and creates no file.
    cte->SetEnderecoAtualizacaoServidores("");
    cte->UpdateIniServidores();
    EXPECT_EQ(sink->Summary(), std::vector<std::string>{"Ping:UpdateIniServidores"});
    EXPECT_EQ(Downloads(), 0u);
    EXPECT_TRUE(Files().empty());
}

// --- configuration INI -----------------------------------------------------------------------------------------

std::vector<std::string> Keys(const TCustomIniFile& ini, const std::string& section)
{
    // Fills the key names of one section in the order they were written, so tests can check the
    // order of saved keys.
    TStringList keys;
    ini.ReadSection(section, keys);
    std::vector<std::string> out;
    for (int i = 0; i < keys.Count(); ++i)
        out.push_back(keys.Strings(i));
    return out;
}

class ConfigTest : public CTeTest {
protected:
    // Returns the full path so tests can read the file back.
    std::string Write(const std::string& name, const std::string& text)
    {
        WriteAll(temp.File(name), text);
        return temp.File(name);
    }
};

TEST_F(ConfigTest, ABareSectionLoadsEveryDefault)
{
    // The section exists but has no keys. Every setting below is first moved off its default, so
    // the expectations show that loading resets each one.
    Write("cteConfig.ini", "[CTE]\r\n");
    cte->SetVersaoManual(vm300a);
    cte->SetMaxSizeLoteEnvio(9);
    cte->SetUF("PR");
    cte->SetAmbiente(akProducao);
    cte->SetModoOperacao(moSVC);
    cte->SetTimeOut(77);
    cte->SetAnexarDactePDF(false);
    cte->SetAtualizarArquivoServidores(false);
    cte->DacteSettings()->SetQtdeCopias(4);
    cte->GetEmailSettings()->SetPorta(25);

    // A relative name is resolved against the start-up folder.
    cte->LoadConfig("cteConfig.ini");
    EXPECT_EQ(cte->SectionINI(), "CTE");
    EXPECT_EQ(cte->VersaoManual(), vm300a);  // its default is the current version
    EXPECT_EQ(cte->MaxSizeLoteEnvio(), 500);
    EXPECT_EQ(cte->UF(), "SP");
    EXPECT_EQ(cte->GetAmbiente(), akHomologacao);
    EXPECT_EQ(cte->ModoOperacao(), moNormal);
    // The "nfe" defaults of the list names give way to the mode's names.
    EXPECT_EQ(cte->GetArquivoServidoresHom(), temp.Path() + "cteServidoresHom.ini");
    EXPECT_EQ(cte->GetArquivoServidoresProd(), temp.Path() + "cteServidoresProd.ini");
    // Loading creates the service-taker folder and the log folder, not just their names.
    EXPECT_EQ(cte->GetDiretorioXmlTomadorServico(), temp.Path() + "XmlTomadorServico/");
    EXPECT_TRUE(IsFolder(temp.Path() + "XmlTomadorServico"));
    // The trailing delimiter is removed before comparing, so the check does not depend on whether
    // the stored log folder ends with one.
    EXPECT_EQ(ExcludeTrailingPathDelimiter(cte->GetDiretorioLog()), temp.Path() + "Log");
    EXPECT_TRUE(IsFolder(temp.Path() + "Log"));
    EXPECT_EQ(cte->GetMappingFileName(), "MappingCTe.txt");
    EXPECT_TRUE(cte->AnexarDactePDF());
    EXPECT_FALSE(cte->GetIgnoreInvalidCertificates());
    EXPECT_EQ(cte->CaminhoCertificado(), "");
    EXPECT_EQ(cte->SenhaCertificado(), "");
    EXPECT_EQ(cte->NomeCertificado()->Count(), 0);
    EXPECT_EQ(cte->GetCNPJ(), "");
    EXPECT_EQ(cte->GetTimeOut(), 0);
    EXPECT_FALSE(cte->GetConexaoSegura());
    EXPECT_FALSE(cte->ValidarEsquemaAntesEnvio());
    EXPECT_EQ(cte->Proxy(), "");
    EXPECT_EQ(cte->Usuario(), "");
    EXPECT_EQ(cte->Senha(), "");
    EXPECT_EQ(cte->PinCode(), "");
    EXPECT_TRUE(cte->AtualizarArquivoServidores());
    EXPECT_EQ(cte->GetTipoCertificado(), ckFile);

    const TDacteSettings& dacte = *cte->DacteSettings();
    EXPECT_EQ(dacte.LogotipoEmitente(), "");
    EXPECT_EQ(dacte.ModeloRetrato(), "retrato.rtm");
    EXPECT_EQ(dacte.ModeloPaisagem(), "paisagem.rtm");
    EXPECT_EQ(dacte.ModeloRTMCCe(), "modeloCCe.rtm");
    EXPECT_EQ(dacte.FraseHomologacao(), "SEM VALOR FISCAL");
    // Loading fills the DACTE defaults a fresh component lacks: one copy and "|" as line
    // delimiter.
    EXPECT_EQ(dacte.QtdeCopias(), 1);
    EXPECT_EQ(dacte.LineDelimiter(), "|");

    TqvtEmailSettings& mail = *cte->GetEmailSettings();
    EXPECT_EQ(mail.GetServidorSmtp(), "");
    EXPECT_EQ(mail.GetPorta(), 0);
    // A loaded mail timeout defaults to 30000, while a fresh component saves 0.
    EXPECT_EQ(mail.GetTimeOut(), 30000);
    EXPECT_FALSE(mail.GetAutenticacao());
    EXPECT_FALSE(mail.GetConteudoHtml());

    // The ping comes after loading.
    EXPECT_EQ(sink->Summary().back(), "Ping:LoadConfig");
}

TEST_F(ConfigTest, EnvironmentAndModeKeys)
{
    // Ambiente=1 means production, and the mode text is accepted in lower case.
    Write("cteConfig.ini", "[CTE]\r\nAmbiente=1\r\nModoOperacao=svc\r\n");
    // An empty name loads cteConfig.ini from the start-up folder.
    cte->LoadConfig("");
    EXPECT_EQ(cte->GetAmbiente(), akProducao);
    EXPECT_EQ(cte->ModoOperacao(), moSVC);
    EXPECT_EQ(cte->GetArquivoServidoresHom(), temp.Path() + "cteServidoresHomSVC.ini");
    EXPECT_EQ(cte->GetArquivoServidoresProd(), temp.Path() + "cteServidoresProdSVC.ini");

    // An environment outside the accepted values fails the load, with the reason after the loading
    // prefix.
    Write("cteConfig.ini", "[CTE]\r\nAmbiente=3\r\n");
    EXPECT_EQ(Caught([&] { cte->LoadConfig(""); }).mensagem,
              "Erro ao carregar configurações: Valor inválido para Ambiente: 3");
}

TEST_F(ConfigTest, ABadStateStopsLoadingAndKeepsTheKeysBefore)
{
    // Keys are applied in order until one fails. The version and lot size before UF take effect,
    // the bad UF leaves "SP", and the CNPJ after it is never applied.
    Write("cteConfig.ini", "[CTE]\r\nVersaoManual=2.00\r\nMaxSizeLoteEnvio=300\r\nUF=XX\r\nCNPJ=12345678000195\r\n");
    const Outcome out = Caught([&] { cte->LoadConfig("cteConfig.ini"); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, "Erro ao carregar configurações: Valor inválido para Local: XX");
    EXPECT_EQ(cte->VersaoManual(), vm200);
    EXPECT_EQ(cte->MaxSizeLoteEnvio(), 300);
    EXPECT_EQ(cte->UF(), "SP");
    EXPECT_EQ(cte->GetCNPJ(), "");
    // Two reports share the message: the inner loading step and the outer LoadConfig, both
    // reported as EqvtCTeConfigINIException, while the caller catches EqvtCTeException. The
    // LogErro log holds a line for each class.
    EXPECT_EQ(sink->Summary(),
              (std::vector<std::string>{
                  "Exception:CarregarConfiguracoes:EqvtCTeConfigINIException:" + out.mensagem,
                  "Exception:LoadConfig:EqvtCTeConfigINIException:" + out.mensagem}));
    const std::string log = ReadAll(temp.File("LogErro/cte_exception.log"));
    EXPECT_THAT(log, HasSubstr("EqvtCTeConfigINIException : " + out.mensagem));
    EXPECT_THAT(log, HasSubstr("EqvtCTeException : " + out.mensagem));
}

TEST_F(ConfigTest, AMissingFileIsNamed)
{
    // The message names the start-up folder's cteConfig.ini, not "nada.ini".
    const Outcome out = Caught([&] { cte->LoadConfig("nada.ini"); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, "Arquivo " + temp.Path() + "cteConfig.ini não foi encontrado");
}

TEST_F(ConfigTest, EveryKeyMakesTheRoundTripWithAndWithoutAKey)
{
    // A real client certificate, so the certificate path, password and subject name survive a save
    // and a load.
    test::TempFolder pkiFolder;
    test::TestPki pki {pkiFolder.Path()};
    // The first pass saves without an encryption key, the second with a 32-byte key set for the
    // whole process.
    for (const bool comChave : {false, true}) {
        SCOPED_TRACE(comChave ? "with a key" : "without a key");
        if (comChave)
            TqvtMirelUtils::SetEncryptionKey(std::string(32, 'k'));
        for (const char* folder : {"esq", "tpl", "listas"})
            fs::create_directories(temp.Path() + folder);
        // An empty file at the CCe mapping path, which the setter below is given.
        WriteAll(temp.File("esq/MappingCCe.txt"), "");

        // A separate component, so the saved file is read back by a second, fresh component.
        TqvtCTe a;
        a.SetVersaoManual(vm300a);
        a.SetMaxSizeLoteEnvio(321);
        a.SetDiretorioXmlTomadorServico("tomador");
        a.SetAnexarDactePDF(false);
        a.SetIgnoreInvalidCertificates(true);
        a.SetCaminhoCertificado(pki.ClientP12());
        a.SetSenhaCertificado(test::TestPki::ClientPassword());
        a.NomeCertificado()->SetText(test::TestPki::ClientCn());
        a.SetUF("PR");
        a.SetArquivoServidoresHom("listas/cteServidoresHom.ini");
        a.SetArquivoServidoresProd("listas/cteServidoresProd.ini");
        a.SetCNPJ("12345678000195");
        a.SetDiretorioEsquemas("esq");
        a.SetDiretorioTemplates("tpl");
        a.SetDiretorioLogErro("erros");
        a.SetDiretorioTemporario("temporario");
        a.SetDiretorioLog("logs");
        a.SetAmbiente(akProducao);
        a.SetUsuario("usuario-proxy");
        a.SetSenha("senha-proxy");
        a.SetTimeOut(4500);
        a.SetConexaoSegura(true);
        a.SetValidarEsquemaAntesEnvio(true);
        a.SetProxy("proxy.local:3128");
        a.SetModoOperacao(moEPEC);
        a.SetMappingFileNameCCe(temp.File("esq/MappingCCe.txt"));
        a.SetPinCode("4321");
        a.SetAtualizarArquivoServidores(false);
        TDacteSettings& d = *a.DacteSettings();
        d.SetLogotipoEmitente("logo.png");
        d.SetModeloRetrato("r.rtm");
        d.SetModeloPaisagem("p.rtm");
        d.SetFraseHomologacao("Sem valor: homologação");
        d.SetFraseContingencia("Contingência");
        d.SetQtdeCopias(3);
        d.SetLineDelimiter(";");
        d.SetModeloRTMCCe("c.rtm");
        TqvtEmailSettings& m = *a.GetEmailSettings();
        m.SetServidorSmtp("smtp.local");
        m.SetEmailRemetente("de@local");
        m.SetEmailDestinatario("para@local");
        m.SetAssunto("Conhecimento nº 1");
        m.SetMensagem("Segue o conhecimento.");
        m.SetUsuario("usuario-smtp");
        m.SetSenha("senha-smtp");
        m.SetPorta(587);
        m.SetAutenticacao(true);
        m.SetTimeOut(12000);
        m.SetCCo("cco@local");
        m.SetCC("cc@local");
        m.SetConteudoHtml(true);

        a.SaveConfig("salvo.ini");
        const std::string file = temp.File("salvo.ini");
        // The saved file is readable by its owner only.
        EXPECT_EQ(FileMode(file), 0600u);
        const std::string text = ReadAll(file);
        // Without a key every secret is stored in plain text; with a key none of them appears.
        for (const std::string& secret :
             {std::string("senha-proxy"), std::string("senha-smtp"), std::string("PinCode=4321"),
              test::TestPki::ClientPassword()})
            EXPECT_EQ(text.find(secret) == std::string::npos, comChave) << secret;
        // Encrypted values carry the "enc:v1:" prefix, and only when a key is set.
        EXPECT_EQ(text.find("enc:v1:") != std::string::npos, comChave);

        TqvtCTe b;
        b.LoadConfig("salvo.ini");
        EXPECT_EQ(b.VersaoManual(), vm300a);
        EXPECT_EQ(b.MaxSizeLoteEnvio(), 321);
        // Relative folders come back absolute under the start-up folder, with a trailing
        // delimiter.
        EXPECT_EQ(b.GetDiretorioXmlTomadorServico(), temp.Path() + "tomador/");
        EXPECT_FALSE(b.AnexarDactePDF());
        EXPECT_TRUE(b.GetIgnoreInvalidCertificates());
        EXPECT_EQ(b.CaminhoCertificado(), pki.ClientP12());
        EXPECT_EQ(b.SenhaCertificado(), test::TestPki::ClientPassword());
        EXPECT_EQ(b.NomeCertificado()->Text(), a.NomeCertificado()->Text());
        EXPECT_EQ(b.UF(), "PR");
        // The saved list names were the plain ones in "listas", but loading EPEC turns them into
        // the EPEC names in that folder.
        EXPECT_EQ(b.GetArquivoServidoresHom(), temp.Path() + "listas/cteServidoresHomEPEC.ini");
        EXPECT_EQ(b.GetArquivoServidoresProd(), temp.Path() + "listas/cteServidoresProdEPEC.ini");
        EXPECT_EQ(b.GetCNPJ(), "12345678000195");
        EXPECT_EQ(b.GetDiretorioEsquemas(), temp.Path() + "esq/");
        EXPECT_EQ(b.GetDiretorioTemplates(), temp.Path() + "tpl/");
        EXPECT_EQ(b.GetDiretorioLogErro(), temp.Path() + "erros/");
        EXPECT_EQ(b.GetDiretorioTemporario(), temp.Path() + "temporario/");
        EXPECT_EQ(b.GetDiretorioLog(), temp.Path() + "logs/");
        EXPECT_EQ(b.GetAmbiente(), akProducao);
        EXPECT_EQ(b.Usuario(), "usuario-proxy");
        EXPECT_EQ(b.Senha(), "senha-proxy");
        EXPECT_EQ(b.GetTimeOut(), 4500);
        EXPECT_TRUE(b.GetConexaoSegura());
        EXPECT_TRUE(b.ValidarEsquemaAntesEnvio());
        EXPECT_EQ(b.Proxy(), "proxy.local:3128");
        EXPECT_EQ(b.ModoOperacao(), moEPEC);
        EXPECT_EQ(b.MappingFileNameCCe(), temp.File("esq/MappingCCe.txt"));
        EXPECT_EQ(b.PinCode(), "4321");
        EXPECT_FALSE(b.AtualizarArquivoServidores());
        const TDacteSettings& bd = *b.DacteSettings();
        EXPECT_EQ(bd.LogotipoEmitente(), "logo.png");
        EXPECT_EQ(bd.ModeloRetrato(), "r.rtm");
        EXPECT_EQ(bd.ModeloPaisagem(), "p.rtm");
        EXPECT_EQ(bd.FraseHomologacao(), "Sem valor: homologação");
        EXPECT_EQ(bd.FraseContingencia(), "Contingência");
        EXPECT_EQ(bd.QtdeCopias(), 3);
        EXPECT_EQ(bd.LineDelimiter(), ";");
        EXPECT_EQ(bd.ModeloRTMCCe(), "c.rtm");
        TqvtEmailSettings& bm = *b.GetEmailSettings();
        EXPECT_EQ(bm.GetServidorSmtp(), "smtp.local");
        EXPECT_EQ(bm.GetEmailRemetente(), "de@local");
        EXPECT_EQ(bm.GetEmailDestinatario(), "para@local");
        EXPECT_EQ(bm.GetAssunto(), "Conhecimento nº 1");
        EXPECT_EQ(bm.GetMensagem(), "Segue o conhecimento.");
        EXPECT_EQ(bm.GetUsuario(), "usuario-smtp");
        EXPECT_EQ(bm.GetSenha(), "senha-smtp");
        EXPECT_EQ(bm.GetPorta(), 587);
        EXPECT_TRUE(bm.GetAutenticacao());
        EXPECT_EQ(bm.GetTimeOut(), 12000);
        EXPECT_EQ(bm.GetCCo(), "cco@local");
        EXPECT_EQ(bm.GetCC(), "cc@local");
        EXPECT_TRUE(bm.GetConteudoHtml());
    }
}

TEST_F(ConfigTest, AnEncryptedValueWithoutTheKeyStopsLoading)
{
    // Saving with a key writes the PIN encrypted; the key is then cleared before loading.
    TqvtMirelUtils::SetEncryptionKey(std::string(32, 'k'));
    cte->SetPinCode("4321");
    cte->SaveConfig("salvo.ini");
    TqvtMirelUtils::ClearEncryptionKey();
    // Without the key the encrypted value cannot be read, so loading stops with the loading prefix
    // and the message never shows the PIN.
    const Outcome out = Caught([&] { cte->LoadConfig("salvo.ini"); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_THAT(out.mensagem, HasSubstr("Erro ao carregar configurações: "));
    EXPECT_THAT(out.mensagem, ::testing::Not(HasSubstr("4321")));
}

// Without a temporary folder in the file, the default is the user's own
// folder in the system's temporary folder: a service account whose home
// folder does not exist loads its configuration all the same.
TEST_F(ConfigTest, TheDefaultTemporaryFolderNeedsNoHomeFolder)
{
    // HOME points at a folder that does not exist, the cache variable is removed and TMPDIR points
    // at the test folder, so the default temporary folder has to be derived from TMPDIR.
    test::EnvironmentOverride env;
    env.Set("HOME", "/nonexistent");
    env.Unset("XDG_CACHE_HOME");
    env.Set("TMPDIR", temp.Path());
    Write("cteConfig.ini", "[CTE]\r\nUF=PR\r\n");
    cte->LoadConfig("cteConfig.ini");
    // The default folder is "qvtcte-<effective user id>/" inside TMPDIR.
    EXPECT_EQ(cte->GetDiretorioTemporario(), temp.Path() + "qvtcte-" + std::to_string(::geteuid()) + "/");
    // It is created accessible to its owner only.
    EXPECT_EQ(FileMode(cte->GetDiretorioTemporario()), 0700u);
}

// A configuration file that is a pipe or a device is refused at once with
// the loading's own exception (a pipe once hung the loading for ever).
TEST_F(ConfigTest, AConfigurationThatIsNoRegularFileIsRefusedAtOnce)
{
    test::MakeFifo(temp.File("fila.ini"));
    // A FIFO and a character device both stand for files that are not regular.
    for (const std::string& file : {temp.File("fila.ini"), std::string("/dev/zero")}) {
        SCOPED_TRACE(file);
        const auto start = std::chrono::steady_clock::now();
        const Outcome out = Caught([&] { cte->LoadConfig(file); });
        // Five seconds is the bound that separates an immediate refusal from a blocked read.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(out.classe, "EqvtCTeException");
        EXPECT_EQ(out.mensagem, "Erro ao carregar configurações: Cannot read file \"" + file + "\". Not a regular file");
    }
}

TEST_F(ConfigTest, SavingIntoAnObjectWritesEveryKeyInOrder)
{
    // An in-memory INI with no file name, handed to the object overload of SaveConfig.
    TMemIniFile ini;
    cte->SaveConfig(&ini);
    // The key order of each section is pinned, so a reordering in the saving code shows up here.
    EXPECT_EQ(Keys(ini, "CTE"),
              (std::vector<std::string>{"Repositorio", "VersaoManual", "MaxSizeLoteEnvio",
                                        "DiretorioXmlTomadorServico", "MappingFileName", "IgnoreInvalidCertificates",
                                        "NomeCertificado", "UF", "ArquivoServidoresHom", "ArquivoServidoresProd",
                                        "CNPJ", "DiretorioEsquemas", "DiretorioTemplates", "DiretorioLog",
                                        "DiretorioTemporario", "DiretorioLogErro", "Ambiente", "TimeOut", "Usuario",
                                        "Senha", "ConexaoSegura", "ValidarEsquema", "Proxy", "ModoOperacao",
                                        "PinCode", "MappingFileNameCCe", "CaminhoCertificado", "SenhaCertificado",
                                        "AtualizarArquivoServidores", "AnexarDactePDF"}));
    EXPECT_EQ(Keys(ini, "DACTE"),
              (std::vector<std::string>{"LogotipoEmitente", "ModeloRetrato", "ModeloPaisagem", "FraseHomologacao",
                                        "FraseContingencia", "QtdeCopias", "LineDelimiter", "ModeloRTMCCe"}));
    EXPECT_EQ(Keys(ini, "MAIL"),
              (std::vector<std::string>{"Servidor", "EmailRemetente", "Assunto", "Mensagem", "Usuario", "Senha",
                                        "TimeOut", "EmailDestinatario", "CCo", "CC", "Autenticacao", "Porta",
                                        "ConteudoHtml"}));
    // A fresh component saves the certificate store as CURRENT_USER_STORE.
    EXPECT_EQ(ini.ReadString("CTE", "Repositorio", ""), "CURRENT_USER_STORE");
    // Homologation is saved as "2", booleans as "1" and "0", the mode as text, and folders and
    // list names as absolute paths.
    EXPECT_EQ(ini.ReadString("CTE", "Ambiente", ""), "2");
    EXPECT_EQ(ini.ReadString("CTE", "AnexarDactePDF", ""), "1");
    EXPECT_EQ(ini.ReadString("CTE", "ConexaoSegura", ""), "0");
    EXPECT_EQ(ini.ReadString("CTE", "ModoOperacao", ""), "NORMAL");
    EXPECT_EQ(ini.ReadString("CTE", "VersaoManual", ""), "3.00");
    EXPECT_EQ(ini.ReadString("CTE", "DiretorioLog", ""), temp.Path() + "Log/");
    EXPECT_EQ(ini.ReadString("CTE", "ArquivoServidoresHom", ""), temp.Path() + "cteServidoresHom.ini");
    // The "?" default proves the key exists with an empty value: a fresh component saves an empty
    // line delimiter.
    EXPECT_EQ(ini.ReadString("DACTE", "LineDelimiter", "?"), "");
    EXPECT_EQ(ini.ReadString("MAIL", "TimeOut", ""), "0");

    // The caller keeps its object; the component works on an empty one of its own.
    EXPECT_NE(cte->GetConfigINI(), &ini);
    EXPECT_EQ(cte->GetConfigINI()->FileName(), "");
    // Saving into an object reports the action as SaveConfigContent, not SaveConfig.
    EXPECT_EQ(sink->Summary(), std::vector<std::string>{"Ping:SaveConfigContent"});
}

TEST_F(ConfigTest, AnotherSectionIsReadAndWrittenWhileDacteAndMailKeepTheirNames)
{
    // [CTE] holds a different state, so reading "RJ" proves the chosen section was used. [DACTE]
    // keeps its fixed name.
    Write("cteConfig.ini", "[CTE]\r\nUF=PR\r\n[EMPRESA2]\r\nUF=RJ\r\n[DACTE]\r\nQtdeCopias=2\r\n");
    cte->SetSectionINI("EMPRESA2");
    cte->LoadConfig("");
    EXPECT_EQ(cte->UF(), "RJ");
    EXPECT_EQ(cte->DacteSettings()->QtdeCopias(), 2);

    TMemIniFile ini;
    cte->SaveConfig(&ini);
    EXPECT_EQ(ini.ReadString("EMPRESA2", "UF", ""), "RJ");
    // Saving writes the chosen section only; no [CTE] section is created.
    EXPECT_FALSE(ini.SectionExists("CTE"));
    EXPECT_EQ(ini.ReadString("DACTE", "QtdeCopias", ""), "2");
}

TEST_F(ConfigTest, ALineBreakInAValueIsRefusedAndNothingIsWritten)
{
    const std::string file = Write("salvo.ini", "[CTE]\r\nUF=PR\r\n");
    // A value with CR LF cannot be stored on one INI line.
    cte->GetEmailSettings()->SetMensagem("Linha um\r\nLinha dois");
    const std::string expected = "Erro ao salvar configurações: O valor da chave Mensagem da seção MAIL contém "
                                 "quebra de linha e não pode ser gravado no arquivo de configuração";
    const Outcome out = Caught([&] { cte->SaveConfig("salvo.ini"); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, expected);
    // The file is unchanged, so every value is checked before anything is written.
    EXPECT_EQ(ReadAll(file), "[CTE]\r\nUF=PR\r\n");

    TMemIniFile ini;
    EXPECT_EQ(Caught([&] { cte->SaveConfig(&ini); }).mensagem, expected);
    TStringList sections;
    ini.ReadSections(sections);
    // The in-memory object gets no section either: the same check runs before writing into an
    // object.
    EXPECT_EQ(sections.Count(), 0);
}

TEST_F(ConfigTest, SaveConfigWritesExactlyTheFileNamedAndThenKeepsIt)
{
    fs::create_directories(temp.Path() + "conf");
    cte->SetUF("MG");
    // The file is written exactly as named, in conf/, and no cteConfig.ini appears in either
    // folder.
    cte->SaveConfig("conf/minha.ini");
    EXPECT_TRUE(fs::exists(temp.File("conf/minha.ini")));
    EXPECT_FALSE(fs::exists(temp.File("conf/cteConfig.ini")));
    EXPECT_FALSE(fs::exists(temp.File("cteConfig.ini")));
    EXPECT_EQ(FileMode(temp.File("conf/minha.ini")), 0600u);
    // After saving, the component's INI is bound to that file.
    EXPECT_EQ(cte->GetConfigINI()->FileName(), temp.File("conf/minha.ini"));

    // An empty name saves into the file in use, whole.
    cte->SetUF("BA");
    // An empty name saves the whole configuration into the bound file, so a fresh component loads
    // "BA" from it.
    cte->SaveConfig("");
    TqvtCTe b;
    b.LoadConfig("conf/minha.ini");
    EXPECT_EQ(b.UF(), "BA");
    // Both saves report the SaveConfig action.
    EXPECT_EQ(sink->Summary(), (std::vector<std::string>{"Ping:SaveConfig", "Ping:SaveConfig"}));
}

TEST_F(ConfigTest, LoadingFromAnObjectLeavesTheCallerItsObject)
{
    auto ini = std::make_unique<TMemIniFile>();
    ini->WriteString("CTE", "UF", "MG");
    // The component copies what it needs from the object, since the caller frees it right after.
    cte->LoadConfig(ini.get());
    ini.reset();
    EXPECT_EQ(cte->UF(), "MG");
    // After loading from an object the component's own INI has no file name.
    EXPECT_EQ(cte->GetConfigINI()->FileName(), "");
    // With no file name, saving with an empty name writes into that in-memory object.
    cte->SaveConfig("");  // into the component's own in-memory object
    EXPECT_EQ(cte->GetConfigINI()->ReadString("CTE", "UF", ""), "MG");
    EXPECT_EQ(sink->Summary().front(), "Ping:LoadConfigContent");
}

TEST_F(ConfigTest, ANullObjectIsRefused)
{
    // A null object is refused with EqvtCTeException. Two reports are sent under LoadConfig, the
    // inner as EqvtCTeConfigINIException and the outer as EqvtCTeException, each text pinned as it
    // stands.
    Outcome out = Caught([&] { cte->LoadConfig(nullptr); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, "O parâmetro não pode ser nil para reaizar o LoadConfig");
    EXPECT_EQ(sink->Summary(),
              (std::vector<std::string>{
                  "Exception:LoadConfig:EqvtCTeConfigINIException:"
                  "O parâmetro não pode ser nil para realizar o LoadConfig",
                  "Exception:LoadConfig:EqvtCTeException:O parâmetro não pode ser nil para reaizar o LoadConfig"}));

    // The cast selects the object overload of SaveConfig rather than the one taking a file name.
    out = Caught([&] { cte->SaveConfig(static_cast<TCustomIniFile*>(nullptr)); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, "O Parâmetro não pode ser nil para salvar as configurações");
}

TEST_F(ConfigTest, CheckConfigReportsTheFirstFailureInOrder)
{
    // A plain file that later makes "arquivo/logs" an invalid log folder.
    WriteAll(temp.File("arquivo"), "");
    struct Step {
        std::function<void()> preparo;
        std::string mensagem;
    };
    // The steps are cumulative: each one repairs the failure the previous check reported, so every
    // check is reached only once all checks before it pass. The order is CNPJ presence, CNPJ
    // length, log folder, homologation list, production list, service-taker folder and lot size.
    const std::vector<Step> steps = {
        {[] {}, "O campo CNPJ está vazio."},
        {[&] { cte->SetCNPJ("123"); }, "O CNPJ não possui 14 dígitos. 123"},
        // Fourteen characters, not bytes; digits are not asked for.
        {[&] {
             // Thirteen digits plus "Á" make fourteen characters but fifteen bytes in UTF-8, and
             // the length check accepts them.
             cte->SetCNPJ("1234567890123Á");
             cte->SetDiretorioLog("arquivo/logs");
         },
         "O diretório para salvar os Logs é inválido. " + temp.Path() + "arquivo/logs"},
        {[&] { cte->SetDiretorioLog("logs"); },
         "Caminho dos servidores de Homologação inválido. " + temp.Path() + "cteServidoresHom.ini"},
        {[&] { WriteAll(temp.File("cteServidoresHom.ini"), ""); },
         "Caminho dos servidores de Produção inválido. " + temp.Path() + "cteServidoresProd.ini"},
        {[&] { WriteAll(temp.File("cteServidoresProd.ini"), ""); },
         "O diretório para envio de XML ao Tomador do serviço é inválido. (DiretorioXmlTomadorServico não configurado)"},
        {[&] {
             cte->SetDiretorioXmlTomadorServico("tomador");
             cte->SetMaxSizeLoteEnvio(0);
         },
         "O tamanho máximo para o lote está com valor menor que um."},
        {[&] { cte->SetMaxSizeLoteEnvio(1); }, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mensagem);
        step.preparo();
        // The file name argument plays no part in these checks, so a name that does not exist is
        // passed.
        const Outcome out = Caught([&] { cte->CheckConfig("ignorado.ini"); });
        EXPECT_EQ(out.mensagem, step.mensagem);
        // Each failure reaches the caller as EqvtCTeException; the last step passes and Caught
        // returns an empty class.
        EXPECT_EQ(out.classe, step.mensagem.empty() ? "" : "EqvtCTeException");
    }
    EXPECT_EQ(sink->Summary().front(), "Ping:CheckConfig");
    // The first check's telemetry carries the inner class EqvtCTeCheckParams, not the class the
    // caller catches.
    EXPECT_EQ(sink->Summary()[1], "Exception:CheckConfig:EqvtCTeCheckParams:O campo CNPJ está vazio.");
}

// --- TX2 and XML conversion ----------------------------------------------------------------

/// A component whose configuration passes the check, with the shipped 3.00
/// mapping in its schema folder.
class ConversaoTest : public CTeTest {
protected:
    // Prepares a configuration that passes CheckConfig: a 14-digit CNPJ, a log folder, a
    // service-taker folder, both list files present, and the 3.00 mapping installed under a schema
    // root.
    void SetUp() override
    {
        CTeTest::SetUp();
        cte->SetUF("PR");
        cte->SetCNPJ("99999999999999");
        cte->SetDiretorioLog("logs");
        cte->SetDiretorioXmlTomadorServico("tomador");
        WriteAll(temp.File("cteServidoresHom.ini"), "");
        WriteAll(temp.File("cteServidoresProd.ini"), "");
        fs::create_directories(temp.File("Esquemas/3.00"));
        test::InstallMapping(temp.File("Esquemas/3.00/"), "3.00");
        cte->SetDiretorioEsquemas(temp.File("Esquemas"));
    }

    static std::string Fixture(const std::string& name) { return test::SharedDir() + "fixtures/" + name; }
    // Skips the seven characters of `Id="CTe` and takes the 44-character key that follows. It
    // returns "" when no CT-e Id is present, so a failed conversion gives a clear mismatch.
    static std::string KeyOf(const std::string& xml)
    {
        const size_t at = xml.find("Id=\"CTe");
        return at == std::string::npos ? "" : xml.substr(at + 7, 44);
    }
};

TEST_F(ConversaoTest, GerarXMLporTX2MakesTheBatchOfATx2File)
{
    const std::string tx2 = temp.File("cte.tx2");
    WriteAll(tx2, ReadAll(test::CTeDataDir() + "cte300_rodo.tx2"));
    const std::string batch = cte->GerarXMLporTX2(tx2);
    EXPECT_EQ(KeyOf(batch), "41171099999999999999570020000024631000000108");
    EXPECT_THAT(batch, HasSubstr("<infModal versaoModal=\"3.00\"><rodo><RNTRC>00739357</RNTRC></rodo></infModal>"));
    // The TX2 conversion runs CheckConfig itself, which adds its own ping after the conversion's
    // ping.
    EXPECT_EQ(sink->Summary(), (std::vector<std::string>{"Ping:GerarXMLporTX2", "Ping:CheckConfig"}));
}

TEST_F(ConversaoTest, GerarXMLporTX2PassesErrorsOnAsRaised)
{
    const std::string missing = temp.File("nada.tx2");
    // A missing absolute path raises EqvtCTeFileNotFoundException quoting the path as given.
    Outcome out = Caught([&] { cte->GerarXMLporTX2(missing); });
    EXPECT_EQ(out.classe, "EqvtCTeFileNotFoundException");
    EXPECT_EQ(out.mensagem, "Arquivo TX2 não foi encontrado no caminho \"" + missing + "\"");
    EXPECT_EQ(sink->Summary().back(), "Exception:GerarXMLporTX2:EqvtCTeFileNotFoundException:" + out.mensagem);
    // A relative name is looked for in the start-up folder, whatever the
    // current folder: the message shows where.
    out = Caught([&] { cte->GerarXMLporTX2("tx2/meu_rodo.tx2"); });
    EXPECT_EQ(out.mensagem, "Arquivo TX2 não foi encontrado no caminho \"tx2/meu_rodo.tx2\" (procurado em \"" +
                                temp.File("tx2/meu_rodo.tx2") + "\")");

    WriteAll(temp.File("ruim.tx2"), "INCLUIR\r\nFECHAR\r\n");
    out = Caught([&] { cte->GerarXMLporTX2(temp.File("ruim.tx2")); });
    EXPECT_EQ(out.classe, "EqvtCTeDataSetError");
    EXPECT_EQ(out.mensagem, "Comando inválido: \"FECHAR\"\rLinha 2");

    // With the CNPJ cleared, the same bad file now fails on the configuration, so CheckConfig runs
    // before the TX2 is parsed.
    cte->SetCNPJ("");
    out = Caught([&] { cte->GerarXMLporTX2(temp.File("ruim.tx2")); });
    EXPECT_EQ(out.mensagem, "O campo CNPJ está vazio.");
    EXPECT_EQ(out.classe, "EqvtCTeException");
}

// A TX2 file is read when it is a regular file within the bound, whatever
// this process may do with it besides reading (a read-only file was once
// taken for a file in use and waited for). What cannot be read fails at
// once, naming why: a pipe once hung for ever, and "/dev/zero" grew to
// 4 GB and ended in std::bad_alloc, outside the operation frame.
TEST_F(ConversaoTest, GerarXMLporTX2ReadsARegularFileAtOnceAndNamesWhyAnotherCannotBeRead)
{
    const std::string tx2 = temp.File("cte.tx2");
    WriteAll(tx2, ReadAll(test::CTeDataDir() + "cte300_rodo.tx2"));
    {
        // The file is made read-only for this block only, and the conversion is checked only where
        // Possible() reports that this could be done.
        const test::ReadOnlyFile readOnly(tx2);
        if (readOnly.Possible()) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(KeyOf(cte->GerarXMLporTX2(tx2)), "41171099999999999999570020000024631000000108");
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        }
    }

    test::MakeFifo(temp.File("fila.tx2"));
    WriteAll(temp.File("fechado.tx2"), "formato=tx2");
    ::chmod(temp.File("fechado.tx2").c_str(), 0);
    struct Case {
        std::string path;
        std::string classe;
        std::string mensagem;
    };
    std::vector<Case> cases = {
        {temp.File("fila.tx2"), "EInOutError",
         "Cannot read file \"" + temp.File("fila.tx2") + "\". Not a regular file"},
        {"/dev/zero", "EInOutError", "Cannot read file \"/dev/zero\". Not a regular file"},
    };
    // The permission case is added only where PermissionsApply() says they take effect.
    if (test::PermissionsApply())
        cases.push_back({temp.File("fechado.tx2"), "EFOpenError",
                         "Cannot open file \"" + temp.File("fechado.tx2") + "\". Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        const Outcome out = Caught([&] { cte->GerarXMLporTX2(c.path); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(out.classe, c.classe);
        EXPECT_EQ(out.mensagem, c.mensagem);
        // Each failure is still reported under the GerarXMLporTX2 action with the class and
        // message the caller gets.
        EXPECT_EQ(sink->Summary().back(), "Exception:GerarXMLporTX2:" + c.classe + ":" + c.mensagem);
    }
    ::chmod(temp.File("fechado.tx2").c_str(), 0600);
}

// A line of the TX2 is quoted by its beginning, its control characters shown.
TEST_F(ConversaoTest, AnInvalidTx2LineIsQuotedByItsBeginning)
{
    // The bad line starts with "FIM", an ESC sequence and a mebibyte of X's.
    WriteAll(temp.File("longo.tx2"), "INCLUIR\r\nFIM\x1B[2J" + std::string(1u << 20, 'X') + "\r\n");
    const Outcome out = Caught([&] { cte->GerarXMLporTX2(temp.File("longo.tx2")); });
    EXPECT_EQ(out.classe, "EqvtCTeDataSetError");
    // The quote holds at most kMaxQuotedCodePoints code points: "FIM" (3), ESC (1, shown as \x1B)
    // and "[2J" (3) take 7, the X's fill the rest, and "..." marks the cut.
    EXPECT_EQ(out.mensagem,
              "Comando inválido: \"FIM\\x1B[2J" + std::string(kMaxQuotedCodePoints - 7, 'X') + "...\"\rLinha 2");
}

// A layout whose mapping file is missing names that file. The data-entry
// component took its default layout's mapping file instead, and a 2.00 TX2
// failed on a dataset that layout lacks ("... dataset CTe - veic").
TEST_F(ConversaoTest, ALayoutWithoutItsMappingFileNamesIt)
{
    const std::string tx2 = temp.File("cte.tx2");
    // A 2.00 TX2, while the 2.00 schema folder below is created without a mapping.
    WriteAll(tx2, ReadAll(test::CTeDataDir() + "cte200_rodo.tx2"));
    fs::create_directories(temp.File("Esquemas/2.00"));
    cte->SetVersaoManual(vm200);
    const std::string mapeamento = temp.File("Esquemas/2.00/MappingCTe.txt");
    const std::string mensagem = "Arquivo de mapeamento \"" + mapeamento + "\" não encontrado.";
    // The failure names the missing 2.00 mapping path exactly.
    Outcome out = Caught([&] { cte->GerarXMLporTX2(tx2); });
    EXPECT_EQ(out.classe, "EqvtCTeFileNotFoundException");
    EXPECT_EQ(out.mensagem, mensagem);
    // XML conversion hits the same missing mapping and wraps its message, quoted, in the dataset
    // conversion error.
    out = Caught([&] { cte->ConverteXmlparaDataSet(Fixture("cteProc300_hom_PR.xml")); });
    EXPECT_EQ(out.classe, "EqvtCTeDataSetXMLConvertException");
    EXPECT_EQ(out.mensagem, "Erro ao converter o XML para Dataset: \"" + mensagem + "\"");

    // With the file in place the same TX2 goes through.
    test::InstallMapping(temp.File("Esquemas/2.00/"), "2.00");
    // Once the 2.00 mapping is installed the same TX2 yields a 44-character key.
    EXPECT_EQ(KeyOf(cte->GerarXMLporTX2(tx2)).size(), 44u);
}

TEST_F(ConversaoTest, ConverteXmlparaDataSetReadsABatchThroughTheBatchSection)
{
    std::string cteXml = ReadAll(Fixture("cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml"));
    // Everything before the <CTe element is cut off, so the document can be embedded in a batch
    // without its XML declaration.
    cteXml = cteXml.substr(cteXml.find("<CTe"));
    const std::string batch = "<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>1</idLote>" +
                              cteXml + "</enviCTe>";
    std::unique_ptr<TqvtCTeDataSet> dataSet = cte->ConverteXmlparaDataSet(batch);
    ASSERT_TRUE(dataSet);
    // A batch is read through the XMLENVIO section, and the returned dataset has no owner, so the
    // caller's unique_ptr alone owns it.
    EXPECT_EQ(dataSet->ConfigSection(), "XMLENVIO");
    EXPECT_EQ(dataSet->Owner(), nullptr);
    EXPECT_EQ(dataSet->Count(), 1);
    EXPECT_EQ(dataSet->Campo("nCT_12")->AsString(), "2463");
    EXPECT_EQ(dataSet->ObterXsdDs("rodo")->DsPrincipal()->FieldByName("RNTRC_372")->AsString(), "00739357");
    EXPECT_EQ(sink->Summary().front(), "Ping:ConverteXmlparaDataSet");
}

TEST_F(ConversaoTest, ConverteXmlparaDataSetReadsAnAuthorisedCTeFileThroughThePrintSection)
{
    std::unique_ptr<TqvtCTeDataSet> dataSet = cte->ConverteXmlparaDataSet(Fixture("cteProc300_hom_PR.xml"));
    // A processed CT-e file is read through the DACTE section, with cteProc as the principal
    // dataset.
    EXPECT_EQ(dataSet->ConfigSection(), "DACTE");
    TQvtXSDClientDataSetCTe* proc = dataSet->XsdDataSet()->DsPrincipal();
    EXPECT_EQ(proc->Name(), "cteProc");
    EXPECT_EQ(proc->FieldByName("Id_3")->AsString(), "CTe41181028796029000140570260000000081486169211");
    EXPECT_EQ(dataSet->Count(), 1);
    // The dataset holds one record: Next from the first record reaches Eof.
    dataSet->First();
    EXPECT_FALSE(dataSet->Eof());
    dataSet->Next();
    EXPECT_TRUE(dataSet->Eof());
}

// Every line of every exception log under the folder is one log line.
void ExpectOneLinePerException(const std::string& folder)
{
    // Checks only the cte_exception.log files found anywhere under the folder.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename() != "cte_exception.log")
            continue;
        const std::string text = ReadAll(entry.path().string());
        size_t start = 0;
        // Splits on CR LF. Each line must be free of other CR or LF characters, start with "[",
        // and not start with the forged date, so injected text cannot pose as a separate entry.
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = text.substr(start, end - start);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            EXPECT_EQ(line.rfind("[", 0), 0u) << line;
            EXPECT_NE(line.rfind("[01/01/2024", 0), 0u) << line;
        }
        // The file must end exactly on a CR LF, with no partial trailing line.
        EXPECT_EQ(start, text.size()) << entry.path();
    }
}

// Text that is no document is quoted by its beginning, escaped; markup the
// reader refuses keeps the reader's reason instead of passing for a file name.
TEST_F(ConversaoTest, ConverteXmlparaDataSetQuotesWhatItIsGivenAndKeepsTheReadersReason)
{
    // Text shaped like a log entry, placed after a line break, to try to forge an extra log line.
    const std::string forjada = "\r\n[01/01/2024 00:00:00:000] 1 - EqvtCTeException : forjada";
    // Adds an ESC sequence and a lone 0xFF byte, which must appear escaped in the quote.
    const std::string inicio = "nada\x1B[2J\xFF" + forjada;
    std::string profundo;
    // Three hundred nested elements, more than the reader's depth limit of 256.
    for (int i = 0; i < 300; ++i)
        profundo = "<a>" + profundo + "</a>";
    struct Case {
        std::string nome;
        std::string texto;
        std::string mensagem;
    };
    const Case cases[] = {
        {"text that is no document", inicio + std::string(1u << 20, 'x'),
         "Arquivo não encontrado: \"nada\\x1B[2J\\xFF\\x0D\\x0A[01/01/2024 00:00:00:000] 1 - EqvtCTeException : "
         "forjada" + std::string(kMaxQuotedCodePoints - Utf8Length(inicio), 'x') + "...\""},
        {"a DOCTYPE", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "DTD is prohibited."},
        {"a document too deep", profundo, "Excessive depth in document: 256"},
        {"markup not well-formed", "\xEF\xBB\xBF \r\n<a>" + forjada + std::string(1u << 20, 'x'), "could not load xml "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nome);
        const Outcome out = Caught([&] { cte->ConverteXmlparaDataSet(c.texto); });
        EXPECT_EQ(out.classe, "EqvtCTeDataSetXMLConvertException");
        EXPECT_THAT(out.mensagem, HasSubstr(c.mensagem));
        EXPECT_THAT(out.mensagem, ::testing::StartsWith("Erro ao converter o XML para Dataset: \""));
        // Input containing "<" is treated as markup, never as a file name that was not found.
        if (c.texto.find('<') != std::string::npos) {
            EXPECT_THAT(out.mensagem, ::testing::Not(HasSubstr("Arquivo não encontrado")));
        }
        // Whatever the input, the message has no line breaks and stays under 1000 bytes.
        EXPECT_EQ(out.mensagem.find_first_of("\r\n"), std::string::npos);
        EXPECT_LT(out.mensagem.size(), 1000u);
    }
    // The forged text did not split any entry in the exception logs.
    ExpectOneLinePerException(temp.Path());
}

TEST_F(ConversaoTest, ConverteXmlparaDataSetWrapsItsFailures)
{
    const std::string missing = temp.File("nada.xml");
    Outcome out = Caught([&] { cte->ConverteXmlparaDataSet(missing); });
    EXPECT_EQ(out.classe, "EqvtCTeDataSetXMLConvertException");
    // The missing path is quoted inside the inner message, which is quoted again inside the wrap.
    EXPECT_EQ(out.mensagem,
              "Erro ao converter o XML para Dataset: \"Arquivo não encontrado: \"" + missing + "\"\"");
    EXPECT_EQ(sink->Summary().back(),
              "Exception:ConverteXmlparaDataSet:EqvtCTeDataSetXMLConvertException:" + out.mensagem);

    // With the CNPJ cleared the configuration check fails first, and its message reaches the
    // caller unwrapped.
    cte->SetCNPJ("");
    out = Caught([&] { cte->ConverteXmlparaDataSet(missing); });
    EXPECT_EQ(out.mensagem, "O campo CNPJ está vazio.");
}

} // namespace
} // namespace qvt
