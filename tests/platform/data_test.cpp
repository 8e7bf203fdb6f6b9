/*
 * Tests the file and byte helpers: conversion between strings and Data, UTF-8 validation,
 * whole-file reads with error codes, reads limited to regular files and a size cap, and atomic
 * writes. The DataTest fixture gives each test an empty scratch folder, and entries() lists what
 * is left in it. Together these let a test check both the bytes read back and that no stray file
 * stayed behind after a write.
 */
#include "Platform/Foundation/Data.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ombrix::Data;

namespace {

class DataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the folder name keeps test processes that run at the same time out of
        // each other's way. remove_all clears anything left by an earlier run before the folder is
        // made again.
        folder_ = fs::path(::testing::TempDir()) / ("ombrix_data_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Lists only the names directly in the scratch folder, in the order the directory iterator
    // yields them. Callers compare it against one-element vectors, so order never matters there.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path folder_;
};

} // namespace

TEST(Data, StringConversions)
{
    // The explicit length of 4 keeps the embedded NUL. Without it the string would end after "a"
    // and the round trip would not test bytes past a zero.
    const std::string bytes("a\0\xFF\n", 4);
    EXPECT_EQ(ombrix::dataFromString(bytes), (Data{'a', 0, 0xFF, '\n'}));
    EXPECT_EQ(ombrix::stringFromData(ombrix::dataFromString(bytes)), bytes);
    EXPECT_EQ(ombrix::utf8StringFromData(ombrix::dataFromString("活体")), "活体");
    // A lead byte followed by an ASCII byte is not valid UTF-8, so the UTF-8 conversion returns
    // nullopt instead of a string.
    EXPECT_EQ(ombrix::utf8StringFromData(Data{0xC3, 0x28}), std::nullopt);
}

