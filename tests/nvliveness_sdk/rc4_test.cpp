#include "NVLivenessSDK/RC4.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t k = 0; k + 1 < text.size(); k += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(k, 2), nullptr, 16)));
    }
    return out;
}

// Key stream = RC4 over zero bytes.
std::vector<uint8_t> keyStream(const std::vector<uint8_t>& key, size_t length)
{
    rc4_state state;
    RC4_setup(&state, key.data(), static_cast<int>(key.size()));
    std::vector<uint8_t> data(length, 0);
    RC4_crypt(&state, data.data(), data.data(), static_cast<int>(data.size()));
    return data;
}

} // namespace

// Published key-stream vectors (RFC 6229), offsets 0 and 16.
TEST(RC4, KeyStreamMatchesPublishedVectors)
{
    struct Case {
        const char* key;
        const char* offset0;
        const char* offset16;
    };
    const Case cases[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97",
         "5248c4959014126a6e8a84f11d1a9e1c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto stream = keyStream(hex(c.key), 32);
        EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 16), hex(c.offset0));
        EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 16, stream.end()), hex(c.offset16));
    }
}

TEST(RC4, StreamContinuesAcrossCallsAndTwiceRestoresTheData)
{
    const std::string modelKey = NVLivenessSettings::modelKey();
    std::vector<uint8_t> key(modelKey.begin(), modelKey.end());
    std::vector<uint8_t> plain(1000);
    std::iota(plain.begin(), plain.end(), 7);

    // One call over everything.
    std::vector<uint8_t> whole = plain;
    rc4_state a;
    RC4_setup(&a, key.data(), static_cast<int>(key.size()));
    RC4_crypt(&a, whole.data(), whole.data(), static_cast<int>(whole.size()));
    EXPECT_NE(whole, plain);

    // The same bytes in uneven pieces, with empty and negative lengths in between.
    std::vector<uint8_t> pieces = plain;
    rc4_state b;
    RC4_setup(&b, key.data(), static_cast<int>(key.size()));
    RC4_crypt(&b, pieces.data(), pieces.data(), 1);
    RC4_crypt(&b, pieces.data() + 1, pieces.data() + 1, 0);
    RC4_crypt(&b, pieces.data() + 1, pieces.data() + 1, -5);
    RC4_crypt(&b, pieces.data() + 1, pieces.data() + 1, 300);
    RC4_crypt(&b, pieces.data() + 301, pieces.data() + 301, 699);
    EXPECT_EQ(pieces, whole);

    // A second state from the same key deciphers.
    rc4_state c;
    RC4_setup(&c, key.data(), static_cast<int>(key.size()));
    RC4_crypt(&c, whole.data(), whole.data(), static_cast<int>(whole.size()));
    EXPECT_EQ(whole, plain);
}

// An empty key has nothing to schedule: the state stays the identity with i = j = 0 rather
// than dividing by zero, whatever the state held before.
TEST(RC4, EmptyOrNegativeKeyLengthLeavesTheIdentity)
{
    const uint8_t key[] = {1, 2, 3};
    for (int length : {0, -1}) {
        SCOPED_TRACE(length);
        rc4_state state;
        RC4_setup(&state, key, 3);
        RC4_crypt(&state, nullptr, std::vector<uint8_t>(5).data(), 5); // i, j no longer 0
        RC4_setup(&state, key, length);
        EXPECT_EQ(state.i, 0);
        EXPECT_EQ(state.j, 0);
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(state.S[k], k);
        }
    }
}
