#include "NVLivenessSDK/AESUtil.hpp"

#include "NVLivenessSDK/AES.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Foundation/Log.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kBlockSize = 16;

// Keys the cipher with the engine's key and initialisation vector; false (and no key) when
// either setting is not exactly one block long.
bool makeKey(AES& aes)
{
    const std::string g_key = NVLivenessSettings::aesKey();
    const std::string g_iv = NVLivenessSettings::aesIV();
    if (g_key.size() != kBlockSize || g_iv.size() != kBlockSize) {
        return false;
    }
    aes.MakeKey(reinterpret_cast<const uint8_t*>(g_key.data()), reinterpret_cast<const uint8_t*>(g_iv.data()),
                static_cast<int>(kBlockSize), static_cast<int>(kBlockSize));
    return true;
}

} // namespace

AESUtil::AESUtil() = default;

AESUtil::~AESUtil() = default;

std::string AESUtil::EncryptionAES(const std::string& strSrc)
{
    AES aes;
    if (!makeKey(aes)) {
        return {};
    }
    const size_t n = strSrc.size();
    const size_t padding = kBlockSize - n % kBlockSize;
    const size_t total = n + padding;

    // Zeroed buffer (with room for a terminating zero) that takes the text up to its first
    // zero byte, then the PKCS#7 padding at the text's full length.
    std::vector<uint8_t> plain(total + 1, 0);
    std::memcpy(plain.data(), strSrc.c_str(), std::strlen(strSrc.c_str()));
    std::memset(plain.data() + n, static_cast<int>(padding), padding);

    std::vector<uint8_t> cipher(total + 1, 0);
    aes.Encrypt(plain.data(), cipher.data(), total, AES::CBC);
    return m_base64.base64_encode(cipher.data(), static_cast<uint32_t>(total));
}

std::string AESUtil::DecryptionAES(const std::string& strSrc)
{
    AES aes;
    if (!makeKey(aes)) {
        return {};
    }
    const std::string decoded = m_base64.base64_decode(strSrc);
    const size_t m = decoded.size();
    if (m == 0) {
        // No last byte to read the padding from.
        return {};
    }
    std::vector<uint8_t> plain(decoded.begin(), decoded.end());
    // A length that is not whole blocks is not deciphered; the padding check below then
    // runs on the copy as it is.
    aes.Decrypt(reinterpret_cast<const uint8_t*>(decoded.data()), plain.data(), m, AES::CBC);

    const int padding = static_cast<int8_t>(plain[m - 1]);
    if (padding > 0 && static_cast<size_t>(padding) <= m) {
        for (size_t k = m; k > m - static_cast<size_t>(padding); --k) {
            if (plain[k - 1] != padding) {
                std::fill(plain.begin(), plain.end(), 0);
                ombrix::Log::line("去填充失败！解密出错！！");
                break;
            }
            plain[k - 1] = 0;
        }
    }
    const auto end = std::find(plain.begin(), plain.end(), uint8_t{0});
    return std::string(plain.begin(), end);
}
