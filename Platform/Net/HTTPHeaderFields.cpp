/*
 * Keeps header fields as an ordered vector of name and value pairs. Every lookup scans the whole
 * vector, comparing names with ASCII case folded; set and add differ in how they treat an existing
 * name.
 */
#include "Platform/Net/HTTPHeaderFields.hpp"

#include <algorithm>

namespace ombrix {

bool HTTPHeaderFields::namesEqual(std::string_view a, std::string_view b)
{
    // A size check comes first, so names of different lengths are never equal, and only A to Z are
    // folded: "Accept" equals "ACCEPT".
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

void HTTPHeaderFields::set(std::string_view name, std::string_view value)
{
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::string(name), std::string(value));
        return;
    }
    first->second = std::string(value);
    // Removes only the duplicates after the first match: with [A:1, B:2, a:3], set("A", "x")
    // leaves [A:x, B:2].
    fields_.erase(std::remove_if(std::next(first), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); }),
                  fields_.end());
}

void HTTPHeaderFields::add(std::string_view name, std::string_view value)
{
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::string(name), std::string(value));
        return;
    }
    // Only the first match grows: add("Accept", "c/d") on "a/b" gives "a/b, c/d". No second field
    // with that name is created here.
    first->second += ", ";
    first->second += value;
}

void HTTPHeaderFields::remove(std::string_view name)
{
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); }),
                  fields_.end());
}

std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const
{
    // Returns the first match only; a later duplicate with another spelling is never reached.
    for (const auto& [key, value] : fields_)
        if (namesEqual(key, name)) return value;
    return std::nullopt;
}

bool HTTPHeaderFields::contains(std::string_view name) const { return value(name).has_value(); }

} // namespace ombrix
