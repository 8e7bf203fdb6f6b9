#pragma once
// The engine's built-in values as settings (see Platform/Foundation/Settings.hpp).
// Each accessor registers its key with the built-in default on first use, so a host can
// override any of them at start-up before the engine reads it.

#include <cstddef>
#include <string>

// Engine types live at global scope under the names the SDK has always used.


struct NVLivenessSettings {
    // Keys, for hosts that set them by name or from a settings file.
    static constexpr const char* kModelKey = "liveness.modelKey";            // secret
    static constexpr const char* kAESKey = "liveness.aesKey";                // secret
    static constexpr const char* kAESIV = "liveness.aesIV";                  // secret
    static constexpr const char* kCloudEndpoint = "liveness.cloudEndpoint";
    static constexpr const char* kCloudApiId = "liveness.cloudApiId";        // secret
    static constexpr const char* kCloudApiSecret = "liveness.cloudApiSecret"; // secret
    static constexpr const char* kMaxModelBytes = "liveness.maxModelBytes";
    static constexpr size_t kDefaultMaxModelBytes = size_t{64} << 20;

    // RC4 key of the enciphered model files.
    static std::string modelKey();
    // AES-128 key and initialisation vector of AESUtil (16 bytes each).
    static std::string aesKey();
    static std::string aesIV();
    // Scheme and host of the cloud anti-spoofing service, no trailing slash.
    static std::string cloudEndpoint();
    // Cloud credentials; empty by default.
    static std::string cloudApiId();
    static std::string cloudApiSecret();

    // Largest model file the runner reads, in bytes (decimal text; 64 MiB by default). A value
    // that is not a whole number from 1 falls back to the default.
    static size_t maxModelBytes();

    // Registers every key above with its default (idempotent).
    static void registerDefaults();
};


