#pragma once
// Helpers shared by the model-adapter suites: an error reporter that keeps every message, and a
// whole-file read of a model.

#include "NVLivenessSDK/tflite/ErrorReporter.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ombrix::test {

class RecordingReporter : public tflite::ErrorReporter {
public:
    using tflite::ErrorReporter::Report;
    int Report(const char* format, va_list args) override
    {
        char text[2048];
        int n = std::vsnprintf(text, sizeof text, format, args);
        messages.emplace_back(text);
        return n;
    }
    std::string all() const
    {
        std::string s;
        for (const auto& m : messages) s += m + "\n";
        return s;
    }
    std::vector<std::string> messages;
};

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace ombrix::test
