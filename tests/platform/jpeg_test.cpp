// JPEG and PNG encoding through the real codecs, decoding back, and damaged input.

#include "Platform/Graphics/ImageIO.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace ombrix {
namespace {

// A smooth opaque picture, the kind of content JPEG is made for.
ImageRef gradient(int width, int height)
{
    // Pixels are packed RGBA with rows of exactly width*4 bytes, matching the bytesPerRow given to
    // Image::make. Alpha is always 255, so the image is opaque.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Dividing by width-1 makes the last column reach 255. With width 64, x=63 gives 255
            // and x=32 gives 8160/63 = 129. A width or height of 1 would divide by zero, so
            // callers pass at least 2.
            pixels.push_back(static_cast<uint8_t>(x * 255 / (width - 1)));
            pixels.push_back(static_cast<uint8_t>(y * 255 / (height - 1)));
            // sin stays within -1..1, so blue stays within 28..228 and fits a byte.
            pixels.push_back(static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 9.0)));
            pixels.push_back(255);
        }
    return Image::make(width, height, std::move(pixels), static_cast<size_t>(width) * 4);
}

// Averages absolute byte differences over every channel, alpha included. The loop is bounded by a,
// so b must hold at least as many pixel bytes.
double meanAbsoluteDifference(const Image& a, const Image& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.pixels().size(); ++i)
        sum += std::abs(int(a.pixels()[i]) - int(b.pixels()[i]));
    return sum / static_cast<double>(a.pixels().size());
}

TEST(JPEGRepresentation, HalfQualityDecodesCloseAndIsSmallerThanFullQuality)
{
    const ImageRef image = gradient(64, 48);
    // These qualities map to libjpeg quality 50 and 100, as the next test checks.
    const auto half = JPEGRepresentation(image, 0.5);
    const auto full = JPEGRepresentation(image, 1.0);
    ASSERT_TRUE(half);
    ASSERT_TRUE(full);
    EXPECT_EQ((*half)[0], 0xFF);
    EXPECT_EQ((*half)[1], 0xD8) << "a JPEG stream";
    EXPECT_LT(half->size(), full->size());

    const ImageRef decoded = ImageIO::decode(*half);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 64);
    EXPECT_EQ(decoded->height(), 48);
    EXPECT_TRUE(decoded->isOpaque());
    // An average error below 4 of 255 per byte counts as close.
    EXPECT_LT(meanAbsoluteDifference(*image, *decoded), 4.0);

    const ImageRef best = ImageIO::decode(*full);
    ASSERT_TRUE(best);
    // LE rather than LT, because the two decodings may differ equally from the original.
    EXPECT_LE(meanAbsoluteDifference(*image, *best), meanAbsoluteDifference(*image, *decoded));
}

TEST(JPEGRepresentation, QualityMapsLinearlyToLibjpegQuality)
{
    struct Case {
        double quality;
        std::optional<int> libjpeg;
    };
    // 0.755 becomes 76, so 75.5 rounds up. -1 and 7 clamp to 0 and 100, and NaN yields no quality
    // at all.
    const Case cases[] = {{0.5, 50}, {1.0, 100}, {0.0, 0}, {0.755, 76}, {-1.0, 0}, {7.0, 100}, {std::nan(""), std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_EQ(ImageIO::jpegQuality(c.quality), c.libjpeg);
    }
    // The mapping reaches the encoder: a clamped quality encodes exactly as its bound.
    const ImageRef image = gradient(16, 16);
    // 7.0 clamps to 100, the same as 1.0, so both streams must be byte-identical. 0.5 and 0.51 map
    // to 50 and 51 and must differ.
    EXPECT_EQ(JPEGRepresentation(image, 7.0), JPEGRepresentation(image, 1.0));
    EXPECT_NE(JPEGRepresentation(image, 0.5), JPEGRepresentation(image, 0.51));
    // A quality with no mapping produces no encoding, just like a null image.
    EXPECT_FALSE(JPEGRepresentation(image, std::nan("")));
    EXPECT_FALSE(JPEGRepresentation(nullptr, 0.5));
}

TEST(JPEGRepresentation, TranslucentPixelsAreWrittenOverBlack)
{
    // Premultiplied (100, 50, 0) at alpha 128 is the colour over black.
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 64; ++i)
        pixels.insert(pixels.end(), {100, 50, 0, 128});
    // The image is 8 by 8 with 32-byte rows, and every pixel has the same colour.
    const auto jpeg = JPEGRepresentation(Image::make(8, 8, std::move(pixels), 32), 1.0);
    ASSERT_TRUE(jpeg);
    const ImageRef decoded = ImageIO::decode(*jpeg);
    ASSERT_TRUE(decoded);
    const uint8_t* p = decoded->pixelAt(4, 4);
    // The tolerance of 3 absorbs JPEG loss. Decoded alpha is 255 because the translucent colour is
    // written flattened over black.
    EXPECT_NEAR(p[0], 100, 3);
    EXPECT_NEAR(p[1], 50, 3);
    EXPECT_NEAR(p[2], 0, 3);
    EXPECT_EQ(p[3], 255);
}

TEST(PNGRepresentation, RoundTripIsExactForOpaqueAndTranslucentPixels)
{
    // Premultiplied pixels across the alpha range, including the ones where un-premultiplying
    // loses precision (alpha 1) and fully transparent ones.
    std::vector<uint8_t> translucent = {
        255, 0, 0, 255, //
        0, 0, 0, 0,     //
        1, 0, 1, 1,     //
        3, 2, 1, 7,     //
        200, 100, 50, 254, //
        64, 64, 0, 128,    //
    };
    // The 3 by 2 image carries scale 2, so the scale check below is not trivially 1. The 33 by 7
    // gradient covers the opaque case at an odd width.
    const ImageRef images[] = {Image::make(3, 2, translucent, 12, 2), gradient(33, 7)};
    for (const auto& image : images) {
        ASSERT_TRUE(image);
        const auto png = PNGRepresentation(image);
        ASSERT_TRUE(png);
        // imageWithData takes the scale separately. Passing the original's scale lets the
        // comparison include it.
        const ImageRef back = Image::imageWithData(*png, image->scale());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width(), image->width());
        EXPECT_EQ(back->height(), image->height());
        EXPECT_EQ(back->scale(), image->scale());
        // Byte equality requires the premultiplied values to come back exactly, including alpha 1
        // and fully transparent pixels.
        EXPECT_EQ(back->pixels(), image->pixels());
    }
    EXPECT_FALSE(PNGRepresentation(nullptr));
}

TEST(ImageIODecode, RefusesWhatIsNotAWholeImage)
{
    const auto png = PNGRepresentation(gradient(16, 16));
    const auto jpeg = JPEGRepresentation(gradient(16, 16), 0.5);
    ASSERT_TRUE(png && jpeg);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The cases are truncated prefixes of real streams or other formats. The first 8 PNG bytes are
    // only its signature, with no header chunk.
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"PNG signature only", std::vector<uint8_t>(png->begin(), png->begin() + 8)},
        {"PNG cut in its header", std::vector<uint8_t>(png->begin(), png->begin() + 20)},
        {"JPEG markers only", std::vector<uint8_t>(jpeg->begin(), jpeg->begin() + 4)},
        {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageIO::decode(c.bytes), nullptr);
    }
    // Valid PNG bytes are still refused when the requested scale is 0.
    EXPECT_EQ(Image::imageWithData(*png, 0), nullptr) << "scale 0";
}

} // namespace
} // namespace ombrix
