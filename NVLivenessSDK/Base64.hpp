#pragma once
// Base64: the standard encoding (RFC 4648 section 4, "=" padding, no line breaks).
//
//   Base64 b64;
//   std::string text = b64.base64_encode(bytes, length);
//   std::string bytes = b64.base64_decode(text);
//
// Byte strings are std::string holding raw bytes. Decoding never fails: it stops at the end
// of the text, at the first "=" or at the first character outside the alphabet, and returns
// what it decoded up to there.

#include <cstdint>
#include <string>

// The 64 characters of the standard alphabet. A constant array, so it is ready before any
// other static initialiser could use it.
extern const char base64_chars[65];

class Base64 {
public:
    // Four characters for every three bytes; a length of 0 gives the empty string.
    std::string base64_encode(const unsigned char* bytes_to_encode, uint32_t in_len) const;

    // Complete groups of four characters give three bytes each; a final group of two or
    // three characters gives one or two bytes, and a final single character gives nothing.
    std::string base64_decode(const std::string& encoded_string) const;
};
