#include "Platform/Graphics/GaussianBlur.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ombrix {

double GaussianBlur::sigmaForRadius(double radius)
{
    if (std::isnan(radius) || radius <= 0)
        return 0;
    return std::min(radius, kMaxSigma);
}

std::shared_ptr<const Image> GaussianBlur::apply(const std::shared_ptr<const Image>& image, double radius, Edges edges)
{
    if (!image)
        return nullptr;
    const double sigma = sigmaForRadius(radius);
    if (sigma == 0)
        return image->withScale(1.0);
    try {
        const cv::Mat src(image->height(), image->width(), CV_8UC4, const_cast<uint8_t*>(image->pixels().data()),
                          image->bytesPerRow());
        // Floating point keeps a uniform area exactly uniform after rounding, and keeps every
        // colour at or below its alpha (the blur is linear and the rounding monotonic).
        cv::Mat work;
        src.convertTo(work, CV_32F);
        const int half = static_cast<int>(std::ceil(3 * sigma));
        const int taps = 2 * half + 1;
        cv::GaussianBlur(work, work, cv::Size(taps, taps), sigma, sigma,
                         edges == Edges::Transparent ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE);

        std::vector<uint8_t> pixels(image->pixels().size());
        cv::Mat out(image->height(), image->width(), CV_8UC4, pixels.data(), image->bytesPerRow());
        work.convertTo(out, CV_8U); // rounds to nearest and saturates
        return Image::make(image->width(), image->height(), std::move(pixels), image->bytesPerRow(), 1.0);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace ombrix
