/*
 * Exercises bundle lookup against a real folder tree that is built fresh for each test under the
 * test temp directory and removed afterwards. pathForResource must join name, type and optional
 * folder into a path inside the bundle, and take the type with or without a leading dot or already
 * in the name. It must return nothing for missing files and for any name, type or folder that
 * would reach the file beside the bundle. The Info.json cases check that values come back only
 * when the file parses to an object and the value has the right kind.
 */
#include "Platform/Foundation/Bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using ombrix::Bundle;
namespace fs = std::filesystem;

namespace {

// A bundle folder in a temporary place:
//   <root>/secret.txt                      (outside the bundle)
//   <root>/Host.app/Info.json
//   <root>/Host.app/faild.html
//   <root>/Host.app/images/icon_voice.png
//   <root>/Host.app/nv_liveness_resource.bundle/models/liveness_face.model
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the folder name keeps test processes running at the same time from
        // sharing one tree.
        root_ = fs::path(::testing::TempDir()) / ("ombrix_bundle_" + std::to_string(::getpid()));
        // Clears anything left by an earlier run with the same id before the tree is rebuilt.
        fs::remove_all(root_);
        app_ = root_ / "Host.app";
        fs::create_directories(app_ / "images");
        fs::create_directories(app_ / "nv_liveness_resource.bundle" / "models");
        // A real file one level above Host.app gives the escape cases something to reach, so a
        // null result there cannot come only from a missing file.
        touch(root_ / "secret.txt");
        touch(app_ / "faild.html");
        touch(app_ / "images" / "icon_voice.png");
        touch(app_ / "nv_liveness_resource.bundle" / "models" / "liveness_face.model");
    }
    void TearDown() override { fs::remove_all(root_); }

    // The temporary stream writes the content and closes at the end of the expression, and it
    // truncates any existing file. The default "x" keeps every fixture file non-empty.
    static void touch(const fs::path& path, const std::string& content = "x") { std::ofstream(path) << content; }

    fs::path root_;
    fs::path app_;
};

} // namespace

TEST_F(BundleTest, FindsResourcesByNameTypeAndFolder)
{
    auto bundle = Bundle::bundleWithPath(app_.string());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundlePath(), app_.string());

    struct Case {
        std::string name;
        std::string type;
        std::optional<std::string> folder;
        std::optional<std::string> expected; // relative to the bundle
    };
    const Case cases[] = {
        {"faild", "html", std::nullopt, "faild.html"},
        {"faild.html", "", std::nullopt, "faild.html"},
        {"faild", ".html", std::nullopt, "faild.html"},
        {"icon_voice", "png", "images", "images/icon_voice.png"},
        {"images/icon_voice", "png", std::nullopt, "images/icon_voice.png"},
        {"nv_liveness_resource", "bundle", std::nullopt, "nv_liveness_resource.bundle"},
        {"icon_voice", "png", std::nullopt, std::nullopt}, // not at the top
        {"faild", "png", std::nullopt, std::nullopt},
        {"faild", "html", "images", std::nullopt},
        {"", "html", std::nullopt, std::nullopt},
        // Names that would leave the bundle.
        {"../secret", "txt", std::nullopt, std::nullopt},
        {"secret", "txt", "..", std::nullopt},
        {"images/../../secret", "txt", std::nullopt, std::nullopt},
        {"secret", "txt", "images/../..", std::nullopt},
        {"secret.txt", "", (root_ / "").string(), std::nullopt},
        {(root_ / "secret").string(), "txt", std::nullopt, std::nullopt},
        {"secret", "/../../secret.txt", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = bundle->pathForResource(c.name, c.type, c.folder);
        // An absent folder prints as "-", so a failure message shows which case it came from.
        const std::string label = c.name + " | " + c.type + " | " + c.folder.value_or("-");
        if (c.expected)
            EXPECT_EQ(found, (app_ / *c.expected).string()) << label;
        else
            EXPECT_EQ(found, std::nullopt) << label;
    }

    // The nested .bundle found as a resource opens as a bundle of its own, so lookups can chain.
    // The dereference relies on the earlier case having found it.
    auto liveness = Bundle::bundleWithPath(*bundle->pathForResource("nv_liveness_resource", "bundle"));
    ASSERT_TRUE(liveness);
    EXPECT_TRUE(liveness->pathForResource("liveness_face", "model", "models"));
}

