// The device-model category: machine identifiers to model codes and texts.

#include "Libraries/NVMultipleLiveness/UIDevice+Hardware.hpp"
#include "Platform/UI/Screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/utsname.h>

namespace {

// Tests the device-model functions: nv_platformTypeForMachine turns a machine identifier and a
// screen width into a numeric code, and nv_platformStringForType turns that code into text. Each
// table row checks both steps in turn. The fixture tests set the identifier and main screen on the
// shared ombrix device and screen, then check what nv_platform, nv_platformString and nv_isIpad
// read from them. The last test compares the results against the machine field that uname reports.
struct Case {
    const char* machine;
    double screenWidth;
    uint64_t type;
    const char* text;
};

// Identifiers are case sensitive: iphone8,1 gives 0, and iFPGA matches while iFPGA2 does not.
// x86_64, i386 and i686 give 2 below a width of 768 (767.5 still gives 2) and 3 at 768 or more.
// Identifiers that match no entry, including the empty one and arm64, give 0.
const Case kCases[] = {
    {"iFPGA", 375, 33, "iFPGA"},
    {"iFPGA2", 375, 0, "Unknown iOS device"},
    {"iPhone1,1", 375, 5, "iPhone 1G"},
    {"iPhone1,2", 375, 6, "iPhone 3G"},
    {"iPhone1,3", 375, 29, "Unknown iPhone"},
    {"iPhone2,1", 375, 7, "iPhone 3GS"},
    {"iPhone3,3", 375, 8, "iPhone 4"},
    {"iPhone4,1", 375, 9, "iPhone 4S"},
    {"iPhone5,1", 375, 10, "iPhone 5"},
    {"iPhone5,2", 375, 10, "iPhone 5"},
    {"iPhone5,3", 375, 12, "iPhone 5C"},
    {"iPhone5,4", 375, 12, "iPhone 5C"},
    {"iPhone5,5", 375, 29, "Unknown iPhone"},
    {"iPhone6,1", 375, 11, "iPhone 5S"},
    {"iPhone7,1", 375, 14, "iPhone 6 Plus"},
    {"iPhone7,2", 375, 13, "iPhone 6"},
    {"iPhone8,1", 375, 15, "iPhone 6S"},
    {"iPhone8,2", 375, 16, "iPhone 6S Plus"},
    {"iPhone8,4", 375, 29, "Unknown iPhone"},
    // Prefix collisions: a newer identifier that begins like an older one takes its code.
    {"iPhone10,3", 375, 29, "Unknown iPhone"},
    {"iPhone11,2", 375, 29, "Unknown iPhone"},
    {"iPhone12,1", 375, 29, "Unknown iPhone"},
    {"iPhone20,1", 375, 7, "iPhone 3GS"},
    {"iPhone30,1", 375, 8, "iPhone 4"},
    {"iPhone5,10", 375, 10, "iPhone 5"},
    {"iPad11,1", 1024, 22, "iPad 1G"},
    {"iPad2,5", 1024, 23, "iPad 2G"},
    {"iPad3,4", 1024, 24, "iPad 3G"},
    {"iPad4,1", 1024, 25, "iPad 4G"},
    {"iPad6,7", 1024, 31, "Unknown iPad"},
    {"iPod1,1", 320, 17, "iPod touch 1G"},
    {"iPod5,1", 320, 21, "iPod touch 5G"},
    {"iPod7,1", 320, 30, "Unknown iPod"},
    {"AppleTV2,1", 1920, 26, "Apple TV 2G"},
    {"AppleTV3,2", 1920, 27, "Apple TV 3G"},
    {"AppleTV5,3", 1920, 32, "Unknown Apple TV"},
    {"x86_64", 375, 2, "iPhone Simulator"},
    {"x86_64", 767.5, 2, "iPhone Simulator"},
    {"x86_64", 768, 3, "iPad Simulator"},
    {"i386", 375, 2, "iPhone Simulator"},
    {"i386", 1024, 3, "iPad Simulator"},
    {"i686", 375, 2, "iPhone Simulator"},
    {"arm64", 375, 0, "Unknown iOS device"},
    {"aarch64", 375, 0, "Unknown iOS device"},
    {"", 375, 0, "Unknown iOS device"},
    {"iphone8,1", 375, 0, "Unknown iOS device"},
};

// The returned code is fed into nv_platformStringForType, so a wrong code fails both checks.
TEST(DeviceModel, IdentifierTable)
{
    for (const auto& c : kCases) {
        const uint64_t type = nv_platformTypeForMachine(c.machine, c.screenWidth);
        EXPECT_EQ(type, c.type) << c.machine << " at " << c.screenWidth;
        EXPECT_EQ(nv_platformStringForType(type), c.text) << c.machine;
    }
}

// Codes 1, 4 and 28 have texts even though no table row yields them, while 34 and UINT64_MAX fall
// back to the generic unknown text.
TEST(DeviceModel, TextsOfCodesNeverProducedAndOutsideTheTable)
{
    EXPECT_EQ(nv_platformStringForType(1), "iPhone Simulator");
    EXPECT_EQ(nv_platformStringForType(4), "Apple TV Simulator");
    EXPECT_EQ(nv_platformStringForType(28), "Apple TV 4G");
    EXPECT_EQ(nv_platformStringForType(34), "Unknown iOS device");
    EXPECT_EQ(nv_platformStringForType(UINT64_MAX), "Unknown iOS device");
}

class DeviceModelOfThisMachine : public ::testing::Test {
protected:
    // Both the device and the screen are shared, so clearing the identifier override and resetting
    // the screen keeps these settings from leaking into later tests.
    void TearDown() override
    {
        ombrix::Screen::mainScreen().reset();
        ombrix::Device::currentDevice().setMachineIdentifier(std::nullopt);
    }
};

TEST_F(DeviceModelOfThisMachine, ReadsTheSystemsMachineIdentifier)
{
    auto& device = ombrix::Device::currentDevice();
    // A 375-wide screen makes x86_64 read as an iPhone Simulator. nv_isIpad still reports true for
    // iPad identifiers at this width, so for real devices it follows the identifier, not the
    // screen.
    ASSERT_TRUE(ombrix::Screen::mainScreen().configure({375, 667}, 2));
    struct Case {
        const char* machine;
        const char* text;
        bool iPad;
    } cases[] = {
        {"iPhone7,1", "iPhone 6 Plus", false},
        {"iPad11,1", "iPad 1G", true},
        {"iPad6,7", "Unknown iPad", true},
        {"x86_64", "iPhone Simulator", false},
        {"arm64", "Unknown iOS device", false},
    };
    for (const auto& c : cases) {
        device.setMachineIdentifier(c.machine);
        // Returns the identifier set on the device rather than the kernel's.
        EXPECT_EQ(nv_platform(device), c.machine);
        EXPECT_EQ(nv_platformString(device), c.text) << c.machine;
        EXPECT_EQ(nv_isIpad(), c.iPad) << c.machine;
    }
    // The simulator's kind follows the screen.
    device.setMachineIdentifier("i386");
    ASSERT_TRUE(ombrix::Screen::mainScreen().configure({1024, 1366}, 2));
    EXPECT_EQ(nv_platformString(device), "iPad Simulator");
    EXPECT_TRUE(nv_isIpad());
}

TEST_F(DeviceModelOfThisMachine, ReadsTheKernelsMachineIdentifier)
{
    // Zero-initialized so the fields are defined before uname fills them.
    struct utsname name {};
    ASSERT_EQ(uname(&name), 0);
    auto& device = ombrix::Device::currentDevice();
    EXPECT_EQ(nv_platform(device), std::string(name.machine));
    // An unknown system name gives nullopt rather than an empty string.
    EXPECT_EQ(nv_getSysInfoByName(device, "no.such.name"), std::nullopt);

    ASSERT_TRUE(ombrix::Screen::mainScreen().configure({375, 667}, 2));
    // With the same identifier and width, the device's code must equal the table function's
    // result.
    EXPECT_EQ(nv_platformType(device), nv_platformTypeForMachine(name.machine, 375));
    EXPECT_EQ(nv_platformString(device), nv_platformStringForType(nv_platformType(device)));
    // The wider screen makes any simulator identifier count as an iPad, and identifiers ending in
    // 86 read as a simulator too. Hosts such as arm64 or aarch64 map to 0 and must not count as an
    // iPad.
    ASSERT_TRUE(ombrix::Screen::mainScreen().configure({1024, 1366}, 2));
    // A PC's "x86_64" reads as a simulator, an iPad one on a wide screen.
    EXPECT_EQ(nv_isIpad(), std::string(name.machine) == "x86_64" || std::string(name.machine).ends_with("86"));
}

} // namespace
