// Gaussian blur: how much an edge spreads for a radius, uniform areas, and the transparent border
// of the platform filter.

#include "Platform/Graphics/GaussianBlur.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ombrix {
namespace {

ImageRef opaque(int width, int height, uint8_t (*level)(int x, int y))
{
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t v = level(x, y);
            pixels.insert(pixels.end(), {v, v, v, 255});
        }
    return Image::make(width, height, std::move(pixels), static_cast<size_t>(width) * 4);
}

TEST(GaussianBlur, SpreadsAStepEdgeAsAGaussianOfSigmaRadius)
{
    // Black left half, white right half; the edge lies between columns 29 and 30. With extended
    // edges the step reaches out to both sides without end, so every column has a closed form:
    // column x covers [x, x + 1) and takes 255 x Phi((x + 0.5 - 30) / sigma), sampled at its centre.
    const ImageRef step = opaque(60, 6, [](int x, int) -> uint8_t { return x < 30 ? 0 : 255; });
    // 3: a kernel inside the picture; 200: a kernel far wider than the picture.
    for (double radius : {3.0, 200.0}) {
        SCOPED_TRACE(radius);
        const ImageRef blurred = GaussianBlur::apply(step, radius, GaussianBlur::Edges::Extend);
        ASSERT_TRUE(blurred);
        EXPECT_EQ(blurred->width(), 60);
        EXPECT_EQ(blurred->height(), 6);
        for (int x = 0; x < 60; ++x) {
            SCOPED_TRACE(x);
            const double expected = 255 * 0.5 * std::erfc(-(x + 0.5 - 30) / (radius * std::sqrt(2.0)));
            const uint8_t* p = blurred->pixelAt(x, 3);
            EXPECT_NEAR(p[0], expected, 3.0);
            EXPECT_EQ(p[3], 255);
            if (x > 0) {
                EXPECT_GE(p[0], blurred->pixelAt(x - 1, 3)[0]) << "levels rise monotonically across the edge";
            }
        }
    }
    const ImageRef soft = GaussianBlur::apply(step, 3, GaussianBlur::Edges::Extend);
    EXPECT_EQ(soft->pixelAt(0, 0)[0], 0);
    EXPECT_EQ(soft->pixelAt(59, 5)[0], 255);

    // Radii past the documented bound blur as the bound does instead of failing.
    const ImageRef capped = GaussianBlur::apply(step, 1e12, GaussianBlur::Edges::Extend);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->pixels(), GaussianBlur::apply(step, GaussianBlur::kMaxSigma, GaussianBlur::Edges::Extend)->pixels());
}

TEST(GaussianBlur, UniformPicturesStayUniformAndTheBorderFadesOnlyWithTransparentEdges)
{
    const ImageRef grey = opaque(40, 30, [](int, int) -> uint8_t { return 180; });

    const ImageRef extended = GaussianBlur::apply(grey, 10, GaussianBlur::Edges::Extend);
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->pixels(), grey->pixels());

    // The platform's filter: beyond the picture is transparent, so the border fades; the colour
    // never exceeds the alpha (premultiplied), and the far inside keeps its level.
    const ImageRef faded = GaussianBlur::apply(grey, 2);
    ASSERT_TRUE(faded);
    const uint8_t* corner = faded->pixelAt(0, 0);
    EXPECT_LT(corner[3], 255 / 2 + 10);
    EXPECT_GT(corner[3], 0);
    for (size_t i = 0; i < faded->pixels().size(); i += 4)
        ASSERT_LE(faded->pixels()[i], faded->pixels()[i + 3]);
    EXPECT_EQ(faded->pixelAt(20, 15)[0], 180);
    EXPECT_EQ(faded->pixelAt(20, 15)[3], 255);
}

TEST(GaussianBlur, NoRadiusKeepsThePixelsAtScaleOne)
{
    const ImageRef source = Image::make(2, 1, std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}, 8, 2);
    for (double radius : {0.0, -4.0, std::nan("")}) {
        SCOPED_TRACE(radius);
        const ImageRef out = GaussianBlur::apply(source, radius);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->pixels(), source->pixels());
        EXPECT_EQ(out->scale(), 1);
    }
    EXPECT_EQ(GaussianBlur::apply(source, 10)->scale(), 1);
    EXPECT_EQ(GaussianBlur::apply(nullptr, 10), nullptr);
}

} // namespace
} // namespace ombrix
