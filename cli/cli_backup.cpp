// zaq-cli backup: copies the recordings of chosen channels over a time range into AVI and SAMI
// files or MP4 files, with the backup window's controller and plain outlets that print its status
// line.
extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>

#include "backup/BackupDialog.h"
#include "base/MainQueue.h"
#include "base/log.h"
#include "cli/cli_args.h"
#include "cli/json.h"
#include "protocol/defaults.h"
#include "protocol/dvr_time.h"

namespace {

std::atomic<bool> g_stop{false};
void onBackupSignal(int) {
    g_stop = true;
}

// "1,3" (channel numbers from 1) into a slot mask.
bool parseChannels(const std::string& text, uint64_t* mask) {
    std::stringstream in(text);
    std::string item;
    *mask = 0;
    while (std::getline(in, item, ',')) {
        int ch = 0;
        if (!zaq::parseInt(item, 1, zaq::kMaxSlots, &ch)) return false;
        *mask |= uint64_t(1) << (ch - 1);
    }
    return *mask != 0;
}

}  // namespace

int runBackup(const zaq::CliArgs& args);

const zaq::CliCommand& backupCommand() {
    static const zaq::CliCommand command = {
        "backup",
        "back up channels over a time range into AVI and SAMI or MP4 files",
        "Writes one AVI and one SAMI file per channel (or with --format mp4 one MP4 file with "
        "the recording time as a subtitle track) into DIR and prints the backup window's "
        "status lines. Times are the DVR's clock, whatever the machine's time zone; so are the "
        "file names and subtitles. Chosen channels the DVR does not have are skipped.\n\n"
        "Exit status: 0 when every chosen channel the DVR has was backed up over its whole "
        "range, 1 when the backup failed or a channel was cut short (it says which), 2 for bad "
        "arguments or a folder that cannot be used.",
        zaq::withDvrOptions({
            {"channels", "LIST", "channels to back up, numbers from 1 to 16, e.g. 1,3", true},
            {"from", "TIME", "start of the range, \"YYYY-MM-DD HH:MM:SS\"", true},
            {"to", "TIME", "end of the range, \"YYYY-MM-DD HH:MM:SS\"", true},
            {"out", "DIR", "folder for the files, created when missing", true},
            {"format", "avi|mp4",
             "files to write: AVI with SAMI subtitles, or MP4 with time "
             "subtitles (default avi)"},
            {"json", nullptr, "print events as JSON lines"},
            {"verbose", nullptr, "print the session's log on stderr"},
        }),
        runBackup,
    };
    return command;
}

int runBackup(const zaq::CliArgs& args) {
    auto bad = [](const std::string& message) {
        return zaq::argumentError(backupCommand(), message);
    };
    const std::string host = args.get("host");
    if (host.empty()) return bad("--host needs an address or name");
    int port = zaq::kDefaultDvrPort;
    if (args.has("port") && !zaq::parseInt(args.get("port"), 0, 65535, &port))
        return bad("--port takes a number from 0 to 65535" + zaq::notValue(args, "port"));
    uint64_t mask = 0;
    if (!parseChannels(args.get("channels"), &mask)) {
        return bad("--channels takes channel numbers from 1 to 16, e.g. 1,3" +
                   zaq::notValue(args, "channels"));
    }
    int64_t from = 0, to = 0;
    for (const char* name : {"from", "to"}) {
        if (!zaq::parseDvrTime(args.get(name), name[0] == 'f' ? &from : &to)) {
            return bad(std::string("--") + name + " takes \"YYYY-MM-DD HH:MM:SS\", 1970 to 2037" +
                       zaq::notValue(args, name));
        }
    }
    if (to < from) return bad("--to lies before --from");
    const std::string format = args.get("format", "avi");
    if (format != "avi" && format != "mp4")
        return bad("--format takes avi or mp4" + zaq::notValue(args, "format"));
    const std::string dir = args.get("out");
    if (dir.empty()) return bad("--out needs a folder");
    if (!zaq::BackupDialog::DirectoryCreate(dir)) return bad("--out: cannot create '" + dir + "'");
    const bool json = args.has("json");
    // The muxer's and encoder's remarks (an estimated duration, the encoder's statistics) are
    // no news to the user: only their errors are said, unless the log is asked for.
    if (!args.has("verbose")) av_log_set_level(AV_LOG_ERROR);

    zaq::HeadlessLoop loop;
    zaq::PlainBackupControls controls;
    for (int s = 0; s < zaq::kMaxSlots; ++s)
        controls.channels[size_t(s)]->setState((mask >> s) & 1);
    zaq::PlainText& folder = controls.folder;
    zaq::PlainProgressValue& progress = controls.progress;

    controls.message.onChange = [&](const std::string& text) {
        if (json) {
            std::printf("{\"event\":\"status\",\"text\":%s,\"progress\":%d}\n",
                        zaq::jsonString(text).c_str(), int(progress.value()));
        } else {
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
    };

    auto dialog = std::make_unique<zaq::BackupDialog>(loop);
    bool ended = false, complete = false;
    dialog->onJobEnded = [&](bool whole) {
        ended = true;
        complete = whole;
    };
    dialog->setOutlets(controls.outlets());
    controls.format.selectItem(
        int(format == "mp4" ? zaq::BackupFormat::Mp4 : zaq::BackupFormat::Avi));
    dialog->LoginInfo({{"IP", host},
                       {"PORT", std::to_string(port)},
                       {"ID", args.get("user", zaq::kDefaultDvrId)},
                       {"PASS", args.get("password", zaq::kDefaultDvrPassword)},
                       {"StartDate", std::to_string(from)},
                       {"EndDate", std::to_string(to)}});
    folder.setText(dir);  // the chosen folder replaces the default one
    std::signal(SIGINT, onBackupSignal);
    std::signal(SIGTERM, onBackupSignal);
    dialog->BackupSatartButtonPressed();
    // Start refused the folder; the status line said why.
    if (controls.startButton.enabled()) return 2;

    auto over = [&] { return ended || g_stop; };
    while (!over())
        loop.runUntilTrue(over, std::chrono::milliseconds(100));
    const std::string error = dialog->errorString();
    // Which chosen channels the DVR has were not backed up over the whole range, and why.
    const std::string shortfall = ended ? dialog->jobShortfall() : std::string("interrupted");
    // Finishes the files of a channel still running (interrupt), joins the session threads.
    dialog->connectButtonPressed();
    // The last files' manifests, and the lines of any that could not be written.
    const int unproven = dialog->finishManifests();
    loop.runFor(std::chrono::milliseconds(50));
    dialog.reset();
    if (json) {
        std::printf(
            "{\"event\":\"summary\",\"complete\":%s,\"error\":%s,\"shortfall\":%s,"
            "\"checksums_not_written\":%d}\n",
            complete ? "true" : "false", zaq::jsonString(error).c_str(),
            zaq::jsonString(complete ? std::string() : shortfall).c_str(), unproven);
    } else if (!complete) {
        std::printf("backup %s%s%s\n", error.empty() ? "incomplete" : "failed: ", error.c_str(),
                    shortfall.empty()
                        ? ""
                        : ("; not backed up over the whole range: " + shortfall).c_str());
    } else if (unproven > 0) {
        std::printf("backup written, but %d checksum file%s could not be written\n", unproven,
                    unproven == 1 ? "" : "s");
    }
    // Files that cannot be proven unchanged are not the export that was asked for.
    return complete && unproven == 0 ? 0 : 1;
}
