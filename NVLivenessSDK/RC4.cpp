/*
 * Runs the RC4 key schedule and key stream over a caller-owned rc4_state. RC4_setup must run
 * first; i, j and S persist, so later RC4_crypt calls continue the same stream.
 */
#include "NVLivenessSDK/RC4.hpp"

#include <utility>

void RC4_setup(rc4_state* state, const unsigned char* key, int length)
{
    state->i = 0;
    state->j = 0;
    for (int k = 0; k < 256; ++k) {
        state->S[k] = static_cast<uint8_t>(k);
    }
    if (key == nullptr || length <= 0) {
        return;
    }
    uint8_t j = 0;
    int keyIndex = 0;
    for (int k = 0; k < 256; ++k) {
        // keyIndex wraps at length, so a 5-byte key feeds bytes 0 to 4 repeatedly across the 256
        // rounds. The uint8_t sum wraps modulo 256.
        j = static_cast<uint8_t>(j + state->S[k] + key[keyIndex]);
        std::swap(state->S[k], state->S[j]);
        if (++keyIndex == length) {
            keyIndex = 0;
        }
    }
}

void RC4_crypt(rc4_state* state, const unsigned char* /*input*/, unsigned char* data, int length)
{
    if (length <= 0) {
        return;
    }
    // Locals keep i, j and S in registers; the state is written back once at the end.
    uint8_t i = state->i;
    uint8_t j = state->j;
    uint8_t* S = state->S;
    for (int n = 0; n < length; ++n) {
        i = static_cast<uint8_t>(i + 1);
        const uint8_t si = S[i];
        j = static_cast<uint8_t>(j + si);
        const uint8_t sj = S[j];
        S[i] = sj;
        S[j] = si;
        // The sum is cast to uint8_t, so the index wraps: 200 + 100 reads S[44].
        data[n] ^= S[static_cast<uint8_t>(si + sj)];
    }
    state->i = i;
    state->j = j;
}
