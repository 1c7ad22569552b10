// Fixed-width little-endian integers in byte buffers: the one codec of every on-disk number of
// the cache (table headers, records, index lists, state files, validity digests).
#pragma once

#include <cstdint>
#include <vector>

inline uint16_t decodeFixed16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t decodeFixed32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t decodeFixed64(const uint8_t* p) {
    return static_cast<uint64_t>(decodeFixed32(p)) |
           (static_cast<uint64_t>(decodeFixed32(p + 4)) << 32);
}

inline void encodeFixed16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void encodeFixed32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

inline void encodeFixed64(uint8_t* p, uint64_t value) {
    encodeFixed32(p, static_cast<uint32_t>(value));
    encodeFixed32(p + 4, static_cast<uint32_t>(value >> 32));
}

// The same numbers appended to a byte vector, for files written as a whole.
inline void appendFixed16(std::vector<uint8_t>& out, uint16_t value) {
    uint8_t bytes[2];
    encodeFixed16(bytes, value);
    out.insert(out.end(), bytes, bytes + 2);
}

inline void appendFixed32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    encodeFixed32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

inline void appendFixed64(std::vector<uint8_t>& out, uint64_t value) {
    uint8_t bytes[8];
    encodeFixed64(bytes, value);
    out.insert(out.end(), bytes, bytes + 8);
}
