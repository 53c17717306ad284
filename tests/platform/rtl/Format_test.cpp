#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"

#include <gtest/gtest.h>

namespace qvt {

TEST(Format, FillsPlaceholdersLikeTheClassLibrary)
{
    struct Case {
        std::string expected;
        std::string actual;
    } cases[] = {
        {"a x b", Format("a %s b", {"x"})},
        {"n=42", Format("n=%d", {42})},
        {"-7", Format("%d", {-7})},
        {"007", Format("%.3d", {7})},
        {"   ab", Format("%5s", {"ab"})},
        {"ab   |", Format("%-5s|", {"ab"})},
        {"São|", Format("%.3s|", {"São Paulo"})},
        {"  São", Format("%5s", {"São"})},
        {"100%", Format("%d%%", {100})},
        {"b a b", Format("%1:s %0:s %s", {"a", "b"})},
        {"3.14", Format("%.2f", {3.14159})},
        {"1,234,567.50", Format("%.2n", {1234567.5})},
        {"FF", Format("%x", {255})},
        {"[  42]", Format("[%*d]", {4, 42})},
        {"Arquivo não encontrado: \"x.xml\"", Format("Arquivo não encontrado: \"%s\"", {"x.xml"})},
        {"no placeholders", Format("no placeholders", {})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(Format, RaisesOnAMismatch)
{
    const auto raises = [](const std::string& format, std::initializer_list<FormatArg> args) {
        try {
            Format(format, args);
        } catch (const EConvertError& e) {
            return e.Message() == "Format '" + format + "' invalid or incompatible with argument";
        }
        return false;
    };
    EXPECT_TRUE(raises("%s", {}));
    EXPECT_TRUE(raises("%s %s", {"only one"}));
    EXPECT_TRUE(raises("%d", {"text"}));
    EXPECT_TRUE(raises("%s", {5}));
    EXPECT_TRUE(raises("%f", {5}));
    EXPECT_TRUE(raises("ends with %", {}));
    EXPECT_TRUE(raises("%q", {"x"}));
}

} // namespace qvt
