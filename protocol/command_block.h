// The binary command block. A GET_PARAMETER request carries one behind its text header, and
// the DVR answers with a reply block of its own in the reply body. Offsets count from the
// block's first byte; multi-byte fields are little-endian. Readers go through wire::byteAt,
// le16At and le32At, so a field past the bytes that arrived reads as 0.
//
// The client's home of these layouts. The simulated DVR keeps its own tables on purpose, so
// that the two read the blocks independently; it does not include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zaq::cmdblock {

// Every block starts with the same 16-byte header; a reply's result byte follows it.
//
//   0      4        8      9      10        11   12        16
//   +------+--------+------+------+---------+----+---------+--------+--------
//   | ZAQC | length | code | flag | version | 0  | session | result | ...
//   +------+--------+------+------+---------+----+---------+--------+--------
//
//   length   LE32, the whole block, header included
//   code     a CommandCode (protocol/records.h): ASK_* out, REPLY_* and MSG_RTSP_* in
//   flag     2 in the log-info ask, 1 in every other ask
//   version  the protocol version the request is composed for
//   session  LE32, the session number of slot 0
//   result   replies only: signed, 0 accepted, negative refused
constexpr char kMagic[] = "ZAQC";
constexpr size_t kMagicSize = 4;
constexpr size_t kLengthAt = 4;
constexpr size_t kCodeAt = 8;
constexpr size_t kFlagAt = 9;
constexpr size_t kVersionAt = 10;
constexpr size_t kSessionAt = 12;
constexpr size_t kHeaderSize = 16;
constexpr size_t kResultAt = 16;

// Whether `length` bytes at p start with the command block's magic.
inline bool isCommandBlock(const uint8_t* p, size_t length) {
    return length >= kMagicSize && std::memcmp(p, kMagic, kMagicSize) == 0;
}

// --- Asks: the blocks the client sends. Bytes not named here are sent as 0.

// ASK_KEEPALIVE and ASK_CHANNELNAME: the header alone.
constexpr size_t kHeaderOnlySize = kHeaderSize;

// ASK_LOGIN: user ID and password, each zero padded; 20 characters go without a terminator,
// longer ones are cut to 20.
//
//   16                  36                  56
//   +-------------------+-------------------+
//   | user ID (20)      | password (20)     |
//   +-------------------+-------------------+
namespace login_ask {
constexpr size_t kIdAt = 16;
constexpr size_t kPasswordAt = 36;
constexpr size_t kFieldSize = 20;
constexpr size_t kSize = 56;
}  // namespace login_ask

// ASK_LIVETRANSFER (video) and ASK_AUDIOTRANSFER (audio): one on/off byte.
//
//   16    17          20
//   +-----+-----------+
//   | on  | 0         |
//   +-----+-----------+
namespace transfer_ask {
constexpr size_t kOnAt = 16;
constexpr size_t kSize = 20;
}  // namespace transfer_ask

// ASK_SEARCHTRANSFER: 28 bytes below protocol version 8 (tSEARCH_PARAM), 36 bytes from
// version 8 on (tSEARCH_PARAM2, with the channel mask).
//
//   16           20          24    25    26    27    28             32    36
//   +------------+-----------+-----+-----+-----+-----+--------------+-----+
//   | begin_time | end_time  | cmd | b25 | b26 | b27 | channel_mask | 0   |
//   +------------+-----------+-----+-----+-----+-----+--------------+-----+
//
//   below 8:  b25 reserved1, b26 avi_backup, b27 reserved2; the block ends at 28
//   from 8:   b25 is_seek, b26 is_iframe_only, b27 reserved
namespace search_ask {
constexpr int kMaskVersion = 8;  // first protocol version of the 36-byte form
constexpr size_t kBeginAt = 16;
constexpr size_t kEndAt = 20;
constexpr size_t kCmdAt = 24;
constexpr size_t kReserved1At = 25, kAviBackupAt = 26, kReserved2At = 27;  // below version 8
constexpr size_t kIsSeekAt = 25, kIFrameOnlyAt = 26, kReservedAt = 27;     // from version 8
constexpr size_t kChannelMaskAt = 28;
constexpr size_t kSizeBeforeMask = 28;
constexpr size_t kSize = 36;
}  // namespace search_ask

// ASK_LOGDATE (the month asked for) and ASK_LOGINFO (the day asked for): one LE32 time.
//
//   16            20
//   +-------------+
//   | month / day |
//   +-------------+
namespace date_ask {
constexpr size_t kTimeAt = 16;
constexpr size_t kSize = 20;
}  // namespace date_ask

// ASK_PTZCONTROL: the signed PTZ command and the preset number.
//
//   16    17       18          20
//   +-----+--------+-----------+
//   | cmd | preset | 0         |
//   +-----+--------+-----------+
namespace ptz_ask {
constexpr size_t kCmdAt = 16;
constexpr size_t kPresetAt = 17;
constexpr size_t kSize = 20;
}  // namespace ptz_ask

