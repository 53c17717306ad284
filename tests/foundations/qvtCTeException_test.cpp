/*
 * Checks that building an exception of the CT-e tree appends one CR LF-ended log line. The line
 * holds the time, the thread id, the most derived class name and the message, and goes to a
 * per-branch file in a given folder or in the start-up folder. The ExceptionLog fixture points the
 * start-up folder at a fresh temporary folder, and some tests pin the clock through SetClock. The
 * tests cover escaping of line-breaking text, folder rules, copies and throws that never log
 * again, a log that cannot be written, threads writing at once, and a table of every class.
 */
#include "foundations/qvtCTeException.h"

#include "StartupFixture.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <unistd.h>

namespace qvt {
namespace {

using test::ReadAll;
using test::SplitCrLf;

class ExceptionLog : public test::StartupFolderTest {
protected:
    // The clock is cleared first so one test's fixed time cannot reach the next; the base then
    // clears the start-up folder.
    void TearDown() override
    {
        SetClock({});
        StartupFolderTest::TearDown();
    }

    // Names are resolved inside the fixture's temporary folder, which is also the start-up folder
    // during the test.
    std::string LogText(const std::string& name) const { return ReadAll(temp.File(name)); }
    bool LogExists(const std::string& name) const { return std::filesystem::exists(temp.File(name)); }
};

TEST_F(ExceptionLog, LineCarriesTimeThreadClassAndMessageEndedByCrLf)
{
    // With the clock pinned to 2024-03-05 09:07:03.045, the line shows day/month/year and
    // milliseconds padded to three digits, as 05/03/2024 09:07:03:045; gettid is cast to long for
    // Format's %d.
    SetClock([] { return EncodeDateTime(2024, 3, 5, 9, 7, 3, 45); });
    const EqvtCTeException e("x");

    EXPECT_EQ(e.Message(), "x");
    EXPECT_EQ(LogText("cte_exception.log"),
              Format("[05/03/2024 09:07:03:045] %d - EqvtCTeException : x\r\n", {static_cast<long>(::gettid())}));
}

// A message carrying outside text (a Fault's reason, a file name) cannot
// forge a line of the log: whatever breaks or reorders a line is shown by its
// code, and the exception keeps its message as given.
TEST_F(ExceptionLog, EveryExceptionWritesOneLineWhateverItsMessageHolds)
{
    SetClock([] { return EncodeDateTime(2024, 3, 5, 9, 7, 3, 45); });
    const std::string prefix =
        Format("[05/03/2024 09:07:03:045] %d - EqvtCTeException : ", {static_cast<long>(::gettid())});
    // Shaped like a real entry, so it would read as a second line if CR LF passed through
    // unchanged.
    const std::string forged = "[01/01/2024 00:00:00:000] 1 - EqvtCTeException : forjada";
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\n" + forged, "a\\x0D\\x0A" + forged},
        {"so LF\nfim", "so LF\\x0Afim"},
        {"so CR\rfim", "so CR\\x0Dfim"},
        {"separador\u2028de linha\u2029e\u202Einvertido", "separador\\u2028de linha\\u2029e\\u202Einvertido"},
        {"\x1B[2J byte \xFF", "\\x1B[2J byte \\xFF"},
    };
    for (const auto& [message, shown] : cases) {
        SCOPED_TRACE(shown);
        // Removed each round so the file holds only the line of this case.
        std::filesystem::remove(temp.File("cte_exception.log"));
        const EqvtCTeException e(message);
        // Only the log line is escaped; Message keeps the text as given.
        EXPECT_EQ(e.Message(), message);
        EXPECT_EQ(LogText("cte_exception.log"), prefix + shown + "\r\n");
    }
}

TEST_F(ExceptionLog, EmptyFolderFallsBackToStartupFolderAndLinesAccumulate)
{
    // No folder and an empty LogFolder both fall back to the start-up folder, and the second line
    // is appended after the first. SplitCrLf then yields three elements: the two lines and the
    // empty text after the final CR LF.
    EqvtCTeCheckParams first("um");
    EqvtCTeCheckParams second("dois", LogFolder(""));

    const auto lines = SplitCrLf(LogText("cte_exception.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" - EqvtCTeCheckParams : um"), std::string::npos);
    EXPECT_NE(lines[1].find(" - EqvtCTeCheckParams : dois"), std::string::npos);
    EXPECT_EQ(lines[2], "");
}

TEST_F(ExceptionLog, FolderIsUsedAsGivenWithNoSeparatorAdded)
{
    // The folder is joined to the file name as given, so "logs/" writes inside the folder, while
    // "logs" writes logscte_exception.log beside it.
    const std::string logs = temp.File("logs/");
    std::filesystem::create_directory(logs);

    EqvtCTeException inFolder("a", LogFolder(logs));
    EqvtCTeException prefixed("b", LogFolder(temp.File("logs")));

    EXPECT_NE(ReadAll(logs + "cte_exception.log").find(" : a\r\n"), std::string::npos);
    EXPECT_NE(ReadAll(temp.File("logscte_exception.log")).find(" : b\r\n"), std::string::npos);
    EXPECT_FALSE(LogExists("cte_exception.log"));
}

TEST_F(ExceptionLog, MissingFolderSkipsTheLineSilently)
{
    // The folder is never created, and the line is not redirected to the start-up folder either.
    const std::string missing = temp.File("nao-existe/");

    EqvtCTeException e("sem log", LogFolder(missing));

    EXPECT_EQ(e.Message(), "sem log");
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(LogExists("cte_exception.log"));
}

// A value written in braces after a message must never compile into the log
// folder's place (it once did with one compiler and not the other): the
// folder is a type made only explicitly, and messages are formatted first.
template <class E>
concept TakesABracedValueAfterTheMessage = requires(std::string value) { E("x %s", {value}); };
static_assert(!TakesABracedValueAfterTheMessage<EqvtCTeException>);
static_assert(!TakesABracedValueAfterTheMessage<EqvtCTeCheckParams>);
static_assert(!TakesABracedValueAfterTheMessage<EqvtCTeEventosException>);
static_assert(!std::is_constructible_v<EqvtCTeException, const char*, std::string>);

TEST_F(ExceptionLog, CreateFmtFormatsAndLogsTheFinalText)
{
    // Format fills %s and %d before the exception exists, so the message and the log line hold the
    // final text, with (3).
    const EqvtCTeFileNotFoundException e(Format("Arquivo não encontrado: \"%s\" (%d)", {"nota.xml", 3}));

    EXPECT_EQ(e.Message(), "Arquivo não encontrado: \"nota.xml\" (3)");
    EXPECT_NE(LogText("cte_exception.log")
                  .find(" - EqvtCTeFileNotFoundException : Arquivo não encontrado: \"nota.xml\" (3)\r\n"),
              std::string::npos);
}

TEST_F(ExceptionLog, CreateFmtWithArgumentsThatDoNotFitRaisesConvertError)
{
    // Format itself throws EConvertError when %d meets a string, so no exception of the tree is
    // built.
    EXPECT_THROW(EqvtCTeException(Format("%d", {"texto"})), EConvertError);
}

TEST_F(ExceptionLog, ThrowingAndCopyingNeverLogAgain)
{
    // Only the constructor taking a message logs; copy, move and throw add nothing, so the file
    // holds one line plus the empty trailing element.
    try {
        EqvtCTeCCeException original("uma vez");
        EqvtCTeCCeException copy = original;
        EqvtCTeCCeException moved = std::move(copy);
        throw moved;
    } catch (const EqvtCTeEventosException& caught) {
        // Caught through EqvtCTeEventosException, ClassName still reports the thrown class.
        EXPECT_EQ(caught.ClassName(), "EqvtCTeCCeException");
        EXPECT_EQ(caught.Message(), "uma vez");
    }
    EXPECT_EQ(SplitCrLf(LogText("cteeventos_exception.log")).size(), 2u);
}

TEST_F(ExceptionLog, UnwritableLogReplacesTheExceptionWithTheBaseException)
{
    // A folder in place of the log file: the open fails for any user, root included.
    std::filesystem::create_directory(temp.File("cte_exception.log"));

    // The EqvtCTeException handler comes first so that a replacement of the wrong type is caught
    // and reported, rather than reaching the base handler.
    try {
        EqvtCTeCheckParams("primeira causa");
        FAIL() << "the log failure must surface";
    } catch (const EqvtCTeException&) {
        FAIL() << "the log writer's exception is not part of the CT-e tree";
    } catch (const EqvtCTeBaseException& e) {
        EXPECT_EQ(e.ClassName(), "EqvtCTeBaseException");
        // The log writer's message first, as hosts expect, then the error
        // that was being raised, which would otherwise be lost.
        EXPECT_EQ(e.Message(), "Não foi possível gravar o log no arquivo " + temp.File("cte_exception.log") +
                                   ". EqvtCTeCheckParams: primeira causa");
    }
}

TEST_F(ExceptionLog, AppendToFileWritesOneLineAndSkipsMissingFolders)
{
    // The static writer appends the text plus CR LF to an exact path; a missing parent folder
    // means nothing is written and no folder is made.
    EqvtCTeException::AppendToFile("linha", temp.File("direto.log"));
    EqvtCTeException::AppendToFile("linha", temp.File("falta/direto.log"));

    EXPECT_EQ(ReadAll(temp.File("direto.log")), "linha\r\n");
    EXPECT_FALSE(std::filesystem::exists(temp.File("falta")));
}

TEST_F(ExceptionLog, ThreadsAppendWholeLines)
{
    // Eight threads each build 100 exceptions of both branches, so each file must end with 800
    // whole lines of 3000 'm' characters.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 100;
    const std::string message(3000, 'm'); // long lines make interleaving visible
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                EqvtCTeException plain(message);
                EqvtCTeCCeException event(message);
            }
        });
    for (auto& thread : threads)
        thread.join();

