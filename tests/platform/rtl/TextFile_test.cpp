// Whole-or-absent writes under the faults a disk and a process meet: a full
// disk (the file-size limit stands in for it), a process killed mid-write
// (the kernel kills at that limit when the signal is left at its default),
// a name already taken, and the temporaries a killed process leaves.

#include "platform/rtl/RtlException.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/StringList.h"
#include "support/FileModes.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using test::AtTheLimit;
using test::InChildWithFileLimit;

/// 0 when work raises EInOutError, 1 when it raises nothing.
std::function<int()> RaisesInOutError(const std::function<void()>& work)
{
    return [work] {
        try {
            work();
        } catch (const EInOutError&) {
            return 0;
        }
        return 1;
    };
}

class TextFileTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    std::string target = temp.File("ponteiro");
    const std::string big = std::string(4096, 'x');
};

TEST_F(TextFileTest, AFileFromOutsideIsReadOnlyWhenRegularAndWithinItsBound)
{
    test::WriteAll(temp.File("logo"), big);
    EXPECT_EQ(ReadRegularFileBytes(temp.File("logo"), big.size()), big);
    EXPECT_EQ(ReadRegularFileBytes(temp.File("logo"), big.size() * 3), big);
    test::WriteAll(temp.File("vazio"), "");
    EXPECT_EQ(ReadRegularFileBytes(temp.File("vazio"), 0), "");
    // A pipe is refused without waiting for a writer, a device without
    // reading it (/dev/zero never ends), a big file before it is read.
    ASSERT_EQ(::mkfifo(temp.File("fila").c_str(), 0600), 0);
    const std::pair<std::string, std::string> refused[] = {
        {temp.File("logo"), "Larger than 4095 bytes"},
        {"/dev/zero", "Not a regular file"},
        {temp.File("fila"), "Not a regular file"},
        {temp.Path(), "Not a regular file"},
    };
    for (const auto& [file, expected] : refused) {
        try {
            ReadRegularFileBytes(file, big.size() - 1);
            ADD_FAILURE() << file;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), "Cannot read file \"" + file + "\". " + expected);
        }
    }
    EXPECT_THROW(ReadRegularFileBytes(temp.File("nenhum"), 10), EFOpenError);
}

// Every whole-file reader of the library keeps to that rule, within the
// general bound: a text or a file's bytes read from a path that is a pipe
// or a device is refused, never waited on or read without end.
TEST_F(TextFileTest, TheWholeFileReadersKeepToTheSameRule)
{
    test::WriteAll(temp.File("texto"), "Concei\xE7\xE3o");
    EXPECT_EQ(ReadTextFile(temp.File("texto")), "Conceição");
    EXPECT_EQ(ReadFileBytes(temp.File("texto")), "Concei\xE7\xE3o");
    ASSERT_EQ(::mkfifo(temp.File("fila").c_str(), 0600), 0);
    const std::function<std::string(const std::string&)> readers[] = {
        [](const std::string& path) { return ReadTextFile(path); },
        [](const std::string& path) { return ReadFileBytes(path); },
    };
    for (const auto& read : readers)
        for (const std::string& path : {temp.File("fila"), std::string("/dev/zero")}) {
            try {
                read(path);
                ADD_FAILURE() << path;
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.Message(), "Cannot read file \"" + path + "\". Not a regular file");
            }
        }
    EXPECT_THROW(ReadTextFile(temp.File("texto"), 5), EInOutError);
}

TEST_F(TextFileTest, AFullDiskLeavesTheEarlierFileWholeAndNoTemporary)
{
    WriteFileBytes(target, "env-lot=antigo.xml\r\n");
    EXPECT_EQ(InChildWithFileLimit(100, AtTheLimit::Fails, RaisesInOutError([&] { WriteFileAtomic(target, big); })),
              0);
    EXPECT_EQ(ReadFileBytes(target), "env-lot=antigo.xml\r\n");
    EXPECT_EQ(Names(temp.Path()), std::vector<std::string> {"ponteiro"});

    const auto novo = [&] { WriteNewFileAtomic(temp.File("novo"), big); };
    EXPECT_EQ(InChildWithFileLimit(100, AtTheLimit::Fails, RaisesInOutError(novo)), 0);
    EXPECT_EQ(Names(temp.Path()), std::vector<std::string> {"ponteiro"});
}

TEST_F(TextFileTest, AProcessKilledMidWriteLeavesATemporaryTheNextWriteRemoves)
{
    WriteFileBytes(target, "env-lot=antigo.xml\r\n");
    EXPECT_EQ(InChildWithFileLimit(100, AtTheLimit::Killed, RaisesInOutError([&] { WriteFileAtomic(target, big); })),
              128 + SIGXFSZ);
    EXPECT_EQ(ReadFileBytes(target), "env-lot=antigo.xml\r\n");
    std::vector<std::string> left = Names(temp.Path());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].rfind("ponteiro.tmp-", 0), 0u) << left[1];

    // A temporary still being written (locked) stays; the abandoned one goes.
    const std::string writing = temp.File("outro.tmp-AbC123");
    WriteFileBytes(writing, "");
    const int held = ::open(writing.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    WriteFileAtomic(temp.File("seguinte"), "x");
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"outro.tmp-AbC123", "ponteiro", "seguinte"}));
    ::close(held);
    RemoveAbandonedTemporaries(temp.Path());
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"ponteiro", "seguinte"}));
}

