#pragma once
// A fresh SDK process state for every test: the shared instance and the clock offset forgotten,
// the user defaults in a private file, the settings at their defaults, and the real clock.

#include "Classes/Ombrix.hpp"
#include "Classes/OmbrixSettings.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

class OmbrixFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("ombrix_sdk_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(folder_);
        ombrix::UserDefaults::standardUserDefaults().setPath((folder_ / "UserDefaults.json").string());
        ombrix::Settings::shared().resetAll();
        previousMainBundle_ = ombrix::Bundle::mainBundle()->bundlePath();
        Ombrix::resetProcessStateForTesting();
    }

    void TearDown() override
    {
        ombrix::RunLoop::main().runUntilIdle();
        Ombrix::resetProcessStateForTesting();
        Ombrix::setGatewayTimeoutInterval(Ombrix::kGatewayTimeoutInterval);
        ombrix::Clock::setShared(nullptr);
        ombrix::Settings::shared().resetAll();
        ombrix::Bundle::setMainBundlePath(previousMainBundle_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Runs the main loop until `pred` holds; false after `seconds` of real time.
    static bool runUntil(const std::function<bool()>& pred, double seconds = 10.0)
    {
        return ombrix::RunLoop::main().runUntil(pred, seconds);
    }

    std::filesystem::path folder_;
    std::string previousMainBundle_;
    static inline int counter_ = 0;
};
