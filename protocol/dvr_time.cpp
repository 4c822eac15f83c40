/*
 * Converts between DVR times and calendar fields or text with gmtime_r, timegm and strftime only,
 * so no local time zone enters; parseDvrTime builds a time with dvrTimeOf and checks it by
 * formatting its day back.
 */
#include "protocol/dvr_time.h"

#include <cstdio>
#include <ctime>

namespace zaq {

std::string formatDvrTime(int64_t seconds, const char* pattern) {
    const time_t t = time_t(seconds);
    struct tm fields {};
    if (!gmtime_r(&t, &fields)) return {};
    char text[128];
    // strftime gives 0 when the text exceeds 128 bytes, so the result is then empty.
    const size_t n = strftime(text, sizeof text, pattern, &fields);
    return std::string(text, n);
}

int64_t dvrTimeOf(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return int64_t(timegm(&fields));
}

bool parseDvrTime(const std::string& text, int64_t* out) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char rest = 0;
    // %c refuses trailing text: "2024-01-02 03:04:05x" converts seven fields.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &rest) != 6)
        return false;
    if (y < 1970 || y > 2037 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 59)
        return false;
    // "2023-02-30 00:00:00" lands on 2 March, so "%d" gives "02", not "30", and is refused.
    const int64_t t = dvrTimeOf(y, mo, d, h, mi, s);
    // timegm() rolls 30 February over into March: such a day was never valid.
    if (formatDvrTime(t, "%d") != (d < 10 ? "0" : "") + std::to_string(d)) return false;
    *out = t;
    return true;
}

}  // namespace zaq
