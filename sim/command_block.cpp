/*
 * Answers command blocks by looking up the block's code in kCommands and running its fill
 * function, which writes the reply fields and records the request in ctx.state. The fill function
 * gets a zeroed reply of the entry's length and may change that length, as the keep-alive does.
 * answerCommand then stamps the header over the first bytes, so fill functions leave the header
 * alone. encodeStatus builds the status record that the keep-alive reply copies.
 */
#include "sim/command_block.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "sim/sim_wire.h"

namespace zaq::sim {

uint8_t BlockView::byte(size_t off) const {
    return byteAt(bytes(), off);
}

uint32_t BlockView::le32(size_t off) const {
    return le32At(bytes(), off);
}

// The size test keeps the code byte that answerCommand reads next inside the block.
bool BlockView::hasMagic() const {
    return size > kBlockCodeAt && std::memcmp(data, kBlockMagic, sizeof kBlockMagic) == 0;
}

namespace {

// A 20-byte zero-padded text field; at 20 characters there is no terminator.
std::string loginText(const BlockView& b, size_t off) {
    // Stops at the first zero or after kLoginTextSize bytes; reads past a short block give 0, so
    // they end the text.
    std::string text;
    for (size_t i = 0; i < kLoginTextSize && b.byte(off + i) != 0; ++i) {
        text += char(b.byte(off + i));
    }
    return text;
}

bool sameLoginText(const std::string& sent, const std::string& configured) {
    // The configured value is cut to the field size, so a configured 25-character id matches a
    // request carrying its first 20 characters.
    return sent == configured.substr(0, kLoginTextSize);
}

int loginResult(const CommandContext& ctx, const BlockView& ask) {
    const SimOptions& o = ctx.options;
    int result = kResultOk;
    // The id is checked before the password, so a request with both wrong reports kLoginBadId.
    if (o.user_id && !sameLoginText(loginText(ask, kLoginIdAt), *o.user_id)) {
        result = kLoginBadId;
    } else if (o.password && !sameLoginText(loginText(ask, kLoginPasswordAt), *o.password)) {
        result = kLoginBadPassword;
    }
    // A per-channel override replaces whatever the checks gave, including success.
    if (auto it = o.login_result.find(ctx.state.channel); it != o.login_result.end()) {
        result = it->second;
    }
    return result;
}

using Fill = void (*)(const CommandContext& ctx, const BlockView& ask, std::vector<uint8_t>& r);

void fillLogin(const CommandContext& ctx, const BlockView& ask, std::vector<uint8_t>& r) {
    const SimOptions& o = ctx.options;
    int result = loginResult(ctx, ask);
    // Logins are counted and their result recorded even when refused.
    ctx.state.logins++;
    ctx.state.login_result = result;
    // A negative result is stored as its two's-complement byte, e.g. -1 becomes 0xFF.
    r[kReplyResultAt] = uint8_t(int8_t(result));
    if (result < 0) return;  // a refusing DVR tells nothing about itself
    r[kLoginDeviceTypeAt] = uint8_t(o.device_type);
    r[kLoginOemTypeAt] = uint8_t(o.oem_type);
    r[kLoginMaxChannelAt] = uint8_t(o.max_channel);
    r[kLoginUserRightsAt] = uint8_t(o.user_rights);
    putLE16(r, kLoginWebPortAt, o.web_port);
}

void fillKeepAlive(const CommandContext& ctx, const BlockView&, std::vector<uint8_t>& r) {
    // The short forms cut the status record where the block ends.
    r.assign(size_t(ctx.options.keepalive_form), 0);
    uint8_t status[kStatusSize];
    encodeStatus(ctx, status);
    // A form shorter than kStatusAt copies nothing; a longer one copies only what fits, e.g. 8
    // bytes after kStatusAt carry the first 8 status bytes.
    size_t room = r.size() > kStatusAt ? std::min(kStatusSize, r.size() - kStatusAt) : 0;
    std::memcpy(r.data() + kStatusAt, status, room);
}

void fillLiveTransfer(const CommandContext& ctx, const BlockView& ask, std::vector<uint8_t>&) {
    // Any nonzero byte turns video on.
    ctx.state.video = ask.byte(kLiveVideoAt) != 0;
}

void fillAudioTransfer(const CommandContext& ctx, const BlockView& ask, std::vector<uint8_t>&) {
    ctx.state.audio = ask.byte(kAudioOnAt) != 0;
    ctx.state.audio_requests++;
}

void fillPtz(const CommandContext& ctx, const BlockView& ask, std::vector<uint8_t>&) {
    ctx.state.ptz_commands++;
    ctx.state.ptz_cmd = int8_t(ask.byte(kPtzCommandAt));
    ctx.state.ptz_preset = int8_t(ask.byte(kPtzPresetAt));
}

constexpr int64_t kDaySeconds = 86400;

// Bit d - 1 for each recorded day d of the month that starts at `month` (DVR time).
uint32_t dayMaskOf(const SimOptions& o, int64_t month) {
    // Both times are broken down in UTC, so DVR time is treated as UTC here.
    time_t t = time_t(month);
    tm first{};
    gmtime_r(&t, &first);
    uint32_t mask = 0;
    for (int64_t day : o.recorded_days) {
        time_t d = time_t(day);
        tm f{};
        gmtime_r(&d, &f);
        // Day 1 sets bit 0 and day 31 sets bit 30; days from other months are ignored, and repeats
        // set the same bit again.
        if (f.tm_year == first.tm_year && f.tm_mon == first.tm_mon) mask |= 1u << (f.tm_mday - 1);
    }
    return mask;
}

void fillLogDate(const CommandContext& ctx, const BlockView& ask, std::vector<uint8_t>& r) {
    int32_t month = int32_t(ask.le32(kLogDateMonthAt));
    ctx.state.logdate_month = month;
    putLE32(r, kDayMaskAt, dayMaskOf(ctx.options, month));
}

void fillLogInfo(const CommandContext& ctx, const BlockView& ask, std::vector<uint8_t>& r) {
    int32_t day = int32_t(ask.le32(kLogInfoDayAt));
    ctx.state.loginfo_day = day;
    putLE32(r, kDlsBeginAt, uint32_t(ctx.options.dls_begin));
    putLE32(r, kDlsEndAt, uint32_t(ctx.options.dls_end));
    // A recorded day is recorded all day long: every byte of its time line is set.
    int64_t start = day - day % kDaySeconds;
    if (ctx.options.recorded_days.count(start)) {
        std::fill(r.begin() + kTimeLineAt, r.begin() + kTimeLineAt + kTimeLineBytes, 1);
    }
}

void fillSearchTransfer(const CommandContext& ctx, const BlockView& ask, std::vector<uint8_t>&) {
    ctx.state.search_requests++;
    ctx.state.search_begin = int32_t(ask.le32(kSearchBeginAt));
    ctx.state.search_cmd = ask.byte(kSearchCommandAt);
    // A block too short for the whole mask records 0 rather than a partly read value.
    ctx.state.search_mask = ask.size >= kSearchMaskAt + 4 ? ask.le32(kSearchMaskAt) : 0;
    int cmd = ctx.state.search_cmd;
    // A begin of 0 plays without counting as a jump.
    if ((cmd == kSearchPlayOn || cmd == kSearchPlay) && ctx.state.search_begin != 0) {
        ctx.state.search_jumps++;
        ctx.state.search_jump_to = ctx.state.search_begin;
    }
    // search_steps is a net count: a step back cancels a step forward.
    if (cmd == kSearchStepForward) ctx.state.search_steps++;
    if (cmd == kSearchStepBack) ctx.state.search_steps--;
}

void fillChannelName(const CommandContext& ctx, const BlockView&, std::vector<uint8_t>& r) {
    // The title takes the place of the result byte.
    std::string title = titleFor(ctx.options, ctx.state.channel < 0 ? 0 : ctx.state.channel);
    // A title of kTitleSize or more fills the field with no terminator; shorter ones are followed
    // by the reply's zeros.
    std::memcpy(&r[kTitleAt], title.data(), std::min(title.size(), kTitleSize));
}

void fillBackup(const CommandContext& ctx, const BlockView& ask, std::vector<uint8_t>&) {
    // The counter tells a repeated identical request apart from no new request.
    ctx.state.backup_requests++;
    ctx.state.backup_begin = int32_t(ask.le32(kBackupBeginAt));
    ctx.state.backup_end = int32_t(ask.le32(kBackupEndAt));
    ctx.state.backup_connection = int32_t(ask.le32(kBackupConnectionAt));
    ctx.state.backup_cmd = ask.byte(kBackupCommandAt);
}

// The reply stays zero apart from the header.
void fillResultOnly(const CommandContext&, const BlockView&, std::vector<uint8_t>&) {}

struct CommandEntry {
    uint8_t ask;
    uint8_t reply;
    size_t length;  // reply block length, header included
    Fill fill;
};

// clang-format off
const CommandEntry kCommands[] = {
    {kAskLogin,       kReplyLogin,       kLoginReplySize,       fillLogin},
    {kAskKeepAlive,   kReplyKeepAlive,   kKeepAliveLongForm,    fillKeepAlive},  // form by option
    {kAskLive,        kReplyLive,        kResultReplySize,      fillLiveTransfer},
    {kAskSearch,      kReplySearch,      kResultReplySize,      fillSearchTransfer},
    {kAskLogDate,     kReplyLogDate,     kLogDateReplySize,     fillLogDate},
    {kAskLogInfo,     kReplyLogInfo,     kLogInfoReplySize,     fillLogInfo},
    {kAskPtz,         kReplyPtz,         kResultReplySize,      fillPtz},
    {kAskBackup,      kReplyBackup,      kResultReplySize,      fillBackup},
    {kAskAlarmOut,    kReplyAlarmOut,    kResultReplySize,      fillResultOnly},
    {kAskAudio,       kReplyAudio,       kResultReplySize,      fillAudioTransfer},
    {kAskChannelName, kReplyChannelName, kChannelNameReplySize, fillChannelName},
};
// clang-format on

const CommandEntry* findCommand(uint8_t ask) {
    // A linear search; the first entry with the code wins.
    for (const CommandEntry& c : kCommands) {
        if (c.ask == ask) return &c;
    }
    return nullptr;
}

}  // namespace

void encodeStatus(const CommandContext& ctx, uint8_t out[kStatusSize]) {
    const std::span<uint8_t> status(out, kStatusSize);
    // Every byte not set below, the HDD space included, stays 0.
    std::fill(status.begin(), status.end(), 0);
    // A negative age reports 0 and an age past INT32_MAX reports INT32_MAX.
    putLE32(status, kStatusLiveTimeAt,
            uint32_t(std::clamp<int64_t>(ctx.seconds_open, 0, INT32_MAX)));
    status[kStatusVideoAt] = ctx.state.video ? 1 : 0;
    status[kStatusAudioAt] = ctx.state.audio ? 1 : 0;
    putLE32(status, kStatusHddSpaceAt, 0);
    // The secure port is big-endian, unlike the little-endian fields above.
    putBE16(status, kStatusSecurePortAt, ctx.options.secure_web_port);
}

std::vector<uint8_t> answerCommand(const CommandContext& ctx, const BlockView& request) {
    // An empty reply tells the caller to answer without a body.
    if (!request.hasMagic()) return {};
    const CommandEntry* entry = findCommand(request.byte(kBlockCodeAt));
    if (!entry) return {};

    std::vector<uint8_t> reply(entry->length, 0);
    entry->fill(ctx, request, reply);
    // A keep-alive form shorter than the header is grown to the header plus one byte, so the
    // header writes below stay in bounds.
    if (reply.size() < kBlockHeaderSize + 1) reply.resize(kBlockHeaderSize + 1, 0);

    std::memcpy(reply.data(), kBlockMagic, sizeof kBlockMagic);
    // The length is taken after the fill and the resize, so it matches what is actually sent.
    putLE32(reply, kBlockLengthAt, uint32_t(reply.size()));
    reply[kBlockCodeAt] = entry->reply;
    reply[kBlockByte9At] = kReplyByte9;
    reply[kBlockVersionAt] = uint8_t(ctx.options.protocol_version);
    reply[kBlockZeroAt] = 0;
    // The session is read from the request, so a block too short for it echoes 0.
    putLE32(reply, kBlockSessionAt, request.le32(kBlockSessionAt));  // as the client sent it
    return reply;
}

}  // namespace zaq::sim
