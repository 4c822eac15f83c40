// Live sound end to end: the simulated DVR sends every channel's tone with its video, the live
// session plays the selected channel's, and SDL's disk audio driver writes what reaches the
// device to a file. The file must hold that channel's tone, sample for sample, and follow the
// selection to another channel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "media/g711.h"
#include "sim/audio_tone.h"
#include "sim/dvr_sim.h"
#include "tests/support/session_harness.h"

namespace zaq {
namespace {

using namespace std::chrono_literals;
using sim::DvrSim;
using sim::SimOptions;
using test::SessionHarness;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 8000;
constexpr size_t kWindow = 4000;  // samples judged at a time: the newest half second
constexpr size_t kMinRun = 800;   // 100 ms of the tone unbroken
constexpr size_t kStrayRun = 16;  // runs this short can match another tone by chance

// Sets environment variables for the test's lifetime and puts the old values back.
class EnvGuard {
  public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                setenv(it->first, it->second->c_str(), 1);
            } else {
                unsetenv(it->first);
            }
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

struct TempDir {
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zaq-sound-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// Samples the device has written so far from `from` on (the disk driver writes raw native
// 16-bit samples, in the format the output opened).
std::vector<int16_t> readPcm(const std::string& file, size_t from = 0) {
    std::ifstream in(file, std::ios::binary);
    std::vector<int16_t> out;
    if (!in) return out;
    in.seekg(0, std::ios::end);
    const size_t samples = size_t(in.tellg()) / 2;
    if (samples <= from) return out;
    out.resize(samples - from);
    in.seekg(std::streamoff(from * 2));
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * 2));
    out.resize(size_t(in.gcount()) / 2);
    return out;
}

size_t pcmSamples(const std::string& file) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    return ec ? 0 : size_t(bytes) / 2;
}

// What the device should play for a channel: the DVR's mu-law tone, expanded as G.711 says,
// with an index of where each pair of samples occurs in it.
struct Tone {
    explicit Tone(int channel) : hz(sim::toneHz(channel)) {
        const std::vector<uint8_t> law = sim::muLawTone(hz);
        pcm.resize(law.size());
        std::transform(law.begin(), law.end(), pcm.begin(), muLawToLinear);
        for (size_t j = 0; j < pcm.size(); ++j)
            at[key(pcm[j], pcm[(j + 1) % pcm.size()])].push_back(j);
    }

    // The longest stretch of `x` equal, sample for sample, to the looping tone at some phase.
    size_t longestMatch(std::span<const int16_t> x) const {
        size_t best = 0;
        for (size_t i = 0; i + 1 < x.size();) {
            size_t run = 0;
            auto found = at.find(key(x[i], x[i + 1]));
            if (found != at.end()) {
                for (size_t j : found->second) {
                    size_t n = 0;
                    while (i + n < x.size() && x[i + n] == pcm[(j + n) % pcm.size()])
                        ++n;
                    run = std::max(run, n);
                }
            }
            best = std::max(best, run);
            i += std::max<size_t>(run, 1);
        }
        return best;
    }

    // Where the first run of at least `length` samples of the tone starts; x.size() if none.
    size_t firstRun(std::span<const int16_t> x, size_t length) const {
        for (size_t i = 0; i + length <= x.size(); ++i) {
            if (at.count(key(x[i], x[i + 1]))) {
                if (longestMatch(x.subspan(i, length)) == length) return i;
            }
        }
        return x.size();
    }

    static uint32_t key(int16_t a, int16_t b) { return uint32_t(uint16_t(a)) << 16 | uint16_t(b); }

    int hz;
    std::vector<int16_t> pcm;
    std::unordered_map<uint32_t, std::vector<size_t>> at;
};

// Power at `hz` over the samples (Goertzel).
double powerAt(const std::vector<double>& x, double hz) {
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / kRate);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest frequency from 100 to 1500 Hz, in steps of 5 Hz, over the Hann-windowed samples.
int dominantHz(std::span<const int16_t> x) {
    std::vector<double> w(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        w[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(x.size() - 1)));
    int best = 0;
    double bestPower = 0;
    for (int hz = 100; hz <= 1500; hz += 5) {
        const double p = powerAt(w, hz);
        if (p > bestPower) bestPower = p, best = hz;
    }
    return best;
}

