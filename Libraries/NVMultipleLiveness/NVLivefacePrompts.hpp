#pragma once
// NVLivefacePrompts: what the capture screen says for each action and each face state.
//
//   NVLivefacePrompts::promptText(NVDetectionTypeBlink, 0);   // "将脸移入框内，眨眨眼" (first action)
//   NVLivefacePrompts::promptText(NVDetectionTypeNod, 1);     // "点点头"
//   NVLivefacePrompts::soundFileName(NVDetectionTypeYaw);     // "nivora_notice_yaw.mp3" (in "sounds")
//   auto m = NVLivefacePrompts::faceStateMessage(NVFaceStateMultipleFaces, 3);
//   // m.action == Show, m.text == "检测到多张人脸", m.width == 170 (design points, times the scale)
//
// Types outside 1 to 4 have no prompt; face states 4 and outside 0 to 8 leave the message label
// as it is, and a fitting face (5) hides it unless its pose says it is not frontal (8).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct NVLivefacePrompts {
    // Message label geometry in design points (times the design scale): x, height, and the offset
    // of its top below the prompt label's top (not scaled).
    static constexpr double kMessageX = 114;
    static constexpr double kMessageHeight = 40;
    static constexpr double kMessageBelowPrompt = 254;
    static constexpr double kMessageWidth = 148;
    static constexpr double kMessageWideWidth = 170; // several faces

    // Shown before the first action's word.
    static constexpr std::string_view kFirstActionPrefix = "将脸移入框内，";

    static std::optional<std::string_view> promptWord(int64_t detectionType);
    static std::optional<std::string_view> soundFileName(int64_t detectionType);
    // The prefix for index 0, then the word; nullopt for a type without a prompt.
    static std::optional<std::string> promptText(int64_t detectionType, int64_t detectionIndex);

    struct FaceStateMessage {
        enum class Action { Unchanged, Show, Hide };
        Action action = Action::Unchanged;
        std::string_view text;
        double width = 0; // design points
    };
    static FaceStateMessage faceStateMessage(int64_t faceState, int64_t facePose);
};
