/*
 * Turns liveness JSON command text into an NVLivenessCommand. parse accepts any JSON value.
 * fromJsonDic then checks "outType", "sequence" and the optional "Complexity" in that order, and
 * gives up at the first refused value, using outputTypeForName, detectionTypeForName and
 * integerValue for the single values. planInfo reads the same "outType" through outputTypeForName,
 * but only when "plan" is present. The anonymous helpers upper-case action names in ASCII and read
 * the leading integer of a string complexity.
 */
#include "Libraries/NVMultipleLiveness/NVLivenessCommand.hpp"

#include "Libraries/NVMultipleLiveness/NSObject+NVAccess.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/Number.hpp"

#include <array>
#include <cctype>
#include <limits>
#include <string>

namespace {

// The order is the mapping: an action's NVDetectionType is its index plus one, so "MOUTH" at index
// 2 becomes 3.
constexpr std::array<std::string_view, 4> kActionNames = {"BLINK", "NOD", "MOUTH", "YAW"};

std::string upperCasedASCII(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        // Only ASCII a to z change; any other byte, including each byte of a UTF-8 multibyte
        // letter, passes through as it is, so such a name matches no entry.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// The leading integer of a text, as the platform's strings read one: blanks skipped, an optional
// sign, then digits up to the first other character; 0 without digits; saturated on overflow.
int64_t leadingInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The magnitude may reach one past INT64_MAX, so "-9223372036854775808" reads exactly as
    // INT64_MIN instead of saturating one short of it.
    constexpr uint64_t kMaxMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // Overflow is tested before multiplying: when magnitude * 10 + digit would pass
        // kMaxMagnitude, the value clamps to it and reading stops. With twenty nines the clamp
        // happens at the 19th digit and gives INT64_MAX, or INT64_MIN with a minus sign.
        if (magnitude > (kMaxMagnitude - digit) / 10) {
            magnitude = kMaxMagnitude;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // kMaxMagnitude does not fit a positive int64, so it is settled before negating; every
        // smaller magnitude negates without overflow.
        return magnitude >= kMaxMagnitude ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    }
    return magnitude >= kMaxMagnitude ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

} // namespace

std::optional<nlohmann::json> NVLivenessCommand::parse(std::string_view text)
{
    // FragmentsAllowed lets a bare scalar such as 3 or "x" parse, so the check for an object is
    // left to fromJsonDic's key lookups.
    return ombrix::JSONSerialization::JSONObjectWithString(text, ombrix::JSONSerialization::FragmentsAllowed);
}

std::optional<uint64_t> NVLivenessCommand::outputTypeForName(const nlohmann::json& value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto& name = value.get_ref<const std::string&>();
    if (name == "singleImg") {
        return 0;
    }
    if (name == "multiImg") {
        return 1;
    }
    return std::nullopt;
}

std::optional<int64_t> NVLivenessCommand::detectionTypeForName(std::string_view name)
{
    const std::string upper = upperCasedASCII(name);
    // The lookup is a linear search after upper-casing, so "yaw" and "Yaw" both give 4, while a
    // name with spaces or an empty name gives nullopt.
    for (size_t i = 0; i < kActionNames.size(); ++i) {
        if (upper == kActionNames[i]) {
            return static_cast<int64_t>(i + 1);
        }
    }
    return std::nullopt;
}

std::optional<int64_t> NVLivenessCommand::integerValue(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        return value.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
        const auto unsignedValue = value.get<uint64_t>();
        const auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        // An unsigned value above INT64_MAX clamps to it instead of wrapping negative:
        // 18446744073709551615 gives 9223372036854775807.
        return static_cast<int64_t>(unsignedValue > max ? max : unsignedValue);
    }
    case nlohmann::json::value_t::number_float:
        // Truncated toward zero; huge and non-finite values saturate instead of overflowing.
        return ombrix::Number::saturate<int64_t>(value.get<double>());
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::string:
        // " 2abc" reads as 2 and "abc" as 0, so a string never refuses the command.
        return leadingInteger(value.get_ref<const std::string&>());
    // Arrays, objects and any other kind have no integer value, and that refuses the command.
    default:
        return std::nullopt;
    }
}

std::optional<NVLivenessCommand> NVLivenessCommand::fromJsonDic(const nlohmann::json& jsonDic)
{
    // "outType" is checked first, and any failure along the way discards the partly filled
    // command.
    const nlohmann::json* outType = objectNotNullForKey(jsonDic, "outType");
    if (!outType) {
        return std::nullopt;
    }
    NVLivenessCommand command;
    const auto type = outputTypeForName(*outType);
    if (!type) {
        return std::nullopt;
    }
    command.outputType = *type;

    const nlohmann::json* sequence = objectNotNullForKey(jsonDic, "sequence");
    if (!sequence || !sequence->is_array()) {
        return std::nullopt;
    }
    // Elements are checked in order. One bad element refuses the whole command instead of being
    // skipped, and a repeated name is pushed again.
    for (const auto& name : *sequence) {
        if (!name.is_string()) {
            return std::nullopt;
        }
        const auto detectionType = detectionTypeForName(name.get_ref<const std::string&>());
        if (!detectionType) {
            return std::nullopt;
        }
        command.sequence.push_back(*detectionType);
    }

    // A missing or null "Complexity" leaves the default 0.
    if (const nlohmann::json* complexity = objectNotNullForKey(jsonDic, "Complexity")) {
        const auto value = integerValue(*complexity);
        if (!value) {
            return std::nullopt;
        }
        // A negative level lands far outside 0 to 3, as the unsigned level it is handed on as.
        command.complexity = static_cast<uint64_t>(*value);
    }
    return command;
}

uint64_t NVLivenessCommand::planInfo(const nlohmann::json& jsonDic)
{
    if (!objectNotNullForKey(jsonDic, "plan")) {
        return 0;
    }
    const nlohmann::json* outType = objectNotNullForKey(jsonDic, "outType");
    const auto type = outType ? outputTypeForName(*outType) : std::nullopt;
    // Without "plan" the result is 0, which is also singleImg's output type, so the value alone
    // cannot tell those two cases apart; an unknown or missing outType gives UINT64_MAX instead.
    return type ? *type : std::numeric_limits<uint64_t>::max();
}
