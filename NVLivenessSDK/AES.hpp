#pragma once
// AES: the Rijndael block cipher with 16-, 24- or 32-byte keys and 16-, 24- or 32-byte blocks,
// in ECB, CBC and CFB modes. A 16-byte block with a 16-, 24- or 32-byte key is standard
// AES-128/192/256; the larger blocks are Rijndael's own.
//
//   AES aes;
//   aes.MakeKey(key, iv, 16, 16);
//   aes.Encrypt(plain, cipher, n, AES::CBC);   // n a multiple of the block size
//
// Block bytes map to the state column by column, each column a big-endian 32-bit word.
// The running chain of CBC and CFB carries over from one call to the next; only MakeKey sets
// it back to the initial chain. Bad input is refused silently: no key, a wrong length or a
// length that is not a multiple of the block size leaves the output buffer untouched.
// One object serves one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>

class AES {
public:
    enum { ECB = 0, CBC = 1, CFB = 2 };

    AES();
    virtual ~AES();

    // Expands `key` (keylength bytes) for blocks of blockSize bytes; both must be 16, 24 or
    // 32. `chain` gives blockSize bytes of initialisation vector; a null chain stands for an
    // all-zero one (ECB needs none). A null key or a wrong length changes nothing: the object
    // keeps its earlier key, or stays without one.
    void MakeKey(const uint8_t* key, const uint8_t* chain, int keylength = 16, int blockSize = 16);

    // One block of blockSize bytes; nothing without a key.
    void EncryptBlock(const uint8_t* in, uint8_t* result);
    void DecryptBlock(const uint8_t* in, uint8_t* result);

    // n bytes, a multiple of the block size, in mode CBC, CFB or (any other value) ECB.
    // `in` and `result` are separate buffers.
    void Encrypt(const uint8_t* in, uint8_t* result, size_t n, int iMode = ECB);
    void Decrypt(const uint8_t* in, uint8_t* result, size_t n, int iMode = ECB);

    // XORs blockSize bytes of `chain` into `buff`, once a key has been made.
    void Xor(uint8_t* buff, const uint8_t* chain);

private:
    static constexpr int MAX_ROUNDS = 14;
    static constexpr int MAX_BC = 8; // block length in 32-bit words
    static constexpr int MAX_BLOCK_SIZE = 32;

    // The table-driven forms for 16-byte blocks.
    void DefEncryptBlock(const uint8_t* in, uint8_t* result);
    void DefDecryptBlock(const uint8_t* in, uint8_t* result);

    bool keyReady = false;
    uint32_t encryptKeys[MAX_ROUNDS + 1][MAX_BC] = {};
    uint32_t decryptKeys[MAX_ROUNDS + 1][MAX_BC] = {};
    int32_t keyLength = 0;
    int32_t blockSize = 0;
    int32_t rounds = 0;
    uint8_t initialChain[MAX_BLOCK_SIZE] = {};
    uint8_t chain[MAX_BLOCK_SIZE] = {};
    uint32_t keyScratch[MAX_BC] = {};
    uint32_t blockScratchA[MAX_BC] = {};
    uint32_t blockScratchB[MAX_BC] = {};

    // S-box and inverse S-box.
    static const std::array<uint8_t, 256> sm_S;
    static const std::array<uint8_t, 256> sm_Si;
    // Round tables of the cipher: SubBytes followed by MixColumns, one table per row.
    static const std::array<uint32_t, 256> sm_T1, sm_T2, sm_T3, sm_T4;
    // Round tables of the inverse cipher: InvSubBytes followed by InvMixColumns.
    static const std::array<uint32_t, 256> sm_T5, sm_T6, sm_T7, sm_T8;
    // InvMixColumns alone, for the inverse cipher's round keys.
    static const std::array<uint32_t, 256> sm_U1, sm_U2, sm_U3, sm_U4;
    // Row shifts of rows 1..3 per block size (16, 24, 32): [block][row][0 cipher, 1 inverse].
    static const int sm_shifts[3][4][2];
    // Round constants: the successive powers of 2 in GF(2^8).
    static const std::array<uint8_t, 30> sm_rcon;
};
