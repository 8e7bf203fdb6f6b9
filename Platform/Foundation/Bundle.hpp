#pragma once
// Bundle: a folder of resources with an optional information dictionary.
//
//   auto sdk = Bundle::frameworkBundle();                                     // the SDK's resources
//   auto liveness = sdk->pathForResource("nv_liveness_resource", "bundle");   // ".../nv_liveness_resource.bundle"
//   auto face = Bundle::bundleWithPath(*liveness)->pathForResource("liveness_face", "model", "models");
//   auto version = Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
//
// The main bundle is the host application's folder: the host names it at start-up with
// setMainBundlePath; until then it is the folder of the running executable. The framework
// bundle is the SDK's own folder of resources (the build's resources/ folder unless the host
// names another). The information dictionary is the JSON object in the folder's "Info.json",
// read once when the bundle object is made; a bundle without one has an empty dictionary.
//
// Resource names are relative to the bundle: a name or folder that is absolute or has a ".."
// component finds nothing, so a name that comes from outside cannot reach files elsewhere.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ombrix {

class Bundle {
public:
    static std::shared_ptr<Bundle> mainBundle();
    static void setMainBundlePath(const std::string& path);

    static std::shared_ptr<Bundle> frameworkBundle();
    static void setFrameworkBundlePath(const std::string& path);

    // Null when the path is not an existing folder.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    // Whether a relative path stays inside the folder it is resolved against: not absolute and
    // without ".." components. Every lookup by name in a resource folder goes through this.
    static bool isContainedPath(const std::string& relative);

    const std::string& bundlePath() const { return path_; }
    // Resources lie directly in the bundle folder.
    const std::string& resourcePath() const { return path_; }

    // The existing file or folder "<name>.<type>" in the bundle, or in its sub-folder
    // `inDirectory`. An empty type takes the name as the whole file name ("faild.html", "").
    // A leading dot of the type is ignored ("png" and ".png" are the same).
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                               const std::optional<std::string>& inDirectory = std::nullopt) const;

    // Always an object.
    const nlohmann::json& infoDictionary() const { return info_; }
    std::optional<nlohmann::json> objectForInfoDictionaryKey(const std::string& key) const;
    // "CFBundleIdentifier" when it is a string.
    std::optional<std::string> bundleIdentifier() const;

    explicit Bundle(std::string path); // use the factories; the folder is not checked here

private:
    std::string path_;
    nlohmann::json info_ = nlohmann::json::object();
};

} // namespace ombrix
