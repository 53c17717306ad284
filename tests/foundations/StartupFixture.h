#pragma once
// Every foundations test runs with the start-up folder set to a private
// temporary folder, so exception log lines and relative paths land there.

#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace qvt::test {

class StartupFolderTest : public ::testing::Test {
protected:
    void SetUp() override { SetStartupFolder(temp.Path()); }
    void TearDown() override { SetStartupFolder(""); }

    TempFolder temp;
};

/// The lines of a text file split at CR LF; the last element is what follows the final CR LF.
inline std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

} // namespace qvt::test
