// Backup files: AVI layout, index and header at close, subtitle lines, the size limit, and what
// happens when files cannot be created or written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/backup_writer.h"
#include "protocol/wire.h"
#include "tests/support/test_support.h"

namespace zaq {
namespace {

namespace fs = std::filesystem;
using wire::rdLE16;
using wire::rdLE32;

constexpr int64_t kT0 = 1709800212;  // 2024-03-07 08:30:12 UTC
// The exact bytes the open step puts in the subtitle file; the cases compare whole files against
// it. With no lines between, header and footer together make the 482 bytes the close is expected
// to leave.
const char kSamiHeader[] =
    "<SAMI>\r\n<HEAD>\r\n<STYLE TYPE=\"Text/css\">\r\n<!--\r\n"
    "P {margin-left: 29pt; margin-right: 29pt; font-size: 14pt;\r\n"
    "text-align: center; font-family: tahoma, arial, sans-serif;\r\n"
    "font-weight: bold; color: white; background-color: black;}\r\n"
    ".SUBTTL {Name: 'Subtitles'; lang: en-US; SAMIType: CC;}\r\n"
    "#LargePrn { Name:Large Print; font-size:48pt; }\r\n"
    "#MiddlePrn { Name:Middle Print; font-size:24pt; }\r\n"
    "#SmallPrn { Name:Small Print; font-size:12pt; }-->\r\n"
    "</STYLE>\r\n</HEAD>\r\n<BODY>\r\n";
// Appended at the close only: before it, the subtitle file holds the header alone.
const char kSamiFooter[] = "</BODY>\r\n</SAMI>\r\n";

// A path that cannot be opened gives an empty vector, because the stream reads as at end. Size
// checks then fail instead of throwing.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string readText(const std::string& path) {
    auto b = readFile(path);
    return {b.begin(), b.end()};
}
// Gives an empty string instead of reading past the end, so a file that is too short fails the
// comparison rather than crashing.
std::string id4(const std::vector<uint8_t>& f, size_t off) {
    return off + 4 <= f.size() ? std::string(f.begin() + long(off), f.begin() + long(off) + 4) : "";
}
// Little-endian word at `off`. A fixed marker value stands in when fewer than four bytes remain,
// so a short file fails the comparison instead of reading out of bounds.
uint32_t le32(const std::vector<uint8_t>& f, size_t off) {
    return off + 4 <= f.size() ? rdLE32(f.data() + off) : 0xDEADBEEF;
}

using test::ZoneGuard;

// Each test gets a fresh folder from mkdtemp, removed with all its contents at teardown. TZ is
// pinned to UTC0 by the ZoneGuard member, which puts the old value back when the fixture is
// destroyed, after TearDown.
class BackupWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, which is why the writable buffer of
        // `tmpl` is passed. An ASSERT failure in SetUp skips the test body.
        std::string tmpl = ::testing::TempDir() + "backup_writer_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // A slot's record with the session's file names in `folder` (default: the test folder).
    tBACKUP_PARAM record(int slot, const std::string& folder = {}) {
        // Files are named after the slot counted from one with two digits: slot 0 gives
        // "[CH01]08_30_00.avi" and ".smi". connection_id carries the slot that write() hands to
        // BackupDataWrite. cmd 2 is the running value that the size-limit cases expect to drop to
        // 0 on a stop.
        tBACKUP_PARAM p;
        char name[64];
        std::snprintf(name, sizeof name, "/[CH%02d]08_30_00", slot + 1);
        p.BackupFileName1 = (folder.empty() ? dir : folder) + name + ".avi";
        p.BackupFileName2 = (folder.empty() ? dir : folder) + name + ".smi";
        p.connection_id = slot;
        p.cmd = 2;
        return p;
    }
    static void write(tBACKUP_PARAM& p, uint32_t type, uint32_t flag,
                      const std::vector<uint8_t>& d) {
        // The returned offset becomes the next one, so each chunk moves Data_Offset by 8 + length:
        // from 2048, a 1000-byte chunk leaves 3056.
        p.Data_Offset = BackupDataWrite(p, p.connection_id, p.Data_Offset, uint32_t(d.size()), flag,
                                        type, d.data());
    }
    std::vector<std::string> filesInDir() const {
        // Directory order is unspecified; the callers compare only against single-name lists.
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string dir;
    ZoneGuard zone{"UTC0"};
};

// --- AVI files: chunks, index and header as they are after the close step.

struct Chunk {
    // flag 0 is a key video chunk, 1 any other chunk, 2 an empty video chunk of length 0.
    uint32_t type, flag, length;
};
struct IndexEntry {
    const char* id;
    uint32_t flags, offset, length;
};
struct FileCase {
    const char* name;
    int32_t codec, width, height;
    std::vector<Chunk> chunks;
    // riff is fileSize - 8 and movi is 4 plus every chunk's 8 + length; usPerFrame is 0 when no
    // video chunk came.
    uint32_t fileSize, riff, movi, frames, usPerFrame;
    std::vector<IndexEntry> index;
};

constexpr uint32_t V = BACKUP_TYPE_VIDEO, A = BACKUP_TYPE_AUDIO;

// fileSize = 2048 + each chunk's (8 + length) + 8 + 16 per index entry. For OneKeyFrame: 2048 +
// 1008 + 8 + 16 = 3080, riff 3072, movi 4 + 8 + 1000 = 1012. Index offsets are absolute from the
// file start, so OddLengths gives 2048, 2048 + 15 = 2063 and 2063 + 11 = 2074.
const FileCase kFileCases[] = {
    {"ClosedBeforeAnyChunk", 0, 0, 0, {}, 2056, 2048, 4, 0, 0, {}},
    {"OneKeyFrame",
     0,
     0,
     0,
     {{V, 0, 1000}},
     3080,
     3072,
     1012,
     1,
     33333,
     {{"00db", 0x10, 2048, 1000}}},
    // No pad byte after odd data: the next chunk starts at an odd offset.
    {"OddLengthsWithoutPadding",
     0,
     0,
     0,
     {{V, 0, 7}, {V, 1, 3}, {A, 1, 5}},
     2143,
     2135,
     43,
     2,
     33333,
     {{"00db", 0x10, 2048, 7}, {"00db", 0, 2063, 3}, {"01wb", 0, 2074, 5}}},
    // Empty video chunks (flag 2) are counted as frames, indexed with flags 0 and length 0.
    {"EmptyChunksCountAsFrames",
     0,
     0,
     0,
     {{V, 0, 10}, {V, 2, 0}, {V, 2, 0}},
     2138,
     2130,
     38,
     3,
     33333,
     {{"00db", 0x10, 2048, 10}, {"00db", 0, 2066, 0}, {"00db", 0, 2074, 0}}},
    // Audio alone does not set the frame period.
    {"AudioOnly", 0, 0, 0, {{A, 1, 24000}}, 26080, 26072, 24012, 0, 0, {{"01wb", 0, 2048, 24000}}},
    {"H265WithSize", 1, 704, 480, {{V, 0, 4}}, 2084, 2076, 16, 1, 33333, {{"00db", 0x10, 2048, 4}}},
};

// Combines the fixture's temporary folder with one FileCase row per instance.
class BackupAviFile : public BackupWriter, public ::testing::WithParamInterface<FileCase> {};

TEST_P(BackupAviFile, ChunksIndexAndHeaderAfterClose) {
    const FileCase& c = GetParam();
    tBACKUP_PARAM p = record(0);
    p.CODEC_Type = c.codec;
    p.AVI_width = c.width;
    p.AVI_height = c.height;
    ASSERT_TRUE(BackupOpenOutputFile(p, 0));
    // The open leaves a 2048-byte header block, whose movi LIST ends exactly where the first chunk
    // goes.
    EXPECT_EQ(p.Data_Offset, 2048u);
    std::vector<std::vector<uint8_t>> data;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        data.emplace_back(c.chunks[i].length, uint8_t(0xA0 + i));
        write(p, c.chunks[i].type, c.chunks[i].flag, data.back());
        // The record's key-frame count is kept here by the test, one per video chunk with flag 0.
        if (c.chunks[i].type == V && c.chunks[i].flag == 0) ++p.backup_IFrameCount;
    }
    BackupCloseOutputFile(p, 0);
    // After the close, Data_Offset equals the final file size, index included.
    EXPECT_EQ(p.Data_Offset, c.fileSize);
    EXPECT_FALSE(p.DataFile1.isOpen());
    EXPECT_EQ(p.file_error, 0);