TEST_F(TextFileTest, OnlyNamesOfTheTemporaryFormAreSwept)
{
    for (const std::string name : {"a.tmp-abc", "a.tmp-abcdefg", "a.tmp-abc.de", "b.xml", ".tmp-abcdef"})
        WriteFileBytes(temp.File(name), "");
    fs::create_directory(temp.File("c.tmp-abcdef"));
    RemoveAbandonedTemporaries(temp.Path());
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {".tmp-abcdef", "a.tmp-abc", "a.tmp-abc.de",
                                                              "a.tmp-abcdefg", "b.xml", "c.tmp-abcdef"}));
}

// Every writer gives a new file the usual mode less the process's umask, as
// open() does (they once gave 0644 whatever the umask); a file asked to be
// private (a secret's) stays 0600 under a looser one.
TEST_F(TextFileTest, WrittenFilesFollowTheUmask)
{
    const std::pair<const char*, std::function<void(const std::string&, unsigned)>> writers[] = {
        {"WriteFileBytes", [](const std::string& path, unsigned mode) { WriteFileBytes(path, "x", mode); }},
        {"WriteFileAtomic", [](const std::string& path, unsigned mode) { WriteFileAtomic(path, "x", mode); }},
        {"WriteNewFileAtomic", [](const std::string& path, unsigned mode) { WriteNewFileAtomic(path, "x", mode); }},
        {"WriteSameFileAtomic",
         [](const std::string& path, unsigned mode) { WriteSameFileAtomic({path, path + ".2"}, "x", mode); }},
        {"TStringList::SaveToFile",
         [](const std::string& path, unsigned mode) {
             TStringList lines;
             lines.Add("x");
             lines.SaveToFile(path, mode);
         }},
        {"TIniFile",
         [](const std::string& path, unsigned mode) { TIniFile(path, mode).WriteString("A", "b", "c"); }},
    };
    const struct {
        unsigned umask;
        unsigned mode;
        unsigned expected;
    } cases[] = {
        {077, kNewFileMode, 0600}, {022, kNewFileMode, 0644}, {002, kNewFileMode, 0664},
        {002, 0600, 0600},         {027, 0640, 0640},
    };
    for (const auto& c : cases) {
        const test::ScopedUmask mask(c.umask);
        for (const auto& [name, write] : writers) {
            SCOPED_TRACE(std::string(name) + " umask " + std::to_string(c.umask) + " mode " + std::to_string(c.mode));
            const std::string path = temp.File("novo");
            fs::remove(path);
            fs::remove(path + ".2");
            write(path, c.mode);
            EXPECT_EQ(test::PermissionBits(path), c.expected);
        }
        // The default mode of the writers that take none.
        fs::remove(temp.File("anexado"));
        AppendFileBytes(temp.File("anexado"), "x");
        EXPECT_EQ(test::PermissionBits(temp.File("anexado")), 0666u & ~c.umask);
    }
}

TEST_F(TextFileTest, ANewFileNeverReplacesOneAlreadyThere)
{
    EXPECT_TRUE(WriteNewFileAtomic(target, "primeiro", 0640));
    EXPECT_FALSE(WriteNewFileAtomic(target, "segundo"));
    EXPECT_EQ(ReadFileBytes(target), "primeiro");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the mode asked for, within the umask";

    // Stepping to the next name while one is taken; a name with no next one raises.
    const auto next = [](const std::string& name) { return name.size() < 3 ? name + "+" : std::string(); };
    EXPECT_EQ(WriteNewFileAtomic(temp.Path(), "p", "a", next), "p");
    EXPECT_EQ(WriteNewFileAtomic(temp.Path(), "p", "b", next), "p+");
    EXPECT_EQ(WriteNewFileAtomic(temp.Path(), "p", "c", next), "p++");
    EXPECT_THROW(WriteNewFileAtomic(temp.Path(), "p", "d", next), EFCreateError);
    EXPECT_EQ(ReadFileBytes(temp.File("p++")), "c");
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"p", "p+", "p++", "ponteiro"}));
}

// --- one text to several files (the pointer files of a batch) -------------------------------

