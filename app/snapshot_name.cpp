/*
 * Builds the file name a snapshot is saved under, in three steps the caller chains: fileSafeTitle
 * cleans a channel title, snapshotFileName appends the DVR time formatted as UTC, and
 * freeSnapshotPath joins the folder and asks an injected `exists` test, numbering the name until a
 * free path is found. Only the standard library and the C time functions are used.
 */
#include "app/snapshot_name.h"

#include <ctime>

namespace zaq {
namespace {

constexpr size_t kMaxTitleBytes = 80;
// Numbered tries run from "_2" up to "_1000"; past that, freeSnapshotPath gives up with an empty
// path.
constexpr int kMaxNumber = 1000;

bool unwanted(unsigned char c) {
    // Beyond '/', what Windows and removable media refuse, so a copied file keeps its name.
    return c < 0x20 || c == 0x7f || c == ' ' || c == '/' || c == '\\' || c == ':' || c == '*' ||
           c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

}  // namespace

std::string fileSafeTitle(const std::string& title, const std::string& fallback) {
    std::string safe;
    for (char c : title)
        safe.push_back(unwanted(static_cast<unsigned char>(c)) ? '_' : c);
    if (safe.size() > kMaxTitleBytes) {
        size_t cut = kMaxTitleBytes;
        // Not inside a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80)
            --cut;
        safe.resize(cut);
    }
    // A leading dot hides the file; a trailing one some systems drop.
    const size_t first = safe.find_first_not_of('.');
    // An empty title, or one made only of dots, has no usable text left.
    if (first == std::string::npos) return fallback;
    safe.erase(0, first);
    safe.erase(safe.find_last_not_of('.') + 1);
    // A title such as "   " turns into "___", which says nothing, so the fallback is used.
    if (safe.find_first_not_of('_') == std::string::npos) return fallback;
    return safe;
}

std::string snapshotFileName(const std::string& safeTitle, int64_t dvrSeconds) {
    if (dvrSeconds <= 0) return safeTitle + "_no-time.png";
    const time_t t = time_t(dvrSeconds);
    tm fields{};
    gmtime_r(&t, &fields);
    char text[40];
    // The 40 bytes hold the 24 characters the format gives for a four-digit year.
    strftime(text, sizeof text, "_%Y-%m-%d_%H-%M-%S.png", &fields);
    return safeTitle + text;
}

std::string freeSnapshotPath(const std::string& folder, const std::string& name,
                             const std::function<bool(const std::string&)>& exists) {
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // rfind takes the last dot, so "a.b.png" numbers as "a.b_2.png"; a name without a dot gets its
    // number at the end.
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string path = prefix + name;
    // Trace: "CH-1_x.png" taken, then "CH-1_x_2.png" is tried; if every name up to "_1000" is
    // taken, n reaches 1001 and the result is empty.
    for (int n = 2; exists(path); ++n) {
        if (n > kMaxNumber) return {};
        path = prefix + stem + "_" + std::to_string(n) + extension;
    }
    return path;
}

}  // namespace zaq
