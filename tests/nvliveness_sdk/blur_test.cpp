// The blur measure and its grey conversion, over both sets of entry points.

#include "NVLivenessSDK/BlurDegree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Entries {
    const char* name;
    double (*measure)(const unsigned char*, int, int);
    void (*rgbToGray)(const unsigned char*, unsigned char*, int, int);
    double (*grayDegree)(const unsigned char*, int, int);
};

const Entries kEntries[] = {
    {"finance", cv_sdk_detector_finance_idcard_get_image_num_for_degree, cv_finance_sdk_detector_rgb_2_gray,
     cv_finance_get_img_blur_degree},
    {"nv_idcard", cv_nv_finance_idcard_get_image_num_for_degree, cv_nv_finance_idcard_rgb_2_gray,
     cv_nv_finance_idcard_get_img_blur_degree},
};

void PrintTo(const Entries& entries, std::ostream* os)
{
    *os << entries.name;
}

// A 3-byte-per-pixel image whose every row is the same grey profile (equal bytes give that grey).
std::vector<unsigned char> Rows(const std::vector<int>& profile, int height)
{
    std::vector<unsigned char> image;
    for (int y = 0; y < height; ++y) {
        for (int v : profile) {
            image.insert(image.end(), 3, static_cast<unsigned char>(v));
        }
    }
    return image;
}

std::vector<int> Step(int width, int column, int low = 0, int high = 255)
{
    std::vector<int> profile(static_cast<size_t>(width), low);
    for (int x = column; x < width; ++x) {
        profile[static_cast<size_t>(x)] = high;
    }
    return profile;
}

double AsMeasured(float value)
{
    return static_cast<double>(value);
}

class Blur : public ::testing::TestWithParam<Entries> {};

INSTANTIATE_TEST_SUITE_P(Entries, Blur, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<Entries>& info) { return std::string(info.param.name); });

TEST_P(Blur, ImagesWithAKnownValue)
{
    const Entries& e = GetParam();
    // Two equal gradients of 60 side by side (columns 4 and 5) between smaller ones: only the right
    // one is an edge. Its walk covers columns 1..6: the ramp 0, 7, 15, 22 with the flat start.
    const std::vector<int> equalPair{0, 0, 0, 0, 7, 15, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22};
    std::vector<int> ramp;
    for (int x = 0; x < 40; ++x) {
        ramp.push_back(6 * x); // gradient 48 everywhere: wide, but never an edge
    }
    struct Case {
        std::string name;
        std::vector<int> profile;
        int height;
        double expected;
    };
    const Case cases[] = {
        {"4 wide", Step(4, 2), 100, 0.0},
        {"4 high", Step(100, 50), 4, 0.0},
        {"uniform", std::vector<int>(20, 128), 10, 0.0},
        {"one step, height 10: (h - 2) / (h - 1)", Step(20, 10), 10, AsMeasured(8.0f / 9.0f)},
        {"one step, height 5", Step(20, 10), 5, AsMeasured(3.0f / 4.0f)},
        {"falling step", Step(20, 10, 255, 0), 10, AsMeasured(8.0f / 9.0f)},
        {"gradients below 50", ramp, 12, 0.0},
        {"equal neighbouring gradients: width 6 per row", equalPair, 5, AsMeasured(18.0f / 4.0f)},
        {"smallest measurable, step at column 2", Step(5, 2), 5, AsMeasured(6.0f / 4.0f)},
        // Flat runs stop at the row's ends, even where the neighbouring row would continue them:
        // the leftward run counts columns 5..1 (5 pixels, no plateau), so the walk reaches column 1;
        {"flat run stops at column 1", {0, 0, 0, 0, 0, 0, 255}, 5, AsMeasured(15.0f / 4.0f)},
        // the rightward run from column 2 counts columns 2..6 (5 pixels), so the walk goes on to 5.
        {"flat run stops at the last column", {255, 0, 255, 255, 255, 255, 255}, 5, AsMeasured(12.0f / 4.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = static_cast<int>(c.profile.size());
        const std::vector<unsigned char> image = Rows(c.profile, c.height);
        EXPECT_EQ(e.measure(image.data(), width, c.height), c.expected);
    }
}

TEST_P(Blur, GreyWeighsTheBytesInStoredOrder)
{
    const Entries& e = GetParam();
    struct Case {
        unsigned char b0, b1, b2, grey;
    };
    const Case cases[] = {
        {255, 0, 0, 75}, {0, 255, 0, 149}, {0, 0, 255, 29}, {255, 255, 255, 255}, {10, 20, 30, 18}, {0, 0, 0, 0},
    };
    std::vector<unsigned char> pixels;
    for (const Case& c : cases) {
        pixels.insert(pixels.end(), {c.b0, c.b1, c.b2});
    }
    std::vector<unsigned char> grey(std::size(cases) + 1, 99);
    e.rgbToGray(pixels.data(), grey.data(), static_cast<int>(std::size(cases)), 1);
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(grey[k], cases[k].grey) << "pixel " << k;
    }
    EXPECT_EQ(grey.back(), 99) << "nothing written past width x height";

    // A faint step in the first byte is an edge (grey 17, gradient 68; the step is gentle enough for
    // the leftward walk to cross it, so each edge is 2 wide); in the third it is not (grey 7,
    // gradient 28).
    auto faintStep = [](bool firstByte) {
        std::vector<unsigned char> image;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 20; ++x) {
                const unsigned char v = x >= 10 ? 60 : 0;
                image.insert(image.end(), {firstByte ? v : uint8_t{0}, 0, firstByte ? uint8_t{0} : v});
            }
        }
        return image;
    };
    EXPECT_EQ(e.measure(faintStep(true).data(), 20, 10), AsMeasured(16.0f / 9.0f));
    EXPECT_EQ(e.measure(faintStep(false).data(), 20, 10), 0.0);
}

