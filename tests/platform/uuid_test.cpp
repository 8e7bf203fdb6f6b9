/*
 * Checks that generated identifiers print as upper-case version-4 text, do not repeat and vary in
 * every random bit. It also checks that fromString round-trips, accepts lower case, and refuses
 * text of the wrong length, hyphen layout or alphabet.
 */
#include "Platform/Foundation/UUID.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using ombrix::UUID;

TEST(UUID, RandomVersionFourInUpperCaseText)
{
    // The third group must begin with the version digit 4, and the fourth with 8, 9, A or B, the
    // digits whose top two bits are 10.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = UUID().UUIDString();
        ASSERT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 2000u); // no repeats

    // Every random bit varies: the OR of many identifiers sets every bit outside the fixed
    // version and variant bits, the AND clears them.
    UUID::Bytes any{}, all;
    all.fill(0xFF);
    for (int i = 0; i < 256; ++i) {
        const auto bytes = UUID().bytes();
        for (size_t k = 0; k < bytes.size(); ++k) {
            any[k] |= bytes[k];
            all[k] &= bytes[k];
        }
    }
    for (size_t k = 0; k < any.size(); ++k) {
        // Byte 6's high nibble holds the version and byte 8's top two bits the variant. These
        // fixed bits are masked out before requiring the OR to reach 0xFF and the AND to reach 0.
        const uint8_t fixedMask = k == 6 ? 0xF0 : k == 8 ? 0xC0 : 0x00;
        EXPECT_EQ(any[k] | fixedMask, 0xFF) << k;
        EXPECT_EQ(all[k] & static_cast<uint8_t>(~fixedMask), 0) << k;
    }
}

TEST(UUID, ParsesItsText)
{
    const UUID id;
    EXPECT_EQ(UUID::fromString(id.UUIDString()), id);

    auto lower = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    // Lower-case input is accepted and printed back in upper case.
    EXPECT_EQ(lower->UUIDString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    const char* malformed[] = {
        "",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",   // short
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", // long
        "E621E1F8C36C-495A-93FC-0C247A3E6E5F0",  // hyphen missing
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",  // hyphen misplaced
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",  // not hexadecimal
        "{621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    };
    for (const char* text : malformed)
        EXPECT_EQ(UUID::fromString(text), std::nullopt) << text;
}
