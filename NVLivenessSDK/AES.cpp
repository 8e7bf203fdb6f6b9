/*
 * Implements Rijndael with tables computed at compile time. The S-box comes from field inverses,
 * and the round tables fold SubBytes and MixColumns into one 32-bit lookup per state byte. MakeKey
 * must run first: it expands the key into encryptKeys, derives decryptKeys for the equivalent
 * inverse cipher, and then sets keyReady, which every other entry point checks. Encrypt and
 * Decrypt walk the data block by block, applying the mode through the running chain. They call
 * EncryptBlock or DecryptBlock, which use unrolled code for 16-byte blocks and a general loop with
 * per-size row shifts otherwise.
 */
#include "NVLivenessSDK/AES.hpp"

#include <cstring>

namespace {

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, the field of the cipher.
constexpr uint8_t xtime(uint8_t x)
{
    // Multiplies by x: shift left, and when the top bit falls out, reduce by 0x1b. For example,
    // 0x80 gives 0x1b.
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

constexpr uint8_t mul(uint8_t a, uint8_t b)
{
    // Shift-and-add: for each set bit of b, XOR in the matching doubling of a. For example, mul(x,
    // 3) equals x ^ xtime(x).
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) {
            product ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t rotl8(uint8_t x, int shift)
{
    return static_cast<uint8_t>((x << shift) | (x >> (8 - shift)));
}

// The S-box: the multiplicative inverse (0 for 0) followed by the affine map. Inverses come
// from the logarithms to the base 3, a generator of the field's multiplicative group.
constexpr std::array<uint8_t, 256> makeSBox()
{
    // exp[k] holds 3^k, and log is its inverse over the 255 nonzero values. log[0] is not used,
    // because v == 0 is handled separately.
    std::array<uint8_t, 256> exp{};
    std::array<uint8_t, 256> log{};
    uint8_t x = 1;
    for (int k = 0; k < 255; ++k) {
        exp[k] = x;
        log[x] = static_cast<uint8_t>(k);
        x = mul(x, 3);
    }
    std::array<uint8_t, 256> box{};
    for (int v = 0; v < 256; ++v) {
        // The inverse of 3^k is 3^(255-k); the % 255 maps k = 0 back to exp[0] = 1, so 1 is its
        // own inverse. For v = 1 the affine map gives 1^2^4^8^16^0x63 = 0x7c, and for v = 0 it
        // gives just 0x63.
        const uint8_t inverse = v == 0 ? 0 : exp[(255 - log[v]) % 255];
        box[v] = static_cast<uint8_t>(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^ rotl8(inverse, 3) ^
                                      rotl8(inverse, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> invert(const std::array<uint8_t, 256>& box)
{
    std::array<uint8_t, 256> inverse{};
    for (int v = 0; v < 256; ++v) {
        // This works because the S-box is a permutation: each output value is hit by exactly one
        // input.
        inverse[box[v]] = static_cast<uint8_t>(v);
    }
    return inverse;
}

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    // Big-endian: b0 lands in the top byte, which matches the column layout used by load and
    // store.
    return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | uint32_t{b3};
}

constexpr uint32_t rotr(uint32_t w, int bits)
{
    // bits must be 1 to 31, because a 32-bit shift is undefined. That is why mixTable skips the
    // call for rotation 0.
    return (w >> bits) | (w << (32 - bits));
}

// A column-mixing table for the byte of row 0: the column that byte x (after the optional
// substitution) contributes, coefficients c0..c3 from the top byte down. Rows 1..3 are the
// same table rotated right by 8, 16 and 24 bits.
constexpr std::array<uint32_t, 256> mixTable(const std::array<uint8_t, 256>* box, uint8_t c0, uint8_t c1,
                                             uint8_t c2, uint8_t c3, int rotation)
{
    std::array<uint32_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        // A null box leaves the byte unsubstituted, which gives the plain InvMixColumns tables
        // applied to round keys.
        const uint8_t s = box ? (*box)[v] : static_cast<uint8_t>(v);
        const uint32_t w = word(mul(s, c0), mul(s, c1), mul(s, c2), mul(s, c3));
        table[v] = rotation == 0 ? w : rotr(w, rotation);
    }
    return table;
}

constexpr std::array<uint8_t, 30> makeRcon()
{
    // Successive powers of 2 from 1: 1, 2, 4, …, 0x80, then 0x1b and 0x36. Key expansion uses one
    // per group of KC words. A 16-byte key with 32-byte blocks needs (15*8 - 4)/4 = 29, the most
    // of any size pair.
    std::array<uint8_t, 30> rcon{};
    uint8_t x = 1;
    for (auto& c : rcon) {
        c = x;
        x = xtime(x);
    }
    return rcon;
}

// Built during compilation; the class's static tables are copies of these.
constexpr std::array<uint8_t, 256> kS = makeSBox();
constexpr std::array<uint8_t, 256> kSi = invert(kS);

inline uint32_t load(const uint8_t* p)
{
    return word(p[0], p[1], p[2], p[3]);
}

inline void store(uint8_t* p, uint32_t w)
{
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

inline uint8_t byte(uint32_t w, int index) // index 0 is the top byte
{
    return static_cast<uint8_t>(w >> (24 - 8 * index));
}

constexpr bool validLength(int length)
{
    return length == 16 || length == 24 || length == 32;
}

} // namespace

// constinit forces every table to be filled during compilation, so no static-initialisation order
// between them matters.
constinit const std::array<uint8_t, 256> AES::sm_S = kS;
constinit const std::array<uint8_t, 256> AES::sm_Si = kSi;
// Cipher: MixColumns coefficients 2, 1, 1, 3 down the column of row 0.
constinit const std::array<uint32_t, 256> AES::sm_T1 = mixTable(&kS, 2, 1, 1, 3, 0);
// T2 is indexed by the row-1 byte of a column, T3 by the row-2 byte, and T4 by the row-3 byte.
constinit const std::array<uint32_t, 256> AES::sm_T2 = mixTable(&kS, 2, 1, 1, 3, 8);
constinit const std::array<uint32_t, 256> AES::sm_T3 = mixTable(&kS, 2, 1, 1, 3, 16);
constinit const std::array<uint32_t, 256> AES::sm_T4 = mixTable(&kS, 2, 1, 1, 3, 24);
// Inverse cipher: InvMixColumns coefficients 14, 9, 13, 11.
constinit const std::array<uint32_t, 256> AES::sm_T5 = mixTable(&kSi, 14, 9, 13, 11, 0);
constinit const std::array<uint32_t, 256> AES::sm_T6 = mixTable(&kSi, 14, 9, 13, 11, 8);
constinit const std::array<uint32_t, 256> AES::sm_T7 = mixTable(&kSi, 14, 9, 13, 11, 16);
constinit const std::array<uint32_t, 256> AES::sm_T8 = mixTable(&kSi, 14, 9, 13, 11, 24);
// No substitution: MakeKey passes the inverse cipher's inner round keys through these tables.
constinit const std::array<uint32_t, 256> AES::sm_U1 = mixTable(nullptr, 14, 9, 13, 11, 0);
constinit const std::array<uint32_t, 256> AES::sm_U2 = mixTable(nullptr, 14, 9, 13, 11, 8);
constinit const std::array<uint32_t, 256> AES::sm_U3 = mixTable(nullptr, 14, 9, 13, 11, 16);
constinit const std::array<uint32_t, 256> AES::sm_U4 = mixTable(nullptr, 14, 9, 13, 11, 24);
constinit const std::array<uint8_t, 30> AES::sm_rcon = makeRcon();

// Rows 1, 2, 3 move left by 1, 2, 3 columns in 4- and 6-column blocks and by 1, 3, 4 in
// 8-column blocks; the inverse moves them back (block columns minus the shift).
const int AES::sm_shifts[3][4][2] = {
    {{0, 0}, {1, 3}, {2, 2}, {3, 1}},
    {{0, 0}, {1, 5}, {2, 4}, {3, 3}},
    {{0, 0}, {1, 7}, {3, 5}, {4, 4}},
};

AES::AES() = default;

AES::~AES() = default;

void AES::MakeKey(const uint8_t* key, const uint8_t* chain0, int keylength, int blockSize0)
{
    if (key == nullptr || !validLength(keylength) || !validLength(blockSize0)) {
        return;
    }
    keyLength = keylength;
    blockSize = blockSize0;
    if (chain0 != nullptr) {
        // Reads exactly blockSize bytes from chain0, so the caller's vector must be that long.
        std::memcpy(initialChain, chain0, static_cast<size_t>(blockSize));
    } else {
        std::memset(initialChain, 0, sizeof initialChain);
    }
    std::memcpy(chain, initialChain, static_cast<size_t>(blockSize));

    const int KC = keyLength / 4;
    const int BC = blockSize / 4;
    // The round count follows the larger of the key and block word counts. 16/16 gives 4 + 6 = 10;
    // a 32-byte key or block gives 14, the maximum.
    rounds = (KC > BC ? KC : BC) + 6;

    // Cleared so that words beyond BC, or rounds beyond the new count, left from an earlier larger
    // key do not remain.
    std::memset(encryptKeys, 0, sizeof encryptKeys);
    std::memset(decryptKeys, 0, sizeof decryptKeys);

    // Key expansion: the key's words, then each further group of KC words from the group before.
    uint32_t* tk = keyScratch;
    for (int k = 0; k < KC; ++k) {
        tk[k] = load(key + 4 * k);
    }
    // One BC-word key per round plus the initial one; for example, 11 * 4 = 44 words for 16-byte
    // key and block.
    const int total = (rounds + 1) * BC;
    int t = 0;
    for (int k = 0; k < KC && t < total; ++k, ++t) {
        // Words fill round keys in order whatever KC is. With a 32-byte key and 16-byte blocks,
        // the key itself fills round keys 0 and 1.
        encryptKeys[t / BC][t % BC] = tk[k];
    }
    int rconIndex = 0;
    while (t < total) {
        // The group's last word feeds the next group's first word. The byte order 1, 2, 3, 0 is
        // the one-byte left rotation.
        const uint32_t last = tk[KC - 1];
        // SubWord(RotWord(last)) with the round constant in the top byte.
        tk[0] ^= word(static_cast<uint8_t>(sm_S[byte(last, 1)] ^ sm_rcon[rconIndex++]), sm_S[byte(last, 2)],
                      sm_S[byte(last, 3)], sm_S[byte(last, 0)]);
        // For 16- and 24-byte keys, each remaining word is a running XOR.
        if (KC != 8) {
            for (int k = 1; k < KC; ++k) {
                tk[k] ^= tk[k - 1];
            }
        } else {
            for (int k = 1; k < 4; ++k) {
                tk[k] ^= tk[k - 1];
            }
            // 32-byte keys insert a plain SubWord (no rotation, no constant) after the fourth
            // word.
            const uint32_t middle = tk[3];
            tk[4] ^= word(sm_S[byte(middle, 0)], sm_S[byte(middle, 1)], sm_S[byte(middle, 2)], sm_S[byte(middle, 3)]);
            for (int k = 5; k < 8; ++k) {
                tk[k] ^= tk[k - 1];
            }
        }
        // The last group is cut short once total words exist, but tk still holds the full group
        // for the next pass.
        for (int k = 0; k < KC && t < total; ++k, ++t) {
            encryptKeys[t / BC][t % BC] = tk[k];
        }
    }

    // The equivalent inverse cipher: round keys in reverse order, the inner ones through
    // InvMixColumns so that decryption has the same shape as encryption.
    for (int r = 0; r <= rounds; ++r) {
        for (int k = 0; k < BC; ++k) {
            // Decryption round r uses encryption round key rounds - r, so decryptKeys[rounds] is
            // the original key 0.
            decryptKeys[rounds - r][k] = encryptKeys[r][k];
        }
    }
    // Keys 0 and rounds stay as they are: the first and last decryption steps are plain
    // AddRoundKey, with no column mixing to push the key through.
    for (int r = 1; r < rounds; ++r) {
        for (int k = 0; k < BC; ++k) {
            const uint32_t w = decryptKeys[r][k];
            decryptKeys[r][k] = sm_U1[byte(w, 0)] ^ sm_U2[byte(w, 1)] ^ sm_U3[byte(w, 2)] ^ sm_U4[byte(w, 3)];
        }
    }
    // Set only after both schedules are complete; every cipher entry point tests it.
    keyReady = true;
}

void AES::DefEncryptBlock(const uint8_t* in, uint8_t* result)
{
    const uint32_t* T1 = sm_T1.data();
    const uint32_t* T2 = sm_T2.data();
    const uint32_t* T3 = sm_T3.data();
    const uint32_t* T4 = sm_T4.data();
    // Four state words, one per column; the initial AddRoundKey is applied as the block is loaded.
    const uint32_t* rk = encryptKeys[0];
    uint32_t s0 = load(in) ^ rk[0];
    uint32_t s1 = load(in + 4) ^ rk[1];
    uint32_t s2 = load(in + 8) ^ rk[2];
    uint32_t s3 = load(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk = encryptKeys[r];
        // ShiftRows lives in the indexing: column i takes row r from column i + r mod 4. Column 0
        // therefore reads rows 0 to 3 from s0, s1, s2, s3.
        const uint32_t t0 = T1[s0 >> 24] ^ T2[(s1 >> 16) & 0xff] ^ T3[(s2 >> 8) & 0xff] ^ T4[s3 & 0xff] ^ rk[0];
        const uint32_t t1 = T1[s1 >> 24] ^ T2[(s2 >> 16) & 0xff] ^ T3[(s3 >> 8) & 0xff] ^ T4[s0 & 0xff] ^ rk[1];
        const uint32_t t2 = T1[s2 >> 24] ^ T2[(s3 >> 16) & 0xff] ^ T3[(s0 >> 8) & 0xff] ^ T4[s1 & 0xff] ^ rk[2];
        const uint32_t t3 = T1[s3 >> 24] ^ T2[(s0 >> 16) & 0xff] ^ T3[(s1 >> 8) & 0xff] ^ T4[s2 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // Last round: no column mixing.
    rk = encryptKeys[rounds];
    const uint8_t* S = sm_S.data();
    // `in` is read completely into locals before `result` is written, so the two may be the same
    // buffer.
    store(result, word(S[s0 >> 24], S[(s1 >> 16) & 0xff], S[(s2 >> 8) & 0xff], S[s3 & 0xff]) ^ rk[0]);
    store(result + 4, word(S[s1 >> 24], S[(s2 >> 16) & 0xff], S[(s3 >> 8) & 0xff], S[s0 & 0xff]) ^ rk[1]);
    store(result + 8, word(S[s2 >> 24], S[(s3 >> 16) & 0xff], S[(s0 >> 8) & 0xff], S[s1 & 0xff]) ^ rk[2]);
    store(result + 12, word(S[s3 >> 24], S[(s0 >> 16) & 0xff], S[(s1 >> 8) & 0xff], S[s2 & 0xff]) ^ rk[3]);
}

void AES::DefDecryptBlock(const uint8_t* in, uint8_t* result)
{
    const uint32_t* T5 = sm_T5.data();
    const uint32_t* T6 = sm_T6.data();
    const uint32_t* T7 = sm_T7.data();
    const uint32_t* T8 = sm_T8.data();
    const uint32_t* rk = decryptKeys[0];
    uint32_t s0 = load(in) ^ rk[0];
    uint32_t s1 = load(in + 4) ^ rk[1];
    uint32_t s2 = load(in + 8) ^ rk[2];
    uint32_t s3 = load(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk = decryptKeys[r];
        // The inverse shift runs the other way: column i takes row r from column i - r mod 4, so
        // column 0 reads rows 1 to 3 from s3, s2, s1.
        const uint32_t t0 = T5[s0 >> 24] ^ T6[(s3 >> 16) & 0xff] ^ T7[(s2 >> 8) & 0xff] ^ T8[s1 & 0xff] ^ rk[0];
        const uint32_t t1 = T5[s1 >> 24] ^ T6[(s0 >> 16) & 0xff] ^ T7[(s3 >> 8) & 0xff] ^ T8[s2 & 0xff] ^ rk[1];
        const uint32_t t2 = T5[s2 >> 24] ^ T6[(s1 >> 16) & 0xff] ^ T7[(s0 >> 8) & 0xff] ^ T8[s3 & 0xff] ^ rk[2];
        const uint32_t t3 = T5[s3 >> 24] ^ T6[(s2 >> 16) & 0xff] ^ T7[(s1 >> 8) & 0xff] ^ T8[s0 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk = decryptKeys[rounds];
    const uint8_t* Si = sm_Si.data();
    store(result, word(Si[s0 >> 24], Si[(s3 >> 16) & 0xff], Si[(s2 >> 8) & 0xff], Si[s1 & 0xff]) ^ rk[0]);
    store(result + 4, word(Si[s1 >> 24], Si[(s0 >> 16) & 0xff], Si[(s3 >> 8) & 0xff], Si[s2 & 0xff]) ^ rk[1]);
    store(result + 8, word(Si[s2 >> 24], Si[(s1 >> 16) & 0xff], Si[(s0 >> 8) & 0xff], Si[s3 & 0xff]) ^ rk[2]);
    store(result + 12, word(Si[s3 >> 24], Si[(s2 >> 16) & 0xff], Si[(s1 >> 8) & 0xff], Si[s0 & 0xff]) ^ rk[3]);
}

void AES::EncryptBlock(const uint8_t* in, uint8_t* result)
{
    if (!keyReady) {
        return;
    }
    // Uses the unrolled path for 16-byte blocks; the loop below handles 24- and 32-byte blocks.
    if (blockSize == 16) {
        DefEncryptBlock(in, result);
        return;
    }
    // General form: column i of row r comes from column i + shift(r), cyclically.
    const int BC = blockSize / 4;
    // Picks the sm_shifts row for the block size (6 words gives 1, 8 words gives 2). Column 0
    // holds the cipher's shifts, so 8 words gives 1, 3 and 4.
    const int SC = BC == 4 ? 0 : (BC == 6 ? 1 : 2);
    const int s1 = sm_shifts[SC][1][0];
    const int s2 = sm_shifts[SC][2][0];
    const int s3 = sm_shifts[SC][3][0];
    // The general path keeps its state in member scratch arrays, so concurrent calls on one object
    // would overwrite each other.
    uint32_t* a = blockScratchA;
    uint32_t* t = blockScratchB;
    for (int i = 0; i < BC; ++i) {
        t[i] = load(in + 4 * i) ^ encryptKeys[0][i];
    }
    for (int r = 1; r < rounds; ++r) {
        for (int i = 0; i < BC; ++i) {
            a[i] = sm_T1[byte(t[i], 0)] ^ sm_T2[byte(t[(i + s1) % BC], 1)] ^ sm_T3[byte(t[(i + s2) % BC], 2)] ^
                   sm_T4[byte(t[(i + s3) % BC], 3)] ^ encryptKeys[r][i];
        }
        // a is built completely before t changes, because each new column reads three other
        // columns of the old state.
        std::memcpy(t, a, sizeof(uint32_t) * static_cast<size_t>(BC));
    }
    for (int i = 0; i < BC; ++i) {
        store(result + 4 * i, word(sm_S[byte(t[i], 0)], sm_S[byte(t[(i + s1) % BC], 1)],
                                   sm_S[byte(t[(i + s2) % BC], 2)], sm_S[byte(t[(i + s3) % BC], 3)]) ^
                                  encryptKeys[rounds][i]);
    }
}

void AES::DecryptBlock(const uint8_t* in, uint8_t* result)
{
    if (!keyReady) {
        return;
    }
    if (blockSize == 16) {
        DefDecryptBlock(in, result);
        return;
    }
    const int BC = blockSize / 4;
    const int SC = BC == 4 ? 0 : (BC == 6 ? 1 : 2);
    // The inverse shifts are the column count minus the cipher's: 6 words gives 5, 4, 3, which is
    // 1, 2, 3 columns back.
    const int s1 = sm_shifts[SC][1][1];
    const int s2 = sm_shifts[SC][2][1];
    const int s3 = sm_shifts[SC][3][1];
    uint32_t* a = blockScratchA;
    uint32_t* t = blockScratchB;
    for (int i = 0; i < BC; ++i) {
        t[i] = load(in + 4 * i) ^ decryptKeys[0][i];
    }
    for (int r = 1; r < rounds; ++r) {
        for (int i = 0; i < BC; ++i) {
            a[i] = sm_T5[byte(t[i], 0)] ^ sm_T6[byte(t[(i + s1) % BC], 1)] ^ sm_T7[byte(t[(i + s2) % BC], 2)] ^
                   sm_T8[byte(t[(i + s3) % BC], 3)] ^ decryptKeys[r][i];
        }
        std::memcpy(t, a, sizeof(uint32_t) * static_cast<size_t>(BC));
    }
    for (int i = 0; i < BC; ++i) {
        store(result + 4 * i, word(sm_Si[byte(t[i], 0)], sm_Si[byte(t[(i + s1) % BC], 1)],
                                   sm_Si[byte(t[(i + s2) % BC], 2)], sm_Si[byte(t[(i + s3) % BC], 3)]) ^
                                  decryptKeys[rounds][i]);
    }
}

void AES::Xor(uint8_t* buff, const uint8_t* chain0)
{
    if (!keyReady) {
        return;
    }
    // The length is the current block size, so both buffers must hold at least that many bytes.
    for (int k = 0; k < blockSize; ++k) {
        buff[k] ^= chain0[k];
    }
}

void AES::Encrypt(const uint8_t* in, uint8_t* result, size_t n, int iMode)
{
    const size_t bs = static_cast<size_t>(blockSize);
    // keyReady is tested before n % bs: without a key, blockSize is 0 and the modulo would divide
    // by zero.
    if (n == 0 || !keyReady || n % bs != 0) {
        return;
    }
    for (size_t offset = 0; offset < n; offset += bs) {
        const uint8_t* block = in + offset;
        uint8_t* out = result + offset;
        switch (iMode) {
        // CBC: XOR the plaintext into the chain, encrypt it, and the ciphertext becomes the next
        // chain.
        case CBC:
            Xor(chain, block);
            EncryptBlock(chain, out);
            std::memcpy(chain, out, bs);
            break;
        // Full-block CFB: the keystream is the encrypted chain, XORed with the plaintext, and the
        // ciphertext feeds back.
        case CFB:
            EncryptBlock(chain, out);
            Xor(out, block);
            std::memcpy(chain, out, bs);
            break;
        // ECB, and any unknown mode value: blocks are independent and the chain is left untouched.
        default:
            EncryptBlock(block, out);
            break;
        }
    }
}

void AES::Decrypt(const uint8_t* in, uint8_t* result, size_t n, int iMode)
{
    const size_t bs = static_cast<size_t>(blockSize);
    if (n == 0 || !keyReady || n % bs != 0) {
        return;
    }
    for (size_t offset = 0; offset < n; offset += bs) {
        const uint8_t* block = in + offset;
        uint8_t* out = result + offset;
        switch (iMode) {
        // CBC: decrypt, then XOR the previous ciphertext. The chain is updated only after the XOR
        // and is read from `in`, so `in` and `result` must not overlap.
        case CBC:
            DecryptBlock(block, out);
            Xor(out, chain);
            std::memcpy(chain, block, bs);
            break;
        // CFB decrypts with the forward cipher: the same keystream E(chain) XORed with the
        // ciphertext, which then becomes the chain.
        case CFB:
            EncryptBlock(chain, out);
            Xor(out, block);
            std::memcpy(chain, block, bs);
            break;
        default:
            DecryptBlock(block, out);
            break;
        }
    }
}
