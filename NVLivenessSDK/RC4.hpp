#pragma once
// RC4 stream cipher: the key schedule and the key-stream generator.
//
// The model runner deciphers each model file in memory with one call over its whole length:
//
//   rc4_state state;
//   RC4_setup(&state, key, keyLength);
//   RC4_crypt(&state, bytes, bytes, length);   // in place
//
// One state serves one key stream; a later RC4_crypt continues where the last one stopped.

#include <cstdint>

struct rc4_state {
    uint8_t i;
    uint8_t j;
    uint8_t S[256];
};

// Sets i = j = 0 and runs the key schedule over `key`. A key length of 0 or less (or a null
// key) has no key to schedule: the state is left as the identity permutation with i = j = 0,
// a defined (and plainly weak) key stream instead of a division by zero.
void RC4_setup(rc4_state* state, const unsigned char* key, int length);

// XORs `length` key-stream bytes into `data` in place. `input` is not read: callers pass the
// data buffer for both. A length of 0 or less changes nothing.
void RC4_crypt(rc4_state* state, const unsigned char* input, unsigned char* data, int length);
