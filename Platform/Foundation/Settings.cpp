/*
 * Keeps a process-wide table of string settings, where each entry holds a built-in default, an
 * optional value set by the host and a secret flag. Registration, setting, resetting and loading
 * all change the table under one mutex. Every read answers with the set value when there is one,
 * and otherwise with the default. loadFile parses the whole file first and then hands the object
 * to load, which applies nothing unless every member is a string.
 */
#include "Platform/Foundation/Settings.hpp"

#include <fstream>

namespace ombrix {

Settings& Settings::shared()
{
    static Settings* settings = new Settings; // never destroyed: read from any thread until exit
    return *settings;
}

void Settings::registerDefault(const std::string& key, const std::string& defaultValue, Secret secret)
{
    std::lock_guard lock(mutex_);
    // A key that set or load reached before it was registered already has an entry, made with an
    // empty default; this fills that default in without touching the value.
    Entry& entry = entries_[key];
    entry.defaultValue = defaultValue;
    entry.secret = secret == Secret::Yes;
}

std::optional<std::string> Settings::value(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    // An empty string set by the host still counts as set and hides the default.
    return it->second.value ? *it->second.value : it->second.defaultValue;
}

std::string Settings::string(const std::string& key) const
{
    return value(key).value_or(std::string());
}

void Settings::set(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mutex_);
    // Setting an unregistered key creates an entry with an empty default, so a later reset on it
    // yields "" rather than an unknown key.
    entries_[key].value = value;
}

void Settings::reset(const std::string& key)
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end())
        it->second.value.reset();
}

void Settings::resetAll()
{
    std::lock_guard lock(mutex_);
    for (auto& [key, entry] : entries_)
        entry.value.reset();
}

bool Settings::load(const nlohmann::json& object, Error* error)
{
    if (!object.is_object()) {
        if (error)
            *error = {"OmbrixSettings", 1, "settings must be a JSON object"};
        return false;
    }
    // Checking runs in its own pass, so {"a":"x","b":1} leaves the table untouched, "a" included.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().is_string()) {
            if (error)
                *error = {"OmbrixSettings", 2, "setting \"" + it.key() + "\" is not a string"};
            return false;
        }
    }
    // Loaded values go into the value slot, not the default, so reset or resetAll brings back the
    // built-in value.
    std::lock_guard lock(mutex_);
    for (auto it = object.begin(); it != object.end(); ++it)
        entries_[it.key()].value = it.value().get<std::string>();
    return true;
}

bool Settings::loadFile(const std::string& path, Error* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = {"OmbrixSettings", 3, "cannot read settings file " + path};
        return false;
    }
    // With exceptions off, malformed text gives a discarded value instead of throwing, and that is
    // reported as code 4.
    nlohmann::json object = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded()) {
        if (error)
            *error = {"OmbrixSettings", 4, "settings file " + path + " is not JSON"};
        return false;
    }
    return load(object, error);
}

bool Settings::isSecret(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    return it != entries_.end() && it->second.secret;
}

std::string Settings::describe(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end())
        return key + " (unknown)";
    // The mask reports the length of whichever value is current, the set one or the default.
    const std::string& v = it->second.value ? *it->second.value : it->second.defaultValue;
    if (it->second.secret)
        return key + " = (secret, " + std::to_string(v.size()) + " characters)";
    return key + " = " + v;
}

} // namespace ombrix
