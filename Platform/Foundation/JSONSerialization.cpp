/*
 * Turns nlohmann::json values into JSON text and back, with the option bits shaping the text.
 * Writing goes through Writer, which recurses through containers with a depth counter, appends to
 * one caller-owned string and stops at the first value it cannot express; the public write calls
 * check the top-level type first. Reading scans the raw text for nesting depth, then hands it to
 * the nlohmann parser, then checks the top-level type. Every failure passes a write or read error
 * to fail and returns nullopt.
 */
#include "Platform/Foundation/JSONSerialization.hpp"

#include <cmath>
#include <cstdio>

namespace ombrix {

namespace {

constexpr const char* kNotAnObjectOrArray =
    "JSON text did not start with array or object and option to allow fragments not set.";

// All write failures share one domain and code, and only the description varies.
Error writeError(std::string description)
{
    return {NSCocoaErrorDomain, CocoaError::PropertyListWriteInvalid, std::move(description)};
}

Error readError(std::string description)
{
    return {NSCocoaErrorDomain, CocoaError::PropertyListReadCorrupt, std::move(description)};
}

class Writer {
public:
    Writer(unsigned options, std::string& out)
        : pretty_(options & JSONSerialization::PrettyPrinted)
        , escapeSlashes_(!(options & JSONSerialization::WithoutEscapingSlashes))
        , out_(out)
    {
    }

    // Appends the value; on a value that JSON text cannot hold, stops and leaves the reason in
    // `error`.
    bool write(const nlohmann::json& value, int depth, Error* error)
    {
        switch (value.type()) {
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            return writeContainer(value, depth, error);
        case nlohmann::json::value_t::string:
            return writeString(value.get_ref<const std::string&>(), error);
        case nlohmann::json::value_t::boolean:
            out_ += value.get<bool>() ? "true" : "false";
            return true;
        case nlohmann::json::value_t::number_integer:
            out_ += std::to_string(value.get<int64_t>());
            return true;
        case nlohmann::json::value_t::number_unsigned:
            out_ += std::to_string(value.get<uint64_t>());
            return true;
        case nlohmann::json::value_t::number_float:
            return writeDouble(value.get<double>(), error);
        case nlohmann::json::value_t::null:
            out_ += "null";
            return true;
        // Byte buffers and discarded values have no JSON text, so they fall through to the error
        // below.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            break;
        }
        return fail(error, writeError("Invalid type in JSON write"));
    }

private:
    bool writeContainer(const nlohmann::json& value, int depth, Error* error)
    {
        // The top-level container is written at depth 0, so depths 0 to 511 are accepted: 512
        // levels in all, the same count that nestingWithinLimit lets through when reading.
        if (depth >= JSONSerialization::kMaximumDepth)
            return fail(error, writeError("Too many nested arrays or dictionaries"));
        const bool isObject = value.is_object();
        out_ += isObject ? '{' : '[';
        if (pretty_)
            out_ += '\n';
        // first keeps a comma from going in front of the first member; with pretty printing, an
        // empty container still gets both line ends, giving "{\n\n}".
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out_ += pretty_ ? ",\n" : ",";
            first = false;
            if (pretty_)
                indent(depth + 1);
            if (isObject) {
                if (!writeString(it.key(), error))
                    return false;
                out_ += pretty_ ? " : " : ":";
            }
            // A child goes one level deeper, so the depth check fires inside the nested
            // writeContainer; a failure anywhere returns false at once and leaves the partial text
            // already appended to out_.
            if (!write(it.value(), depth + 1, error))
                return false;
        }
        if (pretty_) {
            out_ += '\n';
            indent(depth);
        }
        out_ += isObject ? '}' : ']';
        return true;
    }

