// The painted user in front of the real capture kit: the plan controller presented over a host
// screen, its capture screen running the painted front camera, the engine with the generated
// models and the demo's liveness cloud. The user only reads the screen, and the run succeeds.
// Real time: the camera paints at 30 frames per second, as in the demo.

#include "demo/DemoLivenessCloud.hpp"
#include "demo/PaintedUser.hpp"

#include "Libraries/NVMultipleLiveness/NVMultipleLivenessController.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "Platform/Media/FrameSource.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/UI/Renderer.hpp"
#include "Platform/UI/Window.hpp"
#include "tests/nvmultiple_liveness/KitTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace ombrix;
using ombrix::demo::DemoLivenessCloud;
using ombrix::demo::PaintedUser;

// The picture draws text with Pango: fontconfig and Pango keep their caches for the life of the
// process (as in tests/lsan.supp for the drawing suites).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:pango_cairo_font_map_get_default\n";
}

namespace {

TEST(PaintedUserKitTest, FollowsThePromptsOfARealRunToItsSuccess)
{
    test::KitBundles bundles;
    Log::Capture log;
    DemoLivenessCloud cloud;
    NVLivenessSettings::registerDefaults();
    Settings::shared().set(NVLivenessSettings::kCloudEndpoint, cloud.origin());

    auto user = std::make_shared<PaintedUser>();
    CameraProvider::setShared(CameraProvider::paintedFrontCamera(
        [user] { return FrameSource::pixelBufferWithBGRA(480, 640, user->paintBGRA()); }));
    std::vector<PaintedUser::Action> followed;
    std::shared_ptr<Window> window;
    ImageRef secondPrompt; // the capture screen as drawn while it asks for the second action
    RunLoop::Timer eyes([&] {
        const auto action = user->look();
        if (action != PaintedUser::Action::None && (followed.empty() || followed.back() != action)) {
            followed.push_back(action);
            if (followed.size() == 2) secondPrompt = Renderer::imageWithView(*window, window->bounds().size);
        }
    });
    eyes.startRepeating(0.1);

    window = std::make_shared<Window>();
    auto home = std::make_shared<ViewController>();
    window->setRootViewController(home);
    window->makeKeyAndVisible();

    auto host = std::make_shared<test::HostRecorder>();
    {
        auto plan = std::make_shared<NVMultipleLivenessController>();
        plan->setDelegate(host);
        plan->setAppId("0d3e0a7c5b1f4e2a9c8d7b6a5f4e3d2c");
        plan->setAppSecret("9f8e7d6c5b4a39281706f5e4d3c2b1a0");
        plan->setVoicePromptOn(false);
        ASSERT_TRUE(plan->setJsonCommand(R"({"sequence": ["MOUTH", "NOD", "YAW"], "outType": "singleImg", "Complexity": 1})"));
        plan->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
        std::weak_ptr<NVMultipleLivenessController> weakPlan = plan;
        home->presentViewController(plan, true, [weakPlan] {
            if (auto p = weakPlan.lock()) p->restart();
        });
    }
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return !host->events("success").empty() || !host->events("failure").empty(); }, 40.0));
    eyes.stop();

    EXPECT_TRUE(host->events("failure").empty()) << "failure type " << host->events("failure")[0].args[0];
    ASSERT_EQ(host->events("success").size(), 1u);
    EXPECT_EQ(followed, (std::vector<PaintedUser::Action>{PaintedUser::Action::OpenMouth, PaintedUser::Action::Nod,
                                                          PaintedUser::Action::ShakeHead}));
    EXPECT_EQ(cloud.checksAnswered(), 1u);
    ASSERT_TRUE(secondPrompt);
    EXPECT_EQ(secondPrompt->width(), 750);
#ifdef OMBRIX_SCREENS_DIR
    // Kept for a look (the README's picture of the capture screen comes from here).
    if (auto png = PNGRepresentation(secondPrompt)) {
        std::filesystem::create_directories(OMBRIX_SCREENS_DIR);
        std::ofstream(std::string(OMBRIX_SCREENS_DIR) + "/demo_capture_screen.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
#endif

    bool dismissed = false;
    home->dismissViewControllerAnimated(false, [&] { dismissed = true; });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return dismissed; }, 5.0));
}

} // namespace
