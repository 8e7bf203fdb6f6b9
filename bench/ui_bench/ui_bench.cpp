// What the window host and the renderer pay per frame on the view tree: a hit test through a
// screen-sized tree, the presentation value of an animated stroke, the cut of a ring quarter at
// its stroke end, and one change of the tree (generation bump with an observer).

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/ShapeLayer.hpp"
#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewTree.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace ombrix;

namespace {

// A capture-screen-like tree: 21 marker views, a full-screen preview, labels and two buttons,
// each button with its content views.
std::shared_ptr<View> captureLikeTree()
{
    auto root = std::make_shared<View>(Rect::make(0, 0, 375, 812));
    for (int i = 0; i < 21; ++i)
        root->addSubview(std::make_shared<View>(Rect::make(i * 10, i * 10, 5, 5)));
    root->addSubview(std::make_shared<View>(Rect::make(0, 0, 375, 812)));
    for (int i = 0; i < 2; ++i) {
        auto label = std::make_shared<Label>(Rect::make(64, 70 + i * 318, 241, 33));
        label->setText("将脸移入框内，眨眨眼");
        root->addSubview(label);
    }
    for (double x : {16.0, 315.0}) {
        auto button = std::make_shared<Button>(Rect::make(x, 32, 44, 44));
        button->setTitle("X", ControlState::Normal);
        root->addSubview(button);
    }
    return root;
}

void BM_HitTestTopLeftButton(benchmark::State& state)
{
    auto root = captureLikeTree();
    for (auto _ : state)
        benchmark::DoNotOptimize(root->hitTest({30, 50}));
}
BENCHMARK(BM_HitTestTopLeftButton);

void BM_PresentationStrokedQuarter(benchmark::State& state)
{
    auto clock = std::make_shared<ManualClock>();
    Clock::setShared(clock);
    auto quarter = std::make_shared<ShapeLayer>();
    quarter->setPath(BezierPath::bezierPathWithArcCenter({187.5, 297}, 155.5, -M_PI / 2, 0, true));
    auto grow = BasicAnimation::animationWithKeyPath("strokeEnd");
    grow->setFromValue(0.0);
    grow->setToValue(1.0);
    grow->setTimingFunction(TimingFunction::Linear);
    quarter->addAnimation(grow, "strokeEndAnimation");
    clock->advance(0.1);
    for (auto _ : state)
        benchmark::DoNotOptimize(quarter->presentationStrokedPath());
    quarter->removeAllAnimations();
    Clock::setShared(nullptr);
}
BENCHMARK(BM_PresentationStrokedQuarter);

void BM_TreeChangeWithObserver(benchmark::State& state)
{
    auto view = std::make_shared<View>();
    size_t told = 0;
    const auto id = ViewTree::addObserver([&] { ++told; });
    double alpha = 0;
    for (auto _ : state) {
        alpha = alpha > 0.5 ? 0 : alpha + 0.01;
        view->setAlpha(alpha);
    }
    benchmark::DoNotOptimize(told);
    ViewTree::removeObserver(id);
}
BENCHMARK(BM_TreeChangeWithObserver);

} // namespace
