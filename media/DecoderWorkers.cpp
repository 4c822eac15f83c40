#include "media/DecoderWorkers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

#include "base/cancel.h"
#include "base/log.h"
#include "media/ChannelView.h"
#include "protocol/nal_class.h"

namespace zaq {
namespace {

// The silence limit is an interval: the monotonic clock, never 0 (0 means no frame yet).
int64_t monotonicSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

// Opens a decoder context with the settings every worker uses; null (logged) when it cannot.
CodecPtr openDecoder(AVCodecID id, int slot, const char* name, std::recursive_mutex& lock) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) {
        zlog("thx_index:%d, avcodec2%s == NULL, error!!!", slot, name);
        return nullptr;
    }
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        zlog("thx_index:%d, avctx2%s == NULL, error!!!", slot, name);
        return nullptr;
    }
    ctx->width = 352;
    ctx->height = 240;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->flags2 |= AV_CODEC_FLAG2_FAST;
    ctx->err_recognition = AV_EF_CAREFUL;
    ctx->error_concealment = 3;
    ctx->workaround_bugs = 0;
    ctx->idct_algo = 0;
    ctx->skip_frame = AVDISCARD_DEFAULT;
    ctx->thread_count = 1;  // one worker per channel already spreads the load over the cores
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        zlog("thx_index:%d, avcodec_open(), error!!!", slot);
        return nullptr;
    }
    return ctx;
}

// The longest a worker waits for a unit before it looks at its stop flag again.
constexpr int kIdleWaitMs = 10;
// Pictures a worker converts into, reused once nobody else holds them: the one being written,
// the slot's newest, the one its view shows and one a paint may still hold, with room to spare.
constexpr size_t kPicturesPerSlot = 6;
// The largest picture a pane may ask for, per side.
constexpr int kMaxTargetSide = 8192;

// The zoom area packed into one atomic word: left, top, right, bottom in 1/65535ths.
constexpr uint64_t kWholeZoom = 0xFFFFFFFFull;  // 0, 0, 65535, 65535
// The smallest zoom area, per side, a fraction of the picture (the panes stop at 8x).
constexpr double kMinZoomSide = 1.0 / 64;

uint64_t packZoom(const QRectF& area) {
    double l = area.left(), t = area.top(), r = area.right(), b = area.bottom();
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b))
        return kWholeZoom;
    l = std::clamp(l, 0.0, 1.0);
    t = std::clamp(t, 0.0, 1.0);
    r = std::clamp(r, 0.0, 1.0);
    b = std::clamp(b, 0.0, 1.0);
    if (r - l < kMinZoomSide || b - t < kMinZoomSide) return kWholeZoom;
    auto q = [](double v) { return uint64_t(std::lround(v * 65535.0)); };
    return q(l) << 48 | q(t) << 32 | q(r) << 16 | q(b);
}

QRectF unpackZoom(uint64_t zoom) {
    auto f = [zoom](int shift) { return double((zoom >> shift) & 0xFFFF) / 65535.0; };
    return QRectF(QPointF(f(48), f(32)), QPointF(f(16), f(0)));
}

// What the scaler reads: a decoded picture, or a part of one (the same pixels, no copy).
struct Planes {
    const uint8_t* data[4] = {};
    int linesize[4] = {};
    int width = 0, height = 0, format = -1;
};

Planes wholeOf(const AVFrame* f) {
    Planes p;
    for (int i = 0; i < 4; ++i) {
        p.data[i] = f->data[i];
        p.linesize[i] = f->linesize[i];
    }
    p.width = f->width;
    p.height = f->height;
    p.format = f->format;
    return p;
}

