/*
 * With an empty override, StartupFolder is the executable's folder, and it always ends in '/'. An
 * override without a trailing '/' gets one added.
 */
#include "platform/rtl/StartupFolder.h"

#include <gtest/gtest.h>

namespace qvt {

TEST(StartupFolder, DefaultsToExecutableFolderAndHonoursOverride)
{
    SetStartupFolder("");
    EXPECT_EQ(StartupFolder(), ExecutableFolder());
    EXPECT_EQ(StartupFolder().back(), '/');

    SetStartupFolder("/tmp/qvt-start");
    EXPECT_EQ(StartupFolder(), "/tmp/qvt-start/");
    SetStartupFolder("");
}

} // namespace qvt
