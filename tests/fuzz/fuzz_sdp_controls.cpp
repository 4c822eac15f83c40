// The "control:" lines of a stream description body.
#include <cstring>

#include "session/recv_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zaq::SESSION_DESCRIPTION_PROTOCOL sdp;
    std::memset(&sdp, 0x5A, sizeof sdp);
    zaq::parseSdpControls(data, size, sdp);
    if (sdp.field_count < 0 || sdp.field_count > zaq::kMaxControls) __builtin_trap();
    for (int i = 0; i < sdp.field_count; ++i) {
        // Every control taken is a terminated text of its field.
        if (strnlen(sdp.control[i], zaq::kTextSize) >= zaq::kTextSize) __builtin_trap();
    }
    return 0;
}
