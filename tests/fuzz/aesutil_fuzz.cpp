// AESUtil decryption of any text (Base64 or not, padded or not), and the round trip of text
// without zero bytes.
#include "NVLivenessSDK/AESUtil.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AESUtil util;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)util.DecryptionAES(text);
    const std::string plain = text.substr(0, text.find('\0'));
    if (util.DecryptionAES(util.EncryptionAES(plain)) != plain) __builtin_trap();
    return 0;
}
