#pragma once
// URLSessionConfiguration: how a URL session connects.
//
//   auto config = URLSessionConfiguration::defaultSessionConfiguration();
//   config.requestCachePolicy = URLRequest::CachePolicy::ReloadIgnoringLocalCacheData;
//   auto session = URLSession::create(config);
//
// A session connects directly: the proxy variables of the environment (http_proxy, ALL_PROXY...)
// are ignored, so an inherited environment never reroutes traffic; a host that wants a proxy
// names it here.

#include "Platform/Net/URLRequest.hpp"

#include <optional>
#include <string>

namespace ombrix {

struct URLSessionConfiguration {
    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }

    // Proxy URL ("http://proxy.example:3128"); none means a direct connection.
    std::optional<std::string> proxy;
    // Sessions keep no response cache, so every policy loads from the network.
    URLRequest::CachePolicy requestCachePolicy = URLRequest::CachePolicy::UseProtocolCachePolicy;
};

} // namespace ombrix
