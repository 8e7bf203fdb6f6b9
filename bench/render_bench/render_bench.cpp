// Cost of one picture of a capture-screen-like tree (white page, circular camera still, the
// four-quarter ring, prompt and message labels, two buttons) at the screen scales, of the
// Pango measure behind labels, and of the crop of a rendered screen.
#include "Platform/Graphics/Image.hpp"
#include "Platform/UI/BezierPath.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/Renderer.hpp"
#include "Platform/UI/ShapeLayer.hpp"
#include "Platform/UI/TextLayout.hpp"
#include "Platform/UI/View.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace ombrix;

namespace {

// Builds a 640 x 480 RGBA test picture with a row stride of 640 * 4 bytes. Red rises across the
// columns as column / 3 (0 to 213), green rises down the rows as row / 2 (0 to 239), blue stays
// 128 and alpha is opaque. For example, pixel 1281 is column 1 and row 2, so it gets red 0 and
// green 1.
ImageRef cameraFrame()
{
    std::vector<uint8_t> px(640 * 480 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<uint8_t>(i / 4 % 640 / 3);
        px[i + 1] = static_cast<uint8_t>(i / 4 / 640 / 2);
        px[i + 2] = 128;
        px[i + 3] = 255;
    }
    return Image::make(640, 480, px, 640 * 4);
}

// The camera layer's 256-point square at (59.5, 169) has its centre at (187.5, 297), and the ring
// arcs share that centre. A corner radius of 128 is half the side, so with masksToBounds the still
// is clipped to a circle. The ring's radius of 155.5 leaves a gap of 27.5 points outside it.
std::shared_ptr<View> captureScreen()
{
    auto root = std::make_shared<View>(Rect::make(0, 0, 375, 667));
    root->setBackgroundColor(Color::whiteColor());
    auto camera = std::make_shared<Layer>();
    camera->setFrame(Rect::make(59.5, 169, 256, 256));
    camera->setCornerRadius(128);
    camera->setMasksToBounds(true);
    camera->setContents(cameraFrame());
    camera->setContentsGravity(ContentMode::ScaleAspectFill);
    root->layer()->addSublayer(camera);
    // Quarter k runs from -π/2 + kπ/2 to kπ/2, one quarter turn each; k = 0 goes from the top to
    // the right. Each layer's frame is the root's frame at the origin, so the path's points are in
    // the root's coordinates.
    for (int k = 0; k < 4; ++k) {
        auto quarter = std::make_shared<ShapeLayer>();
        quarter->setFrame(root->frame());
        quarter->setFillColor(Color::clearColor());
        quarter->setStrokeColor(Color::fromRGB255(255, 128, 48));
        quarter->setLineWidth(5);
        quarter->setLineCap(LineCap::Round);
        quarter->setPath(BezierPath::bezierPathWithArcCenter({187.5, 297}, 155.5, -M_PI / 2 + k * M_PI / 2, k * M_PI / 2, true));
        root->layer()->addSublayer(quarter);
    }
    auto prompt = std::make_shared<Label>(Rect::make(64, 70, 241, 33));
    prompt->setFont(Font::fontWithName("PingFangSC-Regular", 24));
    prompt->setTextAlignment(TextAlignment::Center);
    prompt->setAdjustsFontSizeToFitWidth(true);
    prompt->setText("将脸移入框内，眨眨眼");
    root->addSubview(prompt);
    // A corner radius of 20 is half the 40-point height, and clipping turns the label into a pill.
    auto message = std::make_shared<Label>(Rect::make(114, 388, 148, 40));
    message->setBackgroundColor(Color::fromRGB255(255, 128, 48));
    message->setCornerRadius(20);
    message->setClipsToBounds(true);
    message->setTextColor(Color::whiteColor());
    message->setTextAlignment(TextAlignment::Center);
    message->setText("请靠近一点");
    root->addSubview(message);
    // The buttons are 44 points wide at x 16 and x 315, and 315 + 44 = 359 leaves the same
    // 16-point margin on the right of the 375-point page.
    for (double x : {16.0, 315.0}) {
        auto button = Button::buttonWithType(ButtonType::Custom);
        button->setFrame(Rect::make(x, 32, 44, 44));
        button->setBackgroundColor(Color::fromRGB255(10, 35, 61));
        root->addSubview(button);
    }
    return root;
}

// The tree is built once outside the loop, so only renderLayer is timed, at the scale given by Arg
// 1, 2 or 3.
void BM_RenderCaptureScreen(benchmark::State& state)
{
    Renderer::install();
    auto root = captureScreen();
    const double scale = static_cast<double>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Renderer::renderLayer(*root->layer(), {375, 667}, scale, true));
}
BENCHMARK(BM_RenderCaptureScreen)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_MeasurePrompt(benchmark::State& state)
{
    // The text is measured against an unbounded width.
    const Font font = Font::fontWithName("PingFangSC-Regular", 24);
    for (auto _ : state)
        benchmark::DoNotOptimize(TextLayout::measure("将脸移入框内，眨眨眼", font, INFINITY, 1));
}
BENCHMARK(BM_MeasurePrompt)->Unit(benchmark::kMicrosecond);

// The screen is rendered once at scale 3. The crop rectangle is the camera circle's bounds in
// those pixels: 59.5 * 3 = 178.5, 169 * 3 = 507 and 256 * 3 = 768.
void BM_CropRenderedScreen(benchmark::State& state)
{
    auto root = captureScreen();
    auto shot = Renderer::renderLayer(*root->layer(), {375, 667}, 3, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(Renderer::cropImage(shot, Rect::make(178.5, 507, 768, 768)));
}
BENCHMARK(BM_CropRenderedScreen)->Unit(benchmark::kMicrosecond);

} // namespace
