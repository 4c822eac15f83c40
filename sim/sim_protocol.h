// The binary side of the protocol as this DVR knows it: the interleaved framing on the TCP
// connection, and the command block a GET_PARAMETER request carries and its reply answers.
// Codes, offsets and sizes are the DVR's own. Offsets count from the start of the unit or
// block; LE and BE mark the byte order of multi-byte fields (sim/sim_wire.h reads and writes
// them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zaq::sim {

// --- Interleaved framing -------------------------------------------------------------------
//
//   0     1         2                4
//   | '$' | channel | length (BE 16) | length bytes of RTP or RTCP |
constexpr uint8_t kInterleavedMagic = '$';
constexpr size_t kInterleavedChannelAt = 1;
constexpr size_t kInterleavedLengthAt = 2;
constexpr size_t kInterleavedPrefix = 4;

// --- Command block header ------------------------------------------------------------------
//
//   0      4             8      9    10        11  12             16
//   | ZAQC | length (LE) | code | b9 | version | 0 | session (LE) | payload ... |
//
// length: the whole block, header included. session: the number the client took from a SETUP
// reply; a reply sends back the one its request carried. b9: 1 in every reply of this DVR.
// version: the protocol version this DVR announces.
constexpr char kBlockMagic[4] = {'Z', 'A', 'Q', 'C'};
constexpr size_t kBlockLengthAt = 4;
constexpr size_t kBlockCodeAt = 8;
constexpr size_t kBlockByte9At = 9;
constexpr size_t kBlockVersionAt = 10;
constexpr size_t kBlockZeroAt = 11;
constexpr size_t kBlockSessionAt = 12;
constexpr size_t kBlockHeaderSize = 16;
constexpr uint8_t kReplyByte9 = 1;

// Every reply but the channel name's carries its signed result at 16; 0 is success.
constexpr size_t kReplyResultAt = 16;
constexpr int kResultOk = 0;
constexpr int kLoginBadId = -2;
constexpr int kLoginBadPassword = -3;

// The length of a reply that carries nothing but its result.
constexpr size_t kResultReplySize = 20;

// --- Command codes: what the client asks, and the code of the reply ------------------------
constexpr uint8_t kAskLogin = 16, kReplyLogin = 17;
constexpr uint8_t kAskKeepAlive = 19, kReplyKeepAlive = 20;
constexpr uint8_t kAskLive = 22, kReplyLive = 24;
constexpr uint8_t kAskSearch = 25, kReplySearch = 32;
constexpr uint8_t kAskLogDate = 33, kReplyLogDate = 34;
constexpr uint8_t kAskLogInfo = 35, kReplyLogInfo = 36;
constexpr uint8_t kAskPtz = 37, kReplyPtz = 38;
constexpr uint8_t kAskBackup = 39, kReplyBackup = 40;
constexpr uint8_t kAskAlarmOut = 41, kReplyAlarmOut = 48;
constexpr uint8_t kAskAudio = 49, kReplyAudio = 50;
constexpr uint8_t kAskChannelName = 55, kReplyChannelName = 56;

// --- Login ---------------------------------------------------------------------------------
//
//   ask:    16        36         56
//           | user ID | password |
//
//   reply:  16       17     18    19         20            21  22              24      32
//           | result | type | oem | channels | user rights | 0 | web port (LE) | 0 ... |
//
// The user ID and the password are zero padded, without terminator when they fill their 20
// bytes. A refused login (negative result) leaves the rest of the reply 0.
constexpr size_t kLoginIdAt = 16;
constexpr size_t kLoginPasswordAt = 36;
constexpr size_t kLoginTextSize = 20;
constexpr size_t kLoginDeviceTypeAt = 17;
constexpr size_t kLoginOemTypeAt = 18;
constexpr size_t kLoginMaxChannelAt = 19;
constexpr size_t kLoginUserRightsAt = 20;
constexpr size_t kLoginWebPortAt = 22;
constexpr size_t kLoginReplySize = 32;

// --- Keep-alive ----------------------------------------------------------------------------
//
//   ask:    the header alone (or a GET_PARAMETER without any block)
//   reply:  16       20              40      112
//           | result | status record | 0 ... |
//
// The reply comes in three lengths (forms): 112, and two short ones that cut the status record
// where the block ends (36 keeps its first 16 bytes, 32 its first 12).
constexpr size_t kKeepAliveLongForm = 112;
constexpr size_t kKeepAliveMidForm = 36;
constexpr size_t kKeepAliveShortForm = 32;
constexpr size_t kStatusAt = 20;

// The status record, offsets within the record:
//
//   0                4       5        6        7        8       9       10       11       12
//   | live time (LE) | video | select | sensor | motion | audio | alarm | record | covert |
//   12               16                 17         18        19  20
//   | HDD space (LE) | live stream type | SSL high | SSL low | 0 |
//
// This DVR reports as live time the seconds its connection has been open. The secure web port
// travels big-endian in the two SSL bytes.
constexpr size_t kStatusSize = 20;
constexpr size_t kStatusLiveTimeAt = 0;
constexpr size_t kStatusVideoAt = 4;
constexpr size_t kStatusAudioAt = 8;
constexpr size_t kStatusHddSpaceAt = 12;
constexpr size_t kStatusSecurePortAt = 17;

