#pragma once
// Data: the platform's byte buffer, and the few operations on it that the SDK needs.
//
//   Data body = dataFromString("{\"a\":1}");
//   std::optional<Data> model = dataWithContentsOfFile(path, &error);   // nullopt + error on failure
//   writeDataToFile(body, "/var/lib/app/state.json", &error);           // atomic: old or new, never half
//
// Writes go to a temporary file in the destination's folder that is renamed over the destination
// once it is complete and flushed, so a reader (or a crash) never sees a partial file.

#include "Platform/Foundation/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ombrix {

using Data = std::vector<uint8_t>;

Data dataFromString(std::string_view text);
// The bytes as they are; see isValidUTF8 for callers that need text.
std::string stringFromData(const Data& data);
// The text when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF), nullopt otherwise, as the platform's UTF-8 decoding gives nil.
std::optional<std::string> utf8StringFromData(const Data& data);
bool isValidUTF8(std::string_view bytes);

// The whole file. A missing file, a folder or a read failure gives nullopt and an error in the
// platform's domain (NSCocoaErrorDomain, FileReadNoSuchFile / FileReadNoPermission / FileReadUnknown).
std::optional<Data> dataWithContentsOfFile(const std::string& path, Error* error = nullptr);

// The whole file when the path names a regular file (after links) of at most `maxBytes` bytes;
// anything else (a device or a pipe whose read could block, a folder, a larger file) gives
// nullopt. The file is opened without blocking and judged by what was opened; nothing beyond
// maxBytes is ever read into memory.
std::optional<Data> dataWithContentsOfRegularFile(const std::string& path, size_t maxBytes = SIZE_MAX);

// Replaces the file atomically. `mode` is the new file's permission bits before the process
// umask (0666 gives the usual 0644; pass 0600 for private files). The folder must exist.
bool writeDataToFile(const Data& data, const std::string& path, Error* error = nullptr, mode_t mode = 0666);

} // namespace ombrix
