// SHA-256 manifests: the lines sha256sum writes and reads, and a manifest that appears whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/manifest.h"

namespace zaq {
namespace {

namespace fs = std::filesystem;

// The digests Sha256File must return for the file made with the bytes "abc" and the one made with
// no bytes; later tests reuse them as the expected hex in manifest lines.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class Manifest : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, so the buffer then holds the new folder's name; if it
    // fails, the ASSERT ends the test with dir still empty, and TearDown removes nothing.
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "manifest_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    std::string make(const std::string& name, const std::string& bytes) const {
        const std::string path = dir + "/" + name;
        // The unnamed stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

TEST_F(Manifest, HashesFilesAndNamesThemLikeTheChannelsFiles) {
    std::string hex;
    int err = 0;
    ASSERT_TRUE(Sha256File(make("abc", "abc"), &hex, &err));
    EXPECT_EQ(hex, kAbc);
    ASSERT_TRUE(Sha256File(make("empty", ""), &hex, &err));
    EXPECT_EQ(hex, kEmpty);
    // Longer than the read buffer, so that the pieces are put together in order.
    std::string big(3 << 20, 'a');
    // The two 3 MiB files differ only in the byte at offset 1 MiB, so equal digests would mean
    // bytes past the start were lost or misplaced.
    big[1 << 20] = 'b';
    std::string again;
    ASSERT_TRUE(Sha256File(make("big", big), &hex, &err));
    big[1 << 20] = 'a';
    ASSERT_TRUE(Sha256File(make("big2", big), &again, &err));
    EXPECT_NE(hex, again);
    // A missing file fails and leaves errno's value in err.
    EXPECT_FALSE(Sha256File(dir + "/none", &hex, &err));
    EXPECT_EQ(err, ENOENT);

    // Only the file name's last dot counts: the dot in the folder x.y is ignored, and a name with
    // no dot, or only a leading one, gets .sha256 appended.
    EXPECT_EQ(ManifestPathFor("/b/x.y/[CH01]08_30_00.avi"), "/b/x.y/[CH01]08_30_00.sha256");
    EXPECT_EQ(ManifestPathFor("/b/x.y/plain"), "/b/x.y/plain.sha256");
    EXPECT_EQ(ManifestPathFor("/b/.hidden"), "/b/.hidden.sha256");
}

TEST_F(Manifest, LinesReadAsSha256sumWritesThem) {
    struct Case {
        std::string line;
        bool ok;
        std::string name;
    };
    const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    const Case cases[] = {
        {kAbc + "  [CH01]08_30_00.avi", true, "[CH01]08_30_00.avi"},
        {kAbc + " *binary mode.avi", true, "binary mode.avi"},
        {kAbc + "  crlf.smi\r", true, "crlf.smi"},
        {upper + "  upper.avi", true, "upper.avi"},
        {"\\" + kAbc + "  a\\\\b\\nc", true, "a\\b\nc"},
        {"\\" + kAbc + "  bad\\escape", false, ""},
        {kAbc + " one-space.avi", false, ""},
        {kAbc + "  ", false, ""},
        {kAbc.substr(1) + "   short.avi", false, ""},
        {"g" + kAbc.substr(1) + "  nothex.avi", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ManifestEntry e;
        ASSERT_EQ(ParseManifestLine(c.line, &e), c.ok);
        if (!c.ok) continue;
        // Upper-case hex is read back in lower case.
        EXPECT_EQ(e.hex, kAbc);
        EXPECT_EQ(e.name, c.name);
    }
    // What is written reads back, escapes and all.
    for (const std::string name : {"[CH01]08_30_00.avi", "a\\b\nc"}) {
        std::string line = ManifestLine(kAbc, name);
        // ManifestLine ends with a newline, and ParseManifestLine is given lines without one.
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        ManifestEntry e;
        ASSERT_TRUE(ParseManifestLine(line, &e)) << line;
        EXPECT_EQ(e.name, name);
    }
}

TEST_F(Manifest, ListsTheFilesThereAndAppearsWholeOrNotAtAll) {
    const std::string avi = make("[CH01]08_30_00.avi", "abc");
    const std::string smi = dir + "/[CH01]08_30_00.smi";  // never made
    const std::string manifest = ManifestPathFor(avi);
    int err = 0;
    // The .smi does not exist, so it is skipped, and only the .avi is listed.
    ASSERT_TRUE(WriteManifest(manifest, {avi, smi}, &err));
    EXPECT_EQ(read(manifest), kAbc + "  [CH01]08_30_00.avi\n");

    // Nothing to list: no manifest.
    const std::string lone = dir + "/[CH02]08_30_00.sha256";
    // When none of the files exists, the call still succeeds but creates no file.
    ASSERT_TRUE(WriteManifest(lone, {dir + "/[CH02]08_30_00.avi"}, &err));
    EXPECT_FALSE(fs::exists(lone));

    // A manifest that cannot be written leaves the one there before as it was. (A folder in
    // the way of the temporary name fails even for root.)
    make("[CH01]08_30_00.smi", "");
    // A folder at the .part name blocks the write. This shows the manifest is written there first
    // and then moved into place, so the old one stays whole.
    fs::create_directory(manifest + ".part");
    EXPECT_FALSE(WriteManifest(manifest, {avi, smi}, &err));
    EXPECT_EQ(err, EISDIR);
    EXPECT_EQ(read(manifest), kAbc + "  [CH01]08_30_00.avi\n");
    fs::remove(manifest + ".part");
    // Once the folder is gone, the now empty .smi is listed after the .avi, in the order given,
    // and no .part is left behind.
    ASSERT_TRUE(WriteManifest(manifest, {avi, smi}, &err));
    EXPECT_EQ(read(manifest), kAbc + "  [CH01]08_30_00.avi\n" + kEmpty + "  [CH01]08_30_00.smi\n");
    EXPECT_FALSE(fs::exists(manifest + ".part"));
}

// The writer keeps the order asked (a removal after a write of the same manifest leaves none),
// and what is asked is written even when its owner goes at once.
TEST_F(Manifest, WriterDoesWhatIsAskedInOrderAndFinishesBeforeItEnds) {
    std::vector<std::string> manifests;
    std::mutex failedLock;
    std::vector<std::pair<std::string, int>> failed;
    {
        // The handler records each manifest that failed with its errno, under a lock; the list is
        // checked only after the writer's scope ends.
        ManifestWriter writer([&](const std::string& manifest, int err) {
            std::lock_guard<std::mutex> lock(failedLock);
            failed.emplace_back(manifest, err);
        });
        for (int ch = 1; ch <= 3; ++ch) {
            const std::string avi = make("[CH0" + std::to_string(ch) + "]x.avi", "abc");
            manifests.push_back(ManifestPathFor(avi));
            writer.write(manifests.back(), {avi});
        }
        // This removal is queued after the write of the same manifest, so done in order it leaves
        // no file.
        writer.remove(manifests[1]);
        // waitIdle blocks until everything queued so far is done, so the checks below see its
        // results.
        writer.waitIdle();
        EXPECT_TRUE(fs::exists(manifests[0]));
        EXPECT_FALSE(fs::exists(manifests[1]));
        EXPECT_EQ(writer.failures(), 0);

        // These two writes are still queued when the block ends; the checks after it show the
        // writer's destruction finishes them first.
        writer.write(manifests[1], {dir + "/[CH02]x.avi"});
        fs::create_directory(dir + "/[CH04]x.sha256.part");
        writer.write(dir + "/[CH04]x.sha256", {dir + "/[CH01]x.avi"});
    }
    EXPECT_EQ(read(manifests[1]), kAbc + "  [CH02]x.avi\n");
    EXPECT_EQ(read(manifests[2]), kAbc + "  [CH03]x.avi\n");
    EXPECT_FALSE(fs::exists(dir + "/[CH04]x.sha256"));
    // The one that could not be written is told, with why.
    EXPECT_EQ(failed,
              (std::vector<std::pair<std::string, int>>{{dir + "/[CH04]x.sha256", EISDIR}}));
}

}  // namespace
}  // namespace zaq
