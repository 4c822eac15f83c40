// The MP4 writer fed what a DVR may send: a stream that starts between key frames, a key frame
// without parameter sets or with broken ones, time stamps that step back. The file it leaves is
// read back with libavformat.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/mp4_writer.h"
#include "tests/support/test_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zaq {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kFrameMicros = 33333;

// The access unit without its SPS and PPS.
std::vector<uint8_t> withoutParameterSets(const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i + 3 <= unit.size()) {
        size_t start = i;
        while (start + 3 <= unit.size() &&
               !(unit[start] == 0 && unit[start + 1] == 0 && unit[start + 2] == 1))
            ++start;
        if (start + 3 > unit.size()) break;
        size_t next = start + 3;
        while (next + 3 <= unit.size() &&
               !(unit[next] == 0 && unit[next + 1] == 0 && unit[next + 2] == 1))
            ++next;
        if (next + 3 > unit.size()) next = unit.size();
        const int type = start + 3 < unit.size() ? unit[start + 3] & 0x1F : 0;
        if (type != 7 && type != 8)
            out.insert(out.end(), unit.begin() + long(i), unit.begin() + long(next));
        i = next;
    }
    return out;
}

// What the file holds: its video packets' time stamps and key flags, nothing when it does not
// open.
struct ReadBack {
    bool opened = false;
    std::vector<int64_t> dts;
    std::vector<bool> key;
};

ReadBack readBack(const std::string& file) {
    ReadBack r;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return r;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        r.opened = true;
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                r.dts.push_back(pkt->dts);
                r.key.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return r;
}

TEST(Mp4Writer, HostileStreamsLeaveAFileThatStartsAtAWholeKeyFrame) {
    const auto stream = test::encodeTestStream("libx264", 160, 120, 20, 10);
    if (stream.units.empty()) GTEST_SKIP() << "libx264 not available";
    ASSERT_TRUE(stream.key[0] && stream.key[10]);
    enum class Mangle { AsIs, NoParameterSets, BrokenParameterSets };
    struct Step {
        int unit;
        Mangle mangle = Mangle::AsIs;
        int64_t micros = -1;  // -1: the unit's own time
    };
    auto run = [](int from, int to) {
        std::vector<Step> steps;
        for (int u = from; u < to; ++u)
            steps.push_back({u});
        return steps;
    };
    auto with = [](std::vector<Step> steps, std::vector<Step> first) {
        first.insert(first.end(), steps.begin(), steps.end());
        return first;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t frames;  // video packets in the file; 0: the file does not open
    };
    std::vector<Step> backwards = run(0, 20);
    backwards[6].micros = 3 * kFrameMicros;  // behind the frame before it
    backwards[7].micros = 3 * kFrameMicros;  // on the frame before it
    const std::vector<Case> cases = {
        {"whole stream", run(0, 20), 20},
        {"starts between key frames", run(4, 20), 10},
        {"first key frame without parameter sets", with(run(1, 20), {{0, Mangle::NoParameterSets}}),
         10},
        {"broken parameter sets before the stream",
         with(run(0, 20), {{0, Mangle::BrokenParameterSets}}), 20},
        {"time stamps stepping back", backwards, 20},
        {"no key frame at all", run(1, 10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            ::testing::TempDir() + "mp4_writer_" + std::to_string(::getpid()) + ".mp4";
        Mp4Writer w;
        ASSERT_EQ(w.open(file), 0);
        for (const Step& s : c.steps) {
            std::vector<uint8_t> unit = stream.units[size_t(s.unit)];
            bool key = stream.key[size_t(s.unit)];
            if (s.mangle == Mangle::NoParameterSets) unit = withoutParameterSets(unit);
            if (s.mangle == Mangle::BrokenParameterSets) {
                // A sequence parameter set of noise, then noise.
                unit = {0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0x68, 0xAB, 0x65, 0x88};
                key = true;
            }
            const int64_t micros = s.micros >= 0 ? s.micros : int64_t(s.unit) * kFrameMicros;
            w.writeVideo(unit.data(), unit.size(), key, micros, kCodecH264);
            const uint8_t sound[160] = {};
            w.writeAudio(sound, sizeof sound);
        }
        w.close();
        EXPECT_EQ(w.error(), 0);
        const ReadBack r = readBack(file);
        if (c.frames == 0) {
            EXPECT_EQ(fs::file_size(file), 0u);
        } else {
            ASSERT_TRUE(r.opened);
            EXPECT_EQ(r.dts.size(), c.frames);
            ASSERT_FALSE(r.key.empty());
            EXPECT_TRUE(r.key[0]);
            for (size_t i = 1; i < r.dts.size(); ++i)
                EXPECT_GT(r.dts[i], r.dts[i - 1]) << "packet " << i;
        }
        fs::remove(file);
    }
}

// The time of the first decoded sound sample louder than a quarter of full scale, in seconds
// of the file's time line; -1 when the file has no such sound.
double soundOnset(const std::string& file) {
    double onset = -1;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return onset;
    const int index = avformat_find_stream_info(fmt, nullptr) >= 0
                          ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                          : -1;
    const AVCodec* dec =
        index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
    if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) >= 0 &&
        avcodec_open2(ctx, dec, nullptr) >= 0) {
        const AVRational tb = fmt->streams[index]->time_base;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (onset < 0 && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) >= 0) {
                while (onset < 0 && avcodec_receive_frame(ctx, frame) >= 0) {
                    const auto* x = reinterpret_cast<const float*>(frame->data[0]);
                    for (int i = 0; i < frame->nb_samples && onset < 0; ++i)
                        if (std::fabs(x[i]) > 0.25f)
                            onset =
                                double(frame->pts) * av_q2d(tb) + double(i) / frame->sample_rate;
                }
            }
            av_packet_unref(pkt);
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return onset;
}

// Sound that starts with a picture is heard with that picture: the encoder's start-up delay
// must not push every sound of the file behind its picture.
TEST(Mp4Writer, SoundStartsWithItsPicture) {
    const auto stream = test::encodeTestStream("libx264", 160, 120, 30, 15);
    if (stream.units.empty()) GTEST_SKIP() << "libx264 not available";
    const std::string file =
        ::testing::TempDir() + "mp4_sound_" + std::to_string(::getpid()) + ".mp4";
    Mp4Writer w;
    ASSERT_EQ(w.open(file), 0);
    // 30 frames a second; silence (mu-law 0xFF) up to frame 15, then a loud 1 kHz square wave
    // (0x80 and 0x00 are the loudest samples of either sign), each frame with its own sound.
    constexpr int kFrames = 30, kLoudFrom = 15, kRate = 8000;
    int64_t samples = 0;
    for (int f = 0; f < kFrames; ++f) {
        const auto& unit = stream.units[size_t(f)];
        w.writeVideo(unit.data(), unit.size(), stream.key[size_t(f)], int64_t(f) * 1000000 / 30,
                     kCodecH264);
        const int64_t due = int64_t(f + 1) * kRate / 30;
        std::vector<uint8_t> sound;
        for (; samples < due; ++samples)
            sound.push_back(f + 1 <= kLoudFrom ? 0xFF : (samples / 4) % 2 ? 0x00 : 0x80);
        w.writeAudio(sound.data(), sound.size());
    }
    w.close();
    ASSERT_EQ(w.error(), 0);
    EXPECT_NEAR(soundOnset(file), kLoudFrom / 30.0, 0.01);
    fs::remove(file);
}

}  // namespace
}  // namespace zaq
