// Images and bitmap contexts: frame bytes through a context into an image and back, compositing
// and coordinates of drawImage, and named-image lookup with scale variants.

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Graphics/BitmapContext.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/UI/Screen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

namespace ombrix {
namespace {

using Pixel = std::array<uint8_t, 4>;

Pixel pixelOf(const ImageRef& image, int x, int y)
{
    const uint8_t* p = image->pixelAt(x, y);
    return {p[0], p[1], p[2], p[3]};
}

Pixel pixelOf(const BitmapContext& ctx, size_t x, size_t y)
{
    const uint8_t* p = ctx.data() + y * ctx.bytesPerRow() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// An image of one colour, premultiplied RGBA.
ImageRef solid(int width, int height, Pixel rgba, double scale = 1)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return Image::make(width, height, std::move(pixels), static_cast<size_t>(width) * 4, scale);
}

TEST(BitmapContext, FrameBytesBecomeAnOpaqueImageAndDrawBackUnchanged)
{
    // The engine's path: 3-byte blue-green-red camera pixels become red, green, blue, 255 in a
    // premultiplied-last context, and the context's image is drawn into a fresh context to get the
    // bytes back.
    const int w = 5, h = 3;
    std::vector<uint8_t> bgr(w * h * 3);
    std::mt19937 random(7);
    for (auto& b : bgr)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> rgba(w * h * 4);
    for (int i = 0; i < w * h; ++i) {
        rgba[i * 4 + 0] = bgr[i * 3 + 2];
        rgba[i * 4 + 1] = bgr[i * 3 + 1];
        rgba[i * 4 + 2] = bgr[i * 3 + 0];
        rgba[i * 4 + 3] = 255;
    }
    auto ctx = BitmapContext::create(rgba.data(), w, h, 8, w * 4, ColorSpace::DeviceRGB, BitmapAlphaInfo::PremultipliedLast);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->data(), rgba.data()) << "the caller's memory is drawn into, not copied";
    const ImageRef image = ctx->makeImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), w);
    EXPECT_EQ(image->height(), h);
    EXPECT_EQ(image->scale(), 1);
    EXPECT_EQ(image->bytesPerRow(), static_cast<size_t>(w) * 4);
    EXPECT_TRUE(image->isOpaque());
    EXPECT_EQ(image->pixels(), rgba);
    EXPECT_EQ(pixelOf(image, 4, 2), (Pixel{bgr[14 * 3 + 2], bgr[14 * 3 + 1], bgr[14 * 3], 255}));

    // The image is a copy: later drawing into the context does not change it.
    rgba[0] ^= 0xFF;
    EXPECT_NE(image->pixels()[0], rgba[0]);

    // Drawn over the whole of an own-memory context, the bytes come back row for row (no flip).
    auto back = BitmapContext::create(nullptr, w, h, 8, 0, ColorSpace::DeviceRGB, BitmapAlphaInfo::PremultipliedLast);
    ASSERT_TRUE(back);
    back->drawImage(image, Rect::make(0, 0, w, h));
    EXPECT_TRUE(std::equal(image->pixels().begin(), image->pixels().end(), back->data()));
}

TEST(BitmapContext, PaddedRowsAndSkippedAlpha)
{
    // Rows of 12 bytes for 2 pixels; the fourth byte of each pixel holds junk that a no-alpha
    // context must ignore.
    std::vector<uint8_t> memory = {10, 20, 30, 7, 40, 50, 60, 9, 0xEE, 0xEE, 0xEE, 0xEE,
                                   70, 80, 90, 0, 100, 110, 120, 1, 0xEE, 0xEE, 0xEE, 0xEE};
    auto ctx = BitmapContext::create(memory.data(), 2, 2, 8, 12, ColorSpace::DeviceRGB, BitmapAlphaInfo::NoneSkipLast);
    ASSERT_TRUE(ctx);
    const ImageRef image = ctx->makeImage();
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isOpaque());
    EXPECT_EQ(image->pixels(), (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255}));
}

TEST(BitmapContext, RefusesFormatsItCannotDrawInto)
{
    struct Case {
        const char* name;
        size_t width, height, bits, bytesPerRow;
    };
    const Case cases[] = {
        {"16 bits per component", 4, 4, 16, 32},
        {"rows shorter than 4 x width", 4, 4, 8, 15},
        {"zero width", 0, 4, 8, 0},
        {"zero height", 4, 0, 8, 0},
        {"rows past memory", 4, SIZE_MAX / 8, 8, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BitmapContext::create(nullptr, c.width, c.height, c.bits, c.bytesPerRow, ColorSpace::DeviceRGB,
                                        BitmapAlphaInfo::PremultipliedLast),
                  nullptr);
    }
}