    bool writeString(const std::string& text, Error* error)
    {
        // The string is checked before any of it is appended; keys come through here too, so a key
        // that is not UTF-8 fails the same way.
        if (!isValidUTF8(text))
            return fail(error, writeError("Invalid string (not UTF-8) in JSON write"));
        out_ += '"';
        for (char c : text) {
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '/': out_ += escapeSlashes_ ? "\\/" : "/"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out_ += escaped;
                } else {
                    out_ += c;
                }
            }
        }
        out_ += '"';
        return true;
    }

    bool writeDouble(double number, Error* error)
    {
        if (!std::isfinite(number))
            return fail(error, writeError("Invalid number value (NaN or infinity) in JSON write"));
        // Shortest text that reads back as the same double; a whole number is written without
        // a fraction ("1", not "1.0"), as the platform writer does.
        std::string text = nlohmann::json(number).dump();
        // Only a trailing ".0" is trimmed: 3.0 dumps as "3.0" and becomes "3", while 2.5 stays
        // "2.5".
        if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0)
            text.resize(text.size() - 2);
        out_ += text;
        return true;
    }

    void indent(int depth) { out_.append(static_cast<size_t>(depth) * 2, ' '); }

    bool pretty_;
    bool escapeSlashes_;
    std::string& out_;
};

// Nesting depth of the text's arrays and objects, counted outside strings; stops counting once
// the limit is passed. The parser itself would take any depth and the values it builds are
// walked recursively afterwards, so deep text is refused before it is parsed.
bool nestingWithinLimit(std::string_view text)
{
    // A quote switches inString on, and inside a string a backslash causes the next character to
    // be skipped, so brackets within strings, as in "a\"[", are not counted.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The scan returns as soon as more than 512 brackets are open at once; a closing
            // bracket only decrements the count, and unbalanced text is left for the parser to
            // reject.
            if (++depth > JSONSerialization::kMaximumDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

bool JSONSerialization::isValidJSONObject(const nlohmann::json& object)
{
    if (!object.is_object() && !object.is_array())
        return false;
    std::string scratch;
    // A full write into a throwaway string with no error target, so the answer covers every nested
    // value: strings that are not UTF-8, non-finite numbers, binary values and depth.
    return Writer(NoOptions, scratch).write(object, 0, nullptr);
}

std::optional<std::string> JSONSerialization::stringWithJSONObject(const nlohmann::json& object, unsigned options,
                                                                   Error* error)
{
    // The fragment check comes before any writing; with FragmentsAllowed, a bare string or number
    // goes straight to Writer.
    if (!(options & FragmentsAllowed) && !object.is_object() && !object.is_array()) {
        fail(error, writeError("Invalid top-level type in JSON write"));
        return std::nullopt;
    }
    std::string text;
    if (!Writer(options, text).write(object, 0, error))
        return std::nullopt;
    return text;
}

std::optional<Data> JSONSerialization::dataWithJSONObject(const nlohmann::json& object, unsigned options,
                                                          Error* error)
{
    auto text = stringWithJSONObject(object, options, error);
    if (!text)
        return std::nullopt;
    return dataFromString(*text);
}

std::optional<nlohmann::json> JSONSerialization::JSONObjectWithString(std::string_view text, unsigned options,
                                                                      Error* error)
{
    // This check runs first, so a text that is too deep gets the depth error even if it is also
    // malformed.
    if (!nestingWithinLimit(text)) {
        fail(error, readError("Too many nested arrays or dictionaries"));
        return std::nullopt;
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        fail(error, readError(std::string("The data couldn't be read because it isn't in the correct format. ") +
                              e.what()));
        return std::nullopt;
    }
    // The fragment check runs only after a successful parse, so malformed text reports the format
    // error rather than this one.
    if (!(options & FragmentsAllowed) && !value.is_object() && !value.is_array()) {
        fail(error, readError(kNotAnObjectOrArray));
        return std::nullopt;
    }
    return value;
}

std::optional<nlohmann::json> JSONSerialization::JSONObjectWithData(const Data& data, unsigned options,
                                                                    Error* error)
{
    // Views the bytes in place as characters; the view lives only for this call.
    return JSONObjectWithString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options,
                                error);
}

} // namespace ombrix