    const auto f = readFile(p.BackupFileName1);
    ASSERT_EQ(f.size(), c.fileSize);
    EXPECT_EQ(le32(f, 4), c.riff);
    EXPECT_EQ(le32(f, 2040), c.movi);
    // Offsets follow the fixed header: avih data starts at 32, so 48 is its frame count; strh data
    // starts at 108, so 140 is its length; strf data starts at 172, so 176, 180 and 192 are width,
    // height and image size.
    EXPECT_EQ(le32(f, 32), c.usPerFrame);
    EXPECT_EQ(le32(f, 48), c.frames);
    EXPECT_EQ(le32(f, 140), c.frames);
    for (size_t off : {64, 176})
        EXPECT_EQ(le32(f, off), uint32_t(c.width)) << off;
    for (size_t off : {68, 180})
        EXPECT_EQ(le32(f, off), uint32_t(c.height)) << off;
    // The image size assumes 3 bytes per pixel, so it is 0 when width and height are 0.
    EXPECT_EQ(le32(f, 192), uint32_t(c.width * c.height * 3));
    const char* handler = c.codec == 1 ? "H265" : "H264";
    EXPECT_EQ(id4(f, 112), handler);
    EXPECT_EQ(id4(f, 188), handler);

    // The idx1 chunk closes the file. For OddLengthsWithoutPadding it sits at 2143 - 8 - 48 =
    // 2087.
    const size_t idx = c.fileSize - 8 - 16 * c.index.size();
    EXPECT_EQ(id4(f, idx), "idx1");
    EXPECT_EQ(le32(f, idx + 4), 16 * c.index.size());
    for (size_t i = 0; i < c.index.size(); ++i) {
        SCOPED_TRACE(i);
        const IndexEntry& e = c.index[i];
        const size_t at = idx + 8 + 16 * i;
        EXPECT_EQ(id4(f, at), e.id);
        EXPECT_EQ(le32(f, at + 4), e.flags);
        EXPECT_EQ(le32(f, at + 8), e.offset);
        EXPECT_EQ(le32(f, at + 12), e.length);
        // The entry points at the chunk's id; its data follows the 8-byte chunk header.
        EXPECT_EQ(id4(f, e.offset), e.id);
        EXPECT_EQ(le32(f, e.offset + 4), e.length);
        ASSERT_LE(e.offset + 8 + e.length, f.size());
        EXPECT_TRUE(std::equal(data[i].begin(), data[i].end(), f.begin() + e.offset + 8));
    }
}

