/*
 * Tests the settings store: defaults registered per key, host values that override them and
 * survive re-registration, secret values kept out of descriptions, and JSON file loading that
 * applies either every string value or none of them.
 */
#include "Platform/Foundation/Settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using ombrix::Settings;

TEST(Settings, DefaultsHostValuesAndReset)
{
    Settings s;
    s.registerDefault("a", "built-in");
    EXPECT_EQ(s.string("a"), "built-in");
    EXPECT_EQ(s.value("missing"), std::nullopt);
    s.set("a", "host");
    s.registerDefault("a", "other default"); // a host value survives re-registration
    EXPECT_EQ(s.string("a"), "host");
    // Reset drops the host value, so the default registered last shows through.
    s.reset("a");
    EXPECT_EQ(s.string("a"), "other default");
}

TEST(Settings, SecretsAreNeverDescribed)
{
    Settings s;
    s.registerDefault("key", "Quorvana-Tessile", Settings::Secret::Yes);
    s.registerDefault("endpoint", "https://x.example");
    EXPECT_EQ(s.describe("key").find("Quorvana"), std::string::npos);
    // A secret is described only by its length, 16 characters here, and never by its text.
    EXPECT_EQ(s.describe("key"), "key = (secret, 16 characters)");
    EXPECT_EQ(s.describe("endpoint"), "endpoint = https://x.example");
}

TEST(Settings, LoadFileAppliesStringsOrNothing)
{
    Settings s;
    s.registerDefault("a", "1");
    s.registerDefault("b", "2");
    const std::string path = ::testing::TempDir() + "/ombrix_settings.json";
    {
        std::ofstream(path) << R"({"a": "x", "b": 3})";
    }
    ombrix::Error error;
    // The number given for b fails the whole load, and the error names that key.
    EXPECT_FALSE(s.loadFile(path, &error));
    EXPECT_NE(error.description.find("\"b\""), std::string::npos);
    EXPECT_EQ(s.string("a"), "1"); // nothing applied
    {
        std::ofstream(path) << R"({"a": "x", "b": "y"})";
    }
    EXPECT_TRUE(s.loadFile(path));
    EXPECT_EQ(s.string("a"), "x");
    EXPECT_EQ(s.string("b"), "y");
    EXPECT_FALSE(s.loadFile(path + ".missing", &error));
    std::remove(path.c_str());
}
