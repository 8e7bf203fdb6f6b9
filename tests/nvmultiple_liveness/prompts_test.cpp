// Action prompts, their sounds, and the face-state messages with their label widths.

#include "Libraries/NVMultipleLiveness/NVLivefacePrompts.hpp"

#include <gtest/gtest.h>

namespace {

using Action = NVLivefacePrompts::FaceStateMessage::Action;

// Types 1 to 4 each have a word and a sound file; promptText puts the move-into-the-frame phrase
// before the word only at index 0, so 1 and -1 give the bare word.
TEST(ActionPrompts, WordsSoundsAndTheFirstActionsPrefix)
{
    struct Case {
        int64_t type;
        const char* word;
        const char* sound;
    } cases[] = {
        {1, "眨眨眼", "nivora_notice_blink.mp3"},
        {2, "点点头", "nivora_notice_nod.mp3"},
        {3, "张张嘴", "nivora_notice_mouth.mp3"},
        {4, "摇摇头", "nivora_notice_yaw.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NVLivefacePrompts::promptWord(c.type), c.word);
        EXPECT_EQ(NVLivefacePrompts::soundFileName(c.type), c.sound);
        EXPECT_EQ(NVLivefacePrompts::promptText(c.type, 0), std::string("将脸移入框内，") + c.word);
        EXPECT_EQ(NVLivefacePrompts::promptText(c.type, 1), c.word);
        EXPECT_EQ(NVLivefacePrompts::promptText(c.type, -1), c.word);
    }
    // Any other type, including 0, 5 and both int64 limits, gives nullopt from all three lookups.
    for (int64_t type : std::initializer_list<int64_t>{0, 5, -1, INT64_MIN, INT64_MAX}) {
        EXPECT_EQ(NVLivefacePrompts::promptWord(type), std::nullopt) << type;
        EXPECT_EQ(NVLivefacePrompts::soundFileName(type), std::nullopt) << type;
        EXPECT_EQ(NVLivefacePrompts::promptText(type, 0), std::nullopt) << type;
    }
}

// Hide and Unchanged carry empty text and width 0; state 5 shows a message only with pose 8, state
// 8 shows the same text even with pose 0, states 4, 9 and -1 leave the label as it is, and state
// 3's longer text gets width 170 against 148.
TEST(FaceStateMessages, TextAndWidthPerState)
{
    struct Case {
        int64_t state;
        int64_t pose;
        Action action;
        const char* text;
        double width;
    } cases[] = {
        {0, 0, Action::Show, "未检测到脸", 148},
        {1, 1, Action::Show, "请离远一点", 148},
        {2, 2, Action::Show, "凑近一点", 148},
        {3, 3, Action::Show, "检测到多张人脸", 170},
        {4, 4, Action::Unchanged, "", 0},
        {5, 8, Action::Show, "请正对屏幕", 148},
        {5, 5, Action::Hide, "", 0},
        {5, 0, Action::Hide, "", 0},
        {6, 6, Action::Show, "光线再亮一些", 148},
        {7, 7, Action::Show, "当前光线过强", 148},
        {8, 0, Action::Show, "请正对屏幕", 148},
        {9, 9, Action::Unchanged, "", 0},
        {-1, 8, Action::Unchanged, "", 0},
    };
    for (const auto& c : cases) {
        const auto message = NVLivefacePrompts::faceStateMessage(c.state, c.pose);
        EXPECT_EQ(message.action, c.action) << c.state << "/" << c.pose;
        EXPECT_EQ(message.text, c.text) << c.state << "/" << c.pose;
        EXPECT_EQ(message.width, c.width) << c.state << "/" << c.pose;
    }
}

} // namespace
