/*
 * Checks the text and output of ombrix::Log: the pure builders (entryText, exceptionText, format)
 * against exact bytes, then the writers and OB_ macros through a Log::Capture that collects
 * everything written while it lives. Captures can nest, and each sees every write made during its
 * own life. Writes under a plain capture stay off standard output, while an Echo::Yes capture lets
 * them through; StdoutToFile points descriptor 1 at a temporary file so the test can read what
 * really reached stdout. The last test has eight threads write entries at once and parses the
 * captured text back entry by entry, so a split entry would show up.
 */
#include "Platform/Foundation/Log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using ombrix::Log;

namespace {

// Sends the process's standard output to a file while it lives, so a test can see what reached
// the real stream and not only what a capture saw.
class StdoutToFile {
public:
    // The file name carries the process id, so test processes that share TempDir do not write into
    // one another's files.
    StdoutToFile()
        : path_(::testing::TempDir() + "/ombrix_log_stdout_" + std::to_string(::getpid()))
    {
        // Flushes stdio's buffer first, so text printed before the redirect goes to the old stdout
        // and not into the file.
        std::fflush(stdout);
        // Keeps a duplicate of the original stdout descriptor for restore(). dup2 then makes
        // descriptor 1 refer to the file, and the temporary descriptor can be closed because
        // descriptor 1 now holds the file open.
        saved_ = ::dup(STDOUT_FILENO);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Puts stdout back even when finish() was never called, then deletes the file.
    ~StdoutToFile()
    {
        restore();
        std::remove(path_.c_str());
    }
    // Restores first, because restore() flushes stdout into the file; reading before that could
    // miss the last buffered writes. The file is read in binary, so the bytes come back
    // untranslated.
    std::string finish()
    {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore()
    {
        // saved_ is -1 once restored, so the second call (finish() and then the destructor) does
        // nothing.
        if (saved_ < 0)
            return;
        // The flush must happen while descriptor 1 still refers to the file, or pending text would
        // land on the real stdout.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

} // namespace

TEST(Log, FormatsAreByteExact)
{
    struct Case {
        const char* name;
        std::string produced;
        std::string expected;
    };
    const Case cases[] = {
        {"entry", Log::entryText("loadURL", 42, "===========load: https://x.example"),
         "loadURL [Line 42]\n===========load: https://x.example\n\n\n"},
        {"entry with empty text", Log::entryText("f", 0, ""), "f [Line 0]\n\n\n\n"},
        {"entry keeps UTF-8 and line ends of the text", Log::entryText("upload", 7, "网络错误：超时\nmore"),
         "upload [Line 7]\n网络错误：超时\nmore\n\n\n"},
        {"exception", Log::exceptionText("enter", 57, "-[NSNull length]: unrecognized selector", "(null)"),
         "enter [Line 57]\nException occurred: -[NSNull length]: unrecognized selector, (null)\n\n\n"},
        {"printf-style format", Log::format("左摇头通过阈值：%f\n", -21.5), "左摇头通过阈值：-21.500000\n"},
        {"format without arguments keeps the text", Log::format("Failed to invoke!"), "Failed to invoke!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.produced, c.expected) << c.name;
}

// write adds nothing to its text. line adds a line end only when the text lacks one, so "" becomes
// a single line end. exception writes exactly what exceptionText builds.
TEST(Log, WritersSendExactBytes)
{
    Log::Capture capture;
    Log::write("Failed to invoke!");
    Log::write("Failed to construct interpreter ");
    EXPECT_EQ(capture.text(), "Failed to invoke!Failed to construct interpreter ");

    capture.clear();
    Log::line("action is: 请眨眨眼");
    Log::line("Error getting bitmap pixel data\n"); // already ends a line: no second line end
    Log::line("");
    EXPECT_EQ(capture.text(), "action is: 请眨眨眼\nError getting bitmap pixel data\n\n");

    capture.clear();
    Log::exception("enter", 3, "bad url", "{\n    key = value;\n}");
    EXPECT_EQ(capture.text(), "enter [Line 3]\nException occurred: bad url, {\n    key = value;\n}\n\n\n");
}

// The function name filled in is TestBody, gtest's name for a test's body. __LINE__ - 1, taken on
// the line after each macro, names the macro's own line. OB_NSLOG ends its text with a line end.
TEST(Log, MacrosFillInFunctionAndLine)
{
    Log::Capture capture;
    OB_LOG("======LiveNess setJsonCommand:%s", "OK");
    const int logLine = __LINE__ - 1;
    OB_LOG_EXCEPTION("boom", "(null)");
    const int exceptionLine = __LINE__ - 1;
    OB_PRINTF("%s", "去填充失败！解密出错！！\n");
    OB_NSLOG("errorData:%s", "Error Domain=NSURLErrorDomain Code=-1001");

    const std::string expected = "TestBody [Line " + std::to_string(logLine) +
                                 "]\n======LiveNess setJsonCommand:OK\n\n\n"
                                 "TestBody [Line " + std::to_string(exceptionLine) +
                                 "]\nException occurred: boom, (null)\n\n\n"
                                 "去填充失败！解密出错！！\n"
                                 "errorData:Error Domain=NSURLErrorDomain Code=-1001\n";
    EXPECT_EQ(capture.text(), expected);
}

// stdout must get plain; (before any capture), both; (under the echoing capture) and after; (once
// both captures are gone). quiet;, written only under the non-echoing capture, must not appear
// there.
TEST(Log, CaptureDecidesWhatReachesStandardOutput)
{
    StdoutToFile redirect;
    Log::write("plain;");
    {
        Log::Capture quiet;
        Log::write("quiet;");
        {
            Log::Capture echoing(Log::Capture::Echo::Yes);
            Log::write("both;");
            EXPECT_EQ(echoing.text(), "both;");
        }
        EXPECT_EQ(quiet.text(), "quiet;both;"); // a capture sees everything written during its life
    }
    Log::write("after;");
    EXPECT_EQ(redirect.finish(), "plain;both;after;");
}

// Eight threads each write 200 entries. Each entry's text is 64 copies of the thread's letter, and
// the thread index is passed as its line number, so every entry shows which thread wrote it.
TEST(Log, ConcurrentEntriesNeverInterleave)
{
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    Log::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string text(64, static_cast<char>('a' + t)); // long enough to tear if split
            for (int i = 0; i < kEntries; ++i)
                Log::entry("worker", t, text);
        });
    }
    for (auto& thread : threads)
        thread.join();

    const std::string all = capture.text();
    std::vector<int> seen(kThreads, 0);
    size_t pos = 0;
    while (pos < all.size()) {
        ASSERT_EQ(all.compare(pos, 13, "worker [Line "), 0) << "torn entry at " << pos;
        // The thread index is the one character right after "worker [Line ". A single digit is
        // enough because kThreads is 8.
        const int t = all[pos + 13] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads);
        const std::string expected = Log::entryText("worker", t, std::string(64, static_cast<char>('a' + t)));
        ASSERT_EQ(all.compare(pos, expected.size(), expected), 0) << "torn entry at " << pos;
        ++seen[t];
        // Steps over exactly one whole entry, so any interleaved bytes would break the prefix
        // check at the next position.
        pos += expected.size();
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(seen[t], kEntries) << "thread " << t;
}
