/*
 * Runs every INI case against both TMemIniFile and TIniFile through one factory table, so each
 * expectation must hold for both kinds. The fixture points the start-up folder at a fresh
 * temporary folder, so relative names resolve there, and resets it afterwards. Tests write CRLF
 * text to disk, drive reads and writes, and compare results or the whole file byte for byte. They
 * cover case-insensitive, trimmed, first-match lookup, file-order listing, number and boolean
 * parsing, rewrites that keep untouched lines, encodings, file modes, failures in unwritable
 * folders and refusal of unsuitable files.
 */
#include "platform/rtl/IniFile.h"

#include "platform/rtl/RtlException.h"
#include "platform/rtl/StartupFolder.h"
#include "support/FileModes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qvt {
namespace {

using Lines = std::vector<std::string>;
using IniFactory = std::function<std::unique_ptr<TCustomIniFile>(const std::string& path, unsigned mode)>;

// Pairs a printable name with a factory, so a failing expectation can report which implementation
// broke.
struct IniKind {
    const char* name;
    IniFactory make;
};

// Both kinds get the same path and mode. Tests that change the file write it again before each
// kind, so the second kind does not start from the first kind's output.
const IniKind kKinds[] = {
    {"TMemIniFile", [](const std::string& p, unsigned m) { return std::make_unique<TMemIniFile>(p, m); }},
    {"TIniFile", [](const std::string& p, unsigned m) { return std::make_unique<TIniFile>(p, m); }},
};

// Copies the entries into a vector, so gtest can compare and print the whole list at once.
Lines LinesOf(const TStringList& list) { return Lines(list.begin(), list.end()); }

class IniFileTest : public testing::Test {
protected:
    // Set in the constructor, before any test body runs, so relative names such as "t.ini" land in
    // the temporary folder. The destructor's empty string restores the default start-up folder.
    IniFileTest() { SetStartupFolder(folder.Path()); }
    ~IniFileTest() override { SetStartupFolder(""); }

    // Returns the full path, so a test can rewrite the same file again inside its loop over kinds.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        test::WriteAll(folder.File(name), bytes);
        return folder.File(name);
    }

    test::TempFolder folder;
};

// Holds a comment line, a value ending in a backslash, a padded key and value, a value containing
// '=' and '&', a repeat of a key in another case, an empty value, a header padded inside its
// brackets, a line without '=', a section with no keys, and the first header repeated in lower
// case, whose key must join the first section.
const char kConfig[] =
    "; configuração do componente\r\n"
    "[Geral]\r\n"
    "PastaLog=Log\\\r\n"
    "  Ambiente  =  2  \r\n"
    "Url=https://x/ws?a=b&c=d\r\n"
    "pastalog=repetida\r\n"
    "Vazia=\r\n"
    "\r\n"
    "; servidor de e-mail\r\n"
    "[ Email ]\r\n"
    "Porta=587\r\n"
    "linha sem igual\r\n"
    "[SemChaves]\r\n"
    "[geral]\r\n"
    "Extra=1\r\n";

TEST_F(IniFileTest, ReadsIgnoringCaseAndBlanks)
{
    const std::string path = Write("cfg.ini", kConfig);
    // The default "(padrão)" marks a miss. "Vazia" returning "" shows that a present but empty
    // value beats the default, and the line without '=' is not a key.
    const struct {
        std::string section, key, expected;
    } cases[] = {
        {"Geral", "PastaLog", "Log\\"},
        {"GERAL", "pastalog", "Log\\"}, // first match wins
        {"geral", "AMBIENTE", "2"},     // trimmed
        {"Geral", "Url", "https://x/ws?a=b&c=d"},
        {"Geral", "Vazia", ""},         // present and empty: not the default
        {"Geral", "Extra", "1"},        // from the repeated header
        {"email", "porta", "587"},
        {" Email ", " Porta ", "587"},
        {"Email", "linha sem igual", "(padrão)"},
        {"Geral", "Ausente", "(padrão)"},
        {"Ausente", "PastaLog", "(padrão)"},
    };
    for (const auto& kind : kKinds) {
        auto ini = kind.make(path, 0644);
        for (const auto& c : cases)
            EXPECT_EQ(ini->ReadString(c.section, c.key, "(padrão)"), c.expected)
                << kind.name << " [" << c.section << "] " << c.key;
    }
}

