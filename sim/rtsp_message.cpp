/*
 * Parses the text of RTSP requests and composes replies, reading through string_views into the
 * caller's header and copying only what a result must own. headerField, parseRequestLine and
 * parseRtspUrl scan with find and leave a field at its default when it does not match, rather than
 * failing the whole parse. ReplyBuilder gathers the status and header lines in one string, which
 * finish closes with the length and blank lines; withContentLength rewrites a finished reply.
 */
#include "sim/rtsp_message.h"

#include <charconv>
#include <cstddef>

namespace zaq::sim {

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, without regard to locale.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Writes out only on a whole-string match within [lo, hi], so a caller's -1 default survives bad
// input.
bool parseNumber(std::string_view text, int lo, int hi, int& out) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

std::optional<std::string_view> headerField(std::string_view header, std::string_view name) {
    // Starting at the first CR LF skips the request line; a header without one has no fields.
    size_t start = header.find(kCrLf);  // skip the request line
    while (start != std::string_view::npos) {
        start += kCrLf.size();
        // A last line without CR LF runs to the end of the view, and start becomes npos to end the
        // loop.
        size_t end = header.find(kCrLf, start);
        std::string_view line = header.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && equalNoCase(trim(line.substr(0, colon)), name)) {
            return trim(line.substr(colon + 1));
        }
        start = end;
    }
    return std::nullopt;
}

RequestLine parseRequestLine(std::string_view header) {
    RequestLine out;
    std::string_view line = header.substr(0, header.find(kCrLf));
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) {
        out.method = std::string(line.substr(0, 32));
        return out;
    }
    size_t sp2 = line.find(' ', sp1 + 1);
    out.method = std::string(line.substr(0, std::min<size_t>(sp1, 32)));
    if (sp2 == std::string_view::npos) return out;
    out.url = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    out.version = std::string(line.substr(sp2 + 1));
    // Needs a non-empty method and URL and a version beginning RTSP/; e.g. "OPTIONS * RTSP/1.0"
    // has sp1 7 and sp2 9 and passes.
    out.valid = sp1 > 0 && sp2 > sp1 + 1 && out.version.starts_with("RTSP/");
    return out;
}

const char* kindWord(int kind) {
    static const char* const kWords[] = {"Playback", "Live", "Backup"};
    return kind >= 0 && kind < 3 ? kWords[kind] : "";
}

RtspUrl parseRtspUrl(std::string_view url) {
    RtspUrl out;
    constexpr std::string_view kScheme = "rtsp://";
    if (url.size() < kScheme.size() || !equalNoCase(url.substr(0, kScheme.size()), kScheme)) {
        return out;
    }
    url.remove_prefix(kScheme.size());
    size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : url.substr(slash + 1);

    // A colon after the last ']' separates the port (a bracketed IPv6 host has colons inside).
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    // For [::1]:554 the last colon follows ']' and 554 is the port; for [::1] it does not, so the
    // host keeps its colons.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        // A bad port leaves -1, but the suffix is still cut from the host.
        parseNumber(authority.substr(colon + 1), 0, 65535, out.port);
        authority = authority.substr(0, colon);
    }
    out.host = std::string(authority);
    out.valid = !out.host.empty();

    while (!path.empty()) {
        size_t next = path.find('/');
        std::string_view seg = path.substr(0, next);
        path = next == std::string_view::npos ? "" : path.substr(next + 1);
        if (seg.empty()) continue;
        int kind = -1;
        for (int k = 0; k < 3; ++k) {
            if (equalNoCase(seg, kindWord(k))) kind = k;
        }
        constexpr std::string_view kChannel = "Channel=";
        if (kind >= 0) {
            out.kind = kind;
        } else if (seg.size() > kChannel.size() &&
                   equalNoCase(seg.substr(0, kChannel.size()), kChannel)) {
            // A bad number leaves channel as it was, and the segment is not kept as control.
            parseNumber(seg.substr(kChannel.size()), 0, 255, out.channel);
        } else {
            // Each other segment overwrites control, so the last one wins, cut to 64 characters.
            out.control = std::string(seg.substr(0, 64));
        }
    }
    return out;
}

bool isDecimal(std::string_view text, size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

ReplyBuilder::ReplyBuilder(int status, std::string_view reason,
                           std::optional<std::string_view> cseq) {
    text_ = "RTSP/1.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    if (cseq) line("CSeq", *cseq);
}

ReplyBuilder& ReplyBuilder::line(std::string_view name, std::string_view value) {
    text_.append(name).append(": ").append(value).append(kCrLf);
    return *this;
}

std::vector<uint8_t> ReplyBuilder::finish(const std::vector<uint8_t>& body) const {
    std::string head = text_;
    if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> withContentLength(const std::vector<uint8_t>& reply, std::string_view value) {
    const std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return reply;
    // Keeps the CR LF of the last header line but not the blank line, so a line can be appended.
    std::string head(text.substr(0, end + 2));  // every header line with its CR LF
    const std::string line = "Content-Length: " + std::string(value) + "\r\n";
    // The leading CR LF means only a whole header name matches, never the status line or a longer
    // name ending the same way.
    constexpr std::string_view kName = "\r\nContent-Length:";
    if (size_t at = head.find(kName); at != std::string::npos) {
        const size_t from = at + 2;
        head.replace(from, head.find("\r\n", from) + 2 - from, line);
    } else {
        head += line;
    }
    head += "\r\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    // end + 4 steps over the blank line; the body after it is copied unchanged.
    out.insert(out.end(), reply.begin() + long(end + 4), reply.end());
    return out;
}

}  // namespace zaq::sim
