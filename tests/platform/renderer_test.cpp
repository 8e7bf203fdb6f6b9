// The renderer and the Pango text layout: pixels at chosen points of drawn trees. Every picture is
// also written to <build>/screens/ to be looked at.
#include "Platform/Graphics/Image.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/Animation.hpp"
#include "Platform/UI/BezierPath.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/ShapeLayer.hpp"
#include "Platform/UI/ViewRendering.hpp"
#include "Platform/UI/ImageView.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/ProgressView.hpp"
#include "Platform/UI/Renderer.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/TextLayout.hpp"
#include "Platform/UI/View.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

// Writes the picture as a PNG only when the build defines OMBRIX_SCREENS_DIR; otherwise it does
// nothing. A null image writes nothing.
void savePicture(const std::string& name, const ImageRef& image)
{
#ifdef OMBRIX_SCREENS_DIR
    if (!image)
        return;
    std::filesystem::create_directories(OMBRIX_SCREENS_DIR);
    auto png = PNGRepresentation(image);
    std::ofstream(std::string(OMBRIX_SCREENS_DIR) + "/" + name + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
#else
    (void)name;
    (void)image;
#endif
}

struct RGBA {
    int r, g, b, a;
};

RGBA pixel(const ImageRef& image, double xPoints, double yPoints)
{
    // Converts points to pixels by multiplying by the image's scale and truncating. For example,
    // (35, 35) at scale 2 reads pixel (70, 70).
    const int x = static_cast<int>(xPoints * image->scale()), y = static_cast<int>(yPoints * image->scale());
    const uint8_t* p = image->pixelAt(x, y);
    if (!p)
        return {-1, -1, -1, -1};
    return {p[0], p[1], p[2], p[3]};
}

bool near(RGBA got, RGBA want, int tolerance = 3)
{
    // Every one of the four channels must lie within the tolerance. The default 3 absorbs rounding
    // from scaling and blending.
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance
        && std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

std::string str(RGBA c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a) + ")";
}

// Pixels within the rectangle (points) that differ from `background` by more than a little.
int inkedPixels(const ImageRef& image, const Rect& r, RGBA background)
{
    int count = 0;
    const double s = image->scale();
    // The pixel bounds are the rectangle's origin and far edge times the scale, truncated.
    // Tolerance 40 keeps antialiased fringes close to the background colour from counting as ink.
    for (int y = static_cast<int>(r.origin.y * s); y < static_cast<int>((r.origin.y + r.size.height) * s); ++y)
        for (int x = static_cast<int>(r.origin.x * s); x < static_cast<int>((r.origin.x + r.size.width) * s); ++x) {
            const uint8_t* p = image->pixelAt(x, y);
            if (p && !near({p[0], p[1], p[2], p[3]}, background, 40))
                ++count;
        }
    return count;
}

// Builds a w x h image of one colour with packed rows of 4 bytes per pixel, in R, G, B, A order,
// tagged with the given scale.
ImageRef solidImage(int w, int h, RGBA c, double scale = 1)
{
    std::vector<uint8_t> px;
    for (int i = 0; i < w * h; ++i)
        px.insert(px.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)});
    return Image::make(w, h, px, static_cast<size_t>(w) * 4, scale);
}

std::shared_ptr<View> box(double x, double y, double w, double h, Color c)
{
    auto v = std::make_shared<View>(Rect::make(x, y, w, h));
    v->setBackgroundColor(c);
    return v;
}

// Every test runs with a 375 x 667 main screen at scale 2 and a ManualClock, so animation states
// depend only on clock->advance. TearDown drains the main run loop and resets both.
class RendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Screen::mainScreen().configure({375, 667}, 2);
        Clock::setShared(clock);
    }
    void TearDown() override
    {
        RunLoop::main().runUntilIdle();
        Clock::setShared(nullptr);
        Screen::mainScreen().reset();
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

// Colours are given as R, G, B, A from 0 to 255, the order pixel() reads them in.
constexpr RGBA kWhite{255, 255, 255, 255};
constexpr RGBA kRed{255, 0, 0, 255};
constexpr RGBA kBlue{0, 0, 255, 255};

} // namespace

