// The capture screen's face-fit ring (bands, grow and erase steps, busy flag, reset at a new run)
// and its result animations (blurred still, spinner, check mark, the success held back until the
// mark is drawn), stepped on a manual clock.

#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/Renderer.hpp"
#include "tests/nvliveness_sdk/ManagerEventRecorder.hpp"
#include "tests/nvmultiple_liveness/KitTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace ombrix;
using ombrix::test::KitBundles;
using ombrix::test::ManagerEventRecorder;

namespace {

// Ring and check-mark angles are compared in radians against multiples of this.
constexpr double kPi = std::numbers::pi;

// An RGBA image, four bytes per pixel with rows width*4 bytes long, every pixel the given red with
// green and blue 40 and full alpha.
ImageRef solidImage(int width, int height, uint8_t red)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4));
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = red;
        pixels[i + 1] = 40;
        pixels[i + 2] = 40;
        pixels[i + 3] = 255;
    }
    return Image::make(width, height, pixels, static_cast<size_t>(width) * 4);
}

// A capture screen on a manual clock, with a Blink sequence and the recorder as delegate on the
// main queue; ring steps and result animations advance only when a test moves the clock.
class RingAndResultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shared before the screen is made so the screen's animations run on this clock.
        Clock::setShared(clock);
        screen = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
        ASSERT_TRUE(screen);
        screen->setDelegate(recorder, DispatchQueue::main(), {NVDetectionTypeBlink});
        (void)screen->view();
        // Loading the view sizes the camera circle; its area turns the ratios below into head
        // areas.
        circleArea = screen->captureVideoPreviewLayerArea();
        ASSERT_GT(circleArea, 0);
    }
    void TearDown() override
    {
        if (screen) {
            // Waits for work already on the screen's frame queue before the screen is released.
            screen->queueBuffer()->sync([] {});
        }
        screen.reset();
        RunLoop::main().runUntilIdle();
        Clock::setShared(nullptr);
    }
    void elapse(double seconds)
    {
        // Moves the clock, then drains the main run loop, so animation steps and their completion
        // work have both run when this returns.
        clock->advance(seconds);
        RunLoop::main().runUntilIdle();
    }
    // A face-change event as the manager sends it, handled through to its end on the main thread.
    void faceEvent(int64_t state, double ratio)
    {
        // The head area is the ratio times the circle area, rounded: with an area of 1000, ratio
        // 0.3 sends 300.
        screen->livenessDidFaceChange(state, static_cast<int32_t>(std::lround(ratio * circleArea)), 0);
        RunLoop::main().runUntilIdle();
    }
    bool attached(const std::shared_ptr<ShapeLayer>& layer) const
    {
        // A quarter counts as drawn only while its layer hangs on the preview's layer.
        return layer->superlayer() == screen->preview()->layer();
    }
    int attachedQuarters() const
    {
        // Sums four bools, giving 0 to 4 quarters.
        return attached(screen->firstWormShapeLayer()) + attached(screen->layerSecond()) +
               attached(screen->layerThird()) + attached(screen->layerFourth());
    }
    // Face events at one ratio, each followed by a whole quarter's time.
    void settle(double ratio, int events = 6)
    {
        // Each event can start one 0.25 s step and the following 0.25 s finishes it, so six events
        // cover four quarters with two to spare.
        for (int i = 0; i < events; ++i) {
            faceEvent(NVFaceStateFits, ratio);
            elapse(0.25);
        }
    }

    KitBundles bundles;
    Log::Capture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManagerEventRecorder> recorder = std::make_shared<ManagerEventRecorder>();
    std::shared_ptr<NVLivefaceViewController> screen;
    double circleArea = 0;
};

// MARK: - Face-fit ring

