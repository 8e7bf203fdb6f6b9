#pragma once
// HTTPHeaderFields: an ordered list of HTTP header fields whose names compare case-insensitively,
// as HTTP compares them. Insertion order is kept so that requests go out in the order their
// fields were set.
//
//   HTTPHeaderFields fields;
//   fields.set("Content-Type", "application/json");
//   fields.set("content-type", "text/plain");     // replaces the first one, keeps its position
//   fields.add("Accept", "a/b");
//   fields.add("ACCEPT", "c/d");                    // "a/b, c/d"
//   fields.value("CONTENT-TYPE");                   // "text/plain"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix {

class HTTPHeaderFields {
public:
    using Field = std::pair<std::string, std::string>;

    // Replaces the value of the field with this name (the name keeps its first spelling and its
    // position; later duplicates go), or appends a new field.
    void set(std::string_view name, std::string_view value);
    // Appends the value to a field of this name as ", value", or appends a new field.
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const;

    const std::vector<Field>& fields() const { return fields_; }
    std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
    std::vector<Field>::const_iterator end() const { return fields_.end(); }
    size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }

    // Names compare with ASCII letters folded to lower case, and nothing else changed.
    static char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

} // namespace ombrix
