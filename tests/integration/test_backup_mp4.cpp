// MP4 backups end to end: zaq-cli against the in-process simulated DVR, the files read back by
// ffprobe and ffmpeg, whole and cut short by a lost connection, a full disk and a killed
// program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_writer.h"
#include "sim/dvr_sim.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace zaq {
namespace {

using test::onPath;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::DvrSim;
using sim::SimOptions;

constexpr int64_t kBegin = 1772872200;  // 2026-03-07 08:30:00 UTC
constexpr auto kBackupBound = 120s;     // only catches hangs

// What ffprobe tells of an MP4 file.
struct Probe {
    std::vector<std::string> codecs;  // per stream, in order
    std::vector<std::string> tags;    // their sample entries ("avc1", "mp4a"...)
    double duration = -1;             // of the file; -1 when ffprobe could not read it
    std::string err;
};

// One subtitle as ffmpeg converts the track to SubRip: its start and its text without markup.
struct Cue {
    double start = 0;
    std::string text;
};

class BackupMp4 : public ::testing::Test {
  protected:
    void SetUp() override {
        ffprobe = onPath("ffprobe");
        ffmpeg = onPath("ffmpeg");
        if (ffprobe.empty() || ffmpeg.empty()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
        std::string tmpl = ::testing::TempDir() + "backup_mp4_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        out = dir + "/out";
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    static SimOptions simOptions() {
        SimOptions o;
        o.port = 0;
        o.max_channel = 2;
        o.width = 352;
        o.height = 240;
        return o;
    }
    // zaq-cli backup --format mp4 of channel 1 over `seconds` from kBegin.
    std::vector<std::string> backupArgv(int port, int seconds) const {
        return {ZAQ_CLI_PATH, "backup",
                "--host",     "127.0.0.1",
                "--port",     std::to_string(port),
                "--channels", "1",
                "--from",     SamiTimeText(kBegin),
                "--to",       SamiTimeText(kBegin + seconds),
                "--out",      out,
                "--format",   "mp4"};
    }
    std::string mp4() const { return out + "/[CH01]08_30_00.mp4"; }

    Probe probe(const std::string& file) const {
        auto r = test::runProcess({ffprobe, "-v", "error", "-show_entries",
                                   "stream=codec_name,codec_tag_string:format=duration", "-of",
                                   "flat", file});
        Probe p;
        p.err = r.err;
        std::regex codec("streams\\.stream\\.\\d+\\.codec_name=\"([^\"]*)\"");
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), codec), e; it != e; ++it)
            p.codecs.push_back((*it)[1]);
        std::regex tag("streams\\.stream\\.\\d+\\.codec_tag_string=\"([^\"]*)\"");
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), tag), e; it != e; ++it)
            p.tags.push_back((*it)[1]);
        std::smatch m;
        if (std::regex_search(r.out, m, std::regex("format\\.duration=\"([0-9.]+)\"")))
            p.duration = std::stod(m[1]);
        return p;
    }
    // Decodes every stream; the error output, empty when all went well.
    std::string decodeErrors(const std::string& file) const {
        auto r = test::runProcess({ffmpeg, "-v", "error", "-i", file, "-f", "null", "-"});
        return r.exitCode == 0 ? r.err : "exit " + std::to_string(r.exitCode) + ": " + r.err;
    }
    std::vector<Cue> cues(const std::string& file) const {
        auto r =
            test::runProcess({ffmpeg, "-v", "error", "-i", file, "-map", "0:s", "-f", "srt", "-"});
        std::vector<Cue> found;
        std::regex cue(
            "(\\d\\d):(\\d\\d):(\\d\\d),(\\d\\d\\d) --> [^\\n]*\\n(?:<[^>]*>)*([^<\\n]*)");
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), cue), e; it != e; ++it) {
            const auto& m = *it;
            found.push_back({std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) +
                                 std::stoi(m[4]) / 1000.0,
                             m[5]});
        }
        return found;
    }

    std::string dir, out, ffprobe, ffmpeg;
};