TEST_F(IniFileTest, ListsSectionsKeysAndValuesInFileOrder)
{
    const std::string path = Write("cfg.ini", kConfig);
    for (const auto& kind : kKinds) {
        auto ini = kind.make(path, 0644);
        TStringList list;
        // The stale entry shows that ReadSections empties the list before filling it.
        list.Add("stale");
        ini->ReadSections(list);
        // The repeated "[geral]" adds no fourth section, and the first spelling "Geral" is kept.
        // "[ Email ]" is listed trimmed.
        EXPECT_EQ(LinesOf(list), (Lines{"Geral", "Email", "SemChaves"})) << kind.name;
        ini->ReadSection("GERAL", list);
        // Keys from both "Geral" headers come in file order, each in its own spelling. This
        // includes the duplicate "pastalog".
        EXPECT_EQ(LinesOf(list), (Lines{"PastaLog", "Ambiente", "Url", "pastalog", "Vazia", "Extra"}));
        ini->ReadSectionValues("email", list);
        // Only lines with '=' count as values, so "linha sem igual" is left out.
        EXPECT_EQ(LinesOf(list), (Lines{"Porta=587"}));
        ini->ReadSection("Ausente", list);
        EXPECT_EQ(list.Count(), 0);

        EXPECT_TRUE(ini->SectionExists("geral"));
        EXPECT_FALSE(ini->SectionExists("SemChaves")); // a section without keys does not count
        EXPECT_FALSE(ini->SectionExists("Ausente"));
        EXPECT_TRUE(ini->ValueExists("Geral", "vazia"));
        EXPECT_FALSE(ini->ValueExists("Geral", "Ausente"));
    }
}

TEST_F(IniFileTest, IntegersAndBooleans)
{
    const std::string path = Write("n.ini",
                                   "[N]\r\num=1\r\nzero=0\r\ndois=2\r\nmenos=-1\r\ntexto=true\r\nvazio=\r\n"
                                   "hex=0x1F\r\ndolar=$10\r\nenorme=99999999999\r\nmeio=1a\r\n");
    // The defaults -7 and true only come back when parsing fails. "0x1F" and "$10" are read as
    // hexadecimal (31 and 16). "99999999999" does not fit an int, and "1a", "true" and "" are not
    // integers, so all of these fall back. ReadBool yields false only for 0 among these cases.
    const struct {
        std::string key;
        int integer; // default -7
        bool boolean; // default true
    } cases[] = {
        {"um", 1, true},        {"zero", 0, false},   {"dois", 2, true},  {"menos", -1, true},
        {"texto", -7, true},    {"vazio", -7, true},  {"hex", 31, true},  {"dolar", 16, true},
        {"enorme", -7, true},   {"meio", -7, true},   {"ausente", -7, true},
    };
    for (const auto& kind : kKinds) {
        auto ini = kind.make(path, 0644);
        for (const auto& c : cases) {
            EXPECT_EQ(ini->ReadInteger("N", c.key, -7), c.integer) << kind.name << " " << c.key;
            EXPECT_EQ(ini->ReadBool("N", c.key, true), c.boolean) << kind.name << " " << c.key;
        }
        // With false as the default, "true" still reads as false. The text "true" is not taken as
        // a boolean, so ReadBool falls back like ReadInteger.
        EXPECT_FALSE(ini->ReadBool("N", "texto", false));
        // Booleans are stored as "1" and "0", as the ReadString checks that follow show.
        ini->WriteBool("N", "b1", true);
        ini->WriteBool("N", "b0", false);
        ini->WriteInteger("N", "i", -42);
        EXPECT_EQ(ini->ReadString("N", "b1", ""), "1");
        EXPECT_EQ(ini->ReadString("N", "b0", ""), "0");
        EXPECT_EQ(ini->ReadInteger("N", "i", 0), -42);
    }
}