// ASK_BACKUP: the range, the connection and the low byte of the backup command.
//
//   16           20          24              28    29          32
//   +------------+-----------+---------------+-----+-----------+
//   | begin_time | end_time  | connection_id | cmd | 0         |
//   +------------+-----------+---------------+-----+-----------+
namespace backup_ask {
constexpr size_t kBeginAt = 16;
constexpr size_t kEndAt = 20;
constexpr size_t kConnectionAt = 24;
constexpr size_t kCmdAt = 28;
constexpr size_t kSize = 32;
}  // namespace backup_ask

// ASK_ALARMOUT: the alarm output and whether to switch it on.
//
//   16        17     18          20
//   +---------+------+-----------+
//   | channel | onoff| 0         |
//   +---------+------+-----------+
namespace alarm_ask {
constexpr size_t kChannelAt = 16;
constexpr size_t kOnOffAt = 17;
constexpr size_t kSize = 20;
}  // namespace alarm_ask

// --- Replies: the blocks the DVR sends. REPLY_LIVETRANSFER, MSG_RTSP_SEARCHTRANSFER,
// MSG_RTSP_PTZCONTROL, REPLY_BACKUP, REPLY_ALARMOUT and REPLY_AUDIOTRANSFER carry only the
// result.

// REPLY_LOGIN: what the DVR tells of itself (tLOGIN_PARAM); nothing behind a refusal.
//
//   16       17           18         19            20            21    22         24
//   +--------+------------+----------+-------------+-------------+-----+----------+
//   | result | device_type| oem_type | max_channel | user_rights | -   | web_port |
//   +--------+------------+----------+-------------+-------------+-----+----------+
namespace login_reply {
constexpr size_t kDeviceTypeAt = 17;
constexpr size_t kOemTypeAt = 18;
constexpr size_t kMaxChannelAt = 19;
constexpr size_t kUserRightsAt = 20;
constexpr size_t kWebPortAt = 22;  // LE16
}  // namespace login_reply

// REPLY_KEEPALIVE: the DVR's status record (tKEEP_ALIVE) at 20, eight flag bytes in the
// record's order at 24. The block length names the form: 112 bytes carry the whole record and
// the secure web port (big-endian in sslHigh, sslLow); the 36- and 32-byte forms end early,
// and the 32-byte form is read no further than hdd_space. A block of any other length is
// ignored.
//
//   16       20          24    25     26     27     28    29    30     31     32
//   +--------+-----------+-----+------+------+------+-----+-----+------+------+
//   | result | live_time |video|select|sensor|motion|audio|alarm|record|covert|
//   +--------+-----------+-----+------+------+------+-----+-----+------+------+
//   32          36               37        38       39          40
//   +-----------+----------------+---------+--------+-----------+
//   | hdd_space | livestreamtype | sslHigh | sslLow | reserved3 |
//   +-----------+----------------+---------+--------+-----------+
namespace keepalive_reply {
constexpr uint32_t kFullForm = 112;
constexpr uint32_t kForm36 = 36;
constexpr uint32_t kForm32 = 32;
constexpr size_t kLiveTimeAt = 20;  // LE32
constexpr size_t kFlagsAt = 24;
constexpr size_t kFlagCount = 8;
constexpr size_t kHddSpaceAt = 32;  // LE32
constexpr size_t kLiveStreamTypeAt = 36;
constexpr size_t kSslHighAt = 37;
constexpr size_t kSslLowAt = 38;
constexpr size_t kReserved3At = 39;
}  // namespace keepalive_reply

// MSG_RTSP_STORLOGDATE: the recorded days of the month asked for, bit d - 1 for day d.
//
//   16       20         24
//   +--------+----------+
//   | result | day_mask |
//   +--------+----------+
namespace logdate_reply {
constexpr size_t kDayMaskAt = 20;  // LE32
}  // namespace logdate_reply

// MSG_RTSP_STORLOGINFO: the daylight-saving range and the time line of the day asked for
// (kTimeLineSize bytes, protocol/records.h).
//
//   16       20          24        28                   778
//   +--------+-----------+---------+--------------------+
//   | result | dls_begin | dls_end | time line (750)    |
//   +--------+-----------+---------+--------------------+
namespace loginfo_reply {
constexpr size_t kDlsBeginAt = 20;  // LE32
constexpr size_t kDlsEndAt = 24;    // LE32
constexpr size_t kTimeLineAt = 28;
}  // namespace loginfo_reply

// REPLY_CHANNELNAME: the camera title, zero padded, in the result's place; a title of 50
// characters has no terminator.
//
//   16                      66
//   +-----------------------+
//   | title (50)            |
//   +-----------------------+
namespace channelname_reply {
constexpr size_t kTitleAt = 16;
constexpr size_t kTitleSize = 50;
}  // namespace channelname_reply

// --- The motion notice: a block of its own magic that the DVR may send where a reply block
// would come. The client only logs its motion bits.
//
//   0      4                          136           138
//   +------+--------------------------+-------------+-----
//   | ZAQV | ...                      | motion bits | ...
//   +------+--------------------------+-------------+-----
namespace motion_notice {
constexpr char kMagic[] = "ZAQV";
constexpr size_t kMotionAt = 136;  // LE16
}  // namespace motion_notice

inline bool isMotionNotice(const uint8_t* p, size_t length) {
    return length >= kMagicSize && std::memcmp(p, motion_notice::kMagic, kMagicSize) == 0;
}

}  // namespace zaq::cmdblock