TEST_F(RingAndResultTest, BandBoundsAndNaNStartNothing)
{
    // Band bounds are exclusive: exactly 0.1, 0.25, 0.4 or 0.5 starts no grow while just above
    // each does; 0/0 is NaN and starts nothing, 5/0 is infinite and grows.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double head, circle;
        bool grows;
    } cases[] = {
        {100, 1000, false},   // exactly 0.1
        {100.1, 1000, true},  // just above
        {50, 1000, false},    // below
        {250, 1000, false},   // exactly 0.25
        {251, 1000, true},
        {400, 1000, false},   // exactly 0.4
        {500, 1000, false},   // exactly 0.5
        {501, 1000, true},
        {0, 0, false},        // no camera yet, no face: NaN
        {5, 0, true},         // no camera yet, a face: infinite
        {nan, 1000, false},
    };
    for (const auto& c : cases) {
        // Each case begins from an empty ring so one case's grow can't make the next look busy.
        screen->startDetection(); // a clean ring
        screen->setCaptureVideoPreviewLayerArea(c.circle);
        screen->setHeadArea(c.head);
        screen->setIshasFace(true);
        screen->drewRect();
        EXPECT_EQ(screen->isAnimation(), c.grows) << c.head << " / " << c.circle;
        EXPECT_EQ(attached(screen->firstWormShapeLayer()), c.grows) << c.head << " / " << c.circle;
        // Outside the three lower bands the lost-face flag stays.
        const double r = c.head / c.circle;
        // Ratios inside (0.1, 0.25), (0.25, 0.4) or (0.4, 0.5) clear the flag; at a bound, at or
        // below 0.1, above 0.5 or NaN it stays true.
        const bool lowerBand = (r > 0.1 && r < 0.25) || (r > 0.25 && r < 0.4) || (r > 0.4 && r < 0.5);
        EXPECT_EQ(screen->ishasFace(), !lowerBand) << c.head << " / " << c.circle;
        // 0.3 s lets a grow begun in this case finish its 0.25 s before the next startDetection.
        elapse(0.3);
    }
}

TEST_F(RingAndResultTest, EachBandGrowsTheRingToItsQuarters)
{
    const struct {
        double ratio;
        int quarters;
    } bands[] = {{0.2, 1}, {0.3, 2}, {0.45, 3}, {0.7, 4}};
    // Ratio 0.2 grows one quarter, 0.3 two, 0.45 three and 0.7 all four; srartNum counts finished
    // quarters.
    for (const auto& band : bands) {
        screen->startDetection();
        settle(band.ratio);
        EXPECT_EQ(screen->srartNum(), band.quarters) << band.ratio;
        EXPECT_EQ(attachedQuarters(), band.quarters) << band.ratio;
        EXPECT_FALSE(screen->isAnimation());
    }
}

TEST_F(RingAndResultTest, GrowStepDrawsOneQuarterIn025SecondsAndIgnoresEventsMeanwhile)
{
    faceEvent(NVFaceStateFits, 0.7);
    const auto& first = screen->firstWormShapeLayer();
    ASSERT_TRUE(attached(first));
    EXPECT_TRUE(screen->isAnimation());
    // The count rises only when a step completes, not when it starts.
    EXPECT_EQ(screen->srartNum(), 0);

    // Geometry: the quarter from 12 to 3 o'clock, 155.5 points about the camera circle's centre.
    const Rect camera = screen->captureVideoPreviewLayer()->frame();
    ASSERT_TRUE(first->path());
    const auto& arc = first->path()->elements().back();
    ASSERT_EQ(arc.type, BezierPath::ElementType::Arc);
    // The ring's centre is 128 points into the camera circle's frame, and each quarter spans π/2:
    // the first from -π/2 to 0, the second from 0 to π/2.
    EXPECT_DOUBLE_EQ(arc.points[0].x, camera.origin.x + 128);
    EXPECT_DOUBLE_EQ(arc.points[0].y, camera.origin.y + 128);
    EXPECT_DOUBLE_EQ(arc.radius, 155.5);
    EXPECT_DOUBLE_EQ(arc.startAngle, -kPi / 2);
    EXPECT_DOUBLE_EQ(arc.endAngle, 0);
    EXPECT_EQ(first->lineWidth(), 5);
    EXPECT_EQ(first->lineCap(), LineCap::Round);
    EXPECT_EQ(first->strokeColor(), Color::fromRGB255(255, 128, 48));

    EXPECT_NEAR(first->presentationScalar("strokeEnd"), 0, 1e-9);
    elapse(0.125);
    // Halfway through the 0.25 s step the stroke is half drawn.
    EXPECT_NEAR(first->presentationScalar("strokeEnd"), 0.5, 1e-6);
    faceEvent(NVFaceStateFits, 0.7); // busy: ignored
    EXPECT_FALSE(attached(screen->layerSecond()));
    EXPECT_EQ(screen->srartNum(), 0);

    elapse(0.125);
    EXPECT_FALSE(screen->isAnimation());
    EXPECT_EQ(screen->srartNum(), 1);
    EXPECT_NEAR(first->presentationScalar("strokeEnd"), 1, 1e-9); // held at its end

    faceEvent(NVFaceStateFits, 0.7);
    ASSERT_TRUE(attached(screen->layerSecond()));
    const auto& second = screen->layerSecond()->path()->elements().back();
    EXPECT_DOUBLE_EQ(second.startAngle, 0);
    EXPECT_DOUBLE_EQ(second.endAngle, kPi / 2);
}

