#include "backup/mp4_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "media/g711.h"

namespace zaq {
namespace {

constexpr int kSampleRate = 8000;
constexpr AVRational kVideoTimeBase{1, 90000};
constexpr int64_t kDefaultFrameMicros = 33333;
// Sound held before the header exists (the first key frame): at most this much is kept.
constexpr size_t kMaxHeldSamples = 10 * kSampleRate;
// A key frame's parameter sets longer than this are no parameter sets.
constexpr size_t kMaxParameterSets = 64 * 1024;

// The tx3g sample description of the subtitle track: white centred text at the bottom on no
// background, one font. What players need to show a mov_text sample.
const uint8_t kTx3gDescription[] = {
    0, 0, 0, 0,              // display flags
    1,                       // horizontal justification: centre
    0xFF,                    // vertical justification: bottom
    0, 0, 0, 0,              // background colour (RGBA)
    0, 0, 0, 0, 0, 0, 0, 0,  // text box: top, left, bottom, right
    // style record: first and last character, font id, face, size, colour (RGBA)
    0, 0, 0, 0, 0, 1, 0, 18, 0xFF, 0xFF, 0xFF, 0xFF,
    // font table: size 18, "ftab", one entry: id 1, "Serif"
    0, 0, 0, 18, 'f', 't', 'a', 'b', 0, 1, 0, 1, 5, 'S', 'e', 'r', 'i', 'f'};

// NAL unit type of the unit at `p` (the byte behind its start code).
int nalType(const uint8_t* p, VideoCodec codec) {
    return codec == kCodecH265 ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
}

bool isParameterSet(int type, VideoCodec codec) {
    if (codec == kCodecH265) return type == 32 || type == 33 || type == 34;  // VPS, SPS, PPS
    return type == 7 || type == 8;                                           // SPS, PPS
}

// The parameter sets of an Annex B access unit, each behind a 4-byte start code; empty when
// it has none.
std::vector<uint8_t> parameterSets(const uint8_t* data, size_t length, VideoCodec codec) {
    std::vector<uint8_t> out;
    size_t i = 0;
    auto nextStart = [&](size_t from) {
        for (size_t k = from; k + 3 <= length; ++k)
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
        return length;
    };
    i = nextStart(0);
    while (i < length) {
        const size_t begin = i + 3;
        size_t end = nextStart(begin);
        const size_t next = end;
        while (end > begin && data[end - 1] == 0)
            --end;  // the next start code's leading zeros
        if (end > begin && isParameterSet(nalType(data + begin, codec), codec)) {
            if (out.size() + 4 + (end - begin) > kMaxParameterSets) return {};
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), data + begin, data + end);
        }
        i = next;
    }
    return out;
}

}  // namespace

struct Mp4Writer::State {
    std::string name;
    VideoCodec codec = kCodecH264;
    int fd = -1;
    int err = 0;
    uint64_t pos = 0;   // where the muxer writes next
    uint64_t end = 0;   // the file's length
    uint64_t kept = 0;  // the end of the last whole fragment (or of the header)

    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* aac = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    AVStream* subtitle = nullptr;
    bool headerWritten = false;

    // The video frame held until the next one tells its duration.
    std::vector<uint8_t> heldFrame;
    bool heldKey = false;
    int64_t heldTicks = -1;  // -1: none held
    int64_t lastDuration = kDefaultFrameMicros * 9 / 100;
    int64_t videoEndTicks = 0;

    std::vector<float> samples;  // sound not encoded yet
    int64_t samplesSent = 0;     // to the encoder, as its time stamps
    bool soundSinceKey = false;

    int64_t textEndTicks = 0;  // where the last subtitle ends

