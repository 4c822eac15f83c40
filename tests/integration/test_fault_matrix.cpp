// Every session kind (live, playback, backup) against a simulated DVR with one fault at a time:
// the session ends with its text or keeps running with frames arriving, never crashes or hangs,
// and a backup leaves only files that decode.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/BackupDialog.h"
#include "base/MainQueue.h"
#include "playback/CalendaCtrl.h"
#include "playback/SearchDialog.h"
#include "playback/play_codes.h"
#include "sim/dvr_sim.h"
#include "tests/support/session_harness.h"
#include "tests/support/test_support.h"

namespace zaq {
namespace {

using test::onPath;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::DvrSim;
using sim::SimOptions;

// Bounds that only catch hangs: a session that ends does so well within them.
constexpr auto kEndBound = 60s;
constexpr auto kBackupBound = 120s;
// A slow peer is given this long before the user gives up on it.
constexpr auto kSlowPeerLook = 4s;

const int64_t kDay = CalendaCtrl::dvrTimeOf(2024, 3, 10);
constexpr int kChannels = 2;

enum class Kind { Live, Playback, Backup };

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Live:
            return "Live";
        case Kind::Playback:
            return "Playback";
        case Kind::Backup:
            return "Backup";
    }
    return "";
}

// What a cell expects of the session.
enum class Outcome {
    None,   // the cell does not apply to this kind
    Fails,  // the session ends by itself, saying `text`
    Runs,   // the session comes up and frames keep arriving; a backup completes
    // A backup whose stream the fault damages (frames or whole runs of packets are lost): the
    // job ends by itself without a session error, whole or saying what it lacks.
    Ends,
    UpOrFails,  // either is sound: comes up and runs, or ends saying `text`
    Waits,      // the session neither comes up nor fails; the user's cancel ends it
};

// Tells that a fault the session lives through did happen; null when its outcome shows it.
using Witness = bool (*)(const DvrSim& sim, const test::LogCapture& log, Kind kind);

struct Fault {
    const char* name;
    std::function<void(SimOptions&)> set;  // the fault; null = nothing listens at all
    Outcome live, playback, backup;
    const char* text = "Connection Failed";
    Witness happened = nullptr;
};

bool anyRequest(const DvrSim& sim, const std::function<bool(const sim::TranscriptRecord&)>& pred) {
    auto t = sim.transcript();
    return std::any_of(t.begin(), t.end(), pred);
}

bool setUpExtraControl(const DvrSim& sim, const test::LogCapture&, Kind) {
    return anyRequest(sim, [](const auto& r) {
        return r.method == "SETUP" && r.header.find("/extra") != std::string::npos;
    });
}

bool leftOutSequenceNumbers(const DvrSim& sim, const test::LogCapture&, Kind) {
    auto c = sim.connections();
    return std::any_of(c.begin(), c.end(), [](const auto& i) { return i.sequence_gaps > 0; });
}

// The playback loop keeps its video faults out of the log.
bool droppedUnendedFrame(const DvrSim&, const test::LogCapture& log, Kind kind) {
    return kind == Kind::Playback || log.contains("MAX_PAYLOAD_COUNT ERROR");
}

bool sawTinyPackets(const DvrSim&, const test::LogCapture& log, Kind) {
    return log.contains("rif_length 0") && log.contains("rif_length 11");
}

bool keepAlivesWentUnanswered(const DvrSim& sim, const test::LogCapture&, Kind) {
    const bool asked = anyRequest(sim, [](const auto& r) { return r.code() == ASK_KEEPALIVE; });
    const bool answered =
        anyRequest(sim, [](const auto& r) { return r.code() == ASK_KEEPALIVE && r.answered; });
    return asked && !answered;
}

Outcome outcomeFor(const Fault& f, Kind k) {
    return k == Kind::Live ? f.live : k == Kind::Playback ? f.playback : f.backup;
}

constexpr Outcome F = Outcome::Fails, R = Outcome::Runs, W = Outcome::Waits, U = Outcome::UpOrFails,
                  N = Outcome::Ends;