TEST(BitmapContext, DrawImageCompositesInLowerLeftCoordinates)
{
    auto ctx = BitmapContext::create(nullptr, 2, 2, 8, 0, ColorSpace::DeviceRGB, BitmapAlphaInfo::PremultipliedLast);
    ASSERT_TRUE(ctx);
    ctx->drawImage(solid(2, 2, {0, 0, 200, 255}), Rect::make(0, 0, 2, 2)); // opaque blue everywhere

    // A half-transparent red pixel drawn at (0, 0)-(1, 1) lands in the bottom-left pixel, which is
    // the first pixel of the last row in memory, blended over the blue.
    ctx->drawImage(solid(1, 1, {100, 0, 0, 128}), Rect::make(0, 0, 1, 1));
    EXPECT_EQ(pixelOf(*ctx, 0, 1), (Pixel{100, 0, 100, 255})); // 200 x 127 / 255 = 99.6
    EXPECT_EQ(pixelOf(*ctx, 0, 0), (Pixel{0, 0, 200, 255}));

    // A transparent destination takes the source as it is; a fully transparent source leaves the
    // destination alone.
    auto clear = BitmapContext::create(nullptr, 1, 1, 8, 0, ColorSpace::DeviceRGB, BitmapAlphaInfo::PremultipliedLast);
    clear->drawImage(solid(1, 1, {60, 30, 0, 64}), Rect::make(0, 0, 1, 1));
    EXPECT_EQ(pixelOf(*clear, 0, 0), (Pixel{60, 30, 0, 64}));
    clear->drawImage(solid(1, 1, {0, 0, 0, 0}), Rect::make(0, 0, 1, 1));
    EXPECT_EQ(pixelOf(*clear, 0, 0), (Pixel{60, 30, 0, 64}));

    // Partly outside: clipped, nothing written past the context.
    ctx->drawImage(solid(2, 2, {9, 9, 9, 255}), Rect::make(1, 1, 2, 2));
    EXPECT_EQ(pixelOf(*ctx, 1, 0), (Pixel{9, 9, 9, 255})); // top-right
    EXPECT_EQ(pixelOf(*ctx, 0, 0), (Pixel{0, 0, 200, 255}));
    EXPECT_EQ(pixelOf(*ctx, 1, 1), (Pixel{0, 0, 200, 255}));

    // Nothing to draw.
    const auto before = std::vector<uint8_t>(ctx->data(), ctx->data() + 16);
    ctx->drawImage(nullptr, Rect::make(0, 0, 2, 2));
    ctx->drawImage(solid(1, 1, {1, 1, 1, 255}), Rect::make(0, 0, 0, 2));
    ctx->drawImage(solid(1, 1, {1, 1, 1, 255}), Rect::make(0, 0, std::nan(""), 2));
    ctx->drawImage(solid(1, 1, {1, 1, 1, 255}), Rect::make(5, 5, 2, 2));
    EXPECT_EQ(std::vector<uint8_t>(ctx->data(), ctx->data() + 16), before);
}

TEST(BitmapContext, DrawImageScalesToTheRectangle)
{
    // A uniform picture stays uniform at any size, up to the rectangle's edge and no further.
    auto ctx = BitmapContext::create(nullptr, 4, 4, 8, 0, ColorSpace::DeviceRGB, BitmapAlphaInfo::PremultipliedLast);
    ctx->drawImage(solid(1, 1, {10, 20, 30, 255}), Rect::make(0, 1, 3, 3));
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool inside = x < 3 && y < 3;
            EXPECT_EQ(pixelOf(*ctx, x, y), inside ? (Pixel{10, 20, 30, 255}) : (Pixel{0, 0, 0, 0}));
        }

    // Black-white stretched to twice its width keeps its order and its outer values.
    std::vector<uint8_t> bw = {0, 0, 0, 255, 255, 255, 255, 255};
    auto wide = BitmapContext::create(nullptr, 4, 1, 8, 0, ColorSpace::DeviceRGB, BitmapAlphaInfo::PremultipliedLast);
    wide->drawImage(Image::make(2, 1, bw, 8), Rect::make(0, 0, 4, 1));
    EXPECT_EQ(pixelOf(*wide, 0, 0)[0], 0);
    EXPECT_EQ(pixelOf(*wide, 3, 0)[0], 255);
    EXPECT_LT(pixelOf(*wide, 1, 0)[0], pixelOf(*wide, 2, 0)[0]);
}

