/*
 * Converts between PNG or JPEG bytes and premultiplied RGBA images through OpenCV. decode
 * identifies the format from the leading bytes, lets OpenCV decode it, brings any grey, RGB or
 * RGBA result of 8 or 16 bits to 8-bit BGRA, and premultiplies it into packed RGBA rows for
 * Image::make. Encoding reverses this: channels are reordered into BGR with alpha dropped, or
 * un-premultiplied into BGRA, before OpenCV encodes them. Every exception becomes null or nullopt,
 * and the free functions add a check for a null image.
 */
#include "Platform/Graphics/ImageIO.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix {

namespace {

// Rounded c x a / 255, exact for 8-bit values.
inline uint8_t premultiply(unsigned c, unsigned a)
{
    // Adding 127 rounds to nearest: c 200, a 128 gives (25600 + 127) / 255 = 100. With a 255 the
    // colour comes back unchanged.
    return static_cast<uint8_t>((c * a + 127) / 255);
}

// Rounded p x 255 / a: the straight colour whose premultiplied value is p again.
inline uint8_t unpremultiply(unsigned p, unsigned a)
{
    if (a == 0)
        return 0;
    // Alpha 0 leaves no colour to recover. The min clamps values with p above a. Example: p 100, a
    // 128 gives (25500 + 64) / 128 = 199, and premultiply(199, 128) is 100 again.
    return static_cast<uint8_t>(std::min(255u, (p * 255 + a / 2) / a));
}

enum class Format { PNG, JPEG, Unknown };

Format sniff(const std::vector<uint8_t>& bytes)
{
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The format is judged by content, not by file name; anything matching neither pattern is
    // Unknown and decode refuses it.
    if (bytes.size() >= sizeof png && std::equal(std::begin(png), std::end(png), bytes.begin()))
        return Format::PNG;
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return Format::JPEG;
    return Format::Unknown;
}

// Premultiplied RGBA rows -> OpenCV BGR (alpha dropped: the colour as composited over black).
cv::Mat toBGR(const Image& image)
{
    cv::Mat out(image.height(), image.width(), CV_8UC3);
    const uint8_t* src = image.pixels().data();
    for (int y = 0; y < image.height(); ++y) {
        uint8_t* dst = out.ptr<uint8_t>(y);
        for (int x = 0; x < image.width(); ++x, src += 4, dst += 3) {
            // OpenCV stores BGR, so red and blue swap. Dropping alpha leaves the premultiplied
            // colour, that is the pixel over black.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return out;
}

// Premultiplied RGBA rows -> OpenCV straight BGRA.
cv::Mat toStraightBGRA(const Image& image)
{
    cv::Mat out(image.height(), image.width(), CV_8UC4);
    const uint8_t* src = image.pixels().data();
    for (int y = 0; y < image.height(); ++y) {
        uint8_t* dst = out.ptr<uint8_t>(y);
        for (int x = 0; x < image.width(); ++x, src += 4, dst += 4) {
            const unsigned a = src[3];
            dst[0] = unpremultiply(src[2], a);
            dst[1] = unpremultiply(src[1], a);
            dst[2] = unpremultiply(src[0], a);
            dst[3] = static_cast<uint8_t>(a);
        }
    }
    return out;
}

std::optional<std::vector<uint8_t>> encode(const char* extension, const cv::Mat& mat, const std::vector<int>& params)
{
    try {
        std::vector<uint8_t> out;
        // A false return and an empty buffer both count as failure.
        if (!cv::imencode(extension, mat, out, params) || out.empty())
            return std::nullopt;
        return out;
    } catch (const std::exception&) {
        // cv::Exception and allocation failures end here: no exception leaves the platform layer.
        return std::nullopt;
    }
}

} // namespace

std::optional<int> ImageIO::jpegQuality(double compressionQuality)
{
    // clamp would pass NaN through and lround of NaN is unspecified, so NaN is refused first. 0.5
    // gives 50, 1.7 clamps to 100, and -0.2 gives 0.
    if (std::isnan(compressionQuality))
        return std::nullopt;
    const double clamped = std::clamp(compressionQuality, 0.0, 1.0);
    return static_cast<int>(std::lround(clamped * 100));
}

std::optional<std::vector<uint8_t>> ImageIO::encodeJPEG(const Image& image, double compressionQuality)
{
    const auto quality = jpegQuality(compressionQuality);
    if (!quality)
        return std::nullopt;
    try {
        // This try also covers toBGR's allocation, which runs outside encode's own try.
        return encode(".jpg", toBGR(image), {cv::IMWRITE_JPEG_QUALITY, *quality});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> ImageIO::encodePNG(const Image& image)
{
    try {
        return encode(".png", image.isOpaque() ? toBGR(image) : toStraightBGRA(image), {});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<const Image> ImageIO::decode(const std::vector<uint8_t>& bytes, double scale)
{
    const Format format = sniff(bytes);
    // The one-row Mat that wraps the bytes takes an int column count.
    if (format == Format::Unknown || bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    try {
        // The pixels are taken as stored; an EXIF orientation tag is not applied (the image has no
        // orientation of its own).
        const int flags = format == Format::PNG ? cv::IMREAD_UNCHANGED : (cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        cv::Mat decoded = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data())), flags);
        if (decoded.empty())
            return nullptr;
        if (decoded.depth() == CV_16U)
            decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
        if (decoded.depth() != CV_8U)
            return nullptr;

        cv::Mat bgra;
        switch (decoded.channels()) {
        // Grey is expanded to colour, and three channels gain an opaque alpha; four channels are
        // used as they are.
        case 1:
            cv::cvtColor(decoded, bgra, cv::COLOR_GRAY2BGRA);
            break;
        case 3:
            cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA);
            break;
        case 4:
            bgra = decoded;
            break;
        default:
            return nullptr;
        }

        const int width = bgra.cols;
        const int height = bgra.rows;
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        uint8_t* dst = pixels.data();
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = bgra.ptr<uint8_t>(y);
            for (int x = 0; x < width; ++x, src += 4, dst += 4) {
                const unsigned a = src[3];
                // The source is BGRA, so src[2] is red; the output is RGBA, premultiplied.
                dst[0] = premultiply(src[2], a);
                dst[1] = premultiply(src[1], a);
                dst[2] = premultiply(src[0], a);
                dst[3] = static_cast<uint8_t>(a);
            }
        }
        // Rows are packed, so make() takes the vector without copying it.
        return Image::make(width, height, std::move(pixels), static_cast<size_t>(width) * 4, scale);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<std::vector<uint8_t>> JPEGRepresentation(const std::shared_ptr<const Image>& image, double compressionQuality)
{
    if (!image)
        return std::nullopt;
    return ImageIO::encodeJPEG(*image, compressionQuality);
}

std::optional<std::vector<uint8_t>> PNGRepresentation(const std::shared_ptr<const Image>& image)
{
    if (!image)
        return std::nullopt;
    return ImageIO::encodePNG(*image);
}

} // namespace ombrix
