/*
 * Exercises the JSON-file-backed UserDefaults store on a per-test path. Each test builds one or
 * more stores on path_, writes through one, then checks values through another store, a fresh
 * store, or the raw file read by fileContent. The fixture deletes its folder before and after each
 * test, so the store must create the missing ombrix subfolder on its first write. The tests cover
 * persistence and cross-instance visibility, the in-memory registration domain, atomic private
 * writes, refusal of values JSON cannot hold, damaged or non-regular files, typed reads,
 * concurrent writers, and the default path taken from the environment.
 */
#include "Platform/Foundation/UserDefaults.hpp"

#include "Platform/Foundation/Data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using ombrix::UserDefaults;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the folder name keeps separate runs of this binary apart, and
        // remove_all clears anything left over from an earlier run with the same id.
        folder_ = fs::path(::testing::TempDir()) / ("ombrix_defaults_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        path_ = (folder_ / "ombrix" / "UserDefaults.json").string(); // the folder does not exist yet
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Parses the file exactly as it is on disk, bypassing every store. A missing file gives a null
    // json, so tests can compare against an exact expected object, while unparsable content throws
    // and fails the test.
    json fileContent() const
    {
        auto data = ombrix::dataWithContentsOfFile(path_);
        return data ? json::parse(ombrix::stringFromData(*data)) : json();
    }

    fs::path folder_;
    std::string path_;
};

} // namespace

TEST_F(UserDefaultsTest, ValuesPersistAcrossInstances)
{
    UserDefaults writer(path_);
    // An absent key reads as 0 through doubleForKey, so only objectForKey tells absence apart from
    // a stored zero.
    EXPECT_EQ(writer.doubleForKey("OB_NetworkTimeDifferenceKey"), 0); // absent
    EXPECT_EQ(writer.objectForKey("OB_NetworkTimeDifferenceKey"), std::nullopt);
    EXPECT_TRUE(writer.setDouble(-12.625, "OB_NetworkTimeDifferenceKey"));
    EXPECT_TRUE(writer.setObject("agent", "name"));
    EXPECT_TRUE(writer.setObject({{"nested", {1, 2}}}, "object"));

    UserDefaults reader(path_); // as a later launch of the host would
    EXPECT_EQ(reader.doubleForKey("OB_NetworkTimeDifferenceKey"), -12.625);
    EXPECT_EQ(reader.stringForKey("name"), "agent");
    EXPECT_EQ(reader.objectForKey("object"), json({{"nested", {1, 2}}}));

    // A store that has already read the file sees later changes made through another store.
    EXPECT_TRUE(writer.setDouble(3.5, "OB_NetworkTimeDifferenceKey"));
    EXPECT_TRUE(writer.removeObjectForKey("name"));
    // reader loaded before these writes, yet it sees them, so a store does not answer reads only
    // from what it held at construction.
    EXPECT_EQ(reader.doubleForKey("OB_NetworkTimeDifferenceKey"), 3.5);
    EXPECT_EQ(reader.stringForKey("name"), std::nullopt);

    // And both stores' changes survive when they write in turn.
    EXPECT_TRUE(reader.setObject(true, "fromReader"));
    EXPECT_TRUE(writer.setObject(false, "fromWriter"));
    // The file holds the union of both stores' writes, so each write has to merge with what is on
    // disk rather than replace it with the writer's own copy. name is absent because writer
    // removed it.
    EXPECT_EQ(fileContent(), json({{"OB_NetworkTimeDifferenceKey", 3.5},
                                   {"object", {{"nested", {1, 2}}}},
                                   {"fromReader", true},
                                   {"fromWriter", false}}));

    // Setting null removes, as setting nil does.
    EXPECT_TRUE(writer.setObject(nullptr, "fromReader"));
    // A fresh store shows the removal reached the file, not just the writer's memory.
    EXPECT_EQ(UserDefaults(path_).objectForKey("fromReader"), std::nullopt);
}

