// The image record is a plain value holder; its accessors live in the header.
#include "Libraries/NVMultipleLiveness/NVImage.hpp"
