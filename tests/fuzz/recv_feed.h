// Feeds a receive-loop input to a session's parse step, read by read, as the loop does after
// each recv on slot 0's connection.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "session/recv_parse.h"

namespace zaq::fuzz {

// `parse(rs)` is the session's parse step for slot 0; feeding stops when it ends the loop.
template <typename ParseFn>
void feedReads(RecvSlot& rs, const std::vector<std::string_view>& reads, ParseFn&& parse) {
    for (std::string_view r : reads) {
        size_t room = rs.makeRoom(r.size());
        if (room == 0) {
            rs.dropAll();
            room = rs.makeRoom(r.size());
        }
        size_t take = std::min(room, r.size());
        std::memcpy(rs.buffer.get() + rs.held, r.data(), take);
        rs.held += uint32_t(take);
        if (parse(rs) == ParseResult::End) return;
    }
}

}  // namespace zaq::fuzz
