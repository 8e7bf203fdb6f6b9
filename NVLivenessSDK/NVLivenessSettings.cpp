/*
 * Registers the engine's built-in values once with the shared settings store and reads them back
 * by key. Every accessor goes through read(), which registers the defaults before each lookup, so
 * no key is ever read unregistered.
 */
#include "NVLivenessSDK/NVLivenessSettings.hpp"

#include "Platform/Foundation/Settings.hpp"

#include <charconv>
#include <mutex>


void NVLivenessSettings::registerDefaults()
{
    static std::once_flag once;
    // call_once runs the registration a single time, even when accessors on several threads reach
    // it together.
    std::call_once(once, [] {
        auto& s = ombrix::Settings::shared();
        using Secret = ombrix::Settings::Secret;
        s.registerDefault(kModelKey, "Quorvana-Tessile", Secret::Yes);
        s.registerDefault(kAESKey, "quillorvantexmab", Secret::Yes);
        s.registerDefault(kAESIV, "dorisenkavultemp", Secret::Yes);
        s.registerDefault(kCloudEndpoint, "https://liveness-cloud.nivora.example");
        s.registerDefault(kCloudApiId, "", Secret::Yes);
        s.registerDefault(kCloudApiSecret, "", Secret::Yes);
        s.registerDefault(kMaxModelBytes, std::to_string(kDefaultMaxModelBytes));
    });
}

namespace {
std::string read(const char* key)
{
    // Registering here lets any accessor be the first call without an earlier registerDefaults().
    NVLivenessSettings::registerDefaults();
    return ombrix::Settings::shared().string(key);
}
} // namespace

std::string NVLivenessSettings::modelKey() { return read(kModelKey); }
std::string NVLivenessSettings::aesKey() { return read(kAESKey); }
std::string NVLivenessSettings::aesIV() { return read(kAESIV); }
std::string NVLivenessSettings::cloudEndpoint() { return read(kCloudEndpoint); }
std::string NVLivenessSettings::cloudApiId() { return read(kCloudApiId); }
std::string NVLivenessSettings::cloudApiSecret() { return read(kCloudApiSecret); }



size_t NVLivenessSettings::maxModelBytes()
{
    const std::string text = read(kMaxModelBytes);
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must parse as a decimal size_t. "1048576" gives 1048576 bytes, while "64MB",
    // " 12", "+5", "0" or a number beyond size_t fall back to the default.
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return kDefaultMaxModelBytes;
    return value;
}
