#pragma once
// GStreamer: the one place that initialises GStreamer for the platform's camera and audio.
//
//   if (!GStreamer::initialize()) return nullptr;   // no GStreamer: no camera pipeline, no sound
//
// GStreamer is initialised once per process, lazily, by the first camera pipeline or audio
// player; every later call returns the first answer. Thread-safe.

#include <string>

namespace ombrix {

class GStreamer {
public:
    static bool initialize();
    // Whether an element factory of that name is installed (false when GStreamer is not).
    static bool hasElement(const std::string& factoryName);
};

} // namespace ombrix
