// DVR times: seconds since 1970-01-01 00:00 of the DVR's own wall clock, handled as if that clock
// were UTC. Every conversion between a DVR time and calendar fields or text goes through here, so
// that the machine's time zone never changes which footage is asked for or how it is labelled.
#pragma once

#include <cstdint>
#include <string>

namespace zaq {

// The DVR time formatted with a strftime pattern, read as UTC; empty when out of range.
std::string formatDvrTime(int64_t seconds, const char* pattern);

// "YYYY-MM-DD HH:MM:SS" of the DVR's clock into a DVR time. False for anything else, for a day
// the month does not have, and for years outside 1970 to 2037 (the DVR's signed 32-bit range).
bool parseDvrTime(const std::string& text, int64_t* out);

// The DVR time of a calendar day and a time of day, all fields as the DVR's clock shows them.
int64_t dvrTimeOf(int year, int month, int day, int hour, int minute, int second);

}  // namespace zaq
