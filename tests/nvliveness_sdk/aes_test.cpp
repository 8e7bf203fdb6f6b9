/*
 * Checks the AES class against FIPS-197 single-block vectors, SP 800-38A CBC and CFB vectors, and
 * a byte-by-byte Rijndael reference built here for every key and block size of 16, 24 and 32
 * bytes. Each case keys an AES object with MakeKey(key, iv, keyLength, blockSize), then runs whole
 * buffers through Encrypt/Decrypt or single blocks through EncryptBlock/DecryptBlock. Later tests
 * check that the CBC/CFB chain carries over from one call to the next until MakeKey runs again.
 * They also check that refused keys or lengths change neither the key nor the output, and that a
 * null IV behaves like an all-zero one.
 */
#include "NVLivenessSDK/AES.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Parses pairs of hex digits into bytes; a trailing odd digit is dropped, so "0a1" gives {0x0a},
// and a non-hex pair makes std::stoi throw.
Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t k = 0; k + 1 < text.size(); k += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(k, 2), nullptr, 16)));
    }
    return out;
}

// Fills bytes start, start+step, start+2*step and so on, wrapping modulo 256, so counting(3, 0xFE)
// gives FE FF 00.
Bytes counting(size_t length, uint8_t start, uint8_t step = 1)
{
    Bytes out(length);
    uint8_t v = start;
    for (auto& b : out) {
        b = v;
        v = static_cast<uint8_t>(v + step);
    }
    return out;
}

Bytes encrypt(AES& aes, const Bytes& in, int mode)
{
    // The output starts as 0xEE bytes so that a call which writes nothing leaves a recognisable
    // pattern, which the refused-call test compares against.
    Bytes out(in.size(), 0xEE);
    aes.Encrypt(in.data(), out.data(), in.size(), mode);
    return out;
}

Bytes decrypt(AES& aes, const Bytes& in, int mode)
{
    Bytes out(in.size(), 0xEE);
    aes.Decrypt(in.data(), out.data(), in.size(), mode);
    return out;
}

// Rijndael written plainly from its definition, one byte of the 4 x Nb state at a time:
// brute-force field inverses for the S-box, the FIPS-197 key expansion generalised to Nb
// columns, ShiftRows offsets 1, 2, 3 (1, 3, 4 for 8 columns), and the straightforward (not
// the equivalent) inverse cipher. It shares nothing with the class under test and is checked
// against the published AES vectors before it serves as the reference for larger blocks.
class TextbookRijndael {
public:
    // The round count follows from the larger of key and block words: a 16-byte key with a 32-byte
    // block gives nk 4, nb 8, nr 14.
    TextbookRijndael(const Bytes& key, int blockBytes)
        : nk_(static_cast<int>(key.size()) / 4), nb_(blockBytes / 4), nr_(std::max(nk_, nb_) + 6)
    {
        for (int x = 0; x < 256; ++x) {
            uint8_t inverse = 0;
            // For x = 0 the loop does not run, so 0 keeps inverse 0; otherwise exactly one y
            // satisfies x*y = 1.
            for (int y = 1; y < 256 && x != 0; ++y) {
                if (gmul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                    inverse = static_cast<uint8_t>(y);
                }
            }
            uint8_t s = 0;
            for (int bit = 0; bit < 8; ++bit) {
                // Bit i of the S-box output XORs bits i, i+4, i+5, i+6 and i+7 of the inverse with
                // bit i of 0x63, so x = 0 maps to 0x63.
                const int v = bitOf(inverse, bit) ^ bitOf(inverse, (bit + 4) % 8) ^ bitOf(inverse, (bit + 5) % 8) ^
                              bitOf(inverse, (bit + 6) % 8) ^ bitOf(inverse, (bit + 7) % 8) ^ bitOf(0x63, bit);
                s = static_cast<uint8_t>(s | (v << bit));
            }
            sbox_[x] = s;
            // The S-box is a bijection, so filling inverse_ at sbox_[x] covers all 256 entries.
            inverse_[s] = static_cast<uint8_t>(x);
        }
        // w[i] is the key schedule's word i, four bytes.
        w_.resize(static_cast<size_t>(nb_ * (nr_ + 1)));
        // rcon doubles in the field each time it is used: 01, 02, 04 ... 80, then 1b, 36.
        uint8_t rcon = 1;
        // The schedule holds nb*(nr+1) words, one block of words per round key; a 16-byte key and
        // block gives 4*11 = 44.
        for (int i = 0; i < static_cast<int>(w_.size()); ++i) {
            if (i < nk_) {
                for (int b = 0; b < 4; ++b) {
                    w_[i][b] = key[static_cast<size_t>(4 * i + b)];
                }
                continue;
            }
            std::array<uint8_t, 4> temp = w_[i - 1];
            // At each multiple of nk the previous word is rotated left by one byte, substituted,
            // and its first byte XORed with rcon.
            if (i % nk_ == 0) {
                temp = {sbox_[temp[1]], sbox_[temp[2]], sbox_[temp[3]], sbox_[temp[0]]};
                temp[0] ^= rcon;
                rcon = gmul(rcon, 2);
            } else if (nk_ > 6 && i % nk_ == 4) {
                for (auto& b : temp) {
                    b = sbox_[b];
                }
            }
            for (int b = 0; b < 4; ++b) {
                w_[i][b] = static_cast<uint8_t>(w_[i - nk_][b] ^ temp[b]);
            }
        }
    }