    void fail(int e, const char* what) {
        if (err == 0) {
            err = e;
            zlog("Mp4Writer %s: %s failed: %s", name.c_str(), what, std::strerror(e));
        }
    }
    void failAv(int ret, const char* what) {
        if (err != 0) return;
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, text, sizeof text);
        zlog("Mp4Writer %s: %s: %s", name.c_str(), what, text);
        // An error of the file itself tells its errno; any other is the muxer's own.
        fail(ret < 0 && AVUNERROR(ret) > 0 && AVUNERROR(ret) < 4096 ? AVUNERROR(ret) : EIO, what);
    }

    static int writePacket(void* opaque,
#if LIBAVFORMAT_VERSION_MAJOR >= 61
                           const uint8_t* buf,
#else
                           uint8_t* buf,
#endif
                           int size) {
        auto* s = static_cast<State*>(opaque);
        if (s->err != 0) return AVERROR(s->err);
        const uint8_t* p = buf;
        size_t n = size_t(std::max(size, 0));
        while (n > 0) {
            ssize_t w = ::pwrite(s->fd, p, n, off_t(s->pos));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                s->fail(w < 0 ? errno : ENOSPC, "write");
                return AVERROR(s->err);
            }
            p += w;
            n -= size_t(w);
            s->pos += uint64_t(w);
            s->end = std::max(s->end, s->pos);
        }
        return size;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<State*>(opaque);
        whence &= ~AVSEEK_FORCE;
        int64_t to;
        if (whence == AVSEEK_SIZE) return int64_t(s->end);
        if (whence == SEEK_SET)
            to = offset;
        else if (whence == SEEK_CUR)
            to = int64_t(s->pos) + offset;
        else if (whence == SEEK_END)
            to = int64_t(s->end) + offset;
        else
            return AVERROR(EINVAL);
        if (to < 0) return AVERROR(EINVAL);
        s->pos = uint64_t(to);
        return to;
    }

    // Everything the muxer handed over is on disk; what is there now is whole.
    void flushed() {
        if (err != 0 || !io) return;
        avio_flush(io);
        if (io->error < 0) failAv(io->error, "flush");
        if (err == 0) kept = end;
    }

    bool openAudio() {
        const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!enc) return false;
        aac = avcodec_alloc_context3(enc);
        if (!aac) return false;
        aac->sample_rate = kSampleRate;
        aac->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&aac->ch_layout, 1);
        aac->bit_rate = 24000;
        aac->time_base = {1, kSampleRate};
        aac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Its closing statistics are no news to the user: below the default log level.
        aac->log_level_offset = 8;
        if (avcodec_open2(aac, enc, nullptr) < 0) {
            avcodec_free_context(&aac);
            return false;
        }
        frame = av_frame_alloc();
        return frame != nullptr;
    }

    // Makes the streams and writes the header, with the parameter sets of the first key frame.
    bool writeHeader(const uint8_t* data, size_t length) {
        std::vector<uint8_t> sets = parameterSets(data, length, codec);
        if (sets.empty()) return false;
        // Parameter sets that tell no picture size are no parameter sets: the next key frame's
        // may be whole.
        int width = 0, height = 0;
        pictureSize(data, length, &width, &height);
        if (width <= 0 || height <= 0) return false;
        if (avformat_alloc_output_context2(&fmt, nullptr, "mp4", nullptr) < 0 || !fmt) {
            fail(ENOMEM, "muxer");
            return false;
        }
        constexpr int kIoBytes = 64 * 1024;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBytes));
        io = buffer ? avio_alloc_context(buffer, kIoBytes, 1, this, nullptr, writePacket, seek)
                    : nullptr;
        if (!io) {
            av_free(buffer);
            fail(ENOMEM, "muxer");
            return false;
        }
        fmt->pb = io;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;

        video = avformat_new_stream(fmt, nullptr);
        if (!video) return fail(ENOMEM, "muxer"), false;
        video->time_base = kVideoTimeBase;
        AVCodecParameters* vp = video->codecpar;
        vp->codec_type = AVMEDIA_TYPE_VIDEO;
        vp->codec_id = codec == kCodecH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        // H.265 as 'hvc1', the sample entry that players on every platform take (some refuse
        // 'hev1'); the parameter sets stay in the key frames as well, as the DVR sent them.
        if (codec == kCodecH265) vp->codec_tag = MKTAG('h', 'v', 'c', '1');
        vp->width = width;
        vp->height = height;
        vp->extradata =
            static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!vp->extradata) return fail(ENOMEM, "muxer"), false;
        std::memcpy(vp->extradata, sets.data(), sets.size());
        vp->extradata_size = int(sets.size());

        if (aac) {
            audio = avformat_new_stream(fmt, nullptr);
            if (!audio || avcodec_parameters_from_context(audio->codecpar, aac) < 0)
                return fail(ENOMEM, "muxer"), false;
            audio->time_base = {1, kSampleRate};
        }

        subtitle = avformat_new_stream(fmt, nullptr);
        if (!subtitle) return fail(ENOMEM, "muxer"), false;
        // On the pictures' clock: the muxer closes a subtitle when a packet of any track comes
        // behind its end, comparing their times as numbers.
        subtitle->time_base = kVideoTimeBase;
        AVCodecParameters* sp = subtitle->codecpar;
        sp->codec_type = AVMEDIA_TYPE_SUBTITLE;
        sp->codec_id = AV_CODEC_ID_MOV_TEXT;
        sp->extradata = static_cast<uint8_t*>(
            av_mallocz(sizeof kTx3gDescription + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!sp->extradata) return fail(ENOMEM, "muxer"), false;
        std::memcpy(sp->extradata, kTx3gDescription, sizeof kTx3gDescription);
        sp->extradata_size = int(sizeof kTx3gDescription);
        av_dict_set(&subtitle->metadata, "language", "eng", 0);

        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        const int ret = avformat_write_header(fmt, &options);
        av_dict_free(&options);
        if (ret < 0) {
            failAv(ret, "header");
            return false;
        }
        headerWritten = true;
        flushed();
        return err == 0;
    }

    // The picture size from the sequence parameter set, through the codec's parser; left at
    // 0 when it cannot tell.
    void pictureSize(const uint8_t* data, size_t length, int* width, int* height) {
        const AVCodecID id = codec == kCodecH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        AVCodecParserContext* parser = av_parser_init(id);
        const AVCodec* dec = avcodec_find_decoder(id);
        AVCodecContext* ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
        std::vector<uint8_t> padded(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), data, length);
        if (parser && ctx) {
            parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser, ctx, &out, &outSize, padded.data(), int(length),
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (parser->width > 0 && parser->height > 0) {
                *width = parser->width;
                *height = parser->height;
            } else if (ctx->width > 0 && ctx->height > 0) {
                *width = ctx->width;
                *height = ctx->height;
            }
        }
        avcodec_free_context(&ctx);
        if (parser) av_parser_close(parser);
    }

    void writePkt(AVPacket* p, AVStream* st, AVRational from) {
        if (err != 0 || !headerWritten) return;
        av_packet_rescale_ts(p, from, st->time_base);
        p->stream_index = st->index;
        const int ret = av_write_frame(fmt, p);
        if (ret < 0) failAv(ret, "packet");
    }

    void writeHeldFrame(int64_t durationTicks) {
        if (heldTicks < 0) return;
        AVPacket* p = pkt;
        av_packet_unref(p);
        p->data = heldFrame.data();
        p->size = int(heldFrame.size());
        p->pts = p->dts = heldTicks;
        p->duration = std::max<int64_t>(durationTicks, 1);
        p->flags = heldKey ? AV_PKT_FLAG_KEY : 0;
        videoEndTicks = heldTicks + p->duration;
        writePkt(p, video, kVideoTimeBase);
        p->data = nullptr;
        p->size = 0;
        // The muxer has just written out the fragment before this key frame.
        if (heldKey) flushed();
        heldTicks = -1;
    }

    void encodeAudio(bool all) {
        if (!aac || !headerWritten) return;
        const size_t frameSize = aac->frame_size > 0 ? size_t(aac->frame_size) : 1024;
        size_t at = 0;
        while (err == 0 && (samples.size() - at >= frameSize || (all && at < samples.size()))) {
            const size_t n = std::min(frameSize, samples.size() - at);
            av_frame_unref(frame);
            frame->nb_samples = int(n);
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = kSampleRate;
            av_channel_layout_copy(&frame->ch_layout, &aac->ch_layout);
            if (av_frame_get_buffer(frame, 0) < 0) return fail(ENOMEM, "sound");
            std::memcpy(frame->data[0], samples.data() + at, n * sizeof(float));
            frame->pts = samplesSent;
            samplesSent += int64_t(n);
            at += n;
            if (avcodec_send_frame(aac, frame) < 0) break;
            drainAudio();
        }
        samples.erase(samples.begin(), samples.begin() + ptrdiff_t(at));
        if (all && err == 0 && avcodec_send_frame(aac, nullptr) >= 0) drainAudio();
    }
    void drainAudio() {
        while (err == 0 && avcodec_receive_packet(aac, pkt) == 0) {
            // The encoder's priming packet lies before the first sound, at a negative time. A
            // file whose header is written first cannot carry the edit list that would skip
            // it, and at 0 it would put every sound 128 ms behind its picture: it goes, and the
            // first packet fades the sound in instead.
            if (pkt->pts < 0) {
                av_packet_unref(pkt);
                continue;
            }
            writePkt(pkt, audio, aac->time_base);
            av_packet_unref(pkt);
        }
    }

    // A subtitle is written as soon as it starts, for a second: the muxer ends it earlier
    // when the file ends, and writes an empty one into a gap.
    void writeText(int64_t startTicks, const std::string& text, int64_t durationTicks) {
        if (startTicks < textEndTicks && !text.empty()) return;
        // A mov_text sample: the text's length (16 bits, big-endian), then the text.
        const size_t n = std::min<size_t>(text.size(), 0xFFFF);
        std::vector<uint8_t> sample(2 + n);
        sample[0] = uint8_t(n >> 8);
        sample[1] = uint8_t(n);
        std::memcpy(sample.data() + 2, text.data(), n);
        av_packet_unref(pkt);
        pkt->data = sample.data();
        pkt->size = int(sample.size());
        pkt->pts = pkt->dts = startTicks;
        pkt->duration = durationTicks;
        pkt->flags = AV_PKT_FLAG_KEY;
        writePkt(pkt, subtitle, kVideoTimeBase);
        pkt->data = nullptr;
        pkt->size = 0;
        textEndTicks = startTicks + durationTicks;
    }

    void release() {
        if (fmt) {
            avformat_free_context(fmt);
            fmt = nullptr;
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        avcodec_free_context(&aac);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        video = audio = subtitle = nullptr;
        headerWritten = false;
        if (fd >= 0) {
            if (::close(fd) != 0 && err == 0) fail(errno, "close");
            fd = -1;
        }
        heldFrame = {};
        samples = {};
    }
};

