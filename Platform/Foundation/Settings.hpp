#pragma once
// Settings: values that the SDK had built in (keys, credentials, endpoints, identifiers),
// each with its built-in value as default. The host sets them at start-up, one by one or
// from a JSON settings file (an object of key -> string); every part reads them here.
//
//   auto& s = Settings::shared();
//   s.registerDefault("liveness.modelKey", "...", Settings::Secret::Yes);
//   s.loadFile("/etc/host/ombrix.json");          // {"liveness.cloudEndpoint": "https://..."}
//   std::string key = s.string("liveness.modelKey");
//
// Secrets are never written out: `describe` masks them, and nothing in the SDK logs a value
// whose key was registered as secret.

#include "Platform/Foundation/Error.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ombrix {

class Settings {
public:
    enum class Secret { No, Yes };

    static Settings& shared();

    // Registers a key with its built-in value. Registering again keeps a value the host has
    // already set and only updates the default and the secret flag.
    void registerDefault(const std::string& key, const std::string& defaultValue, Secret secret = Secret::No);

    // The current value: the host's value when set, otherwise the default; nullopt for an
    // unknown key.
    std::optional<std::string> value(const std::string& key) const;
    // As value(), with "" for an unknown key.
    std::string string(const std::string& key) const;

    void set(const std::string& key, const std::string& value);
    // Back to the built-in value.
    void reset(const std::string& key);
    void resetAll();

    // Applies every member of a JSON object whose value is a string. Anything else in the
    // object is refused as a whole and nothing is applied.
    bool load(const nlohmann::json& object, Error* error = nullptr);
    bool loadFile(const std::string& path, Error* error = nullptr);

    bool isSecret(const std::string& key) const;
    // "key = value" for plain keys, "key = (secret, N characters)" for secrets.
    std::string describe(const std::string& key) const;

private:
    struct Entry {
        std::string defaultValue;
        std::optional<std::string> value;
        bool secret = false;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_; // guarded by mutex_
};

} // namespace ombrix
