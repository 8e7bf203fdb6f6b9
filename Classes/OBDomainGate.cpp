#include "Classes/OBDomainGate.hpp"

#include "Classes/OmbrixSettings.hpp"
#include "Platform/Net/URLComponents.hpp"

#include <libpsl.h>

#include <algorithm>

namespace {

const psl_ctx_t* publicSuffixList()
{
    // The system's copy of the list when there is one (kept current by its package), else the
    // copy built into the library. Both live for the whole process.
    static const psl_ctx_t* const list = [] {
        if (const psl_ctx_t* latest = psl_latest(nullptr))
            return latest;
        return psl_builtin();
    }();
    return list;
}

bool isSingleLabel(std::string_view host) { return host.find('.') == std::string_view::npos; }

} // namespace

std::string OBDomainGate::normalizedHost(std::string_view host)
{
    std::string text(host);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<std::string> OBDomainGate::registrableDomain(std::string_view host)
{
    const std::string name = normalizedHost(host);
    if (name.empty())
        return std::nullopt;
    // libpsl reads an IP literal as labels ("127.0.0.1" would give "0.1"), and a single label
    // has no suffix to strip: both are their own domain.
    if (ombrix::URLComponents::isIPAddress(name) || isSingleLabel(name))
        return name;
    const psl_ctx_t* list = publicSuffixList();
    if (!list)
        return std::nullopt;
    const char* domain = psl_registrable_domain(list, name.c_str());
    if (!domain)
        return std::nullopt;
    return std::string(domain);
}

bool OBDomainGate::hostWithinDomain(std::string_view host, const Domain& domain)
{
    const std::string name = normalizedHost(host);
    if (name.empty() || domain.name.empty())
        return false;
    if (name == domain.name)
        return true;
    if (domain.exact || ombrix::URLComponents::isIPAddress(domain.name))
        return false;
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
