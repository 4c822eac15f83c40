// Backups served by the simulated DVR. A backup connection that sends ASK_BACKUP with command
// byte 1 gets its channel's recording of the asked range: the channel's picture loop at the
// configured rate as if it had been recorded from the range's start, the channel's tone, and a
// sender report at every second of recording time. The reports end with the range (the client
// notices that its recording time stopped moving); a channel without a recording gets the
// end-marker report instead. Command byte 0 stops the stream at once.
//
// Without a pace the stream goes as fast as the connection takes it. A frame is queued once it
// fits beside what the connection has not written yet within kAheadBytes (or alone into an
// empty queue), so the stream runs ahead of the socket by a bounded amount, no unit is ever
// dropped, and a client that stops reading holds the stream where it is.
#include "sim/backup_feed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/audio_tone.h"
#include "sim/loop_cache.h"
#include "sim/media_feed.h"
#include "sim/rtp_packetizer.h"
#include "sim/sim_protocol.h"

namespace zaq::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBackupKind = 2;  // URL path word "Backup"
constexpr auto kPoll = std::chrono::milliseconds(5);
// Media a backup stream keeps queued ahead of the socket at most (less when the connection's
// media budget is smaller).
constexpr size_t kAheadBytes = 1u << 20;
constexpr uint8_t kPayloadTypeH264 = 96;
constexpr uint8_t kPayloadTypeH265 = 98;
constexpr uint8_t kPayloadTypeMuLaw = 0;
constexpr int64_t kVideoClock = 90000;
constexpr int64_t kAudioPacketsPerSecond = kAudioRate / int64_t(kAudioPacketBytes);

class BackupFeed final : public MediaFeed {
  public:
    BackupFeed(const SimOptions& options, std::unique_ptr<MediaFeed> inner)
        : options_(options), inner_(std::move(inner)), fps_(std::clamp(options.fps, 1, 120)) {}
    ~BackupFeed() override { stop(); }

