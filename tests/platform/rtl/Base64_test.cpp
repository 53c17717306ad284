/*
 * Checks the Base64 codec both ways: fixed pairs of bytes and text, agreement with OpenSSL's
 * encoder on pseudo-random input of every length below 200, the skipping of blanks and line breaks
 * while decoding, and the exact message of each rejected text. Decoding failures arrive as
 * EConvertError, whose Message() is compared word for word.
 */
#include "platform/rtl/Base64.h"

#include "platform/rtl/RtlException.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace qvt {
namespace {

// One pair checked in both directions: encoding the bytes must give the text, and decoding the
// text must give the same bytes back.
struct KnownAnswer {
    std::string bytes;
    std::string text;
};

// RFC 4648 section 10, plus bytes that use "+" and "/".
const KnownAnswer kKnownAnswers[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xFB\xFF\xBF", 3), "+/+/"},
    {std::string("\0\0\0", 3), "AAAA"},
};

TEST(Base64, KnownAnswers)
{
    for (const auto& c : kKnownAnswers) {
        EXPECT_EQ(EncodeBase64(c.bytes), c.text) << c.text;
        EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, AgreesWithOpenSslOnRandomBytes)
{
    // A fixed seed makes every run draw the same bytes, so a failure at some length can be
    // repeated.
    std::mt19937 random(1234);
    for (size_t length = 0; length < 200; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random() & 0xFF);
        // EVP_EncodeBlock writes four characters per started group of three bytes plus a
        // terminating NUL; for length 4 that reserves 4 * ((4 + 2) / 3) + 1 = 9 bytes.
        std::string expected(4 * ((length + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(length));
        // The count returned leaves out the NUL, so resizing to it keeps only the Base64 text.
        expected.resize(static_cast<size_t>(n));
        ASSERT_EQ(EncodeBase64(bytes), expected) << length;
        ASSERT_EQ(DecodeBase64(expected), bytes) << length;
    }
}

TEST(Base64, LineBreaksAndBlanksAreSkipped)
{
    EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy\r\n"), "foobar");
    EXPECT_EQ(DecodeBase64("  Zm9v\nYm\tE=\n"), "fooba");
    // Blanks are dropped before padding and length are judged, so "Zg=", a line break and "="
    // count as the four characters "Zg==".
    EXPECT_EQ(DecodeBase64("Zg=\r\n="), "f");
    EXPECT_EQ(DecodeBase64(" \r\n"), "");
}

TEST(Base64, InvalidTextRaisesWithItsReason)
{
    // Positions count from 1 over the raw text, blanks included: in "Zm9v\r\nYm-y" the "-" is the
    // ninth character. A printable culprit is quoted and any other byte is shown as # and its
    // value; data after padding, or "=" too early, is an invalid character, while a wrong count of
    // characters gets the length message.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"Zm9*", "Invalid character \"*\" at position 4 of the Base64 text"},
        {"Zm9v\r\nYm-y", "Invalid character \"-\" at position 9 of the Base64 text"},
        {"Zm9v\x01", "Invalid character #1 at position 5 of the Base64 text"},
        {"Zm\xC3\xA9", "Invalid character #195 at position 3 of the Base64 text"},
        {"Zg==Zg==", "Invalid character \"Z\" at position 5 of the Base64 text"},
        {"Z===", "Invalid character \"=\" at position 2 of the Base64 text"},
        {"====", "Invalid character \"=\" at position 1 of the Base64 text"},
        {"Zm9vY", "Invalid Base64 text length (5 characters, not a multiple of 4)"},
        {"Zg=", "Invalid Base64 text length (3 characters, not a multiple of 4)"},
    };
    for (const auto& c : cases) {
        try {
            DecodeBase64(c.text);
            // Reaching this line means the bad text decoded without raising; an exception of
            // another type would escape the catch and fail the test.
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

} // namespace
} // namespace qvt
