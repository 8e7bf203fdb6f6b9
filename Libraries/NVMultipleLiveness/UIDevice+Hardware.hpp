#pragma once
// The device-model category: names the device model from the machine identifier.
//
//   auto& device = ombrix::Device::currentDevice();
//   nv_platform(device);                 // "iPhone8,1" on such a device; "x86_64" on a PC
//   nv_platformType(device);             // 15 (NVPlatformIPhone6S)
//   nv_platformString(device);           // "iPhone 6S"
//   nv_isIpad();                         // false
//
// The machine identifier is the system-control value "hw.machine". The identifier is matched by
// exact and prefix tests in a fixed order; the first that matches decides, so a later model
// whose identifier begins like an older one's takes the older model's code ("iPad11,1" gives
// "iPad 1G"). Identifiers of a simulator ("x86_64", or ending in "86") give the iPhone or the iPad
// simulator by the main screen's width (below 768 points: iPhone).
//
// nv_platformTypeForMachine() and nv_platformStringForType() are the same table without the
// device, for hosts that have an identifier of their own at hand.

#include "Platform/UI/Device.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum NVPlatformType : uint64_t {
    NVPlatformUnknown = 0,
    NVPlatformSimulator = 1,
    NVPlatformSimulatorIPhone = 2,
    NVPlatformSimulatorIPad = 3,
    NVPlatformSimulatorAppleTV = 4,
    NVPlatformIPhone1G = 5,
    NVPlatformIPhone3G = 6,
    NVPlatformIPhone3GS = 7,
    NVPlatformIPhone4 = 8,
    NVPlatformIPhone4S = 9,
    NVPlatformIPhone5 = 10,
    NVPlatformIPhone5S = 11,
    NVPlatformIPhone5C = 12,
    NVPlatformIPhone6 = 13,
    NVPlatformIPhone6Plus = 14,
    NVPlatformIPhone6S = 15,
    NVPlatformIPhone6SPlus = 16,
    NVPlatformIPod1G = 17,
    NVPlatformIPod2G = 18,
    NVPlatformIPod3G = 19,
    NVPlatformIPod4G = 20,
    NVPlatformIPod5G = 21,
    NVPlatformIPad1G = 22,
    NVPlatformIPad2G = 23,
    NVPlatformIPad3G = 24,
    NVPlatformIPad4G = 25,
    NVPlatformAppleTV2G = 26,
    NVPlatformAppleTV3G = 27,
    NVPlatformAppleTV4G = 28,
    NVPlatformUnknownIPhone = 29,
    NVPlatformUnknownIPod = 30,
    NVPlatformUnknownIPad = 31,
    NVPlatformUnknownAppleTV = 32,
    NVPlatformIFPGA = 33,
};

// The text value of a system-control entry; nullopt when the system does not know the name or
// its value cannot be read.
std::optional<std::string> nv_getSysInfoByName(const ombrix::Device& device, const char* typeSpecifier);
// The machine identifier ("hw.machine"); nullopt when it cannot be read.
std::optional<std::string> nv_platform(const ombrix::Device& device);
uint64_t nv_platformType(const ombrix::Device& device);
std::string nv_platformString(const ombrix::Device& device);
// Whether the current device's model text names an iPad (or the iPad simulator).
bool nv_isIpad();

// The table itself: the code of an identifier on a screen `screenWidth` points wide, and the text
// of a code ("Unknown iOS device" for a code outside the table).
uint64_t nv_platformTypeForMachine(std::string_view machine, double screenWidth);
std::string nv_platformStringForType(uint64_t platformType);
