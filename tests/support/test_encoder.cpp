/*
 * Encodes a generated picture sequence with a libavcodec encoder picked by name and returns each
 * packet as one access unit with its key flag. The context is set to 30 fps, a fixed GOP, no
 * B-frames and one thread. Each frame is drawn into one reused buffer and sent, and its packets
 * are drained at once. A final null frame flushes what the encoder still holds.
 */
#include "tests/support/test_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace zaq::test {

namespace {

// The BT.601 limited-range samples of the four quadrants' colours: Y, Cb, Cr.
constexpr uint8_t kQuadrants[4][3] = {
    {81, 90, 240},    // red
    {145, 54, 34},    // green
    {41, 240, 110},   // blue
    {235, 128, 128},  // white
};

// Plane 0 is full size and the two chroma planes are half size each way (4:2:0). q is 2 for the
// lower half plus 1 for the right half, matching the table's row order. At 320 wide, luma x=200
// and chroma x=100 both fall on the right. Rows are indexed by linesize because they may be
// padded.
void drawQuadrants(AVFrame* frame, int width, int height) {
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int q = (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
                frame->data[p][y * frame->linesize[p] + x] = kQuadrants[q][p];
            }
        }
    }
}

}  // namespace

EncodedStream encodeTestStream(const std::string& name, int width, int height, int frames, int gop,
                               Pattern pattern) {
    EncodedStream out;
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    // An unknown encoder gives an empty stream with width and height 0.
    if (!codec) return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 30};
    ctx->framerate = {30, 1};
    ctx->gop_size = gop;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    if (name == "libx264") {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "x264-params", "repeat-headers=1:aud=0:sliced-threads=0", 0);
    } else {
        // Any name other than libx264 gets x265 options: keyint and min-keyint both equal to gop
        // fix the key-frame spacing.
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        // One thread, no worker pool: x265's own threads are not instrumented, so the thread
        // sanitizer would take their hand-overs for races.
        av_opt_set(
            ctx->priv_data, "x265-params",
            ("log-level=none:repeat-headers=1:open-gop=0:bframes=0:keyint=" + std::to_string(gop) +
             ":min-keyint=" + std::to_string(gop) + ":frame-threads=1:pools=none")
                .c_str(),
            0);
    }
    // If the encoder will not open, the context is freed and the empty stream is returned.
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out.units.emplace_back(pkt->data, pkt->data + pkt->size);
            out.key.push_back(pkt->flags & AV_PKT_FLAG_KEY);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the last frame's buffer; this gives a private
        // copy before it is overwritten.
        av_frame_make_writable(frame);
        if (pattern == Pattern::Quadrants) {
            drawQuadrants(frame, width, height);
        } else {
            // Ramp luma is x+y+3i, wrapping at 256, so the pattern shifts every frame. At frame 2,
            // pixel (10,5) is 21. Chroma stays flat at 148 and 168.
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x)
                    frame->data[0][y * frame->linesize[0] + x] = uint8_t(x + y + i * 3);
            }
            for (int p = 1; p < 3; ++p) {
                for (int y = 0; y < height / 2; ++y) {
                    for (int x = 0; x < width / 2; ++x)
                        frame->data[p][y * frame->linesize[p] + x] = uint8_t(128 + p * 20);
                }
            }
        }
        frame->pts = i;
        avcodec_send_frame(ctx, frame);
        // One frame can yield zero or more packets, so they are collected after every send.
        drain();
    }
    // A null frame puts the encoder into draining, and this drain collects the packets it still
    // held back.
    avcodec_send_frame(ctx, nullptr);
    drain();
    // Set only on success, so a failed encode reports size 0.
    out.width = width;
    out.height = height;
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

}  // namespace zaq::test