TEST_F(RingAndResultTest, LostFaceThenSmallerFaceRetractsToOneQuarterThenRegrows)
{
    const struct {
        double ratio;
        int regrownTo;
    } cases[] = {{0.3, 2}, {0.45, 3}};
    for (const auto& c : cases) {
        screen->startDetection();
        settle(0.7);
        ASSERT_EQ(screen->srartNum(), 4);
        faceEvent(NVFaceStateNoFace, 0); // ratio 0: nothing but the flag
        EXPECT_TRUE(screen->ishasFace());
        EXPECT_EQ(screen->srartNum(), 4);

        // A smaller face after the no-face event starts erasing from the fourth quarter and clears
        // the flag.
        faceEvent(NVFaceStateFits, c.ratio);
        EXPECT_FALSE(screen->ishasFace());
        EXPECT_TRUE(screen->isAnimation());
        const auto& fourth = screen->layerFourth()->path()->elements().back();
        ASSERT_EQ(fourth.type, BezierPath::ElementType::Arc);
        EXPECT_DOUBLE_EQ(fourth.startAngle, 3 * kPi / 2); // the erase arc runs backwards
        EXPECT_DOUBLE_EQ(fourth.endAngle, kPi);
        elapse(0.125);
        // The erase animates strokeStart, half gone at half the step.
        EXPECT_NEAR(screen->layerFourth()->presentationScalar("strokeStart"), 0.5, 1e-6);
        faceEvent(NVFaceStateFits, c.ratio); // busy: ignored
        elapse(0.125);
        EXPECT_EQ(screen->srartNum(), 3);
        EXPECT_FALSE(attached(screen->layerFourth()));
        EXPECT_TRUE(screen->isAnimation()) << "quarter 3 follows at once";
        elapse(0.25);
        // The erase runs on by itself, one quarter per 0.25 s, 4 to 3 to 2 to 1, whatever band the
        // face is in, and stops at one quarter.
        EXPECT_EQ(screen->srartNum(), 2);
        elapse(0.25);
        EXPECT_EQ(screen->srartNum(), 1);
        EXPECT_FALSE(screen->isAnimation());
        EXPECT_EQ(attachedQuarters(), 1);

        // Only fresh face events then grow back to the band's count: 2 for 0.3, 3 for 0.45.
        settle(c.ratio);
        EXPECT_EQ(screen->srartNum(), c.regrownTo) << c.ratio;
        EXPECT_EQ(attachedQuarters(), c.regrownTo);
        EXPECT_EQ(screen->layerSecond()->presentationScalar("strokeStart"), 0) << "the grow replaced the erase";
    }
}