// The part of the decoded picture `zoom` covers, on the camera's own pixels: the plane
// pointers moved to the area's top-left corner. The corner is kept on whole chroma samples
// (even in luma for 4:2:0) and the sides even, cut to the picture whatever size the camera
// sends now. A picture of a format that cannot be cut this way is shown whole.
Planes zoomedOf(const AVFrame* f, uint64_t zoom) {
    Planes p = wholeOf(f);
    if (zoom == kWholeZoom) return p;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const uint64_t unsupported =
        AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL;
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & unsupported)) return p;
    const QRectF area = unpackZoom(zoom);
    const int alignX = std::max(2, 1 << d->log2_chroma_w);
    const int alignY = std::max(2, 1 << d->log2_chroma_h);
    auto span = [](double lo, double hi, int size, int align, int& from, int& to) {
        from = std::clamp(int(std::floor(lo * size)), 0, size);
        from -= from % align;
        to = std::clamp(int(std::ceil(hi * size)), 0, size);
        to = std::min(size, to + (align - to % align) % align);
        return to - from >= align;
    };
    int x0, x1, y0, y1;
    if (!span(area.left(), area.right(), f->width, alignX, x0, x1) ||
        !span(area.top(), area.bottom(), f->height, alignY, y0, y1)) {
        return p;
    }
    const int planes = av_pix_fmt_count_planes(AVPixelFormat(f->format));
    for (int i = 0; i < planes && i < 4; ++i) {
        if (!f->data[i]) return wholeOf(f);
        // Bytes per sample in this plane; the chroma planes (1 and 2) are subsampled.
        int step = 0;
        for (int c = 0; c < d->nb_components; ++c) {
            if (d->comp[c].plane == i) step = std::max(step, d->comp[c].step);
        }
        if (step <= 0) return wholeOf(f);
        const bool chroma = (i == 1 || i == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        const int x = chroma ? x0 >> d->log2_chroma_w : x0;
        const int y = chroma ? y0 >> d->log2_chroma_h : y0;
        p.data[i] = f->data[i] + ptrdiff_t(y) * f->linesize[i] + ptrdiff_t(x) * step;
    }
    p.width = x1 - x0;
    p.height = y1 - y0;
    return p;
}

// Converts a decoded picture to packed 32-bit RGB, the screen's own format
// (QImage::Format_RGB32), at any size, with the conversion contexts kept while the sizes and the
// format stay.
//
// A 4:2:0 picture that changes size is scaled in its own planes first and then converted at
// the new size: the scaler's planar path and its unscaled colour conversion are vectorised,
// while its scaled RGB output is not, so the two steps cost two thirds of one (0.11 against
// 0.16 ms for 704x480 to 240x232 here).
class Converter {
  public:
    ~Converter() {
        sws_freeContext(m_scale);
        sws_freeContext(m_colour);
        av_frame_free(&m_planes);
    }

    bool convert(const Planes& src, QImage& dst) {
        const int w = src.width, h = src.height, dw = dst.width(), dh = dst.height();
        if (w != m_w || h != m_h || src.format != m_format || dw != m_dw || dh != m_dh) {
            if (!prepare(src, dw, dh)) return false;
        }
        uint8_t* dstData[4] = {dst.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(dst.bytesPerLine()), 0, 0, 0};
        if (!m_scale)
            return sws_scale(m_colour, src.data, src.linesize, 0, h, dstData, dstStride) > 0;
        if (sws_scale(m_scale, src.data, src.linesize, 0, h, m_planes->data, m_planes->linesize) <=
            0)
            return false;
        return sws_scale(m_colour, m_planes->data, m_planes->linesize, 0, dh, dstData, dstStride) >
               0;
    }

  private:
    bool prepare(const Planes& src, int dw, int dh) {
        sws_freeContext(m_scale);
        sws_freeContext(m_colour);
        av_frame_free(&m_planes);
        m_scale = m_colour = nullptr;
        m_w = src.width;
        m_h = src.height;
        m_format = src.format;
        m_dw = dw;
        m_dh = dh;
        const auto format = AVPixelFormat(src.format);
        // Shrinking averages areas (no aliasing on a 16-pane wall, and the cheapest good
        // filter); enlarging interpolates bilinearly.
        const int flags = dw <= m_w && dh <= m_h ? SWS_AREA : SWS_BILINEAR;
        const bool planar420 = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
        if (planar420 && (dw != m_w || dh != m_h)) {
            m_planes = av_frame_alloc();
            if (!m_planes) return fail();
            m_planes->width = dw;
            m_planes->height = dh;
            m_planes->format = format;
            if (av_frame_get_buffer(m_planes, 32) < 0) return fail();
            m_scale =
                sws_getContext(m_w, m_h, format, dw, dh, format, flags, nullptr, nullptr, nullptr);
            m_colour = sws_getContext(dw, dh, format, dw, dh, AV_PIX_FMT_RGB32, flags, nullptr,
                                      nullptr, nullptr);
            return m_scale && m_colour ? true : fail();
        }
        m_colour = sws_getContext(m_w, m_h, format, dw, dh, AV_PIX_FMT_RGB32, flags, nullptr,
                                  nullptr, nullptr);
        return m_colour ? true : fail();
    }
    // Forgets the sizes, so that the next picture tries again.
    bool fail() {
        m_w = m_h = m_dw = m_dh = 0;
        m_format = -1;
        return false;
    }

