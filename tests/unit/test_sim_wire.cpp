// The simulated DVR's byte-order helpers against bytes written out by hand: each order at each
// width, reads of a short block that give 0 for what did not arrive, and writes that stop the
// DVR rather than land outside their buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/sim_wire.h"

namespace zaq::sim {
namespace {

TEST(SimWireTest, ReadsTakeEachOrderAndZeroWhatDidNotArrive) {
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A};
    struct Case {
        const char* name;
        size_t size;  // bytes of `bytes` that arrived
        size_t off;
        uint16_t le16, be16;
        uint32_t le32, be32;
    };
    const Case cases[] = {
        {"whole field", 5, 0, 0x3412, 0x1234, 0x78563412, 0x12345678},
        {"field at an odd offset", 5, 1, 0x5634, 0x3456, 0x9A785634, 0x3456789A},
        {"field running past the end", 5, 3, 0x9A78, 0x789A, 0x00009A78, 0x789A0000},
        {"short block", 2, 0, 0x3412, 0x1234, 0x00003412, 0x12340000},
        {"field wholly past the end", 5, 5, 0, 0, 0, 0},
        {"offset far past the end", 5, size_t(-2), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const uint8_t> in(bytes.data(), c.size);
        EXPECT_EQ(byteAt(in, c.off), c.off < c.size ? bytes[c.off] : 0);
        EXPECT_EQ(le16At(in, c.off), c.le16);
        EXPECT_EQ(be16At(in, c.off), c.be16);
        EXPECT_EQ(le32At(in, c.off), c.le32);
        EXPECT_EQ(be32At(in, c.off), c.be32);
    }
}

TEST(SimWireTest, WritesPutEachOrderAtTheirOffsetAndNothingElse) {
    struct Case {
        const char* name;
        void (*write)(std::vector<uint8_t>&);
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"LE 16", [](std::vector<uint8_t>& b) { putLE16(b, 1, 0xBEEF); }, {0, 0xEF, 0xBE, 0, 0, 0}},
        {"BE 16", [](std::vector<uint8_t>& b) { putBE16(b, 4, 0xBEEF); }, {0, 0, 0, 0, 0xBE, 0xEF}},
        {"LE 32",
         [](std::vector<uint8_t>& b) { putLE32(b, 2, 0x01020304); },
         {0, 0, 0x04, 0x03, 0x02, 0x01}},
        {"BE 32",
         [](std::vector<uint8_t>& b) { putBE32(b, 0, 0x01020304); },
         {0x01, 0x02, 0x03, 0x04, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(6, 0);
        c.write(buffer);
        EXPECT_EQ(buffer, c.expected);
    }
}

TEST(SimWireDeathTest, AWriteThatDoesNotFitStopsTheDvr) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> buffer(6, 0);
    EXPECT_DEATH(putLE32(buffer, 3, 1), "4-byte field at 3 does not fit 6 bytes");
    EXPECT_DEATH(putBE16(buffer, 5, 1), "2-byte field at 5 does not fit 6 bytes");
    // An offset so large that offset + width wraps around must not pass for one that fits.
    EXPECT_DEATH(putBE32(buffer, size_t(-2), 1), "does not fit 6 bytes");
}

}  // namespace
}  // namespace zaq::sim