TEST_F(UserDefaultsTest, RegistrationDomainIsNeverPersisted)
{
    UserDefaults defaults(path_);
    defaults.registerDefaults({{"UserAgent", "Mozilla/5.0 OMBSDK_VERSION/1.5.0"}, {"shared", "registered"}});
    // A non-object argument must leave the earlier registrations in place rather than clear them.
    defaults.registerDefaults("not an object"); // ignored
    EXPECT_EQ(defaults.stringForKey("UserAgent"), "Mozilla/5.0 OMBSDK_VERSION/1.5.0");

    EXPECT_TRUE(defaults.setObject("persistent", "shared"));
    EXPECT_EQ(defaults.stringForKey("shared"), "persistent"); // persistent values come first
    EXPECT_TRUE(defaults.removeObjectForKey("shared"));
    EXPECT_EQ(defaults.stringForKey("shared"), "registered"); // the registration shows again

    EXPECT_TRUE(defaults.setDouble(1, "other"));
    EXPECT_TRUE(defaults.synchronize());
    // Registered keys stay out of the file even after synchronize. The integer 1 here equals a
    // stored 1.0, because nlohmann json compares numbers across integer and float types.
    EXPECT_EQ(fileContent(), json({{"other", 1}}));
    EXPECT_EQ(UserDefaults(path_).stringForKey("UserAgent"), std::nullopt);
}

TEST_F(UserDefaultsTest, WritesAreAtomicAndPrivate)
{
    UserDefaults defaults(path_);
    // Twenty writes over three keys leave the last i for each remainder: k0 gets 18, k1 gets 19
    // and k2 gets 17, matching the check below.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(defaults.setDouble(i, "k" + std::to_string(i % 3)));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / "ombrix"))
        names.push_back(entry.path().filename().string());
    // Only the target file may remain, so any temporary file a write goes through must be renamed
    // or removed every time.
    EXPECT_EQ(names, std::vector<std::string>{"UserDefaults.json"}); // no temporary file left
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // Owner read and write only, with no access for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(fileContent(), json({{"k0", 18}, {"k1", 19}, {"k2", 17}}));
}

TEST_F(UserDefaultsTest, ValuesJSONCannotHoldAreRefused)
{
    UserDefaults defaults(path_);
    ASSERT_TRUE(defaults.setDouble(2, "offset"));
    // A refused write returns false and keeps the key's earlier value, as the read of 2 below
    // shows.
    EXPECT_FALSE(defaults.setDouble(std::nan(""), "offset"));
    // An array holding a string that json cannot serialize is refused as a whole, so no entry for
    // bad appears in memory or on disk.
    EXPECT_FALSE(defaults.setObject(json::array({std::string("\xFF")}), "bad"));
    EXPECT_EQ(defaults.doubleForKey("offset"), 2);
    EXPECT_EQ(defaults.objectForKey("bad"), std::nullopt);
    EXPECT_EQ(fileContent(), json({{"offset", 2}}));
}

TEST_F(UserDefaultsTest, DamagedFileCountsAsEmpty)
{
    fs::create_directories(folder_ / "ombrix");
    // Without the closing brace the content cannot be parsed. The store must treat it as empty,
    // and the next write replaces it with valid JSON instead of failing.
    std::ofstream(path_) << "{\"OB_NetworkTimeDifferenceKey\": 5"; // cut short
    UserDefaults defaults(path_);
    EXPECT_EQ(defaults.doubleForKey("OB_NetworkTimeDifferenceKey"), 0);
    EXPECT_TRUE(defaults.setDouble(7, "OB_NetworkTimeDifferenceKey"));
    EXPECT_EQ(fileContent(), json({{"OB_NetworkTimeDifferenceKey", 7}}));
}

