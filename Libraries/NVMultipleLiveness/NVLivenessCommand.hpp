#pragma once
// NVLivenessCommand: the liveness JSON command, the text that configures one liveness run.
//
//   {"outType": "singleImg", "sequence": ["NOD", "yaw"], "Complexity": 1}
//
//   auto json = NVLivenessCommand::parse(text);                  // nullopt: not JSON at all
//   auto command = json ? NVLivenessCommand::fromJsonDic(*json) : std::nullopt;
//   if (command) { screen->setOutputType(command->outputType, command->complexity); ... }
//
// Keys are matched exactly, with case, and a JSON null counts as missing (objectNotNullForKey):
//   - "outType" (required): the string "singleImg" (0) or "multiImg" (1), exactly.
//   - "sequence" (required): an array of action names, upper-cased and matched against "BLINK",
//     "NOD", "MOUTH", "YAW" (NVDetectionType 1 to 4); repeats stay; an empty array is accepted.
//   - "Complexity" (optional, missing gives 0): a number, truncated toward zero and saturated at
//     the integer range; a value outside 0 to 3 is handed on as it is (it leaves the engine's
//     thresholds alone). A boolean counts as 0 or 1 and a numeric text as its leading integer.
//   - "plan" (optional): only its presence matters, to planInfo().
// Anything else refuses the whole command: a top level that is not an object, a value of another
// kind than the above (a number for "outType", a string for "sequence", a name that is not a
// string, an array or object for "Complexity"), an unknown output type or action name.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct NVLivenessCommand {
    uint64_t outputType = 0;          // NVOutputType
    std::vector<int64_t> sequence;    // NVDetectionType values
    uint64_t complexity = 0;          // NVComplexity

    // UTF-8 JSON text; any JSON value is accepted at the top level. Nullopt for text that is
    // not JSON.
    static std::optional<nlohmann::json> parse(std::string_view text);
    // The run that a parsed command describes, or nullopt when the command is refused.
    static std::optional<NVLivenessCommand> fromJsonDic(const nlohmann::json& jsonDic);
    // Without "plan": 0. With it: the output type of "outType", or all bits set when that is
    // missing or not one of the two.
    static uint64_t planInfo(const nlohmann::json& jsonDic);

    // "singleImg" -> 0, "multiImg" -> 1, anything else nullopt.
    static std::optional<uint64_t> outputTypeForName(const nlohmann::json& value);
    // An action name, any letter case, -> its NVDetectionType; nullopt otherwise.
    static std::optional<int64_t> detectionTypeForName(std::string_view name);
    // The integer value of a "Complexity" value; nullopt for a kind that has none.
    static std::optional<int64_t> integerValue(const nlohmann::json& value);

    bool operator==(const NVLivenessCommand&) const = default;
};
