#pragma once
// UUID: a random (version 4, RFC 4122 variant) universally unique identifier.
//
//   std::string deviceId = UUID().UUIDString();   // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
//   auto parsed = UUID::fromString(deviceId);      // same bytes; nullopt for malformed text
//
// The bytes come from the kernel's random source (getrandom), never from a seeded generator, so
// two processes started at the same moment never share an identifier.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

class UUID {
public:
    using Bytes = std::array<uint8_t, 16>;

    // A new random identifier.
    UUID();
    explicit UUID(const Bytes& bytes);

    // Reads the 36-character 8-4-4-4-12 form, in either letter case.
    static std::optional<UUID> fromString(std::string_view text);

    // Upper-case 8-4-4-4-12 text, 36 characters.
    std::string UUIDString() const;
    const Bytes& bytes() const { return bytes_; }

    bool operator==(const UUID&) const = default;

    // Fills the buffer from the kernel's random source. Aborts nothing: on the (practically
    // impossible) failure of that source it falls back to /dev/urandom, and returns false only
    // when neither could deliver.
    static bool randomBytes(void* buffer, size_t size);

private:
    Bytes bytes_{};
};

} // namespace ombrix
