// The text header of an RTSP reply: where it ends and the values of the lines the client reads.
// Every reader of replies (the handshake reader and the receive loops) parses them here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zaq {

// Length of the reply header including CR LF CR LF within the first `avail` bytes, 0 if absent.
size_t findHeaderEnd(const uint8_t* unit, size_t avail);

// "Content-Length: " value within `length` bytes of text (as atoi reads it; 0 when absent).
long headerContentLength(const char* header, size_t length);

// Copies the characters after `key` (e.g. "Session: ") up to CR, LF, NUL or the end of the
// text into dst, NUL-terminated (at most dstSize - 1). False, dst untouched, when the key is
// absent.
bool copyHeaderValue(const char* text, size_t length, const char* key, char* dst, size_t dstSize);

}  // namespace zaq
