// The backup controller without a DVR: state messages, channel mask, the Start rules, the
// default folder, and the per-frame pieces that decide what lands in the AVI file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/BackupDialog.h"
#include "backup/backup_writer.h"
#include "session/recv_parse.h"
#include "session/rtp_payload.h"

namespace zaq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kBegin = 1772872200;  // 2026-03-07 08:30:00 UTC

struct DialogFixture : ::testing::Test, PlainBackupControls {
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        std::string tmpl = ::testing::TempDir() + "backup_dialog_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        start.setDateValue(kBegin);
        end.setDateValue(kBegin + 60);
        outlets = PlainBackupControls::outlets();
        dialog = std::make_unique<BackupDialog>(loop);
        dialog->setOutlets(outlets);
    }
    void TearDown() override {
        dialog.reset();
        fs::remove_all(dir);
    }

    std::string dir;
    HeadlessLoop loop;
    std::array<std::unique_ptr<PlainCheckBox>, kMaxSlots>& boxes = channels;
    BackupOutlets outlets;
    std::unique_ptr<BackupDialog> dialog;
};

using BackupDialogTest = DialogFixture;

TEST_F(BackupDialogTest, StateMessagesPostTheLineAndForSomeTypesTheBar) {
    struct Row {
        int64_t type, slot, value;
        const char* text;
        int progress;  // -1: the bar is left alone
    };
    const Row rows[] = {
        {0, 2, -5, "Channel[03] START 0%", 0},
        {1, 0, 42, "Channel[01] WORK 42%", 42},
        {2, 15, 7, "Channel[16] STOP", -1},
        {3, 1, 0, "Channel[02] NODATA", -1},
        {4, 4, 0, "Channel[05] Data Full", -1},
        {5, 8, 100, "BACKUP COMPLATE", 100},
        {9, 0, 3, "", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        progress.setValue(55);
        message.setText("before");
        dialog->BackupStateMassege(r.type, r.slot, r.value);
        EXPECT_EQ(message.text(), "before");  // nothing changes before the main loop runs
        loop.runFor(10ms);
        EXPECT_EQ(message.text(), r.text);
        EXPECT_EQ(progress.value(), r.progress < 0 ? 55 : r.progress);
    }
}

TEST_F(BackupDialogTest, MaskComesFromChannelBoxesOnlyAndTheAllBoxSetsEveryOne) {
    PlainCheckBox stray16(16, true), strayNeg(-2, true);
    outlets.channels[0] = &stray16;  // boxes whose tags are no channel never count
    outlets.channels[1] = &strayNeg;
    dialog->setOutlets(outlets);
    boxes[3]->setState(true);
    dialog->ChannelSelectCheckBoxPressed(3);
    EXPECT_EQ(dialog->SelectChnnalMASK.load(), uint64_t(1) << 3);
    EXPECT_TRUE(dialog->ChannelMaskState(3));
    EXPECT_TRUE(dialog->ChannelMaskState(64 + 3));  // the slot is taken modulo 64
    EXPECT_FALSE(dialog->ChannelMaskState(4));

    all.setState(true);
    dialog->ChannelSelectCheckBoxPressed(-1);
    EXPECT_EQ(dialog->SelectChnnalMASK.load(), 0xFFFCull);  // slots 0 and 1 are the strays
    EXPECT_TRUE(stray16.state());
    all.setState(false);
    dialog->ChannelSelectCheckBoxPressed(-1);
    EXPECT_EQ(dialog->SelectChnnalMASK.load(), 0u);
}

TEST_F(BackupDialogTest, FolderThatCannotTakeTheFilesDoesNotStartAndSaysWhy) {
    // A regular file where a folder must go: no folder can be made below it, even by root.
    const std::string plain = dir + "/plain";
    { std::ofstream(plain) << "x"; }
    struct Row {
        std::string folder, text;
    };
    const Row rows[] = {
        {dir + "/" + std::string(242 - dir.size(), 'a'),
         "The folder path is too long (242 bytes at most)"},
        {"", "Choose a folder for the backup"},
        {plain + "/sub", "Cannot create the folder " + plain + "/sub"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        folder.setText(r.folder);
        message.setText("ready");
        dialog->BackupSatartButtonPressed();
        EXPECT_TRUE(startButton.enabled());
        EXPECT_EQ(message.text(), r.text);
        EXPECT_STREQ(dialog->m_dvr_BackupFileName, "08_30_00");  // the base name is taken anyway
    }
    // A folder that is not there yet is made at Start.
    folder.setText(dir + "/new/day");
    dialog->BackupSatartButtonPressed();
    EXPECT_FALSE(startButton.enabled());
    EXPECT_TRUE(fs::is_directory(dir + "/new/day"));
}

TEST_F(BackupDialogTest, StartWithAFailingConnectionSaysSoAndEnablesStart) {
    dialog->LoginInfo({{"IP", "127.0.0.1"},
                       {"PORT", "1"},
                       {"ID", "usher"},
                       {"PASS", "7394"},
                       {"StartDate", std::to_string(kBegin)},
                       {"EndDate", std::to_string(kBegin + 60)}});
    folder.setText(dir);
    std::optional<bool> ended;
    dialog->onJobEnded = [&](bool whole) { ended = whole; };
    dialog->BackupSatartButtonPressed();
    EXPECT_FALSE(startButton.enabled());
    EXPECT_EQ(message.text(), "Backup Start");
    ASSERT_TRUE(loop.runUntilTrue([&] { return ended.has_value(); }, 30s));
    EXPECT_FALSE(*ended);
    EXPECT_EQ(message.text(), "Connection Failed");
    EXPECT_TRUE(startButton.enabled());
    EXPECT_EQ(dialog->errorString(), "Connection Failed");
}

// Points HOME and XDG_CONFIG_HOME somewhere else while alive.
struct HomeOverride {
    explicit HomeOverride(const std::string& home) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* v = ::getenv(name);
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    }
    ~HomeOverride() {
        for (auto& [name, v] : saved) {
            if (v)
                ::setenv(name, v->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(BackupDialogTest, LoginInfoMakesTheDefaultFolderUnderDocuments) {
    HomeOverride home(dir);
    dialog->LoginInfo({{"IP", "dvr.example"},
                       {"PORT", "6000"},
                       {"ID", "a"},
                       {"PASS", "b"},
                       {"StartDate", std::to_string(kBegin)},
                       {"EndDate", std::to_string(kBegin + 60)}});
    const std::string expected = dir + "/Documents/ZAQ_client/Backup/dvr.example/2026-03-07";
    EXPECT_EQ(folder.text(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(dialog->m_port, 6000);
    EXPECT_EQ(end.dateValue(), kBegin + 60);
}

TEST(BackupFrameInterval, TimeStampStepsAreBounded) {
    struct Row {
        uint32_t previous, current;
        int64_t micros;
    };
    const Row rows[] = {
        {0, 3000, 33333},                   // 30 frames a second
        {0, 9000, 100000},                  // 10 frames a second
        {9000, 3000, 0},                    // a step back stands for no time
        {0xFFFFF000u, 0x00000BB8u, 78844},  // the 32-bit clock wraps forward
        {0, 90000u * 3600, 60000000},       // an hour's jump counts as one minute
    };
    for (const Row& r : rows) {
        EXPECT_EQ(BackupDialog::frameIntervalMicros(r.previous, r.current), r.micros)
            << r.previous << " -> " << r.current;
    }
}

// A dialog whose slot 0 has its files open, as after the DVR accepted the slot.
struct OpenSlotFixture : DialogFixture {
    void SetUp() override {
        DialogFixture::SetUp();
        dialog->m_islive[0] = KIND_BACKUP;
        tBACKUP_PARAM& p = dialog->m_backupParam[0];
        p.BackupFileName1 = dir + "/a.avi";
        p.BackupFileName2 = dir + "/a.smi";
        ASSERT_TRUE(BackupOpenOutputFile(p, 0));
    }
    void TearDown() override {
        BackupCloseOutputFile(dialog->m_backupParam[0], 0);
        DialogFixture::TearDown();
    }
};

using BackupPayload = OpenSlotFixture;

TEST_F(BackupPayload, AudioBeyondTheBlockIsWrittenEarlyNotDropped) {
    const std::vector<uint8_t> packet(10000, 0x55);
    for (int i = 0; i < 3; ++i)
        dialog->appendAudio(0, packet.data(), packet.size());
    const tBACKUP_PARAM& p = dialog->m_backupParam[0];
    EXPECT_EQ(p.backup_AudioFrameCount, 1u);
    EXPECT_EQ(p.Data_Offset, kAviHeaderSize + 8 + 20000u);
    EXPECT_EQ(dialog->heldAudioBytes(0), 10000u);
}

// An RTP packet of payload type 96 carrying `nal`.
tPAYLOAD_BUFFER packet(std::vector<uint8_t> nal) {
    tPAYLOAD_BUFFER b;
    b.size = uint32_t(12 + nal.size());
    b.payload.reset(new uint8_t[kPayloadAreaBytes]());
    b.payload[0] = 0x80;
    b.payload[1] = 96;
    std::copy(nal.begin(), nal.end(), b.payload.get() + 12);
    return b;
}

TEST_F(BackupPayload, KeyFrameWhoseSliceCameWholeInOnePacketIsWritten) {
    tPAYLOAD_BUFFER list[3];
    list[0] = packet({0x67, 0x42, 0x00, 0x1e, 0xab});  // SPS
    list[1] = packet({0x68, 0xce, 0x3c, 0x80});        // PPS
    std::vector<uint8_t> idr(200, 0x11);
    idr[0] = 0x65;
    list[2] = packet(idr);
    dialog->m_payload_type = 96;
    std::vector<uint8_t> unitArea(kAssemblyBytes);
    dialog->rtpPayloadTProc2(0, list, 3, unitArea.data());
    const tBACKUP_PARAM& p = dialog->m_backupParam[0];
    EXPECT_EQ(p.backup_FrameCount, 1u);
    EXPECT_EQ(p.backup_IFrameCount, 1u);
    EXPECT_EQ(p.Data_Offset, kAviHeaderSize + 8 + (4 + 5) + (4 + 4) + (4 + 200u));
}

// --- The receive loop of a backup on slot 0 whose files are open, fed bytes as a DVR sends
// them.

class ReceiverDialog : public BackupDialog {
  public:
    using BackupDialog::BackupDialog;
    using BackupDialog::onSessionReset;
    using BackupDialog::resetSession;
};

constexpr uint32_t kNtpOffset = 2208988800u;
constexpr int64_t kEnd = kBegin + 60;

std::vector<uint8_t> interleaved(uint8_t channel, const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> u = {'$', channel, uint8_t(packet.size() >> 8), uint8_t(packet.size())};
    u.insert(u.end(), packet.begin(), packet.end());
    return u;
}

void putBE32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (24 - 8 * i));
}

// A sender report: `seconds` of the DVR clock (and `fraction` of one) at RTP time `ts`.
std::vector<uint8_t> senderReport(int64_t seconds, uint32_t fraction, uint32_t ts) {
    std::vector<uint8_t> p(28, 0);
    p[0] = 0x80;
    p[1] = 200;
    p[3] = 6;
    putBE32(p, 8, uint32_t(seconds) + kNtpOffset);
    putBE32(p, 12, fraction);
    putBE32(p, 16, ts);
    return interleaved(1, p);
}

class Receiver {
  public:
    explicit Receiver(const std::string& dir) {
        dialog.begin_time = kBegin;
        dialog.end_time = kEnd;
        dialog.resetSession(KIND_BACKUP);
        dialog.onSessionReset();
        dialog.resetReceiver();
        dialog.m_payload_type = 96;
        tBACKUP_PARAM& p = dialog.m_backupParam[0];
        p.BackupFileName1 = dir + "/r.avi";
        p.BackupFileName2 = dir + "/r.smi";
        p.AVI_width = 176;  // known: no trial decode
        p.AVI_height = 144;
        opened = BackupOpenOutputFile(p, 0);
    }
    ~Receiver() { BackupCloseOutputFile(dialog.m_backupParam[0], 0); }

    // One H.264 frame at `ts`: a key frame (SPS, PPS, IDR) or a slice, the marker on the last.
    std::vector<uint8_t> frame(uint32_t ts, bool key) {
        std::vector<std::vector<uint8_t>> nals;
        if (key) nals = {{0x67, 0x42, 0x00, 0x1e, 0xab}, {0x68, 0xce, 0x3c, 0x80}};
        std::vector<uint8_t> slice(100, 0x11);
        slice[0] = key ? 0x65 : 0x41;
        nals.push_back(slice);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < nals.size(); ++i) {
            std::vector<uint8_t> p(12 + nals[i].size(), 0);
            p[0] = 0x80;
            p[1] = uint8_t((i + 1 == nals.size() ? 0x80 : 0) | 96);
            p[2] = uint8_t(seq >> 8);
            p[3] = uint8_t(seq);
            ++seq;
            putBE32(p, 4, ts);
            std::copy(nals[i].begin(), nals[i].end(), p.begin() + 12);
            const std::vector<uint8_t> u = interleaved(0, p);
            out.insert(out.end(), u.begin(), u.end());
        }
        return out;
    }
    // Everything in one read.
    void feed(const std::vector<uint8_t>& bytes) {
        ASSERT_LE(rs.held + bytes.size(), kRecvBuffer);
        std::memcpy(rs.buffer.get() + rs.held, bytes.data(), bytes.size());
        rs.held += uint32_t(bytes.size());
        dialog.parseSlot(0, rs, 1);
    }

    HeadlessLoop loop;
    ReceiverDialog dialog{loop};
    RecvSlot rs;
    uint16_t seq = 1;
    bool opened = false;
};

using BackupReceiver = DialogFixture;

// The range is written once a frame lasts to its end on the DVR clock, placed there through the
// last sender report; the sender then stops the channel without waiting for the DVR to fall
// quiet.
TEST_F(BackupReceiver, FrameThatLastsToTheRangesEndEndsTheRange) {
    struct Case {
        const char* name;
        bool report;
        int64_t seconds;    // of the report
        uint32_t fraction;  // of the report
        uint32_t reportTs;
        std::vector<uint32_t> frames;  // time stamps after the report's; the first is a key frame
        bool written;
    };
    const uint32_t wrapTs = 0xFFFF0000u;
    const Case cases[] = {
        {"LastFrameOfTheRange", true, kEnd - 1, 0, 5000, {5000 + 84000, 5000 + 87000}, true},
        {"OneFrameShort", true, kEnd - 1, 0, 5000, {5000 + 81000, 5000 + 84000}, false},
        {"ReportOfAnEarlierSecond", true, kEnd - 2, 0, 5000, {5000 + 84000, 5000 + 87000}, false},
        {"TimeStampWraps", true, kEnd - 1, 0, wrapTs, {wrapTs + 84000, wrapTs + 87000}, true},
        {"ReportHalfASecondIn",
         true,
         kEnd - 1,
         0x80000000u,
         5000,
         {5000 + 39000, 5000 + 42000},
         true},
        {"ReportHalfASecondInOneFrameShort",
         true,
         kEnd - 1,
         0x80000000u,
         5000,
         {5000 + 36000, 5000 + 39000},
         false},
        // Seven frames a second: the 90 kHz time stamps are rounded down.
        {"RateThatDoesNotDivideTheClock",
         true,
         kEnd - 1,
         0,
         5000,
         {5000 + 90000 - 25715, 5000 + 90000 - 12858},
         true},
        {"NoReportYet", false, 0, 0, 0, {5000 + 84000, 5000 + 87000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r(dir);
        ASSERT_TRUE(r.opened);
        if (c.report) r.feed(senderReport(c.seconds, c.fraction, c.reportTs));
        for (size_t i = 0; i < c.frames.size(); ++i)
            r.feed(r.frame(c.frames[i], i == 0));
        // Every frame was written (with empty frames for a rate below the AVI's).
        EXPECT_GE(r.dialog.m_backupParam[0].backup_FrameCount, uint32_t(c.frames.size()));
        EXPECT_EQ(r.dialog.m_rangeWritten[0].load(), c.written);
    }
}

// A video packet too short for its RTP header costs its own frame only: what came behind it in
// the same read is still taken.
TEST_F(BackupReceiver, BadVideoPacketCostsOnlyItsFrame) {
    for (const std::vector<uint8_t>& bad : {interleaved(0, {}),  // no RTP header at all
                                            interleaved(0, std::vector<uint8_t>(11, 0x80))}) {
        SCOPED_TRACE(bad.size());
        Receiver r(dir);
        ASSERT_TRUE(r.opened);
        std::vector<uint8_t> read = r.frame(1000, true);
        const std::vector<uint8_t> tail[] = {bad, senderReport(kBegin + 5, 0, 4000),
                                             r.frame(4000, true)};
        for (const auto& part : tail)
            read.insert(read.end(), part.begin(), part.end());
        r.feed(read);
        EXPECT_EQ(r.dialog.m_backupParam[0].tv.tv_sec.load(), kBegin + 5);
        EXPECT_EQ(r.dialog.m_backupParam[0].backup_FrameCount, 2u);
    }
}

}  // namespace
}  // namespace zaq