// Row names become test names, so they must stay valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, BackupAviFile, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupWriter, HeaderBlockLayout) {
    tBACKUP_PARAM p = record(0);
    ASSERT_TRUE(BackupOpenOutputFile(p, 0));
    write(p, V, 0, std::vector<uint8_t>(100, 1));
    BackupCloseOutputFile(p, 0);
    const auto f = readFile(p.BackupFileName1);
    ASSERT_GE(f.size(), 2048u);

    // The LIST sizes nest so that each list ends where the next code starts: hdrl runs from 20 for
    // 294 bytes to 314, where JUNK begins.
    const std::pair<size_t, const char*> codes[] = {
        {0, "RIFF"},   {8, "AVI "},   {12, "LIST"},  {20, "hdrl"},  {24, "avih"},   {88, "LIST"},
        {96, "strl"},  {100, "strh"}, {108, "vids"}, {164, "strf"}, {212, "LIST"},  {220, "strl"},
        {224, "strh"}, {232, "auds"}, {288, "strf"}, {314, "JUNK"}, {2036, "LIST"}, {2044, "movi"},
    };
    for (auto [off, code] : codes)
        EXPECT_EQ(id4(f, off), code) << off;
    // Worked through the table: the strl list at 96 runs 116 bytes to 212, the second strl from
    // 220 runs 94 bytes to 314, and JUNK from 322 runs 1714 bytes to 2036, where the movi LIST
    // sits. The video rate and scale give 30000000 / 1000000 = 30 frames a second.
    const std::pair<size_t, uint32_t> words[] = {
        {16, 294},      {28, 56},        {36, 0},       {40, 0},     {44, 0x110},       {52, 0},
        {56, 2},        {60, 0},         {92, 116},     {104, 56},   {116, 0},          {124, 0},
        {128, 1000000}, {132, 30000000}, {136, 0},      {144, 0},    {148, 0},          {152, 0},
        {168, 40},      {172, 40},       {216, 94},     {228, 56},   {236, 0},          {252, 1},
        {256, 8000},    {260, 0},        {264, 888000}, {268, 0},    {272, 0xFFFFFFFF}, {276, 1},
        {292, 18},      {300, 8000},     {304, 8000},   {318, 1714},
    };
    for (auto [off, value] : words)
        EXPECT_EQ(le32(f, off), value) << off;
    // Two-byte fields such as the planes and bit count of the video format and the audio format's
    // channel, block and sample fields.
    const std::pair<size_t, uint16_t> halves[] = {
        {120, 0}, {122, 0}, {184, 1}, {186, 24}, {244, 0}, {246, 0},
        {296, 7}, {298, 1}, {308, 1}, {310, 8},  {312, 0},
    };
    for (auto [off, value] : halves)
        EXPECT_EQ(rdLE16(f.data() + off), value) << off;
    // Reserved words, rectangles and the JUNK body are zero.
    for (size_t off : {72, 76, 80, 84, 156, 160, 196, 200, 204, 208, 240, 248, 280, 284})
        EXPECT_EQ(le32(f, off), 0u) << off;
    // Everything between the JUNK size word and the movi LIST must be zero, so the header block is
    // the same wherever it was written.
    EXPECT_TRUE(std::all_of(f.begin() + 322, f.begin() + 2036, [](uint8_t b) { return b == 0; }));
}

