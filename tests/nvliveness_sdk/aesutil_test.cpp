#include "NVLivenessSDK/AESUtil.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Settings.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

// AES-128-CBC through OpenSSL, as an independent check of our cipher text.
std::string opensslCbc(bool encrypt, const std::string& key, const std::string& iv, const std::string& in,
                       bool padding)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 32, '\0');
    int written = 0;
    int final = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) == 1;
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1;
    ok = ok && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &final) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok) << "OpenSSL refused the data";
    out.resize(ok ? static_cast<size_t>(written + final) : 0);
    return out;
}

std::string key()
{
    return NVLivenessSettings::aesKey();
}

std::string iv()
{
    return NVLivenessSettings::aesIV();
}

// Puts the engine's settings back after each test that changes them.
class AESUtilTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ombrix::Settings::shared().reset(NVLivenessSettings::kAESKey);
        ombrix::Settings::shared().reset(NVLivenessSettings::kAESIV);
    }
    AESUtil util;
};

} // namespace

TEST_F(AESUtilTest, EncryptionIsStandardCbcWithPkcs7)
{
    struct Case {
        std::string text;
        size_t cipherBytes;
        size_t base64Chars;
    };
    const Case cases[] = {
        {"", 16, 24},                     // a whole block of padding
        {std::string(15, 'x'), 16, 24},   // one padding byte
        {std::string(16, 'y'), 32, 44},   // a whole extra block
        {"{\"device\":\"iPhone12,1\",\"os\":\"14.2\"}", 48, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = util.EncryptionAES(c.text);
        EXPECT_EQ(text.size(), c.base64Chars);
        const std::string cipher = Base64().base64_decode(text);
        ASSERT_EQ(cipher.size(), c.cipherBytes);
        // OpenSSL checks the padding on its way out.
        EXPECT_EQ(opensslCbc(false, key(), iv(), cipher, true), c.text);
        EXPECT_EQ(util.DecryptionAES(text), c.text);
    }
    EXPECT_EQ(util.EncryptionAES("").substr(22), "==");
}

TEST_F(AESUtilTest, EncryptionStopsTheTextAtItsFirstZeroByte)
{
    const std::string text("ab\0cd", 5);
    const std::string plain = opensslCbc(false, key(), iv(), Base64().base64_decode(util.EncryptionAES(text)), true);
    EXPECT_EQ(plain, std::string("ab\0\0\0", 5)); // padding still at the full length
}

TEST_F(AESUtilTest, HostKeyIsUsedAndAKeyOfAnotherLengthIsRefused)
{
    auto& settings = ombrix::Settings::shared();
    settings.set(NVLivenessSettings::kAESKey, "0123456789abcdef");
    const std::string text = util.EncryptionAES("hello");
    EXPECT_EQ(opensslCbc(false, "0123456789abcdef", iv(), Base64().base64_decode(text), true), "hello");

    for (const char* setting : {NVLivenessSettings::kAESKey, NVLivenessSettings::kAESIV}) {
        for (const char* value : {"", "fifteen-letters", "seventeen-letters"}) {
            SCOPED_TRACE(std::string(setting) + " = " + value);
            settings.set(setting, value);
            EXPECT_EQ(util.EncryptionAES("hello"), "");
            EXPECT_EQ(util.DecryptionAES(text), "");
        }
        settings.reset(setting);
    }
}

// The unpadding is lax: only a padding value within 1..length is checked, and a run that does
// not match clears everything with a console line.
TEST_F(AESUtilTest, DecryptionUnpaddingRules)
{
    struct Case {
        const char* name;
        std::string plain; // whole blocks, enciphered without further padding
        std::string result;
        bool complains;
    };
    const std::string fifteen = "abcdefghijklmno";
    const Case cases[] = {
        {"valid padding", "hello" + std::string(11, '\x0b'), "hello", false},
        {"whole padding block", std::string(16, 'A') + std::string(16, '\x10'), std::string(16, 'A'), false},
        {"padding of the whole text", std::string(32, '\x20'), "", false},
        {"zero is no padding", fifteen + '\0', fifteen, false},
        {"negative is no padding", fifteen + '\x80', fifteen + '\x80', false},
        {"longer than the text is no padding", fifteen + 'z', fifteen + 'z', false},
        {"broken run", "abcdefghijklm\x02\x03\x03", "", true},
        {"zero byte inside ends the result", std::string("ab\0cd", 5) + std::string(11, '\x0b'), "ab", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cipher = opensslCbc(true, key(), iv(), c.plain, false);
        ombrix::Log::Capture capture;
        EXPECT_EQ(util.DecryptionAES(Base64().base64_encode(reinterpret_cast<const unsigned char*>(cipher.data()),
                                                            static_cast<uint32_t>(cipher.size()))),
                  c.result);
        EXPECT_EQ(capture.text(), c.complains ? "去填充失败！解密出错！！\n" : "");
    }
}

TEST_F(AESUtilTest, DecryptionOfTextThatIsNotWholeBlocksOrNothing)
{
    // Not whole blocks: nothing is deciphered, the padding check runs on the bytes as decoded.
    EXPECT_EQ(util.DecryptionAES("YWJjAQ=="), "abc"); // "abc" 0x01
    EXPECT_EQ(util.DecryptionAES("YWJj"), "abc");     // 'c' is no padding
    // Text that decodes to nothing has no padding byte to read.
    for (const char* text : {"", "Y", "!!!!", "===="}) {
        EXPECT_EQ(util.DecryptionAES(text), "") << text;
    }
}