    // An initial round key, then nr rounds of SubBytes, ShiftRows, MixColumns and AddRoundKey; the
    // last round skips MixColumns.
    Bytes encryptBlock(const Bytes& in) const
    {
        State s = toState(in);
        addRoundKey(s, 0);
        for (int round = 1; round <= nr_; ++round) {
            for (auto& row : s) {
                for (auto& b : row) {
                    b = sbox_[b];
                }
            }
            shiftRows(s, false);
            if (round != nr_) {
                mixColumns(s, {2, 3, 1, 1});
            }
            addRoundKey(s, round);
        }
        return fromState(s);
    }

    // Undoes encryptBlock step by step in reverse: inverse ShiftRows and S-box, then the round
    // key, then InvMixColumns except after round 0.
    Bytes decryptBlock(const Bytes& in) const
    {
        State s = toState(in);
        addRoundKey(s, nr_);
        for (int round = nr_ - 1; round >= 0; --round) {
            shiftRows(s, true);
            for (auto& row : s) {
                for (auto& b : row) {
                    b = inverse_[b];
                }
            }
            addRoundKey(s, round);
            if (round != 0) {
                mixColumns(s, {14, 11, 13, 9});
            }
        }
        return fromState(s);
    }

private:
    using State = std::array<std::array<uint8_t, 8>, 4>; // [row][column]

    static int bitOf(uint8_t v, int bit) { return (v >> bit) & 1; }

    // Multiplies in GF(2^8) by shift and add: each set bit of b adds the current a, and a is
    // doubled with reduction by 0x1b whenever its top bit falls off.
    static uint8_t gmul(uint8_t a, uint8_t b)
    {
        uint8_t p = 0;
        for (int k = 0; k < 8; ++k) {
            if (b & 1) {
                p ^= a;
            }
            const bool high = a & 0x80;
            a = static_cast<uint8_t>(a << 1);
            if (high) {
                a ^= 0x1b;
            }
            b >>= 1;
        }
        return p;
    }

    // Byte r + 4c goes to row r, column c; columns from nb to 7 stay zero and are never read.
    State toState(const Bytes& in) const
    {
        State s{};
        for (int c = 0; c < nb_; ++c) {
            for (int r = 0; r < 4; ++r) {
                s[r][c] = in[static_cast<size_t>(r + 4 * c)];
            }
        }
        return s;
    }

    Bytes fromState(const State& s) const
    {
        Bytes out(static_cast<size_t>(4 * nb_));
        for (int c = 0; c < nb_; ++c) {
            for (int r = 0; r < 4; ++r) {
                out[static_cast<size_t>(r + 4 * c)] = s[r][c];
            }
        }
        return out;
    }

    // Column c of round key `round` is schedule word round*nb + c, byte r going to row r.
    void addRoundKey(State& s, int round) const
    {
        for (int c = 0; c < nb_; ++c) {
            for (int r = 0; r < 4; ++r) {
                s[r][c] ^= w_[static_cast<size_t>(round * nb_ + c)][r];
            }
        }
    }

