/*
 * Tests JSONSerialization, which writes and reads nlohmann::json values. Pretty output uses sorted
 * keys, two-space indents and " : " between key and value, and compact output escapes slashes
 * unless asked not to. Top-level scalars need FragmentsAllowed, and nesting is limited to
 * kMaximumDepth. Each refusal returns nullopt and fills an Error with domain NSCocoaErrorDomain
 * and a write-invalid or read-corrupt code. The helper write requires success, and nested builds
 * bracket-only arrays for probing the depth limit.
 */
#include "Platform/Foundation/JSONSerialization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using ombrix::JSONSerialization;
using nlohmann::json;

namespace {

// Records a test failure with the error's description when writing is refused. It then returns a
// placeholder, so the caller's comparison fails visibly instead of value() throwing.
std::string write(const json& value, unsigned options)
{
    ombrix::Error error;
    auto text = JSONSerialization::stringWithJSONObject(value, options, &error);
    EXPECT_TRUE(text.has_value()) << error.description;
    return text.value_or("<refused>");
}

std::string nested(int depth)
{
    // Builds an array nested depth levels deep. For example, 3 gives "[[[]]]".
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

} // namespace

TEST(JSONSerialization, PrettyPrintingFollowsThePlatformWriter)
{
    struct Case {
        const char* name;
        json value;
        const char* expected;
    };
    // The expected texts show the layout rules: keys sort by byte value, so "Complexity" precedes
    // "extra"; empty containers keep a blank line between their brackets; and 2.0 is written as 2.
    const Case cases[] = {
        {"one member", {{"status", "TIME_OUT"}}, "{\n  \"status\" : \"TIME_OUT\"\n}"},
        {"offline answer",
         {{"status", "The Internet connection appears to be offline."}},
         "{\n  \"status\" : \"The Internet connection appears to be offline.\"\n}"},
        {"nested, keys sorted",
         {{"sequence", {"MOUTH", "NOD"}}, {"outType", "singleImg"}, {"Complexity", 1}, {"extra", {{"a", nullptr}}}},
         "{\n"
         "  \"Complexity\" : 1,\n"
         "  \"extra\" : {\n"
         "    \"a\" : null\n"
         "  },\n"
         "  \"outType\" : \"singleImg\",\n"
         "  \"sequence\" : [\n"
         "    \"MOUTH\",\n"
         "    \"NOD\"\n"
         "  ]\n"
         "}"},
        {"empty containers", {{"a", json::object()}, {"b", json::array()}},
         "{\n  \"a\" : {\n\n  },\n  \"b\" : [\n\n  ]\n}"},
        {"empty top-level object", json::object(), "{\n\n}"},
        {"array of scalars", json::array({true, false, -3, 0.25, 2.0}), "[\n  true,\n  false,\n  -3,\n  0.25,\n  2\n]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write(c.value, JSONSerialization::PrettyPrinted), c.expected) << c.name;
}

TEST(JSONSerialization, CompactWritingAndEscapes)
{
    struct Case {
        const char* name;
        json value;
        unsigned options;
        const char* expected;
    };
    const Case cases[] = {
        {"compact nested", {{"a", {1, {{"b", "c"}}}}, {"d", json::object()}}, 0, R"({"a":[1,{"b":"c"}],"d":{}})"},
        {"slashes escaped by default", {{"url", "https://x.example/a/b"}}, 0, R"({"url":"https:\/\/x.example\/a\/b"})"},
        {"slashes in keys too", {{"a/b", 1}}, 0, R"({"a\/b":1})"},
        {"slashes kept on request", {{"url", "https://x/y"}}, JSONSerialization::WithoutEscapingSlashes,
         R"({"url":"https://x/y"})"},
        {"quotes, backslash and controls", json::array({std::string("q\"b\\n\n\t\r\b\f\x01\x1f\0z", 14)}), 0,
         R"(["q\"b\\n\n\t\r\b\f\u0001\u001f\u0000z"])"},
        {"non-ASCII written as UTF-8", json::array({"活体 é"}), 0, "[\"活体 é\"]"},
        {"numbers", json::array({0, -1, 18446744073709551615ull, 1.5, -0.125, 100.0, 1e300}), 0,
         "[0,-1,18446744073709551615,1.5,-0.125,100,1e+300]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write(c.value, c.options), c.expected) << c.name;
}

TEST(JSONSerialization, WritingRefusesWhatJSONCannotHold)
{
    struct Case {
        const char* name;
        json value;
        unsigned options;
    };
    // Top-level scalars are refused even with PrettyPrinted, because only FragmentsAllowed admits
    // them. The remaining cases are NaN, infinity at any depth, malformed UTF-8 in a value or a
    // key, and nesting one level past the limit.
    const Case cases[] = {
        {"top-level string", "TIME_OUT", 0},
        {"top-level number", 3, JSONSerialization::PrettyPrinted},
        {"top-level null", nullptr, 0},
        {"NaN", json::array({std::nan("")}), 0},
        {"infinity inside an object", {{"a", {{"b", std::numeric_limits<double>::infinity()}}}}, 0},
        {"string that is not UTF-8", json::array({std::string("\xC3\x28")}), 0},
        {"key that is not UTF-8", {{std::string("\xFF"), 1}}, 0},
        {"nesting too deep", json::parse(nested(JSONSerialization::kMaximumDepth + 1)), 0},
    };
    for (const auto& c : cases) {
        ombrix::Error error;
        // dataWithJSONObject refuses with the same domain and code for each case.
        EXPECT_EQ(JSONSerialization::dataWithJSONObject(c.value, c.options, &error), std::nullopt) << c.name;
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain") << c.name;
        EXPECT_EQ(error.code, ombrix::CocoaError::PropertyListWriteInvalid) << c.name;
    }
    EXPECT_FALSE(JSONSerialization::isValidJSONObject(json::array({std::nan("")})));
    // An array nested exactly kMaximumDepth deep is still valid, so the limit counts inclusively.
    EXPECT_TRUE(JSONSerialization::isValidJSONObject(json::parse(nested(JSONSerialization::kMaximumDepth))));
}

TEST(JSONSerialization, FragmentsOnlyWhenAllowed)
{
    // With FragmentsAllowed a scalar is written bare. Pretty printing adds nothing to it.
    EXPECT_EQ(write("TIME_OUT", JSONSerialization::FragmentsAllowed), "\"TIME_OUT\"");
    EXPECT_EQ(write(nullptr, JSONSerialization::FragmentsAllowed | JSONSerialization::PrettyPrinted), "null");

    ombrix::Error error;
    // Reading a top-level string with NoOptions fails as read-corrupt, with the exact description
    // checked below.
    EXPECT_EQ(JSONSerialization::JSONObjectWithString("\"MOUTH\"", JSONSerialization::NoOptions, &error), std::nullopt);
    EXPECT_EQ(error.code, ombrix::CocoaError::PropertyListReadCorrupt);
    EXPECT_EQ(error.description,
              "JSON text did not start with array or object and option to allow fragments not set.");
    // The default options also refuse a fragment, and this call passes no error pointer.
    EXPECT_EQ(JSONSerialization::JSONObjectWithString("null"), std::nullopt);
    // Whitespace around a fragment is accepted.
    EXPECT_EQ(JSONSerialization::JSONObjectWithString(" 2.5 ", JSONSerialization::FragmentsAllowed), json(2.5));
    EXPECT_EQ(JSONSerialization::JSONObjectWithString("null", JSONSerialization::FragmentsAllowed), json(nullptr));
}

TEST(JSONSerialization, ReadingRefusesMalformedText)
{
    // Every case is read with FragmentsAllowed, so each refusal comes from the text itself and not
    // from the fragment rule. The cases are unclosed or empty members, trailing commas or text,
    // single quotes, NaN, bad UTF-8, an encoded surrogate, comments, and depth one past the limit.
    const std::string cases[] = {
        "",
        "   ",
        "{",
        "{\"a\":}",
        "[1,]",
        "{\"a\":1,}",
        "{} trailing",
        "{'a':1}",
        "[NaN]",
        "[\"\xC3\x28\"]", // not UTF-8
        "[\"\xED\xA0\x80\"]", // an encoded surrogate
        "// comment\n{}",
        nested(JSONSerialization::kMaximumDepth + 1),
    };
    for (const auto& text : cases) {
        ombrix::Error error;
        EXPECT_EQ(JSONSerialization::JSONObjectWithString(text, JSONSerialization::FragmentsAllowed, &error),
                  std::nullopt)
            << text.substr(0, 40);
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(error.code, ombrix::CocoaError::PropertyListReadCorrupt);
    }
}

TEST(JSONSerialization, ReadsWhatItWrites)
{
    const json value = {{"url", "https://x.example/p?q=1"},
                        {"name", "张三 \"quoted\"\n"},
                        {"list", {1, -2, 0.5, true, nullptr, json::object(), json::array()}}};
    // Each option set must read back to an equal value. Escaped slashes and pretty-printing
    // whitespace therefore have to be undone by the reader.
    for (unsigned options : {0u, unsigned(JSONSerialization::PrettyPrinted), unsigned(JSONSerialization::WithoutEscapingSlashes)}) {
        auto data = JSONSerialization::dataWithJSONObject(value, options);
        ASSERT_TRUE(data);
        EXPECT_EQ(JSONSerialization::JSONObjectWithData(*data), value) << options;
    }
    // A byte-order mark and the deepest allowed nesting are read.
    EXPECT_EQ(JSONSerialization::JSONObjectWithString("\xEF\xBB\xBF{\"a\":1}"), json({{"a", 1}}));
    // Nesting at exactly kMaximumDepth reads successfully, matching the inclusive limit on
    // writing.
    EXPECT_TRUE(JSONSerialization::JSONObjectWithString(nested(JSONSerialization::kMaximumDepth)));
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(JSONSerialization::JSONObjectWithString("[\"" + std::string(600, '[') + "\\\"\"]"));
}