    SwsContext* m_scale = nullptr;   // 4:2:0 to 4:2:0 at the new size, or null
    SwsContext* m_colour = nullptr;  // to RGB32 (with the scaling when m_scale is null)
    AVFrame* m_planes = nullptr;     // the scaled 4:2:0 picture
    int m_w = 0, m_h = 0, m_format = -1, m_dw = 0, m_dh = 0;
};

// A blank RGB32 picture the scaler may write into. Its vectorised colour conversion works in
// blocks of pixels and may write up to a block past the end of a row: harmless inside the
// picture (the next row overwrites it), but past the last row it would land outside the
// buffer, so the buffer has room to spare after it. Null when memory runs out.
QImage scalerImage(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const qsizetype lineBytes = qsizetype(width) * 4;
    const size_t bytes = size_t(lineBytes) * size_t(height) + size_t(lineBytes) + 256;
    uint8_t* data = new (std::nothrow) uint8_t[bytes];
    if (!data) return {};
    return QImage(
        data, width, height, lineBytes, QImage::Format_RGB32,
        [](void* d) { delete[] static_cast<uint8_t*>(d); }, data);
}

// An image of `pool` that nobody else holds, at `width` x `height`; null when all are held.
// Allocates only while the pool fills and when the size changes.
QImage* freePicture(std::vector<QImage>& pool, int width, int height) {
    for (QImage& image : pool) {
        if (!image.isDetached()) continue;
        // Whoever held it has dropped its reference, and that drop is ordered after whatever
        // it did with the pixels.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (image.width() != width || image.height() != height) image = scalerImage(width, height);
        return image.isNull() ? nullptr : &image;
    }
    if (pool.size() >= kPicturesPerSlot) return nullptr;
    pool.push_back(scalerImage(width, height));
    if (!pool.back().isNull()) return &pool.back();
    pool.pop_back();
    return nullptr;
}

}  // namespace

DecoderWorkers::DecoderWorkers(StreamObject& session, ViewOf viewOf, SecondsClock clock)
    : m_session(session),
      m_viewOf(std::move(viewOf)),
      m_clock(clock ? std::move(clock) : SecondsClock(monotonicSeconds)) {
    for (int i = 0; i < kMaxSlots; ++i) {
        cur_width[i] = cur_height[i] = 0;
        framesDecoded[i] = 0;
        bDecThxStop[i] = 0;
        m_target[i] = 0;
        m_redraw[i] = false;
        m_zoom[i] = kWholeZoom;
    }
}

DecoderWorkers::~DecoderWorkers() {
    stopDecoderThreads(kMaxSlots);
    for (SlotPicture& pic : m_pictures)
        av_frame_free(&pic.decoded);
}

void DecoderWorkers::startDecoderThreads(int count) {
    stopDecoderThreads(count);
    for (int slot = 0; slot < std::min(count, int(kMaxSlots)); ++slot) {
        bDecThxStop[slot] = 0;
        framesDecoded[slot] = 0;
        // The pane's name until the DVR's title comes. Set here, before the receiver starts:
        // a worker that set it itself could start after the title's reply and hide it.
        char name[16];
        snprintf(name, sizeof name, "CH-%d", slot + 1);
        m_session.setChannelName(slot, reinterpret_cast<const uint8_t*>(name), strlen(name));
        decoderThreads[slot] = std::thread([this, slot] { decoderTProc(slot); });
    }
}

