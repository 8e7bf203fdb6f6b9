/*
 * Parses multipart/form-data strictly. boundaryOf takes the boundary from a Content-Type, parse
 * walks the body from delimiter to delimiter into Parts, and find picks a part by name. Header
 * names and parameter names compare case-insensitively through lowered, and values are trimmed of
 * spaces and tabs only. Any deviation from the expected layout returns nullopt instead of a
 * partial list.
 */
#include "demo/DemoMultipart.hpp"

#include <algorithm>
#include <cctype>

namespace ombrix::demo {

namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    // Converting to unsigned char before tolower keeps bytes above 127 within tolower's defined
    // input range.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The value of `name="..."` (or name=token) among the parameters of a header value.
std::optional<std::string> parameter(std::string_view value, std::string_view name)
{
    // Walks the ';'-separated items. When no ';' remains, end clamps to the size so the last item
    // is read, and start then passes the size, which ends the loop. For `form-data; name="photo";
    // filename="x.jpg"`, looking up "name" skips "form-data" (it has no '=') and returns photo.
    // The key "filename" is not equal to "name", so it never matches that lookup. The key is
    // lowered before comparing, so callers pass a lowercase name.
    size_t start = 0;
    while (start <= value.size()) {
        const size_t end = std::min(value.find(';', start), value.size());
        std::string_view item = trimmed(value.substr(start, end - start));
        const size_t equals = item.find('=');
        if (equals != std::string_view::npos && lowered(trimmed(item.substr(0, equals))) == name) {
            std::string_view text = trimmed(item.substr(equals + 1));
            // Quotes are removed only when they stand at both ends; the text between them is kept
            // as it is.
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
            return std::string(text);
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> DemoMultipart::boundaryOf(std::string_view contentType)
{
    // Only the media type before the first ';' is compared. "Multipart/Form-Data; boundary=xyz"
    // gives "xyz".
    const std::string type = lowered(trimmed(contentType.substr(0, contentType.find(';'))));
    if (type != "multipart/form-data") return std::nullopt;
    auto boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->empty()) return std::nullopt;
    return boundary;
}

std::optional<std::vector<DemoMultipart::Part>> DemoMultipart::parse(const std::vector<uint8_t>& body,
                                                                     const std::string& boundary)
{
    if (boundary.empty()) return std::nullopt;
    // The offsets found in this view are later used to copy bytes straight from body.
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    const std::string delimiter = "--" + boundary;
    const std::string separator = "\r\n" + delimiter;
    // No preamble is accepted: the very first bytes must be the delimiter.
    if (text.substr(0, delimiter.size()) != delimiter) return std::nullopt;

    std::vector<Part> parts;
    size_t position = delimiter.size();
    for (;;) {
        // After every delimiter, "--" ends the form and anything after it is ignored. CRLF starts
        // another part, and anything else is malformed.
        if (text.substr(position, 2) == "--") return parts; // the closing delimiter
        if (text.substr(position, 2) != "\r\n") return std::nullopt;
        position += 2;
        const size_t headersEnd = text.find("\r\n\r\n", position);
        if (headersEnd == std::string_view::npos) return std::nullopt;
        // Content runs up to CRLF plus the delimiter, so the CRLF before the delimiter is not part
        // of the content.
        const size_t contentEnd = text.find(separator, headersEnd + 4);
        if (contentEnd == std::string_view::npos) return std::nullopt;

        Part part;
        bool named = false;
        // The bound headersEnd + 2 includes the last header line, whose CRLF begins at headersEnd.
        for (size_t line = position; line < headersEnd + 2;) {
            const size_t lineEnd = text.find("\r\n", line);
            const std::string_view header = text.substr(line, lineEnd - line);
            const size_t colon = header.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            const std::string key = lowered(trimmed(header.substr(0, colon)));
            const std::string_view value = trimmed(header.substr(colon + 1));
            if (key == "content-disposition") {
                auto name = parameter(value, "name");
                if (!name) return std::nullopt;
                part.name = *name;
                part.filename = parameter(value, "filename");
                named = true;
            } else if (key == "content-type") {
                part.contentType = std::string(value);
            }
            line = lineEnd + 2;
        }
        // A part without Content-Disposition makes the whole body malformed.
        if (!named) return std::nullopt;
        part.content.assign(body.begin() + std::ptrdiff_t(headersEnd + 4), body.begin() + std::ptrdiff_t(contentEnd));
        parts.push_back(std::move(part));
        // Moves just past the delimiter, where the next pass checks for "--" or CRLF.
        position = contentEnd + separator.size();
    }
}

const DemoMultipart::Part* DemoMultipart::find(const std::vector<Part>& parts, std::string_view name)
{
    for (const auto& part : parts)
        if (part.name == name) return &part;
    return nullptr;
}

} // namespace ombrix::demo