    // regex_match must match the entire line, so a line split or merged by another thread's write
    // fails.
    const std::regex line(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] \d+ - (EqvtCTeException|EqvtCTeCCeException) : m{3000})");
    for (const char* name : {"cte_exception.log", "cteeventos_exception.log"}) {
        auto lines = SplitCrLf(LogText(name));
        // An empty last element proves the file ends with CR LF.
        ASSERT_EQ(lines.back(), "") << name;
        lines.pop_back();
        EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread)) << name;
        for (const auto& text : lines)
            ASSERT_TRUE(std::regex_match(text, line)) << name << ": " << text.substr(0, 80);
    }
}

// Every class of the tree: its name, the log file it writes to, and that the
// name written is the most derived one, not the name of a base.
struct ClassCase {
    const char* name;
    const char* logFile;
    // Builds the class with the given folder and returns it through the base pointer, so ClassName
    // and NomeLog must come from the dynamic type.
    std::function<std::unique_ptr<EqvtCTeException>(const std::string&)> make;
};

// #Name serves both as the expected class name and inside the message "mensagem de Name".
#define QVT_CASE(Name, LogFile)                                                                     \
    ClassCase                                                                                       \
    {                                                                                               \
        #Name, LogFile, [](const std::string& folder) -> std::unique_ptr<EqvtCTeException> {        \
            return std::make_unique<Name>("mensagem de " #Name, LogFolder(folder));                            \
        }                                                                                           \
    }