TEST(Image, MakeChecksItsPixelsAndReportsPoints)
{
    EXPECT_EQ(Image::make(0, 1, std::vector<uint8_t>{}, 0), nullptr);
    EXPECT_EQ(Image::make(2, 2, std::vector<uint8_t>(15), 8), nullptr) << "bytes do not cover the rows";
    EXPECT_EQ(Image::make(2, 2, std::vector<uint8_t>(16), 7), nullptr) << "rows shorter than the pixels";
    EXPECT_EQ(Image::make(1, 1, std::vector<uint8_t>(4), 4, 0), nullptr) << "scale 0";

    // Padded rows are packed; the last row needs no padding.
    const std::vector<uint8_t> padded = {1, 2, 3, 255, 0xEE, 0xEE, 4, 5, 6, 128};
    const ImageRef image = Image::make(1, 2, padded, 6, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels(), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 128}));
    EXPECT_FALSE(image->isOpaque());
    EXPECT_EQ(image->size(), (Size{0.5, 1}));
    EXPECT_EQ(image->pixelAt(1, 0), nullptr);
    EXPECT_EQ(image->pixelAt(0, -1), nullptr);
}

// A folder of square PNG files whose pixel width tells which file was read.
class NamedImages : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("ombrix-images-") + info->name() + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "images");
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
        Screen::mainScreen().reset();
    }
    void writePNG(const std::string& name, int width)
    {
        const auto png = PNGRepresentation(solid(width, width, {1, 2, 3, 255}));
        ASSERT_TRUE(png);
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                         static_cast<std::streamsize>(png->size()));
    }
    std::string folder() const { return dir_.string(); }

    std::filesystem::path dir_;
};

TEST_F(NamedImages, PrefersTheScreensScaleThenLargerThenSmaller)
{
    struct Case {
        const char* name;
        std::vector<int> variants; // 1 for "icon.png", 2 for "icon@2x.png", 3 for "icon@3x.png"
        double screenScale;
        int expectedScale; // 0: nothing found
    };
    const Case cases[] = {
        {"3x screen, all variants", {1, 2, 3}, 3, 3},
        {"2x screen, all variants", {1, 2, 3}, 2, 2},
        {"1x screen, all variants", {1, 2, 3}, 1, 1},
        {"2x screen, no 2x: the larger one", {1, 3}, 2, 3},
        {"3x screen, only 1x", {1}, 3, 1},
        {"3x screen, 1x and 2x", {1, 2}, 3, 2},
        {"1x screen, only 2x", {2}, 1, 2},
        {"nothing", {}, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            std::filesystem::remove_all(entry.path());
        for (int v : c.variants)
            writePNG(v == 1 ? "icon.png" : "icon@" + std::to_string(v) + "x.png", v);
        ASSERT_TRUE(Screen::mainScreen().configure({375, 812}, c.screenScale));

        const ImageRef image = Image::imageNamed("icon", folder());
        if (c.expectedScale == 0) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.expectedScale) << "read the wrong file";
        EXPECT_EQ(image->scale(), c.expectedScale);
        EXPECT_EQ(image->size(), (Size{1, 1}));
    }
}

TEST_F(NamedImages, ExplicitNamesBundlesAndRefusals)
{
    writePNG("icon.png", 1);
    writePNG("icon@2x.png", 2);
    std::filesystem::create_directories(dir_ / "images");
    writePNG("images/inner.png", 1);
    {
        std::ofstream(dir_ / "broken.png") << "not a png";
    }

    EXPECT_EQ(Image::imageNamed("icon@2x", folder())->scale(), 2) << "a named variant is taken as it is";
    EXPECT_EQ(Image::imageNamed("icon.png", folder())->width(), 2) << "an extension still gets the variants";
    EXPECT_TRUE(Image::imageNamed("images/inner", folder()));
    EXPECT_EQ(Image::imageNamed("broken", folder()), nullptr);
    EXPECT_EQ(Image::imageNamed("images/../icon", folder()), nullptr) << "no climbing out";
    EXPECT_EQ(Image::imageNamed((dir_ / "icon").string(), folder()), nullptr) << "no absolute names";
    EXPECT_EQ(Image::imageNamed("", folder()), nullptr);

    const auto bundle = Bundle::bundleWithPath(folder());
    ASSERT_TRUE(bundle);
    const ImageRef fromBundle = Image::imageNamed("icon", bundle);
    ASSERT_TRUE(fromBundle);
    EXPECT_EQ(fromBundle->scale(), 2) << "the default 3x screen falls back to @2x";
    EXPECT_EQ(Image::imageNamed("icon", std::shared_ptr<Bundle>()), nullptr);

    // Files: the scale comes from the file name.
    EXPECT_EQ(Image::imageWithContentsOfFile((dir_ / "icon@2x.png").string())->scale(), 2);
    EXPECT_EQ(Image::imageWithContentsOfFile((dir_ / "icon.png").string())->scale(), 1);
    EXPECT_EQ(Image::imageWithContentsOfFile((dir_ / "missing.png").string()), nullptr);
    EXPECT_EQ(Image::imageWithContentsOfFile((dir_ / "broken.png").string()), nullptr);
    EXPECT_EQ(Image::imageWithContentsOfFile(folder()), nullptr) << "a folder is not an image";
}

} // namespace
} // namespace ombrix
