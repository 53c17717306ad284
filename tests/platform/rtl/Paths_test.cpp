/*
 * Checks how configured Windows-style paths are mapped to paths under the start-up folder,
 * including the refusal of drive letters and network shares. It also tests existence checks made
 * against the start-up folder, a case-insensitive file lookup, the file-name helpers and the
 * write, append and read helpers. SetUp makes the start-up folder a temporary folder holding "Log"
 * and "Esquemas/3.00".
 */
#include "platform/rtl/Paths.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/TextFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qvt {

class PathsTest : public ::testing::Test {
protected:
    // The folders exist so that MapPath can tell an existing folder, which gains a trailing "/",
    // from a missing one, which stays as written.
    void SetUp() override
    {
        SetStartupFolder(temp.Path());
        ForceDirectories(temp.File("Log"));
        ForceDirectories(temp.File("Esquemas/3.00"));
    }
    void TearDown() override { SetStartupFolder(""); }
    test::TempFolder temp;
};

TEST_F(PathsTest, MapsConfiguredPaths)
{
    // temp.Path() ends in a separator, as the concatenations like s + "Log/" rely on.
    const std::string s = temp.Path();
    // Backslashes become "/". A leading backslash means the start-up folder, not the root. An
    // empty path stays empty, and letter case is kept.
    struct Case {
        std::string configured;
        std::string mapped;
    } cases[] = {
        {"", ""},
        {"Log\\", s + "Log/"},
        {"Log", s + "Log/"},                       // existing folder gets its "/"
        {"\\Esquemas", s + "Esquemas/"},
        {"\\Esquemas\\3.00", s + "Esquemas/3.00/"},
        {"Templates\\", s + "Templates/"},         // missing folder keeps what was written
        {"Missing", s + "Missing"},
        {s + "Log", s + "Log/"},                   // absolute stays absolute
        {"/no/such/folder", "/no/such/folder"},
        {"MixedCase\\File.XML", s + "MixedCase/File.XML"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapPath(c.configured), c.mapped) << c.configured;
}

TEST_F(PathsTest, RefusesDriveLettersAndNetworkShares)
{
    // A bare "c:" is refused as well as a full drive path or a share.
    for (const char* path : {"C:\\data", "c:", "\\\\server\\share"}) {
        try {
            MapPath(path);
            ADD_FAILURE() << path;
        } catch (const EArgumentError& e) {
            EXPECT_EQ(e.Message(), std::string("Caminho com unidade de disco ou de rede não é suportado: ") + path);
        }
    }
}

TEST_F(PathsTest, ResolvesExistenceAgainstTheStartupFolderAndMatchesCaseAsFallback)
{
    WriteFileBytes(temp.File("Esquemas/3.00/MappingCte.txt"), "x");
    EXPECT_TRUE(FileExists("Esquemas/3.00/MappingCte.txt"));
    EXPECT_TRUE(DirectoryExists("Esquemas"));
    EXPECT_FALSE(FileExists("Esquemas"));
    // The file on disk is "MappingCte.txt" and the name asked for is "MappingCTe.txt". The lookup
    // returns the real spelling, or "" when nothing matches.
    EXPECT_EQ(FindFileIgnoringCase("Esquemas/3.00", "MappingCTe.txt"), temp.File("Esquemas/3.00/MappingCte.txt"));
    EXPECT_EQ(FindFileIgnoringCase("Esquemas/3.00", "Other.txt"), "");
    EXPECT_EQ(ExtractFileName("/a/b.xml"), "b.xml");
    EXPECT_EQ(ExtractFilePath("/a/b.xml"), "/a/");
    // The dot belongs to a folder name, so the file has no extension.
    EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(ChangeFileExt("/a/b.tx2", ".xml"), "/a/b.xml");
}

TEST_F(PathsTest, WritesAtomicallyAndKeepsTheOldFileOnFailure)
{
    const std::string target = temp.File("cfg.ini");
    // The third argument sets the mode, which is checked next.
    WriteFileAtomic(target, "old", 0600);
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    WriteFileAtomic(target, "new", 0600);
    EXPECT_EQ(ReadFileBytes(target), "new");

    if (::geteuid() != 0) { // root writes anywhere
        ::chmod(temp.Path().c_str(), 0500);
        // In a read-only folder the write fails with EFCreateError, and the old content survives.
        EXPECT_THROW(WriteFileAtomic(target, "lost", 0600), EFCreateError);
        ::chmod(temp.Path().c_str(), 0700);
        EXPECT_EQ(ReadFileBytes(target), "new");
    }
    // Without a mode argument, a missing folder still fails with EFCreateError.
    EXPECT_THROW(WriteFileAtomic(temp.File("no/such/dir/x"), "x"), EFCreateError);
    AppendFileBytes(target, "+more");
    EXPECT_EQ(ReadFileBytes(target), "new+more");
    // A single-byte file that is not UTF-8 comes back from ReadTextFile converted to UTF-8.
    WriteFileBytes(temp.File("latin.txt"), "Conceic\xE3o");
    EXPECT_EQ(ReadTextFile(temp.File("latin.txt")), "Conceicão");
    try {
        ReadFileBytes(temp.File("absent.txt"));
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find("Cannot open file \"" + temp.File("absent.txt") + "\""), std::string::npos);
    }
}

} // namespace qvt
