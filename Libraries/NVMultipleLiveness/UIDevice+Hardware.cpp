/*
 * Reads the machine identifier through the system-control interface, turns it into a model code,
 * and turns the code into display text. nv_platformType pairs the identifier with the main
 * screen's width and hands both to the device-free table function. The model code is also the
 * index into the text table, so the enum and the text list must stay in the same order.
 */
#include "Libraries/NVMultipleLiveness/UIDevice+Hardware.hpp"

#include "Platform/UI/Screen.hpp"

#include <array>
#include <vector>

namespace {

// Width in points. The boundary belongs to the iPad side: a simulator screen exactly 768 wide
// gives NVPlatformSimulatorIPad.
constexpr double kIPadScreenWidth = 768;

struct PrefixRule {
    std::string_view prefix;
    uint64_t type;
};

// In the order they are tested: a longer identifier that begins like an earlier entry takes its code.
constexpr PrefixRule kModelPrefixes[] = {
    {"iPhone2", NVPlatformIPhone3GS},
    {"iPhone3", NVPlatformIPhone4},
    {"iPhone4", NVPlatformIPhone4S},
    {"iPhone5,1", NVPlatformIPhone5},
    {"iPhone5,2", NVPlatformIPhone5},
    {"iPhone5,3", NVPlatformIPhone5C},
    {"iPhone5,4", NVPlatformIPhone5C},
    {"iPhone6", NVPlatformIPhone5S},
    {"iPhone7,1", NVPlatformIPhone6Plus},
    {"iPhone7,2", NVPlatformIPhone6},
    {"iPhone8,1", NVPlatformIPhone6S},
    {"iPhone8,2", NVPlatformIPhone6SPlus},
    {"iPod1", NVPlatformIPod1G},
    {"iPod2", NVPlatformIPod2G},
    {"iPod3", NVPlatformIPod3G},
    {"iPod4", NVPlatformIPod4G},
    {"iPod5", NVPlatformIPod5G},
    {"iPad1", NVPlatformIPad1G},
    {"iPad2", NVPlatformIPad2G},
    {"iPad3", NVPlatformIPad3G},
    {"iPad4", NVPlatformIPad4G},
    {"AppleTV2", NVPlatformAppleTV2G},
    {"AppleTV3", NVPlatformAppleTV3G},
};

// These are tried only after every model prefix has failed, so an unlisted model of a known
// family, such as "iPhone10,3", gets that family's unknown code (29).
constexpr PrefixRule kFamilyPrefixes[] = {
    {"iPhone", NVPlatformUnknownIPhone},
    {"iPod", NVPlatformUnknownIPod},
    {"iPad", NVPlatformUnknownIPad},
    {"AppleTV", NVPlatformUnknownAppleTV},
};

// Indexed by model code, covering codes 0 to 33. For example, entry 15 is "iPhone 6S", which
// matches NVPlatformIPhone6S.
constexpr std::array<std::string_view, 34> kPlatformTexts = {
    "Unknown iOS device", "iPhone Simulator", "iPhone Simulator", "iPad Simulator", "Apple TV Simulator",
    "iPhone 1G", "iPhone 3G", "iPhone 3GS", "iPhone 4", "iPhone 4S", "iPhone 5", "iPhone 5S", "iPhone 5C",
    "iPhone 6", "iPhone 6 Plus", "iPhone 6S", "iPhone 6S Plus", "iPod touch 1G", "iPod touch 2G",
    "iPod touch 3G", "iPod touch 4G", "iPod touch 5G", "iPad 1G", "iPad 2G", "iPad 3G", "iPad 4G",
    "Apple TV 2G", "Apple TV 3G", "Apple TV 4G", "Unknown iPhone", "Unknown iPod", "Unknown iPad",
    "Unknown Apple TV", "iFPGA",
};

} // namespace

std::optional<std::string> nv_getSysInfoByName(const ombrix::Device& /*device*/, const char* typeSpecifier)
{
    size_t size = 0;
    // The first call passes a null buffer and only asks for the value's length in bytes.
    if (ombrix::sysctlbyname(typeSpecifier, nullptr, &size, nullptr, 0) != 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(size + 1, '\0');
    // Passed in as the buffer's usable length; the system may lower it to the number of bytes it
    // wrote.
    size_t got = size;
    if (ombrix::sysctlbyname(typeSpecifier, buffer.data(), &got, nullptr, 0) != 0) {
        return std::nullopt;
    }
    // The value is a C string; the extra byte ends it even if the system did not.
    return std::string(buffer.data());
}

std::optional<std::string> nv_platform(const ombrix::Device& device) { return nv_getSysInfoByName(device, "hw.machine"); }

uint64_t nv_platformTypeForMachine(std::string_view machine, double screenWidth)
{
    // Exact tests run before the prefix tables. Without them, "iPhone1,1" and "iPhone1,2" would
    // fall to the family rule and give Unknown iPhone, and "iFPGA" matches no prefix at all.
    if (machine == "iFPGA") {
        return NVPlatformIFPGA;
    }
    if (machine == "iPhone1,1") {
        return NVPlatformIPhone1G;
    }
    if (machine == "iPhone1,2") {
        return NVPlatformIPhone3G;
    }
    // The first match wins, so table order matters. "iPhone8,1" passes over every earlier entry
    // and stops at its own, giving 15.
    for (const auto& rule : kModelPrefixes) {
        if (machine.starts_with(rule.prefix)) {
            return rule.type;
        }
    }
    for (const auto& rule : kFamilyPrefixes) {
        if (machine.starts_with(rule.prefix)) {
            return rule.type;
        }
    }
    // Reached only when no family prefix matched, as with "i386" (which ends in 86) or "x86_64".
    // The screen width then picks the simulator type: 375 gives 2, 768 gives 3.
    if (machine.ends_with("86") || machine == "x86_64") {
        return screenWidth < kIPadScreenWidth ? NVPlatformSimulatorIPhone : NVPlatformSimulatorIPad;
    }
    return NVPlatformUnknown;
}

std::string nv_platformStringForType(uint64_t platformType)
{
    // A code past the table, such as 40, reads entry 0 instead of going past the array.
    return std::string(platformType < kPlatformTexts.size() ? kPlatformTexts[platformType] : kPlatformTexts[0]);
}

uint64_t nv_platformType(const ombrix::Device& device)
{
    // An unreadable identifier gives code 0 without reading the screen.
    const auto machine = nv_platform(device);
    if (!machine) {
        return NVPlatformUnknown;
    }
    return nv_platformTypeForMachine(*machine, ombrix::Screen::mainScreen().bounds().size.width);
}

std::string nv_platformString(const ombrix::Device& device) { return nv_platformStringForType(nv_platformType(device)); }

bool nv_isIpad()
{
    // This compares display text, not codes. A new iPad model therefore needs its text added here
    // as well.
    const std::string text = nv_platformString(ombrix::Device::currentDevice());
    return text == "Unknown iPad" || text == "iPad 4G" || text == "iPad 3G" || text == "iPad 2G" ||
           text == "iPad 1G" || text == "iPad Simulator";
}
