#pragma once
// The SDK entry's built-in values as settings (see Platform/Foundation/Settings.hpp).
// Each accessor registers its key with the built-in default on first use, so a host can
// override any of them at start-up before the SDK reads it.
//
//   Settings::shared().set(OmbrixSettings::kGatewayEndpoint, "https://gw.example.com");
//   Settings::shared().set(OmbrixSettings::kWebDomains, "pay.example.com, example.net");
//   OmbrixSettings::gatewayEndpoint();   // "https://gw.example.com"

#include <string>
#include <vector>

struct OmbrixSettings {
    static constexpr const char* kGatewayEndpoint = "ombrix.gatewayEndpoint";
    static constexpr const char* kDefaultAppId = "ombrix.defaultAppId";
    static constexpr const char* kDefaultTenantId = "ombrix.defaultTenantId";
    static constexpr const char* kDefaultPlatform = "ombrix.defaultPlatform";
    static constexpr const char* kWebDomains = "ombrix.webDomains";

    // Scheme and host of the gateway used when the page has given no usable origin, no trailing
    // slash.
    static std::string gatewayEndpoint();
    // Values sent in "X-GW-APPID", "X-GW-TENANTID" and "X-GW-PLATFORM" when the page's cookies
    // give none.
    static std::string defaultAppId();
    static std::string defaultTenantId();
    static std::string defaultPlatform();
    // The product's own web domains, which widen the cookie gate beyond the registrable domain of
    // the start URL. The setting is a list separated by commas or white space; entries are
    // lower-cased, a leading "." or trailing "." is dropped, empty entries are skipped.
    static std::vector<std::string> webDomains();

    // Registers every key above with its default (idempotent).
    static void registerDefaults();
};
