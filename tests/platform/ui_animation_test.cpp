/*
 * Tests paths, layer animations, transactions, view animations and the blur filter against a
 * manual clock. The fixture makes that clock the shared one, so animation time moves only when a
 * test advances it, and settle drains the main run loop around each advance so that deferred stops
 * and completions run at the right moment. Helpers build linear 0 to 1 animations and attach
 * completions that log "finished" or "stopped" into a shared event list. Several tests loop over
 * cases and reuse the one main loop, so each case cleans up before the next begins.
 */
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/Animation.hpp"
#include "Platform/UI/BezierPath.hpp"
#include "Platform/UI/Filter.hpp"
#include "Platform/UI/ShapeLayer.hpp"
#include "Platform/UI/Transaction.hpp"
#include "Platform/UI/View.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

using Events = std::vector<std::string>;

class Animations : public ::testing::Test {
public:
    void SetUp() override { Clock::setShared(clock); }
    void TearDown() override
    {
        // Drains pending main-loop work while the manual clock is still shared, so completions
        // queued by the test run before it is unset.
        RunLoop::main().runUntilIdle();
        Clock::setShared(nullptr);
    }
    void settle(double seconds)
    {
        // Draining first lets work queued at the current time, such as deferred stops, run before
        // time moves; the second drain runs callbacks that became due at the new time.
        RunLoop::main().runUntilIdle();
        clock->advance(seconds);
        RunLoop::main().runUntilIdle();
    }
    std::shared_ptr<BasicAnimation> stroke(const char* keyPath, double duration)
    {
        // With linear timing from 0 to 1, the presentation value equals elapsed time over
        // duration; 0.1 s into 0.25 s gives 0.4.
        auto a = BasicAnimation::animationWithKeyPath(keyPath);
        a->setFromValue(0.0);
        a->setToValue(1.0);
        a->setDuration(duration);
        a->setTimingFunction(TimingFunction::Linear);
        return a;
    }
    std::shared_ptr<BasicAnimation> noted(std::shared_ptr<BasicAnimation> a, const std::string& name)
    {
        // The event list is captured as a shared pointer by value, so the completion can still log
        // after the animation outlives the call that built it.
        a->setCompletion([events = events, name](bool finished) { events->push_back(name + (finished ? " finished" : " stopped")); });
        return a;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

constexpr double kPi = M_PI;

} // namespace

TEST(BezierPaths, ArcsSweepTheAskedWayToTheirEndAngle)
{
    struct Case {
        double start, end;
        bool clockwise;
        double sweep;
    };
    const Case cases[] = {
        {-kPi / 2, 0, true, kPi / 2},          // ring quarter 1, grown
        {0, -kPi / 2, false, -kPi / 2},        // ring quarter 1, erased
        {kPi, 3 * kPi / 2, true, kPi / 2},     // quarter 4
        {0, -kPi / 2, true, 3 * kPi / 2},      // the long way round
        {0, 2 * kPi, true, 2 * kPi},           // a full circle
        {0, 5 * kPi, true, 2 * kPi},           // never more than one
        {0, 0, true, 0},
        {kPi / 2, 0, false, -kPi / 2},
    };
    // A clockwise arc sweeps forwards from start to end modulo a full turn, so 0 to -pi/2 goes the
    // long way, 3pi/2, and 5pi is capped at one circle.
    for (const auto& c : cases) {
        auto path = BezierPath::bezierPathWithArcCenter({100, 100}, 10, c.start, c.end, c.clockwise);
        // Each arc path holds a move to the arc's start and the arc element itself.
        ASSERT_EQ(path.elements().size(), 2u);
        const auto& arc = path.elements()[1];
        EXPECT_NEAR(arc.endAngle - arc.startAngle, c.sweep, 1e-12) << c.start << " " << c.end;
        // Length is radius times absolute sweep, e.g. 10 times pi/2 for a quarter.
        EXPECT_NEAR(path.length(), 10 * std::fabs(c.sweep), 1e-9);
    }
}

TEST(BezierPaths, TrimmingCutsLinesAndArcsByLength)
{
    // The check mark: 3-4-5 legs, total length 5 + 10.
    BezierPath mark;
    mark.moveToPoint({0, 0});
    mark.addLineToPoint({3, 4});
    mark.addLineToPoint({9, -4});
    EXPECT_DOUBLE_EQ(mark.length(), 15);
    // A third of 15 is 5, exactly the end of the first leg, so the trimmed path stops at (3, 4).
    const auto firstThird = mark.trimmed(0, 1.0 / 3);
    EXPECT_EQ(firstThird.currentPoint()->x, 3);
    // 0.6 of 15 is 9, which is 4 into the 10-long second leg, 0.4 of the way from x 3 to x 9, so
    // 5.4.
    EXPECT_NEAR(mark.trimmed(0, 0.6).currentPoint()->x, 3 + 0.4 * 6, 1e-12);
    // A tail trimmed from the middle begins with a move to the cut point rather than a line from
    // the origin.
    const auto tail = mark.trimmed(0.6, 1);
    EXPECT_EQ(tail.elements().front().type, BezierPath::ElementType::MoveTo);
    EXPECT_NEAR(tail.elements().front().points[0].x, 5.4, 1e-12);
    EXPECT_TRUE(mark.trimmed(0.5, 0.5).isEmpty());
    // Fractions outside 0 to 1 give back the whole 15-long path.
    EXPECT_EQ(mark.trimmed(-1, 2).length(), 15);

    auto quarter = BezierPath::bezierPathWithArcCenter({0, 0}, 10, -kPi / 2, 0, true);
    // Trimming an arc keeps it an arc with a shortened angle: half of -pi/2 to 0 ends at -pi/4.
    const auto half = quarter.trimmed(0, 0.5);
    ASSERT_EQ(half.elements().back().type, BezierPath::ElementType::Arc);
    EXPECT_NEAR(half.elements().back().endAngle, -kPi / 4, 1e-12);
    EXPECT_NEAR(half.length(), quarter.length() / 2, 1e-9);
}

TEST(BezierPaths, ShapesHaveTheirBounds)
{
    EXPECT_EQ(BezierPath::bezierPathWithRect(Rect::make(1, 2, 3, 4)).bounds(), Rect::make(1, 2, 3, 4));
    const Rect oval = BezierPath::bezierPathWithOvalInRect(Rect::make(0, 0, 72, 72)).bounds();
    // Only the oval's width is checked, and only to within 0.1.
    EXPECT_NEAR(oval.size.width, 72, 0.1);
    const auto rounded = BezierPath::bezierPathWithRoundedRect(Rect::make(0, 0, 100, 40), 50); // radius clamped to 20
    // With radius 20, the straight edges are 100 minus 40, so 60 at top and bottom and none at the
    // sides, and the four corner quarters make one circle of radius 20.
    EXPECT_NEAR(rounded.length(), 2 * 60 + 2 * kPi * 20, 1e-9);
}

TEST_F(Animations, PresentationFollowsTheClockAndTheFillMode)
{
    struct Case {
        const char* name;
        bool removedOnCompletion;
        FillMode fill;
        double after; // strokeEnd shown after the end
        size_t held;  // animations the layer still holds
    };
    const Case cases[] = {
        {"kept, filled forwards: holds the end value", false, FillMode::Forwards, 1.0, 1},
        {"kept, not filled: back to the model value", false, FillMode::Removed, 0.3, 1},
        {"removed on completion: the model value", true, FillMode::Forwards, 0.3, 0},
    };
    for (const auto& c : cases) {
        auto layer = std::make_shared<ShapeLayer>();
        // The model value 0.3 differs from the animation's 0 to 1, so the checks can tell which
        // one is showing.
        layer->setStrokeEnd(0.3);
        auto a = stroke("strokeEnd", 0.25);
        a->setRemovedOnCompletion(c.removedOnCompletion);
        a->setFillMode(c.fill);
        layer->addAnimation(a, "strokeEndAnimation");
        // The animation shows its from value at once, before the clock moves.
        EXPECT_DOUBLE_EQ(layer->presentationScalar("strokeEnd"), 0) << c.name;
        settle(0.1);
        EXPECT_NEAR(layer->presentationScalar("strokeEnd"), 0.4, 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(layer->strokeEnd(), 0.3) << "the model value does not move";
        // 0.1 plus 0.15 lands exactly on the 0.25 s end.
        settle(0.15);
        EXPECT_NEAR(layer->presentationScalar("strokeEnd"), c.after, 1e-9) << c.name;
        EXPECT_EQ(layer->animationCount(), c.held) << c.name;
        EXPECT_EQ(layer->animationForKey("strokeEndAnimation") != nullptr, c.held == 1) << c.name;
    }
}

TEST_F(Animations, RepeatsReversalsAndTimingShapeTheProgress)
{
    struct Case {
        double repeat;
        bool reverses;
        TimingFunction timing;
        double at;
        double expected;
    };
    const Case cases[] = {
        {2, false, TimingFunction::Linear, 1.5, 0.5},     // second cycle, half way
        {0, true, TimingFunction::Linear, 1.5, 0.5},      // on the way back
        {0, true, TimingFunction::Linear, 0.75, 0.75},
        {0, false, TimingFunction::EaseInEaseOut, 0.5, 0.5},
        {0, false, TimingFunction::EaseIn, 0.5, 0.3153568},
        {3.4028235e38, false, TimingFunction::Linear, 1000.25, 0.25}, // forever
    };
    for (const auto& c : cases) {
        auto a = stroke("opacity", 1.0);
        a->setRepeatCount(c.repeat);
        a->setAutoreverses(c.reverses);
        a->setTimingFunction(c.timing);
        auto layer = std::make_shared<Layer>();
        layer->addAnimation(a);
        // The clock moves without draining the loop; the presentation value is read straight from
        // the clock.
        clock->advance(c.at);
        EXPECT_NEAR(layer->presentationScalar("opacity"), c.expected, 1e-6) << c.repeat << " " << c.at;
        // Clears the layer so the next case starts with no running animation.
        layer->removeAllAnimations();
    }
}

TEST_F(Animations, EndsFireInOrderOfTheirTimeAndEveryAnimationStopsOnce)
{
    auto layer = std::make_shared<ShapeLayer>();
    auto parent = std::make_shared<Layer>();
    parent->addSublayer(layer);
    layer->addAnimation(noted(stroke("strokeEnd", 0.5), "slow"), "a");
    layer->addAnimation(noted(stroke("strokeStart", 0.25), "fast"));
    layer->addAnimation(noted(stroke("opacity", 0.25), "replaced"), "b");
    layer->addAnimation(noted(stroke("opacity", 0.25), "replacement"), "b");
    // The running count spans all layers, and the replaced animation no longer counts: slow, fast
    // and replacement remain.
    EXPECT_EQ(Layer::runningAnimationCount(), 3u);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*events, (Events{"replaced stopped"})) << "a replaced animation stops at once, unfinished";
    settle(0.25);
    // Fast and replacement both end at 0.25 s and are logged in the order they were added; slow
    // ends at 0.5 s.
    EXPECT_EQ(*events, (Events{"replaced stopped", "fast finished", "replacement finished"}));
    settle(0.25);
    EXPECT_EQ(*events, (Events{"replaced stopped", "fast finished", "replacement finished", "slow finished"}));
    EXPECT_EQ(Layer::runningAnimationCount(), 0u);

    // The second part stops three animations in three ways: removal by key, detaching the layer,
    // and dropping the last reference to a layer.
    events->clear();
    layer->addAnimation(noted(stroke("strokeEnd", 1), "removed"), "r");
    layer->addAnimation(noted(stroke("strokeEnd", 1), "detached"));
    layer->removeAnimation("r");
    layer->removeFromSuperlayer();
    auto released = std::make_shared<Layer>();
    released->addAnimation(noted(stroke("opacity", 1), "released"));
    // Releasing the only shared pointer to the layer stops its animation.
    released.reset();
    EXPECT_TRUE(events->empty()) << "stops are reported on the main loop, not inside the call";
    settle(2);
    // Stops are logged in the order they happened.
    EXPECT_EQ(*events, (Events{"removed stopped", "detached stopped", "released stopped"}));
    EXPECT_EQ(Layer::runningAnimationCount(), 0u);
}

TEST_F(Animations, MovingAViewKeepsItsAnimationsRemovingItStopsThem)
{
    auto root = std::make_shared<View>(Rect::make(0, 0, 100, 100));
    auto spinner = std::make_shared<View>(Rect::make(0, 0, 20, 20));
    auto other = std::make_shared<View>();
    root->addSubview(spinner);
    root->addSubview(other);
    auto spin = BasicAnimation::animationWithKeyPath("transform.rotation.z");
    spin->setFromValue(0.0);
    // One full turn over 2 s, repeated for as long as the huge repeat count allows.
    spin->setToValue(2 * kPi);
    spin->setDuration(2);
    spin->setTimingFunction(TimingFunction::Linear);
    spin->setRepeatCount(3.4028235e38);
    spin->setRemovedOnCompletion(false);
    spinner->layer()->addAnimation(spin);
    settle(0.5);
    const auto t = spinner->layer()->presentationTransform();
    // At 0.5 s the angle is pi/2, so the transform's a is its cosine, 0, and b its sine, 1.
    EXPECT_NEAR(t.a, 0, 1e-9);
    EXPECT_NEAR(t.b, 1, 1e-9) << "a quarter turn clockwise after 0.5 s";
    // Reordering among siblings keeps the layer's animations.
    root->bringSubviewToFront(spinner);
    EXPECT_EQ(spinner->layer()->animationCount(), 1u);
    // 1000 s is 500 turns, still far inside the repeat count.
    settle(1000);
    EXPECT_EQ(spinner->layer()->animationCount(), 1u) << "turns until removed";
    // Removing the view from its superview strips its animations and returns the presentation
    // transform to identity.
    spinner->removeFromSuperview();
    EXPECT_EQ(spinner->layer()->animationCount(), 0u);
    EXPECT_TRUE(spinner->layer()->presentationTransform().isIdentity());
}

TEST_F(Animations, TransactionCompletionWaitsForEveryAnimationAddedInside)
{
    struct Case {
        const char* name;
        std::function<void(Layer&, Animations&)> inside;
        std::function<void(Layer&)> afterCommit;
        // The completion fires once every animation added inside the transaction has ended, been
        // removed, or lost its layer to detachment; with none, on the next turn.
        double firesAt; // seconds after commit at which the completion has run; -1: at once (next turn)
    };
    const std::vector<Case> cases = {
        {"no animation: next turn", [](Layer&, Animations&) {}, [](Layer&) {}, -1},
        {"one animation: at its end", [](Layer& l, Animations& t) { l.addAnimation(t.stroke("opacity", 0.25)); }, [](Layer&) {}, 0.25},
        {"two animations: at the later end",
         [](Layer& l, Animations& t) {
             l.addAnimation(t.stroke("opacity", 0.25));
             l.addAnimation(t.stroke("cornerRadius", 0.5));
         },
         [](Layer&) {}, 0.5},
        {"kept animation: at its end too",
         [](Layer& l, Animations& t) {
             auto a = t.stroke("opacity", 0.25);
             a->setRemovedOnCompletion(false);
             l.addAnimation(a);
         },
         [](Layer&) {}, 0.25},
        {"detached layer: when detached", [](Layer& l, Animations& t) { l.addAnimation(t.stroke("opacity", 10)); },
         [](Layer& l) { l.removeFromSuperlayer(); }, -1},
        {"removed animation: when removed", [](Layer& l, Animations& t) { l.addAnimation(t.stroke("opacity", 10), "k"); },
         [](Layer& l) { l.removeAnimation("k"); }, -1},
        {"forever: only when removed", [](Layer& l, Animations& t) {
             auto a = t.stroke("opacity", 1);
             a->setRepeatCount(INFINITY);
             l.addAnimation(a, "k");
         },
         [](Layer&) {}, 1e9},
    };
    for (const auto& c : cases) {
        auto parent = std::make_shared<Layer>();
        auto layer = std::make_shared<Layer>();
        parent->addSublayer(layer);
        bool done = false;
        Transaction::begin();
        Transaction::setDisableActions(true);
        Transaction::setCompletionBlock([&] { done = true; });
        c.inside(*layer, *this);
        Transaction::commit();
        c.afterCommit(*layer);
        EXPECT_FALSE(done) << c.name << ": never inside commit";
        // Negative times mean the completion should run on the next loop turn, with no clock
        // advance.
        if (c.firesAt < 0) {
            RunLoop::main().runUntilIdle();
            EXPECT_TRUE(done) << c.name;
        } else {
            // Stops 0.01 s short of the expected time to show the completion has not fired early.
            settle(c.firesAt - 0.01);
            EXPECT_FALSE(done) << c.name;
            settle(0.01);
            // The forever case uses 1e9, above 1e8, so it is expected never to fire here.
            EXPECT_EQ(done, c.firesAt < 1e8) << c.name;
        }
        // The completion captures done by reference; removing the animations and draining lets any
        // pending completion run while done still exists.
        layer->removeAllAnimations();
        RunLoop::main().runUntilIdle();
    }
}

TEST_F(Animations, ChainedStepsRunFromCompletionsAsTheRingErases)
{
    // Three quarters retract one after another: each completion detaches its layer and starts
    // the next erase under the same key, in a new transaction.
    auto preview = std::make_shared<Layer>();
    std::vector<std::shared_ptr<ShapeLayer>> quarters;
    for (int i = 0; i < 4; ++i) {
        auto q = std::make_shared<ShapeLayer>();
        // Quarter i runs clockwise from -pi/2 + i pi/2 to i pi/2, so the four together make a full
        // ring of radius 155.5.
        q->setPath(BezierPath::bezierPathWithArcCenter({0, 0}, 155.5, -kPi / 2 + i * kPi / 2, i * kPi / 2, true));
        preview->addSublayer(q);
        auto grow = stroke("strokeEnd", 0.25);
        grow->setRemovedOnCompletion(false);
        // Kept and filled forwards, each quarter keeps showing its fully grown stroke after 0.25
        // s.
        grow->setFillMode(FillMode::Forwards);
        q->addAnimation(grow, "strokeEndAnimation");
        quarters.push_back(q);
    }
    settle(0.25);
    int drawn = 4;
    // erase(k) retracts quarters[k-1] by animating strokeStart under the grow animation's key,
    // replacing it; its completion lowers drawn, detaches the layer and chains only while k is
    // above 2, so quarters 4, 3 and 2 go and quarter 1 stays.
    std::function<void(int)> erase = [&](int k) {
        auto layer = quarters[k - 1];
        Transaction::begin();
        Transaction::setDisableActions(true);
        // k and layer are captured by value because erase's own parameter and local are gone when
        // the completion runs.
        Transaction::setCompletionBlock([&, k, layer] {
            drawn = k - 1;
            layer->removeFromSuperlayer();
            if (k > 2)
                erase(k - 1);
        });
        auto a = stroke("strokeStart", 0.25);
        a->setRemovedOnCompletion(false);
        a->setFillMode(FillMode::Forwards);
        layer->addAnimation(a, "strokeEndAnimation");
        Transaction::commit();
    };
    erase(4);
    EXPECT_EQ(quarters[3]->animationForKey("strokeEndAnimation")->keyPath(), "strokeStart") << "replaced under its key";
    settle(0.125);
    // Halfway through the erase, strokeStart is 0.5, so the stroked path is half of the quarter's
    // length.
    EXPECT_NEAR(quarters[3]->presentationStrokedPath().length(), quarters[3]->path()->length() / 2, 1e-6);
    std::vector<int> seen;
    // Samples at 0.25, 0.375, 0.5 and 0.625 s after the first erase; each erase lasts 0.25 s, so
    // drawn drops at 0.25 and at 0.5.
    for (int i = 0; i < 4; ++i) {
        settle(0.125);
        seen.push_back(drawn);
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 3, 2, 2}));
    // By 0.875 s the third erase, started at 0.5 s, has ended at 0.75 s.
    settle(0.25);
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(preview->sublayers().size(), 1u);
    EXPECT_EQ(preview->sublayers()[0], quarters[0]);
}