TEST_F(UserDefaultsTest, TypedReads)
{
    UserDefaults defaults(path_);
    defaults.registerDefaults({{"number", 2.5}, {"integer", 4}, {"text", "1.25"}, {"yes", true}, {"list", {1}}});
    struct Case {
        const char* key;
        double asDouble;
        std::optional<std::string> asString;
    };
    // Each row gives the expected double and string reads. Numbers give both, a numeric string
    // converts to its double, true reads as 1 but has no string form, and arrays and missing keys
    // give 0 and nullopt.
    const Case cases[] = {
        {"number", 2.5, "2.5"},
        {"integer", 4, "4"},
        {"text", 1.25, "1.25"},
        {"yes", 1, std::nullopt},
        {"list", 0, std::nullopt},
        {"missing", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(defaults.doubleForKey(c.key), c.asDouble) << c.key;
        EXPECT_EQ(defaults.stringForKey(c.key), c.asString) << c.key;
    }
}

TEST_F(UserDefaultsTest, ConcurrentSetsAllLand)
{
    UserDefaults defaults(path_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Forty distinct keys come from four threads on one store. Every key must reach the file,
        // so concurrent write cycles must not drop each other's keys.
        threads.emplace_back([&defaults, t] {
            for (int i = 0; i < 10; ++i)
                defaults.setDouble(i, "t" + std::to_string(t) + "_" + std::to_string(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    UserDefaults reader(path_);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(reader.doubleForKey("t" + std::to_string(t) + "_" + std::to_string(i)), i);
    }
}

TEST(UserDefaults, DefaultFileFollowsTheConfigurationFolder)
{
    // Copies into strings because setenv may invalidate what getenv returned. A null pointer
    // records an unset variable, so the environment can be restored exactly for later tests.
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = savedXdg ? savedXdg : "";
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";

    ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
    EXPECT_EQ(UserDefaults::defaultPath(), "/srv/config/ombrix/UserDefaults.json");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/someone", 1);
    // A relative XDG_CONFIG_HOME is passed over, falling back to HOME plus .config just as when
    // the variable is unset.
    EXPECT_EQ(UserDefaults::defaultPath(), "/home/someone/.config/ombrix/UserDefaults.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDefaults::defaultPath(), "/home/someone/.config/ombrix/UserDefaults.json");

    if (savedXdg)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    if (savedHome)
        ::setenv("HOME", home.c_str(), 1);
    else
        ::unsetenv("HOME");

    // The standard store can be pointed at another file.
    const std::string path = ::testing::TempDir() + "/ombrix_standard_" + std::to_string(::getpid()) + ".json";
    auto& standard = UserDefaults::standardUserDefaults();
    // Both calls return the same object, so the setPath below changes the store that any caller of
    // standardUserDefaults gets.
    EXPECT_EQ(&standard, &UserDefaults::standardUserDefaults());
    standard.setPath(path);
    EXPECT_EQ(standard.path(), path);
    EXPECT_TRUE(standard.setDouble(9, "OB_NetworkTimeDifferenceKey"));
    // A separate store on the new path reads 9, so setPath redirected where the shared store
    // writes.
    EXPECT_EQ(UserDefaults(path).doubleForKey("OB_NetworkTimeDifferenceKey"), 9);
    std::remove(path.c_str());
}

TEST_F(UserDefaultsTest, OnlyARegularFileIsRead)
{
    // A pipe (or a device) in place of the file would block the read or never end: the store
    // sees no values instead, and answers at once.
    fs::create_directories(fs::path(path_).parent_path());
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    UserDefaults defaults(path_);
    EXPECT_EQ(defaults.objectForKey("OB_NetworkTimeDifferenceKey"), std::nullopt);
    EXPECT_EQ(defaults.doubleForKey("OB_NetworkTimeDifferenceKey"), 0);
    fs::remove(path_);

    // /dev/zero never reaches end of file. Reached through a symlink, it must still yield no
    // values rather than an endless read.
    fs::create_symlink("/dev/zero", path_);
    UserDefaults device(path_);
    EXPECT_EQ(device.objectForKey("name"), std::nullopt);
}
