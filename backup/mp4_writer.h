// The MP4 file of one backed-up channel: the H.264 or H.265 access units as the DVR sent them,
// its µ-law sound as AAC, and a mov_text track with the recording time of every second. The
// file is fragmented, a fragment per key frame, and every fragment goes to disk whole as soon
// as it is complete: whatever ends the backup (a stop, a lost connection, a full disk, the
// program killed), the file plays up to its last key frame.
//
// One writer belongs to one thread (the backup receiver). Nothing here trusts the stream: a
// frame before the first key frame, a key frame without parameter sets or a step back of the
// time line are dropped or mended, never written as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/nal_class.h"

namespace zaq {

class Mp4Writer {
  public:
    Mp4Writer();
    ~Mp4Writer();  // closes the file as close() does
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Replaces `name` (mode 0644) with an empty file. 0, or the errno why not (no file is left
    // behind then). The header goes out with the first key frame, whose parameter sets it
    // needs.
    int open(const std::string& name);
    bool isOpen() const;

    // One access unit (Annex B) at `micros` of stream time since the channel's first frame.
    // The first key frame's codec is the file's; frames before it are dropped.
    void writeVideo(const uint8_t* data, size_t length, bool key, int64_t micros, VideoCodec codec);
    // µ-law sound, 8 kHz mono, following the sound before it.
    void writeAudio(const uint8_t* data, size_t length);
    // A subtitle from `micros` on, shown for a second (or up to the next one). False when it
    // was not taken (no picture written yet, or the file failed).
    bool writeSubtitle(int64_t micros, const std::string& text);

    // Finishes and closes the file. After a failed write the file is first cut back to its
    // last whole fragment, so that it still plays. Harmless when closed.
    void close();

    // errno of the first failed write (the file takes nothing more after it), 0 while all is
    // well.
    int error() const;

  private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace zaq