TEST_F(IniFileTest, RewriteKeepsOrderCommentsAndUntouchedLines)
{
    // The padded "  x = 1 " line is never written to, so it must survive exactly as it is, spaces
    // included.
    const std::string original = "; cabeçalho\r\n"
                                 "[A]\r\n"
                                 "  x = 1 \r\n"
                                 "y=2\r\n"
                                 "\r\n"
                                 "; sobre B\r\n"
                                 "[B]\r\n"
                                 "z=3\r\n";
    // "y=2" is replaced in place. "w=4" goes after the last key of [A], ahead of the blank line
    // and the comment that belong to [B]. The new [C] is appended after one blank line.
    const std::string expected = "; cabeçalho\r\n"
                                 "[A]\r\n"
                                 "  x = 1 \r\n"
                                 "Y=novo\r\n" // caller's spelling of the key
                                 "w=4\r\n"    // after the last key of its section
                                 "\r\n"
                                 "; sobre B\r\n"
                                 "[B]\r\n"
                                 "z=3\r\n"
                                 "\r\n"
                                 "[C]\r\n"
                                 "k=v\r\n";
    for (const auto& kind : kKinds) {
        // Written inside the loop, so each kind starts from the original bytes and not from the
        // previous kind's rewrite.
        const std::string path = Write("r.ini", original);
        auto ini = kind.make(path, 0644);
        // Lower-case "a" finds "[A]", and the header keeps its file spelling.
        ini->WriteString("a", "Y", "novo");
        ini->WriteString("A", "w", "4");
        ini->WriteString("C", "k", "v");
        ini->UpdateFile();
        EXPECT_EQ(test::ReadAll(path), expected) << kind.name;
    }
}

TEST_F(IniFileTest, EraseDeleteClearAndWholeText)
{
    const std::string path = Write("e.ini", "[A]\r\nx=1\r\nX=2\r\n[B]\r\ny=1\r\n");
    for (const auto& kind : kKinds) {
        Write("e.ini", "[A]\r\nx=1\r\nX=2\r\n[B]\r\ny=1\r\n");
        auto ini = kind.make(path, 0644);
        // "X" matches both "x=1" and "X=2" when case is ignored. Only the first match is removed,
        // so a read of "x" then finds "2".
        ini->DeleteKey("a", "X");
        EXPECT_EQ(ini->ReadString("A", "x", ""), "2") << kind.name; // only the first went
        ini->EraseSection("b");
        // Deleting a key from a missing section and erasing a missing section must both pass
        // quietly, since any exception would fail the test.
        ini->DeleteKey("Ausente", "x");
        ini->EraseSection("Ausente");

        // GetStrings appends to the list and keeps "antes". The rest shows the current text, with
        // [B] erased and the surviving line in its own spelling.
        TStringList text;
        text.Add("antes");
        ini->GetStrings(text);
        EXPECT_EQ(LinesOf(text), (Lines{"antes", "[A]", "X=2"}));

        // SetStrings replaces the whole content. Reads still trim and ignore case, while
        // UpdateFile writes the lines exactly as given.
        text.SetText("[Nova]\r\nk = v\r\n");
        ini->SetStrings(text);
        EXPECT_EQ(ini->ReadString("nova", "K", ""), "v");
        ini->UpdateFile();
        EXPECT_EQ(test::ReadAll(path), "[Nova]\r\nk = v\r\n");

        // After Clear, UpdateFile leaves the file reading as empty.
        ini->Clear();
        ini->UpdateFile();
        EXPECT_EQ(test::ReadAll(path), "");
    }
}

