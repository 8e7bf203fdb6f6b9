/*
 * Wraps a block of 8-bit RGBA pixels as a drawing target; the block is either the caller's memory
 * or a zeroed buffer the context owns. create checks format and sizes before anything is
 * allocated. toPixels turns a bottom-up rectangle into top-down memory rows, and drawImage and
 * clearRect clip that rectangle to the bitmap before touching pixels. Drawing copies or bilinearly
 * resamples the image into the visible part and blends it source-over as premultiplied pixels.
 * makeImage copies the rows out, packed, into an Image.
 */
#include "Platform/Graphics/BitmapContext.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ombrix {

namespace {

// Keeps width * 4 within int, which drawImage and makeImage rely on when they cast sizes to int
// and step four bytes per pixel.
constexpr size_t kMaxSide = static_cast<size_t>(std::numeric_limits<int>::max() / 4);

// Rounds a coordinate to a whole pixel; far-away values are pinned so that the arithmetic on them
// stays within 64 bits (they are clipped to the context afterwards anyway).
int64_t roundCoordinate(double v)
{
    constexpr double limit = 1e15;
    // Clamping to ±1e15 keeps llround in range and keeps later sums such as H - topUp far from
    // int64 overflow.
    return static_cast<int64_t>(std::llround(std::clamp(v, -limit, limit)));
}

// Source-over of one premultiplied pixel onto another.
inline void blendOver(const uint8_t* s, uint8_t* d, bool opaqueDestination)
{
    const unsigned sa = s[3];
    // An opaque source replaces the destination outright.
    if (sa == 255) {
        std::memcpy(d, s, 3);
        d[3] = 255;
        return;
    }
    const unsigned keep = 255 - sa;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(std::min(255u, s[c] + (d[c] * keep + 127) / 255));
    // A destination without alpha keeps its fourth byte at 255.
    d[3] = opaqueDestination ? 255 : static_cast<uint8_t>(std::min(255u, sa + (d[3] * keep + 127) / 255));
}

} // namespace

// A null data pointer means the context draws into owned_; otherwise the caller's memory is used
// and must outlive the context.
BitmapContext::BitmapContext(Token, uint8_t* data, std::vector<uint8_t>&& owned, size_t width, size_t height,
                             size_t bytesPerRow, BitmapAlphaInfo alphaInfo)
    : owned_(std::move(owned))
    , data_(data ? data : owned_.data())
    , width_(width)
    , height_(height)
    , bytesPerRow_(bytesPerRow)
    , alphaInfo_(alphaInfo)
{
}

