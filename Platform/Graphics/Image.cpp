/*
 * Builds immutable images from raw pixel buffers, encoded bytes, files or named resources in a
 * folder. The make() overloads validate the layout before any pixels are touched; the copying form
 * repacks padded rows, and the moving form keeps the caller's vector when rows are already packed.
 * File and named lookups take a scale from an "@2x" or "@3x" suffix and hand the bytes to
 * ImageIO::decode, which ends in make(). named() filters the name before running the imageNamed()
 * lookup, and the bundle forms reduce to the folder form.
 */
#include "Platform/Graphics/Image.hpp"

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/Data.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/UI/Screen.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace ombrix {

namespace {

bool validScale(double scale)
{
    // isfinite rejects NaN and infinity, and a zero scale would make size() divide by zero.
    return std::isfinite(scale) && scale > 0;
}

// Row length and total size of a width x height image with rows of bytesPerRow bytes, or false
// when the request is malformed or would overflow.
bool checkedLayout(int width, int height, size_t bytesPerRow, size_t available)
{
    if (width <= 0 || height <= 0)
        return false;
    // Computed in size_t, so width x 4 cannot overflow int.
    const size_t packed = static_cast<size_t>(width) * 4;
    if (bytesPerRow < packed)
        return false;
    const size_t rows = static_cast<size_t>(height);
    // Rejecting bytesPerRow above max / rows keeps bytesPerRow x (rows - 1) + packed from
    // overflowing, since packed is at most bytesPerRow. Example: width 2, height 3, bytesPerRow 12
    // needs 12 x 2 + 8 = 32 bytes, not 36.
    if (bytesPerRow > std::numeric_limits<size_t>::max() / rows)
        return false;
    // The last row only needs its pixels, not its padding.
    return available >= bytesPerRow * (rows - 1) + packed;
}

bool allOpaque(const std::vector<uint8_t>& pixels)
{
    // Starts at the first pixel's alpha byte and steps one pixel at a time.
    for (size_t i = 3; i < pixels.size(); i += 4) {
        if (pixels[i] != 255)
            return false;
    }
    return true;
}

// "name@2x" -> 2, "name@3x" -> 3, anything else -> 1.
double scaleFromStem(const std::string& stem)
{
    // The size test needs at least one character before the suffix, so a stem of just "@2x" gives
    // 1; the match is case-sensitive.
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0)
        return 2;
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0)
        return 3;
    return 1;
}


std::shared_ptr<const Image> decodeFile(const std::filesystem::path& path, double scale)
{
    const std::optional<Data> bytes = dataWithContentsOfRegularFile(path.string());
    return bytes ? ImageIO::decode(*bytes, scale) : nullptr;
}

} // namespace

// allOpaque reads pixels_, which works only because pixels_ is declared before opaque_ and so is
// initialised first.
Image::Image(Token, int width, int height, std::vector<uint8_t>&& pixels, double scale)
    : width_(width)
    , height_(height)
    , scale_(scale)
    , pixels_(std::move(pixels))
    , opaque_(allOpaque(pixels_))
{
}

std::shared_ptr<const Image> Image::make(int width, int height, const std::vector<uint8_t>& pixels, size_t bytesPerRow,
                                         double scale)
{
    if (!validScale(scale) || !checkedLayout(width, height, bytesPerRow, pixels.size()))
        return nullptr;
    const size_t packed = static_cast<size_t>(width) * 4;
    // Each source row starts at y x bytesPerRow but only its packed bytes are copied;
    // checkedLayout guarantees the last row's bytes exist even without padding.
    std::vector<uint8_t> rows(packed * static_cast<size_t>(height));
    for (size_t y = 0; y < static_cast<size_t>(height); ++y)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y * bytesPerRow), packed,
                    rows.begin() + static_cast<std::ptrdiff_t>(y * packed));
    return std::make_shared<const Image>(Token{}, width, height, std::move(rows), scale);
}

