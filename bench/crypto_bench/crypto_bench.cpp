// The engine's ciphers and Base64 against OpenSSL on the same data. Bytes processed are the
// plain (raw) bytes in every case, so encode and decode figures compare directly.

#include "NVLivenessSDK/AES.hpp"
#include "NVLivenessSDK/Base64.hpp"
#include "NVLivenessSDK/RC4.hpp"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Each input is a few MiB of fixed data: 4 MiB (4,194,304 bytes) for RC4 and 1 MiB for AES and
// Base64. 1 MiB is a multiple of AES's 16-byte block, so CBC never needs a partial block.
constexpr size_t kRC4Bytes = 4u << 20;
constexpr size_t kAESBytes = 1u << 20;
constexpr size_t kBase64Bytes = 1u << 20;

// Fills the buffer from a linear congruential generator with a fixed seed, so every call returns
// the same bytes and each engine and OpenSSL pair works on identical input.
std::vector<uint8_t> data(size_t length)
{
    std::vector<uint8_t> out(length);
    uint32_t x = 0x12345678;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte of the state, because the low bits of such a generator repeat with a
        // short period.
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Sixteen bytes, the AES-128 key size. The same key also feeds RC4, and both AES runs use the same
// IV.
const uint8_t kKey[16] = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'a', '-', 'T', 'e', 's', 's', 'i', 'l', 'e'};
const uint8_t kIV[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void BM_RC4_Own(benchmark::State& state)
{
    auto bytes = data(kRC4Bytes);
    rc4_state rc4;
    RC4_setup(&rc4, kKey, sizeof kKey);
    // Ciphers the buffer in place. Each iteration re-encrypts the previous output with the
    // continuing keystream, which costs the same as the first pass.
    for (auto _ : state) {
        RC4_crypt(&rc4, bytes.data(), bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
        // ClobberMemory makes the in-place writes observable, so the compiler cannot drop them.
        benchmark::ClobberMemory();
    }
    // Counts raw bytes: iterations x 4,194,304.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RC4_Own);

// OpenSSL 3 keeps RC4 in its legacy provider, loaded here into a library context of its own
// so that the other benchmarks keep the default set-up.
void BM_RC4_OpenSSL(benchmark::State& state)
{
    OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(libctx, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(libctx, "default");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(libctx, "RC4", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Skips when the legacy provider, the RC4 fetch or the keying fails. RC4 takes no IV, hence
    // the null.
    if (!legacy || !cipher || EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr) != 1) {
        state.SkipWithError("OpenSSL's legacy provider (RC4) is not available");
    } else {
        auto bytes = data(kRC4Bytes);
        for (auto _ : state) {
            int written = 0;
            // In place, like the engine's run, so both loops touch the same amount of memory.
            EVP_EncryptUpdate(ctx, bytes.data(), &written, bytes.data(), static_cast<int>(bytes.size()));
            benchmark::DoNotOptimize(written);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    }
    // Cleanup runs on both the skipped path and the measured one. Providers are unloaded only if
    // they were loaded, and the context is freed last, after everything fetched from it.
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (base) {
        OSSL_PROVIDER_unload(base);
    }
    if (legacy) {
        OSSL_PROVIDER_unload(legacy);
    }
    OSSL_LIB_CTX_free(libctx);
}
BENCHMARK(BM_RC4_OpenSSL);

void BM_AESCBC_Own(benchmark::State& state)
{
    const auto plain = data(kAESBytes);
    std::vector<uint8_t> cipher(plain.size());
    AES aes;
    aes.MakeKey(kKey, kIV, 16, 16);
    for (auto _ : state) {
        aes.Encrypt(plain.data(), cipher.data(), plain.size(), AES::CBC);
        benchmark::DoNotOptimize(cipher.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_AESCBC_Own);

void BM_AESCBC_OpenSSL(benchmark::State& state)
{
    const auto plain = data(kAESBytes);
    std::vector<uint8_t> cipher(plain.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIV) != 1) {
        state.SkipWithError("OpenSSL's AES-128-CBC is not available");
    }
    // With padding off, each update emits exactly its input length, and the context keeps chaining
    // from the previous iteration's last block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int written = 0;
        // Anything other than the full 1,048,576 bytes written ends the run as an error rather
        // than a short measurement.
        if (EVP_EncryptUpdate(ctx, cipher.data(), &written, plain.data(), static_cast<int>(plain.size())) != 1 ||
            written != static_cast<int>(plain.size())) {
            state.SkipWithError("EVP_EncryptUpdate failed");
            break;
        }
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_AESCBC_OpenSSL);

void BM_Base64Encode_Own(benchmark::State& state)
{
    const auto bytes = data(kBase64Bytes);
    Base64 b64;
    for (auto _ : state) {
        std::string text = b64.base64_encode(bytes.data(), static_cast<uint32_t>(bytes.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode_Own);

void BM_Base64Encode_OpenSSL(benchmark::State& state)
{
    const auto bytes = data(kBase64Bytes);
    for (auto _ : state) {
        // Allocated per call, as the engine's encoder does for its result.
        std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode_OpenSSL);

// Both decoders read the engine encoder's text, so they parse the same input.
std::string encodedData()
{
    const auto bytes = data(kBase64Bytes);
    return Base64().base64_encode(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void BM_Base64Decode_Own(benchmark::State& state)
{
    const std::string text = encodedData();
    Base64 b64;
    for (auto _ : state) {
        std::string bytes = b64.base64_decode(text);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Counts the raw 1 MiB, not the longer text, so decode throughput compares directly with
    // encode.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBase64Bytes));
}
BENCHMARK(BM_Base64Decode_Own);

void BM_Base64Decode_OpenSSL(benchmark::State& state)
{
    const std::string text = encodedData();
    for (auto _ : state) {
        // The block decoder writes 3 bytes for every 4 characters, so the buffer is sized to the
        // whole text's groups.
        std::string bytes(text.size() / 4 * 3, '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBase64Bytes));
}
BENCHMARK(BM_Base64Decode_OpenSSL);

} // namespace
