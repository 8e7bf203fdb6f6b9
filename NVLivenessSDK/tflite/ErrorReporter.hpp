#pragma once
// tflite::ErrorReporter: where the adapter writes what went wrong while reading a model,
// building an interpreter or running it. Messages name what was wrong, for example
//   "AllocateTensors: input 0 ('image') dimension 1 is 160 in the model, 64 was requested".
//
//   tflite::DefaultErrorReporter()->Report("model %s: %d operators", name, count);
//
// DefaultErrorReporter() writes each message as one line to standard error; standard output
// is left to the engine's own messages. It may be used from any thread (one write per message).

#include <cstdarg>

namespace tflite {

class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    // Formats like printf; returns the number of characters reported.
    virtual int Report(const char* format, va_list args) = 0;
    int Report(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

ErrorReporter* DefaultErrorReporter();

} // namespace tflite
