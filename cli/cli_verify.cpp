// zaq-cli verify: checks a backup folder against the SHA-256 manifests written beside its files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "backup/manifest.h"
#include "cli/cli_args.h"

namespace fs = std::filesystem;

namespace {

// Every *.sha256 under `root`, in name order so that the lines come out the same every run.
std::vector<fs::path> manifestsUnder(const fs::path& root, std::error_code& ec) {
    // An error opening or stepping the walk stops it and leaves ec set, which the caller treats as
    // failure; folders it may not open are skipped instead.
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        // The file type is checked with its own error code, so an entry whose type cannot be read
        // is skipped without ending the walk.
        if (it->path().extension() == ".sha256" && it->is_regular_file(typeEc))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A path as the user gave the folder: "FOLDER/DVR/[CH01]08_30_00.avi".
std::string shown(const fs::path& root, const fs::path& path) {
    // Re-roots a path under the folder as the user typed it and normalizes it: root "backup/" and
    // path "backup/./DVR/x.avi" give "backup/DVR/x.avi".
    return (root / path.lexically_relative(root)).lexically_normal().string();
}

int runVerify(const zaq::CliArgs& args);

}  // namespace

const zaq::CliCommand& verifyCommand() {
    static const zaq::CliCommand command = {
        "verify",
        "check the files of a backup folder against their SHA-256 manifests",
        "Reads every .sha256 manifest in FOLDER and its subfolders (a backup writes one per "
        "channel, beside the channel's files, in the format of sha256sum), hashes each file it "
        "lists again and prints a line per file: \"OK FILE\", \"CHANGED FILE\" (its bytes differ "
        "from the ones the backup wrote), \"MISSING FILE\" or \"UNREADABLE FILE: REASON\"; a "
        "manifest line that cannot be read is \"BAD LINE MANIFEST:N\". A \"summary:\" line "
        "follows. Files that no manifest lists are not looked at.\n\n"
        "Exit status: 0 when every listed file is unchanged, 1 when one changed, is missing or "
        "unreadable, a manifest line is bad, or FOLDER holds no manifest at all, 2 for bad "
        "arguments (FOLDER is not a folder).",
        {},
        runVerify,
        "FOLDER",
    };
    return command;
}

namespace {

// Hashes each file named in each manifest, in manifest order, printing a line per file and one per
// unparsable manifest line, then a summary.
int runVerify(const zaq::CliArgs& args) {
    const fs::path root = args.operand();
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return zaq::argumentError(verifyCommand(), "'" + root.string() + "' is not a folder");
    const std::vector<fs::path> manifests = manifestsUnder(root, ec);
    if (ec) {
        std::fprintf(stderr, "zaq-cli verify: cannot read '%s': %s\n", root.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    if (manifests.empty()) {
        std::fprintf(stderr, "zaq-cli verify: no manifest (.sha256 file) in '%s'\n",
                     root.string().c_str());
        return 1;
    }
    int ok = 0, changed = 0, missing = 0, unreadable = 0, bad = 0;
    for (const fs::path& manifest : manifests) {
        std::ifstream in(manifest, std::ios::binary);
        if (!in) {
            std::printf("UNREADABLE %s: %s\n", shown(root, manifest).c_str(), std::strerror(errno));
            ++unreadable;
            continue;
        }
        int lineNo = 0;
        // Line numbers count from 1 and include every line read, so a BAD LINE points at the
        // manifest's own line.
        for (std::string line; std::getline(in, line);) {
            ++lineNo;
            zaq::ManifestEntry entry;
            if (!zaq::ParseManifestLine(line, &entry)) {
                std::printf("BAD LINE %s:%d\n", shown(root, manifest).c_str(), lineNo);
                ++bad;
                continue;
            }
            // Entry names resolve against the manifest's own folder, not against FOLDER.
            const fs::path file = manifest.parent_path() / entry.name;
            const std::string name = shown(root, file);
            std::string hex;
            int err = 0;
            // On failure Sha256File gives an errno in err: ENOENT reports the file as missing, and
            // any other error as unreadable with its message.
            if (zaq::Sha256File(file.string(), &hex, &err)) {
                const bool same = hex == entry.hex;
                std::printf("%s %s\n", same ? "OK" : "CHANGED", name.c_str());
                ++(same ? ok : changed);
            } else if (err == ENOENT) {
                std::printf("MISSING %s\n", name.c_str());
                ++missing;
            } else {
                std::printf("UNREADABLE %s: %s\n", name.c_str(), std::strerror(err));
                ++unreadable;
            }
        }
    }
    // files counts every parsed entry whatever its outcome; bad lines and unreadable manifests are
    // counted apart from it.
    std::printf(
        "summary: manifests=%zu files=%d ok=%d changed=%d missing=%d unreadable=%d "
        "bad_lines=%d\n",
        manifests.size(), ok + changed + missing + unreadable, ok, changed, missing, unreadable,
        bad);
    std::fflush(stdout);
    // 0 only when no file changed, went missing or was unreadable, and no manifest line was bad.
    return changed + missing + unreadable + bad == 0 ? 0 : 1;
}

}  // namespace
