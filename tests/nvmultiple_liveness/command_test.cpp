// The liveness JSON command: what is accepted, what it configures, what is refused; the
// dictionary access it is read with; the plan information; the failure types the kit reports.

#include "Libraries/NVMultipleLiveness/NSObject+NVAccess.hpp"
#include "Libraries/NVMultipleLiveness/NVLivenessCommand.hpp"
#include "Libraries/NVMultipleLiveness/NVMultipleLivenessDelegate.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Tests how JSON text becomes a liveness command and how the kit's helpers read it. The read
// helper parses the text and passes only a parsed value to fromJsonDic, so both a parse failure
// and a refused dictionary come back as an empty optional. Two parameterized tables drive the main
// tests: accepted texts paired with the command they must produce, and refused texts that must
// produce nothing. Separate tests cover objectNotNullForKey, the code planInfo picks from plan and
// outType, and how engine failure codes map to reported ones.
std::optional<NVLivenessCommand> read(const std::string& text)
{
    auto json = NVLivenessCommand::parse(text);
    // A failed parse stops here, so fromJsonDic is only ever given parsed JSON.
    return json ? NVLivenessCommand::fromJsonDic(*json) : std::nullopt;
}

// One accepted case. The table fills expected in the order output type, action codes, complexity;
// for example, singleImg with MOUTH, NOD, YAW and Complexity 1 gives {0, {3, 2, 4}, 1}.
struct Accepted {
    const char* name;
    std::string text;
    NVLivenessCommand expected;
};

// Bounds the complexity cases end on. Reading -1 into the unsigned field gives kMaxU64, while
// 1e300 and 18446744073709551615 both stop at kMaxI64, so large values are clamped at the signed
// limit before they become unsigned.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

// Action names match in any letter case, and repeats are kept. Complexity that is missing or null
// reads as 0. A fractional value truncates toward zero, true reads as 1, and text is read from its
// leading number, so " 2x" gives 2. Values outside the expected range, such as 7, are passed on
// unchecked.
const std::vector<Accepted> kAccepted = {
    {"EntryCommand", R"({"sequence": ["MOUTH", "NOD", "YAW"], "outType": "singleImg", "Complexity": 1})", {0, {3, 2, 4}, 1}},
    {"MixedCaseNamesNoComplexity", R"({"outType": "singleImg", "sequence": ["nod", "Yaw"]})", {0, {2, 4}, 0}},
    {"MultiImgWithBlinkAndRepeats", R"({"outType": "multiImg", "sequence": ["blink", "BLINK", "mOuTh"], "Complexity": 3})", {1, {1, 1, 3}, 3}},
    {"EmptySequence", R"({"outType": "singleImg", "sequence": []})", {0, {}, 0}},
    {"NullComplexityIsMissing", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": null})", {0, {2}, 0}},
    {"FractionalComplexityTruncates", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": 2.9})", {0, {2}, 2}},
    {"NegativeFractionTruncatesTowardZero", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": -0.5})", {0, {2}, 0}},
    {"ComplexityOutsideTheTableIsHandedOn", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": 7})", {0, {2}, 7}},
    {"NegativeComplexityAsUnsigned", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": -1})", {0, {2}, kMaxU64}},
    {"HugeComplexitySaturates", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": 1e300})", {0, {2}, uint64_t(kMaxI64)}},
    {"HugeUnsignedComplexitySaturates", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": 18446744073709551615})", {0, {2}, uint64_t(kMaxI64)}},
    {"BooleanComplexity", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": true})", {0, {2}, 1}},
    {"NumericTextComplexity", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": " 2x"})", {0, {2}, 2}},
    {"OverlongNumericTextSaturates", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": "-99999999999999999999999"})", {0, {2}, uint64_t(std::numeric_limits<int64_t>::min())}},
    {"OtherKeysIgnored", R"({"outType": "singleImg", "sequence": ["YAW"], "plan": 1, "extra": [1, 2]})", {0, {4}, 0}},
};

class AcceptedCommand : public ::testing::TestWithParam<Accepted> {};

// Each field is compared separately, so a failure names the field that differs.
TEST_P(AcceptedCommand, Configures)
{
    const auto command = read(GetParam().text);
    // Stops the test before an empty optional is dereferenced, and prints the text that failed.
    ASSERT_TRUE(command) << GetParam().text;
    EXPECT_EQ(command->outputType, GetParam().expected.outputType);
    EXPECT_EQ(command->sequence, GetParam().expected.sequence);
    EXPECT_EQ(command->complexity, GetParam().expected.complexity);
}

// The case name becomes the test name, so names must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, AcceptedCommand, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    std::string text;
};