    void shiftRows(State& s, bool inverse) const
    {
        // Row r is rotated by offsets[r]; blocks of 4 or 6 columns use 1, 2, 3 and 8 columns use
        // 1, 3, 4.
        const int offsets[4] = {0, 1, nb_ == 8 ? 3 : 2, nb_ == 8 ? 4 : 3};
        for (int r = 1; r < 4; ++r) {
            std::array<uint8_t, 8> row = s[r];
            for (int c = 0; c < nb_; ++c) {
                // Forward shifting rotates left: with nb 4, row 1, column 0 takes old column 1;
                // the inverse takes old column 3.
                const int from = inverse ? (c - offsets[r] + nb_) % nb_ : (c + offsets[r]) % nb_;
                s[r][c] = row[from];
            }
        }
    }

    // Multiplies each column by the circulant matrix whose first row is `m`.
    void mixColumns(State& s, std::array<uint8_t, 4> m) const
    {
        for (int c = 0; c < nb_; ++c) {
            uint8_t col[4];
            for (int r = 0; r < 4; ++r) {
                col[r] = s[r][c];
            }
            for (int r = 0; r < 4; ++r) {
                uint8_t v = 0;
                for (int k = 0; k < 4; ++k) {
                    // Row r uses coefficient m[(k - r) mod 4] for input byte k, so with {2, 3, 1,
                    // 1} row 1 computes 1*col0 ^ 2*col1 ^ 3*col2 ^ 1*col3.
                    v ^= gmul(m[(k - r + 4) % 4], col[k]);
                }
                s[r][c] = v;
            }
        }
    }

    // Key length in four-byte words.
    int nk_;
    // Block length in four-byte columns.
    int nb_;
    // Number of rounds, max(nk, nb) + 6.
    int nr_;
    std::array<uint8_t, 256> sbox_{};
    std::array<uint8_t, 256> inverse_{};
    // Expanded key schedule words, indexed as in addRoundKey.
    std::vector<std::array<uint8_t, 4>> w_;
};

const Bytes kFipsPlain = hex("00112233445566778899aabbccddeeff");

// Key length in bytes and the expected cipher text in hex for kFipsPlain.
struct FipsCase {
    int keyLength;
    const char* cipher;
};
// FIPS-197 appendix C: key 00 01 02 ... of the given length, the plain text above.
const FipsCase kFips[] = {
    {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {32, "8ea2b7ca516745bfeafc49904b496089"},
};

} // namespace

TEST(AES, StandardSingleBlocksBothWays)
{
    for (const auto& c : kFips) {
        SCOPED_TRACE(c.keyLength);
        const Bytes key = counting(static_cast<size_t>(c.keyLength), 0);
        AES aes;
        // No IV is given, since single blocks and ECB are checked only against fixed cipher texts.
        aes.MakeKey(key.data(), nullptr, c.keyLength, 16);
        Bytes out(16);
        aes.EncryptBlock(kFipsPlain.data(), out.data());
        EXPECT_EQ(out, hex(c.cipher));
        aes.DecryptBlock(hex(c.cipher).data(), out.data());
        EXPECT_EQ(out, kFipsPlain);
        // ECB over several blocks is the block cipher on each.
        Bytes two = kFipsPlain;
        // Two identical plain blocks must give two identical cipher blocks under ECB.
        two.insert(two.end(), kFipsPlain.begin(), kFipsPlain.end());
        Bytes expected = hex(c.cipher);
        expected.insert(expected.end(), expected.begin(), expected.end());
        EXPECT_EQ(encrypt(aes, two, AES::ECB), expected);
        EXPECT_EQ(decrypt(aes, expected, AES::ECB), two);
    }
}