TEST_F(BundleTest, InformationDictionary)
{
    struct Case {
        const char* name;
        std::optional<std::string> infoJson; // nullopt: no Info.json
        std::optional<std::string> identifier;
        std::optional<nlohmann::json> shortVersion;
    };
    const Case cases[] = {
        {"both present", R"({"CFBundleIdentifier": "com.example.host", "CFBundleShortVersionString": "2.3.1"})",
         "com.example.host", nlohmann::json("2.3.1")},
        {"version only", R"({"CFBundleShortVersionString": "1.0"})", std::nullopt, nlohmann::json("1.0")},
        {"null values count as absent", R"({"CFBundleIdentifier": null, "CFBundleShortVersionString": null})",
         std::nullopt, std::nullopt},
        {"identifier that is not text", R"({"CFBundleIdentifier": 7})", std::nullopt, std::nullopt},
        {"no Info.json", std::nullopt, std::nullopt, std::nullopt},
        {"malformed Info.json", "{\"CFBundleIdentifier\": ", std::nullopt, std::nullopt},
        {"Info.json that is not an object", R"(["com.example.host"])", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Removing the file first stops the "no Info.json" case from seeing the previous case's
        // file.
        fs::remove(app_ / "Info.json");
        if (c.infoJson)
            touch(app_ / "Info.json", *c.infoJson);
        // Each round opens the bundle again after Info.json has changed.
        auto bundle = Bundle::bundleWithPath(app_.string());
        ASSERT_TRUE(bundle) << c.name;
        EXPECT_EQ(bundle->bundleIdentifier(), c.identifier) << c.name;
        EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"), c.shortVersion) << c.name;
        // The dictionary stays an object even when the file is missing, malformed or an array.
        EXPECT_TRUE(bundle->infoDictionary().is_object()) << c.name;
    }
}

TEST_F(BundleTest, OnlyExistingFoldersAreBundles)
{
    // A missing path, a regular file and an empty path all give no bundle.
    EXPECT_EQ(Bundle::bundleWithPath((root_ / "missing").string()), nullptr);
    EXPECT_EQ(Bundle::bundleWithPath((root_ / "secret.txt").string()), nullptr);
    EXPECT_EQ(Bundle::bundleWithPath(""), nullptr);
}

TEST_F(BundleTest, MainAndFrameworkBundles)
{
    // By default the main bundle is the folder of the running program.
    EXPECT_EQ(fs::path(Bundle::mainBundle()->bundlePath()), fs::read_symlink("/proc/self/exe").parent_path());
    // With no path set, the framework bundle is a folder named "resources".
    EXPECT_EQ(fs::path(Bundle::frameworkBundle()->bundlePath()).filename(), "resources");

    // The identifier is written before the main bundle path is set, so the bundle opened for that
    // path can read it.
    touch(app_ / "Info.json", R"({"CFBundleIdentifier": "com.example.host"})");
    Bundle::setMainBundlePath(app_.string());
    Bundle::setFrameworkBundlePath((app_ / "nv_liveness_resource.bundle").string());
    EXPECT_EQ(Bundle::mainBundle()->bundlePath(), app_.string());
    EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), "com.example.host");
    EXPECT_EQ(Bundle::mainBundle(), Bundle::mainBundle()); // one object until the path changes
    // With the framework bundle moved into the nested .bundle, the model is found through its
    // "models" folder.
    EXPECT_TRUE(Bundle::frameworkBundle()->pathForResource("liveness_face", "model", "models"));
}