TEST_F(BackupMp4, EitherCodecPlaysOverTheRangeWithTheRecordingTimeAsSubtitles) {
    struct Case {
        sim::VideoCodec codec;
        const char* name;
        const char* tag;  // the sample entry every player takes
    };
    for (Case c : {Case{sim::VideoCodec::H264, "h264", "avc1"},
                   Case{sim::VideoCodec::H265, "hevc", "hvc1"}}) {
        SCOPED_TRACE(c.name);
        SimOptions o = simOptions();
        o.codec = c.codec;
        DvrSim sim(o);
        ASSERT_TRUE(sim.start());
        std::string why;
        ASSERT_TRUE(sim.waitForMedia(120s, &why)) << why;
        constexpr int kSeconds = 4;
        auto r = test::runProcess(backupArgv(sim.port(), kSeconds), kBackupBound);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("BACKUP COMPLATE\n"), std::string::npos) << r.out;

        // One file with its manifest, and no AVI or SAMI beside them.
        std::vector<std::string> files;
        for (auto& e : fs::directory_iterator(out))
            files.push_back(e.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"[CH01]08_30_00.mp4", "[CH01]08_30_00.sha256"}));
        auto check = test::runProcess({"/bin/sh", "-c", "cd \"$1\" && sha256sum -c \"$2\"", "sh",
                                       out, "[CH01]08_30_00.sha256"});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_EQ(check.out, "[CH01]08_30_00.mp4: OK\n");

        const Probe p = probe(mp4());
        EXPECT_EQ(p.codecs, (std::vector<std::string>{c.name, "aac", "mov_text"})) << p.err;
        EXPECT_EQ(p.tags, (std::vector<std::string>{c.tag, "mp4a", "tx3g"}));
        EXPECT_NEAR(p.duration, kSeconds, 0.5);
        EXPECT_EQ(decodeErrors(mp4()), "");

        // The DVR's time of the first, a middle and the last second, as the SAMI file says it.
        const std::vector<Cue> found = cues(mp4());
        ASSERT_EQ(found.size(), size_t(kSeconds)) << p.err;
        for (int second : {0, 2, kSeconds - 1}) {
            EXPECT_NEAR(found[size_t(second)].start, second, 0.05);
            EXPECT_EQ(found[size_t(second)].text, SamiTimeText(kBegin + second));
        }
        fs::remove_all(out);
    }
}

TEST_F(BackupMp4, ChannelWithoutRecordingLeavesNoFile) {
    SimOptions o = simOptions();
    o.backup_no_data = {0};
    DvrSim sim(o);
    ASSERT_TRUE(sim.start());
    std::string why;
    ASSERT_TRUE(sim.waitForMedia(120s, &why)) << why;
    // A manifest left by an earlier backup by the same names goes too.
    fs::create_directories(out);
    std::ofstream(out + "/[CH01]08_30_00.sha256")
        << std::string(64, '0') << "  [CH01]08_30_00.mp4\n";
    auto r = test::runProcess(backupArgv(sim.port(), 3), kBackupBound);
    EXPECT_NE(r.out.find("Channel[01] NODATA"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(fs::is_empty(out));
}

// Starts a program with its output thrown away; its process id, or -1.
pid_t spawnQuiet(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A backup ended before its range by whatever may end one: the file still plays up to the cut.
TEST_F(BackupMp4, FileCutShortPlaysUpToTheCut) {
    struct Case {
        const char* name;
        std::function<void(SimOptions&)> set;
        // The file size limit in 512-byte blocks for the backing-up process; 0: none.
        int limitBlocks;
        bool kill;         // SIGKILL the backup once a part of the file plays
        const char* said;  // a line the backup prints; null: none is asked for
    };
    const Case cases[] = {
        {"connection dropped", [](SimOptions& o) { o.drop_after = 3s; }, 0, false,
         "Channel[01] cut at "},
        // The files of a 5 s backup are larger than 96 KiB.
        {"disk full", nullptr, 192, false,
         "Channel[01] cannot write [CH01]08_30_00.mp4: File too large\n"},
        {"program killed", nullptr, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions o = simOptions();
        // Real time: the backup is still running when the cut comes.
        o.backup_pace_percent = 100;
        if (c.set) c.set(o);
        DvrSim sim(o);
        ASSERT_TRUE(sim.start());
        std::string why;
        ASSERT_TRUE(sim.waitForMedia(120s, &why)) << why;
        std::vector<std::string> argv = backupArgv(sim.port(), c.limitBlocks ? 5 : 30);
        if (c.limitBlocks) {
            // SIGXFSZ ignored: the write past the limit fails with EFBIG instead of killing.
            argv.insert(argv.begin(), {"/bin/sh", "-c",
                                       "trap '' XFSZ; ulimit -f " + std::to_string(c.limitBlocks) +
                                           "; exec \"$0\" \"$@\""});
        }
        if (c.kill) {
            const pid_t pid = spawnQuiet(argv);
            ASSERT_GT(pid, 0);
            // Killed once two seconds of the file play.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (std::chrono::steady_clock::now() < deadline &&
                   !(fs::exists(mp4()) && probe(mp4()).duration >= 2))
                std::this_thread::sleep_for(200ms);
            ::kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        } else {
            auto r = test::runProcess(argv, kBackupBound);
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("BACKUP COMPLATE"), std::string::npos) << r.out;
        }
        if (c.limitBlocks) {
            ASSERT_TRUE(fs::exists(mp4()));
            EXPECT_LE(fs::file_size(mp4()), uint64_t(c.limitBlocks) * 512);
        }
        const Probe p = probe(mp4());
        EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac", "mov_text"})) << p.err;
        EXPECT_GT(p.duration, 0);
        EXPECT_EQ(decodeErrors(mp4()), "");
        // What plays still shows the recording time from its start.
        const std::vector<Cue> found = cues(mp4());
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].text, SamiTimeText(kBegin));
        fs::remove_all(out);
    }
}

}  // namespace
}  // namespace zaq