TEST_F(RendererTest, ViewLookIsDrawnWhereTheTreeSaysAndNowhereElse)
{
    auto root = box(0, 0, 200, 200, Color::whiteColor());
    root->addSubview(box(10, 10, 50, 50, Color::redColor()));                 // plain
    auto hidden = box(70, 10, 50, 50, Color::redColor());
    hidden->setHidden(true);
    hidden->addSubview(box(0, 0, 20, 20, Color::blueColor()));                // hidden with its parent
    root->addSubview(hidden);
    auto faded = box(130, 10, 50, 50, Color::blueColor());
    faded->setAlpha(0.5);
    root->addSubview(faded);
    auto disc = box(10, 70, 100, 100, Color::blueColor());
    disc->setCornerRadius(50);
    disc->setClipsToBounds(true);
    disc->addSubview(box(0, 0, 100, 100, Color::redColor()));                 // clipped to the disc
    root->addSubview(disc);
    auto open = box(120, 70, 40, 40, Color::blueColor());                     // a child reaching out
    open->addSubview(box(30, 30, 30, 30, Color::redColor()));
    root->addSubview(open);
    auto broken = box(0, 0, 10, 10, Color::blueColor());
    root->addSubview(broken);
    // A NaN centre makes the frame unusable. Before this call the box sat at (0, 0), which is why
    // (5, 5) is checked as white below.
    broken->setCenter({NAN, 5}); // skipped alone; the views after it still draw
    auto moved = box(0, 0, 20, 20, Color::redColor());
    root->addSubview(moved);
    moved->setCenter({180, 180});                                             // frame (170, 170, 20, 20)

    // 200 points at scale 2 give a 400-pixel-wide image.
    auto image = Renderer::renderLayer(*root->layer(), root->bounds().size, 2, true);
    ASSERT_TRUE(image);
    savePicture("renderer_look", image);
    EXPECT_EQ(image->width(), 400);
    EXPECT_EQ(image->scale(), 2);

    // Probe points are in points. Blue at half alpha over white gives 255 x 0.5 ≈ 127 in red and
    // green and 255 in blue. (13, 73) lies inside the disc's square but about 66 points from the
    // centre (60, 120), outside the radius of 50. (165, 115) lies in the child at (150..180,
    // 100..130), past the 120..160 edge of its parent.
    const struct {
        const char* what;
        Point at;
        RGBA want;
    } cases[] = {
        {"plain box", {35, 35}, kRed},
        {"outside every box", {65, 35}, kWhite},
        {"hidden box", {95, 35}, kWhite},
        {"child of a hidden box", {75, 15}, kWhite},
        {"half-transparent blue over white", {155, 35}, {127, 127, 255, 255}},
        {"disc centre shows its clipped child", {60, 120}, kRed},
        {"disc corner is cut away", {13, 73}, kWhite},
        {"unclipped child reaches out", {165, 115}, kRed},
        {"moved by its centre", {180, 180}, kRed},
        {"old place of the moved box", {5, 5}, kWhite},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(near(pixel(image, c.at.x, c.at.y), c.want, 3)) << c.what << ": " << str(pixel(image, c.at.x, c.at.y));
}

TEST_F(RendererTest, GroupOpacityCompositesTheSubtreeOnce)
{
    // Two overlapping opaque children under a half-transparent parent: the overlap shows only the
    // top child at half strength, not a mix of both.
    auto root = box(0, 0, 100, 100, Color::whiteColor());
    auto group = std::make_shared<View>(Rect::make(0, 0, 100, 100));
    // The group is drawn as a whole first and then faded: at (50, 50) blue covers red, and halving
    // that over white gives (127, 127, 255). Fading each child on its own would leave (127, 63,
    // 191) there, because half the red would show through.
    group->setAlpha(0.5);
    group->addSubview(box(0, 0, 60, 60, Color::redColor()));
    group->addSubview(box(40, 40, 60, 60, Color::blueColor()));
    root->addSubview(group);
    auto image = Renderer::renderLayer(*root->layer(), {100, 100}, 1, true);
    savePicture("renderer_group_opacity", image);
    EXPECT_TRUE(near(pixel(image, 50, 50), {127, 127, 255, 255})) << str(pixel(image, 50, 50));
    EXPECT_TRUE(near(pixel(image, 20, 20), {255, 127, 127, 255})) << str(pixel(image, 20, 20));
}

namespace {

// What drawRange paints of `root` at scale 1, on a transparent picture.
ImageRef paintRange(const Layer& root, Size size, const Layer* after, const Layer* before)
{
    // Draws with drawRange directly onto a transparent ARGB32 surface at scale 1, with no
    // background, and repacks the result as R, G, B, A bytes.
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    Renderer::drawRange(cr, root, after, before);
    cairo_destroy(cr);
    // Flushes before reading the surface memory, so all of cairo's drawing is in it.
    cairo_surface_flush(surface);
    std::vector<uint8_t> rgba;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Cairo keeps each pixel as a native 32-bit word with alpha in the top byte and
            // premultiplied colour. The shifts therefore give R, G, B and A whatever the machine's
            // byte order.
            const uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
        }
    cairo_surface_destroy(surface);
    return Image::make(w, h, std::move(rgba), static_cast<size_t>(w) * 4);
}

// `top` over `bottom` (both premultiplied), as a display composites stacked layers.
ImageRef over(const ImageRef& top, const ImageRef& bottom)
{
    // Premultiplied "over": each channel is top + bottom x (255 - top alpha) / 255, rounded by
    // adding 127 before the division. Top alpha 0 leaves bottom unchanged, and alpha 255 gives
    // top. Both images must be the same size.
    std::vector<uint8_t> out(bottom->pixels());
    const auto& t = top->pixels();
    for (size_t i = 0; i < out.size(); i += 4) {
        const int a = t[i + 3];
        for (size_t c = 0; c < 4; ++c)
            out[i + c] = uint8_t(t[i + c] + (out[i + c] * (255 - a) + 127) / 255);
    }
    return Image::make(bottom->width(), bottom->height(), std::move(out), bottom->bytesPerRow());
}

} // namespace

