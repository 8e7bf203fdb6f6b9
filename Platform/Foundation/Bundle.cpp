/*
 * Keeps the process-wide main and framework bundles in one registry that is made once and never
 * freed. Each accessor takes the registry mutex and builds its bundle on first use, from the path
 * the host set or from a default, then returns the cached pointer on later calls. Each setter
 * stores a new path and drops the cached bundle so that the next call rebuilds it. Lookups join a
 * contained relative name onto the bundle folder and answer only for entries that exist.
 */
#include "Platform/Foundation/Bundle.hpp"

#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace ombrix {

namespace {

namespace fs = std::filesystem;

// The build's resources folder; the build passes it in, otherwise it is found beside the
// source tree this file was compiled from.
std::string defaultFrameworkPath()
{
#ifdef OMBRIX_RESOURCES_DIR
    return OMBRIX_RESOURCES_DIR;
#else
    // With __FILE__ at "/src/Platform/Foundation/Bundle.cpp", three parent steps reach "/src", and
    // the result is "/src/resources".
    return (fs::path(__FILE__).parent_path().parent_path().parent_path() / "resources").string();
#endif
}

std::string executableFolder()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // When the executable link cannot be read, the working folder is used instead, and the result
    // is an empty string when that fails too.
    if (ec)
        return fs::current_path(ec).string();
    return exe.parent_path().string();
}

bool isFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

struct Registry {
    std::mutex mutex;
    std::optional<std::string> mainPath; // guarded by mutex
    std::optional<std::string> frameworkPath;
    std::shared_ptr<Bundle> main;
    std::shared_ptr<Bundle> framework;
};

Registry& registry()
{
    static Registry* r = new Registry; // never destroyed: read from any thread until exit
    return *r;
}

} // namespace

Bundle::Bundle(std::string path)
    : path_(std::move(path))
{
    // A missing or unreadable Info.json, or JSON that is not an object, leaves the dictionary as
    // an empty object and reports nothing.
    auto data = dataWithContentsOfFile((fs::path(path_) / "Info.json").string());
    if (!data)
        return;
    auto info = JSONSerialization::JSONObjectWithData(*data);
    if (info && info->is_object())
        info_ = std::move(*info);
}

std::shared_ptr<Bundle> Bundle::mainBundle()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.main)
        r.main = std::make_shared<Bundle>(r.mainPath.value_or(executableFolder()));
    return r.main;
}

void Bundle::setMainBundlePath(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.mainPath = path;
    // Bundles already handed out keep their old folder; only later mainBundle() calls build from
    // the new path.
    r.main.reset();
}

std::shared_ptr<Bundle> Bundle::frameworkBundle()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.framework)
        r.framework = std::make_shared<Bundle>(r.frameworkPath.value_or(defaultFrameworkPath()));
    return r.framework;
}

void Bundle::setFrameworkBundlePath(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.frameworkPath = path;
    r.framework.reset();
}

bool Bundle::isContainedPath(const std::string& relative)
{
    fs::path p(relative);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
        return false;
    // Only whole ".." components are refused: "a/../b" fails, while "a..b" and an empty string
    // pass.
    for (const auto& part : p) {
        if (part == "..")
            return false;
    }
    return true;
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path)
{
    if (!isFolder(path))
        return nullptr;
    return std::make_shared<Bundle>(path);
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                   const std::optional<std::string>& inDirectory) const
{
    std::string extension = type;
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    std::string fileName = extension.empty() ? name : name + "." + extension;
    // Name "icon" with type ".png" gives "icon.png". A slash in the type is refused separately,
    // while a slash in the name can still reach a contained sub-folder.
    if (name.empty() || !Bundle::isContainedPath(fileName) || extension.find('/') != std::string::npos)
        return std::nullopt;
    fs::path folder(path_);
    // An empty inDirectory is treated the same as none.
    if (inDirectory && !inDirectory->empty()) {
        if (!Bundle::isContainedPath(*inDirectory))
            return std::nullopt;
        folder /= *inDirectory;
    }
    fs::path candidate = folder / fileName;
    std::error_code ec;
    // A failed check counts as absent. Folders count as resources too, as with a ".bundle" folder.
    if (!fs::exists(candidate, ec))
        return std::nullopt;
    return candidate.string();
}

std::optional<nlohmann::json> Bundle::objectForInfoDictionaryKey(const std::string& key) const
{
    auto it = info_.find(key);
    // A JSON null value is reported as absent, the same as a missing key.
    if (it == info_.end() || it->is_null())
        return std::nullopt;
    return *it;
}

std::optional<std::string> Bundle::bundleIdentifier() const
{
    auto it = info_.find("CFBundleIdentifier");
    if (it == info_.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace ombrix