TEST_F(RingAndResultTest, LargeFaceNeverShrinksAndFirstQuarterIsNeverErasedByDecisions)
{
    settle(0.7);
    // After the no-face event a 0.7 face neither grows nor erases: the ring stays at 4 and the
    // flag stays set.
    faceEvent(NVFaceStateNoFace, 0);
    settle(0.7);
    EXPECT_EQ(screen->srartNum(), 4);
    EXPECT_TRUE(screen->ishasFace()) << "the top band leaves the flag";
    // With the flag still set, eight 0.2 events take the ring down to one quarter, and the first
    // quarter stays attached.
    settle(0.2, 8);
    EXPECT_EQ(screen->srartNum(), 1);
    EXPECT_TRUE(attached(screen->firstWormShapeLayer()));
}

TEST_F(RingAndResultTest, EveryStartOfARunShowsTheRingFromNothing)
{
    settle(0.45);
    ASSERT_EQ(screen->srartNum(), 3);
    faceEvent(NVFaceStateNoFace, 0);
    faceEvent(NVFaceStateFits, 0.7); // a quarter is growing when the run restarts
    ASSERT_TRUE(screen->isAnimation());

    // startDetection mid-step clears the count, the busy flag, the lost-face flag and every
    // quarter layer.
    screen->startDetection();
    EXPECT_EQ(screen->srartNum(), 0);
    EXPECT_FALSE(screen->isAnimation());
    EXPECT_FALSE(screen->ishasFace());
    EXPECT_EQ(attachedQuarters(), 0);
    elapse(0.5); // the interrupted step's completion changes nothing now
    EXPECT_EQ(screen->srartNum(), 0);
    EXPECT_FALSE(screen->isAnimation());

    // The next fitting face starts again from the first quarter.
    faceEvent(NVFaceStateFits, 0.7);
    EXPECT_TRUE(attached(screen->firstWormShapeLayer()));
    EXPECT_TRUE(screen->isAnimation());
}

// MARK: - Result animations

TEST_F(RingAndResultTest, LoadingStepCoversTheCircleWithABlurredStillAndASpinner)
{
    // A full ring first, so the test can show the counter survives the loading step.
    settle(0.7);
    const ImageRef still = solidImage(64, 48, 200); // not square: stretched
    screen->livenessLoadingViewAnimation(still);
    RunLoop::main().runUntilIdle();

    const Rect camera = screen->captureVideoPreviewLayer()->frame();
    const auto& loading = screen->loadignView();
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->superview(), screen->view());
    // The loading view and the blurred still both take the camera circle's frame, the still inside
    // the preview and the loading view on the root view.
    EXPECT_EQ(loading->frame(), camera);
    const auto& blurred = screen->imageV();
    ASSERT_TRUE(blurred);
    EXPECT_EQ(blurred->superview(), screen->preview());
    EXPECT_EQ(blurred->frame(), camera);
    // Stretched to fill, so the 64×48 still keeps its own pixel size inside the square frame.
    EXPECT_EQ(blurred->contentMode(), ContentMode::ScaleToFill);
    ASSERT_TRUE(blurred->image());
    EXPECT_EQ(blurred->image()->width(), 64);
    EXPECT_EQ(blurred->image()->height(), 48);

    const auto& spinner = screen->animationCirculView();
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->superview(), screen->view());
    EXPECT_EQ(spinner->center(), loading->center());
    ASSERT_EQ(spinner->subviews().size(), 1u);
    const Rect dotted = spinner->subviews().front()->frame();
    // The dotted ring is 73 points square, centred at 128, 128 in the spinner: 128 - 36.5 = 91.5
    // on each axis.
    EXPECT_EQ(dotted, Rect::make(128 - 36.5, 128 - 36.5, 73, 73));
    const auto turned = spinner->layer()->presentationTransform();
    // The spinner's rotation runs on the manual clock, so half a second changes its presentation
    // transform.
    elapse(0.5);
    EXPECT_NE(spinner->layer()->presentationTransform(), turned) << "the spinner turns";

    EXPECT_EQ(attachedQuarters(), 0);
    EXPECT_EQ(screen->srartNum(), 4) << "the ring's counters stay";
    EXPECT_TRUE(screen->lblPrompt()->isHidden());
    EXPECT_TRUE(screen->btnSound()->isHidden());
}

