// Raw access to the files a test looks into, by native path: whole contents as bytes or text,
// existence, the names in a folder, and the little-endian 32-bit numbers the cache files hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fstest {

using Bytes = std::vector<uint8_t>;

inline Bytes readBytes(const std::string& nativePath) {
    std::ifstream in(nativePath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& nativePath) {
    std::ifstream in(nativePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's contents (creating it when missing).
inline void writeBytes(const std::string& nativePath, const Bytes& bytes) {
    std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Whether something is at the path, following a final link.
inline bool exists(const std::string& nativePath) {
    std::error_code ec;
    return std::filesystem::exists(nativePath, ec);
}

// The names in a folder (not below it), sorted; none when it cannot be read.
inline std::set<std::string> namesIn(const std::string& nativeFolder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(nativeFolder, ec)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

inline uint32_t u32At(const Bytes& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

inline Bytes u32le(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

}  // namespace fstest
