/*
 * Moves bytes between memory, text and files with plain POSIX calls. The readers loop over a 64
 * KiB buffer, retry on EINTR and close the descriptor before every return. dataWithContentsOfFile
 * and writeDataToFile turn errno into NSCocoaErrorDomain errors through readError and writeError,
 * and pass them on through fail(). writeDataToFile writes a uniquely named temporary beside the
 * target, flushes it and renames it over the target.
 */
#include "Platform/Foundation/Data.hpp"

#include "Platform/Foundation/UUID.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix {

namespace {

Error readError(const std::string& path, int err)
{
    // ENOENT or ENOTDIR becomes FileReadNoSuchFile (260), EACCES or EPERM becomes
    // FileReadNoPermission (257), and anything else becomes FileReadUnknown (256), including the
    // EISDIR used for a folder.
    long code = CocoaError::FileReadUnknown;
    if (err == ENOENT || err == ENOTDIR)
        code = CocoaError::FileReadNoSuchFile;
    else if (err == EACCES || err == EPERM)
        code = CocoaError::FileReadNoPermission;
    return {NSCocoaErrorDomain, code, "cannot read " + path + ": " + std::strerror(err)};
}

Error writeError(const std::string& path, int err)
{
    // EROFS counts as a permission failure (513), ENOSPC and EDQUOT count as out of space (640),
    // and any other error as 512.
    long code = CocoaError::FileWriteUnknown;
    if (err == EACCES || err == EPERM || err == EROFS)
        code = CocoaError::FileWriteNoPermission;
    else if (err == ENOSPC || err == EDQUOT)
        code = CocoaError::FileWriteOutOfSpace;
    return {NSCocoaErrorDomain, code, "cannot write " + path + ": " + std::strerror(err)};
}

std::string folderOf(const std::string& path)
{
    // "/var/lib/app/state.json" gives "/var/lib/app", "/x" gives "/", and a bare "state.json"
    // gives ".".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool writeAll(int fd, const uint8_t* bytes, size_t size)
{
    // A short write advances the pointer and loops again; EINTR retries, while any other error or
    // a zero-byte write returns false.
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Data dataFromString(std::string_view text)
{
    return Data(text.begin(), text.end());
}

std::string stringFromData(const Data& data)
{
    return std::string(data.begin(), data.end());
}

std::optional<std::string> utf8StringFromData(const Data& data)
{
    std::string text = stringFromData(data);
    if (!isValidUTF8(text))
        return std::nullopt;
    return text;
}

bool isValidUTF8(std::string_view bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        unsigned char min = 0x80, max = 0xBF; // allowed range of the second byte
        // C0 and C1 could only start overlong two-byte forms, and lone continuation bytes or F5 to
        // FF fall through to the final else.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // E0 80 80 would spell U+0000 in three bytes, and ED A0 80 would be the surrogate
            // U+D800; the narrowed second-byte range refuses both.
            if (c == 0xE0)
                min = 0xA0; // overlong
            else if (c == 0xED)
                max = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                min = 0x90; // overlong
            else if (c == 0xF4)
                max = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        // This check comes before any continuation byte is read, so a sequence cut off at the end
        // is refused rather than read past the buffer.
        if (n - i < length)
            return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < min || second > max)
            return false;
        for (size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < 0x80 || next > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

std::optional<Data> dataWithContentsOfFile(const std::string& path, Error* error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, readError(path, errno));
        return std::nullopt;
    }
    struct stat info {};
    // Opening a folder read-only succeeds, so fstat is what finds it. info starts zeroed, so when
    // fstat itself fails S_ISDIR is false and errno is kept.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int err = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        fail(error, readError(path, err));
        return std::nullopt;
    }
    Data data;
    // The size is only a reservation hint. Reading goes on until end of file, so a file that
    // reports size zero is still read whole.
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        data.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            fail(error, readError(path, err));
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return data;
}

std::optional<Data> dataWithContentsOfRegularFile(const std::string& path, size_t maxBytes)
{
    // Opened without blocking (a FIFO swapped in after a check must not hang the open), then
    // judged by what was opened, not by a name that may have changed in between.
    int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<uint64_t>(info.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    Data data;
    data.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A file that grew past the limit while it was read is refused as well.
        if (n < 0 || static_cast<size_t>(n) > maxBytes - data.size()) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        // After this insert data.size() is still at most maxBytes, so maxBytes - data.size() in
        // the next check cannot wrap.
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return data;
}

bool writeDataToFile(const Data& data, const std::string& path, Error* error, mode_t mode)
{
    const std::string folder = folderOf(path);
    std::string temporary;
    int fd = -1;
    // A random name, created exclusively, so that writers of the same file never share a
    // temporary and a planted file or link is never followed.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // For "/var/lib/app/state.json" this is "/var/lib/app/.state.json.<uuid>.tmp". For a bare
        // "state.json", npos + 1 wraps to 0 and the name becomes "./.state.json.<uuid>.tmp".
        temporary = folder + "/." + path.substr(path.find_last_of('/') + 1) + "." + UUID().UUIDString() + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name collision (EEXIST) tries another name, at most 16 times. Any other error
        // stops the loop at once, and its errno is the one reported below.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(error, writeError(path, errno));

    // fsync runs before the rename so that the data is on disk before the target name points to
    // it. On failure the temporary is removed and the target is left untouched.
    if (!writeAll(fd, data.data(), data.size()) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(error, writeError(path, err));
    }
    // A failed close also counts as a failed write. The rename replaces the target in one step
    // because the temporary lies in the same folder.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return fail(error, writeError(path, err));
    }
    return true;
}

} // namespace ombrix