// Sections are found through an index: it must follow a header met again in
// another case, an erased section (those after it move up) and a new one.
TEST_F(IniFileTest, ManySectionsAreFoundAfterRepeatsErasuresAndAdditions)
{
    // Builds 1000 sections and then repeats section 7 in capitals at the end. That repeat must
    // join section 7 rather than count as a new section.
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "[Secao" + std::to_string(i) + "]\r\nchave=" + std::to_string(i) + "\r\n";
    text += "[SECAO7]\r\noutra=7b\r\n";
    const std::string path = Write("muitas.ini", text);
    for (const auto& kind : kKinds) {
        Write("muitas.ini", text);
        auto ini = kind.make(path, 0644);
        TStringList sections;
        ini->ReadSections(sections);
        EXPECT_EQ(sections.Count(), 1000) << kind.name;
        EXPECT_EQ(ini->ReadString("secao7", "OUTRA", ""), "7b") << kind.name;

        // Erasing a middle section moves later ones up. The reads on both sides of 500 and at the
        // end check that lookups still find the right section.
        ini->EraseSection("SECAO500");
        EXPECT_FALSE(ini->SectionExists("Secao500")) << kind.name;
        for (const int i : {0, 7, 499, 501, 999})
            EXPECT_EQ(ini->ReadString("Secao" + std::to_string(i), "chave", ""), std::to_string(i)) << kind.name << i;

        // Writing to the erased name creates a new section at the end, spelt as the caller gave
        // it. ReadSections then lists it last.
        ini->WriteString("secao500", "chave", "nova");
        ini->WriteString("Secao999", "mais", "x");
        ini->ReadSections(sections);
        EXPECT_EQ(sections.Strings(sections.Count() - 1), "secao500") << kind.name;
        EXPECT_EQ(ini->ReadString("SECAO500", "chave", ""), "nova") << kind.name;
        EXPECT_EQ(ini->ReadString("secao999", "MAIS", ""), "x") << kind.name;
    }
}

// The index folds only ASCII letters, as names are compared: a section
// spelt with other accented capitals is another section.
TEST_F(IniFileTest, SectionsDifferingOnlyInAccentedCapitalsAreTwo)
{
    // "Seção" and "SEÇÃO" differ only in non-ASCII letters, so they are two sections. "[ Espaços
    // ]" is trimmed, and "[]" is a real section with an empty name.
    const std::string text = "[Seção]\r\nk=minúsculas\r\n[SEÇÃO]\r\nk=maiúsculas\r\n[ Espaços ]\r\nk=aparados\r\n[]\r\nk=vazia\r\n";
    const std::string path = Write("acentos.ini", text);
    // "SEçãO" finds "Seção" because only the ASCII letters fold. "SEÇãO" matches neither spelling,
    // so it returns the default.
    const struct {
        const char* section;
        const char* expected;
    } cases[] = {
        {"Seção", "minúsculas"}, {"seção", "minúsculas"}, {"SEçãO", "minúsculas"}, {"SEÇÃO", "maiúsculas"},
        {"sEÇÃo", "maiúsculas"}, {"espaços", "aparados"}, {"", "vazia"},           {"SEÇãO", "nenhuma"},
    };
    for (const auto& kind : kKinds) {
        Write("acentos.ini", text);
        auto ini = kind.make(path, 0644);
        for (const auto& c : cases)
            EXPECT_EQ(ini->ReadString(c.section, "k", "nenhuma"), c.expected) << kind.name << " [" << c.section << "]";
        TStringList sections;
        ini->ReadSections(sections);
        EXPECT_EQ(LinesOf(sections), (Lines {"Seção", "SEÇÃO", "Espaços", ""})) << kind.name;
    }
}

