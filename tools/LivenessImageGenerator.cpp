// Draws the liveness kit's own images: the sound button's icons into the liveness bundle's
// "images" folder, and the host images the capture screen looks up by name (the key-point dot
// "miaodian", the landmark marker "point" and the spinner's dotted ring "dotted_line") into a
// host folder for tests and the demo.
//
//   liveness_image_gen --bundle <dir>/nv_liveness_resource.bundle --host <dir>/host
//
// Simple shapes, anti-aliased, white or orange on a transparent ground. The icons are read by
// file name (scale 1), so they are drawn at 3x and shrunk to 44 x 44 pixels, the button's size.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const cv::Scalar kWhite(255, 255, 255, 255); // BGRA
const cv::Scalar kOrange(48, 128, 255, 255);
constexpr int kIconSide = 132;               // 44 points at 3x

cv::Mat canvas(int side) { return cv::Mat(side, side, CV_8UC4, cv::Scalar(0, 0, 0, 0)); }

// A loudspeaker facing right, on the left half of the icon.
void drawSpeaker(cv::Mat& icon)
{
    const std::vector<cv::Point> body = {{30, 52}, {48, 52}, {70, 32}, {70, 100}, {48, 80}, {30, 80}};
    cv::fillPoly(icon, std::vector<std::vector<cv::Point>>{body}, kWhite, cv::LINE_AA);
}

cv::Mat voiceOn()
{
    cv::Mat icon = canvas(kIconSide);
    drawSpeaker(icon);
    cv::ellipse(icon, {72, 66}, {14, 14}, 0, -50, 50, kWhite, 6, cv::LINE_AA);
    cv::ellipse(icon, {72, 66}, {28, 28}, 0, -50, 50, kWhite, 6, cv::LINE_AA);
    return icon;
}

cv::Mat voiceOff()
{
    cv::Mat icon = canvas(kIconSide);
    drawSpeaker(icon);
    cv::line(icon, {82, 52}, {106, 80}, kWhite, 6, cv::LINE_AA);
    cv::line(icon, {106, 52}, {82, 80}, kWhite, 6, cv::LINE_AA);
    return icon;
}

cv::Mat dot(int side, const cv::Scalar& colour)
{
    cv::Mat image = canvas(side);
    cv::circle(image, {side / 2, side / 2}, side / 2 - 1, colour, cv::FILLED, cv::LINE_AA);
    return image;
}

// A ring of white dots fading from solid to faint clockwise, for a 73 x 73 point view at 3x: as it
// turns, the solid head leads.
cv::Mat dottedRing()
{
    constexpr int side = 219;
    constexpr int dots = 12;
    constexpr double radius = 92;
    cv::Mat image = canvas(side);
    for (int i = 0; i < dots; ++i) {
        const double angle = -CV_PI / 2 - 2 * CV_PI * i / dots;
        const cv::Point centre(static_cast<int>(side / 2.0 + radius * std::cos(angle)),
                               static_cast<int>(side / 2.0 + radius * std::sin(angle)));
        const double alpha = 255.0 * (1.0 - 0.07 * i);
        cv::circle(image, centre, 11 - i / 3, cv::Scalar(255, 255, 255, alpha), cv::FILLED, cv::LINE_AA);
    }
    return image;
}

cv::Mat shrunk(const cv::Mat& icon)
{
    cv::Mat small;
    cv::resize(icon, small, {kIconSide / 3, kIconSide / 3}, 0, 0, cv::INTER_AREA);
    return small;
}

bool write(const std::filesystem::path& path, const cv::Mat& image)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error || !cv::imwrite(path.string(), image)) {
        std::fprintf(stderr, "liveness_image_gen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string bundle, host;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--bundle") {
            bundle = argv[i + 1];
        } else if (option == "--host") {
            host = argv[i + 1];
        }
    }
    if (bundle.empty() || host.empty()) {
        std::fprintf(stderr, "usage: liveness_image_gen --bundle <liveness bundle> --host <host folder>\n");
        return 2;
    }
    const std::filesystem::path images = std::filesystem::path(bundle) / "images";
    bool ok = write(images / "icon_voice.png", shrunk(voiceOn()));
    ok = write(images / "icon_novoice.png", shrunk(voiceOff())) && ok;
    ok = write(std::filesystem::path(host) / "miaodian@3x.png", dot(9, kWhite)) && ok;
    ok = write(std::filesystem::path(host) / "point@3x.png", dot(15, kOrange)) && ok;
    ok = write(std::filesystem::path(host) / "dotted_line@3x.png", dottedRing()) && ok;
    return ok ? 0 : 1;
}
