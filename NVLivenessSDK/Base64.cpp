#include "NVLivenessSDK/Base64.hpp"

#include <array>

// Constant-initialised here (the header declares it extern, so it keeps external linkage), which
// lets the decode table below be built from it at compile time with every compiler.
constexpr char base64_chars[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr uint8_t kInvalid = 0xFF;

// Character -> 6-bit value, kInvalid for everything outside the alphabet (including "=").
constexpr std::array<uint8_t, 256> makeDecodeTable()
{
    std::array<uint8_t, 256> table{};
    for (auto& v : table) {
        v = kInvalid;
    }
    for (int k = 0; k < 64; ++k) {
        table[static_cast<uint8_t>(base64_chars[k])] = static_cast<uint8_t>(k);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

} // namespace

std::string Base64::base64_encode(const unsigned char* bytes, uint32_t length) const
{
    if (length == 0) {
        return {};
    }
    const size_t whole = length / 3;
    const size_t rest = length % 3;
    std::string out((whole + (rest ? 1 : 0)) * 4, '=');
    char* o = out.data();
    const unsigned char* p = bytes;
    for (size_t g = 0; g < whole; ++g, p += 3, o += 4) {
        const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        o[0] = base64_chars[v >> 18];
        o[1] = base64_chars[(v >> 12) & 0x3F];
        o[2] = base64_chars[(v >> 6) & 0x3F];
        o[3] = base64_chars[v & 0x3F];
    }
    if (rest != 0) {
        const uint32_t v = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
        o[0] = base64_chars[v >> 18];
        o[1] = base64_chars[(v >> 12) & 0x3F];
        if (rest == 2) {
            o[2] = base64_chars[(v >> 6) & 0x3F];
        }
    }
    return out;
}

std::string Base64::base64_decode(const std::string& encoded) const
{
    const size_t length = encoded.size();
    const auto* in = reinterpret_cast<const unsigned char*>(encoded.data());
    std::string out(length / 4 * 3 + 3, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());

    // Whole groups while all four characters are in the alphabet: an invalid character has
    // the top bit set, so one test covers the group.
    size_t k = 0;
    for (; k + 4 <= length; k += 4, o += 3) {
        const uint8_t a = kDecode[in[k]];
        const uint8_t b = kDecode[in[k + 1]];
        const uint8_t c = kDecode[in[k + 2]];
        const uint8_t d = kDecode[in[k + 3]];
        if ((a | b | c | d) & 0x80) {
            break;
        }
        const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
    }
    // The final (or first broken) group: the characters before the stop, at most three.
    uint8_t sextets[3] = {};
    int count = 0;
    for (; k < length && count < 3; ++k) {
        const uint8_t v = kDecode[in[k]];
        if (v == kInvalid) {
            break;
        }
        sextets[count++] = v;
    }
    if (count >= 2) {
        *o++ = static_cast<unsigned char>((sextets[0] << 2) | (sextets[1] >> 4));
    }
    if (count == 3) {
        *o++ = static_cast<unsigned char>((sextets[1] << 4) | (sextets[2] >> 2));
    }
    out.resize(static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
    return out;
}