// The index follows the whole text being replaced or emptied: sections of
// the old text are no longer found, those written afterwards are.
TEST_F(IniFileTest, SectionsAreFoundAfterTheTextIsReplacedOrCleared)
{
    const std::string path = Write("troca.ini", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    for (const auto& kind : kKinds) {
        Write("troca.ini", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
        auto ini = kind.make(path, 0644);
        TStringList text;
        // The new text drops [A] and the key y, and its "[b]" must be found through "B".
        text.SetText("[C]\r\nz=3\r\n[b]\r\nw=4\r\n");
        ini->SetStrings(text);
        EXPECT_FALSE(ini->SectionExists("A")) << kind.name;
        EXPECT_EQ(ini->ReadString("B", "y", "-"), "-") << kind.name;
        EXPECT_EQ(ini->ReadString("B", "w", "-"), "4") << kind.name;
        EXPECT_EQ(ini->ReadString("c", "Z", "-"), "3") << kind.name;

        // After Clear, writes create sections anew. "a" joins "A", and GetStrings shows the
        // appended sections separated by a blank line, each keeping its first spelling.
        ini->Clear();
        EXPECT_FALSE(ini->SectionExists("C")) << kind.name;
        ini->WriteString("A", "x", "novo");
        ini->WriteString("c", "z", "novo");
        ini->WriteString("a", "y", "outro");
        EXPECT_EQ(ini->ReadString("A", "y", "-"), "outro") << kind.name;
        text.Clear();
        ini->GetStrings(text);
        EXPECT_EQ(LinesOf(text), (Lines {"[A]", "x=novo", "y=outro", "", "[c]", "z=novo"})) << kind.name;
    }
}

TEST_F(IniFileTest, LineBreaksInNamesOrValuesAreRefused)
{
    for (const auto& kind : kKinds) {
        auto ini = kind.make(folder.File("q.ini"), 0644);
        // A CR or LF in a section, key or value could add lines such as a new header. Each such
        // write throws EArgumentError and stores nothing, as the empty section list shows.
        EXPECT_THROW(ini->WriteString("A", "k", "v\r\n[Injetada]"), EArgumentError);
        EXPECT_THROW(ini->WriteString("A", "k\n", "v"), EArgumentError);
        EXPECT_THROW(ini->WriteString("A\r", "k", "v"), EArgumentError);
        TStringList sections;
        ini->ReadSections(sections);
        EXPECT_EQ(sections.Count(), 0) << kind.name;
    }
}

TEST_F(IniFileTest, ReadsWindows1252AndWritesUtf8)
{
    // The file holds single-byte Windows-1252 text that is not valid UTF-8. Reading converts it,
    // and UpdateFile writes the whole file back as UTF-8, including the untouched line.
    const std::string path = Write("w.ini", "[Emitente]\r\nxNome=Jos\xE9 da Concei\xE7\xE3o\r\n");
    for (const auto& kind : kKinds) {
        Write("w.ini", "[Emitente]\r\nxNome=Jos\xE9 da Concei\xE7\xE3o\r\n");
        auto ini = kind.make(path, 0644);
        EXPECT_EQ(ini->ReadString("emitente", "XNOME", ""), "José da Conceição") << kind.name;
        ini->WriteString("Emitente", "xFant", "Ação");
        ini->UpdateFile();
        EXPECT_EQ(test::ReadAll(path), "[Emitente]\r\nxNome=José da Conceição\r\nxFant=Ação\r\n");
    }
}

TEST_F(IniFileTest, FilesAreWrittenWithTheGivenMode)
{
    // Fixes the umask, so the result depends only on the mode passed to the factory and not on the
    // umask the process inherited.
    const test::ScopedUmask mask(022);
    for (const auto& kind : kKinds) {
        for (unsigned mode : {0600u, 0644u}) {
            const std::string path = folder.File(std::string(kind.name) + std::to_string(mode) + ".ini");
            auto ini = kind.make(path, mode);
            ini->WriteString("Certificado", "Senha", "enc:v1:abc");
            ini->UpdateFile();
            struct stat info;
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            // 07777 keeps the permission, setuid, setgid and sticky bits, so the file must carry
            // exactly the mode that was asked for.
            EXPECT_EQ(info.st_mode & 07777, mode) << kind.name;
        }
    }
}

TEST_F(IniFileTest, MemIniFileWritesOnlyOnUpdate)
{
    const std::string path = Write("m.ini", "[A]\r\nx=1\r\n");
    TMemIniFile ini(path);
    // TMemIniFile changes only memory. The file stays as it was until UpdateFile, and the value
    // comes back untrimmed until it is read again from a file.
    ini.WriteString("A", "x", "  2  ");
    EXPECT_EQ(test::ReadAll(path), "[A]\r\nx=1\r\n");
    EXPECT_EQ(ini.ReadString("A", "x", ""), "  2  "); // as written, until read back from a file
    ini.UpdateFile();
    EXPECT_EQ(test::ReadAll(path), "[A]\r\nx=  2  \r\n");
    EXPECT_EQ(TMemIniFile(path).ReadString("A", "x", ""), "2");

    // Naming a missing file raises nothing, and reads return their defaults.
    TMemIniFile missing(folder.File("nao-existe.ini"));
    EXPECT_EQ(missing.ReadString("A", "x", "d"), "d");

    // Without a file name, the object still works in memory, but UpdateFile has nowhere to write
    // and throws EFCreateError.
    TMemIniFile unnamed;
    unnamed.WriteString("A", "x", "1");
    EXPECT_EQ(unnamed.ReadString("a", "X", ""), "1");
    EXPECT_THROW(unnamed.UpdateFile(), EFCreateError);
}

TEST_F(IniFileTest, IniFileWritesThroughAndSeesOtherWriters)
{
    // TIniFile writes the file on each WriteString and reads the file again on each read. A change
    // by another writer is therefore seen, and a new key is added to that writer's content.
    TIniFile ini("t.ini"); // relative to the start-up folder
    EXPECT_EQ(ini.ReadString("A", "x", "d"), "d");
    ini.WriteString("A", "x", " 1 ");
    EXPECT_EQ(test::ReadAll(folder.File("t.ini")), "[A]\r\nx= 1 \r\n");
    EXPECT_EQ(ini.ReadString("A", "x", ""), "1"); // as the file reads

    Write("t.ini", "[A]\r\nx=outro escritor\r\n");
    EXPECT_EQ(ini.ReadString("A", "x", ""), "outro escritor");
    ini.WriteString("A", "y", "2");
    EXPECT_EQ(test::ReadAll(folder.File("t.ini")), "[A]\r\nx=outro escritor\r\ny=2\r\n");
}

// Root ignores folder permissions; dropping the override capabilities in one
// thread (capabilities are per thread on Linux) makes the read-only folder
// bite there as it would for any other user.
bool DropPermissionOverrideInThisThread()
{
    // Version 3 of the header uses two data words of 32 capability bits each. Capability n sits in
    // data[n / 32] at bit n % 32.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // On failure, the caller still checks writability itself and skips the test if the folder
    // stays writable.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Permitted too: access() gives root its permitted set back.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Makes the folder 0500 and runs the body on a thread with the overrides dropped, but only when
// the folder really is unwritable there. Mode 0700 is restored afterwards, so the fixture can
// remove the folder.
void RunInReadOnlyFolder(const std::string& folder, const std::function<void()>& body)
{
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    bool writable = true;
    // The lambda captures by reference, so join must finish before writable is read.
    std::thread([&] {
        DropPermissionOverrideInThisThread();
        writable = ::access(folder.c_str(), W_OK) == 0;
        if (!writable)
            body();
    }).join();
    ::chmod(folder.c_str(), 0700);
    // GTEST_SKIP inside a helper only marks the test as skipped, so the caller must check
    // IsSkipped and return.
    if (writable)
        GTEST_SKIP() << "cannot make a folder read-only here";
}

TEST_F(IniFileTest, FailedRewriteLeavesTheOldFileWhole)
{
    const std::string original = "[A]\r\nx=1\r\n";
    // Only this subfolder is made read-only, so the fixture's own folder stays writable.
    const std::string sub = folder.File("ro");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    const std::string path = sub + "/a.ini";
    test::WriteAll(path, original);

    TIniFile onDisk(path);
    TMemIniFile inMemory(path);
    std::string errors;
    // TIniFile fails on WriteString and TMemIniFile fails on UpdateFile. Both must throw
    // EFCreateError with the same message, and the collected text shows each failed exactly once.
    RunInReadOnlyFolder(sub, [&] {
        try {
            onDisk.WriteString("A", "x", "2");
        } catch (const EFCreateError& e) {
            errors += e.Message() + "\n";
        }
        inMemory.WriteString("A", "x", "2");
        try {
            inMemory.UpdateFile();
        } catch (const EFCreateError& e) {
            errors += e.Message() + "\n";
        }
    });
    if (IsSkipped())
        return;
    const std::string expectedError = "Cannot create file \"" + path + "\". Permission denied\n";
    EXPECT_EQ(errors, expectedError + expectedError);
    EXPECT_EQ(test::ReadAll(path), original);
    EXPECT_EQ(onDisk.ReadString("A", "x", ""), "1"); // the failed change is not kept
    std::vector<std::string> left;
    // The loop lists the folder to show that only the original file is left there.
    for (const auto& entry : std::filesystem::directory_iterator(sub))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.ini"}); // no temporary file left behind
}

TEST_F(IniFileTest, WriteIntoMissingFolderRaises)
{
    for (const auto& kind : kKinds) {
        // The folder "sem" does not exist. Reaching ADD_FAILURE means neither the write nor
        // UpdateFile raised.
        auto ini = kind.make(folder.File("sem/pasta.ini"), 0644);
        try {
            ini->WriteString("A", "x", "1");
            ini->UpdateFile();
            ADD_FAILURE() << kind.name;
        } catch (const EFCreateError& e) {
            EXPECT_NE(e.Message().find("Cannot create file \"" + folder.File("sem/pasta.ini") + "\""),
                      std::string::npos);
        }
    }
}

// A configuration or server list named by the host may be anything: a pipe
// (whose reader would wait for a writer for ever), a device without end
// ("/dev/zero" once grew to 4 GB before the allocation failed) or a file far
// larger than any INI file. Each is refused when its values are first read,
// before it is read whole; a missing file still reads as empty.
TEST_F(IniFileTest, OnlyARegularFileWithinTheBoundIsRead)
{
    // A FIFO stands in for the pipe case. resize_file then makes a file one byte over
    // kMaxIniFileBytes without writing its contents.
    test::MakeFifo(folder.File("fila.ini"));
    const std::string big = Write("grande.ini", "");
    std::filesystem::resize_file(big, kMaxIniFileBytes + 1);
    const std::pair<std::string, std::string> refused[] = {
        {folder.File("fila.ini"), "Not a regular file"},
        {"/dev/zero", "Not a regular file"},
        {big, "Larger than " + std::to_string(kMaxIniFileBytes) + " bytes"},
    };
    for (const auto& kind : kKinds)
        for (const auto& [path, reason] : refused) {
            SCOPED_TRACE(std::string(kind.name) + " " + path);
            try {
                // Construction sits inside the try, so the error is caught whether the object's
                // creation or its first read throws.
                auto ini = kind.make(path, 0644);
                ini->ReadString("CTE", "UF", "");
                ADD_FAILURE() << "read";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.Message(), "Cannot read file \"" + path + "\". " + reason);
            }
        }
    // A missing file is not refused: it reads as empty and gives the default.
    for (const auto& kind : kKinds)
        EXPECT_EQ(kind.make(folder.File("falta.ini"), 0644)->ReadString("CTE", "UF", "SP"), "SP") << kind.name;
}

} // namespace
} // namespace qvt
