#pragma once
// UserDefaults: small persistent values of the SDK, kept in one JSON file per store.
//
//   auto& defaults = UserDefaults::standardUserDefaults();
//   defaults.setDouble("OB_NetworkTimeDifferenceKey", offset);        // written to the file at once
//   double offset = defaults.doubleForKey("OB_NetworkTimeDifferenceKey"); // 0 when absent
//   defaults.registerDefaults({{"UserAgent", agent}});                 // this process only
//
// A value is looked up first among the persistent values, then in the registration domain, which
// lives in memory only and is never written to the file. Every set or removal rewrites the file
// atomically (a temporary file renamed over it), so the file is always either the old or the new
// complete object. Another store over the same file, in this process or another, sees the change
// the next time it reads: a store reloads the file whenever it has been replaced since it last
// read or wrote it.
//
// The standard store's file is $XDG_CONFIG_HOME/ombrix/UserDefaults.json, or
// ~/.config/ombrix/UserDefaults.json; the host (or a test) may point it elsewhere with setPath.
// The file is private to the user (mode 0600). An unreadable or malformed file counts as empty.

#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ombrix {

class UserDefaults {
public:
    static UserDefaults& standardUserDefaults();
    static std::string defaultPath();

    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Switches to another file; the registration domain stays.
    void setPath(std::string path);
    std::string path() const;

    // nullopt when the key has no value in either domain.
    std::optional<nlohmann::json> objectForKey(const std::string& key) const;
    // The setters return false when the value was not written to the file: a value JSON cannot
    // hold (NaN, infinity, text that is not UTF-8) is refused and nothing changes; after a failed
    // write the value stays in memory and the next set or synchronize writes it again.
    // A JSON null removes the key, as setting nil does.
    bool setObject(const nlohmann::json& value, const std::string& key);
    bool removeObjectForKey(const std::string& key);

    // A number (or a numeric string, or a boolean as 0 or 1); 0 otherwise.
    double doubleForKey(const std::string& key) const;
    bool setDouble(double value, const std::string& key);
    // A string, or the text of a number; nullopt otherwise.
    std::optional<std::string> stringForKey(const std::string& key) const;

    // Adds the object's members to the registration domain (replacing earlier registrations of
    // the same keys). Anything but an object is ignored.
    void registerDefaults(const nlohmann::json& registrationDictionary);

    // Writes pending changes (after a failed write) or rereads the file. False when a write failed.
    bool synchronize(Error* error = nullptr);

private:
    struct FileStamp {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
        bool exists = false;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stampOf(const std::string& path);

    void refreshLocked() const;
    bool saveLocked(Error* error);
    std::optional<nlohmann::json> lookupLocked(const std::string& key) const;

    mutable std::mutex mutex_;
    std::string path_; // guarded by mutex_
    mutable nlohmann::json values_ = nlohmann::json::object(); // guarded by mutex_: the persistent domain
    nlohmann::json registered_ = nlohmann::json::object(); // guarded by mutex_: the registration domain
    mutable std::optional<FileStamp> stamp_; // guarded by mutex_: the file as last read or written
    bool dirty_ = false; // guarded by mutex_: values_ holds changes that are not in the file
};

} // namespace ombrix
