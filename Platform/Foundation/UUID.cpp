/*
 * Makes random identifiers and converts them to and from the 36-character text form. The random
 * constructor fills the 16 bytes through randomBytes, which reads getrandom and turns to
 * /dev/urandom for whatever it could not deliver. It then overwrites the version and variant bits.
 * Parsing and printing walk the same 8-4-4-4-12 layout: hyphens sit at text positions 8, 13, 18
 * and 23, which fall before byte indexes 4, 6, 8 and 10.
 */
#include "Platform/Foundation/UUID.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace ombrix {

namespace {

bool readUrandom(uint8_t* out, size_t size)
{
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        // read may return fewer bytes than asked, so the loop asks again for the rest; an
        // interrupted read is retried.
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file, or an error other than an interrupt, stops the loop, and the short count
        // makes the result false.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == size;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr bool isHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

} // namespace

bool UUID::randomBytes(void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Only the bytes still missing are taken from /dev/urandom; those that getrandom already
        // wrote stay.
        if (n <= 0)
            return readUrandom(out + done, size - done);
        done += static_cast<size_t>(n);
    }
    return true;
}

UUID::UUID()
{
    randomBytes(bytes_.data(), bytes_.size());
    // Keeps the low four bits and sets the high nibble to 4, so 0xA7 becomes 0x47.
    bytes_[6] = static_cast<uint8_t>((bytes_[6] & 0x0F) | 0x40); // version 4
    // Sets the top two bits to 10, so 0xFF becomes 0xBF.
    bytes_[8] = static_cast<uint8_t>((bytes_[8] & 0x3F) | 0x80); // RFC 4122 variant
}

UUID::UUID(const Bytes& bytes)
    : bytes_(bytes)
{
}

std::optional<UUID> UUID::fromString(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    size_t byte = 0;
    // With exactly 36 characters and hyphens fixed at four positions, the other 32 characters pair
    // into 16 bytes, so i + 1 never reaches a hyphen and byte never passes 15.
    for (size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For example, 'a' and '7' give 0xA7.
        bytes[byte++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::UUIDString() const
{
    // Indexed by the high nibble and then the low one, so 0x4F prints as "4F".
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

} // namespace ombrix
