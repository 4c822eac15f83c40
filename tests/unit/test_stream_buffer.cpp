// Stream buffers: order, the key-frame rule, overflow and the audio paths.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/StreamObject.h"
#include "tests/support/test_support.h"

namespace zaq {
namespace {

// Test double over StreamObject: it records every packet handed to playAudioData, and store/take
// drive setVideoData/getVideoData for one slot through a _STREAM_MGR header.
struct Buffers : StreamObject {
    std::vector<std::vector<uint8_t>> played;
    void playAudioData(const uint8_t* data, int length) override {
        played.emplace_back(data, data + length);
    }
    // The slot goes in the header's channel field. Codec 0 marks H.264 and codec 1 marks H.265, as
    // the key-frame cases below use them.
    void store(int slot, const std::vector<uint8_t>& au, int codec = 0) {
        _STREAM_MGR m;
        m.size = int32_t(au.size());
        m.channel = slot;
        m.codec = codec;
        setVideoData(m, au.data());
    }
    // A return of 0 means a unit came out. out is then cut to the header's size, so comparisons
    // see only that unit's bytes.
    int take(int slot, std::vector<uint8_t>& out, _STREAM_MGR* mgr = nullptr) {
        _STREAM_MGR m;
        m.channel = slot;
        int rc = getVideoData(m, out);
        if (rc == 0) out.resize(size_t(m.size));
        if (mgr) *mgr = m;
        return rc;
    }
};

// The head bytes are padded with 0xAB up to size. A head longer than size is kept whole.
std::vector<uint8_t> au(std::initializer_list<uint8_t> head, size_t size = 16) {
    std::vector<uint8_t> v(head);
    v.resize(std::max(size, v.size()), 0xAB);
    return v;
}

const auto kSps264 = au({0, 0, 0, 1, 0x67});
const auto kP264 = au({0, 0, 0, 1, 0x41});  // NRI 2 non-IDR slice
const auto kVps265 = au({0, 0, 0, 1, 0x40, 0x01});
const auto kTrail265 = au({0, 0, 0, 1, 0x02, 0x01});

// Nothing is allocated before the first store: a take on an untouched slot gives -1, and only the
// store logs the allocation.
TEST(StreamBuffer, TakeOnEmptySlotAndFirstStoreAllocates) {
    test::LogCapture log;
    Buffers b;
    std::vector<uint8_t> out;
    EXPECT_EQ(b.take(2, out), -1);
    b.store(2, kSps264);
    EXPECT_TRUE(log.contains("m_stBuffer[ 02 ]->buffer Malloc"));
}

TEST(StreamBuffer, ThreeStoresComeOutInOrderWithTheirHeaders) {
    Buffers b;
    // Clearing the wait flag lets non-key P-slices through from the first store.
    b.m_bIFrame[1] = 0;
    std::vector<std::vector<uint8_t>> units = {
        au({0, 0, 0, 1, 0x41}, 10), au({0, 0, 0, 1, 0x41}, 200), au({0, 0, 0, 1, 0x41}, 33)};
    // Only the middle unit carries codec 1, so the header check below proves each unit keeps its
    // own codec.
    for (int i = 0; i < 3; ++i)
        b.store(1, units[size_t(i)], i == 1);
    // The count the playback receive loop holds a connection back by.
    EXPECT_EQ(b.videoUnitsHeld(1), 3);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> out;
        _STREAM_MGR m;
        ASSERT_EQ(b.take(1, out, &m), 0);
        EXPECT_EQ(b.videoUnitsHeld(1), 2 - i);
        EXPECT_EQ(out, units[size_t(i)]);
        EXPECT_EQ(m.codec, i == 1);
        EXPECT_EQ(m.channel, 1);
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(b.take(1, out), -1);
}

// The decoder starts only at a parameter set of the stream's own codec. An H.264 P-slice with
// NRI 2 (0x41) passes the H.265 test and must not count as a key frame.
struct KeyCase {
    const char* name;
    int codec;
    std::vector<uint8_t> waiting, key;
};

class KeyFrameWait : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyFrameWait, DropsUntilKeyFrame) {
    const KeyCase& c = GetParam();
    Buffers b;
    // The order is waiting, waiting, key, waiting. The two takes before the key return -1 and
    // still consume their units.
    b.store(0, c.waiting, c.codec);
    b.store(0, c.waiting, c.codec);
    b.store(0, c.key, c.codec);
    b.store(0, c.waiting, c.codec);
    std::vector<uint8_t> out;
    EXPECT_EQ(b.take(0, out), -1);
    EXPECT_EQ(b.take(0, out), -1);
    EXPECT_EQ(b.videoUnitsHeld(0), 2);  // a dropped unit is taken too
    EXPECT_EQ(b.m_bIFrame[0], 1);
    EXPECT_EQ(b.take(0, out), 0);
    EXPECT_EQ(out, c.key);
    EXPECT_EQ(b.m_bIFrame[0], 0);
    EXPECT_EQ(b.take(0, out), 0);  // after the key frame everything passes
}

INSTANTIATE_TEST_SUITE_P(Codecs, KeyFrameWait,
                         ::testing::Values(KeyCase{"H264", 0, kP264, kSps264},
                                           KeyCase{"H265", 1, kTrail265, kVps265}),
                         [](const auto& i) { return std::string(i.param.name); });

// Rows with a four-byte start code give 2 and rows with a three-byte one give 0. For H.265 only
// 0x40 and 0x42 count as key; 0x26 does not. Input without a NAL byte after a start code gives -1
// and leaves key alone.
TEST(StreamBuffer, CodecTypeTable) {
    struct Row {
        std::vector<uint8_t> bytes;
        int codec, result, key;
    } rows[] = {
        {{0, 0, 0, 1, 0x67}, 0, 2, 1}, {{0, 0, 0, 1, 0x06}, 0, 2, 1}, {{0, 0, 0, 1, 0x41}, 0, 2, 0},
        {{0, 0, 0, 1, 0x40}, 1, 2, 1}, {{0, 0, 0, 1, 0x42}, 1, 2, 1}, {{0, 0, 0, 1, 0x26}, 1, 2, 0},
        {{0, 0, 1, 0xB0}, 0, 0, 1},    {{0, 0, 1, 0xB6}, 0, 0, 0},    {{0, 0, 1, 0xB3}, 0, 0, 0},
        {{1, 2, 3, 4, 5}, 0, -1, 7},   {{0, 0, 0, 1}, 0, -1, 7},
    };
    for (const Row& r : rows) {
        // Preset so that a row whose key the call never writes still reads 7.
        int key = 7;
        EXPECT_EQ(StreamObject::getCodecType(r.bytes.data(), r.bytes.size(), r.codec, &key),
                  r.result);
        EXPECT_EQ(key, r.key);
    }
}

// 35 stores of 700 KiB make 24500 KiB, under the 24576 KiB limit. The 36th would make 25200 KiB,
// so the slot is emptied and only stores 37 to 40 remain.
TEST(StreamBuffer, OverflowPast24MiBEmptiesSlotAndWaitsForKeyFrame) {
    Buffers b;
    b.m_bIFrame[3] = 0;
    std::vector<uint8_t> big = au({0, 0, 0, 1, 0x41}, 700 * 1024);
    for (int i = 0; i < 40; ++i)
        b.store(3, big);  // the 36th store passes 24 MiB
    EXPECT_EQ(b.m_bIFrame[3], 1);
    EXPECT_EQ(b.videoUnitsHeld(3), 4);  // what came after the emptying
    std::vector<uint8_t> out;
    int taken = 0;
    // The slot is back to waiting for a key frame, so the held P-slices are all dropped.
    while (b.take(3, out) == 0)
        ++taken;
    EXPECT_EQ(taken, 0);
    // Slots are independent.
    EXPECT_EQ(b.m_bIFrame[4], 1);
}

TEST(StreamBuffer, LargeAccessUnitGrowsTheDestination) {
    Buffers b;
    std::vector<uint8_t> huge = au({0, 0, 0, 1, 0x67}, 900 * 1024);
    b.store(0, huge);
    // The destination starts smaller than the 900 KiB unit, so take must grow it.
    std::vector<uint8_t> out(512 * 1024);
    EXPECT_EQ(b.take(0, out), 0);
    EXPECT_EQ(out, huge);
}

TEST(StreamBuffer, LiveAudioAlwaysPlaysAndHistoryStartsOver) {
    Buffers b;
    b.m_islive[0] = KIND_LIVE;
    std::vector<uint8_t> packet(160, 0x55);
    _STREAM_MGR m;
    m.type = 1;
    m.size = 160;
    // Each live packet is played at once. Seven 200-byte records reach 1400; the eighth would pass
    // 1536, and the four records after it leave the end at 800.
    for (int i = 0; i < 12; ++i)
        b.setAudioData(m, packet.data());
    EXPECT_EQ(b.played.size(), 12u);
    EXPECT_EQ(b.played.back(), packet);
    // The eighth 200-byte record passes 1536 and the history starts over.
    EXPECT_EQ(b.m_audioBuffer.end, 4 * 200);
}

TEST(StreamBuffer, BackupAudioPilesUpWithoutHeadersAndNeverPassesItsBlock) {
    test::LogCapture log;
    Buffers b;
    // Backup audio on slot 2 clears its block on the first store, as the log line shows.
    b.m_islive[2] = KIND_BACKUP;
    std::vector<uint8_t> packet(1000, 0x11);
    _STREAM_MGR m;
    m.channel = 2;
    m.size = 1000;
    b.setAudioData(m, packet.data());
    EXPECT_TRUE(log.contains("audioBuffer CLEAR[02]"));
    EXPECT_EQ(b.m_audioBuffer.end, 1000);
    EXPECT_EQ(b.m_audioBuffer.buffer[1000], 0x7F);  // the rest of the block is silence
    for (int i = 0; i < 30; ++i)
        b.setAudioData(m, packet.data());
    // Packets are stored as bare 1000-byte runs, so 31 of them would make 31000; the end stops at
    // the 24000-byte block, and nothing is played.
    EXPECT_EQ(b.m_audioBuffer.end, 24000);
    EXPECT_TRUE(b.played.empty());
}

}  // namespace
}  // namespace zaq
