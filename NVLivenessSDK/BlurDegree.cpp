// Blur measure (see BlurDegree.hpp): horizontal Sobel gradient, thinning to one pixel per edge,
// then a walk left and right from each edge pixel along the intensity ramp; the edge's width is
// the number of pixels the two walks cover. Integer arithmetic throughout, one byte per grey
// pixel and 16 bits per gradient value.

#include "NVLivenessSDK/BlurDegree.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

constexpr int kBytesPerPixel = 3;
// Grey weights of the three stored bytes, and the shift that divides by their sum (256).
constexpr unsigned kFirstByteWeight = 76;
constexpr unsigned kSecondByteWeight = 150;
constexpr unsigned kThirdByteWeight = 30;
constexpr unsigned kGreyShift = 8;

// Narrower or lower images are not measured.
constexpr int kMinSide = 5;
// Thinned gradients below this are not edges.
constexpr int kMinEdgeGradient = 50;
// A walk ends at a step steeper than this.
constexpr int kMaxRampStep = 50;
// Pixels within this of the walk's position count as flat ...
constexpr int kFlatTolerance = 2;
// ... and this many flat pixels in a row end the walk (a plateau).
constexpr int kPlateauLength = 6;

// Pixels of a measurable image, or 0 when the size is not positive or its pixel count does not
// fit the 32-bit interface (a wrapped product would describe a different image).
size_t PixelCount(int width, int height)
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const int64_t pixels = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    if (pixels > std::numeric_limits<int32_t>::max()) {
        return 0;
    }
    return static_cast<size_t>(pixels);
}

void RgbToGrey(const unsigned char* src, unsigned char* gray, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char* pixel = src + i * kBytesPerPixel;
        gray[i] = static_cast<unsigned char>(
            (kFirstByteWeight * pixel[0] + kSecondByteWeight * pixel[1] + kThirdByteWeight * pixel[2]) >> kGreyShift);
    }
}

// Consecutive pixels row[p], row[p - 1], ... (not below column 1) within the tolerance of row[p],
// at most a plateau's length.
int FlatRunLeft(const unsigned char* row, size_t p)
{
    int run = 0;
    for (size_t k = p; k >= 1 && run < kPlateauLength; --k) {
        if (std::abs(row[k] - row[p]) > kFlatTolerance) {
            break;
        }
        ++run;
    }
    return run;
}

// Consecutive pixels row[q], row[q + 1], ... (not beyond column width - 1) within the tolerance.
int FlatRunRight(const unsigned char* row, size_t width, size_t q)
{
    int run = 0;
    for (size_t k = q; k < width && run < kPlateauLength; ++k) {
        if (std::abs(row[k] - row[q]) > kFlatTolerance) {
            break;
        }
        ++run;
    }
    return run;
}

// Whether a walk from the edge (value centre, neighbour on the walk's side) stops at step d.
bool RampEnds(int centre, int neighbour, int d)
{
    return (centre <= neighbour && d > 0) || (centre > neighbour && d < 0) || std::abs(d) > kMaxRampStep;
}

// Width of the edge at column x (1 <= x <= width - 2) of one grey row.
int EdgeWidth(const unsigned char* row, size_t width, size_t x)
{
    const int centre = row[x];

    // Leftward: positions x, x - 1, ..., never column 0.
    int leftVisited = 0;
    for (size_t p = x;; --p) {
        ++leftVisited;
        if (RampEnds(centre, row[x - 1], row[p] - row[p - 1])) {
            break;
        }
        if (FlatRunLeft(row, p) >= kPlateauLength || p - 1 == 0) {
            break;
        }
    }

    // Rightward: positions x, x + 1, ..., never column width - 1.
    int rightVisited = 0;
    for (size_t q = x;; ++q) {
        ++rightVisited;
        if (RampEnds(centre, row[x + 1], row[q] - row[q + 1])) {
            break;
        }
        if (FlatRunRight(row, width, q) >= kPlateauLength || q + 1 == width - 1) {
            break;
        }
    }

    // Both walks visited the edge pixel itself.
    return leftVisited + rightVisited - 1;
}

