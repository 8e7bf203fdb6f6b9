/*
 * Routes every log write through one process-wide sink, which holds a mutex and the list of live
 * captures. write appends the bytes to each capture and, unless every live capture is non-echoing,
 * to standard output, all under that one lock. The entry, exception and line helpers only build
 * text and hand it to write. A capture registers in its constructor and unregisters in its
 * destructor.
 */
#include "Platform/Foundation/Log.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace ombrix {

namespace {

struct Sink {
    std::mutex mutex;
    std::vector<Log::Capture*> captures; // guarded by mutex, oldest first
};

Sink& sink()
{
    static Sink* s = new Sink; // never destroyed: threads may still log while the process ends
    return *s;
}

} // namespace

void Log::write(std::string_view bytes)
{
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    // Standard output is written when no capture is live, or when at least one live capture
    // echoes.
    bool echo = s.captures.empty();
    for (Capture* capture : s.captures) {
        capture->text_.append(bytes);
        if (capture->echo_ == Capture::Echo::Yes)
            echo = true;
    }
    // The lock is held through the fwrite and flush, so concurrent writes reach stdout whole, in
    // the same order the captures see them.
    if (echo && !bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    }
}

std::string Log::entryText(std::string_view function, int line, std::string_view text)
{
    std::string out;
    out.reserve(function.size() + text.size() + 24);
    out.append(function).append(" [Line ").append(std::to_string(line)).append("]\n");
    out.append(text).append("\n\n\n");
    return out;
}

void Log::entry(std::string_view function, int line, std::string_view text)
{
    write(entryText(function, line, text));
}

std::string Log::exceptionText(std::string_view function, int line, std::string_view exception,
                               std::string_view userInfo)
{
    std::string text = "Exception occurred: ";
    text.append(exception).append(", ").append(userInfo);
    return entryText(function, line, text);
}

void Log::exception(std::string_view function, int line, std::string_view exception, std::string_view userInfo)
{
    write(exceptionText(function, line, exception, userInfo));
}

void Log::line(std::string_view text)
{
    if (!text.empty() && text.back() == '\n') {
        write(text);
        return;
    }
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text).push_back('\n');
    write(out);
}

std::string Log::addressWithoutQuery(const std::optional<std::string>& url)
{
    if (!url)
        return "(null)";
    const auto cut = url->find_first_of("?#");
    return cut == std::string::npos ? *url : url->substr(0, cut) + (url->at(cut) == '?' ? "?…" : "#…");
}

std::string Log::format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vsnprintf only measures the output and uses up its va_list, hence the copy; the
    // second writes size characters plus the terminator into the string's buffer. A negative
    // (error) or zero size gives an empty string.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (size > 0) {
        out.resize(static_cast<size_t>(size));
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    va_end(args);
    return out;
}

Log::Capture::Capture(Echo echo)
    : echo_(echo)
{
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(this);
}

Log::Capture::~Capture()
{
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), this), s.captures.end());
}

std::string Log::Capture::text() const
{
    std::lock_guard lock(sink().mutex);
    return text_;
}

void Log::Capture::clear()
{
    std::lock_guard lock(sink().mutex);
    text_.clear();
}

} // namespace ombrix