TEST_F(TextFileTest, OneTextToSeveralFilesGivesEachTheBytesAndLeavesNoTemporary)
{
    WriteFileBytes(temp.File("a"), "env-lot=antigo.xml\r\n");
    WriteSameFileAtomic({temp.File("a"), temp.File("b"), temp.File("c")}, "env-lot=um.xml\r\n", 0640);
    for (const std::string name : {"a", "b", "c"}) {
        EXPECT_EQ(ReadFileBytes(temp.File(name)), "env-lot=um.xml\r\n") << name;
        struct stat info {};
        ASSERT_EQ(::stat(temp.File(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u) << name;
    }
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"a", "b", "c"}));

    // The files may share their bytes on disk: replacing some leaves the
    // others as they were.
    WriteSameFileAtomic({temp.File("a"), temp.File("b")}, "env-lot=dois.xml\r\n");
    WriteFileAtomic(temp.File("b"), "env-lot=tres.xml\r\n");
    EXPECT_EQ(ReadFileBytes(temp.File("a")), "env-lot=dois.xml\r\n");
    EXPECT_EQ(ReadFileBytes(temp.File("b")), "env-lot=tres.xml\r\n");
    EXPECT_EQ(ReadFileBytes(temp.File("c")), "env-lot=um.xml\r\n");
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"a", "b", "c"}));

    WriteSameFileAtomic({}, "nada");
    WriteSameFileAtomic({temp.File("so")}, "um");
    EXPECT_EQ(ReadFileBytes(temp.File("so")), "um");
}

// A rename between two names of one file does nothing: a name given twice
// (or spelt two ways) must still leave no second name behind.
TEST_F(TextFileTest, AFileNamedTwiceGetsTheBytesOnceAndNoTemporaryStays)
{
    WriteFileBytes(temp.File("a"), "env-lot=antigo.xml\r\n");
    WriteSameFileAtomic({temp.File("a"), temp.File("b"), temp.File("a"), temp.Path() + "./b"}, "env-lot=um.xml\r\n");
    EXPECT_EQ(ReadFileBytes(temp.File("a")), "env-lot=um.xml\r\n");
    EXPECT_EQ(ReadFileBytes(temp.File("b")), "env-lot=um.xml\r\n");
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"a", "b"}));
}

// Killed at whatever moment of writing the files of batch after batch,
// each file is one batch's text whole, or absent; what the process left
// behind are temporaries the next sweep removes.
TEST_F(TextFileTest, SeveralFilesKilledAtAnyMomentAreEachWholeOrAbsent)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back(temp.File("chave" + std::to_string(i)));
    const std::vector<std::string> texts = {"env-lot=um.xml\r\n", "env-lot=segundo-lote.xml\r\n"};
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (size_t batch = 0;; ++batch)
                WriteSameFileAtomic(paths, texts[batch % 2]);
        }
        ::usleep(static_cast<useconds_t>(500 + 1500 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        for (const std::string& path : paths) {
            if (!fs::exists(path))
                continue;
            const std::string text = ReadFileBytes(path);
            EXPECT_TRUE(text == texts[0] || text == texts[1]) << path << ": " << text;
        }
    }
    RemoveAbandonedTemporaries(temp.Path());
    for (const std::string& name : Names(temp.Path()))
        EXPECT_EQ(name.rfind("chave", 0), 0u) << name;
}

TEST_F(TextFileTest, SeveralFilesUnderAFullDiskOrAKilledProcessKeepTheirEarlierBytes)
{
    WriteFileBytes(temp.File("a"), "env-lot=antigo.xml\r\n");
    const auto write = RaisesInOutError([&] { WriteSameFileAtomic({temp.File("a"), temp.File("b")}, big); });
    EXPECT_EQ(InChildWithFileLimit(100, AtTheLimit::Fails, write), 0);
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"a"}));
    EXPECT_EQ(InChildWithFileLimit(100, AtTheLimit::Killed, write), 128 + SIGXFSZ);
    EXPECT_EQ(ReadFileBytes(temp.File("a")), "env-lot=antigo.xml\r\n");
    EXPECT_FALSE(fs::exists(temp.File("b")));
    RemoveAbandonedTemporaries(temp.Path());
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"a"}));
}

TEST_F(TextFileTest, AFileThatCannotBeWrittenRaisesAfterThoseBeforeItAndNoTemporaryStays)
{
    try {
        WriteSameFileAtomic({temp.File("a"), temp.File("sem/pasta"), temp.File("c")}, "x");
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message().find("sem/pasta"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"a"}));
    EXPECT_EQ(ReadFileBytes(temp.File("a")), "x");
}

// Where no hard link can join the files (another file system), each is
// written on its own.
TEST_F(TextFileTest, AFileOnAnotherFileSystemIsWrittenOnItsOwn)
{
    struct stat here {}, there {};
    if (::stat(temp.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable folder on another file system";
    std::string outro = "/dev/shm/qvtcte-textfile-XXXXXX";
    ASSERT_NE(::mkdtemp(outro.data()), nullptr);
    WriteSameFileAtomic({temp.File("a"), outro + "/b", temp.File("c")}, "env-lot=um.xml\r\n");
    EXPECT_EQ(ReadFileBytes(outro + "/b"), "env-lot=um.xml\r\n");
    EXPECT_EQ(Names(outro), std::vector<std::string> {"b"});
    EXPECT_EQ(Names(temp.Path()), (std::vector<std::string> {"a", "c"}));
    fs::remove_all(outro);
}

} // namespace
} // namespace qvt
