// The binary command block carried by GET_PARAMETER requests and replies, and the DVR's answer
// to every command it knows. The block's layout, its codes and each command's fields are in
// sim/sim_protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/connection_info.h"
#include "sim/sim_options.h"
#include "sim/sim_protocol.h"

namespace zaq::sim {

// A received block; reads beyond its end give 0, as for any short block from the network.
struct BlockView {
    const uint8_t* data = nullptr;
    size_t size = 0;

    std::span<const uint8_t> bytes() const { return {data, size}; }
    uint8_t byte(size_t off) const;
    uint32_t le32(size_t off) const;
    bool hasMagic() const;  // the magic at 0 and room for the code byte
};

struct CommandContext {
    const SimOptions& options;
    ConnectionInfo& state;  // the connection's; commands record what they were asked
    int64_t seconds_open;   // age of the connection, reported as live time
};

// The reply block to a request block, header included; empty when the command is unknown (the
// caller then answers without a body). Writes what the command asks into ctx.state.
std::vector<uint8_t> answerCommand(const CommandContext& ctx, const BlockView& request);

// The status record of the keep-alive reply (its layout is in sim/sim_protocol.h).
void encodeStatus(const CommandContext& ctx, uint8_t out[kStatusSize]);

}  // namespace zaq::sim