// A command is refused unless the top level is an object with key outType set to exactly singleImg
// or multiImg; both the key and the value are case sensitive. The sequence must be an array of
// known action names, and one unknown or padded name among valid ones refuses the whole command. A
// Complexity that is an object, an array or beyond the double range also refuses it.
const std::vector<Refused> kRefused = {
    {"NotJson", "{outType: singleImg"},
    {"EmptyText", ""},
    {"TopLevelArray", R"([{"outType": "singleImg", "sequence": ["NOD"]}])"},
    {"TopLevelString", R"("singleImg")"},
    {"MissingOutType", R"({"sequence": ["NOD"]})"},
    {"NullOutType", R"({"outType": null, "sequence": ["NOD"]})"},
    {"OutTypeOtherCase", R"({"outType": "SingleImg", "sequence": ["NOD"]})"},
    {"OutTypeUnknown", R"({"outType": "video", "sequence": ["NOD"]})"},
    {"OutTypeNumber", R"({"outType": 0, "sequence": ["NOD"]})"},
    {"OutTypeKeyOtherCase", R"({"OutType": "singleImg", "sequence": ["NOD"]})"},
    {"MissingSequence", R"({"outType": "singleImg"})"},
    {"SequenceString", R"({"outType": "singleImg", "sequence": "NOD"})"},
    {"SequenceObject", R"({"outType": "singleImg", "sequence": {"NOD": 1}})"},
    {"UnknownActionAmongValidOnes", R"({"outType": "singleImg", "sequence": ["NOD", "SMILE", "YAW"]})"},
    {"NumberAsActionName", R"({"outType": "singleImg", "sequence": ["NOD", 2]})"},
    {"NullAsActionName", R"({"outType": "singleImg", "sequence": [null]})"},
    {"NestedArrayAsActionName", R"({"outType": "singleImg", "sequence": [["NOD"]]})"},
    {"ActionNameWithSpace", R"({"outType": "singleImg", "sequence": ["NOD "]})"},
    {"ComplexityObject", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": {"level": 1}})"},
    // The JSON reader refuses a number beyond the double range rather than reading infinity.
    {"ComplexityBeyondDoubleRange", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": 1e999})"},
    {"ComplexityArray", R"({"outType": "singleImg", "sequence": ["NOD"], "Complexity": [1]})"},
};

class RefusedCommand : public ::testing::TestWithParam<Refused> {};

// Refusal means an empty optional, whether the parse or fromJsonDic failed.
TEST_P(RefusedCommand, IsRefused) { EXPECT_FALSE(read(GetParam().text)) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(Commands, RefusedCommand, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// A pointer comes back only when the value is an object, the key matches exactly and its value is
// not null. A stored 0 still counts as present, while arrays, strings and a null json all give
// nullptr.
TEST(ObjectNotNullForKey, ReadsOnlyPresentNonNullValuesOfDictionaries)
{
    const auto dic = nlohmann::json::parse(R"({"outType": "singleImg", "plan": null, "n": 0})");
    ASSERT_NE(objectNotNullForKey(dic, "outType"), nullptr);
    EXPECT_EQ(*objectNotNullForKey(dic, "outType"), "singleImg");
    EXPECT_EQ(*objectNotNullForKey(dic, "n"), 0);
    EXPECT_EQ(objectNotNullForKey(dic, "plan"), nullptr);
    EXPECT_EQ(objectNotNullForKey(dic, "OUTTYPE"), nullptr);
    EXPECT_EQ(objectNotNullForKey(dic, "missing"), nullptr);
    EXPECT_EQ(objectNotNullForKey(nlohmann::json::array({"outType"}), "outType"), nullptr);
    EXPECT_EQ(objectNotNullForKey(nlohmann::json("outType"), "outType"), nullptr);
    EXPECT_EQ(objectNotNullForKey(nlohmann::json(), "outType"), nullptr);
}

// A missing or null plan gives 0 before outType is looked at, even for multiImg. With a non-null
// plan, singleImg gives 0 and multiImg gives 1, while a missing, unknown or non-string outType
// gives kMaxU64. The non-object [1] gives 0.
TEST(PlanInfo, PlanPresenceDecidesThenTheOutputType)
{
    struct Case {
        const char* text;
        uint64_t expected;
    } cases[] = {
        {R"({"outType": "multiImg"})", 0},
        {R"({"outType": "multiImg", "plan": null})", 0},
        {R"({"outType": "singleImg", "plan": 1})", 0},
        {R"({"outType": "multiImg", "plan": "a"})", 1},
        {R"({"outType": "single", "plan": 1})", kMaxU64},
        {R"({"plan": 1})", kMaxU64},
        {R"({"outType": 1, "plan": 1})", kMaxU64},
        {R"([1])", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NVLivenessCommand::planInfo(nlohmann::json::parse(c.text)), c.expected) << c.text;
    }
}

// Codes 0 to 5 pass through unchanged and 6 becomes 10. Every other tested value, including 7, 10,
// 11, -1 and both int64 extremes, becomes 0.
TEST(FailureTypeMapping, EngineFailuresBecomeHostFailures)
{
    struct Case {
        int64_t received;
        uint64_t reported;
    } cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 10}, {7, 0}, {10, 0}, {11, 0}, {-1, 0},
        {std::numeric_limits<int64_t>::min(), 0}, {std::numeric_limits<int64_t>::max(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NVMultipleLivenessErrorTypeFromLivenessError(c.received), c.reported) << c.received;
    }
}

} // namespace