const char* const kCTe = "cte_exception.log";
const char* const kEventos = "cteeventos_exception.log";

// The last twelve entries write to the events file; all the others write to cte_exception.log.
const ClassCase kClassCases[] = {
    QVT_CASE(EqvtCTeException, kCTe),
    QVT_CASE(EqvtCTeAddressException, kCTe),
    QVT_CASE(EqvtCTeCheckParams, kCTe),
    QVT_CASE(EqvtCTeMaxSizeException, kCTe),
    QVT_CASE(EqvtCteCheckTXT, kCTe),
    QVT_CASE(EqvtChaveCTeException, kCTe),
    QVT_CASE(EqvtCTeXmlTomadorServico, kCTe),
    QVT_CASE(EqvtCTeVersaoManualException, kCTe),
    QVT_CASE(EqvtCTeEnvioEmail, kCTe),
    QVT_CASE(EqvtCTeFileNotFoundException, kCTe),
    QVT_CASE(EqvtCTeDataSetError, kCTe),
    QVT_CASE(EqvtCTeDataSetCampoNaoEncontradoException, kCTe),
    QVT_CASE(EqvtCTeDataSetNaoEncontradoException, kCTe),
    QVT_CASE(EqvtCTeDataSetEditarException, kCTe),
    QVT_CASE(EqvtCTeDataSetIncluirException, kCTe),
    QVT_CASE(EqvtCTeDataSetTX2ConteudoInvalidoException, kCTe),
    QVT_CASE(EqvtCTeDataSetXMLConvertException, kCTe),
    QVT_CASE(EqvtCTeNotaCanceladaDestinatario, kCTe),
    QVT_CASE(EqvtCTeLoadLogCancelamento, kCTe),
    QVT_CASE(EqvtCTePrevisaoDacteException, kCTe),
    QVT_CASE(EqvtCTeDuplicidadeCTeLote, kCTe),
    QVT_CASE(EqvtCTeSchemaValidationException, kCTe),
    QVT_CASE(EqvtCTeModoOperacaoException, kCTe),
    QVT_CASE(EqvtCTeDirNotFoundException, kCTe),
    QVT_CASE(EqvtCTeConfigINIException, kCTe),
    QVT_CASE(EqvtCTeTemplateNotFoundException, kCTe),
    QVT_CASE(EqvtCTeCertStoreException, kCTe),
    QVT_CASE(EqvtCTeSignatureException, kCTe),
    QVT_CASE(EqvtCTeLogException, kCTe),
    QVT_CASE(EqvtCTeSchemaNotFoundException, kCTe),
    QVT_CASE(EqvtCteDescompactarXMLException, kCTe),
    QVT_CASE(EqvtCteObterNotaIDException, kCTe),
    QVT_CASE(EqvtCTeEventosException, kEventos),
    QVT_CASE(EqvtEventoFileNotFoundException, kEventos),
    QVT_CASE(EqvtCTeEventosCNPJCPFInvalidException, kEventos),
    QVT_CASE(EqvtCTeEventosTpEmisInvalidException, kEventos),
    QVT_CASE(EqvtCTeEventosLoteEPECException, kEventos),
    QVT_CASE(EqvtCTeEventosDadosContingenciaException, kEventos),
    QVT_CASE(EqvtCTeAssinarEventoException, kEventos),
    QVT_CASE(EqvtCTeNumSeqEventoException, kEventos),
    QVT_CASE(EqvtCTeCCeException, kEventos),
    QVT_CASE(EqvtCTeXMLInvalidoException, kEventos),
    QVT_CASE(EqvtCTeChecaCertificadoException, kEventos),
    QVT_CASE(EqvtCTeEnderecoNaoEncontradoException, kEventos),
};