Mp4Writer::Mp4Writer() : m(std::make_unique<State>()) {}

Mp4Writer::~Mp4Writer() {
    close();
}

bool Mp4Writer::isOpen() const {
    return m->fd >= 0;
}

int Mp4Writer::error() const {
    return m->err;
}

int Mp4Writer::open(const std::string& name) {
    close();
    *m = State{};
    m->name = name;
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) return errno;
    m->fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m->fd < 0) return errno;
    m->pkt = av_packet_alloc();
    // Without an AAC encoder the file has pictures and subtitles only.
    if (!m->openAudio()) {
        zlog("Mp4Writer %s: no AAC encoder, the file has no sound", name.c_str());
        avcodec_free_context(&m->aac);
    }
    if (!m->pkt) {
        m->release();
        ::unlink(name.c_str());
        return ENOMEM;
    }
    return 0;
}

void Mp4Writer::writeVideo(const uint8_t* data, size_t length, bool key, int64_t micros,
                           VideoCodec codec) {
    State& s = *m;
    if (s.fd < 0 || s.err != 0 || !data || length == 0 || length > size_t(INT32_MAX / 2)) return;
    if (!s.headerWritten) {
        s.codec = codec == kCodecH265 ? kCodecH265 : kCodecH264;
        // Nothing before the first key frame can be shown.
        if (!key || !s.writeHeader(data, length)) return;
    }
    int64_t ticks = std::max<int64_t>(micros, 0) * 9 / 100;
    // The time line only goes forward: a frame stamped at or before the one before it follows
    // it by one tick.
    if (s.heldTicks >= 0 && ticks <= s.heldTicks) ticks = s.heldTicks + 1;
    if (s.heldTicks < 0 && ticks < s.videoEndTicks) ticks = s.videoEndTicks;
    if (s.heldTicks >= 0) {
        s.lastDuration = ticks - s.heldTicks;
        s.writeHeldFrame(s.lastDuration);
    }
    if (key) {
        // No sound came since the last key frame: silence stands for the pictures' time, so
        // that sound and pictures stay in step.
        const int64_t due = ticks * kSampleRate / kVideoTimeBase.den;
        const int64_t have = s.samplesSent + int64_t(s.samples.size());
        if (s.aac && !s.soundSinceKey && due > have)
            s.samples.resize(s.samples.size() + size_t(due - have), 0.f);
        s.soundSinceKey = false;
        s.encodeAudio(false);
    }
    s.heldFrame.assign(data, data + length);
    s.heldKey = key;
    s.heldTicks = ticks;
}