// --- Live video, audio, PTZ ----------------------------------------------------------------
//
//   live ask:   16                        17      20
//               | video on (1) or off (0) | 0 0 0 |
//   audio ask:  16                        17      20
//               | audio on (1) or off (0) | 0 0 0 |
//   PTZ ask:    16        17       18    20
//               | command | preset | 0 0 |
//   replies:    result only
//
// The PTZ command and preset are signed.
constexpr size_t kLiveVideoAt = 16;
constexpr size_t kAudioOnAt = 16;
constexpr size_t kPtzCommandAt = 16;
constexpr size_t kPtzPresetAt = 17;

// --- Search (playback control) -------------------------------------------------------------
//
//   ask:    16           20         24        25      28                  36
//           | begin (LE) | end (LE) | command | flags | channel mask (LE) |
//   reply:  result only
//
// The channel mask comes only in the 36-byte form; the 28-byte form ends with the flags.
// begin: the DVR time to play from; 0 keeps the present position.
constexpr size_t kSearchBeginAt = 16;
constexpr size_t kSearchCommandAt = 24;
constexpr size_t kSearchMaskAt = 28;

// The search command byte.
constexpr uint8_t kSearchPlayOn = 0;  // play at normal speed while already doing so
constexpr uint8_t kSearchPlay = 1;
constexpr uint8_t kSearchRewind = 2;
constexpr uint8_t kSearchForward = 3;
constexpr uint8_t kSearchStepForward = 4;
constexpr uint8_t kSearchStepBack = 5;
constexpr uint8_t kSearchRewind2 = 8;
constexpr uint8_t kSearchRewind4 = 9;
constexpr uint8_t kSearchRewind8 = 10;
constexpr uint8_t kSearchForward2 = 11;
constexpr uint8_t kSearchForward4 = 12;
constexpr uint8_t kSearchForward8 = 13;
constexpr uint8_t kSearchRewind16 = 14;
constexpr uint8_t kSearchForward16 = 15;
constexpr uint8_t kSearchRewind32 = 17;
// 16 pauses; like the steps, it leaves the recording standing.

// --- Recorded days of a month, recorded time of a day --------------------------------------
//
//   log date ask:    16           20
//                    | month (LE) |
//   log date reply:  16       20              24
//                    | result | day mask (LE) |
//
//   log info ask:    16         20
//                    | day (LE) |
//   log info reply:  16       20               24             28          778
//                    | result | DLS begin (LE) | DLS end (LE) | time line |
//
// month: the DVR time of the month's first second; day: a DVR time within the day. The day
// mask has bit d - 1 set for each recorded day d. The time line is 750 bytes, non-zero where
// the day is recorded; this DVR records a recorded day all day long.
constexpr size_t kLogDateMonthAt = 16;
constexpr size_t kDayMaskAt = 20;
constexpr size_t kLogDateReplySize = 24;
constexpr size_t kLogInfoDayAt = 16;
constexpr size_t kDlsBeginAt = 20;
constexpr size_t kDlsEndAt = 24;
constexpr size_t kTimeLineAt = 28;
constexpr size_t kTimeLineBytes = 750;
constexpr size_t kLogInfoReplySize = kTimeLineAt + kTimeLineBytes;

// --- Backup --------------------------------------------------------------------------------
//
//   ask:    16           20         24                   28        29      32
//           | begin (LE) | end (LE) | connection ID (LE) | command | 0 0 0 |
//   reply:  result only; with command 1 the recording of the range follows as RTP
constexpr size_t kBackupBeginAt = 16;
constexpr size_t kBackupEndAt = 20;
constexpr size_t kBackupConnectionAt = 24;
constexpr size_t kBackupCommandAt = 28;
constexpr uint8_t kBackupStop = 0;
constexpr uint8_t kBackupStart = 1;

// --- Channel name --------------------------------------------------------------------------
//
//   ask:    the header alone
//   reply:  16                          66
//           | camera title, zero padded |
//
// The title takes the place of the result byte.
constexpr size_t kTitleAt = 16;
constexpr size_t kTitleSize = 50;
constexpr size_t kChannelNameReplySize = kTitleAt + kTitleSize;

static_assert(kLoginPasswordAt == kLoginIdAt + kLoginTextSize);
static_assert(kLoginWebPortAt + 2 <= kLoginReplySize);
static_assert(kStatusAt + kStatusSize <= kKeepAliveLongForm);
static_assert(kDayMaskAt + 4 == kLogDateReplySize);
static_assert(kLogInfoReplySize == 778 && kChannelNameReplySize == 66);

}  // namespace zaq::sim
