// Snapshot file names: the title made safe, the DVR time as UTC whatever the machine's zone,
// and a free name when one is taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "app/snapshot_name.h"

using namespace zaq;

TEST(SnapshotName, TitleIsMadeSafeForFileNames) {
    const struct {
        const char* label;
        std::string title;
        std::string expected;
    } cases[] = {
        {"plain", "CH-1", "CH-1"},
        {"path separators", "../etc/passwd", "_etc_passwd"},
        {"refused characters and spaces", "Gate: \"A\" <1>|*?\\", "Gate___A___1_____"},
        {"controls", std::string("a\tb\nc\x7f", 6), "a_b_c_"},
        {"leading and trailing dots", "..hidden..", "hidden"},
        {"only dots", "...", "CH-5"},
        {"only separators", "///", "CH-5"},
        {"empty", "", "CH-5"},
        {"UTF-8 kept", "Caf\xc3\xa9", "Caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(fileSafeTitle(c.title, "CH-5"), c.expected);
    }
}

TEST(SnapshotName, LongTitleIsCutOnACharacterBoundary) {
    // 79 ASCII bytes, then a two-byte character across the 80-byte limit.
    const std::string title = std::string(79, 'x') + "\xc3\xa9" + "tail";
    const std::string safe = fileSafeTitle(title, "CH-1");
    EXPECT_EQ(safe, std::string(79, 'x'));
}

TEST(SnapshotName, DvrTimeIsWrittenAsUtcWhateverTheZone) {
    const char* saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    // 2026-12-13 14:05:09 UTC.
    const int64_t t = 1797170709;
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(snapshotFileName("CH-1", t), "CH-1_2026-12-13_14-05-09.png");
    }
    if (saved) {
        setenv("TZ", before.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(snapshotFileName("CH-1", 0), "CH-1_no-time.png");
    EXPECT_EQ(snapshotFileName("CH-1", -5), "CH-1_no-time.png");
}

TEST(SnapshotName, TakenNamesGetANumber) {
    std::set<std::string> taken;
    auto exists = [&](const std::string& p) { return taken.count(p) > 0; };
    EXPECT_EQ(freeSnapshotPath("/s", "CH-1_x.png", exists), "/s/CH-1_x.png");
    taken = {"/s/CH-1_x.png", "/s/CH-1_x_2.png"};
    EXPECT_EQ(freeSnapshotPath("/s/", "CH-1_x.png", exists), "/s/CH-1_x_3.png");
    // Every number taken: no name rather than an endless search or an overwrite.
    EXPECT_EQ(freeSnapshotPath("/s", "a.png", [](const std::string&) { return true; }), "");
}
