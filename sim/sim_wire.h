// Byte order of the fields the simulated DVR reads and writes: command blocks are little-endian,
// the interleaved framing and RTP/RTCP big-endian. Every field goes through these, at a fixed
// offset; no struct is ever copied to or from the wire.
//
// Reads take what arrived from the network: a field reaching past the end of the received bytes
// reads the missing bytes as 0, as a short block would give them.
//
// Writes go into buffers the DVR sized itself, so a field that does not fit is a fault of the
// DVR's own tables; it stops the process then instead of writing past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace zaq::sim {

inline uint8_t byteAt(std::span<const uint8_t> in, size_t off) {
    return off < in.size() ? in[off] : 0;
}
// Byte `i` of the field at `off`; computed without off + i, which could wrap around.
inline uint8_t fieldByte(std::span<const uint8_t> in, size_t off, size_t i) {
    return off < in.size() && i < in.size() - off ? in[off + i] : 0;
}
inline uint16_t le16At(std::span<const uint8_t> in, size_t off) {
    return uint16_t(fieldByte(in, off, 0) | (fieldByte(in, off, 1) << 8));
}
inline uint32_t le32At(std::span<const uint8_t> in, size_t off) {
    return uint32_t(fieldByte(in, off, 0)) | (uint32_t(fieldByte(in, off, 1)) << 8) |
           (uint32_t(fieldByte(in, off, 2)) << 16) | (uint32_t(fieldByte(in, off, 3)) << 24);
}
inline uint16_t be16At(std::span<const uint8_t> in, size_t off) {
    return uint16_t((fieldByte(in, off, 0) << 8) | fieldByte(in, off, 1));
}
inline uint32_t be32At(std::span<const uint8_t> in, size_t off) {
    return (uint32_t(fieldByte(in, off, 0)) << 24) | (uint32_t(fieldByte(in, off, 1)) << 16) |
           (uint32_t(fieldByte(in, off, 2)) << 8) | uint32_t(fieldByte(in, off, 3));
}

namespace wire_detail {

// The `width` bytes at `off`; stops the process when they are not all inside `out`.
inline uint8_t* field(std::span<uint8_t> out, size_t off, size_t width) {
    if (off > out.size() || out.size() - off < width) {
        std::fprintf(stderr, "zaq-dvr-sim: a %zu-byte field at %zu does not fit %zu bytes\n", width,
                     off, out.size());
        std::abort();
    }
    return out.data() + off;
}

}  // namespace wire_detail

inline void putLE16(std::span<uint8_t> out, size_t off, uint16_t v) {
    uint8_t* p = wire_detail::field(out, off, 2);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void putLE32(std::span<uint8_t> out, size_t off, uint32_t v) {
    uint8_t* p = wire_detail::field(out, off, 4);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void putBE16(std::span<uint8_t> out, size_t off, uint16_t v) {
    uint8_t* p = wire_detail::field(out, off, 2);
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void putBE32(std::span<uint8_t> out, size_t off, uint32_t v) {
    uint8_t* p = wire_detail::field(out, off, 4);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace zaq::sim
