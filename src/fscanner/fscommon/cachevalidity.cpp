// The validity digests of the cache: the digest of a query's path lists (kept in memory), the
// digest of the provider that last used the cache directory (pr_hash) and the per-root digests
// of the exclusions a tree was built with (ex_hash).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "VelLogWrapper.h"
#include "cachebase.h"
#include "checksums.h"
#include "corebase.h"
#include "os.h"
#include "strhelpers.h"

namespace {

// Narrow texts are the current locale's conversion into a zero-filled 260-byte buffer, at most
// 259 bytes converted; text that does not convert gives the empty text.
constexpr size_t kNarrowBytes = 260;

struct NarrowText {
    char bytes[kNarrowBytes] = {0};
    size_t length() const { return strlen(bytes); }
};

void toNarrow(const wchar_t* text, NarrowText& out) {
    std::memset(out.bytes, 0, kNarrowBytes);
    if (text == nullptr) return;
    if (std::wcstombs(out.bytes, text, kNarrowBytes - 1) == static_cast<size_t>(-1)) {
        std::memset(out.bytes, 0, kNarrowBytes);
    }
    out.bytes[kNarrowBytes - 1] = '\0';
}

// The key of a root: its narrow text with one trailing separator removed.
std::string rootKey(const wchar_t* rootPath) {
    NarrowText narrow;
    toNarrow(rootPath, narrow);
    std::string key(narrow.bytes);
    if (!key.empty() && (key.back() == '/' || key.back() == '\\')) key.pop_back();
    return key;
}

std::string hexOf(const uint8_t digest[16]) {
    char hex[33];
    md5ToHexNarrow(hex, digest);
    return std::string(hex);
}

void putU32(uint8_t out[4], uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t getU32(const uint8_t in[4]) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void md5OfNarrow(const wchar_t* text, uint8_t digest[16]) {
    NarrowText narrow;
    toNarrow(text, narrow);
    md5Of(narrow.bytes, narrow.length(), digest);
}

// The exclusion digest of a list: 16 zero bytes for none, else the MD5 over every path's narrow
// text with forward slashes, so that C:\a\b and C:/a/b agree.
void exclusionDigest(const PathEntryList& exclusions, const wchar_t* rootPath, bool throttle,
                     VelLogWrapper* log, const char* className, const char* function,
                     std::array<uint8_t, 16>& digest) {
    digest.fill(0);
    if (exclusions.empty()) return;
    Md5Context context;
    md5Init(&context);
    for (const PathEntry& entry : exclusions) {
        NarrowText narrow;
        toNarrow(entry.path, narrow);
        for (char* p = narrow.bytes; *p != '\0'; ++p) {
            if (*p == '\\') *p = '/';
        }
        log->traceMAX(__LINE__, __FILE__, function, "%s::%s - md5 update for '%ls' path of '%s'",
                      className, function, rootPath != nullptr ? rootPath : L"", narrow.bytes);
        if (throttle) CpuThreshold::doIteration();
        md5Update(&context, narrow.bytes, narrow.length());
    }
    md5Final(&context, digest.data());
}

}  // namespace

// ---- paths digest ----

void FS_CacheBase::getMd5OfPaths(const PathEntryList& included, const PathEntryList& excluded,
                                 std::string& out) {
    Md5Context context;
    md5Init(&context);
    bool hashed = true;
    for (const PathEntry& entry : included) {
        const wchar_t* path = entry.path != nullptr ? entry.path : L"";
        // Paths on remote and other media are never served without the checks.
        if (compareNoCaseN(path, L"$remote::", 9) == 0 || compareNoCaseN(path, L"$all::", 6) == 0 ||
            compareNoCaseN(path, L"$other::", 8) == 0) {
            hashed = false;
            break;
        }
        log_->traceMAX(__LINE__, __FILE__, "getMd5OfPaths", "%s::%s - md5 get of '%ls'", className_,
                       "getMd5OfPaths", path);
        NarrowText narrow;
        toNarrow(path, narrow);
        CpuThreshold::doIteration();
        md5Update(&context, narrow.bytes, narrow.length());
    }
    if (hashed) {
        md5Update(&context, "**BREAK**", 9);
        for (const PathEntry& entry : excluded) {
            NarrowText narrow;
            toNarrow(entry.path, narrow);
            md5Update(&context, narrow.bytes, narrow.length());
        }
        uint8_t digest[16];
        md5Final(&context, digest);
        out = hexOf(digest);
    } else {
        out.clear();
    }
    log_->traceMAX(__LINE__, __FILE__, "getMd5OfPaths", "%s::%s - md5 returned: '%s'", className_,
                   "getMd5OfPaths", out.c_str());
}

// ---- provider digest ----

bool FS_CacheBase::readProviderDigest() {
    if (providerDigestPath_ == nullptr) return false;
    FILE* file = os::openFile(providerDigestPath_, "rb");
    if (file == nullptr) return false;
    const bool whole = std::fread(providerDigest_.data(), 16, 1, file) == 1;
    std::fclose(file);
    return whole;
}

bool FS_CacheBase::matchesProviderDigest(const wchar_t* providerName) {
    uint8_t digest[16];
    md5OfNarrow(providerName, digest);
    return std::memcmp(digest, providerDigest_.data(), 16) == 0;
}

bool FS_CacheBase::writeProviderDigest() {
    md5OfNarrow(providerName_, providerDigest_.data());
    if (providerDigestPath_ == nullptr) return false;
    FILE* file = os::openFile(providerDigestPath_, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(providerDigest_.data(), 16, 1, file) == 1;
    // The block may sit in the stream's buffer until the close.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

// ---- exclusion digests ----

void FS_CacheBase::loadMd5File() {
    if (exclusionDigestPath_ == nullptr) return;
    FILE* file = os::openFile(exclusionDigestPath_, "rb");
    if (file == nullptr) return;
    while (!std::feof(file)) {
        uint8_t lengthBytes[4];
        if (std::fread(lengthBytes, 4, 1, file) != 1) break;
        const uint32_t keyLength = getU32(lengthBytes);
        // A key that cannot fit the name buffer is damage, like a file cut short: the records
        // before it stay, nothing after it is trusted.
        if (keyLength >= kNarrowBytes) break;
        char name[kNarrowBytes] = {0};
        if (keyLength > 0 && std::fread(name, 1, keyLength, file) != keyLength) break;
        ExclusionDigest record;
        if (std::fread(record.digest.data(), 16, 1, file) != 1) break;
        record.stored = 1;
        exclusionDigests_[std::string(name)] = record;
    }
    std::fclose(file);
}

void FS_CacheBase::updateMd5OfExclude(const PathEntryList& exclusions, const wchar_t* rootPath) {
    ExclusionDigest record;
    exclusionDigest(exclusions, rootPath, false, log_, className_, "updateMd5OfExclude",
                    record.digest);
    record.stored = 1;
    exclusionDigests_[rootKey(rootPath)] = record;
    log_->traceMAX(__LINE__, __FILE__, "updateMd5OfExclude", "%s::%s - md5 returned: '%s'",
                   className_, "updateMd5OfExclude", hexOf(record.digest.data()).c_str());
    writeMd5File();
}

void FS_CacheBase::writeMd5File() {
    if (exclusionDigestPath_ == nullptr) return;
    FILE* file = os::openFile(exclusionDigestPath_, "wb");
    if (file == nullptr) return;
    for (const auto& [key, record] : exclusionDigests_) {
        log_->traceMAX(__LINE__, __FILE__, "writeMd5File", "%s::%s - md5 write of '%s'", className_,
                       "writeMd5File", key.c_str());
        if (record.stored != 1) continue;
        uint8_t lengthBytes[4];
        putU32(lengthBytes, static_cast<uint32_t>(key.size()));
        std::fwrite(lengthBytes, 4, 1, file);
        if (!key.empty()) std::fwrite(key.data(), 1, key.size(), file);
        std::fwrite(record.digest.data(), 16, 1, file);
    }
    std::fclose(file);
}

bool FS_CacheBase::compareMd5OfExclude(const PathEntryList& exclusions, const wchar_t* rootPath) {
    std::array<uint8_t, 16> computed;
    exclusionDigest(exclusions, rootPath, true, log_, className_, "compareMd5OfExclude", computed);
    const std::string key = rootKey(rootPath);
    // A root never stored compares against the zero digest and stays out of the file.
    const ExclusionDigest& stored = exclusionDigests_.try_emplace(key).first->second;
    log_->traceMAX(__LINE__, __FILE__, "compareMd5OfExclude", "%s::%s - md5 res returned: '%s'",
                   className_, "compareMd5OfExclude", hexOf(computed.data()).c_str());
    log_->traceMAX(__LINE__, __FILE__, "compareMd5OfExclude",
                   "%s::%s - md5 res for filename '%s': '%s'", className_, "compareMd5OfExclude",
                   key.c_str(), hexOf(stored.digest.data()).c_str());
    return stored.digest == computed;
}