TEST_F(RendererTest, RangesCutAtALayerDrawWhatLiesBelowAndAboveIt)
{
    // Painter's order: white root, blue clipping card with a green border drawn after its
    // content, red box, the cut, yellow box (spilling out of the card, so clipped), then a black
    // box above everything.
    auto root = box(0, 0, 200, 200, Color::whiteColor());
    auto card = box(20, 20, 160, 120, Color::blueColor());
    card->setClipsToBounds(true);
    card->layer()->setBorderWidth(4);
    card->layer()->setBorderColor(Color::greenColor());
    card->addSubview(box(10, 10, 40, 40, Color::redColor()));
    // cut has no colour of its own, so it paints nothing; it only marks the place in painting
    // order where below stops and above starts.
    auto cut = std::make_shared<View>(Rect::make(60, 10, 40, 40));
    card->addSubview(cut);
    auto yellow = box(100, 60, 100, 100, Color::yellowColor());
    card->addSubview(yellow);
    root->addSubview(card);
    auto black = box(150, 150, 40, 40, Color::blackColor());
    root->addSubview(black);
    const Size size{200, 200};

    // A null bound means no limit at that end: after = nullptr starts at the first layer, and
    // before = nullptr runs to the last.
    const auto whole = paintRange(*root->layer(), size, nullptr, nullptr);
    const auto below = paintRange(*root->layer(), size, nullptr, cut->layer().get());
    const auto above = paintRange(*root->layer(), size, cut->layer().get(), nullptr);
    savePicture("renderer_range_below", below);
    savePicture("renderer_range_above", above);
    constexpr RGBA kClear{0, 0, 0, 0}, kYellow{255, 255, 0, 255}, kGreen{0, 255, 0, 255}, kBlack{0, 0, 0, 255};
    // The card's border is painted after its children, so it falls in the above range. above still
    // clips the yellow box to the card, leaving (190, 170) clear, so a range keeps the clipping of
    // ancestors whose own paint lies outside it.
    struct Spot {
        const char* what;
        Point at;
        RGBA below, above;
    } spots[] = {
        {"root background", {5, 5}, kWhite, kClear},
        {"card", {100, 50}, kBlue, kClear},
        {"red box", {40, 40}, kRed, kClear},
        {"yellow box inside the card", {150, 100}, kBlue, kYellow},
        {"yellow box clipped by the card", {190, 170}, kWhite, kClear},
        {"card border", {21, 80}, kBlue, kGreen},
        {"black box", {170, 170}, kWhite, kBlack},
    };
    for (const auto& spot : spots) {
        EXPECT_TRUE(near(pixel(below, spot.at.x, spot.at.y), spot.below)) << spot.what << " below: " << str(pixel(below, spot.at.x, spot.at.y));
        EXPECT_TRUE(near(pixel(above, spot.at.x, spot.at.y), spot.above)) << spot.what << " above: " << str(pixel(above, spot.at.x, spot.at.y));
    }
    // The two stretches, stacked, make up the whole picture.
    const auto stacked = over(above, below);
    int differing = 0;
    for (size_t i = 0; i < whole->pixels().size(); ++i)
        differing += std::abs(int(whole->pixels()[i]) - int(stacked->pixels()[i])) > 2;
    EXPECT_EQ(differing, 0);

    // A range ending at a layer before it starts, and one starting after the last layer, are
    // empty; a cut that is not in the tree leaves the whole picture below it.
    EXPECT_TRUE(near(pixel(paintRange(*root->layer(), size, black->layer().get(), nullptr), 170, 170), kClear));
    EXPECT_TRUE(near(pixel(paintRange(*root->layer(), size, nullptr, root->layer().get()), 5, 5), kClear));
    auto stray = std::make_shared<View>(Rect::make(0, 0, 10, 10));
    // A cut outside the tree is never reached: "before stray" gets everything, black included, and
    // "after stray" gets nothing.
    EXPECT_TRUE(near(pixel(paintRange(*root->layer(), size, nullptr, stray->layer().get()), 170, 170), kBlack));
    EXPECT_TRUE(near(pixel(paintRange(*root->layer(), size, stray->layer().get(), nullptr), 170, 170), kClear));
}

TEST_F(RendererTest, ImagesArePlacedByTheirContentMode)
{
    // A 2:1 red image in 100 x 100 boxes over blue.
    const auto red = solidImage(40, 20, kRed);
    // The 40 x 20 image goes into a 100 x 100 view. AspectFit scales by 2.5 to 100 x 50 at y
    // 25..75. AspectFill scales by 5 to 200 x 100 at x -50..150, clipped. Center keeps 40 x 20 at
    // (30..70, 40..60). TopLeft keeps it at (0..40, 0..20).
    const struct {
        ContentMode mode;
        Point probe;
        RGBA want;
    } cases[] = {
        {ContentMode::ScaleToFill, {50, 5}, kRed},      // stretched: fills the top
        {ContentMode::ScaleAspectFit, {50, 10}, kBlue},  // letterboxed: 25 ... 75
        {ContentMode::ScaleAspectFit, {50, 30}, kRed},
        {ContentMode::ScaleAspectFill, {5, 50}, kRed},   // covers: overflow to the sides
        {ContentMode::Center, {50, 50}, kRed},          // 40 x 20 in the middle
        {ContentMode::Center, {20, 50}, kBlue},
        {ContentMode::TopLeft, {5, 5}, kRed},
        {ContentMode::TopLeft, {50, 50}, kBlue},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto root = box(0, 0, 100, 100, Color::blueColor());
        auto view = std::make_shared<ImageView>(Rect::make(0, 0, 100, 100));
        view->setImage(red);
        view->setContentMode(c.mode);
        root->addSubview(view);
        auto image = Renderer::renderLayer(*root->layer(), {100, 100}, 1, true);
        // n numbers the saved pictures, since the same mode appears in more than one case.
        savePicture("renderer_content_mode_" + std::to_string(n++), image);
        EXPECT_TRUE(near(pixel(image, c.probe.x, c.probe.y), c.want, 3))
            << static_cast<int>(c.mode) << " at " << c.probe.x << "," << c.probe.y << ": " << str(pixel(image, c.probe.x, c.probe.y));
    }
}

