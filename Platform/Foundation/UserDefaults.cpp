/*
 * Stores JSON values in one file per store, with an in-memory registration domain behind them.
 * Every public call takes the mutex and goes through refreshLocked. That method rereads the file
 * only when its stat stamp differs from the one last recorded and no unsaved change is pending.
 * Setters change values_, mark it dirty and call saveLocked, which writes the whole object and
 * then records the new stamp so that the store's own write does not cause a reread. dirty_ stays
 * set after a failed write, so refreshes leave the unsaved values alone until a later save
 * succeeds.
 */
#include "Platform/Foundation/UserDefaults.hpp"

#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix {

namespace {

std::string homeFolder()
{
    // A set, non-empty HOME wins; otherwise the password database entry for the real user id is
    // asked.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    // Fixed scratch buffer for getpwuid_r; an entry that does not fit, or no entry at all, falls
    // through to ".".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return ".";
}

} // namespace

UserDefaults& UserDefaults::standardUserDefaults()
{
    static UserDefaults* defaults = new UserDefaults(defaultPath()); // never destroyed: used until exit
    return *defaults;
}

std::string UserDefaults::defaultPath()
{
    std::string config;
    // Only an absolute XDG_CONFIG_HOME is used; with none and HOME=/home/u the path is
    // /home/u/.config/ombrix/UserDefaults.json.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else
        config = homeFolder() + "/.config";
    return config + "/ombrix/UserDefaults.json";
}

UserDefaults::UserDefaults(std::string path)
    : path_(std::move(path))
{
}

void UserDefaults::setPath(std::string path)
{
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    // Clearing the stamp makes the next access read the new file; values not yet written to the
    // old file are dropped along with dirty_.
    values_ = nlohmann::json::object();
    stamp_.reset();
    dirty_ = false;
}

std::string UserDefaults::path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

UserDefaults::FileStamp UserDefaults::stampOf(const std::string& path)
{
    struct stat info {};
    // A missing file yields the default stamp with exists false, which compares equal to itself,
    // so a file that stays absent is not reread.
    if (::stat(path.c_str(), &info) != 0)
        return {};
    FileStamp stamp;
    stamp.exists = true;
    // Device and inode change when another file is renamed over this one, and the change time
    // moves on any rewrite, so a replacement with the same size and modification time is still
    // noticed.
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.modifiedSeconds = info.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = info.st_mtim.tv_nsec;
    stamp.changedSeconds = info.st_ctim.tv_sec;
    stamp.changedNanoseconds = info.st_ctim.tv_nsec;
    return stamp;
}

void UserDefaults::refreshLocked() const
{
    if (dirty_)
        return; // our own unsaved changes win until they are written
    // The stamp is taken before the file is read: if the file is replaced in between, the next
    // look sees a newer stamp and reads again, never the other way round.
    const FileStamp current = stampOf(path_);
    if (stamp_ && *stamp_ == current)
        return;
    stamp_ = current;
    // Cleared before reading, so a file that vanished, is not a regular file or does not parse to
    // an object leaves the store empty instead of holding stale values.
    values_ = nlohmann::json::object();
    if (!current.exists)
        return;
    // Only a regular file: a FIFO or a device in its place would block or never end.
    auto data = dataWithContentsOfRegularFile(path_);
    if (!data)
        return;
    auto object = JSONSerialization::JSONObjectWithData(*data);
    if (object && object->is_object())
        values_ = std::move(*object);
}

bool UserDefaults::saveLocked(Error* error)
{
    auto text = JSONSerialization::dataWithJSONObject(values_, JSONSerialization::PrettyPrinted, error);
    if (!text)
        return false;
    std::error_code ec;
    const auto folder = std::filesystem::path(path_).parent_path();
    // Lets a store pointed at a folder that does not exist yet write its first file; errors from
    // creating the folder land in ec and are not checked here.
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    if (!writeDataToFile(*text, path_, error, 0600))
        return false;
    // Recording the stamp of the file just written keeps the next refresh from reading it back.
    stamp_ = stampOf(path_);
    dirty_ = false;
    return true;
}

std::optional<nlohmann::json> UserDefaults::lookupLocked(const std::string& key) const
{
    refreshLocked();
    // Persistent values shadow registered ones: after registerDefaults({"k":1}) and setObject(2,
    // "k"), the lookup gives 2.
    if (auto it = values_.find(key); it != values_.end())
        return *it;
    if (auto it = registered_.find(key); it != registered_.end())
        return *it;
    return std::nullopt;
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    return lookupLocked(key);
}

bool UserDefaults::setObject(const nlohmann::json& value, const std::string& key)
{
    if (value.is_null())
        return removeObjectForKey(key);
    // Checked before the lock is taken, so a refused value changes neither memory nor the file.
    if (!JSONSerialization::isValidJSONObject(nlohmann::json::array({value})))
        return false;
    std::lock_guard lock(mutex_);
    // Refreshing first means the whole object written back carries other writers' newest values,
    // with only this key changed.
    refreshLocked();
    values_[key] = value;
    dirty_ = true;
    return saveLocked(nullptr);
}

bool UserDefaults::removeObjectForKey(const std::string& key)
{
    std::lock_guard lock(mutex_);
    refreshLocked();
    // A missing key needs no write unless an earlier failed write is still pending, which this
    // call then retries.
    if (values_.erase(key) == 0 && !dirty_)
        return true; // nothing to write
    dirty_ = true;
    return saveLocked(nullptr);
}

double UserDefaults::doubleForKey(const std::string& key) const
{
    auto value = objectForKey(key);
    if (!value)
        return 0;
    if (value->is_number())
        return value->get<double>();
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    // strtod reads a leading number and ignores the rest, so "3px" gives 3 and "abc" gives 0.
    if (value->is_string())
        return std::strtod(value->get_ref<const std::string&>().c_str(), nullptr);
    return 0;
}

bool UserDefaults::setDouble(double value, const std::string& key)
{
    return setObject(value, key);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const
{
    auto value = objectForKey(key);
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_number())
        return JSONSerialization::stringWithJSONObject(*value, JSONSerialization::FragmentsAllowed);
    return std::nullopt;
}

void UserDefaults::registerDefaults(const nlohmann::json& registrationDictionary)
{
    if (!registrationDictionary.is_object())
        return;
    std::lock_guard lock(mutex_);
    for (auto it = registrationDictionary.begin(); it != registrationDictionary.end(); ++it)
        registered_[it.key()] = it.value();
}

bool UserDefaults::synchronize(Error* error)
{
    std::lock_guard lock(mutex_);
    // A pending change is written instead of rereading, since refreshLocked returns at once while
    // dirty anyway.
    if (dirty_)
        return saveLocked(error);
    refreshLocked();
    return true;
}

} // namespace ombrix