double BlurDegree(const unsigned char* gray, int width, int height)
{
    if (gray == nullptr || width < kMinSide || height < kMinSide) {
        return 0.0;
    }
    const size_t pixels = PixelCount(width, height);
    if (pixels == 0) {
        return 0.0;
    }
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);

    // Horizontal Sobel magnitude; the border rows and columns stay 0.
    std::vector<uint16_t> gradient(pixels, 0);
    for (size_t y = 1; y + 1 < h; ++y) {
        const unsigned char* up = gray + (y - 1) * w;
        const unsigned char* row = gray + y * w;
        const unsigned char* down = gray + (y + 1) * w;
        uint16_t* out = gradient.data() + y * w;
        for (size_t x = 1; x + 1 < w; ++x) {
            const int left = up[x - 1] + 2 * row[x - 1] + down[x - 1];
            const int right = up[x + 1] + 2 * row[x + 1] + down[x + 1];
            out[x] = static_cast<uint16_t>(std::abs(left - right));
        }
    }

    // Thinning in place from the left: the left neighbour is already thinned, the right one not,
    // so of a run of equal gradients only the rightmost can survive.
    for (size_t y = 1; y + 1 < h; ++y) {
        uint16_t* g = gradient.data() + y * w;
        for (size_t x = 1; x + 1 < w; ++x) {
            if (!(g[x] >= kMinEdgeGradient && g[x] > g[x - 1] && g[x] > g[x + 1])) {
                g[x] = 0;
            }
        }
    }

    // The count starts at 1, so an image without edges gives 0 and n edges average over n + 1.
    int64_t total = 0;
    int64_t count = 1;
    for (size_t y = 1; y + 1 < h; ++y) {
        const uint16_t* g = gradient.data() + y * w;
        const unsigned char* row = gray + y * w;
        for (size_t x = 1; x + 1 < w; ++x) {
            if (g[x] != 0) {
                total += EdgeWidth(row, w, x);
                ++count;
            }
        }
    }
    return static_cast<double>(static_cast<float>(total) / static_cast<float>(count));
}

void RgbToGreyChecked(const unsigned char* src, unsigned char* gray, int width, int height)
{
    const size_t pixels = PixelCount(width, height);
    if (src == nullptr || gray == nullptr || pixels == 0) {
        return;
    }
    RgbToGrey(src, gray, pixels);
}

double MeasureImage(const unsigned char* image, int width, int height)
{
    const size_t pixels = PixelCount(width, height);
    if (image == nullptr || pixels == 0) {
        return 0.0;
    }
    std::vector<unsigned char> grey(pixels);
    RgbToGrey(image, grey.data(), pixels);
    return BlurDegree(grey.data(), width, height);
}

} // namespace

double cv_sdk_detector_finance_idcard_get_image_num_for_degree(const unsigned char* image, int width, int height)
{
    return MeasureImage(image, width, height);
}

void cv_finance_sdk_detector_rgb_2_gray(const unsigned char* src, unsigned char* gray, int width, int height)
{
    RgbToGreyChecked(src, gray, width, height);
}

double cv_finance_get_img_blur_degree(const unsigned char* gray, int width, int height)
{
    return BlurDegree(gray, width, height);
}

double cv_nv_finance_idcard_get_image_num_for_degree(const unsigned char* image, int width, int height)
{
    return MeasureImage(image, width, height);
}

void cv_nv_finance_idcard_rgb_2_gray(const unsigned char* src, unsigned char* gray, int width, int height)
{
    RgbToGreyChecked(src, gray, width, height);
}

double cv_nv_finance_idcard_get_img_blur_degree(const unsigned char* gray, int width, int height)
{
    return BlurDegree(gray, width, height);
}
