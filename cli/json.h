#pragma once

#include <cstdio>
#include <string>

namespace zaq {

// A JSON string literal of UTF-8 text, control characters escaped.
inline std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // Taken as unsigned so bytes of 0x80 and above compare above 0x20 instead of as negative.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace zaq
