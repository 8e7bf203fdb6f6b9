// Base64 decoding of any text, and the round trip of any bytes.
#include "NVLivenessSDK/Base64.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Base64 b64;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = b64.base64_decode(text);
    // Four characters give at most three bytes.
    if (decoded.size() > size / 4 * 3 + 2) __builtin_trap();
    const std::string encoded = b64.base64_encode(data, static_cast<uint32_t>(size));
    if (b64.base64_decode(encoded) != text) __builtin_trap();
    return 0;
}