// Files longer than what the open writes must be cut to length, not overwritten in place: 10000
// bytes become 2048.
TEST_F(BackupWriter, OpenReplacesExistingFiles) {
    tBACKUP_PARAM p = record(3);
    for (auto* name : {&p.BackupFileName1, &p.BackupFileName2})
        std::ofstream(*name, std::ios::binary) << std::string(10000, 'x');
    ASSERT_TRUE(BackupOpenOutputFile(p, 3));
    EXPECT_EQ(fs::file_size(p.BackupFileName1), 2048u);  // the zero header block only
    EXPECT_EQ(readText(p.BackupFileName2), kSamiHeader);
    BackupCloseOutputFile(p, 3);
    // The close alone adds the 8-byte idx1 header with no entries: 2048 + 8 = 2056.
    EXPECT_EQ(fs::file_size(p.BackupFileName1), 2056u);
    EXPECT_EQ(fs::file_size(p.BackupFileName2), 482u);
    EXPECT_EQ(fs::status(p.BackupFileName1).permissions() & fs::perms::owner_write,
              fs::perms::owner_write);
}

// Writing to a closed slot still counts: the offset goes from the closed size of 3080 on by 8 +
// 100. No index entries are kept and neither file changes. A second close logs its slot as "[02]"
// and writes nothing.
TEST_F(BackupWriter, ClosedSlotLeavesTheDiskAloneAndClosingAgainIsHarmless) {
    tBACKUP_PARAM p = record(2);
    ASSERT_TRUE(BackupOpenOutputFile(p, 2));
    write(p, V, 0, std::vector<uint8_t>(1000, 7));
    BackupCloseOutputFile(p, 2);
    const auto avi = readFile(p.BackupFileName1);
    const auto smi = readFile(p.BackupFileName2);

    test::LogCapture log;
    p.Total_Interval = 5000;
    write(p, V, 1, std::vector<uint8_t>(100, 9));
    EXPECT_EQ(p.Data_Offset, 3080u + 108u);  // offsets and counters still move
    EXPECT_EQ(p.backup_FrameCount, 2u);
    // Total_Interval 5000 ms moves the subtitle second to 5, even though no line can be written.
    EXPECT_EQ(p.SMI_Write_Second, 5u);
    EXPECT_TRUE(p.DataFile1Index.empty());
    EXPECT_TRUE(p.DataFile2Index.empty());
    BackupCloseOutputFile(p, 2);
    EXPECT_EQ(readFile(p.BackupFileName1), avi);
    EXPECT_EQ(readFile(p.BackupFileName2), smi);
    EXPECT_TRUE(log.contains("BackupCloseOutputFile[02]"));
    EXPECT_FALSE(log.contains("DataFile1"));
}