TEST_F(RendererTest, PreviewLayerShowsItsLatestFrameInACircle)
{
    // The camera preview: a plain layer whose contents is the newest frame (4:3), filling a
    // circle with the overflow cut off.
    auto root = box(0, 0, 120, 120, Color::whiteColor());
    auto preview = std::make_shared<Layer>();
    preview->setFrame(Rect::make(10, 10, 100, 100));
    preview->setCornerRadius(50);
    preview->setMasksToBounds(true);
    preview->setContentsGravity(ContentMode::ScaleAspectFill);
    root->layer()->addSublayer(preview);
    preview->setContents(solidImage(64, 48, kRed));
    // 64 x 48 filled into 100 x 100 scales by 100 / 48 to about 133 x 100, so the full height from
    // y 10 to 110 is covered. (14, 14) lies about 65 points from the centre (60, 60), outside the
    // radius of 50.
    auto first = Renderer::renderLayer(*root->layer(), root->bounds().size, 2, true);
    // Setting new contents is enough for the next render to show them; no run loop turn comes in
    // between.
    preview->setContents(solidImage(64, 48, kBlue));
    auto next = Renderer::renderLayer(*root->layer(), root->bounds().size, 2, true);
    savePicture("renderer_preview", next);
    EXPECT_TRUE(near(pixel(first, 60, 60), kRed));
    EXPECT_TRUE(near(pixel(first, 60, 12), kRed)) << "aspect fill covers the top of the circle";
    EXPECT_TRUE(near(pixel(first, 14, 14), kWhite)) << "outside the circle";
    EXPECT_TRUE(near(pixel(next, 60, 60), kBlue)) << "the newest frame";
}

TEST_F(RendererTest, LabelTextIsInkedInsideItsFrameAndAligned)
{
    auto root = box(0, 0, 300, 200, Color::whiteColor());
    const struct {
        TextAlignment alignment;
        double y;
    } rows[] = {{TextAlignment::Left, 10}, {TextAlignment::Center, 70}, {TextAlignment::Right, 130}};
    for (const auto& row : rows) {
        auto label = std::make_shared<Label>(Rect::make(20, row.y, 260, 40));
        label->setFont(Font::fontWithName("PingFangSC-Regular", 24));
        label->setTextColor(Color::blackColor());
        label->setTextAlignment(row.alignment);
        label->setText("请眨眨眼");
        root->addSubview(label);
    }
    auto image = Renderer::renderLayer(*root->layer(), root->bounds().size, 2, true);
    savePicture("renderer_labels", image);

    for (const auto& row : rows) {
        const Rect frame = Rect::make(20, row.y, 260, 40);
        // Four characters of 24 points: the left, middle or right 100 points hold the ink.
        const Rect left = Rect::make(20, row.y, 100, 40), middle = Rect::make(100, row.y, 100, 40),
                   right = Rect::make(180, row.y, 100, 40);
        // The three 100-point bands overlap, and each row is measured over its own 40-point
        // height.
        const int inLeft = inkedPixels(image, left, kWhite), inMiddle = inkedPixels(image, middle, kWhite),
                  inRight = inkedPixels(image, right, kWhite);
        EXPECT_GT(inkedPixels(image, frame, kWhite), 500) << row.y;
        if (row.alignment == TextAlignment::Left) {
            // The + 1 keeps the check meaningful when the right band has no ink: the left band
            // then still needs more than 10 inked pixels.
            EXPECT_GT(inLeft, 10 * (inRight + 1)) << inLeft << " " << inRight;
        } else if (row.alignment == TextAlignment::Right) {
            EXPECT_GT(inRight, 10 * (inLeft + 1)) << inLeft << " " << inRight;
        } else {
            // Centred text must put more ink in the middle band than in both side bands together.
            EXPECT_GT(inMiddle, inLeft + inRight) << inLeft << " " << inMiddle << " " << inRight;
        }
    }
    // Nothing outside the labels' frames.
    EXPECT_EQ(inkedPixels(image, Rect::make(0, 0, 20, 200), kWhite), 0);
    EXPECT_EQ(inkedPixels(image, Rect::make(0, 170, 300, 30), kWhite), 0);
}

