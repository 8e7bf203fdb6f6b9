#pragma once
// JSONSerialization: JSON text <-> nlohmann::json, written the way the platform's JSON writer
// writes it.
//
//   std::optional<Data> text = JSONSerialization::dataWithJSONObject({{"status", "TIME_OUT"}},
//                                                                   JSONSerialization::PrettyPrinted);
//       -> "{\n  \"status\" : \"TIME_OUT\"\n}"
//   auto value = JSONSerialization::JSONObjectWithData(body, JSONSerialization::NoOptions, &error);
//
// Writing: compact ("{\"a\":1}") or pretty-printed (two-space indent, "key" : value, one member
// per line, "{\n\n}" and "[\n\n]" for empty containers, no line end after the last bracket);
// "/" is written as "\/" unless WithoutEscapingSlashes is given; keys come out in sorted order
// (nlohmann::json keeps its objects sorted). Text is UTF-8 and non-ASCII characters are written
// as they are; control characters are escaped. The top level must be an object or an array
// unless FragmentsAllowed is given. A number that JSON cannot hold (NaN, infinity), a string
// that is not UTF-8, or nesting deeper than 512 levels is refused with an error rather than
// written as something else.
//
// Reading: UTF-8 text (a leading byte-order mark is skipped); malformed text, an empty buffer,
// more than 512 levels of nesting, or a top level that is neither object nor array (unless
// FragmentsAllowed is given) give nullopt and an error (NSCocoaErrorDomain, 3840).

#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/Error.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ombrix {

class JSONSerialization {
public:
    // Option bits, with the platform's values.
    enum Options : unsigned {
        NoOptions = 0,
        PrettyPrinted = 1u << 0, // writing
        SortedKeys = 1u << 1, // writing; always the case here, kept so callers can say they rely on it
        FragmentsAllowed = 1u << 2, // reading and writing: any JSON value at the top level
        WithoutEscapingSlashes = 1u << 3, // writing
    };

    // Deepest nesting of arrays and objects that is read or written.
    static constexpr int kMaximumDepth = 512;

    static std::optional<Data> dataWithJSONObject(const nlohmann::json& object, unsigned options = NoOptions,
                                                  Error* error = nullptr);
    // As dataWithJSONObject, as a string.
    static std::optional<std::string> stringWithJSONObject(const nlohmann::json& object,
                                                           unsigned options = NoOptions,
                                                           Error* error = nullptr);

    static std::optional<nlohmann::json> JSONObjectWithData(const Data& data, unsigned options = NoOptions,
                                                            Error* error = nullptr);
    static std::optional<nlohmann::json> JSONObjectWithString(std::string_view text,
                                                              unsigned options = NoOptions,
                                                              Error* error = nullptr);

    // Whether dataWithJSONObject would accept the value as a top-level object.
    static bool isValidJSONObject(const nlohmann::json& object);
};

} // namespace ombrix