TEST_F(ExceptionLog, EveryClassLogsItsOwnNameToItsBranchFile)
{
    for (const auto& c : kClassCases) {
        // Each class gets its own folder, so lines from earlier cases are not counted.
        test::TempFolder folder;
        const auto e = c.make(folder.Path());
        // The file of the other branch, which must not be created.
        const std::string other = std::string(c.logFile) == kCTe ? kEventos : kCTe;

        EXPECT_EQ(e->ClassName(), c.name);
        EXPECT_EQ(e->NomeLog(), c.logFile) << c.name;
        EXPECT_EQ(e->Message(), std::string("mensagem de ") + c.name);
        const auto lines = SplitCrLf(ReadAll(folder.File(c.logFile)));
        // Two elements: the class's single line and the empty text after its CR LF.
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_NE(lines[0].find(std::string(" - ") + c.name + " : mensagem de " + c.name), std::string::npos)
            << lines[0];
        EXPECT_FALSE(std::filesystem::exists(folder.File(other))) << c.name;
    }
}

TEST_F(ExceptionLog, EventExceptionsLogBesideTheOthersInTheSameFolder)
{
    // With no folder given, both branch files are written side by side in the start-up folder.
    EqvtCTeSignatureException cte("assinatura");
    EqvtCTeCCeException cce("carta de correção");

    EXPECT_NE(LogText("cte_exception.log").find(" - EqvtCTeSignatureException : assinatura"), std::string::npos);
    EXPECT_NE(LogText("cteeventos_exception.log").find(" - EqvtCTeCCeException : carta de correção"),
              std::string::npos);
}

} // namespace
} // namespace qvt
