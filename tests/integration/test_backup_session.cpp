// Backups end to end: the backup controller against the in-process simulated DVR, with the
// files checked by ffprobe and ffmpeg and the subtitle times against the recording times.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backup/BackupDialog.h"
#include "backup/backup_writer.h"
#include "protocol/dvr_time.h"
#include "sim/dvr_sim.h"
#include "tests/support/test_support.h"

namespace zaq {
namespace {

using test::onPath;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::ConnectionInfo;
using sim::DvrSim;
using sim::SimOptions;

constexpr int64_t kBegin = 1772872200;  // 2026-03-07 08:30:00 UTC

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What an AVI file's idx1 index lists: video chunks that carry a frame, all video chunks (the
// empty ones keep the time line), the sound bytes and the first sound chunk.
struct AviIndex {
    bool ok = false;
    int frames = 0, videoChunks = 0;
    uint64_t soundBytes = 0;
    std::string firstSound;
    double pictureSeconds() const { return videoChunks / 30.0; }
    double soundSeconds() const { return double(soundBytes) / 8000.0; }
};

AviIndex readAviIndex(const std::string& path) {
    const std::string f = readFile(path);
    AviIndex r;
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | uint8_t(f[at + size_t(i)]);
        return v;
    };
    if (f.size() < 2056) return r;
    const size_t idx = 2044 + size_t(le32(2040));  // behind the movi list
    if (idx + 8 > f.size() || f.compare(idx, 4, "idx1") != 0) return r;
    const size_t entries = le32(idx + 4) / 16;
    for (size_t i = 0; i < entries; ++i) {
        const size_t e = idx + 8 + 16 * i;
        if (e + 16 > f.size()) return r;
        const uint32_t at = le32(e + 8), length = le32(e + 12);
        if (f.compare(e, 4, "00db") == 0) {
            ++r.videoChunks;
            if (length > 0) ++r.frames;
        } else if (f.compare(e, 4, "01wb") == 0) {
            if (r.soundBytes == 0 && size_t(at) + 8 + length <= f.size())
                r.firstSound = f.substr(at + 8, length);
            r.soundBytes += length;
        }
    }
    r.ok = true;
    return r;
}

// The "<SYNC ...>text" lines of a SAMI file, without their line ends.
std::vector<std::string> samiLines(const std::string& path) {
    std::vector<std::string> lines;
    std::stringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("<SYNC ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

// The backup window without a window: plain outlets on a headless main loop.
struct BackupHarness : PlainBackupControls {
    BackupHarness() {
        message.onChange = [this](const std::string& t) { statuses.push_back(t); };
        dialog = std::make_unique<BackupDialog>(loop);
        dialog->setOutlets(outlets());
        dialog->onJobEnded = [this](bool w) { whole = w; };
    }
    // Chooses the slots and range, and presses Start.
    void run(int port, std::vector<int> slots, int64_t from, int64_t to, const std::string& dir) {
        for (int s : slots)
            channels[size_t(s)]->setState(true);
        dialog->ChannelSelectCheckBoxPressed(slots.empty() ? 0 : slots[0]);
        dialog->LoginInfo({{"IP", "127.0.0.1"},
                           {"PORT", std::to_string(port)},
                           {"ID", "usher"},
                           {"PASS", "7394"},
                           {"StartDate", std::to_string(from)},
                           {"EndDate", std::to_string(to)}});
        offeredFolder = folder.text();
        folder.setText(dir);
        dialog->BackupSatartButtonPressed();
    }
    // Waits for the job's end: its last line is on the status line.
    bool waitForJob(std::chrono::milliseconds timeout = 120s) {
        return loop.runUntilTrue([&] { return whole.has_value(); }, timeout);
    }
    bool waitFor(const std::string& status, std::chrono::milliseconds timeout = 60s) {
        return loop.runUntilTrue(
            [&] {
                for (auto& s : statuses)
                    if (s == status) return true;
                return false;
            },
            timeout);
    }
    // Position of the first status equal to `text`, or -1.
    int indexOf(const std::string& text) const {
        for (size_t i = 0; i < statuses.size(); ++i)
            if (statuses[i] == text) return int(i);
        return -1;
    }

    HeadlessLoop loop;
    std::vector<std::string> statuses;
    std::optional<bool> whole;  // set when the job ended: whole or not
    std::string offeredFolder;  // the default folder the window offered
    std::unique_ptr<BackupDialog> dialog;
};

class BackupSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        std::string tmpl = ::testing::TempDir() + "backup_session_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // The default folder goes under this home, not the user's.
        const char* home = ::getenv("HOME");
        savedHome = home ? home : "";
        ::setenv("HOME", dir.c_str(), 1);
        out = dir + "/out";
        fs::create_directories(out);
        ffprobe = onPath("ffprobe");
        ffmpeg = onPath("ffmpeg");
    }
    void TearDown() override {
        if (!savedHome.empty()) ::setenv("HOME", savedHome.c_str(), 1);
        if (!dir.empty()) fs::remove_all(dir);
    }
    SimOptions simOptions() const {
        SimOptions o;
        o.port = 0;
        o.max_channel = 8;
        o.width = 352;
        o.height = 240;
        return o;
    }
    void startSim(DvrSim& sim) {
        ASSERT_TRUE(sim.start());
        std::string why;
        ASSERT_TRUE(sim.waitForMedia(120s, &why)) << why;
    }
    // zaq-cli backup of `channels` ("1,3") over a range of the DVR's clock into `folder`, on a
    // machine in `zone` when one is given.
    test::ProcessResult cliBackup(int port, const std::string& channels, const std::string& from,
                                  const std::string& to, const std::string& folder,
                                  const char* zone = nullptr) const {
        std::vector<std::string> argv = {
            ZAQ_CLI_PATH, "backup", "--host", "127.0.0.1", "--port", std::to_string(port),
            "--channels", channels, "--from", from,        "--to",   to,
            "--out",      folder};
        if (zone) argv.insert(argv.begin(), {"/usr/bin/env", std::string("TZ=") + zone});
        return test::runProcess(argv, 90s);
    }
    // The last connection that backed channel `ch` up.
    static ConnectionInfo backupConnectionOf(const DvrSim& sim, int ch) {
        ConnectionInfo found;
        for (const auto& c : sim.connections())
            if (c.channel == ch && c.backup_requests > 0) found = c;
        return found;
    }
    std::string avi(int slot) const {
        char name[64];
        std::snprintf(name, sizeof name, "/[CH%02d]08_30_00.avi", slot + 1);
        return out + name;
    }
    std::string smi(int slot) const { return avi(slot).substr(0, avi(slot).size() - 4) + ".smi"; }

    // "codec_name|nb_frames" of each stream, from the AVI headers.
    std::vector<std::string> streams(const std::string& file) const {
        auto r = test::runProcess({ffprobe, "-v", "error", "-show_entries",
                                   "stream=codec_name,nb_frames", "-of", "csv=p=0", file});
        std::vector<std::string> lines;
        std::stringstream s(r.out);
        for (std::string line; std::getline(s, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
    // Decodes every frame; the error output, empty when all went well.
    std::string decodeErrors(const std::string& file) const {
        auto r = test::runProcess({ffmpeg, "-v", "error", "-i", file, "-f", "null", "-"});
        return r.exitCode == 0 ? r.err : "exit " + std::to_string(r.exitCode) + ": " + r.err;
    }

    std::string dir, out, ffprobe, ffmpeg, savedHome;
};

TEST_F(BackupSession, TwoChannelsBackUpOneAfterTheOtherIntoFilesThatDecode) {
    if (ffprobe.empty() || ffmpeg.empty()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    // 30 frames a second need no empty chunks; 10 need two after every frame but the first.
    struct Case {
        int fps;
        int fillersPerFrame;
    };
    for (Case c : {Case{30, 0}, Case{10, 2}}) {
        SCOPED_TRACE("fps " + std::to_string(c.fps));
        SimOptions o = simOptions();
        o.fps = c.fps;
        o.gop = c.fps;
        DvrSim sim(o);
        startSim(sim);
        BackupHarness h;
        h.run(sim.port(), {2, 5}, kBegin, kBegin + 3, out);
        ASSERT_TRUE(h.waitFor("BACKUP COMPLATE")) << ::testing::PrintToString(h.statuses);

        // Slot 2 starts before slot 5, each channel starts before it stops, and the job's end
        // comes last. Slot 2's stop and slot 5's start are asked for in one sweep and answered
        // on two connections, so those two may come in either order.
        const std::pair<const char*, const char*> before[] = {
            {"Backup Start", "Channel[03] START 0%"},
            {"Channel[03] START 0%", "Channel[03] STOP"},
            {"Channel[03] START 0%", "Channel[06] START 0%"},
            {"Channel[06] START 0%", "Channel[06] STOP"},
            {"Channel[03] STOP", "BACKUP COMPLATE"},
            {"Channel[06] STOP", "BACKUP COMPLATE"}};
        for (auto [first, then] : before) {
            const int a = h.indexOf(first), b = h.indexOf(then);
            EXPECT_TRUE(a >= 0 && a < b)
                << first << " before " << then << " in " << ::testing::PrintToString(h.statuses);
        }
        // Progress shows at key frames from the DVR clock of the latest sender report; which
        // report came before which key frame is up to the network, so only its presence counts.
        EXPECT_TRUE(std::any_of(h.statuses.begin(), h.statuses.end(), [](const std::string& t) {
            return t.rfind("Channel[03] WORK ", 0) == 0;
        })) << ::testing::PrintToString(h.statuses);
        EXPECT_EQ(h.statuses.back(), "BACKUP COMPLATE");
        EXPECT_EQ(h.progress.value(), 100);
        h.dialog.reset();  // joins the session threads

        std::vector<std::string> files;
        for (auto& e : fs::directory_iterator(out))
            files.push_back(e.path().filename());
        // Two files and their manifest per channel.
        EXPECT_EQ(files.size(), 6u) << ::testing::PrintToString(files);

        for (int slot : {2, 5}) {
            SCOPED_TRACE("slot " + std::to_string(slot));
            const uint64_t sent = backupConnectionOf(sim, slot).frames_sent;
            ASSERT_EQ(sent, uint64_t(3 * c.fps));
            auto s = streams(avi(slot));
            ASSERT_EQ(s.size(), 2u) << ::testing::PrintToString(s);
            EXPECT_EQ(s[0], "h264," + std::to_string(sent + c.fillersPerFrame * (sent - 1)));
            EXPECT_EQ(s[1].rfind("pcm_mulaw,", 0), 0u) << s[1];
            EXPECT_EQ(decodeErrors(avi(slot)), "");

            // Every subtitle shows the recording time of its place in the file.
            std::string sami = readFile(smi(slot));
            std::regex line("<SYNC Start=(\\d+)><P Class=SUBTTL>([0-9: -]+)\r\n");
            int lines = 0;
            for (std::sregex_iterator it(sami.begin(), sami.end(), line), e; it != e; ++it) {
                const int64_t ms = std::stoll((*it)[1]);
                EXPECT_EQ((*it)[2].str(), SamiTimeText(kBegin + ms / 1000)) << (*it)[0];
                ++lines;
            }
            EXPECT_EQ(lines, 2) << sami;
        }
    }
}

TEST_F(BackupSession, SingleChannelDvrBacksUpInEitherCodec) {
    if (ffprobe.empty() || ffmpeg.empty()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    // With one channel no further connection's PLAY reply comes: the sender must start anyway.
    struct Case {
        sim::VideoCodec codec;
        const char* name;
    };
    for (Case c : {Case{sim::VideoCodec::H264, "h264"}, Case{sim::VideoCodec::H265, "hevc"}}) {
        SCOPED_TRACE(c.name);
        SimOptions o = simOptions();
        o.max_channel = 1;
        o.codec = c.codec;
        DvrSim sim(o);
        startSim(sim);
        BackupHarness h;
        h.run(sim.port(), {0}, kBegin, kBegin + 2, out);
        ASSERT_TRUE(h.waitFor("BACKUP COMPLATE")) << ::testing::PrintToString(h.statuses);
        h.dialog.reset();
        auto s = streams(avi(0));
        ASSERT_EQ(s.size(), 2u) << ::testing::PrintToString(s);
        EXPECT_EQ(s[0], std::string(c.name) + ",60");
        EXPECT_EQ(decodeErrors(avi(0)), "");
        fs::remove(avi(0));
        fs::remove(smi(0));
    }
}

TEST_F(BackupSession, ChannelWithoutRecordingLeavesNoFilesAndSaysNodata) {
    SimOptions o = simOptions();
    o.backup_no_data = {1};
    DvrSim sim(o);
    startSim(sim);
    // A manifest left by an earlier backup by the same names goes with the files.
    std::ofstream(out + "/[CH02]08_30_00.sha256")
        << std::string(64, '0') << "  [CH02]08_30_00.avi\n";
    BackupHarness h;
    h.run(sim.port(), {1}, kBegin, kBegin + 3, out);
    ASSERT_TRUE(h.waitFor("BACKUP COMPLATE")) << ::testing::PrintToString(h.statuses);
    EXPECT_LT(h.indexOf("Channel[02] START 0%"), h.indexOf("Channel[02] NODATA"));
    EXPECT_LT(h.indexOf("Channel[02] NODATA"), h.indexOf("Channel[02] STOP"));
    h.dialog.reset();
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(BackupSession, FileThatCannotBeCreatedStopsItsChannelSaysWhyAndTheJobGoesOn) {
    DvrSim sim(simOptions());
    startSim(sim);
    // A folder where channel 3's file must go: not even root can replace it with a file.
    fs::create_directory(avi(2));
    BackupHarness h;
    h.run(sim.port(), {2, 5}, kBegin, kBegin + 3, out);
    ASSERT_TRUE(h.waitForJob()) << ::testing::PrintToString(h.statuses);
    const std::string why = "cannot write [CH03]08_30_00.avi: Is a directory";
    EXPECT_NE(h.indexOf("Channel[03] " + why), -1) << ::testing::PrintToString(h.statuses);
    EXPECT_EQ(h.indexOf("Channel[03] START 0%"), -1);
    EXPECT_NE(h.indexOf("Channel[06] STOP"), -1);
    EXPECT_FALSE(*h.whole);
    EXPECT_EQ(h.statuses.back(), "BACKUP INCOMPLETE: Channel[03] 0% (" + why + ")");
    EXPECT_TRUE(h.startButton.enabled());
    h.dialog.reset();
    EXPECT_TRUE(fs::is_directory(avi(2)));
    EXPECT_TRUE(fs::exists(avi(5)));
    EXPECT_FALSE(fs::exists(smi(2)));
}

TEST_F(BackupSession, CloseDuringABackupFinishesTheRunningChannelsFiles) {
    if (ffprobe.empty() || ffmpeg.empty()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    SimOptions o = simOptions();
    // Twice real time: the recording second moves faster than the keep-alive period, and the
    // backup is still running when Close comes.
    o.backup_pace_percent = 200;
    DvrSim sim(o);
    startSim(sim);
    BackupHarness h;
    bool closeAsked = false;
    h.dialog->onCloseRequested = [&] { closeAsked = true; };
    h.run(sim.port(), {0}, kBegin, kBegin + 600, out);
    ASSERT_TRUE(h.waitFor("Channel[01] WORK 0%", 30s)) << ::testing::PrintToString(h.statuses);
    h.loop.runFor(1500ms);
    h.dialog->BackupCloseButtonPressed();
    ASSERT_TRUE(closeAsked);
    EXPECT_TRUE(h.startButton.enabled());
    // What the window does as it closes: disconnect, drop the controls, release the dialog.
    h.dialog->connectButtonPressed();
    h.dialog->reset();
    h.dialog.reset();

    auto s = streams(avi(0));
    ASSERT_EQ(s.size(), 2u) << ::testing::PrintToString(s);
    EXPECT_EQ(s[0].rfind("h264,", 0), 0u);
    EXPECT_GT(std::stoi(s[0].substr(5)), 30);
    EXPECT_EQ(decodeErrors(avi(0)), "");
    EXPECT_NE(readFile(smi(0)).find("</SAMI>"), std::string::npos);
}

TEST_F(BackupSession, CommandLineBackupPrintsTheStatesAndEndsWithCompletion) {
    DvrSim sim(simOptions());
    startSim(sim);
    auto r = cliBackup(sim.port(), "1,3", "2026-03-07 08:30:00", "2026-03-07 08:30:02", out);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Channel[01] START 0%\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Channel[03] STOP\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BACKUP COMPLATE\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(avi(0)));
    EXPECT_TRUE(fs::exists(avi(2)));
    EXPECT_FALSE(fs::exists(avi(1)));
}

// Files whose manifest cannot be written stay, but the backup does not pass for proven: the
// line says which and why, and zaq-cli exits 1.
TEST_F(BackupSession, ManifestThatCannotBeWrittenIsSaid) {
    DvrSim sim(simOptions());
    startSim(sim);
    // The manifest's temporary name is taken by a folder.
    fs::create_directories(out + "/[CH01]08_30_00.sha256.part");
    auto r = cliBackup(sim.port(), "1,3", "2026-03-07 08:30:00", "2026-03-07 08:30:02", out);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("BACKUP COMPLATE\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Checksums not written: [CH01]08_30_00.sha256: Is a directory\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("backup written, but 1 checksum file could not be written\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(avi(0)));
    EXPECT_FALSE(fs::exists(out + "/[CH01]08_30_00.sha256"));
    EXPECT_TRUE(fs::exists(out + "/[CH03]08_30_00.sha256"));
}

// Every channel's files are listed in a manifest beside them that the standard tool accepts;
// zaq-cli verify passes the folder as written and names a file changed by one byte and a
// missing one. The backup sits in a subfolder, as the window's own folders do.
TEST_F(BackupSession, ManifestsProveTheFilesUnchangedAndVerifyNamesWhatChanged) {
    DvrSim sim(simOptions());
    startSim(sim);
    const std::string sub = out + "/dvr/2026-03-07";
    fs::create_directories(sub);
    auto r = cliBackup(sim.port(), "1,3", "2026-03-07 08:30:00", "2026-03-07 08:30:02", sub);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const std::string manifests[] = {sub + "/[CH01]08_30_00.sha256",
                                     sub + "/[CH03]08_30_00.sha256"};
    for (const std::string& m : manifests) {
        SCOPED_TRACE(m);
        const std::string name = fs::path(m).filename();
        const std::string stem = name.substr(0, name.size() - 7);
        const std::string text = readFile(m);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        EXPECT_NE(text.find("  " + stem + ".avi\n"), std::string::npos) << text;
        EXPECT_NE(text.find("  " + stem + ".smi\n"), std::string::npos) << text;
        auto check = test::runProcess(
            {"/bin/sh", "-c", "cd \"$1\" && sha256sum -c \"$2\"", "sh", sub, name});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_EQ(check.out, stem + ".avi: OK\n" + stem + ".smi: OK\n");
    }
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(sub))
        left.push_back(e.path().filename());
    EXPECT_EQ(left.size(), 6u) << ::testing::PrintToString(left);

    auto verify = test::runProcess({ZAQ_CLI_PATH, "verify", out});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, "OK " + sub + "/[CH01]08_30_00.avi\nOK " + sub +
                              "/[CH01]08_30_00.smi\nOK " + sub + "/[CH03]08_30_00.avi\nOK " + sub +
                              "/[CH03]08_30_00.smi\n" +
                              "summary: manifests=2 files=4 ok=4 changed=0 missing=0 "
                              "unreadable=0 bad_lines=0\n");

    // One byte flipped in the middle of a file, and another file gone.
    const std::string changed = sub + "/[CH03]08_30_00.avi";
    {
        std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
        const std::streamoff at = std::streamoff(fs::file_size(changed) / 2);
        f.seekg(at);
        const char c = char(f.get());
        f.seekp(at);
        f.put(char(c ^ 0x01));
    }
    fs::remove(sub + "/[CH01]08_30_00.smi");
    verify = test::runProcess({ZAQ_CLI_PATH, "verify", out});
    EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("\nMISSING " + sub + "/[CH01]08_30_00.smi\n"), std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find("\nCHANGED " + changed + "\n"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("OK " + sub + "/[CH03]08_30_00.smi\n"), std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find(" ok=2 changed=1 missing=1 "), std::string::npos) << verify.out;
}

// The same backup on a machine east and one west of UTC, through the window's controller and
// through the command line: the DVR is asked for the chosen wall clock, the folder and files are
// named after it, and every subtitle shows it. The range crosses the DVR's midnight.
TEST_F(BackupSession, TimesAreTheDvrClockInEveryZone) {
    const int64_t from = dvrTimeOf(2026, 3, 7, 23, 59, 58), to = from + 4;
    const std::vector<std::string> expected = {
        "<SYNC Start=1000><P Class=SUBTTL>2026-03-07 23:59:59",
        "<SYNC Start=2000><P Class=SUBTTL>2026-03-08 00:00:00",
        "<SYNC Start=3000><P Class=SUBTTL>2026-03-08 00:00:01",
    };
    for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles"}) {
        SCOPED_TRACE(zone);
        test::ZoneGuard tz(zone);
        DvrSim sim(simOptions());
        startSim(sim);
        for (const bool cli : {false, true}) {
            SCOPED_TRACE(cli ? "zaq-cli backup" : "backup window");
            const std::string folder =
                out + "/" + std::to_string(sim.port()) + (cli ? "cli" : "win");
            fs::create_directories(folder);
            if (cli) {
                auto r = cliBackup(sim.port(), "2", "2026-03-07 23:59:58", "2026-03-08 00:00:02",
                                   folder, zone);
                ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            } else {
                BackupHarness h;
                h.run(sim.port(), {1}, from, to, folder);
                ASSERT_TRUE(h.waitForJob()) << ::testing::PrintToString(h.statuses);
                EXPECT_TRUE(*h.whole);
                // The default folder is named after the DVR's day of the range's start.
                EXPECT_EQ(fs::path(h.offeredFolder).filename(), "2026-03-07");
            }
            const ConnectionInfo c = backupConnectionOf(sim, 1);
            EXPECT_EQ(c.backup_begin, int32_t(from));
            EXPECT_EQ(c.backup_end, int32_t(to));
            const std::string base = folder + "/[CH02]23_59_58";
            EXPECT_TRUE(fs::exists(base + ".avi"));
            EXPECT_EQ(samiLines(base + ".smi"), expected);
        }
    }
}

// Channels chosen beyond the DVR's count are skipped and said once; the job ends with
// completion whatever the combination.
TEST_F(BackupSession, ChosenChannelsTheDvrDoesNotHaveAreSkippedAndTheJobCompletes) {
    SimOptions o = simOptions();
    o.max_channel = 4;
    DvrSim sim(o);
    startSim(sim);
    struct Case {
        const char* name;
        bool all;
        std::vector<int> slots;
        const char* skipped;
        std::vector<int> written;
    };
    const Case cases[] = {
        {"All", true, {}, "This DVR has 4 channels; skipped: Channel[05]-[16]", {0, 1, 2, 3}},
        {"SomeOnTheDvr",
         false,
         {1, 6, 9},
         "This DVR has 4 channels; skipped: Channel[07], Channel[10]",
         {1}},
        {"NoneOnTheDvr", false, {4, 5}, "This DVR has 4 channels; skipped: Channel[05]-[06]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = out + "/" + c.name;
        fs::create_directories(folder);
        BackupHarness h;
        if (c.all) {
            h.all.setState(true);
            h.dialog->ChannelSelectCheckBoxPressed(-1);
        }
        h.run(sim.port(), c.slots, kBegin, kBegin + 1, folder);
        ASSERT_TRUE(h.waitForJob(90s)) << ::testing::PrintToString(h.statuses);
        EXPECT_TRUE(*h.whole);
        EXPECT_EQ(h.statuses.back(), "BACKUP COMPLATE");
        EXPECT_EQ(std::count(h.statuses.begin(), h.statuses.end(), c.skipped), 1)
            << ::testing::PrintToString(h.statuses);
        h.dialog.reset();
        size_t files = 0;
        for (auto& e : fs::directory_iterator(folder))
            files += e.path().extension() == ".avi";
        EXPECT_EQ(files, c.written.size());
        for (int slot : c.written) {
            char name[32];
            std::snprintf(name, sizeof name, "/[CH%02d]08_30_00.avi", slot + 1);
            EXPECT_TRUE(fs::exists(folder + name)) << name;
        }
    }
}

// A DVR that sends a backup at real time (or slower) moves its recording time once a second;
// the channel runs until its range is covered and every frame sent is in the file.
class BackupAtPace : public BackupSession, public ::testing::WithParamInterface<int> {};

TEST_P(BackupAtPace, EveryFrameSentIsInTheFile) {
    SimOptions o = simOptions();
    o.fps = 5;
    o.gop = 5;
    o.backup_pace_percent = GetParam();
    DvrSim sim(o);
    startSim(sim);
    BackupHarness h;
    h.run(sim.port(), {0}, kBegin, kBegin + 40, out);
    ASSERT_TRUE(h.waitForJob(240s)) << ::testing::PrintToString(h.statuses);
    EXPECT_TRUE(*h.whole) << ::testing::PrintToString(h.statuses);
    EXPECT_EQ(h.statuses.back(), "BACKUP COMPLATE");
    h.dialog.reset();
    const uint64_t sent = backupConnectionOf(sim, 0).frames_sent;
    EXPECT_EQ(sent, 40u * 5u);
    const AviIndex ix = readAviIndex(avi(0));
    ASSERT_TRUE(ix.ok);
    EXPECT_EQ(uint64_t(ix.frames), sent);
    EXPECT_NEAR(ix.soundSeconds(), ix.pictureSeconds(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Paces, BackupAtPace, ::testing::Values(100, 50),
                         [](const auto& info) { return "Percent" + std::to_string(info.param); });

// A recording that breaks off mid-range (the connection stays up): after 10 s without news the
// channel is given up, said to have ended early, and the job is not called complete.
TEST_F(BackupSession, RecordingThatBreaksOffEndsEarlyAndIsNotCalledComplete) {
    SimOptions o = simOptions();
    o.backup_stop_after_seconds = 2;
    DvrSim sim(o);
    startSim(sim);
    auto r = cliBackup(sim.port(), "1", "2026-03-07 08:30:00", "2026-03-07 08:30:10", out);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Channel[01] STOPPED AT "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("%: no data from the DVR for 10 s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nBACKUP INCOMPLETE: Channel[01] "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("BACKUP COMPLATE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not backed up over the whole range: Channel[01] "), std::string::npos)
        << r.out;
    // What came is kept and plays.
    const AviIndex ix = readAviIndex(avi(0));
    ASSERT_TRUE(ix.ok);
    EXPECT_EQ(uint64_t(ix.frames), backupConnectionOf(sim, 0).frames_sent);
    if (!ffmpeg.empty()) {
        EXPECT_EQ(decodeErrors(avi(0)), "");
    }
}

// The DVR goes away in the middle of a channel: the window says which channel was cut, Start
// comes back, and the channel's files are finished and play.
TEST_F(BackupSession, ConnectionLostMidBackupSaysWhichChannelWasCut) {
    SimOptions o = simOptions();
    o.backup_pace_percent = 100;
    o.drop_after = 5s;
    DvrSim sim(o);
    startSim(sim);
    BackupHarness h;
    h.run(sim.port(), {1}, kBegin, kBegin + 60, out);
    ASSERT_TRUE(h.waitForJob(60s)) << ::testing::PrintToString(h.statuses);
    EXPECT_FALSE(*h.whole);
    EXPECT_EQ(h.statuses.back().rfind("Connection Failed: Channel[02] cut at ", 0), 0u)
        << h.statuses.back();
    EXPECT_TRUE(h.startButton.enabled());
    EXPECT_NE(h.dialog->jobShortfall().find("Channel[02] "), std::string::npos);
    h.dialog.reset();
    const AviIndex ix = readAviIndex(avi(1));
    ASSERT_TRUE(ix.ok);
    EXPECT_GT(ix.frames, 0);
    EXPECT_NE(readFile(smi(1)).find("</SAMI>"), std::string::npos);
    if (!ffmpeg.empty()) {
        EXPECT_EQ(decodeErrors(avi(1)), "");
    }
}

// A login refused on the first or on a later connection ends the backup with the refusal
// word on the status line, and Start comes back.
TEST_F(BackupSession, RefusedLoginShowsTheRefusalAndEnablesStart) {
    struct Case {
        int channel, result;
        const char* text;
    };
    for (Case c : {Case{0, -3, "Invalid Password"}, Case{1, -4, "Max connection"}}) {
        SCOPED_TRACE(c.text);
        SimOptions o = simOptions();
        o.login_result[c.channel] = c.result;
        DvrSim sim(o);
        startSim(sim);
        BackupHarness h;
        h.run(sim.port(), {0}, kBegin, kBegin + 3, out);
        ASSERT_TRUE(h.waitForJob(60s)) << ::testing::PrintToString(h.statuses);
        EXPECT_FALSE(*h.whole);
        EXPECT_EQ(h.statuses.back(), c.text);
        EXPECT_TRUE(h.startButton.enabled());
        h.dialog.reset();
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// Sound and pictures start together and last equally long in every file: the first channel,
// a later one, and one recorded without sound (silence stands for it).
TEST_F(BackupSession, SoundAndPicturesStartTogetherAndLastEquallyLong) {
    SimOptions o = simOptions();
    o.fps = 10;
    o.gop = 10;
    o.backup_no_audio = {2};
    DvrSim sim(o);
    startSim(sim);
    BackupHarness h;
    h.run(sim.port(), {0, 1, 2}, kBegin, kBegin + 4, out);
    ASSERT_TRUE(h.waitForJob()) << ::testing::PrintToString(h.statuses);
    EXPECT_TRUE(*h.whole);
    h.dialog.reset();
    for (int slot : {0, 1, 2}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const AviIndex ix = readAviIndex(avi(slot));
        ASSERT_TRUE(ix.ok);
        EXPECT_NEAR(ix.soundSeconds(), ix.pictureSeconds(), 0.5);
        const bool silent = ix.firstSound.find_first_not_of('\x7f') == std::string::npos;
        EXPECT_EQ(silent, slot == 2) << "first sound chunk of " << ix.firstSound.size() << " bytes";
    }
}

// A file that reaches its size limit: "Data Full" is the channel's last word (no progress line
// hides it) and the job is not called complete.
TEST_F(BackupSession, FullFileStaysSaidAndTheJobIsNotCalledComplete) {
    DvrSim sim(simOptions());
    startSim(sim);
    BackupHarness h;
    h.dialog->m_aviMaxSize = 150 * 1024;
    h.run(sim.port(), {0}, kBegin, kBegin + 20, out);
    ASSERT_TRUE(h.waitForJob()) << ::testing::PrintToString(h.statuses);
    EXPECT_FALSE(*h.whole);
    const int full = h.indexOf("Channel[01] Data Full");
    ASSERT_NE(full, -1) << ::testing::PrintToString(h.statuses);
    for (size_t i = size_t(full); i < h.statuses.size(); ++i)
        EXPECT_NE(h.statuses[i].rfind("Channel[01] WORK", 0), 0u) << h.statuses[i];
    const std::string last = h.statuses.back();
    EXPECT_EQ(last.rfind("BACKUP INCOMPLETE: Channel[01] ", 0), 0u) << last;
    EXPECT_NE(last.find("(Data Full)"), std::string::npos) << last;
    h.dialog.reset();
    EXPECT_LT(fs::file_size(avi(0)), 150u * 1024);
    if (!ffmpeg.empty()) {
        EXPECT_EQ(decodeErrors(avi(0)), "");
    }
}

}  // namespace
}  // namespace zaq
