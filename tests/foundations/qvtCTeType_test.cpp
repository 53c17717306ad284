/*
 * Tests TqvtCertStringCTe's set-text handler. SetUp binds a handler that records each text
 * together with the line count the list holds when it fires. The tests then check that whole-text
 * assignments fire once, that single-line edits stay silent, and that a list with no handler still
 * takes text.
 */
#include "foundations/qvtCTeType.h"

#include "StartupFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace qvt {
namespace {

class CertStringCTe : public test::StartupFolderTest {
protected:
    void SetUp() override
    {
        StartupFolderTest::SetUp();
        // Reading list.Count() inside the handler shows whether the lines were already split when
        // it fired.
        list.SetOnSetText([this](const std::string& text) { texts.push_back({text, list.Count()}); });
    }

    struct Fired {
        std::string text;
        int linesAtThatMoment;
        bool operator==(const Fired&) const = default;
    };
    TqvtCertStringCTe list;
    std::vector<Fired> texts;
};

TEST_F(CertStringCTe, EachTextAssignmentFiresOnceAfterTheLinesAreIn)
{
    list.SetText("A");
    list.SetText("B\r\nC");

    // "B\r\nC" is recorded with 2 lines, so the handler runs only after the CRLF-separated text
    // has become separate lines.
    EXPECT_EQ(texts, (std::vector<Fired>{{"A", 1}, {"B\r\nC", 2}}));
    // Text() ends every line with CRLF, the last included, so the assigned "B\r\nC" reads back
    // with a trailing "\r\n".
    EXPECT_EQ(list.Text(), "B\r\nC\r\n");
}

TEST_F(CertStringCTe, SingleLineChangesAreSilent)
{
    list.Add("x");
    list.Insert(0, "y");
    list.Put(1, "z");
    list.Delete(0);
    list.Clear();

    EXPECT_TRUE(texts.empty());
}

TEST_F(CertStringCTe, LoadingAFileReplacesTheWholeTextAndFires)
{
    test::WriteAll(temp.File("cert.txt"), "CN=Empresa");
    list.LoadFromFile(temp.File("cert.txt"));

    EXPECT_EQ(texts, (std::vector<Fired>{{"CN=Empresa", 1}}));
}

TEST_F(CertStringCTe, WithoutAHandlerNothingHappensAndTheHandlerCanBeRead)
{
    TqvtCertStringCTe unbound;
    EXPECT_FALSE(unbound.GetOnSetText());
    unbound.SetText("A");
    EXPECT_EQ(unbound.Strings(0), "A");
    EXPECT_TRUE(list.GetOnSetText());
}

} // namespace
} // namespace qvt