std::shared_ptr<const Image> Image::make(int width, int height, std::vector<uint8_t>&& pixels, size_t bytesPerRow,
                                         double scale)
{
    if (!validScale(scale) || !checkedLayout(width, height, bytesPerRow, pixels.size()))
        return nullptr;
    const size_t packed = static_cast<size_t>(width) * 4;
    // The cast selects the copying overload, so padded rows are repacked there instead of
    // recursing into this one.
    if (bytesPerRow != packed)
        return make(width, height, static_cast<const std::vector<uint8_t>&>(pixels), bytesPerRow, scale);
    // checkedLayout allows bytes beyond the last row; trimming keeps pixels_ exactly width x
    // height x 4.
    pixels.resize(packed * static_cast<size_t>(height));
    return std::make_shared<const Image>(Token{}, width, height, std::move(pixels), scale);
}

std::shared_ptr<const Image> Image::imageWithData(const std::vector<uint8_t>& bytes, double scale)
{
    if (!validScale(scale))
        return nullptr;
    return ImageIO::decode(bytes, scale);
}

std::shared_ptr<const Image> Image::imageWithContentsOfFile(const std::string& path)
{
    if (path.empty())
        return nullptr;
    const std::filesystem::path file(path);
    return decodeFile(file, scaleFromStem(file.stem().string()));
}

std::shared_ptr<const Image> Image::imageNamed(const std::string& name, const std::string& folder)
{
    if (folder.empty() || name.empty() || !Bundle::isContainedPath(name))
        return nullptr;

    const std::filesystem::path given(name);
    std::string stem = name;
    std::string extension = ".png";
    if (given.has_extension()) {
        extension = given.extension().string();
        stem = name.substr(0, name.size() - extension.size());
    }

    const std::filesystem::path base(folder);
    // A name that already names its variant ("icon@2x") is taken as it is.
    const double named = scaleFromStem(stem);
    // An explicit variant is loaded only from its own file; no other variant is tried.
    if (named != 1)
        return decodeFile(base / (stem + extension), named);

    // The screen's own scale first, then larger variants (shrinking keeps detail), then smaller.
    const double screenScale = Screen::mainScreen().scale();
    // Rounded and clamped to 1..3: a scale of 2.6 gives 3 and a non-finite one gives 1. The order
    // is {2, 3, 1} for own 2, {1, 2, 3} for own 1 and {3, 2, 1} for own 3.
    const int own = std::clamp(static_cast<int>(std::lround(std::isfinite(screenScale) ? screenScale : 1.0)), 1, 3);
    std::vector<int> order{own};
    for (int s = own + 1; s <= 3; ++s)
        order.push_back(s);
    for (int s = own - 1; s >= 1; --s)
        order.push_back(s);

    for (int s : order) {
        const std::string file = s == 1 ? stem + extension : stem + "@" + std::to_string(s) + "x" + extension;
        const std::filesystem::path path = base / file;
        // The error_code form turns a missing folder or unreadable entry into "not there" instead
        // of an exception.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        // A variant that exists but does not decode ends the lookup, as a damaged resource would.
        return decodeFile(path, s);
    }
    return nullptr;
}

std::shared_ptr<const Image> Image::imageNamed(const std::string& name, const std::shared_ptr<Bundle>& bundle)
{
    if (!bundle)
        return nullptr;
    return imageNamed(name, bundle->resourcePath());
}

std::shared_ptr<const Image> Image::imageNamed(const std::string& name)
{
    return imageNamed(name, Bundle::mainBundle());
}

namespace {

bool isPlainName(const std::string& name)
{
    // Any ".." substring is refused, so "a..b" finds nothing either.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos
        && name.find("..") == std::string::npos;
}

} // namespace

std::shared_ptr<const Image> Image::named(const std::string& name)
{
    return isPlainName(name) ? imageNamed(name) : nullptr;
}

std::shared_ptr<const Image> Image::named(const std::string& name, const std::shared_ptr<Bundle>& bundle)
{
    return isPlainName(name) ? imageNamed(name, bundle) : nullptr;
}

const uint8_t* Image::pixelAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return nullptr;
    // Packed rows make the offset (y x width + x) x 4: pixel (3, 2) of a 10-wide image starts at
    // byte 92.
    return pixels_.data() + (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
}

std::shared_ptr<const Image> Image::withScale(double scale) const
{
    if (!validScale(scale))
        return nullptr;
    // The constructor recomputes the opacity flag from the copy.
    std::vector<uint8_t> copy = pixels_;
    return std::make_shared<const Image>(Token{}, width_, height_, std::move(copy), scale);
}

} // namespace ombrix