size_t longestSilence(std::span<const int16_t> x) {
    size_t best = 0, run = 0;
    for (int16_t v : x) {
        run = v == 0 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

struct Heard {
    int hz = 0;                // dominant frequency of the window
    std::vector<size_t> runs;  // longest exact run of each channel's tone
    size_t samples = 0;        // in the window
};

class LiveAudio : public ::testing::Test {
  protected:
    static constexpr int kChannels = 4;

    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        file = dir.path + "/device.pcm";
        // Before the session opens its output: SDL reads them when the device opens.
        env.set("SDL_AUDIODRIVER", "disk");
        env.set("SDL_DISKAUDIOFILE", file);
        for (int ch = 0; ch < kChannels; ++ch)
            tones.emplace_back(ch);

        SimOptions o;
        o.port = 0;
        o.max_channel = kChannels;
        o.width = 320;
        o.height = 240;
        o.loop_frames = 30;
        sim.emplace(o);
        ASSERT_TRUE(sim->start());
        std::string why;
        ASSERT_TRUE(sim->waitForMedia(60s, &why)) << why;
        h.emplace();
        h->connect("127.0.0.1", sim->port());
        ASSERT_TRUE(h->waitUp()) << h->status();
        ASSERT_TRUE(h->dialog->audio().hasDevice()) << "no disk audio device";
    }

    void TearDown() override {
        h.reset();  // closes the device before the environment goes back
        sim.reset();
    }

    // Runs the session until pred() holds or the time is up.
    bool pollUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!pred()) {
            if (Clock::now() >= deadline) return false;
            h->runUntil([] { return false; }, 25ms);
        }
        return true;
    }

    // The newest window of the device's audio written at or after sample `from`.
    Heard listen(size_t from) const {
        const size_t total = pcmSamples(file);
        std::vector<int16_t> pcm =
            readPcm(file, std::max(from, total > kWindow ? total - kWindow : 0));
        Heard out;
        out.samples = pcm.size();
        if (pcm.size() < kWindow / 2) return out;
        out.hz = dominantHz(pcm);
        for (const Tone& tone : tones)
            out.runs.push_back(tone.longestMatch(pcm));
        return out;
    }

    bool hears(const Heard& heard, int ch) const {
        return !heard.runs.empty() && std::abs(heard.hz - tones[size_t(ch)].hz) <= 5 &&
               heard.runs[size_t(ch)] >= kMinRun;
    }

    // Only channel `ch`'s tone: no other channel's beyond chance.
    void expectOnly(const Heard& heard, int ch) const {
        ASSERT_EQ(heard.runs.size(), size_t(kChannels));
        EXPECT_NEAR(heard.hz, tones[size_t(ch)].hz, 5);  // the scan's step
        EXPECT_GE(heard.runs[size_t(ch)], kMinRun);
        for (int other = 0; other < kChannels; ++other) {
            if (other != ch) {
                EXPECT_LT(heard.runs[size_t(other)], kStrayRun) << "channel " << other;
            }
        }
    }

    EnvGuard env;  // first in, last out
    TempDir dir;
    std::string file;
    std::vector<Tone> tones;
    std::optional<DvrSim> sim;
    std::optional<SessionHarness> h;
};

TEST_F(LiveAudio, SelectedChannelsToneReachesTheDeviceAndFollowsTheSelection) {
    // The session starts with channel 0 selected and every channel in view, so every connection
    // carries sound; only the selected one's may be heard.
    Heard heard;
    ASSERT_TRUE(pollUntil([&] { return hears(heard = listen(0), 0); }, 15s))
        << "measured " << heard.hz << " Hz over " << heard.samples << " samples";
    const size_t firstHeard = pcmSamples(file);
    ASSERT_TRUE(pollUntil([&] { return pcmSamples(file) >= firstHeard + kWindow; }, 10s));
    heard = listen(firstHeard);
    expectOnly(heard, 0);
    std::printf(
        "[ LIVE SOUND ] start ch 0: expected %d Hz, measured %d Hz, exact run %zu samples "
        "(other channels' tones at most %zu); file %zu bytes\n",
        sim::toneHz(0), heard.hz, heard.runs[0],
        *std::max_element(heard.runs.begin() + 1, heard.runs.end()), pcmSamples(file) * 2);

    struct Step {
        int slot;
        int clicks;  // 2: the channel alone in the 1-pane layout, the others' video off
    };
    const Step steps[] = {{2, 1}, {1, 1}, {3, 2}};
    int selected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.slot);
        const size_t clickAt = pcmSamples(file);
        const auto clicked = Clock::now();
        h->dialog->paneClicked(step.slot, step.clicks);
        ASSERT_EQ(h->dialog->getSelectChannel(), step.slot);
        ASSERT_TRUE(pollUntil([&] { return hears(heard = listen(clickAt), step.slot); }, 10s))
            << "measured " << heard.hz << " Hz over " << heard.samples << " samples";
        const auto latency =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked);
        const size_t heardAt = pcmSamples(file);

        // What the device played after the click: the old tone's tail, then the new one.
        const std::vector<int16_t> after = readPcm(file, clickAt);
        const size_t onset = tones[size_t(step.slot)].firstRun(after, 160);
        // The newer audio, all written after the switch was heard, is the new channel's alone.
        ASSERT_TRUE(pollUntil([&] { return pcmSamples(file) >= heardAt + kWindow; }, 10s));
        const Heard later = listen(heardAt);
        expectOnly(later, step.slot);
        const size_t gap = longestSilence(readPcm(file, heardAt));
        std::printf(
            "[ LIVE SOUND ] ch %d -> ch %d (%s): expected %d Hz, measured %d Hz, exact "
            "run %zu samples (old tone %zu); new tone %.0f ms of audio after the click "
            "offset %zu bytes; heard after %lld ms; longest silence since %zu samples; "
            "file %zu bytes\n",
            selected, step.slot, step.clicks == 2 ? "double click" : "click",
            sim::toneHz(step.slot), later.hz, later.runs[size_t(step.slot)],
            later.runs[size_t(selected)], 1000.0 * double(onset) / kRate, clickAt * 2,
            static_cast<long long>(latency.count()), gap, pcmSamples(file) * 2);
        selected = step.slot;
    }
    std::printf("[ LIVE SOUND ] output restarts %d, buffers queued %d\n",
                h->dialog->audio().restarts(), h->dialog->audio().buffersQueued());
}

}  // namespace
}  // namespace zaq
