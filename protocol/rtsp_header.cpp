/*
 * Locates the end of an RTSP reply header and reads single field values from it by byte search.
 * Every search is bounded by the given length, so the text need not be NUL-terminated.
 */
#include "protocol/rtsp_header.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace zaq {

size_t findHeaderEnd(const uint8_t* unit, size_t avail) {
    const void* p = memmem(unit, avail, "\r\n\r\n", 4);
    // The offset just past the terminator: a 15-character status line followed by CR LF CR LF
    // gives 15 + 4 = 19.
    return p ? size_t(static_cast<const uint8_t*>(p) - unit) + 4 : 0;
}

long headerContentLength(const char* header, size_t length) {
    static constexpr char kKey[] = "Content-Length: ";
    const void* p = memmem(header, length, kKey, sizeof kKey - 1);
    if (!p) return 0;
    const char* digits = static_cast<const char*>(p) + sizeof kKey - 1;
    const char* end = header + length;
    std::string value;
    // The key must match case and spacing exactly. At most 24 characters are taken, and strtol
    // stops at the first non-digit.
    while (digits < end && *digits != '\r' && *digits != '\n' && value.size() < 24) {
        value += *digits++;
    }
    return std::strtol(value.c_str(), nullptr, 10);
}

bool copyHeaderValue(const char* text, size_t length, const char* key, char* dst, size_t dstSize) {
    const size_t keyLength = std::strlen(key);
    const char* p = static_cast<const char*>(memmem(text, length, key, keyLength));
    // Checked after the search, so a zero dstSize also reports the key as absent.
    if (!p || dstSize == 0) return false;
    p += keyLength;
    const char* end = text + length;
    size_t n = 0;
    while (p + n < end && p[n] != '\r' && p[n] != '\n' && p[n] != 0 && n + 1 < dstSize)
        ++n;
    std::memcpy(dst, p, n);
    dst[n] = 0;
    return true;
}

}  // namespace zaq