TEST_P(Blur, MeasureOfAnImageIsTheMeasureOfItsGrey)
{
    const Entries& e = GetParam();
    std::mt19937 random(3);
    std::uniform_int_distribution<int> byte(0, 255);
    const int width = 37;
    const int height = 23;
    std::vector<unsigned char> image(static_cast<size_t>(width * height * 3));
    for (unsigned char& b : image) {
        b = static_cast<unsigned char>(byte(random));
    }
    std::vector<unsigned char> grey(static_cast<size_t>(width * height));
    e.rgbToGray(image.data(), grey.data(), width, height);
    const double measured = e.measure(image.data(), width, height);
    EXPECT_GT(measured, 0.0);
    EXPECT_EQ(measured, e.grayDegree(grey.data(), width, height));
    // Both sets of entry points agree.
    EXPECT_EQ(measured, kEntries[0].measure(image.data(), width, height));
}

// Small crops at and just above the smallest measurable size, with edges and plateaus next to
// every border, in buffers of exactly width x height pixels (the sanitizer build reports any read
// outside). An edge can be no wider than the inner columns, so neither can the average.
TEST_P(Blur, SmallCropsStayInsideTheImage)
{
    const Entries& e = GetParam();
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int width = 5; width <= 9; ++width) {
        for (int height = 5; height <= 8; ++height) {
            std::vector<std::vector<int>> profiles;
            for (int column = 1; column < width; ++column) {
                profiles.push_back(Step(width, column));
                profiles.push_back(Step(width, column, 255, 0));
                profiles.push_back(Step(width, column, 100, 140)); // a ramp-free step with flat sides
            }
            for (const std::vector<int>& profile : profiles) {
                const std::vector<unsigned char> rows = Rows(profile, height);
                const std::unique_ptr<unsigned char[]> image(new unsigned char[rows.size()]);
                std::copy(rows.begin(), rows.end(), image.get());
                const double value = e.measure(image.get(), width, height);
                EXPECT_GE(value, 0.0);
                EXPECT_LE(value, width - 2.0) << width << " x " << height;
            }
            const size_t bytes = static_cast<size_t>(width * height * 3);
            const std::unique_ptr<unsigned char[]> noise(new unsigned char[bytes]);
            for (size_t k = 0; k < bytes; ++k) {
                noise[k] = static_cast<unsigned char>(byte(random));
            }
            const double value = e.measure(noise.get(), width, height);
            EXPECT_GE(value, 0.0);
            EXPECT_LE(value, width - 2.0) << width << " x " << height;
        }
    }
}

TEST_P(Blur, UnusableImagesGiveZeroAndAreNotRead)
{
    const Entries& e = GetParam();
    const std::unique_ptr<unsigned char[]> pixel(new unsigned char[3]{1, 2, 3});
    struct Case {
        const char* name;
        const unsigned char* image;
        int width, height;
    };
    const Case cases[] = {
        {"null image", nullptr, 64, 64},
        {"width x height wraps a 32-bit integer", pixel.get(), 65536, 65537},
        {"width x height beyond the 32-bit range", pixel.get(), 2147483647, 2},
        {"both sides negative", pixel.get(), -70, -70},
        {"zero height", pixel.get(), 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.measure(c.image, c.width, c.height), 0.0);
        EXPECT_EQ(e.grayDegree(c.image, c.width, c.height), 0.0);
        unsigned char grey[4] = {9, 9, 9, 9};
        e.rgbToGray(c.image, grey, c.width, c.height);
        EXPECT_EQ(grey[0], 9);
    }
    e.rgbToGray(pixel.get(), nullptr, 1, 1); // no destination: nothing is written
}

} // namespace
