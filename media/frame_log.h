// A record of when each picture reached the screen, for measuring the delay from the DVR to
// the pane: one line "SLOT RTP_TIMESTAMP MONO_NS" per picture shown, with the slot 0-based, the
// frame's RTP timestamp as sent and the monotonic clock in nanoseconds. Off unless opened.
#pragma once

#include <cstdint>
#include <string>

namespace zaq::framelog {

// Starts writing to `path` (truncated). False, with nothing started, when it cannot be opened.
bool open(const std::string& path);
// Writes what is buffered and stops. Safe to call when not open.
void close();
// True while open. Any thread.
bool enabled();
// One line for a picture of `slot` shown now. Any thread; does nothing when not open.
void record(int slot, uint32_t rtpTime);

}  // namespace zaq::framelog