void DecoderWorkers::stopDecoderThreads(int count) {
    count = std::min(count, int(kMaxSlots));
    // Every worker tests its flag at least every 10 ms, so flagging all first and joining
    // afterwards ends them together.
    for (int slot = 0; slot < count; ++slot) {
        if (decoderThreads[slot].joinable()) bDecThxStop[slot] = 1;
    }
    for (int slot = 0; slot < count; ++slot) {
        if (!decoderThreads[slot].joinable()) continue;
        decoderThreads[slot].join();
        zlog("stopDecoderThreads ch[%d]", slot);
    }
    zlog("stopDecoderThreads");
}

void DecoderWorkers::setTargetSize(int slot, int width, int height) {
    if (slot < 0 || slot >= kMaxSlots) return;
    if (width <= 0 || height <= 0) width = height = 0;
    width = std::min(width, kMaxTargetSide);
    height = std::min(height, kMaxTargetSide);
    m_target[slot] = uint32_t(width) << 16 | uint32_t(height);
}

void DecoderWorkers::requestRedraw(int slot) {
    if (slot >= 0 && slot < kMaxSlots) m_redraw[slot] = true;
}

void DecoderWorkers::setZoom(int slot, const QRectF& area) {
    if (slot >= 0 && slot < kMaxSlots) m_zoom[slot] = packZoom(area);
}

QRectF DecoderWorkers::zoom(int slot) const {
    return slot >= 0 && slot < kMaxSlots ? unpackZoom(m_zoom[slot]) : QRectF(0, 0, 1, 1);
}

QImage DecoderWorkers::cameraPicture(int slot) {
    if (slot < 0 || slot >= kMaxSlots) return {};
    SlotPicture& pic = m_pictures[size_t(slot)];
    std::lock_guard<std::mutex> lock(pic.lock);
    const AVFrame* decoded = pic.decoded;
    if (!decoded || !decoded->buf[0] || decoded->width <= 0 || decoded->height <= 0) return {};
    QImage image = scalerImage(decoded->width, decoded->height);
    Converter converter;
    if (image.isNull() || !converter.convert(wholeOf(decoded), image)) return {};
    drawTitle(image, pic.title);
    return image;
}

void DecoderWorkers::dropDecoded(int slot) {
    SlotPicture& pic = m_pictures[size_t(slot)];
    std::lock_guard<std::mutex> lock(pic.lock);
    if (pic.decoded) av_frame_unref(pic.decoded);
    pic.image = QImage();
}

uint32_t DecoderWorkers::waitPictures(int ms) {
    std::unique_lock<std::mutex> lock(m_readyLock);
    m_readyWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ready != 0; });
    return std::exchange(m_ready, 0u);
}

