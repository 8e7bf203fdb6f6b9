#include "NVLivenessSDK/Base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encode(const std::string& bytes)
{
    return Base64().base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()));
}

} // namespace

TEST(Base64, PublishedVectorsBothWays)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    // RFC 4648 section 10, and the two characters beyond letters and digits.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xef\xbe\xff\xff\xff", "++++////"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode(c.bytes), c.text);
        EXPECT_EQ(Base64().base64_decode(c.text), c.bytes);
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string all;
    for (int v = 0; v < 256; ++v) {
        all.push_back(static_cast<char>(v));
    }
    for (size_t length : {size_t{1}, size_t{2}, size_t{255}, size_t{256}}) {
        const std::string bytes = all.substr(256 - length);
        EXPECT_EQ(Base64().base64_decode(encode(bytes)), bytes) << length;
    }
}

// Decoding keeps what it decoded before the first "=" or character outside the alphabet.
TEST(Base64, DecodeStopsAtPaddingOrForeignCharacters)
{
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {"YWJj=ZZZ", "abc"},   // nothing after "=" counts
        {"YW Jj", "a"},        // a blank ends the text; two characters give one byte
        {"Y", ""},             // a single final character gives nothing
        {"YWJjZA", "abcd"},    // padding may be missing
        {"YWJjZGU", "abcde"},
        {"YWJj\nZGVm", "abc"}, // line breaks are not skipped
        {"YWJjZ-_", "abc"},    // URL-safe characters are foreign here
        {"====", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64().base64_decode(c.text), c.bytes) << c.text;
    }
}