    void start() override {
        inner_->start();
        stopping_ = false;
        monitor_ = std::thread([this] { monitor(); });
    }
    void stop() override {
        stopping_ = true;
        if (monitor_.joinable()) monitor_.join();
        std::map<const Outlet*, Entry> entries;
        {
            std::lock_guard<std::mutex> lock(mu_);
            entries.swap(entries_);
        }
        for (auto& [key, e] : entries)
            endJob(e);
        inner_->stop();
    }
    void attach(std::shared_ptr<Outlet> outlet) override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            entries_[outlet.get()].outlet = outlet;
        }
        inner_->attach(std::move(outlet));
    }
    void detach(const Outlet* outlet) override {
        Entry e;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = entries_.find(outlet);
            if (it != entries_.end()) {
                e = std::move(it->second);
                entries_.erase(it);
            }
        }
        endJob(e);
        inner_->detach(outlet);
    }
    void setPaused(bool paused) override { inner_->setPaused(paused); }
    bool ready(std::string* error) const override { return inner_->ready(error); }

  private:
    struct Job {
        std::atomic<bool> stop{false};
        std::thread thread;
    };
    struct Entry {
        std::shared_ptr<Outlet> outlet;
        int seen_requests = 0;
        std::unique_ptr<Job> job;
    };

    static void endJob(Entry& e) {
        if (!e.job) return;
        e.job->stop = true;
        if (e.job->thread.joinable()) e.job->thread.join();
        e.job.reset();
    }

    // Watches every backup connection's last request and starts or stops its stream.
    void monitor() {
        while (!stopping_) {
            std::vector<std::unique_ptr<Job>> ended;
            {
                std::lock_guard<std::mutex> lock(mu_);
                for (auto& [key, e] : entries_) {
                    const StreamWants& w = e.outlet->wants;
                    if (w.kind != kBackupKind) continue;
                    const int requests = w.backup_requests;
                    if (requests == e.seen_requests) continue;
                    e.seen_requests = requests;
                    const int cmd = w.backup_cmd;
                    if (cmd == kBackupStop && e.job) {
                        e.job->stop = true;
                        ended.push_back(std::move(e.job));
                    } else if (cmd == kBackupStart && !e.job) {
                        e.job = std::make_unique<Job>();
                        e.job->thread =
                            std::thread(&BackupFeed::stream, this, e.outlet, w.channel.load(),
                                        w.backup_begin.load(), w.backup_end.load(), &e.job->stop);
                    }
                }
            }
            for (auto& job : ended) {
                if (job->thread.joinable()) job->thread.join();
            }
            std::this_thread::sleep_for(kPoll);
        }
    }

    std::shared_ptr<const VideoLoop> loopFor(int channel) const {
        const VideoLoopSpec spec = loopSpecFor(options_, fps_, channel);
        if (auto loop = LoopCache::shared().find(spec)) return loop;
        auto loop = encodeVideoLoop(spec, nullptr, nullptr);
        if (loop) LoopCache::shared().put(loop);
        return loop;
    }

    // One backup stream on one connection. Job thread.
    void stream(std::shared_ptr<Outlet> outlet, int channel, int32_t begin, int32_t end,
                const std::atomic<bool>* stop) {
        Outlet& o = *outlet;
        const int vtrack = std::clamp(o.wants.video_track.load(), 0, 253);
        const int atrack = o.wants.audio_track.load();
        RtpTrack video;
        video.interleaved = uint8_t(vtrack);
        video.payload_type =
            options_.codec == VideoCodec::H265 ? kPayloadTypeH265 : kPayloadTypeH264;
        video.ssrc = 0x42000000u + uint32_t(channel);
        video.gap_every = uint32_t(std::max(0, options_.seq_gap_every));
        RtpTrack audio;
        audio.interleaved = uint8_t(std::clamp(atrack, 0, 253));
        audio.payload_type = kPayloadTypeMuLaw;
        audio.ssrc = 0x43000000u + uint32_t(channel);

        auto endMarker = [&] {
            if (o.queue.pushMedia(senderReport(video, uint64_t(kBackupEndMarker) << 32, 0)))
                o.sent.sender_reports++;
        };
        if (channel < 0 || options_.backup_no_data.count(channel) || end <= begin) {
            endMarker();
            return;
        }
        auto loop = loopFor(channel);
        if (!loop || loop->frames.empty()) {
            endMarker();
            return;
        }
        const std::vector<uint8_t> tone = muLawTone(toneHz(channel));
        const bool withAudio = options_.audio && atrack >= 0 && !tone.empty() &&
                               !options_.backup_no_audio.count(channel);
        int64_t frames = int64_t(end - begin) * fps_;
        if (options_.backup_stop_after_seconds > 0)
            frames = std::min<int64_t>(frames, int64_t(options_.backup_stop_after_seconds) * fps_);
        const int pace = std::max(0, options_.backup_pace_percent);
        const size_t ahead = std::min(kAheadBytes, o.queue.mediaBudget());
        // The connection's packet faults act on one queued unit at a time: with any of them on,
        // every packet is queued by itself, otherwise a frame period goes as one unit.
        const bool perPacket =
            options_.cut_frame > 0 || options_.no_marker > 0 || options_.tiny_every > 0;
        const Clock::time_point t0 = Clock::now();
        int64_t audioTick = 0;
        std::vector<MediaUnit> units;
        for (int64_t k = 0; k < frames && !*stop; ++k) {
            if (pace > 0) {
                auto due =
                    t0 + std::chrono::microseconds(k * 1000000 * 100 / (int64_t(fps_) * pace));
                while (Clock::now() < due && !*stop)
                    std::this_thread::sleep_for(kPoll);
            }
            // What one frame period sends: a sender report at every second of recording, the
            // sound recorded up to the frame's time, then the frame's packets.
            const uint32_t ts = uint32_t(k * kVideoClock / fps_);
            units.clear();
            const bool withReport = k % fps_ == 0;
            if (withReport) {
                const uint32_t seconds = uint32_t(begin + k / fps_) + kNtpUnixOffset;
                units.push_back(senderReport(video, uint64_t(seconds) << 32, ts));
            }
            size_t audioUnits = 0;
            while (withAudio && audioTick * fps_ <= k * kAudioPacketsPerSecond) {
                const size_t at = size_t(audioTick % kAudioPacketsPerSecond) * kAudioPacketBytes;
                units.push_back(rtpUnit(audio, audioTick == 0,
                                        uint32_t(audioTick * kAudioPacketBytes), nullptr, 0,
                                        tone.data() + at, kAudioPacketBytes));
                ++audioUnits;
                ++audioTick;
            }
            const size_t firstVideo = units.size();
            const VideoFrame& frame = loop->frames[size_t(k) % loop->frames.size()];
            packetizeAccessUnit(options_.codec, frame.nals, ts, options_.payload_size, video,
                                units);
            o.sent.sequence_gaps = video.gaps;
            size_t bytes = 0;
            for (const auto& unit : units)
                bytes += unit.size();
            if (!o.queue.waitForMediaRoom(bytes, ahead, *stop, kPoll)) return;

            if (perPacket || bytes > o.queue.mediaBudget()) {
                // Unit by unit, as the faults need; a frame over the whole budget loses what
                // does not fit and counts as skipped.
                bool whole = true;
                for (size_t i = 0; i < units.size(); ++i) {
                    const bool queued = o.queue.pushMedia(std::move(units[i]));
                    if (i >= firstVideo)
                        whole = queued && whole;
                    else if (queued && withReport && i == 0)
                        o.sent.sender_reports++;
                    else if (queued)
                        o.sent.audio_packets++;
                }
                if (whole)
                    o.sent.frames_sent++;
                else
                    o.sent.frames_skipped++;
                continue;
            }
            MediaUnit period;
            period.reserve(bytes);
            for (const auto& unit : units)
                period.insert(period.end(), unit.begin(), unit.end());
            if (o.queue.pushMedia(std::move(period))) {
                if (withReport) o.sent.sender_reports++;
                o.sent.audio_packets += audioUnits;
                o.sent.frames_sent++;
            } else {
                o.sent.frames_skipped++;
            }
        }
    }

    const SimOptions& options_;
    std::unique_ptr<MediaFeed> inner_;
    const int fps_;
    std::atomic<bool> stopping_{false};
    std::thread monitor_;
    std::mutex mu_;
    std::map<const Outlet*, Entry> entries_;  // --- Protected by mu_
};

}  // namespace

std::unique_ptr<MediaFeed> createBackupMediaFeed(const SimOptions& options,
                                                 std::unique_ptr<MediaFeed> inner) {
    return std::make_unique<BackupFeed>(options, std::move(inner));
}

}  // namespace zaq::sim
