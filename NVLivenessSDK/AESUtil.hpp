#pragma once
// AESUtil: AES-128-CBC with PKCS#7 padding and Base64 text, under the engine's key and
// initialisation vector (the settings NVLivenessSettings::aesKey() and aesIV(), 16 bytes each).
// The cloud request enciphers its device description with it:
//
//   AESUtil util;
//   std::string text = util.EncryptionAES(description);   // Base64 of the cipher text
//
// Byte strings are std::string holding raw bytes. Nothing is reported: bad input gives an
// empty or unpadded result. A key or initialisation vector setting that is not exactly 16
// bytes is refused: both calls then return the empty string rather than enciphering under
// some other key.

#include "NVLivenessSDK/Base64.hpp"

#include <string>

class AESUtil {
public:
    AESUtil();
    ~AESUtil();

    // Pads the text with PKCS#7 to whole blocks (a full block when it is already whole),
    // enciphers it and returns the Base64 text. The text is copied as a zero-terminated
    // text: bytes after a zero byte are enciphered as zeros.
    std::string EncryptionAES(const std::string& strSrc);

    // Decodes the Base64 text, deciphers it and strips the padding. A padding byte outside
    // 1..length is left in place; a padding run that does not match clears the whole result and
    // writes "去填充失败！解密出错！！". The result ends at its first zero byte. Text that decodes
    // to nothing gives the empty string.
    std::string DecryptionAES(const std::string& strSrc);

private:
    Base64 m_base64;
};
