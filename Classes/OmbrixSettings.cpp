/*
 * Exposes the SDK's built-in configuration through the shared settings store. Every accessor goes
 * through read(), which registers all defaults before returning a value, so the order in which the
 * accessors are first called does not matter. webDomains also splits its setting into lower-cased
 * entries.
 */
#include "Classes/OmbrixSettings.hpp"

#include "Platform/Foundation/Settings.hpp"

#include <mutex>

void OmbrixSettings::registerDefaults()
{
    // call_once runs the registration only once, even when the first reads happen on several
    // threads at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        auto& s = ombrix::Settings::shared();
        s.registerDefault(kGatewayEndpoint, "http://gw.ombrix.example");
        s.registerDefault(kDefaultAppId, "7712150887");
        s.registerDefault(kDefaultTenantId, "9db5dbc3");
        s.registerDefault(kDefaultPlatform, "h5");
        s.registerDefault(kWebDomains, "");
    });
}

namespace {

std::string read(const char* key)
{
    OmbrixSettings::registerDefaults();
    return ombrix::Settings::shared().string(key);
}

} // namespace

std::string OmbrixSettings::gatewayEndpoint() { return read(kGatewayEndpoint); }
std::string OmbrixSettings::defaultAppId() { return read(kDefaultAppId); }
std::string OmbrixSettings::defaultTenantId() { return read(kDefaultTenantId); }
std::string OmbrixSettings::defaultPlatform() { return read(kDefaultPlatform); }

std::vector<std::string> OmbrixSettings::webDomains()
{
    std::vector<std::string> domains;
    std::string current;
    auto flush = [&] {
        while (!current.empty() && current.front() == '.')
            current.erase(current.begin());
        while (!current.empty() && current.back() == '.')
            current.pop_back();
        if (!current.empty())
            domains.push_back(current);
        current.clear();
    };
    // Example: " .Pay.Example.com.,example.net" flushes nothing at the leading space. The comma
    // yields "pay.example.com", and the flush after the loop yields "example.net".
    for (char c : read(kWebDomains)) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            flush();
            continue;
        }
        current.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    flush();
    return domains;
}