void DecoderWorkers::decoderTProc(int slot) {
    pthread_setname_np(pthread_self(), "decoderTProc");
    sleepMs(10);
    zlog("decoderTProc() - %d", slot);
    CodecPtr h264 = openDecoder(AV_CODEC_ID_H264, slot, "H264", m_session.m_bufferLock);
    CodecPtr h265 = openDecoder(AV_CODEC_ID_HEVC, slot, "H265", m_session.m_bufferLock);
    cur_width[slot] = cur_height[slot] = 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> au(512 * 1024);
    _STREAM_MGR mgr;
    SlotPicture& out = m_pictures[size_t(slot)];
    {
        std::lock_guard<std::mutex> lock(out.lock);
        if (!out.decoded) out.decoded = av_frame_alloc();
        if (out.decoded) av_frame_unref(out.decoded);
        out.image = QImage();
    }
    // Only this thread writes `out.decoded` (under the lock), so it reads it without one.
    const AVFrame* decoded = out.decoded;
    const TitleOf titleOf = m_titleOf;
    Converter converter;
    std::vector<QImage> pool;
    pool.reserve(kPicturesPerSlot);
    PaneTitle title;
    int shownW = 0, shownH = 0;       // size of the last picture published
    uint64_t shownZoom = kWholeZoom;  // its zoom area
    uint32_t rtpTime = 0;

    // Converts the decoded picture (the pane's part of it) to the pane's size, titles it and
    // hands it to the renderer.
    auto publish = [&] {
        const uint64_t zoom = m_zoom[slot];
        const uint32_t target = m_target[slot];
        int w = int(target >> 16), h = int(target & 0xFFFF);
        if (w == 0 || h == 0) {
            w = decoded->width;
            h = decoded->height;
        } else {
            // The scaler takes paths three to five times slower for an odd width or height: a
            // pane of odd size gets a picture a pixel wider or taller, and paints all but its
            // last column or row.
            w += w & 1;
            h += h & 1;
        }
        QImage* image = freePicture(pool, w, h);
        if (!image || !converter.convert(zoomedOf(decoded, zoom), *image)) return;
        if (titleOf) {
            titleOf(slot, title);
        } else {
            title.text = m_session.channelName(slot);
        }
        drawTitle(*image, title);
        {
            std::lock_guard<std::mutex> lock(out.lock);
            out.image = *image;
            out.title = title;
            out.rtpTime = rtpTime;
            ++out.serial;
        }
        shownW = w;
        shownH = h;
        shownZoom = zoom;
        {
            std::lock_guard<std::mutex> lock(m_readyLock);
            m_ready |= 1u << slot;
        }
        m_readyWake.notify_one();
    };

    while (!bDecThxStop[slot] && decoded) {
        if (m_session.m_last_errno < 0) {
            zlog("thx_index:%d, decoder thread Cancelled", slot);
            break;
        }
        mgr.channel = slot;
        if (m_session.getVideoData(mgr, au) < 0) {
            int64_t now = m_clock();
            int64_t last = m_session.m_lastFrameTime[slot];
            if (last != 0 && now - last > 30) {
                m_session.m_lastFrameTime[slot] = now;
                if (ChannelView* view = m_viewOf(slot)) view->setLogo();
                cur_width[slot] = cur_height[slot] = 0;
                dropDecoded(slot);
            }
            mgr.size = 0;
            // A new title, pane size or zoom shows on the picture already decoded, without
            // waiting for the next frame (a paused playback may send none).
            if (decoded->buf[0]) {
                const uint32_t target = m_target[slot];
                const int targetW = int(target >> 16), targetH = int(target & 0xFFFF);
                const bool resized = target != 0 && (targetW + (targetW & 1) != shownW ||
                                                     targetH + (targetH & 1) != shownH);
                const bool zoomed = m_zoom[slot] != shownZoom;
                if (m_redraw[slot].exchange(false) || resized || zoomed) publish();
            }
            // Woken by the next stored unit; the time-out lets the stop flag, the silence
            // rule and a redraw request be seen.
            m_session.waitVideoData(slot, kIdleWaitMs);
            continue;
        }
        AVCodecContext* ctx = mgr.codec == kCodecH265 ? h265.get() : h264.get();
        if (!ctx || !frame || !packet) continue;
        packet->data = au.data();
        packet->size = mgr.size;
        packet->pts = int64_t(uint32_t(mgr.reserved4));  // the frame's RTP timestamp
        // One access unit in, at most one picture out.
        if (avcodec_send_packet(ctx, packet) < 0) continue;
        if (avcodec_receive_frame(ctx, frame) < 0) continue;
        int w = frame->width, h = frame->height;
        if (w <= 0 || h <= 0) {
            av_frame_unref(frame);
            continue;
        }
        cur_width[slot] = w;
        cur_height[slot] = h;
        rtpTime = frame->pts == AV_NOPTS_VALUE ? 0 : uint32_t(frame->pts);
        {
            std::lock_guard<std::mutex> lock(out.lock);
            av_frame_unref(out.decoded);
            av_frame_move_ref(out.decoded, frame);
        }
        m_redraw[slot] = false;
        publish();
        m_session.m_lastFrameTime[slot] = m_clock();
        ++framesDecoded[slot];
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    // The newest picture stays for a snapshot after the session; the next start drops it.
    {
        std::lock_guard<std::recursive_mutex> guard(m_session.m_bufferLock);
        h264.reset();
        h265.reset();
    }
    zlog("decoderTProc end [%d]", slot);
}

}  // namespace zaq
