#pragma once
// Filter: an image filter looked up by name, with key-value inputs, as the capture screen blurs
// its still. One filter exists: "CIGaussianBlur", over Platform/Graphics/GaussianBlur.
//
//   auto blur = Filter::filterWithName("CIGaussianBlur");
//   blur->setValue(image, kCIInputImageKey);
//   blur->setValue(10.0, "inputRadius");
//   ImageRef still = blur->outputImage();     // the input's pixel size, scale 1, edges fading
//
// Inputs: "inputImage" (an image) and "inputRadius" (a number, 10 by default: the standard
// deviation in pixels, see GaussianBlur). setValue() refuses (false) an unknown key or a value
// of the wrong kind. outputImage() is null without an input image; valueForKey("outputImage")
// gives the same image.

#include "Platform/Graphics/Image.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrix {

inline constexpr char kCIInputImageKey[] = "inputImage";
inline constexpr char kCIOutputImageKey[] = "outputImage";
inline constexpr char kCIInputRadiusKey[] = "inputRadius";

using FilterValue = std::variant<double, ImageRef>;

class Filter {
public:
    // Null for a name that is not a filter here.
    static std::shared_ptr<Filter> filterWithName(const std::string& name);

    const std::string& name() const { return name_; }
    std::vector<std::string> inputKeys() const;
    bool setValue(const FilterValue& value, const std::string& key);
    std::optional<FilterValue> valueForKey(const std::string& key) const;
    // Back to the default inputs (no image, radius 10).
    void setDefaults();
    ImageRef outputImage() const;

    explicit Filter(std::string name); // use filterWithName

private:
    std::string name_;
    ImageRef input_;
    double radius_ = 10;
};

} // namespace ombrix
