// Pictures of the capture screen in its main states, on a plain (375 x 667) and a notch
// (375 x 812) screen, saved as <build>/screens/liveface_<height>_<state>.png to be looked at
// (scripts/screens). The real screen is driven by a painted camera and the manager's events,
// stepped on a manual clock; each picture is checked for the colour its state must show, and the
// close button for its visible cross.

#include "Libraries/NVMultipleLiveness/NVCustomAlertView.hpp"
#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "Platform/UI/Renderer.hpp"
#include "tests/nvliveness_sdk/ManagerEventRecorder.hpp"
#include "tests/nvmultiple_liveness/KitTestSupport.hpp"
#include "tools/LivenessScene.hpp"
#include "tools/LivenessSceneCamera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace ombrix;

namespace {

// Writes the picture as a PNG file named after `name` under OMBRIX_SCREENS_DIR, creating the
// folder first; the ASSERT_TRUE leaves only this helper, so a picture that cannot be encoded fails
// the test without stopping it.
void savePicture(const std::string& name, const ImageRef& image)
{
    std::filesystem::create_directories(OMBRIX_SCREENS_DIR);
    auto png = PNGRepresentation(image);
    ASSERT_TRUE(png);
    std::ofstream(std::string(OMBRIX_SCREENS_DIR) + "/" + name + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Channels are widened to int so that three of them can be summed, up to 765, in the checks below.
struct Rgb {
    int r, g, b;
};
// Points become device pixels by the image's scale and are truncated: at scale 3 the point (10.5,
// 20) reads pixel (31, 60), whose first three bytes are taken as red, green and blue.
Rgb at(const ImageRef& image, double xPoints, double yPoints)
{
    const uint8_t* p = image->pixelAt(static_cast<int>(xPoints * image->scale()), static_cast<int>(yPoints * image->scale()));
    return {p[0], p[1], p[2]};
}

// Pixels darker than mid-grey in `area` (points) of a picture.
int darkPixels(const ImageRef& image, const Rect& area)
{
    const double k = image->scale();
    int dark = 0;
    // The area's edges are scaled and truncated the same way, so a 44 x 44 point area at scale 2
    // scans 88 x 88 = 7744 pixels.
    for (int y = static_cast<int>(area.origin.y * k); y < static_cast<int>((area.origin.y + area.size.height) * k); ++y)
        for (int x = static_cast<int>(area.origin.x * k); x < static_cast<int>((area.origin.x + area.size.width) * k); ++x) {
            const uint8_t* p = image->pixelAt(x, y);
            // A pixel counts when its three channels sum below 384, an average under 128; a null
            // pixel adds nothing.
            dark += p && p[0] + p[1] + p[2] < 3 * 128;
        }
    return dark;
}

// The close button's area shows the host's cross: dark strokes on the white screen that cross in
// the button's middle, while the button's corners keep the ground's white.
void expectCloseCross(const ImageRef& image, const Rect& button)
{
    // One thirtieth of the button's device pixels must be dark: a 44 x 44 point button at scale 3
    // covers 17424 pixels, so more than 580 of them.
    const double pixels = button.size.width * button.size.height * image->scale() * image->scale();
    EXPECT_GT(darkPixels(image, button), pixels / 30) << "dark pixels of the close button's cross";
    // The centre pixel's channels must sum under 300, an average below 100.
    const Rgb middle = at(image, button.origin.x + button.size.width / 2, button.origin.y + button.size.height / 2);
    EXPECT_LT(middle.r + middle.g + middle.b, 3 * 100) << "the strokes cross in the middle";
    // Two points in from the top-left corner the channels must sum above 720, an average above
    // 240.
    const Rgb corner = at(image, button.origin.x + 2, button.origin.y + 2);
    EXPECT_GT(corner.r + corner.g + corner.b, 3 * 240) << "the white ground around the cross";
}

TEST(CaptureScreenPictures, MainStatesOnPlainAndNotchScreens)
{
    const struct {
        double height, scale;
        Size mode;
    } screens[] = {{667, 2, {750, 1334}}, {812, 3, {1125, 2436}}};
    for (const auto& config : screens) {
        // Made anew in each round, so each screen gets its own bundles and its own log capture.
        ombrix::test::KitBundles bundles;
        Log::Capture log;
        Renderer::install();
        Screen::mainScreen().configure({375, config.height}, config.scale, config.mode);
        auto clock = std::make_shared<ManualClock>();
        // With the manual clock shared, timers and animations move only on clock->advance, which
        // lets each picture catch its state at a known time.
        Clock::setShared(clock);
        // The camera delivers frames painted from a scene holding one face.
        CameraProvider::setShared(
            ombrix::tools::LivenessSceneCamera::provider([] { return ombrix::tools::LivenessScene::singleFace(); }));
        {
            // The inner scope ends the screen and its helpers before the round drains the run loop
            // and drops the shared clock.
            auto screen = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
            ASSERT_TRUE(screen);
            auto recorder = std::make_shared<ombrix::test::ManagerEventRecorder>();
            screen->setDelegate(recorder, DispatchQueue::main(), {NVDetectionTypeBlink});
            const auto& root = screen->view();
            root->setFrame(Screen::mainScreen().bounds());
            // Each frame needs 1/30 s of clock time; the run loop then waits up to 20 s of real
            // time for the delivered count to pass its earlier value, and a frame that never comes
            // ends the test.
            for (int i = 0; i < 3; ++i) { // the camera circle shows the painted face
                const uint64_t before = screen->dataOutput()->deliveredFrameCount();
                clock->advance(1.0 / 30);
                ASSERT_TRUE(RunLoop::main().runUntil([&] { return screen->dataOutput()->deliveredFrameCount() > before; }, 20.0));
            }
            screen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeBlink, 0);
            RunLoop::main().runUntilIdle();

            // For example "liveface_812_", so the notch screen's pictures are saved as
            // liveface_812_<state>.png.
            const std::string prefix = "liveface_" + std::to_string(static_cast<int>(config.height)) + "_";
            auto picture = [&](const std::string& state) {
                // Renders the whole root layer at the screen's scale and saves it before handing
                // it back for the pixel checks.
                auto image = Renderer::renderLayer(*root->layer(), root->bounds().size, config.scale, true);
                savePicture(prefix + state, image);
                return image;
            };
            const double area = screen->captureVideoPreviewLayerArea();
            const Point centre = screen->ringCenter();
            const double radius = NVLivefaceViewController::ringRadius();
            // The face size is passed as a share of the preview area, rounded: a ratio of 0.7 on
            // an area of 10000 reports 7000.
            auto face = [&](int64_t state, double ratio) {
                screen->livenessDidFaceChange(state, static_cast<int32_t>(std::lround(ratio * area)), 0);
                RunLoop::main().runUntilIdle();
            };

            face(NVFaceStateNoFace, 0);
            auto waiting = picture("waiting_for_face");
            // The top of the ring's circle still shows the white ground: red and blue both above
            // 200.
            const Rgb ringTop = at(waiting, centre.x, centre.y - radius);
            EXPECT_GT(ringTop.r, 200) << "no ring yet: white ground";
            EXPECT_GT(ringTop.b, 200);
            expectCloseCross(waiting, screen->btnBack()->frame());
            EXPECT_GT(darkPixels(waiting, screen->btnSound()->frame()), 44 * 44 * config.scale * config.scale / 30)
                << "the sound button's speaker shows on the white screen";

            // Two rounds of 0.25 s and then 0.125 s keep the face fitting for 0.625 s of clock
            // time before the picture is taken.
            for (int i = 0; i < 2; ++i) {
                face(NVFaceStateFits, 0.7);
                clock->advance(0.25);
                RunLoop::main().runUntilIdle();
            }
            face(NVFaceStateFits, 0.7);
            clock->advance(0.125);
            auto growing = picture("ring_growing");
            // At angle -π/4 the point lies 0.707 × radius off the centre on both axes: with a
            // radius of 100 it is (centre.x + 70.7, centre.y - 70.7).
            const Rgb orange = at(growing, centre.x + radius * std::cos(-M_PI / 4), centre.y + radius * std::sin(-M_PI / 4));
            EXPECT_GT(orange.r, 200);
            EXPECT_LT(orange.b, 120) << "the first quarter is orange";
            clock->advance(0.125);
            RunLoop::main().runUntilIdle();

            const Rect camera = screen->captureVideoPreviewLayer()->frame();
            // The preview's frame is in points while getSubImage takes pixels, so each value is
            // multiplied by the scale: at scale 3 an origin of 50 points becomes 150.
            const ImageRef still = screen->getSubImage(Rect::make(camera.origin.x * config.scale, camera.origin.y * config.scale,
                                                                  camera.size.width * config.scale,
                                                                  camera.size.height * config.scale));
            ASSERT_TRUE(still);
            screen->livenessLoadingViewAnimation(still);
            RunLoop::main().runUntilIdle();
            clock->advance(0.3);
            auto spinner = picture("spinner_over_blurred_still");
            // The same ring point now reads blue above 200, where the orange arc had blue below
            // 120.
            const Rgb ringGone = at(spinner, centre.x + radius * std::cos(-M_PI / 4), centre.y + radius * std::sin(-M_PI / 4));
            EXPECT_GT(ringGone.b, 200) << "the ring is taken down";

            screen->livenessDidSuccessfulGetData(std::nullopt, nullptr, std::nullopt);
            RunLoop::main().runUntilIdle();
            clock->advance(0.3);
            RunLoop::main().runUntilIdle();
            auto mark = picture("check_mark");
            // Ten points below the centre must be near white, red and green above 230.
            const Rgb corner = at(mark, centre.x, centre.y + 10);
            EXPECT_GT(corner.r, 230) << "the check mark's corner is white";
            EXPECT_GT(corner.g, 230);
            // Waits up to 10 s of real time until exactly one success event has been recorded.
            EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->events("success").size() == 1; }, 10.0));

            // A dialog with a title only, shown over the root view and given 0.5 s of clock time
            // before its picture.
            auto tips = NVCustomAlertView::initWithTitle(std::string("温馨提示"), std::nullopt, [](int64_t) {});
            tips->showOnView(root);
            clock->advance(0.5);
            RunLoop::main().runUntilIdle();
            picture("tips_dialog");
            tips->hiddenSelf(); // a shown dialog keeps the view it is on until it is hidden
            clock->advance(1);
            RunLoop::main().runUntilIdle();
            // sync with an empty task returns only once the queue has run it, before the screen
            // leaves scope.
            screen->queueBuffer()->sync([] {});
        }
        // Once the screen is gone, leftover main-loop work runs and the manual clock is dropped,
        // so the next round installs a clock of its own.
        RunLoop::main().runUntilIdle();
        Clock::setShared(nullptr);
    }
}

} // namespace
