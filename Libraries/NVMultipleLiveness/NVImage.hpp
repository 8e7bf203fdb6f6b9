#pragma once
// NVImage: the image record, an image with an integer index, offered to host applications that
// want to number the images they keep. The kit's own result arrays carry plain images.
//
//   auto record = std::make_shared<NVImage>();
//   record->setImage(images->objectAtIndex(0));
//   record->setIIndex(0);                      // what the index counts is the host's choice

#include "Platform/Graphics/Image.hpp"

#include <cstdint>

class NVImage {
public:
    const ombrix::ImageRef& image() const { return image_; }
    void setImage(ombrix::ImageRef image) { image_ = std::move(image); }
    int32_t iIndex() const { return iIndex_; }
    void setIIndex(int32_t index) { iIndex_ = index; }

private:
    ombrix::ImageRef image_;
    int32_t iIndex_ = 0;
};