TEST(CaptureScreenBlur, KeepsThePixelSizeAndFadesAtTheEdges)
{
    EXPECT_EQ(NVLivefaceViewController::blurryImage(nullptr, 10), nullptr);
    const ImageRef source = solidImage(80, 60, 255);
    const ImageRef blurred = NVLivefaceViewController::blurryImage(source, 10);
    ASSERT_TRUE(blurred);
    EXPECT_EQ(blurred->width(), 80);
    EXPECT_EQ(blurred->height(), 60);
    EXPECT_EQ(blurred->scale(), 1);
    // Alpha falls at the corner and stays near full in the middle, while the size stays 80×60.
    EXPECT_LT(blurred->pixelAt(0, 0)[3], 200) << "the corner fades";
    EXPECT_GT(blurred->pixelAt(40, 30)[3], 250) << "the middle stays";
}

TEST_F(RingAndResultTest, SuccessReachesTheDelegateOnlyAfterTheCheckMarkStroke)
{
    screen->livenessLoadingViewAnimation(solidImage(32, 32, 90));
    RunLoop::main().runUntilIdle();
    const auto spinner = screen->animationCirculView();

    const Data answer = dataFromString("{\"score\":0.98}");
    auto images = std::make_shared<NVImageArray>();
    images->addObject(solidImage(4, 4, 1));
    // The answer, one image and video data go to the screen, which holds them until the check mark
    // is drawn.
    screen->livenessDidSuccessfulGetData(answer, images, dataFromString("video"));
    RunLoop::main().runUntilIdle();

    const auto& mask = screen->maskBackView();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->superview(), screen->preview());
    EXPECT_DOUBLE_EQ(mask->alpha(), 0.4);
    EXPECT_FALSE(spinner->superview()) << "the spinner goes";
    EXPECT_NEAR(screen->checkMarkLayer()->presentationScalar("strokeEnd"), 0, 1e-9);
    EXPECT_TRUE(recorder->events("success").empty());

    elapse(0.125);
    EXPECT_NEAR(screen->checkMarkLayer()->presentationScalar("strokeEnd"), 0.5, 1e-6);
    // At 0.245 s the 0.25 s stroke is unfinished and the delegate has heard nothing; 0.01 s more
    // completes it and the success arrives with the same data and image.
    elapse(0.12);
    EXPECT_TRUE(recorder->events("success").empty()) << "before the stroke has completed";
    elapse(0.01);
    const auto success = recorder->events("success");
    ASSERT_EQ(success.size(), 1u);
    EXPECT_EQ(success[0].data, answer);
    ASSERT_EQ(success[0].images.size(), 1u);
    EXPECT_EQ(success[0].images[0], images->copy()[0]);
    EXPECT_EQ(success[0].args, std::vector<int64_t>{1});
}

