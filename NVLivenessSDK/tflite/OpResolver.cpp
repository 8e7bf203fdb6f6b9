/*
 * Gives the abstract OpResolver its defaulted destructor, defined out of line.
 */
#include "NVLivenessSDK/tflite/OpResolver.hpp"

namespace tflite {

OpResolver::~OpResolver() = default;

} // namespace tflite