// --- The size limit.

struct LimitCase {
    const char* name;
    uint64_t limit;
    uint32_t offset, frames, audio, length;
    int32_t cmd;
    bool full;
    int stops;
};

// projected = offset + 16 * (frames + audio) + 8 + length + 24
const LimitCase kLimitCases[] = {
    {"BelowLimitPasses", 100000, 90000, 300, 100, 3567, 2, false, 0},
    {"ReachingLimitRefusesAndStops", 100000, 90000, 300, 100, 3568, 2, true, 1},
    {"AlreadyStoppedRefusesQuietly", 100000, 90000, 300, 100, 3568, 0, true, 0},
    {"ProductLimitBelow", kAviFileMaxSize, 2147483600, 0, 0, 15, 2, false, 0},
    {"ProductLimitReached", kAviFileMaxSize, 2147483600, 0, 0, 16, 2, true, 1},
    // Must not wrap around in 32 bits and pass.
    {"HugeChunk", kAviFileMaxSize, 2048, 0, 0, 0xFFFFFFF0, 2, true, 1},
};

class BackupSizeLimit : public ::testing::TestWithParam<LimitCase> {};

// The check runs twice with the same input. It must give the same answer both times but call
// `stop` only the first time, since it sets cmd to 0 before the callback. A row that starts at cmd
// 0 never calls it.
TEST_P(BackupSizeLimit, RefusesAtTheLimitAndStopsTheDvrOnce) {
    const LimitCase& c = GetParam();
    tBACKUP_PARAM p;
    p.Data_Offset = c.offset;
    p.backup_FrameCount = c.frames;
    p.backup_AudioFrameCount = c.audio;
    p.cmd = c.cmd;
    int stops = 0;
    int32_t cmdAtStop = -1;
    auto stop = [&](int slot) {
        EXPECT_EQ(slot, 5);
        cmdAtStop = p.cmd;
        ++stops;
    };
    // The slot number reaches the callback unchanged, as checked inside `stop`.
    EXPECT_EQ(BackupDataLengthCheck(p, 5, c.length, stop, c.limit), c.full);
    EXPECT_EQ(BackupDataLengthCheck(p, 5, c.length, stop, c.limit), c.full);  // again
    EXPECT_EQ(stops, c.stops);
    EXPECT_EQ(p.cmd, c.full ? 0 : c.cmd);
    if (c.stops) {
        EXPECT_EQ(cmdAtStop, 0);  // the stop request carries command byte 0
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupSizeLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Subtitle files.

struct SamiStep {
    // A step sets the elapsed milliseconds and the DVR's second before one chunk is written.
    uint32_t type, flag, totalMs;
    int64_t tvSec;
};
struct SamiCase {
    const char* name;
    const char* zone;
    std::vector<SamiStep> steps;
    std::string body;
};

// A line is written only when Total_Interval crosses into a new whole second. Its Start is that
// second in milliseconds, and its text is tv_sec at that chunk. In OneLinePerSecond, 1000 writes
// kT0, 1500 stays in second 1, and 2033 writes kT0 + 2 at Start=2000. Negative seconds are printed
// as calendar times, not skipped.
const SamiCase kSamiCases[] = {
    {"ClosedBeforeFirstSecond", "UTC0", {{V, 0, 0, kT0}, {V, 1, 999, kT0}}, ""},
    {"OneLinePerSecond",
     "UTC0",
     {{V, 0, 0, kT0}, {V, 1, 1000, kT0}, {V, 1, 1500, kT0 + 1}, {V, 1, 2033, kT0 + 2}},
     "<SYNC Start=1000><P Class=SUBTTL>2024-03-07 08:30:12\r\n"
     "<SYNC Start=2000><P Class=SUBTTL>2024-03-07 08:30:14\r\n"},
    {"JumpMakesOneLineForTheSecondReached",
     "UTC0",
     {{V, 0, 500, kT0}, {V, 1, 5400, kT0 + 5}},
     "<SYNC Start=5000><P Class=SUBTTL>2024-03-07 08:30:17\r\n"},
    {"EmptyAndAudioChunksMakeLinesToo",
     "UTC0",
     {{V, 0, 900, kT0}, {V, 2, 1033, kT0}, {A, 1, 2010, kT0 + 1}},
     "<SYNC Start=1000><P Class=SUBTTL>2024-03-07 08:30:12\r\n"
     "<SYNC Start=2000><P Class=SUBTTL>2024-03-07 08:30:13\r\n"},
    {"BeforeFirstReportAndAfterEndMarker",
     "UTC0",
     {{V, 0, 1000, -1}, {V, 1, 2000, -271981836}},
     "<SYNC Start=1000><P Class=SUBTTL>1969-12-31 23:59:59\r\n"
     "<SYNC Start=2000><P Class=SUBTTL>1961-05-20 01:29:24\r\n"},
    // The DVR's clock as it is, whatever the machine's zone.
    {"ZoneEastOfUtc",
     "JST-9",
     {{V, 0, 1000, kT0}},
     "<SYNC Start=1000><P Class=SUBTTL>2024-03-07 08:30:12\r\n"},
    {"ZoneWestOfUtc",
     "PST8PDT",
     {{V, 0, 1000, kT0}},
     "<SYNC Start=1000><P Class=SUBTTL>2024-03-07 08:30:12\r\n"},
};

class BackupSamiFile : public BackupWriter, public ::testing::WithParamInterface<SamiCase> {};

TEST_P(BackupSamiFile, HeaderLinesAndFooter) {
    const SamiCase& c = GetParam();
    // The zone changes only for this case; the fixture's guard restores TZ afterwards.
    zone.set(c.zone);
    tBACKUP_PARAM p = record(0);
    ASSERT_TRUE(BackupOpenOutputFile(p, 0));
    EXPECT_EQ(readText(p.BackupFileName2), kSamiHeader);  // only the header until the close
    for (const SamiStep& s : c.steps) {
        p.Total_Interval = s.totalMs;
        p.tv.tv_sec = s.tvSec;
        // Empty chunks (flag 2) are written with no data, as the payload code does for frames that
        // are filled in.
        write(p, s.type, s.flag, std::vector<uint8_t>(s.flag == 2 ? 0 : 10, 0));
    }
    BackupCloseOutputFile(p, 0);
    EXPECT_EQ(readText(p.BackupFileName2), kSamiHeader + c.body + kSamiFooter);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupSamiFile, ::testing::ValuesIn(kSamiCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text must not move with TZ, so the same second reads alike under POSIX zone strings and
// named zones.
TEST(BackupSamiText, ShowsTheDvrClockInEveryZone) {
    ZoneGuard zone("UTC0");
    const struct {
        int64_t sec;
        const char* text;
    } cases[] = {
        {kT0, "2024-03-07 08:30:12"},
        {-1, "1969-12-31 23:59:59"},
        {-271981836, "1961-05-20 01:29:24"},
    };
    for (const auto& c : cases) {
        for (const char* z : {"UTC0", "JST-9", "EST5", "America/Los_Angeles", "Asia/Tokyo"}) {
            zone.set(z);
            EXPECT_EQ(SamiTimeText(c.sec), c.text) << z;
        }
    }
}

// --- Failures: nothing may bring the process down, and finished files stay intact.

struct OpenFailCase {
    const char* name;
    const char* avi;  // relative to the test folder
    const char* smi;
};
// NameIsAFolder points the AVI name at the folder "taken" made before each case, which holds one
// file that must survive.
const OpenFailCase kOpenFailCases[] = {
    {"MissingFolder", "missing/a.avi", "missing/a.smi"},
    {"SubtitleFolderMissing", "a.avi", "missing/a.smi"},  // the AVI made so far goes again
    {"NameIsAFolder", "taken/", "a.smi"},
};

class BackupOpenFailure : public BackupWriter,
                          public ::testing::WithParamInterface<OpenFailCase> {};

TEST_P(BackupOpenFailure, ReportsFalseAndCreatesNothing) {
    const OpenFailCase& c = GetParam();
    // Created per case, so the only entry expected in the folder after a failed open is this one.
    fs::create_directory(dir + "/taken");
    std::ofstream(dir + "/taken/keep") << "keep";
    tBACKUP_PARAM p = record(0);
    p.BackupFileName1 = dir + "/" + c.avi;
    p.BackupFileName2 = dir + "/" + c.smi;
    test::LogCapture log;
    EXPECT_FALSE(BackupOpenOutputFile(p, 0));
    EXPECT_NE(p.file_error, 0);
    EXPECT_FALSE(p.DataFile1.isOpen());
    EXPECT_FALSE(p.DataFile2.isOpen());
    EXPECT_TRUE(log.contains("BackupOpenOutputFile[00]"));
    // A failed open leaves no partial file behind: in SubtitleFolderMissing the AVI made first is
    // removed again.
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"taken"});

    // The caller goes on as with a full file: refused chunks, one stop request.
    int stops = 0;
    // The default limit applies here; the failed record counts as full at once and asks for one
    // stop.
    EXPECT_TRUE(BackupDataLengthCheck(p, 0, 100, [&](int) { ++stops; }));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(p.cmd, 0);
    // Chunks and the close after a failed open must create nothing, and the unrelated file in
    // "taken" keeps its content.
    write(p, V, 0, std::vector<uint8_t>(100, 1));
    BackupCloseOutputFile(p, 0);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"taken"});
    EXPECT_EQ(readText(dir + "/taken/keep"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupOpenFailure, ::testing::ValuesIn(kOpenFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Mounts a small tmpfs for the test's life; falls back to nothing when mounting is not allowed.
struct SmallDisk {
    std::string path;
    bool mounted = false;
    // Mounting needs privileges. When it fails, `mounted` stays false and the folder is an
    // ordinary one on the test disk.
    explicit SmallDisk(const std::string& at) : path(at) {
        fs::create_directory(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    }
    ~SmallDisk() {
        // A lazy unmount, so the mount goes even while descriptors into it are still open.
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
};

// Slot 0 finishes a file on the small disk first; slot 1 then fills the disk, and slot 0's
// finished files must stay byte for byte the same.
TEST_F(BackupWriter, FullDiskStopsOnlyThatSlot) {
    SmallDisk disk(dir + "/disk");
    tBACKUP_PARAM done = record(0, disk.path);
    ASSERT_TRUE(BackupOpenOutputFile(done, 0));
    done.Total_Interval = 1000;
    done.tv.tv_sec = kT0;
    write(done, V, 0, std::vector<uint8_t>(1000, 3));
    BackupCloseOutputFile(done, 0);
    const auto doneAvi = readFile(done.BackupFileName1);
    const auto doneSmi = readFile(done.BackupFileName2);
    ASSERT_EQ(doneAvi.size(), 3080u);

    tBACKUP_PARAM p = record(1, disk.path);
    ASSERT_TRUE(BackupOpenOutputFile(p, 1));
    if (!disk.mounted) {
        std::fprintf(stderr, "no tmpfs allowed here: the AVI descriptor becomes /dev/full\n");
        // No tmpfs here: make the AVI descriptor a device that is always full.
        int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        // dup2 swaps the open AVI descriptor's target for /dev/full, so the writer's later writes
        // fail with ENOSPC while it keeps the same descriptor number.
        ASSERT_GE(::dup2(full, p.DataFile1.fd), 0);
        ::close(full);
    }
    test::LogCapture log;
    int stops = 0;
    const std::vector<uint8_t> frame(8000, 0x41);
    int written = 0;
    // 40 frames of 8008 bytes each are far beyond 64k, so a write fails before the loop ends. The
    // check then reports full and breaks the loop.
    for (; written < 40; ++written) {
        if (BackupDataLengthCheck(p, 1, uint32_t(frame.size()), [&](int) { ++stops; })) break;
        write(p, V, written == 0 ? 0 : 1, frame);
    }
    EXPECT_LT(written, 40);
    EXPECT_EQ(p.file_error, ENOSPC);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(p.cmd, 0);
    EXPECT_TRUE(log.contains("BackupDataWrite[01]"));

    // Nothing more reaches the disk once a write failed.
    struct stat before {
    }, after{};
    // The file size before and after one more write must match: once file_error is set, nothing
    // more is written.
    ASSERT_EQ(::fstat(p.DataFile1.fd, &before), 0);
    write(p, V, 1, frame);
    ASSERT_EQ(::fstat(p.DataFile1.fd, &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    BackupCloseOutputFile(p, 1);
    EXPECT_FALSE(p.DataFile1.isOpen());
    EXPECT_FALSE(p.DataFile2.isOpen());
    // On the real tmpfs, the close trims the file. The failing chunk is dropped, so fewer frames
    // are counted than were attempted, and each index entry must point at a whole 8000-byte "00db"
    // chunk ending before idx1.
    if (disk.mounted) {
        // The close cuts the half-written chunk off and finishes the file around the whole
        // chunks before it: a header that counts them and an index that points at them.
        const auto f = readFile(p.BackupFileName1);
        ASSERT_GT(f.size(), 2048u);
        EXPECT_LE(f.size(), uint64_t(before.st_size));
        EXPECT_EQ(id4(f, 0), "RIFF");
        EXPECT_EQ(le32(f, 4), f.size() - 8);
        const uint32_t frames = le32(f, 48);
        EXPECT_GE(frames, 1u);
        EXPECT_LT(frames, uint32_t(written));
        const size_t idx = f.size() - 8 - 16 * size_t(frames);
        ASSERT_EQ(id4(f, idx), "idx1");
        EXPECT_EQ(le32(f, idx + 4), 16 * frames);
        for (uint32_t i = 0; i < frames; ++i) {
            SCOPED_TRACE(i);
            const uint32_t at = le32(f, idx + 8 + 16 * i + 8);
            EXPECT_EQ(le32(f, idx + 8 + 16 * i + 12), frame.size());
            ASSERT_LE(uint64_t(at) + 8 + frame.size(), idx);
            EXPECT_EQ(id4(f, at), "00db");
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), f.begin() + at + 8));
        }
    }

    EXPECT_EQ(readFile(done.BackupFileName1), doneAvi);
    EXPECT_EQ(readFile(done.BackupFileName2), doneSmi);
}

// --- Delete.

TEST_F(BackupWriter, DeleteRemovesWhatExists) {
    // BackupDeleteFile reports success when neither file exists. It fails only when the AVI name
    // cannot be removed, here a non-empty folder, and it still removes the subtitle file in that
    // case.
    const struct {
        const char* name;
        bool makeAvi, makeSmi, aviIsFolder, result;
    } cases[] = {
        {"Both", true, true, false, true},
        {"None", false, false, false, true},
        {"OnlySubtitle", false, true, false, true},
        {"AviCannotGo", false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tBACKUP_PARAM p = record(0);
        if (c.makeAvi) std::ofstream(p.BackupFileName1) << "a";
        if (c.makeSmi) std::ofstream(p.BackupFileName2) << "s";
        if (c.aviIsFolder) {
            fs::create_directory(p.BackupFileName1);
            std::ofstream(p.BackupFileName1 + "/x") << "x";
        }
        EXPECT_EQ(BackupDeleteFile(p, 0), c.result);
        EXPECT_EQ(fs::exists(p.BackupFileName1), c.aviIsFolder);
        EXPECT_FALSE(fs::exists(p.BackupFileName2));
        // Clears the folder case so the next round starts from an empty folder.
        fs::remove_all(p.BackupFileName1);
    }
}

// --- The record: reset releases the files.

TEST_F(BackupWriter, ResetClosesOpenFiles) {
    tBACKUP_PARAM p = record(0);
    ASSERT_TRUE(BackupOpenOutputFile(p, 0));
    const int fd = p.DataFile1.fd;
    p.tv.tv_sec = 5;
    // Assigning an empty record closes its open descriptors and clears the names and the clock.
    p = {};
    EXPECT_FALSE(p.DataFile1.isOpen());
    EXPECT_EQ(p.tv.tv_sec.load(), 0);
    EXPECT_TRUE(p.BackupFileName1.empty());
    // F_GETFD on a closed descriptor fails with -1, which shows the reset released it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the descriptor is closed, not leaked
}

}  // namespace
}  // namespace zaq
