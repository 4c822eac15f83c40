// The per-frame backup handling: rebuilds a frame's access unit with the live assembler and
// writes it into the slot's AVI file, with the audio collected since the last flush before
// every other key frame, the empty chunks that keep the AVI time line, the progress message,
// and a trial decode that tells the picture size for the AVI headers.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "backup/BackupDialog.h"
#include "backup/backup_writer.h"
#include "backup/manifest.h"
#include "backup/mp4_writer.h"
#include "base/log.h"
#include "protocol/nal_class.h"
#include "session/rtp_payload.h"

namespace zaq {
namespace {

constexpr size_t kFrameBytes = 32u << 20;  // a frame longer than this is dropped
constexpr uint8_t kMuLawSilence = 0x7F;
constexpr uint64_t kMuLawBytesPerSecond = 8000;

int roundUp16(int v) {
    return (v % 16) == 0 ? v : v + 16 - v % 16;
}

}  // namespace

bool BackupDialog::lengthCheck(int slot, uint32_t length) {
    bool stop = false;
    bool full;
    {
        // The check may set cmd, which the composer reads under this lock.
        std::lock_guard<std::mutex> lock(m_sendLock[slot]);
        full = BackupDataLengthCheck(
            m_backupParam[slot], slot, length, [&stop](int) { stop = true; }, m_aviMaxSize);
    }
    if (stop) GET_PARAMETER(slot, ASK_BACKUP);
    if (full) {
        endChannel(slot, m_backupParam[slot].file_error != 0 ? ChannelOutcome::FileError
                                                             : ChannelOutcome::Full);
    }
    // The sender moves on to the next channel at once.
    if (stop) wakeSender();
    return full;
}

namespace {

const std::array<uint8_t, BackupDialog::kAudioBlockBytes>& silenceBlock() {
    static const auto block = [] {
        std::array<uint8_t, BackupDialog::kAudioBlockBytes> b;
        b.fill(kMuLawSilence);
        return b;
    }();
    return block;
}

}  // namespace

void BackupDialog::flushAudio(int slot, bool fill) {
    tBACKUP_PARAM& p = m_backupParam[slot];
    SlotAudio& a = m_slotAudio[size_t(slot)];
    auto writeChunk = [&](const uint8_t* data, size_t length) {
        if (lengthCheck(slot, uint32_t(length))) return false;
        p.Data_Offset =
            BackupDataWrite(p, slot, p.Data_Offset, uint32_t(length), 1, BACKUP_TYPE_AUDIO, data);
        a.written += length;
        return true;
    };
    if (!a.held.empty()) {
        writeChunk(a.held.data(), a.held.size());
        a.held.clear();
        return;
    }
    if (!fill) return;
    // No sound came since the last chunk: silence stands for the time the pictures covered
    // meanwhile, and for no more, so that sound and pictures stay in step.
    const uint64_t due =
        uint64_t(p.backup_FrameCount) * uint64_t(kAviFrameMicros) * kMuLawBytesPerSecond / 1000000u;
    while (due > a.written) {
        const size_t gap = size_t(std::min<uint64_t>(due - a.written, kAudioBlockBytes));
        if (!writeChunk(silenceBlock().data(), gap)) return;
    }
}

bool BackupDialog::openChannelFiles(int slot) {
    tBACKUP_PARAM& p = m_backupParam[slot];
    m_mp4[size_t(slot)].reset();
    if (m_format != BackupFormat::Mp4) return BackupOpenOutputFile(p, slot);
    p.file_error = 0;
    p.file_error_name.clear();
    p.Kept_Offset = p.Kept_Index = p.Kept_Frames = 0;
    // The AVI size limit means nothing here: the offset stays 0, so only a write error
    // refuses a frame.
    p.Data_Offset = 0;
    p.backup_AudioFrameCount = 0;
    auto writer = std::make_unique<Mp4Writer>();
    if (int err = writer->open(p.BackupFileName1)) {
        p.file_error = err;
        p.file_error_name = p.BackupFileName1;
        zlog("BackupOpenOutputFile[%02d] %s: %s", slot, p.BackupFileName1.c_str(),
             std::strerror(err));
        return false;
    }
    m_mp4[size_t(slot)] = std::move(writer);
    m_mp4Second[size_t(slot)] = -1;
    return true;
}

bool BackupDialog::channelFilesOpen(int slot) const {
    return m_backupParam[slot].DataFile1.isOpen() || m_mp4[size_t(slot)];
}

bool BackupDialog::writeVideoMp4(int slot, const uint8_t* data, size_t length, bool key) {
    tBACKUP_PARAM& p = m_backupParam[slot];
    Mp4Writer& w = *m_mp4[size_t(slot)];
    if (lengthCheck(slot, uint32_t(length))) return false;
    const int64_t micros = m_timing[size_t(slot)].totalUs;
    ++p.backup_FrameCount;
    w.writeVideo(data, length, key, micros, VideoCodec(p.CODEC_Type));
    // The recording time of every second of the file, as the SAMI file shows it.
    const int64_t second = micros / 1000000;
    const int64_t dvrSecond = p.tv.tv_sec.load();
    if (second != m_mp4Second[size_t(slot)] && dvrSecond >= 0) {
        const std::string text = SamiTimeText(dvrSecond);
        if (!text.empty() && w.writeSubtitle(second * 1000000, text))
            m_mp4Second[size_t(slot)] = second;
    }
    if (w.error() != 0 && p.file_error == 0) {
        p.file_error = w.error();
        p.file_error_name = p.BackupFileName1;
    }
    return true;
}

void BackupDialog::closeChannelFiles(int slot, bool keep) {
    tBACKUP_PARAM& p = m_backupParam[slot];
    if (auto& w = m_mp4[size_t(slot)]) {
        w->close();
        if (w->error() != 0 && p.file_error == 0) {
            p.file_error = w->error();
            p.file_error_name = p.BackupFileName1;
        }
        w.reset();
        m_slotAudio[size_t(slot)] = {};
        channelFilesFinished(slot, {p.BackupFileName1}, keep);
        return;
    }
    const bool wasOpen = p.DataFile1.isOpen() || p.DataFile2.isOpen();
    // The sound held for the channel goes in before its files are finished.
    if (p.DataFile1.isOpen()) flushAudio(slot, true);
    BackupCloseOutputFile(p, slot);
    m_slotAudio[size_t(slot)] = {};
    if (wasOpen) channelFilesFinished(slot, {p.BackupFileName1, p.BackupFileName2}, keep);
}

void BackupDialog::channelFilesFinished(int slot, const std::vector<std::string>& files,
                                        bool keep) {
    if (files.empty()) return;
    const std::string manifest = ManifestPathFor(files.front());
    // Files about to be deleted get no manifest, and one left by an earlier backup of the same
    // names would list what is no longer there.
    if (keep)
        m_manifests.write(manifest, files);
    else
        m_manifests.remove(manifest);
}

void BackupDialog::appendAudio(int slot, const uint8_t* data, size_t length) {
    if (slot >= 0 && slot < kMaxSlots && m_mp4[size_t(slot)]) {
        m_mp4[size_t(slot)]->writeAudio(data, length);
        return;
    }
    // Sound of a channel whose files are not open (before the DVR's accept, after the stop)
    // belongs to no file.
    if (slot < 0 || slot >= kMaxSlots || !m_backupParam[slot].DataFile1.isOpen()) return;
    SlotAudio& a = m_slotAudio[size_t(slot)];
    // More sound between two key-frame flushes than one chunk holds: write what is held now
    // rather than lose the rest.
    if (!a.held.empty() && a.held.size() + length > kAudioBlockBytes) flushAudio(slot, false);
    a.held.insert(a.held.end(), data, data + length);
}

bool BackupDialog::writeVideo(int slot, const uint8_t* data, size_t length, bool key) {
    tBACKUP_PARAM& p = m_backupParam[slot];
    // Empty chunks first, so that the frame lands at its own time on the AVI time line.
    while (m_pendingMicros[slot] >= kAviFrameMicros) {
        if (lengthCheck(slot, 0)) return false;
        p.Data_Offset = BackupDataWrite(p, slot, p.Data_Offset, 0, 1, BACKUP_TYPE_VIDEO, nullptr);
        m_pendingMicros[slot] -= kAviFrameMicros;
    }
    if (lengthCheck(slot, uint32_t(length))) return false;
    p.Data_Offset = BackupDataWrite(p, slot, p.Data_Offset, uint32_t(length), key ? 0 : 1,
                                    BACKUP_TYPE_VIDEO, data);
    m_pendingMicros[slot] -= kAviFrameMicros;
    p.Total_I_Interval = m_pendingMicros[slot] > 0 ? uint32_t(m_pendingMicros[slot] / 1000) : 0;
    return true;
}

void BackupDialog::rtpPayloadTProc2(int slot, tPAYLOAD_BUFFER* list, int count, uint8_t* unitArea) {
    if (slot < 0 || slot >= kMaxSlots) return;
    const uint8_t payloadType = m_payload_type;
    const VideoCodec codec = codecOfPayloadType(payloadType);
    // Every access unit the assembler completes, a whole slice in one packet as much as one
    // rebuilt from fragments, belongs to this frame.
    size_t frameBytes = 0;
    bool tooLong = false;
    if (m_frame.size() < kAssemblyBytes) m_frame.resize(kAssemblyBytes);
    assembleRtpFrame(slot, payloadType, m_find_sps[size_t(slot)], list, count, unitArea,
                     [&](size_t size, bool) {
                         if (tooLong || size > kFrameBytes - frameBytes) {
                             tooLong = true;
                             return;
                         }
                         if (m_frame.size() < frameBytes + size) m_frame.resize(frameBytes + size);
                         std::memcpy(m_frame.data() + frameBytes, unitArea, size);
                         frameBytes += size;
                     });
    if (tooLong) {
        zlog("[ ch:%d ] frame over %zu bytes dropped", slot, kFrameBytes);
        return;
    }
    if (frameBytes == 0) return;

    tBACKUP_PARAM& p = m_backupParam[slot];
    int key = 0;
    getCodecType(m_frame.data(), frameBytes, codec, &key);
    p.CODEC_Type = codec;

    bool written;
    if (m_mp4[size_t(slot)]) {
        written = writeVideoMp4(slot, m_frame.data(), frameBytes, key != 0);
    } else {
        if (key && (p.backup_IFrameCount % 2) == 0) flushAudio(slot, true);
        written = writeVideo(slot, m_frame.data(), frameBytes, key != 0);
    }

    if (key) {
        const int64_t d = p.tv.tv_sec.load() - int64_t(p.begin_time);
        double value = double(d);
        if (d > 0) value = double(d) / double(p.total_time) * 100.0;
        if (!std::isfinite(value) || value < 0) value = 0;
        p.backup_IndicatorValue = value;
        // A channel that has ended (a refused frame among them) keeps its own line: a WORK
        // line would hide it.
        if (written && outcome(slot) == ChannelOutcome::None) {
            m_progress[size_t(slot)] = int(std::min(value, 1e6));
            BackupStateMassege(BACKUP_STATE_WORK, slot, int64_t(value));
        }
        ++p.backup_IFrameCount;
    }
    if (p.AVI_width < 1 || p.AVI_height < 1) probeSize(slot, m_frame.data(), frameBytes, codec);
}

void BackupDialog::probeSize(int slot, const uint8_t* data, size_t length, VideoCodec codec) {
    const AVCodec* decoder =
        avcodec_find_decoder(codec == kCodecH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder) {
        if (codec == kCodecH265) zlog("rtpPayLoadTPro2:%d, avcodec2H265 == NULL, error!!!", slot);
        return;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    if (!ctx) {
        if (codec == kCodecH265) zlog("rtpPayLoadTPro2:%d, avctx2H265 == NULL, error!!!", slot);
        return;
    }
    ctx->width = 3840;
    ctx->height = 2160;
    ctx->skip_frame = AVDISCARD_DEFAULT;
    if (codec == kCodecH265) {
        ctx->workaround_bugs = 0;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ctx->flags2 |= AV_CODEC_FLAG2_FAST;
        ctx->err_recognition = AV_EF_CAREFUL;
        ctx->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
        ctx->idct_algo = 0;
    } else {
        ctx->workaround_bugs = FF_BUG_AUTODETECT;
    }
    int opened;
    {
        std::lock_guard<std::recursive_mutex> lock(m_bufferLock);
        opened = avcodec_open2(ctx, decoder, nullptr);
    }
    if (opened < 0) {
        zlog("rtpPayLoadTPro2:%d, avcodec_open(), error!!!", slot);
        avcodec_free_context(&ctx);
        return;
    }
    AVFrame* picture = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // The decoder reads past the end of its input: hand it a padded copy.
    std::vector<uint8_t> padded(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), data, length);
    if (picture && pkt) {
        pkt->data = padded.data();
        pkt->size = int(length);
        bool got = false;
        if (avcodec_send_packet(ctx, pkt) >= 0) {
            got = avcodec_receive_frame(ctx, picture) >= 0;
            if (!got && avcodec_send_packet(ctx, nullptr) >= 0)
                got = avcodec_receive_frame(ctx, picture) >= 0;
        }
        if (got && ctx->width > 0 && ctx->height > 0) {
            tBACKUP_PARAM& p = m_backupParam[slot];
            p.AVI_width = roundUp16(ctx->width);
            p.AVI_height = roundUp16(ctx->height);
            zlog("ch[%02d org[%d=%d] correction[%d=%d]", slot, ctx->width, ctx->height, p.AVI_width,
                 p.AVI_height);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&picture);
    {
        std::lock_guard<std::recursive_mutex> lock(m_bufferLock);
        avcodec_free_context(&ctx);
    }
}

}  // namespace zaq
