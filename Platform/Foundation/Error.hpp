#pragma once
// A small error value that crosses the platform layer in place of exceptions.
//
//   Error e{"NSURLErrorDomain", -1001, "The request timed out."};
//   if (e.code == URLError::TimedOut) ...
//
// Domains and codes keep the meanings that callers test; the description is for logs and people.

#include <string>

namespace ombrix {

struct Error {
    std::string domain;
    long code = 0;
    std::string description;

    bool operator==(const Error&) const = default;
};

} // namespace ombrix