// One fault on connection `k` only (0 is the connection that logs in first).
std::function<void(SimOptions&)> on(int k, std::function<void(SimOptions&)> set) {
    return [k, set](SimOptions& o) {
        o.fault_connection = k;
        set(o);
    };
}

const std::vector<Fault>& faults() {
    static const std::vector<Fault> table = {
        {"NothingListening", nullptr, F, F, F},
        {"ResetOnDescribe", on(0, [](SimOptions& o) { o.reset_on = {"DESCRIBE"}; }), F, F, F},
        {"ResetOnSetupOfFurtherConnection", on(1, [](SimOptions& o) { o.reset_on = {"SETUP"}; }), F,
         F, F},
        {"HalfReplyToPlay", on(0, [](SimOptions& o) { o.cut_reply = {"PLAY"}; }), F, F, F},
        {"HalfReplyToDescribeOfFurtherConnection",
         on(1, [](SimOptions& o) { o.cut_reply = {"DESCRIBE"}; }), F, F, F},
        {"ResetMidFrame", on(0, [](SimOptions& o) { o.cut_frame = 200; }), F, F, F},
        {"EndlessReplyHeader", on(0, [](SimOptions& o) { o.endless_header = {"OPTIONS"}; }), F, F,
         F},
        {"EndlessReplyHeaderOfFurtherConnection",
         on(1, [](SimOptions& o) { o.endless_header = {"DESCRIBE"}; }), F, F, F},
        {"ContentLength2Pow31",
         on(0,
            [](SimOptions& o) {
                o.content_length = {{"DESCRIBE", "2147483648"}};
            }),
         F, F, F},
        {"ContentLength2Pow31OfFurtherConnection",
         on(1,
            [](SimOptions& o) {
                o.content_length = {{"DESCRIBE", "2147483648"}};
            }),
         F, F, F},
        {"ContentLengthNegative",
         on(0,
            [](SimOptions& o) {
                o.content_length = {{"DESCRIBE", "-1"}};
            }),
         U, U, U},
        {"ContentLengthNegativeOfFurtherConnection",
         on(1,
            [](SimOptions& o) {
                o.content_length = {{"DESCRIBE", "-1"}};
            }),
         F, F, F},
        {"DescribeWithoutDescription", on(0, [](SimOptions& o) { o.no_sdp = true; }), F, F, F},
        {"DescribeWithoutDescriptionOfFurtherConnection",
         on(1, [](SimOptions& o) { o.no_sdp = true; }), F, F, F},
        {"FiveControlLines", [](SimOptions& o) { o.sdp_controls = 5; }, R, R, R, "",
         setUpExtraControl},
        {"Description2000Bytes", [](SimOptions& o) { o.sdp_bytes = 2000; }, R, R, R},
        {"SequenceGaps", [](SimOptions& o) { o.seq_gap_every = 200; }, R, R, N, "",
         leftOutSequenceNumbers},
        {"500PacketsWithoutMarker", [](SimOptions& o) { o.no_marker = 500; }, R, R, N, "",
         droppedUnendedFrame},
        {"ZeroAnd11BytePackets", [](SimOptions& o) { o.tiny_every = 200; }, R, R, N, "",
         sawTinyPackets},
        {"OneBytePerSecond",
         [](SimOptions& o) {
             o.split_writes = 1;
             o.split_pause_ms = 1000;
         },
         W, W, W},
        {"DvrGoesSilent",
         [](SimOptions& o) {
             o.mute_after = 4s;
             o.backup_pace_percent = 100;  // a backup still runs when the DVR goes quiet
         },
         F, F, F},
        {"KeepAlivesUnanswered",
         [](SimOptions& o) {
             o.no_keepalive_reply = true;
             o.backup_pace_percent = 100;  // at full speed a backup ends before its first one
         },
         R, R, R, "", keepAlivesWentUnanswered},
        {"LoginRefused", [](SimOptions& o) { o.login_result[0] = -3; }, F, F, F,
         "Invalid Password"},
        {"LoginRefusedOnFurtherConnection", [](SimOptions& o) { o.login_result[1] = -6; }, F, F, F,
         "Another user access"},
    };
    return table;
}