TEST_F(RendererTest, PillLabelDrawsWhiteTextOnItsRoundedBackground)
{
    auto root = box(0, 0, 375, 100, Color::whiteColor());
    auto head = std::make_shared<Label>(Rect::make(114, 30, 148, 40));
    head->setFont(Font::systemFontOfSize(20));
    head->setTextAlignment(TextAlignment::Center);
    head->setTextColor(Color::whiteColor());
    head->setBackgroundColor(Color::fromRGB255(255, 128, 48));
    head->setCornerRadius(20);
    head->setClipsToBounds(true);
    head->setText("请靠近一点");
    root->addSubview(head);
    auto image = Renderer::renderLayer(*root->layer(), root->bounds().size, 3, true);
    savePicture("renderer_head_message", image);
    const RGBA orange{255, 128, 48, 255};
    // (120, 50) is inside the pill at mid-height, past the rounding. (115, 31) is about 27 points
    // from the corner arc's centre (134, 50), beyond the radius of 20, so the white root shows
    // there.
    EXPECT_TRUE(near(pixel(image, 120, 50), orange)) << str(pixel(image, 120, 50));
    EXPECT_TRUE(near(pixel(image, 115, 31), kWhite)) << "rounded corner: " << str(pixel(image, 115, 31));
    int white = 0;
    // At scale 3 the loop walks every pixel of the 140..236 x 40..60 point band and divides by 3
    // to get back to points. The background there is orange, so near-white pixels can only be
    // text.
    for (int x = 140 * 3; x < 236 * 3; ++x)
        for (int y = 40 * 3; y < 60 * 3; ++y)
            white += near(pixel(image, x / 3.0, y / 3.0), kWhite, 40);
    EXPECT_GT(white, 300) << "the text is inked in white";
}

TEST_F(RendererTest, ChinesePromptsHaveAGlyphForEveryCharacter)
{
    const char* prompts[] = {"请眨眨眼", "请张张嘴", "请缓慢点头", "请缓慢摇头", "请正对屏幕", "光线太暗",
                             "请避免以下操作,来提升刷脸成功率", "避免光线昏暗", "不遮挡脸部", "不仰头/低头",
                             "确定", "重新认证", "Face ID 123"};
    for (const char* p : prompts) {
        // unknownGlyphCount counts the characters that lay out as an unknown glyph in the given
        // font; every prompt must have none in both faces.
        EXPECT_EQ(TextLayout::unknownGlyphCount(p, Font::fontWithName("PingFangSC-Regular", 14)), 0) << p;
        EXPECT_EQ(TextLayout::unknownGlyphCount(p, Font::fontWithName("PingFangSC-Medium", 18)), 0) << p;
    }
    // The count does see missing glyphs: Egyptian hieroglyphs are not in any installed face.
    EXPECT_GT(TextLayout::unknownGlyphCount("\xF0\x93\x80\x80", Font::systemFontOfSize(14)), 0);
}

TEST_F(RendererTest, PangoMeasuresLabelsAndShrinksTextToFit)
{
    // From here on Label::measureText goes through Pango. The test clears the measurer again at
    // its end, so later tests do not inherit it.
    TextLayout::installAsLabelMeasurer();
    const Font font = Font::fontWithName("PingFangSC-Regular", 24);
    // The width INFINITY means no wrapping. The last argument is the line limit; the 0 below lets
    // the text take as many lines as it needs.
    const Size one = Label::measureText("眨", font, INFINITY, 1);
    const Size four = Label::measureText("眨眨眨眨", font, INFINITY, 1);
    EXPECT_NEAR(one.width, 24, 2);                  // a CJK glyph is one em wide
    EXPECT_NEAR(four.width, 4 * one.width, 4);
    EXPECT_GE(one.height, 24);
    EXPECT_EQ(Label::measureText("", font, INFINITY, 1), (Size{0, 0}));
    // Wrapped within 50 points: two lines of two characters, then cut at one line.
    const Size wrapped = Label::measureText("眨眨眨眨", font, 50, 0);
    EXPECT_LE(wrapped.width, 50);
    EXPECT_NEAR(wrapped.height, 2 * one.height, 3);
    EXPECT_NEAR(Label::measureText("眨眨眨眨", font, 50, 1).height, one.height, 1);
    // Invalid UTF-8 is measured (as replacement characters), not refused.
    EXPECT_GT(Label::measureText(std::string("a\xFF\xFE", 3), font, INFINITY, 1).width, 0);

    auto prompt = std::make_shared<Label>(Rect::make(0, 0, 120, 33));
    prompt->setFont(font);
    prompt->setAdjustsFontSizeToFitWidth(true);
    prompt->setMinimumScaleFactor(0.1);
    prompt->setText("请缓慢点头请缓慢");           // 8 x 24 = 192 points at full size
    // fittedFont shrinks the point size until the text fits the 120-point width, not going below
    // 0.1 of the size. 121 allows for rounding.
    const Font fitted = prompt->fittedFont();
    EXPECT_LT(fitted.pointSize(), 24);
    EXPECT_LE(Label::measureText(*prompt->text(), fitted, INFINITY, 1).width, 121);
    prompt->sizeToFit();
    // sizeToFit measures at the label's set font, not the fitted one: eight characters at 24
    // points come to about twice the width of four.
    EXPECT_NEAR(prompt->frame().size.width, four.width * 2, 4);

    auto root = box(0, 0, 140, 40, Color::whiteColor());
    // Puts back the 120-point frame that sizeToFit widened, so the render shows the shrunk text.
    prompt->setFrame(Rect::make(10, 3, 120, 33));
    root->addSubview(prompt);
    auto image = Renderer::renderLayer(*root->layer(), root->bounds().size, 2, true);
    savePicture("renderer_shrunk_prompt", image);
    // Shrunk text stays in the frame, and reaches both ends of it.
    EXPECT_EQ(inkedPixels(image, Rect::make(0, 0, 9, 40), kWhite), 0);
    EXPECT_EQ(inkedPixels(image, Rect::make(131, 0, 9, 40), kWhite), 0);
    EXPECT_GT(inkedPixels(image, Rect::make(10, 3, 15, 33), kWhite), 10);
    EXPECT_GT(inkedPixels(image, Rect::make(115, 3, 15, 33), kWhite), 10);
    Label::setTextMeasurer(nullptr);
}

