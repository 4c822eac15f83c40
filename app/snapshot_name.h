// The file a snapshot is saved as: the channel title made safe for file names, the DVR time as
// UTC ("CH-1_2026-12-13_14-05-09.png"), and a number when that name is taken. Toolkit-free.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zaq {

// `title` with every character a file name cannot or should not hold (path separators, the
// characters some file systems refuse, controls, white space) made '_', cut to 80 bytes on a
// character boundary and without leading or trailing dots; `fallback` when nothing is left.
std::string fileSafeTitle(const std::string& title, const std::string& fallback);

// "TITLE_yyyy-MM-dd_HH-mm-ss.png" for a DVR time read as UTC; "TITLE_no-time.png" when the time
// is not known (0 or less).
std::string snapshotFileName(const std::string& safeTitle, int64_t dvrSeconds);

// `folder`/`name`, or with "_2", "_3"... before the extension while `exists` says the path is
// taken. Empty when a thousand are.
std::string freeSnapshotPath(const std::string& folder, const std::string& name,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace zaq
