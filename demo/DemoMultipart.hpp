#pragma once
// DemoMultipart: reads a multipart/form-data body as the demo's loopback gateway and liveness
// cloud receive it (the SDK's photo upload and the engine's anti-spoofing request).
//
//   auto boundary = DemoMultipart::boundaryOf(request.header("Content-Type").value_or(""));
//   auto parts = DemoMultipart::parse(request.body, *boundary);        // nullopt: malformed
//   const DemoMultipart::Part* photo = DemoMultipart::find(*parts, "photoFile");
//
// The body must start with the first delimiter ("--" boundary CRLF); each part's headers end with
// an empty line and its content runs up to CRLF and the next delimiter; the closing delimiter
// ("--" boundary "--") may or may not be followed by a line end. Anything else is malformed and
// gives nullopt: a server that answers a half-read form would store a broken photo.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::demo {

struct DemoMultipart {
    struct Part {
        std::string name;                    // the Content-Disposition's name
        std::optional<std::string> filename; // its filename, when the part is a file
        std::string contentType;             // "" when the part declares none
        std::vector<uint8_t> content;
    };

    // The boundary parameter of a "multipart/form-data; boundary=..." content type (quotes
    // removed); nullopt for another content type or an empty boundary.
    static std::optional<std::string> boundaryOf(std::string_view contentType);
    static std::optional<std::vector<Part>> parse(const std::vector<uint8_t>& body, const std::string& boundary);
    // The first part of that name, null when there is none.
    static const Part* find(const std::vector<Part>& parts, std::string_view name);
};

} // namespace ombrix::demo