TEST_F(RendererTest, ButtonsDrawTheirCurrentStateAndHiddenButtonsNothing)
{
    auto root = box(0, 0, 200, 60, Color::whiteColor());
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setFrame(Rect::make(0, 0, 100, 60));
    button->setBackgroundImage(solidImage(4, 4, kRed), ControlState::Normal);
    button->setBackgroundImage(solidImage(4, 4, kBlue), ControlState::Highlighted);
    root->addSubview(button);
    auto gone = Button::buttonWithType(ButtonType::Custom);
    gone->setFrame(Rect::make(100, 0, 100, 60));
    gone->setBackgroundImage(solidImage(4, 4, kRed), ControlState::Normal);
    gone->setHidden(true);
    root->addSubview(gone);

    // Layout is run after each state change, before rendering, so the picture shows the background
    // image set for that state.
    button->layoutIfNeeded();
    auto normal = Renderer::renderLayer(*root->layer(), root->bounds().size, 1, true);
    button->setHighlighted(true);
    button->layoutIfNeeded();
    auto highlighted = Renderer::renderLayer(*root->layer(), root->bounds().size, 1, true);
    savePicture("renderer_button_normal", normal);
    savePicture("renderer_button_highlighted", highlighted);
    EXPECT_TRUE(near(pixel(normal, 50, 30), kRed)) << str(pixel(normal, 50, 30));
    EXPECT_TRUE(near(pixel(highlighted, 50, 30), kBlue)) << str(pixel(highlighted, 50, 30));
    // The hidden button has a red background image, yet its place stays white.
    EXPECT_TRUE(near(pixel(normal, 150, 30), kWhite)) << str(pixel(normal, 150, 30));
}

TEST_F(RendererTest, ProgressBarFillsFromTheLeft)
{
    auto root = box(0, 0, 200, 10, Color::whiteColor());
    auto bar = std::make_shared<ProgressView>(Rect::make(0, 4, 200, 2));
    bar->setProgressTintColor(Color::redColor());
    bar->setTrackTintColor(Color::blueColor());
    // 0.4 of 200 points fills 0..80 with red and leaves 80..200 as blue track. The bar covers y
    // 4..6, so y 1 shows the root.
    bar->setProgress(0.4);
    root->addSubview(bar);
    auto image = Renderer::renderLayer(*root->layer(), root->bounds().size, 2, true);
    savePicture("renderer_progress", image);
    EXPECT_TRUE(near(pixel(image, 40, 5), kRed)) << str(pixel(image, 40, 5));
    EXPECT_TRUE(near(pixel(image, 120, 5), kBlue)) << str(pixel(image, 120, 5));
    EXPECT_TRUE(near(pixel(image, 120, 1), kWhite));
}