struct Cell {
    Kind kind;
    size_t fault;
};

std::vector<Cell> cells() {
    std::vector<Cell> out;
    for (size_t f = 0; f < faults().size(); ++f) {
        for (Kind k : {Kind::Live, Kind::Playback, Kind::Backup}) {
            if (outcomeFor(faults()[f], k) != Outcome::None) out.push_back({k, f});
        }
    }
    return out;
}

SimOptions baseOptions() {
    SimOptions o;
    o.port = 0;
    o.max_channel = kChannels;
    o.width = 176;
    o.height = 144;
    o.fps = 15;
    o.gop = 15;
    o.payload_size = 100;  // many packets a frame: the packet faults come early
    o.recorded_days = {kDay};
    return o;
}

// One session of a kind behind the same few questions.
class Session {
  public:
    virtual ~Session() = default;
    virtual void start(int port) = 0;
    virtual bool up() = 0;     // came up (backup: a channel started)
    virtual bool ended() = 0;  // over by itself: failed, refused or (backup) complete
    virtual std::string text() = 0;
    virtual uint64_t frames() = 0;  // access units received so far
    virtual bool stillRunning() = 0;
    virtual void cancel() = 0;  // the user's disconnect or close
    // Runs the main loop in short turns (a backup's failure posts nothing) until pred() holds;
    // false after `span`.
    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        for (;;) {
            drive();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            loop().runUntilTrue(pred, 50ms);
        }
    }
    virtual HeadlessLoop& loop() = 0;
    // What the user does once the session is there; called while the loop runs.
    virtual void drive() {}
};

uint64_t framesOf(const StreamObject& s) {
    uint64_t n = 0;
    for (const auto& f : s.m_framesStored)
        n += f.load();
    return n;
}

class LiveRun : public Session {
  public:
    void start(int port) override { h.connect("127.0.0.1", port); }
    bool up() override { return h.dialog->cameUp(); }
    bool ended() override { return !h.dialog->m_isConnected || !h.dialog->errorString().empty(); }
    std::string text() override {
        std::string e = h.dialog->errorString();
        return h.dialog->m_isConnected && !e.empty() ? e : h.status();
    }
    uint64_t frames() override { return framesOf(*h.dialog); }
    bool stillRunning() override { return h.dialog->m_isConnected && h.dialog->m_last_errno >= 0; }
    void cancel() override { h.disconnect(); }
    HeadlessLoop& loop() override { return h.loop; }
    test::SessionHarness h;
};

class PlaybackRun : public Session {
  public:
    PlaybackRun() {
        SearchOutlets o;
        o.live.ipdns = &address;
        o.live.port = &port;
        o.live.id = &id;
        o.live.pwd = &pwd;
        o.live.connectButton = &connectButton;
        o.live.timeField = &status;
        dlg = std::make_unique<SearchDialog>(m_loop, o);
        dlg->awakeFromNib(210, 245);
    }
    ~PlaybackRun() override { dlg->windowShouldClose(); }
    void start(int p) override {
        port.setText(std::to_string(p));
        dlg->connectButtonPressed();
    }
    bool up() override { return dlg->cameUp(); }
    // The session starts paused once every channel plays, and the calendar's answer pauses
    // it again: the user plays the recorded day whenever it shows paused, so that frames flow.
    void drive() override {
        if (dlg->m_isConnected && m_plays < 5 && dlg->currPlaySpeed() == PLAY_PAUSE) {
            ++m_plays;
            dlg->searchTransfer(PLAY_X1, int32_t(kDay));
        }
    }
    bool ended() override { return !dlg->m_isConnected || !dlg->errorString().empty(); }
    std::string text() override {
        std::string e = dlg->errorString();
        return dlg->m_isConnected && !e.empty() ? e : status.text();
    }
    uint64_t frames() override { return framesOf(*dlg); }
    bool stillRunning() override { return dlg->m_isConnected && dlg->m_last_errno >= 0; }
    void cancel() override {
        if (dlg->m_isConnected) dlg->connectButtonPressed();
    }
    HeadlessLoop& loop() override { return m_loop; }

