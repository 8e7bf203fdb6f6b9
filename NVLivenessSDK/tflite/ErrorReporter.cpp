/*
 * Implements the variadic Report by packing its arguments into a va_list for the virtual overload,
 * and supplies one process-wide reporter that formats each message and writes it, plus a newline,
 * to standard error in a single fwrite.
 */
#include "NVLivenessSDK/tflite/ErrorReporter.hpp"

#include <cstdio>
#include <string>

namespace tflite {

namespace {

class StderrReporter final : public ErrorReporter {
public:
    using ErrorReporter::Report;
    int Report(const char* format, va_list args) override
    {
        va_list copy;
        va_copy(copy, args);
        // This is a measuring pass on a copy, because a va_list can be walked only once; the slot
        // reserved for the terminator is later overwritten with the newline.
        int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (length < 0) return 0;
        std::string line(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(line.data(), line.size(), format, args);
        line.back() = '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        return length;
    }
};

} // namespace

int ErrorReporter::Report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Report(format, args);
    va_end(args);
    return n;
}

ErrorReporter* DefaultErrorReporter()
{
    static StderrReporter reporter;
    return &reporter;
}

} // namespace tflite