TEST_F(RendererTest, SnapshotIsOpaqueAtScreenScaleAndCropsInPixels)
{
    auto root = std::make_shared<View>(Rect::make(0, 0, 100, 50)); // no colour: black when opaque
    root->addSubview(box(50, 0, 50, 50, Color::redColor()));
    // imageWithView renders at the main screen's scale, 2 in this fixture, so 100 x 50 points
    // become 200 x 100 pixels. It is opaque, and the uncoloured root comes out black.
    auto shot = Renderer::imageWithView(*root, root->bounds().size);
    ASSERT_TRUE(shot);
    savePicture("renderer_snapshot", shot);
    EXPECT_EQ(shot->width(), 200);
    EXPECT_EQ(shot->height(), 100);
    EXPECT_EQ(shot->scale(), 2);
    EXPECT_TRUE(shot->isOpaque());
    EXPECT_TRUE(near(pixel(shot, 10, 10), {0, 0, 0, 255}));

    auto cut = Renderer::cropImage(shot, Rect::make(90, 10, 20, 30)); // pixels 90..110: 10 black, 10 red
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width(), 20);
    EXPECT_EQ(cut->height(), 30);
    // The crop rectangle is in pixels and the result has scale 1. The red box starts at point 50,
    // which is pixel 100.
    EXPECT_EQ(cut->scale(), 1);
    EXPECT_TRUE(near(pixel(cut, 5, 5), {0, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(cut, 15, 5), kRed));

    // The rectangle (190, 90, 50, 50) is clipped to the 200 x 100 image, leaving 10 x 10. 0.5..1.5
    // widens outwards to 0..2. A rectangle that is empty, outside, NaN or negative gives null.
    const struct {
        const char* what;
        Rect rect;
        int width, height; // 0: null
    } crops[] = {
        {"reaching past the edge is cut", Rect::make(190, 90, 50, 50), 10, 10},
        {"fractions round outwards", Rect::make(0.5, 0.5, 1, 1), 2, 2},
        {"outside", Rect::make(300, 0, 10, 10), 0, 0},
        {"empty", Rect::make(10, 10, 0, 5), 0, 0},
        {"not a number", Rect::make(NAN, 0, 5, 5), 0, 0},
        {"negative size", Rect::make(10, 10, -5, 5), 0, 0},
    };
    for (const auto& c : crops) {
        auto part = Renderer::cropImage(shot, c.rect);
        if (c.width == 0) {
            EXPECT_FALSE(part) << c.what;
        } else {
            ASSERT_TRUE(part) << c.what;
            EXPECT_EQ(part->width(), c.width) << c.what;
            EXPECT_EQ(part->height(), c.height) << c.what;
        }
    }
    EXPECT_FALSE(Renderer::cropImage(nullptr, Rect::make(0, 0, 1, 1)));
    // renderLayer also returns null for a zero width, a NaN scale and a size far too large to
    // allocate.
    EXPECT_FALSE(Renderer::renderLayer(*root->layer(), {0, 10}, 1, true));
    EXPECT_FALSE(Renderer::renderLayer(*root->layer(), {10, 10}, NAN, true));
    EXPECT_FALSE(Renderer::renderLayer(*root->layer(), {1e9, 10}, 1, true));
}

namespace {

// A quarter of an orange ring (line width 5) about (100, 100), radius 80, as the face-fit ring
// draws it.
std::shared_ptr<ShapeLayer> quarter(double start, double end, bool clockwise)
{
    auto layer = std::make_shared<ShapeLayer>();
    layer->setFrame(Rect::make(0, 0, 200, 200));
    layer->setFillColor(Color::clearColor());
    layer->setStrokeColor(Color::fromRGB255(255, 128, 48));
    layer->setLineWidth(5);
    layer->setLineCap(LineCap::Round);
    layer->setLineJoin(LineJoin::Round);
    // Angles are in radians, measured on screen where y grows downwards; the flag gives the
    // direction the arc is drawn in.
    layer->setPath(BezierPath::bezierPathWithArcCenter({100, 100}, 80, start, end, clockwise));
    return layer;
}

std::shared_ptr<BasicAnimation> strokeAnimation(const char* keyPath)
{
    // Animates from 0 to 1 over 0.25 s at a constant rate. Because it is not removed on completion
    // and fills forwards, the value stays at 1 after the end.
    auto a = BasicAnimation::animationWithKeyPath(keyPath);
    a->setFromValue(0.0);
    a->setToValue(1.0);
    a->setDuration(0.25);
    a->setTimingFunction(TimingFunction::Linear);
    a->setRemovedOnCompletion(false);
    a->setFillMode(FillMode::Forwards);
    return a;
}

// Whether the ring is inked at `degrees` (screen angle, clockwise from 3 o'clock).
bool inkedAt(const ImageRef& image, double degrees)
{
    // Samples the ring's centre line, radius 80 about (100, 100), with tolerance 30 for
    // antialiased edges. Positive degrees lie below the centre because y grows downwards.
    const double a = degrees * M_PI / 180;
    const RGBA p = pixel(image, 100 + 80 * std::cos(a), 100 + 80 * std::sin(a));
    return near(p, {255, 128, 48, 255}, 30);
}

} // namespace

TEST_F(RendererTest, ShapeLayerArcCoversTheAngleItsStrokeEndShows)
{
    auto root = box(0, 0, 200, 200, Color::whiteColor());
    auto first = quarter(-M_PI / 2, 0, true); // 12 to 3 o'clock
    root->layer()->addSublayer(first);
    first->addAnimation(strokeAnimation("strokeEnd"), "strokeEndAnimation");

    // At 0.125 s strokeEnd is 0.5, so -90..-45 is inked. Probes stay a few degrees away from each
    // boundary, because the round cap, half the line width of 5, reaches a little past the arc's
    // end.
    const struct {
        double at;                      // seconds after the animation was added
        std::vector<double> inked, clear; // degrees
    } steps[] = {
        {0.0, {}, {-85, -45, -5, 45}},
        {0.125, {-85, -60}, {-30, -5, 45, 180}},      // half the quarter: -90 to -45 degrees
        {0.25, {-85, -45, -5}, {20, 90, 180, -100}},   // whole quarter, held by the forwards fill
        {1.0, {-85, -45, -5}, {20, 90, 180}},
    };
    double now = 0;
    for (const auto& step : steps) {
        // The clock only moves forward, so each step advances by the time since the previous step.
        clock->advance(step.at - now);
        now = step.at;
        auto image = Renderer::renderLayer(*root->layer(), {200, 200}, 2, true);
        savePicture("renderer_arc_" + std::to_string(static_cast<int>(step.at * 1000)), image);
        for (double d : step.inked)
            EXPECT_TRUE(inkedAt(image, d)) << "t " << step.at << " angle " << d;
        for (double d : step.clear)
            EXPECT_FALSE(inkedAt(image, d)) << "t " << step.at << " angle " << d;
    }

    // Erasing: the same quarter backwards with strokeStart running 0 to 1 retracts from the
    // leading end (3 o'clock) back towards 12 o'clock.
    first->setPath(BezierPath::bezierPathWithArcCenter({100, 100}, 80, 0, -M_PI / 2, false));
    first->addAnimation(strokeAnimation("strokeStart"), "strokeEndAnimation");
    clock->advance(0.125);
    auto image = Renderer::renderLayer(*root->layer(), {200, 200}, 2, true);
    savePicture("renderer_arc_erasing", image);
    EXPECT_TRUE(inkedAt(image, -80));
    EXPECT_FALSE(inkedAt(image, -10));
    EXPECT_FALSE(inkedAt(image, -30));
}

