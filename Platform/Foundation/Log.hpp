#pragma once
// Log: the one text-log sink of the SDK. Everything the SDK writes as text goes through here,
// to standard output by default, one whole write per call so that lines from different threads
// never interleave.
//
// The SDK's own lines carry the function and the source line in front of the text:
//
//   OB_LOG("===========load: %s", url.c_str());
//       -> "loadURL [Line 42]\n===========load: https://x.example\n\n\n"
//   OB_LOG_EXCEPTION(e.what(), "(null)");
//       -> "enter [Line 57]\nException occurred: bad url, (null)\n\n\n"
//
// The liveness kit and the engine write plain lines instead:
//
//   Log::line("action is: " + prompt);        // "action is: Blink\n" (one line end, as NSLog adds)
//   Log::write("Failed to invoke!");           // exact bytes, no line end added
//   OB_PRINTF("左摇头通过阈值：%f\n", yaw);      // printf-style exact bytes
//
// Tests read what was written with a capture that lives for a scope:
//
//   Log::Capture capture;                      // not echoed to standard output by default
//   OB_LOG("x");
//   EXPECT_EQ(capture.text(), "TestBody [Line 12]\nx\n\n\n");

#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

class Log {
public:
    // Writes the bytes as given, in one piece.
    static void write(std::string_view bytes);

    // "<function> [Line <line>]\n<text>\n\n\n"
    static void entry(std::string_view function, int line, std::string_view text);
    static std::string entryText(std::string_view function, int line, std::string_view text);

    // "<function> [Line <line>]\nException occurred: <exception>, <userInfo>\n\n\n"
    // `exception` is the exception's description (its reason), `userInfo` the description of the
    // extra information it carries ("(null)" when it carries none).
    static void exception(std::string_view function, int line, std::string_view exception, std::string_view userInfo);
    static std::string exceptionText(std::string_view function, int line, std::string_view exception,
                                     std::string_view userInfo);

    // The text and one line end; a text that already ends with a line end gets no second one.
    static void line(std::string_view text);

    // An address as a log line shows it: without its query and fragment, which may carry a ticket
    // or a token ("https://x.example/a?…", "https://x.example/a#…"); "(null)" for none.
    static std::string addressWithoutQuery(const std::optional<std::string>& url);

    // printf-style formatting into a string (the format is checked by the compiler).
    static std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    // While a Capture lives, everything written is also appended to its text. Captures may nest
    // and may live on any thread; each sees every write made during its life. With Echo::No the
    // writes made while it lives do not reach standard output (unless another live capture echoes).
    class Capture {
    public:
        enum class Echo { No, Yes };
        explicit Capture(Echo echo = Echo::No);
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

        std::string text() const;
        void clear();

    private:
        friend class Log;
        Echo echo_;
        std::string text_; // guarded by the log's lock
    };
};

} // namespace ombrix

// The SDK's log line with the calling function's name and source line filled in.
#define OB_LOG(...) ::ombrix::Log::entry(__func__, __LINE__, ::ombrix::Log::format(__VA_ARGS__))
// A caught exception in the SDK's log form.
#define OB_LOG_EXCEPTION(what, info) ::ombrix::Log::exception(__func__, __LINE__, (what), (info))
// printf-style exact bytes, for the engine's console messages.
#define OB_PRINTF(...) ::ombrix::Log::write(::ombrix::Log::format(__VA_ARGS__))
// One NSLog-style line (a line end is added when the text has none).
#define OB_NSLOG(...) ::ombrix::Log::line(::ombrix::Log::format(__VA_ARGS__))
