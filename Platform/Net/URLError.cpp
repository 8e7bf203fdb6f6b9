/*
 * Turns the session's error codes into Error values, and maps the end of a failed libcurl transfer
 * to one of those codes. description gives each code its fixed text, and error wraps the code and
 * that text in kDomain. codeForCurlResult reads the CURLcode first; for connect, resolve, and send
 * or receive failures, the OS errno can override it, because a missing route or a down interface
 * outranks what curl reported.
 */
#include "Platform/Net/URLError.hpp"

#include <curl/curl.h>

#include <cerrno>

namespace ombrix {

std::string URLError::description(Code code)
{
    switch (code) {
    case Cancelled: return "cancelled";
    case BadURL: return "bad URL";
    case TimedOut: return "The request timed out.";
    case UnsupportedURL: return "unsupported URL";
    case CannotFindHost: return "A server with the specified hostname could not be found.";
    case CannotConnectToHost: return "Could not connect to the server.";
    case NetworkConnectionLost: return "The network connection was lost.";
    case HTTPTooManyRedirects: return "too many HTTP redirects";
    case NotConnectedToInternet: return "The Internet connection appears to be offline.";
    case BadServerResponse: return "bad server response";
    case SecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case ServerCertificateUntrusted: return "The certificate for this server is invalid.";
    case RedirectRefused: return "The redirect was refused: it would leave the request's secure origin.";
    // Unknown leaves the switch, so it shares the closing text with any value that names no
    // enumerator.
    case Unknown: break;
    }
    return "unknown error";
}

Error URLError::error(Code code) { return Error{kDomain, code, description(code)}; }

URLError::Code URLError::codeForCurlResult(int curlCode, long osErrno)
{
    // A route or interface that is missing means the device is offline, whatever step of the
    // transfer noticed it.
    const bool networkUnreachable = osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || osErrno == ENETDOWN;

    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT: return TimedOut;

    // Example: with errno ENETUNREACH this gives NotConnectedToInternet, with ETIMEDOUT it gives
    // TimedOut, and with ECONNREFUSED it falls through to CannotConnectToHost.
    case CURLE_COULDNT_CONNECT:
        if (networkUnreachable) return NotConnectedToInternet;
        if (osErrno == ETIMEDOUT) return TimedOut;
        return CannotConnectToHost;

    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return networkUnreachable ? NotConnectedToInternet : CannotFindHost;

    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return networkUnreachable ? NotConnectedToInternet : NetworkConnectionLost;

    case CURLE_URL_MALFORMAT: return BadURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return UnsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS: return HTTPTooManyRedirects;

    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return BadServerResponse;

    // A failed certificate or host-name check gets its own code, while every other TLS failure
    // listed below becomes SecureConnectionFailed.
    case CURLE_PEER_FAILED_VERIFICATION: return ServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return SecureConnectionFailed;

    case CURLE_ABORTED_BY_CALLBACK: return Cancelled;

    // Any code not listed, CURLE_OK and CURLE_WRITE_ERROR among them, becomes Unknown.
    default: return Unknown;
    }
}

} // namespace ombrix