TEST_F(RendererTest, RotationAndPopAnimationsMoveWhatIsDrawn)
{
    // A bar from the centre to the right, turned a quarter clockwise after a quarter of a 2 s spin.
    auto root = box(0, 0, 200, 200, Color::whiteColor());
    auto spinner = std::make_shared<View>(Rect::make(50, 50, 100, 100));
    // The bar fills (100..150, 95..105) in root coordinates. A quarter turn clockwise about the
    // spinner's centre (100, 100) moves it to (95..105, 100..150).
    spinner->addSubview(box(50, 45, 50, 10, Color::redColor()));
    root->addSubview(spinner);
    auto spin = BasicAnimation::animationWithKeyPath("transform.rotation.z");
    spin->setFromValue(0.0);
    spin->setToValue(2 * M_PI);
    spin->setDuration(2.0);
    spin->setTimingFunction(TimingFunction::Linear);
    spin->setRepeatCount(3.4028235e38);
    spinner->layer()->addAnimation(spin);
    auto before = Renderer::renderLayer(*root->layer(), {200, 200}, 1, true);
    // 0.5 s of a 2 s turn through 2π is a quarter turn.
    clock->advance(0.5);
    auto turned = Renderer::renderLayer(*root->layer(), {200, 200}, 1, true);
    savePicture("renderer_spin_0", before);
    savePicture("renderer_spin_90", turned);
    EXPECT_TRUE(near(pixel(before, 140, 100), kRed));
    EXPECT_TRUE(near(pixel(before, 100, 140), kWhite));
    EXPECT_TRUE(near(pixel(turned, 140, 100), kWhite)) << str(pixel(turned, 140, 100));
    EXPECT_TRUE(near(pixel(turned, 100, 140), kRed)) << str(pixel(turned, 100, 140)); // y grows downwards

    // A card popping from 0.9 through 1.1 to 1 (the tips dialog's keyframes), at its widest.
    auto card = box(50, 50, 100, 100, Color::blueColor());
    root->addSubview(card);
    auto pop = KeyframeAnimation::animationWithKeyPath("transform");
    // Linear over 0.3 s with three values, the middle scale of 1.1 comes at 0.15 s: the 100-point
    // card then spans 45..155 about its centre at 100. At the start, 0.9 gives 55..145; at the
    // end, 1 gives 50..150.
    pop->setValues({AffineTransform::scale(0.9, 0.9), AffineTransform::scale(1.1, 1.1), AffineTransform::scale(1, 1)});
    pop->setDuration(0.3);
    pop->setTimingFunction(TimingFunction::Linear);
    card->layer()->addAnimation(pop);
    auto start = Renderer::renderLayer(*root->layer(), {200, 200}, 1, true);
    clock->advance(0.15);
    auto widest = Renderer::renderLayer(*root->layer(), {200, 200}, 1, true);
    clock->advance(1);
    // Advances well past the 0.3 s duration and drains the main run loop before the last render.
    RunLoop::main().runUntilIdle();
    auto end = Renderer::renderLayer(*root->layer(), {200, 200}, 1, true);
    EXPECT_FALSE(near(pixel(start, 52, 100), kBlue)) << "scaled down about the centre";
    EXPECT_TRUE(near(pixel(widest, 47, 100), kBlue)) << "scaled up past the frame";
    EXPECT_TRUE(near(pixel(end, 52, 100), kBlue));
    EXPECT_FALSE(near(pixel(end, 47, 100), kBlue));
}

TEST_F(RendererTest, InstalledRendererServesTheTreesSnapshotSeam)
{
    // ViewRendering is the path view snapshots take; with no renderer set, renderView returns
    // null.
    ViewRendering::setRenderer(nullptr);
    auto root = box(0, 0, 10, 10, Color::redColor());
    EXPECT_FALSE(ViewRendering::renderView(*root, {10, 10}, 1, true));
    Renderer::install();
    // After Renderer::install, the same call renders: a 10-point view at scale 3 comes out 30
    // pixels wide.
    auto shot = ViewRendering::renderView(*root, {10, 10}, 3, true);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), 30);
    EXPECT_TRUE(near(pixel(shot, 5, 5), kRed));
    // Clears the renderer and the label measurer, so later tests start with neither.
    ViewRendering::setRenderer(nullptr);
    Label::setTextMeasurer(nullptr);
}
