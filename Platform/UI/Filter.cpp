/*
 * Wraps one named blur filter: filterWithName() makes it, setValue() stores an image and a radius
 * by key, and outputImage() runs GaussianBlur over them each time it is asked.
 */
#include "Platform/UI/Filter.hpp"

#include "Platform/Graphics/GaussianBlur.hpp"

namespace ombrix {

namespace {

constexpr char kGaussianBlur[] = "CIGaussianBlur";
constexpr double kDefaultRadius = 10;

} // namespace

Filter::Filter(std::string name)
    : name_(std::move(name))
{
}

std::shared_ptr<Filter> Filter::filterWithName(const std::string& name)
{
    // Any other name, including the same name in different case, gives null.
    if (name != kGaussianBlur)
        return nullptr;
    return std::make_shared<Filter>(name);
}

std::vector<std::string> Filter::inputKeys() const
{
    return {kCIInputImageKey, kCIInputRadiusKey};
}

bool Filter::setValue(const FilterValue& value, const std::string& key)
{
    if (key == kCIInputImageKey) {
        // A double passed for the image key is refused and leaves the current input unchanged.
        if (auto image = std::get_if<ImageRef>(&value)) {
            input_ = *image;
            return true;
        }
        return false;
    }
    if (key == kCIInputRadiusKey) {
        if (auto radius = std::get_if<double>(&value)) {
            radius_ = *radius;
            return true;
        }
        return false;
    }
    return false;
}

std::optional<FilterValue> Filter::valueForKey(const std::string& key) const
{
    if (key == kCIInputImageKey)
        return FilterValue{input_};
    if (key == kCIInputRadiusKey)
        return FilterValue{radius_};
    // The output is computed on each call, so every read of this key blurs the input again.
    if (key == kCIOutputImageKey)
        return FilterValue{outputImage()};
    return std::nullopt;
}

void Filter::setDefaults()
{
    input_.reset();
    radius_ = kDefaultRadius;
}

ImageRef Filter::outputImage() const
{
    if (!input_)
        return nullptr;
    // The stored radius is used as set, since setValue puts no range on it.
    return GaussianBlur::apply(input_, radius_);
}

} // namespace ombrix
