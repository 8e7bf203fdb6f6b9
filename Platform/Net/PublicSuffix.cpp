/*
 * Finds registrable domains with libpsl after normalising hosts: one trailing dot removed and
 * ASCII lowered. IP literals and single labels count as their own domain, and containment is
 * checked label by label.
 */
#include "Platform/Net/PublicSuffix.hpp"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>

namespace ombrix {

namespace {

std::string normalized(std::string_view host)
{
    // Only one trailing dot is removed: "example.com." becomes "example.com", while
    // "example.com.." keeps a dot and later counts as having an empty label.
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
    return lower;
}

const psl_ctx_t* suffixList()
{
    // The newest list on the machine (the publicsuffix package's), else the one built into
    // libpsl. Neither is ever freed: the list lives as long as the process.
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

} // namespace

bool PublicSuffix::isIPAddress(std::string_view host)
{
    std::string text(host);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::optional<std::string> PublicSuffix::registrableDomain(std::string_view host)
{
    const std::string lower = normalized(host);
    if (lower.empty())
        return std::nullopt;
    // libpsl reads an address as labels and would answer "0.1" for 127.0.0.1.
    if (isIPAddress(lower))
        return lower;
    // An empty label in the middle or at the front gives nullopt before libpsl is asked.
    if (lower.find("..") != std::string::npos || lower.front() == '.')
        return std::nullopt;
    // A single label such as "localhost" is returned as it stands.
    if (lower.find('.') == std::string::npos)
        return lower;
    const psl_ctx_t* list = suffixList();
    if (!list)
        return std::nullopt;
    // libpsl returns null for a host that is itself a public suffix, such as "co.uk".
    const char* domain = psl_registrable_domain(list, lower.c_str());
    if (!domain)
        return std::nullopt;
    return std::string(domain);
}

bool PublicSuffix::isWithinRegistrableDomain(std::string_view host, std::string_view domain)
{
    const std::string h = normalized(host);
    const std::string d = normalized(domain);
    // A host shorter than the domain can be neither equal to it nor a subdomain of it.
    if (d.empty() || h.size() < d.size())
        return false;
    // Addresses match only exactly; no suffix rule applies to them.
    if (isIPAddress(h) || isIPAddress(d))
        return h == d;
    if (h == d)
        return true;
    // "pay.example.co.uk" within "example.co.uk": the last 13 characters match and the character
    // before them is '.', so true. For "badexample.com" within "example.com" that character is
    // 'd', so false.
    return h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}

} // namespace ombrix