std::shared_ptr<BitmapContext> BitmapContext::create(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                                     size_t bytesPerRow, ColorSpace colorSpace, BitmapAlphaInfo alphaInfo)
{
    if (colorSpace != ColorSpace::DeviceRGB || bitsPerComponent != 8)
        return nullptr;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    // Zero means tightly packed rows: a 640-wide bitmap gets 2560 bytes per row.
    if (bytesPerRow == 0)
        bytesPerRow = width * 4;
    // Rows shorter than four bytes per pixel are refused, and the division keeps bytesPerRow *
    // height from wrapping before the allocation.
    if (bytesPerRow < width * 4 || bytesPerRow > std::numeric_limits<size_t>::max() / height)
        return nullptr;
    try {
        std::vector<uint8_t> owned;
        if (!data)
            owned.assign(bytesPerRow * height, 0);
        return std::make_shared<BitmapContext>(Token{}, static_cast<uint8_t*>(data), std::move(owned), width, height,
                                               bytesPerRow, alphaInfo);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<const Image> BitmapContext::makeImage() const
{
    try {
        const size_t packed = width_ * 4;
        std::vector<uint8_t> pixels(packed * height_);
        for (size_t y = 0; y < height_; ++y) {
            uint8_t* row = pixels.data() + y * packed;
            std::memcpy(row, data_ + y * bytesPerRow_, packed);
            // The fourth byte of a NoneSkipLast context is not alpha; the copy sets it to 255 so
            // that the image is opaque.
            if (alphaInfo_ == BitmapAlphaInfo::NoneSkipLast) {
                for (size_t x = 3; x < packed; x += 4)
                    row[x] = 255;
            }
        }
        return Image::make(static_cast<int>(width_), static_cast<int>(height_), std::move(pixels), packed);
    } catch (const std::bad_alloc&) {
        return nullptr; // no memory for the copy: no image, as the platform's call answers
    }
}

bool BitmapContext::toPixels(const Rect& rect, PixelRect& out) const
{
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
        return false;
    // A negative size stretches from the origin the other way, as the platform's rectangles do.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    // Each edge is rounded separately: x = 0.4 with width 1.2 gives left 0 and right round(1.6) =
    // 2, so two pixels.
    const int64_t left = roundCoordinate(x);
    const int64_t right = roundCoordinate(x + w);
    const int64_t bottomUp = roundCoordinate(y);
    const int64_t topUp = roundCoordinate(y + h);
    // A rectangle that rounds to zero width or height covers no pixel.
    if (right <= left || topUp <= bottomUp)
        return false;
    const auto H = static_cast<int64_t>(height_);
    // Memory rows count from the top.
    const int64_t top = H - topUp;
    // Height 100, y = 10 and h = 20 give rows 70 up to, but not including, 90.
    const int64_t bottom = H - bottomUp;
    out = PixelRect{left, top, right, bottom};
    return true;
}

void BitmapContext::drawImage(const std::shared_ptr<const Image>& image, const Rect& rect)
{
    if (!image)
        return;
    PixelRect r{};
    if (!toPixels(rect, r))
        return;
    const int W = static_cast<int>(width_);
    const int H = static_cast<int>(height_);
    // Entirely outside the bitmap, so nothing is drawn.
    if (r.right <= 0 || r.bottom <= 0 || r.left >= W || r.top >= H)
        return;
    // visLeft - r.left and visTop - r.top are how far into the drawn rectangle the visible part
    // starts.
    const int visLeft = static_cast<int>(std::max<int64_t>(r.left, 0));
    const int visRight = static_cast<int>(std::min<int64_t>(r.right, W));
    const int visTop = static_cast<int>(std::max<int64_t>(r.top, 0));
    const int visBottom = static_cast<int>(std::min<int64_t>(r.bottom, H));

    const int64_t drawnW = r.right - r.left, drawnH = r.bottom - r.top;
    const int visW = visRight - visLeft, visH = visBottom - visTop;
    const bool opaqueDestination = alphaInfo_ == BitmapAlphaInfo::NoneSkipLast;

    // Same size: pixels map one to one and are taken exactly.
    cv::Mat scaled;
    const uint8_t* source = nullptr;
    size_t sourceStride = 0;
    if (drawnW == image->width() && drawnH == image->height()) {
        // Starts at the first visible pixel: with r.left = -3 and visLeft = 0, three image columns
        // are skipped.
        source = image->pixels().data() + (static_cast<size_t>(visTop - r.top) * image->bytesPerRow()) +
                 static_cast<size_t>(visLeft - r.left) * 4;
        sourceStride = image->bytesPerRow();
    } else {
        // Scaled: each visible destination pixel centre is mapped back into the image and sampled
        // bilinearly; premultiplied values interpolate correctly.
        try {
            // Wraps the image's pixels without copying them; warpAffine only reads this input.
            const cv::Mat src(image->height(), image->width(), CV_8UC4, const_cast<uint8_t*>(image->pixels().data()),
                              image->bytesPerRow());
            const double kx = static_cast<double>(image->width()) / static_cast<double>(drawnW);
            const double ky = static_cast<double>(image->height()) / static_cast<double>(drawnH);
            const double offsetX = static_cast<double>(visLeft - r.left) + 0.5;
            const double offsetY = static_cast<double>(visTop - r.top) + 0.5;
            // Visible pixel i maps to image x = (i + offsetX) * kx - 0.5, centre to centre: a
            // 100-wide image drawn 50 wide and unclipped samples pixel 0 at 2 * 0.5 - 0.5 = 0.5,
            // between columns 0 and 1.
            const cv::Matx23d inverse(kx, 0, offsetX * kx - 0.5, //
                                      0, ky, offsetY * ky - 0.5);
            // Replicated borders give samples just past the image edge the edge colour instead of
            // fading to transparent.
            cv::warpAffine(src, scaled, inverse, cv::Size(visW, visH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                           cv::BORDER_REPLICATE);
        } catch (const std::exception&) {
            return; // nothing drawn rather than an exception out of the platform layer
        }
        source = scaled.ptr<uint8_t>(0);
        sourceStride = scaled.step[0];
    }

    for (int y = 0; y < visH; ++y) {
        const uint8_t* s = source + static_cast<size_t>(y) * sourceStride;
        // Destination rows use the context's own stride, which may exceed four bytes per pixel.
        uint8_t* d = data_ + static_cast<size_t>(visTop + y) * bytesPerRow_ + static_cast<size_t>(visLeft) * 4;
        for (int x = 0; x < visW; ++x, s += 4, d += 4)
            blendOver(s, d, opaqueDestination);
    }
}

void BitmapContext::clearRect(const Rect& rect)
{
    PixelRect r{};
    if (!toPixels(rect, r))
        return;
    const int64_t visLeft = std::max<int64_t>(r.left, 0), visRight = std::min<int64_t>(r.right, static_cast<int64_t>(width_));
    const int64_t visTop = std::max<int64_t>(r.top, 0), visBottom = std::min<int64_t>(r.bottom, static_cast<int64_t>(height_));
    // Only the horizontal overlap is checked here; an empty vertical overlap simply runs the loop
    // zero times.
    if (visLeft >= visRight)
        return;
    // Zero in every byte clears each covered pixel to zero in all four channels.
    for (int64_t y = visTop; y < visBottom; ++y)
        std::memset(data_ + static_cast<size_t>(y) * bytesPerRow_ + static_cast<size_t>(visLeft) * 4, 0,
                    static_cast<size_t>(visRight - visLeft) * 4);
}

} // namespace ombrix
