// Draws the liveness kit's own images: the sound button's icons into the liveness bundle's
// "images" folder, and the images a host application supplies by name to the capture screen
// into a host folder for tests and the demo:
//   "nivora_icon_close"  the close button's cross, 44 x 44 points (the button's size), dark on
//                        the capture screen's white ground
//   "miaodian"           the key-point dot, 3 points
//   "point"              the landmark marker, 5 points
//   "dotted_line"        the spinner's dotted ring, 73 points
// Each host image comes as @2x and @3x, drawn at that scale (not shrunk from one another), so
// the named-image lookup finds the screen's own scale on 2x and 3x screens.
//
//   liveness_image_gen --bundle <dir>/nv_liveness_resource.bundle --host <dir>/host
//
// Simple shapes, anti-aliased, on a transparent ground. The buttons' icons are dark (the kit's
// text blue): they lie on the capture screen's white ground. The sound icons are read by file
// name (scale 1), so they are drawn at 3x and shrunk to 44 x 44 pixels, the button's size.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const cv::Scalar kWhite(255, 255, 255, 255); // BGRA
const cv::Scalar kOrange(48, 128, 255, 255);
const cv::Scalar kTextBlue(61, 35, 10, 255); // the kit's text colour: reads on its white screens
constexpr int kIconSide = 132;               // 44 points at 3x
constexpr int kButtonPoints = 44;

cv::Mat canvas(int side) { return cv::Mat(side, side, CV_8UC4, cv::Scalar(0, 0, 0, 0)); }

// A loudspeaker facing right, on the left half of the icon.
void drawSpeaker(cv::Mat& icon)
{
    const std::vector<cv::Point> body = {{30, 52}, {48, 52}, {70, 32}, {70, 100}, {48, 80}, {30, 80}};
    cv::fillPoly(icon, std::vector<std::vector<cv::Point>>{body}, kTextBlue, cv::LINE_AA);
}

cv::Mat voiceOn()
{
    cv::Mat icon = canvas(kIconSide);
    drawSpeaker(icon);
    cv::ellipse(icon, {72, 66}, {14, 14}, 0, -50, 50, kTextBlue, 6, cv::LINE_AA);
    cv::ellipse(icon, {72, 66}, {28, 28}, 0, -50, 50, kTextBlue, 6, cv::LINE_AA);
    return icon;
}

cv::Mat voiceOff()
{
    cv::Mat icon = canvas(kIconSide);
    drawSpeaker(icon);
    cv::line(icon, {82, 52}, {106, 80}, kTextBlue, 6, cv::LINE_AA);
    cv::line(icon, {106, 52}, {82, 80}, kTextBlue, 6, cv::LINE_AA);
    return icon;
}

// A filled dot `points` wide at `scale` pixels per point.
cv::Mat dot(double points, int scale, const cv::Scalar& colour)
{
    const int side = static_cast<int>(std::lround(points * scale));
    cv::Mat image = canvas(side);
    cv::circle(image, {side / 2, side / 2}, std::max(1, side / 2 - 1), colour, cv::FILLED, cv::LINE_AA);
    return image;
}

// A ring of white dots fading from solid to faint clockwise, for a 73 x 73 point view: as it
// turns, the solid head leads.
cv::Mat dottedRing(int scale)
{
    const double k = scale / 3.0; // the design below is in pixels at 3x
    const int side = static_cast<int>(std::lround(219 * k));
    constexpr int dots = 12;
    const double radius = 92 * k;
    cv::Mat image = canvas(side);
    for (int i = 0; i < dots; ++i) {
        const double angle = -CV_PI / 2 - 2 * CV_PI * i / dots;
        const cv::Point centre(static_cast<int>(side / 2.0 + radius * std::cos(angle)),
                               static_cast<int>(side / 2.0 + radius * std::sin(angle)));
        const double alpha = 255.0 * (1.0 - 0.07 * i);
        const int dotRadius = std::max(1, static_cast<int>(std::lround((11 - i / 3) * k)));
        cv::circle(image, centre, dotRadius, cv::Scalar(255, 255, 255, alpha), cv::FILLED, cv::LINE_AA);
    }
    return image;
}

// The close button's image: a cross 18 points across with round ends, 2.5 points thick, in the
// middle of the button's 44 x 44 points; the rest is transparent, so the whole button stays the
// target while only the cross is drawn.
cv::Mat closeCross(int scale)
{
    cv::Mat image = canvas(kButtonPoints * scale);
    // Drawn with 4 bits of sub-pixel precision, so the cross stays centred at every scale.
    constexpr int shift = 4;
    auto at = [&](double points) { return static_cast<int>(std::lround(points * scale * (1 << shift))); };
    const int thickness = static_cast<int>(std::lround(2.5 * scale));
    const double low = 13, high = 31; // (44 - 18) / 2 and its mirror
    cv::line(image, {at(low), at(low)}, {at(high), at(high)}, kTextBlue, thickness, cv::LINE_AA, shift);
    cv::line(image, {at(high), at(low)}, {at(low), at(high)}, kTextBlue, thickness, cv::LINE_AA, shift);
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
    for (const int scale : {2, 3}) {
        const std::string suffix = "@" + std::to_string(scale) + "x.png";
        const std::filesystem::path folder(host);
        ok = write(folder / ("nivora_icon_close" + suffix), closeCross(scale)) && ok;
        ok = write(folder / ("miaodian" + suffix), dot(3, scale, kWhite)) && ok;
        ok = write(folder / ("point" + suffix), dot(5, scale, kOrange)) && ok;
        ok = write(folder / ("dotted_line" + suffix), dottedRing(scale)) && ok;
    }
    return ok ? 0 : 1;
}