TEST(Data, ValidUTF8)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"é 活 𝄞", true},
        {std::string("\0", 1), true},
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"\xC3", false}, // cut short
        {"\xE6\xB4", false},
        {"\x80", false}, // continuation without a lead
        {"\xC0\xAF", false}, // overlong "/"
        {"\xE0\x80\xAF", false}, // overlong
        {"\xF0\x80\x80\xAF", false}, // overlong
        {"\xED\xA0\x80", false}, // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xC3\x28", false}, // bad continuation
        {"\xFF", false},
    };
    // PrintToString shows the raw bytes of a failing case, because many cases are not printable
    // text.
    for (const auto& c : cases)
        EXPECT_EQ(ombrix::isValidUTF8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST_F(DataTest, ReadsWholeFilesAndReportsFailures)
{
    const auto path = (folder_ / "model.bin").string();
    // 200000 bytes of a pattern that changes from byte to byte, so a short, shifted or repeated
    // read would not compare equal.
    Data content(200000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 31);
    ASSERT_TRUE(ombrix::writeDataToFile(content, path));
    EXPECT_EQ(ombrix::dataWithContentsOfFile(path), content);
    // Writing an empty Data over the large file must leave an empty file, not a file that keeps
    // the old length.
    ASSERT_TRUE(ombrix::writeDataToFile({}, path));
    EXPECT_EQ(ombrix::dataWithContentsOfFile(path), Data{});

    struct Case {
        std::string path;
        long code;
    };
    // A path under a regular file counts as a missing file, the same as a plain missing path.
    // Reading a directory gives a separate "unknown" read code.
    const Case cases[] = {
        {(folder_ / "missing").string(), ombrix::CocoaError::FileReadNoSuchFile},
        {(folder_ / "model.bin" / "inside").string(), ombrix::CocoaError::FileReadNoSuchFile},
        {folder_.string(), ombrix::CocoaError::FileReadUnknown}, // a folder
    };
    for (const auto& c : cases) {
        ombrix::Error error;
        // The error out-parameter is filled only on failure, and each case checks both its domain
        // and its code.
        EXPECT_EQ(ombrix::dataWithContentsOfFile(c.path, &error), std::nullopt) << c.path;
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain") << c.path;
        EXPECT_EQ(error.code, c.code) << c.path;
    }
}

TEST_F(DataTest, RegularFileReadsTakeOnlyRegularFiles)
{
    const auto path = (folder_ / "model.bin").string();
    const Data content{1, 2, 3, 0, 255};
    ASSERT_TRUE(ombrix::writeDataToFile(content, path));
    EXPECT_EQ(ombrix::dataWithContentsOfRegularFile(path), content);
    const auto link = folder_ / "link.bin";
    // A symbolic link to a regular file is accepted, so the check is made on the target the path
    // leads to.
    fs::create_symlink(path, link);
    EXPECT_EQ(ombrix::dataWithContentsOfRegularFile(link.string()), content);

    // A pipe with no writer would block an open for reading: it must be refused unopened.
    const auto pipe = (folder_ / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The refused paths are a FIFO, a directory, a missing path, an empty path and a character
    // device that never ends. None of them may yield data.
    for (const std::string& refused : {pipe, folder_.string(), (folder_ / "missing").string(), std::string(), std::string("/dev/zero")})
        EXPECT_EQ(ombrix::dataWithContentsOfRegularFile(refused), std::nullopt) << refused;

    // A size limit: a file up to the limit is read whole, a larger one not at all.
    EXPECT_EQ(ombrix::dataWithContentsOfRegularFile(path, content.size()), content);
    // A limit one byte below the size gives nullopt, not a file cut to the limit.
    EXPECT_EQ(ombrix::dataWithContentsOfRegularFile(path, content.size() - 1), std::nullopt);
    // A limit of zero refuses even this five-byte file, so zero does not mean "no limit".
    EXPECT_EQ(ombrix::dataWithContentsOfRegularFile(path, 0), std::nullopt);
}

TEST_F(DataTest, WritesReplaceTheFileAtomically)
{
    const auto path = (folder_ / "state.json").string();
    ASSERT_TRUE(ombrix::writeDataToFile(ombrix::dataFromString("old"), path));

    // A reader that opened the old file keeps reading the old content: the new content arrives
    // as a new file renamed over the old one, never by rewriting it in place.
    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(ombrix::writeDataToFile(ombrix::dataFromString("new content"), path));
    char buffer[16] = {};
    // The descriptor opened before the write still refers to the old file, so it reads exactly the
    // 3 bytes of "old".
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "old");
    ::close(reader);

    EXPECT_EQ(ombrix::dataWithContentsOfFile(path), ombrix::dataFromString("new content"));
    // After the rename only the target is left. A temporary file that was not cleaned up would
    // show as a second entry.
    EXPECT_EQ(entries(), std::vector<std::string>{"state.json"}); // no temporary left behind

    // Private files get the permission asked for.
    const auto privatePath = (folder_ / "private").string();
    // nullptr skips the error out-parameter; the last argument is the permission mode for the new
    // file.
    ASSERT_TRUE(ombrix::writeDataToFile(ombrix::dataFromString("x"), privatePath, nullptr, 0600));
    struct stat info {};
    ASSERT_EQ(::stat(privatePath.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits of st_mode, leaving only the permission bits to
    // compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DataTest, FailedWritesLeaveNothingBehind)
{
    ombrix::Error error;
    // The parent directory "no" does not exist, so the write must fail and still fill in the
    // error.
    EXPECT_FALSE(ombrix::writeDataToFile(ombrix::dataFromString("x"), (folder_ / "no" / "file").string(), &error));
    EXPECT_EQ(error.domain, "NSCocoaErrorDomain");

    fs::create_directories(folder_ / "taken");
    // The error is reset so that the code checked below comes from this second write only.
    error = {};
    EXPECT_FALSE(ombrix::writeDataToFile(ombrix::dataFromString("x"), (folder_ / "taken").string(), &error));
    EXPECT_EQ(error.code, ombrix::CocoaError::FileWriteUnknown);
    // Even after a failed write over a directory, the folder holds just that directory and no
    // temporary file.
    EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}
