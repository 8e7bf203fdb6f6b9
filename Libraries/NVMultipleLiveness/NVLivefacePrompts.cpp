/*
 * Maps liveness detection types and face states to what the capture screen shows and plays. A
 * fixed table, indexed by detection type minus one, pairs each action's prompt word with its sound
 * file name. `promptWord` and `soundFileName` share one range-checked lookup, and `promptText`
 * builds on `promptWord`. `faceStateMessage` turns a face state, and for a fitting face its pose,
 * into an action on the message label together with its text and design width.
 */
#include "Libraries/NVMultipleLiveness/NVLivefacePrompts.hpp"

#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"

namespace {

struct ActionPrompt {
    std::string_view word;
    std::string_view sound;
};

// By NVDetectionType - 1.
constexpr ActionPrompt kActionPrompts[] = {
    {"眨眨眼", "nivora_notice_blink.mp3"},
    {"点点头", "nivora_notice_nod.mp3"},
    {"张张嘴", "nivora_notice_mouth.mp3"},
    {"摇摇头", "nivora_notice_yaw.mp3"},
};

const ActionPrompt* actionPrompt(int64_t detectionType)
{
    // Types below blink or above yaw have no entry, so both lookups return nullopt instead of
    // reading outside the table.
    if (detectionType < NVDetectionTypeBlink || detectionType > NVDetectionTypeYaw) {
        return nullptr;
    }
    // The table starts at type 1, so type 2 reads entry 1, the second action.
    return &kActionPrompts[detectionType - 1];
}

constexpr std::string_view kFaceTheScreen = "请正对屏幕";

} // namespace

std::optional<std::string_view> NVLivefacePrompts::promptWord(int64_t detectionType)
{
    const ActionPrompt* prompt = actionPrompt(detectionType);
    return prompt ? std::optional(prompt->word) : std::nullopt;
}

std::optional<std::string_view> NVLivefacePrompts::soundFileName(int64_t detectionType)
{
    const ActionPrompt* prompt = actionPrompt(detectionType);
    return prompt ? std::optional(prompt->sound) : std::nullopt;
}

std::optional<std::string> NVLivefacePrompts::promptText(int64_t detectionType, int64_t detectionIndex)
{
    const auto word = promptWord(detectionType);
    if (!word) {
        return std::nullopt;
    }
    // Only index 0 gets the prefix; any other index, including a negative one, starts from an
    // empty string.
    std::string text(detectionIndex == 0 ? kFirstActionPrefix : std::string_view());
    text += *word;
    return text;
}

NVLivefacePrompts::FaceStateMessage NVLivefacePrompts::faceStateMessage(int64_t faceState, int64_t facePose)
{
    using Action = FaceStateMessage::Action;
    switch (faceState) {
    case NVFaceStateNoFace: return {Action::Show, "未检测到脸", kMessageWidth};
    case NVFaceStateTooClose: return {Action::Show, "请离远一点", kMessageWidth};
    case NVFaceStateTooFar: return {Action::Show, "凑近一点", kMessageWidth};
    case NVFaceStateMultipleFaces: return {Action::Show, "检测到多张人脸", kMessageWideWidth};
    // A fitting face hides the label unless its pose is the not-frontal state, in which case it
    // asks the user to face the screen.
    case NVFaceStateFits:
        if (facePose == NVFaceStateNotFrontalPose) {
            return {Action::Show, kFaceTheScreen, kMessageWidth};
        }
        return {Action::Hide, {}, 0};
    case NVFaceStateTooDark: return {Action::Show, "光线再亮一些", kMessageWidth};
    case NVFaceStateTooBright: return {Action::Show, "当前光线过强", kMessageWidth};
    case NVFaceStateNotFrontalPose: return {Action::Show, kFaceTheScreen, kMessageWidth};
    // Any unlisted state leaves the label as it is.
    default: return {Action::Unchanged, {}, 0};
    }
}