TEST_F(Animations, ViewAnimationsApplyAtOnceAndCompleteAfterTheirTime)
{
    auto bar = std::make_shared<View>();
    bool done = false;
    // A 0.3 s delay plus a 0.3 s duration puts the completion at 0.6 s.
    View::animateWithDuration(0.3, 0.3, ViewAnimationOptions::CurveEaseOut, [&] { bar->setHidden(true); },
                              [&](bool finished) { done = finished; });
    // The change inside the block reaches the model at once.
    EXPECT_TRUE(bar->isHidden());
    settle(0.59);
    EXPECT_FALSE(done);
    settle(0.01);
    EXPECT_TRUE(done);

    // The begin and commit form records the animation's name and duration, and its changes also
    // reach the model at once.
    View::beginAnimations("fadeIn");
    View::setAnimationDuration(0.35);
    bar->setAlpha(0.6);
    View::commitAnimations();
    EXPECT_DOUBLE_EQ(bar->alpha(), 0.6);
    EXPECT_EQ(View::lastCommittedAnimationName(), "fadeIn");
    EXPECT_DOUBLE_EQ(View::lastCommittedAnimationDuration(), 0.35);
}

TEST(Filters, GaussianBlurByNameKeepsTheInputExtent)
{
    // An unknown filter name gives no filter.
    EXPECT_EQ(Filter::filterWithName("CIColorInvert"), nullptr);
    auto blur = Filter::filterWithName("CIGaussianBlur");
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->outputImage(), nullptr) << "no input image yet";
    // An opaque white 40 by 30 image at 4 bytes a pixel, with 160 bytes per row.
    std::vector<uint8_t> pixels(40 * 30 * 4, 255);
    auto image = Image::make(40, 30, pixels, 160, 2.0);
    // setValue rejects a value of the wrong kind for a key and any key the filter does not know.
    EXPECT_FALSE(blur->setValue(10.0, kCIInputImageKey)) << "wrong kind";
    EXPECT_FALSE(blur->setValue(image, "inputAngle")) << "unknown key";
    EXPECT_TRUE(blur->setValue(image, kCIInputImageKey));
    EXPECT_TRUE(blur->setValue(2.0, kCIInputRadiusKey));
    auto out = blur->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), 40);
    EXPECT_EQ(out->height(), 30);
    // The output keeps the input's pixel extent but reports scale 1, although the input's scale
    // was 2.
    EXPECT_EQ(out->scale(), 1);
    EXPECT_LT(out->pixelAt(0, 0)[3], 255) << "fades towards transparent at the edge";
    // At the centre every sample is opaque, so alpha stays 255.
    EXPECT_EQ(out->pixelAt(20, 15)[3], 255);
}