void Mp4Writer::writeAudio(const uint8_t* data, size_t length) {
    State& s = *m;
    if (s.fd < 0 || s.err != 0 || !s.aac || !data) return;
    if (!s.headerWritten && s.samples.size() + length > kMaxHeldSamples) return;
    s.samples.reserve(s.samples.size() + length);
    for (size_t i = 0; i < length; ++i)
        s.samples.push_back(float(muLawToLinear(data[i])) / 32768.f);
    s.soundSinceKey = true;
    s.encodeAudio(false);
}

bool Mp4Writer::writeSubtitle(int64_t micros, const std::string& text) {
    State& s = *m;
    if (s.fd < 0 || s.err != 0 || !s.headerWritten) return false;
    s.writeText(std::max<int64_t>(micros, 0) * 9 / 100, text, kVideoTimeBase.den);
    return s.err == 0;
}

void Mp4Writer::close() {
    State& s = *m;
    if (s.fd < 0) return;
    if (s.headerWritten && s.err == 0) {
        s.writeHeldFrame(s.lastDuration);
        s.encodeAudio(true);
        // The last subtitle ends with the pictures.
        if (s.textEndTicks > s.videoEndTicks) s.writeText(s.videoEndTicks, std::string(), 0);
        if (s.err == 0) {
            const int ret = av_write_trailer(s.fmt);
            if (ret < 0) s.failAv(ret, "trailer");
            s.flushed();
        }
    }
    if (s.err != 0) {
        // The fragment being written when the disk failed is cut off: the ones before it play
        // (and a header that did not fit leaves an empty file, not a broken one).
        if (::ftruncate(s.fd, off_t(s.kept)) != 0)
            zlog("Mp4Writer %s: cut back failed: %s", s.name.c_str(), std::strerror(errno));
    }
    s.release();
}

}  // namespace zaq
