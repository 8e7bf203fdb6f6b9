/*
 * Decides whether a host lies within one of the allowed domains. allowedDomains builds the list:
 * the start URL's registrable domain, or its bare host marked exact when it has none, followed by
 * the configured web domains. allows then tests the host against each entry with hostWithinDomain.
 * normalizedHost is applied to both sides first, so case, trailing dots and IPv6 brackets never
 * decide a match.
 */
#include "Classes/OBDomainGate.hpp"

#include "Classes/OmbrixSettings.hpp"
#include "Platform/Net/PublicSuffix.hpp"
#include "Platform/Net/URLComponents.hpp"

#include <algorithm>

std::string OBDomainGate::normalizedHost(std::string_view host)
{
    std::string text(host);
    // Brackets go only when both are present, so "[::1]" becomes "::1" and matches an IP domain
    // written without them.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // Every trailing dot goes: "Example.COM.." becomes "example.com".
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    // Only ASCII letters are lowered; other bytes stay as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<std::string> OBDomainGate::registrableDomain(std::string_view host)
{
    // An IP literal and a single label are their own domain; a public suffix has none.
    return ombrix::PublicSuffix::registrableDomain(normalizedHost(host));
}

bool OBDomainGate::hostWithinDomain(std::string_view host, const Domain& domain)
{
    const std::string name = normalizedHost(host);
    // A host or domain that normalizes to "" (for example ".") never matches anything, not even an
    // empty domain.
    if (name.empty() || domain.name.empty())
        return false;
    if (name == domain.name)
        return true;
    // An exact domain or an IP literal admits only itself, never names that end with it.
    if (domain.exact || ombrix::URLComponents::isIPAddress(domain.name))
        return false;
    // For host "pay.example.com" (15 chars) and domain "example.com" (11), 15 > 12, the suffix
    // matches, and index 3 is '.', so it passes; for "badexample.com", index 2 is 'd', so it
    // fails.
    return name.size() > domain.name.size() + 1 && name.ends_with(domain.name) &&
           name[name.size() - domain.name.size() - 1] == '.';
}

std::vector<OBDomainGate::Domain> OBDomainGate::allowedDomains(const std::optional<std::string>& startURL)
{
    std::vector<Domain> domains;
    if (startURL) {
        if (auto url = ombrix::URLComponents::parse(*startURL); url && url->host()) {
            if (auto site = registrableDomain(*url->host()))
                domains.push_back({*site, false});
            else
                domains.push_back({normalizedHost(*url->host()), true});
        }
    }
    for (auto& name : OmbrixSettings::webDomains()) {
        Domain domain{normalizedHost(name), false};
        // The duplicate check compares both name and exact, and empty setting entries are skipped.
        if (!domain.name.empty() && std::find(domains.begin(), domains.end(), domain) == domains.end())
            domains.push_back(std::move(domain));
    }
    return domains;
}

bool OBDomainGate::allows(const std::vector<Domain>& domains, const std::optional<std::string>& host)
{
    if (!host)
        return false;
    return std::any_of(domains.begin(), domains.end(),
                       [&](const Domain& domain) { return hostWithinDomain(*host, domain); });
}

bool OBDomainGate::allows(const std::optional<std::string>& startURL, const std::optional<std::string>& host)
{
    return allows(allowedDomains(startURL), host);
}