TEST(CaptureScreenCheckMark, GeometryScalesButTheCornerDropStays)
{
    // For width 375 the scale s is 1 and the centre c is 128; for 414, s = 1.104 and c = 141.312.
    for (const double width : {375.0, 414.0}) {
        KitBundles bundles;
        Screen::mainScreen().configure({width, 896}, 2, Size{width * 2, 1792});
        auto clock = std::make_shared<ManualClock>();
        Clock::setShared(clock);
        {
            auto screen = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
            ASSERT_TRUE(screen);
            (void)screen->view();
            // The result views are built with no still and no data, which the geometry checks
            // don't need.
            screen->livenessLoadingViewAnimation(nullptr);
            screen->checkMarkAnimData(std::nullopt, nullptr, std::nullopt);
            const double s = width / 375;
            const double c = 128 * s;
            EXPECT_EQ(screen->loadignView()->frame().size, (Size{256 * s, 256 * s}));

            const auto& circle = screen->circleLayer()->path()->elements();
            ASSERT_FALSE(circle.empty());
            ASSERT_EQ(circle.back().type, BezierPath::ElementType::Arc); // after the move to its start
            EXPECT_DOUBLE_EQ(circle.back().points[0].x, c);
            EXPECT_DOUBLE_EQ(circle.back().points[0].y, c);
            EXPECT_DOUBLE_EQ(circle.back().radius, 36 * s);
            EXPECT_DOUBLE_EQ(circle.back().startAngle, 0);
            EXPECT_DOUBLE_EQ(circle.back().endAngle, 2 * kPi);
            // The circle's radius scales (36 s) but its line width does not.
            EXPECT_DOUBLE_EQ(screen->circleLayer()->lineWidth(), 2.5);

            const auto& mark = screen->checkMarkLayer()->path()->elements();
            ASSERT_EQ(mark.size(), 3u);
            // Mark points: a = 12.25 s and b = 105 s / 3.4 × 0.7 (21.618 at s = 1), each y moved
            // down 10 points unscaled; at width 375 the corner sits at 128, 138.
            const double a = 12.25 * s;
            const double b = 105 * s / 3.4 * 0.7;
            const Point expected[] = {{c - a, c - a + 10}, {c, c + 10}, {c + b, c - b + 10}};
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_NEAR(mark[i].points[0].x, expected[i].x, 1e-9) << width << " point " << i;
                EXPECT_NEAR(mark[i].points[0].y, expected[i].y, 1e-9) << width << " point " << i;
            }
            EXPECT_DOUBLE_EQ(screen->checkMarkLayer()->lineWidth(), 3);
            // The spinner's dotted ring stays 73 points square at either width.
            EXPECT_EQ(screen->animationCirculView()->subviews().front()->frame().size, (Size{73, 73}));
            // One second lets the 0.25 s stroke finish before the screen is released.
            clock->advance(1);
            RunLoop::main().runUntilIdle();
        }
        // Drains what the released screen posted before the clock is unshared.
        RunLoop::main().runUntilIdle();
        Clock::setShared(nullptr);
    }
}

TEST_F(RingAndResultTest, StartOfARunRemovesEveryResultView)
{
    const struct {
        bool success;
    } cases[] = {{true}, {false}};
    // Each pass reaches a state a new run can start from: after a completed success, or while
    // still loading.
    for (const auto& c : cases) {
        screen->livenessLoadingViewAnimation(solidImage(16, 16, 10));
        RunLoop::main().runUntilIdle();
        if (c.success) {
            screen->livenessDidSuccessfulGetData(std::nullopt, nullptr, std::nullopt);
            RunLoop::main().runUntilIdle();
            // 0.3 s finishes the 0.25 s check-mark stroke before the next run starts.
            elapse(0.3);
        }
        const auto loading = screen->loadignView();
        const auto still = screen->imageV();
        const auto mask = screen->maskBackView();
        const auto spinner = screen->animationCirculView();
        screen->startDetection();
        EXPECT_FALSE(loading->superview());
        EXPECT_FALSE(still->superview());
        EXPECT_FALSE(spinner->superview()) << "the spinner of a run that ended without success goes too";
        // Guarded because only a success makes the mask, so a loading-only run may have none.
        if (mask) {
            EXPECT_FALSE(mask->superview());
        }
        // The prompt and sound button hidden by the loading step are shown again.
        EXPECT_FALSE(screen->lblPrompt()->isHidden());
        EXPECT_FALSE(screen->btnSound()->isHidden());
    }
}

TEST_F(RingAndResultTest, PicturesOfTheScreenAndCrops)
{
    // The renderer is installed before any view is drawn into an image.
    Renderer::install();
    const auto& root = screen->view();
    const ImageRef whole = NVLivefaceViewController::makeImageWithView(*root, root->frame().size);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width(), 750); // the screen's scale
    EXPECT_EQ(whole->height(), 1334);
    // The crop comes back at scale 1 with the rect's width and height as its pixel size: 100 by
    // 50.
    const ImageRef part = screen->getSubImage(Rect::make(0, 400, 100, 50));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width(), 100);
    EXPECT_EQ(part->height(), 50);
    EXPECT_EQ(part->scale(), 1);
    // The preview's white ground below the camera circle.
    EXPECT_EQ(part->pixelAt(50, 25)[0], 255);
    EXPECT_EQ(part->pixelAt(50, 25)[1], 255);
}

} // namespace