// NIST SP 800-38A, CBC-AES128 and CFB128-AES128 (F.2.1/F.2.2, F.3.13/F.3.14).
TEST(AES, CbcAndCfbMatchPublishedVectors)
{
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Case {
        int mode;
        const char* cipher;
    };
    const Case cases[] = {
        {AES::CBC, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                   "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {AES::CFB, "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                   "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Encryption and decryption use separate objects, because each call leaves its chain
        // behind for the next one.
        AES enc;
        enc.MakeKey(key.data(), iv.data(), 16, 16);
        EXPECT_EQ(encrypt(enc, plain, c.mode), hex(c.cipher));
        AES dec;
        dec.MakeKey(key.data(), iv.data(), 16, 16);
        EXPECT_EQ(decrypt(dec, hex(c.cipher), c.mode), plain);
    }
}

TEST(AES, EveryKeyAndBlockSizeMatchesTextbookRijndael)
{
    // The reference first proves itself on the published AES vectors.
    for (const auto& c : kFips) {
        TextbookRijndael reference(counting(static_cast<size_t>(c.keyLength), 0), 16);
        ASSERT_EQ(reference.encryptBlock(kFipsPlain), hex(c.cipher));
        ASSERT_EQ(reference.decryptBlock(hex(c.cipher)), kFipsPlain);
    }
    for (int keyLength : {16, 24, 32}) {
        for (int blockSize : {16, 24, 32}) {
            SCOPED_TRACE("key " + std::to_string(keyLength) + " block " + std::to_string(blockSize));
            // Key, IV and plain text use different starts and steps so that they never coincide,
            // and three blocks let the chain pass across block boundaries.
            const Bytes key = counting(static_cast<size_t>(keyLength), 0x35, 7);
            const Bytes iv = counting(static_cast<size_t>(blockSize), 0xA0, 3);
            const Bytes plain = counting(static_cast<size_t>(3 * blockSize), 0x11, 13);
            const TextbookRijndael reference(key, blockSize);
            const size_t bs = static_cast<size_t>(blockSize);

            // Expected ECB and CBC cipher texts, block by block.
            Bytes ecb, cbc;
            // The expected CBC output is built by XORing each plain block into the chain and
            // enciphering it; the result is both the cipher block and the next chain.
            Bytes chain = iv;
            for (size_t offset = 0; offset < plain.size(); offset += bs) {
                const Bytes block(plain.begin() + static_cast<long>(offset),
                                  plain.begin() + static_cast<long>(offset + bs));
                const Bytes e = reference.encryptBlock(block);
                ecb.insert(ecb.end(), e.begin(), e.end());
                for (size_t k = 0; k < bs; ++k) {
                    chain[k] ^= block[k];
                }
                chain = reference.encryptBlock(chain);
                cbc.insert(cbc.end(), chain.begin(), chain.end());
            }
            // Confirms the reference decrypts its own first ECB block before its outputs are used
            // as expectations.
            ASSERT_EQ(reference.decryptBlock(Bytes(ecb.begin(), ecb.begin() + static_cast<long>(bs))),
                      Bytes(plain.begin(), plain.begin() + static_cast<long>(bs)));

            AES aes;
            aes.MakeKey(key.data(), iv.data(), keyLength, blockSize);
            EXPECT_EQ(encrypt(aes, plain, AES::ECB), ecb);
            EXPECT_EQ(decrypt(aes, ecb, AES::ECB), plain);
            EXPECT_EQ(encrypt(aes, plain, AES::CBC), cbc);
            AES dec;
            // A fresh object starts its CBC decryption from the IV rather than from the chain that
            // encryption left in `aes`.
            dec.MakeKey(key.data(), iv.data(), keyLength, blockSize);
            EXPECT_EQ(decrypt(dec, cbc, AES::CBC), plain);
            AES cfb;
            cfb.MakeKey(key.data(), iv.data(), keyLength, blockSize);
            const Bytes cfbCipher = encrypt(cfb, plain, AES::CFB);
            // Keying again returns the chain to the IV before the CFB cipher text is deciphered.
            cfb.MakeKey(key.data(), iv.data(), keyLength, blockSize);
            EXPECT_EQ(decrypt(cfb, cfbCipher, AES::CFB), plain);
            // CFB's first block is the plain text XOR the enciphered chain.
            const Bytes pad = reference.encryptBlock(iv);
            for (size_t k = 0; k < bs; ++k) {
                ASSERT_EQ(cfbCipher[k], plain[k] ^ pad[k]) << k;
            }
        }
    }
}

TEST(AES, ChainCarriesOverCallsUntilTheNextMakeKey)
{
    const Bytes key = counting(16, 1);
    const Bytes iv = counting(16, 200);
    const Bytes plain = counting(32, 9, 5);
    const Bytes first(plain.begin(), plain.begin() + 16);
    const Bytes second(plain.begin() + 16, plain.end());
    for (int mode : {AES::CBC, AES::CFB}) {
        SCOPED_TRACE(mode);
        AES aes;
        aes.MakeKey(key.data(), iv.data(), 16, 16);
        // Reference output: both blocks enciphered in a single call straight after MakeKey.
        const Bytes whole = encrypt(aes, plain, mode);
        aes.MakeKey(key.data(), iv.data(), 16, 16);
        // Two calls of one block each must match the single call, so the second call starts from
        // the chain left by the first.
        Bytes halves = encrypt(aes, first, mode);
        const Bytes rest = encrypt(aes, second, mode);
        halves.insert(halves.end(), rest.begin(), rest.end());
        EXPECT_EQ(halves, whole);
        // Without a new key the chain has moved on ...
        EXPECT_NE(encrypt(aes, first, mode), Bytes(whole.begin(), whole.begin() + 16));
        // ... and MakeKey brings it back to the initialisation vector.
        aes.MakeKey(key.data(), iv.data(), 16, 16);
        EXPECT_EQ(encrypt(aes, first, mode), Bytes(whole.begin(), whole.begin() + 16));
        // Decryption carries its chain over the same way.
        aes.MakeKey(key.data(), iv.data(), 16, 16);
        // Decrypting in two calls restores the plain text only if the chain carries over between
        // them.
        Bytes back = decrypt(aes, Bytes(whole.begin(), whole.begin() + 16), mode);
        const Bytes backRest = decrypt(aes, Bytes(whole.begin() + 16, whole.end()), mode);
        back.insert(back.end(), backRest.begin(), backRest.end());
        EXPECT_EQ(back, plain);
    }
}

TEST(AES, RefusedCallsLeaveKeyAndOutputAsTheyWere)
{
    const Bytes key = counting(16, 0);
    const Bytes plain = counting(32, 0x40);
    const Bytes untouched(32, 0xEE);

    AES none; // no key yet: nothing happens
    // With no key, neither the CBC nor the ECB path nor EncryptBlock writes anything.
    EXPECT_EQ(encrypt(none, plain, AES::CBC), untouched);
    EXPECT_EQ(decrypt(none, plain, AES::ECB), untouched);
    Bytes block(16, 0xEE);
    none.EncryptBlock(plain.data(), block.data());
    EXPECT_EQ(block, Bytes(16, 0xEE));

    AES aes;
    aes.MakeKey(key.data(), nullptr, 16, 16);
    // ECB output under the accepted key; every refused MakeKey below must leave it unchanged.
    const Bytes expected = encrypt(aes, plain, AES::ECB);
    // A null key or a length outside 16/24/32 keeps the earlier key.
    struct Refused {
        const uint8_t* key;
        int keyLength;
        int blockSize;
    };
    const Bytes other = counting(32, 99);
    // Refused cases are a null key, a 20-byte key, an 8-byte block, and zero for both lengths.
    for (const Refused& r : {Refused{nullptr, 16, 16}, Refused{other.data(), 20, 16},
                             Refused{other.data(), 16, 8}, Refused{other.data(), 0, 0}}) {
        aes.MakeKey(r.key, nullptr, r.keyLength, r.blockSize);
        EXPECT_EQ(encrypt(aes, plain, AES::ECB), expected) << r.keyLength << "/" << r.blockSize;
    }
    // Lengths that are not a whole number of blocks, and zero, leave the output alone.
    for (size_t n : {size_t{0}, size_t{15}, size_t{17}}) {
        Bytes out(32, 0xEE);
        aes.Encrypt(plain.data(), out.data(), n, AES::CBC);
        aes.Decrypt(plain.data(), out.data(), n, AES::CBC);
        EXPECT_EQ(out, untouched) << n;
    }
}

// A missing initialisation vector stands for an all-zero one instead of being read through.
TEST(AES, NullChainIsAZeroChain)
{
    const Bytes key = counting(16, 0);
    const Bytes plain = counting(32, 7);
    // The zero IV has 32 bytes, enough for the larger block size as well.
    for (int blockSize : {16, 32}) {
        AES withNull;
        withNull.MakeKey(key.data(), nullptr, 16, blockSize);
        AES withZeros;
        const Bytes zeros(32, 0);
        withZeros.MakeKey(key.data(), zeros.data(), 16, blockSize);
        EXPECT_EQ(encrypt(withNull, plain, AES::CBC), encrypt(withZeros, plain, AES::CBC)) << blockSize;
    }
}
