#pragma once
// A small error value that crosses the platform layer in place of exceptions.
//
//   Error e{"NSURLErrorDomain", -1001, "The request timed out."};
//   if (e.code == URLError::TimedOut) ...
//
// Domains and codes keep the meanings that callers test; the description is for logs and people.

#include <string>
#include <utility>

namespace ombrix {

struct Error {
    std::string domain;
    long code = 0;
    std::string description;

    bool operator==(const Error&) const = default;
};

// The foundation services' own failures (files, JSON) use the platform's general domain and the
// codes its callers know.
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";

namespace CocoaError {
inline constexpr long FileReadUnknown = 256;
inline constexpr long FileReadNoPermission = 257;
inline constexpr long FileReadNoSuchFile = 260;
inline constexpr long FileWriteUnknown = 512;
inline constexpr long FileWriteNoPermission = 513;
inline constexpr long FileWriteOutOfSpace = 640;
inline constexpr long PropertyListReadCorrupt = 3840; // malformed JSON text
inline constexpr long PropertyListWriteInvalid = 3852; // a value that JSON text cannot hold
} // namespace CocoaError

// Stores `error` in `*out` when the caller asked for it; returns false so that failing paths
// can end with `return fail(out, {...});`.
inline bool fail(Error* out, Error error)
{
    if (out)
        *out = std::move(error);
    return false;
}

} // namespace ombrix
