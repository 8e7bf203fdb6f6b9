#pragma once
// URLError: the errors a URL session task ends with, in the domain "NSURLErrorDomain" with the
// platform's codes and descriptions, so that callers can tell a time-out or an offline device
// from any other failure by code (and, where they compare texts, by the exact description).
//
//   if (error && error->code == URLError::TimedOut) ...
//   URLError::error(URLError::NotConnectedToInternet).description
//       == "The Internet connection appears to be offline."

#include "Platform/Foundation/Error.hpp"

#include <string>

namespace ombrix {

struct URLError {
    static constexpr const char* kDomain = "NSURLErrorDomain";

    enum Code : long {
        Unknown = -1,
        Cancelled = -999,
        BadURL = -1000,
        TimedOut = -1001,
        UnsupportedURL = -1002,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        HTTPTooManyRedirects = -1007,
        NotConnectedToInternet = -1009,
        BadServerResponse = -1011,
        SecureConnectionFailed = -1200,
        ServerCertificateUntrusted = -1202,
        // A redirect the session would not follow: from https to http, or, for a request that
        // carries credentials, to another origin.
        RedirectRefused = -1022,
    };

    static std::string description(Code code);
    static Error error(Code code);

    // The code for a finished libcurl transfer: its CURLcode and CURLINFO_OS_ERRNO (0 when none).
    // A transfer that succeeded (CURLE_OK) has no error and is not mapped here.
    static Code codeForCurlResult(int curlCode, long osErrno);
};

} // namespace ombrix