    HeadlessLoop m_loop;
    PlainText address{"127.0.0.1"}, port, id{"usher"}, pwd{"7394"}, status;
    PlainButton connectButton{"Connect"};
    std::unique_ptr<SearchDialog> dlg;
    int m_plays = 0;
};

class BackupRun : public Session, public PlainBackupControls {
  public:
    explicit BackupRun(std::string folder) : out(std::move(folder)) {
        message.onChange = [this](const std::string& t) { statuses.push_back(t); };
        dialog = std::make_unique<BackupDialog>(m_loop);
        dialog->setOutlets(outlets());
        dialog->onJobEnded = [this](bool w) {
            jobEnded = true;
            whole = w;
        };
    }
    void start(int p) override {
        for (int s = 0; s < kChannels; ++s)
            channels[size_t(s)]->setState(true);
        dialog->ChannelSelectCheckBoxPressed(0);
        dialog->LoginInfo({{"IP", "127.0.0.1"},
                           {"PORT", std::to_string(p)},
                           {"ID", "usher"},
                           {"PASS", "7394"},
                           {"StartDate", std::to_string(kDay)},
                           {"EndDate", std::to_string(kDay + 3)}});
        folder.setText(out);
        dialog->BackupSatartButtonPressed();
    }
    bool saw(const std::string& text) const {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
    bool up() override { return saw("Channel[01] START 0%"); }
    // A broken session says so on its own within the comm thread's watch period.
    // After a cancel the dialog is gone: what it said and wrote stays readable.
    bool ended() override { return jobEnded || !error().empty(); }
    std::string text() override {
        std::string e = error();
        return e.empty() && !statuses.empty() ? statuses.back() : e;
    }
    uint64_t frames() override {
        if (!dialog) return m_framesAtCancel;
        uint64_t n = 0;
        for (const auto& p : dialog->m_backupParam)
            n += p.backup_FrameCount;
        return n;
    }
    bool stillRunning() override { return dialog && dialog->m_last_errno >= 0; }
    void cancel() override {
        dialog->connectButtonPressed();
        dialog->endSession();  // joins the session threads; the open files are finished
        m_framesAtCancel = frames();
        m_errorAtCancel = dialog->errorString();
        dialog.reset();
    }
    HeadlessLoop& loop() override { return m_loop; }

    HeadlessLoop m_loop;
    std::string out;
    std::vector<std::string> statuses;
    bool jobEnded = false, whole = false;  // the job's last line was said, and what it said
    std::unique_ptr<BackupDialog> dialog;

  private:
    std::string error() const { return dialog ? dialog->errorString() : m_errorAtCancel; }
    uint64_t m_framesAtCancel = 0;
    std::string m_errorAtCancel;
};

class FaultMatrix : public ::testing::TestWithParam<Cell> {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        std::string tmpl = ::testing::TempDir() + "fault_matrix_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        const char* home = ::getenv("HOME");
        savedHome = home ? home : "";
        ::setenv("HOME", dir.c_str(), 1);  // the backup's default folder goes here
        out = dir + "/out";
        fs::create_directories(out);
    }
    void TearDown() override {
        if (!savedHome.empty()) ::setenv("HOME", savedHome.c_str(), 1);
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Every AVI file in the folder decodes without an error.
    void expectFilesDecode() const {
        const std::string ffmpeg = onPath("ffmpeg");
        if (ffmpeg.empty()) return;
        for (const auto& e : fs::directory_iterator(out)) {
            if (e.path().extension() != ".avi") continue;
            SCOPED_TRACE(e.path().string());
            auto r = test::runProcess(
                {ffmpeg, "-v", "error", "-i", e.path().string(), "-f", "null", "-"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
    }

    std::string dir, out, savedHome;
};

TEST_P(FaultMatrix, EndsWithItsTextOrKeepsRunning) {
    const Cell cell = GetParam();
    const Fault& fault = faults()[cell.fault];
    const Outcome expect = outcomeFor(fault, cell.kind);

    test::LogCapture log;
    SimOptions o = baseOptions();
    if (fault.set) fault.set(o);
    DvrSim sim(o);
    ASSERT_TRUE(sim.start());
    std::string why;
    ASSERT_TRUE(sim.waitForMedia(120s, &why)) << why;
    const int port = fault.set ? sim.port() : test::unusedPort();
    auto framesSent = [&] {
        uint64_t n = 0;
        for (const auto& c : sim.connections())
            n += c.frames_sent;
        return n;
    };

    std::unique_ptr<Session> s;
    BackupRun* backup = nullptr;
    if (cell.kind == Kind::Live) s = std::make_unique<LiveRun>();
    if (cell.kind == Kind::Playback) s = std::make_unique<PlaybackRun>();
    if (cell.kind == Kind::Backup) {
        auto b = std::make_unique<BackupRun>(out);
        backup = b.get();
        s = std::move(b);
    }
    const auto began = std::chrono::steady_clock::now();
    s->start(port);

    switch (expect) {
        case Outcome::Fails:
            ASSERT_TRUE(s->runUntil([&] { return s->ended(); }, kEndBound))
                << "still running: " << s->text();
            EXPECT_EQ(s->text(), fault.text);
            break;
        case Outcome::UpOrFails:
            ASSERT_TRUE(s->runUntil([&] { return s->up() || s->ended(); }, kEndBound));
            if (s->ended()) {
                EXPECT_EQ(s->text(), fault.text);
                break;
            }
            [[fallthrough]];
        case Outcome::Runs:
            if (cell.kind == Kind::Backup) {
                ASSERT_TRUE(s->runUntil([&] { return s->ended(); }, kBackupBound)) << s->text();
                EXPECT_TRUE(backup->saw("BACKUP COMPLATE")) << s->text();
                EXPECT_EQ(backup->dialog->errorString(), "");
                break;
            }
            ASSERT_TRUE(s->runUntil([&] { return s->up() || s->ended(); }, kEndBound));
            ASSERT_TRUE(s->up()) << s->text();
            // Frames arrive, and go on arriving once the fault has had its turn.
            ASSERT_TRUE(
                s->runUntil([&] { return s->frames() > 30 || !s->stillRunning(); }, kEndBound))
                << s->frames() << " of " << framesSent() << " sent, play command "
                << sim.connections()[0].search_cmd << " of "
                << sim.connections()[0].search_requests;
            {
                const uint64_t seen = s->frames();
                EXPECT_TRUE(s->runUntil([&] { return s->frames() > seen + 30; }, kEndBound))
                    << s->frames() << " of " << framesSent() << " sent, play command "
                    << sim.connections()[0].search_cmd << " of "
                    << sim.connections()[0].search_requests;
            }
            EXPECT_TRUE(s->stillRunning()) << s->text();
            break;
        case Outcome::Ends:
            ASSERT_TRUE(s->runUntil([&] { return s->ended(); }, kBackupBound)) << s->text();
            EXPECT_EQ(backup->dialog->errorString(), "");
            // Whole, or it says which channel lacks what: never a plain completion over a gap.
            EXPECT_TRUE(backup->whole ? s->text() == "BACKUP COMPLATE"
                                      : s->text().rfind("BACKUP INCOMPLETE: ", 0) == 0)
                << s->text();
            break;
        case Outcome::Waits:
            s->runUntil([&] { return s->up() || s->ended(); }, kSlowPeerLook);
            EXPECT_FALSE(s->up());
            EXPECT_FALSE(s->ended()) << s->text();
            s->cancel();
            if (cell.kind != Kind::Backup) {
                EXPECT_TRUE(s->runUntil([&] { return !s->stillRunning(); }, kEndBound));
            }
            break;
        case Outcome::None:
            break;
    }
    if (fault.happened) {
        EXPECT_TRUE(fault.happened(sim, log, cell.kind)) << "the fault never happened";
    }
    // What the cell saw, one line, for the record of a run. A backup's frame count is read
    // once its threads are joined.
    const bool cameUp = s->up(), ended = s->ended();
    const std::string text = s->text();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (backup) {
        if (backup->dialog) backup->cancel();
        expectFilesDecode();
    }
    std::printf("fault cell %s/%s: %s, %s, text \"%s\", %llu frames, %.1f s\n", fault.name,
                kindName(cell.kind), cameUp ? "came up" : "never up",
                expect == Outcome::Waits ? "cancelled by the user"
                : ended                  ? "ended"
                                         : "still running",
                text.c_str(), static_cast<unsigned long long>(s->frames()), took);
    s.reset();
    EXPECT_TRUE(sim.waitFor([&] { return sim.openConnections() == 0; }, 30s));
}

// Writing stops in the middle of a backup (here a file size limit on the backing-up process,
// which works without privileges): the channel says its file cannot be written, the job goes
// on, a file finished before is left alone, and every file left behind still decodes. A backup
// only: live and playback sessions write no files.
TEST_F(FaultMatrix, BackupWhoseDiskWritesFailKeepsEveryFileDecodable) {
    const std::string ffmpeg = onPath("ffmpeg");
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg not installed";
    DvrSim sim(baseOptions());
    ASSERT_TRUE(sim.start());
    std::string why;
    ASSERT_TRUE(sim.waitForMedia(120s, &why)) << why;
    auto backup = [&](const char* from, const char* to, const std::string& limitBlocks) {
        std::vector<std::string> argv = {
            ZAQ_CLI_PATH, "backup", "--host", "127.0.0.1", "--port", std::to_string(sim.port()),
            "--channels", "1,2",    "--from", from,        "--to",   to,
            "--out",      out};
        if (!limitBlocks.empty()) {
            // SIGXFSZ ignored: the write past the limit fails with EFBIG instead of killing.
            argv.insert(argv.begin(),
                        {"/bin/sh", "-c",
                         "trap '' XFSZ; ulimit -f " + limitBlocks + "; exec \"$0\" \"$@\""});
        }
        return test::runProcess(argv, kBackupBound);
    };

    auto whole = backup("2024-03-10 00:00:00", "2024-03-10 00:00:03", "");
    ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
    const std::string finished = out + "/[CH01]00_00_00.avi";
    ASSERT_TRUE(fs::exists(finished));
    const auto finishedSize = fs::file_size(finished);

    // 64 KiB a file (512-byte blocks): the files of a 3 s backup are larger.
    auto cut = backup("2024-03-10 00:00:10", "2024-03-10 00:00:13", "128");
    // Both channels say in their own words that their file could not be written, and the
    // backup is not called complete.
    EXPECT_EQ(cut.exitCode, 1) << cut.out << cut.err;
    for (const char* line : {"Channel[01] cannot write [CH01]00_00_10.avi: File too large\n",
                             "Channel[02] cannot write [CH02]00_00_10.avi: File too large\n"})
        EXPECT_NE(cut.out.find(line), std::string::npos) << line << cut.out;
    EXPECT_EQ(cut.out.find("BACKUP COMPLATE"), std::string::npos) << cut.out;
    EXPECT_EQ(fs::file_size(finished), finishedSize);
    const std::string cutFile = out + "/[CH01]00_00_10.avi";
    ASSERT_TRUE(fs::exists(cutFile));
    EXPECT_LE(fs::file_size(cutFile), 64u * 1024);
    expectFilesDecode();
    // What was written before the failure is there to play.
    auto frames =
        test::runProcess({onPath("ffprobe"), "-v", "error", "-count_frames", "-select_streams", "v",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", cutFile});
    EXPECT_GT(std::atoi(frames.out.c_str()), 0) << frames.out << frames.err;
}

std::string cellName(const ::testing::TestParamInfo<Cell>& info) {
    return std::string(faults()[info.param.fault].name) + "_" + kindName(info.param.kind);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(cells()), cellName);

}  // namespace
}  // namespace zaq
