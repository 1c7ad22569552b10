// The validity digests: the paths digest, the provider digest file and the exclusion digest
// file with the rules by which the recorded trees serve a scan root.
#include "cache/validitydigests.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "VelLogWrapper.h"
#include "base/checksums.h"
#include "base/coding.h"
#include "base/limits.h"
#include "base/narrowtext.h"
#include "base/strhelpers.h"
#include "corebase.h"
#include "os.h"

namespace {

// Narrow texts are the current locale's conversion into a zero-filled buffer of a path's size,
// at most one byte less converted; text that does not convert gives the empty text.
constexpr size_t kNarrowBytes = kPathChars;

struct NarrowText {
    char bytes[kNarrowBytes] = {0};
    size_t length() const { return strlen(bytes); }
};

void toNarrow(const wchar_t* text, NarrowText& out) {
    toNarrowBuffer(text, out.bytes, kNarrowBytes);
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

void md5OfNarrow(const wchar_t* text, uint8_t digest[16]) {
    NarrowText narrow;
    toNarrow(text, narrow);
    md5Of(narrow.bytes, narrow.length(), digest);
}

// What a tree was built with, as ex_hash records it per root: the exclusions below the root and
// whether its files carry checksums. A tree without checksums has the plain digest of its
// exclusions: 16 zero bytes for none, else the MD5 over every path's narrow text with forward
// slashes, so that C:\a\b and C:/a/b agree. An exclusion that is not recursive is followed by
// kNotRecursive (a character no path holds): it leaves the directories below it in the tree,
// which one that is recursive does not, so the two must not pass for each other. A tree with
// checksums has the MD5 of kWithChecksums followed by the same texts, which no plain digest can
// equal (every resolved exclusion begins with its drive), so that a cache that keeps checksums
// never takes a tree without them for its own.
const char kWithChecksums[] = "**CHECKSUMS**";
const char kNotRecursive[] = "|";
// The record of a root whose build broke off: its tree holds an unknown part of the disk, and
// this value equals no digest of a list.
const char kIncompleteTree[] = "**INCOMPLETE**";

struct TreeDigests {
    std::array<uint8_t, 16> plain{};
    std::array<uint8_t, 16> withChecksums{};
};

void exclusionDigests(const PathEntryList& exclusions, const wchar_t* rootPath, bool throttle,
                      VelLogWrapper* log, const char* className, const char* function,
                      TreeDigests& digests) {
    digests.plain.fill(0);
    Md5Context plain;
    Md5Context checksums;
    md5Init(&plain);
    md5Init(&checksums);
    md5Update(&checksums, kWithChecksums, sizeof(kWithChecksums) - 1);
    for (const PathEntry& entry : exclusions) {
        NarrowText narrow;
        toNarrow(entry.path, narrow);
        for (char* p = narrow.bytes; *p != '\0'; ++p) {
            if (*p == '\\') *p = '/';
        }
        if (log != nullptr) {
            log->traceMAX(__LINE__, __FILE__, function,
                          "%s::%s - md5 update for '%ls' path of '%s'", className, function,
                          rootPath != nullptr ? rootPath : L"", narrow.bytes);
        }
        if (throttle) CpuThreshold::doIteration();
        md5Update(&plain, narrow.bytes, narrow.length());
        md5Update(&checksums, narrow.bytes, narrow.length());
        if (!entry.recursive) {
            md5Update(&plain, kNotRecursive, sizeof(kNotRecursive) - 1);
            md5Update(&checksums, kNotRecursive, sizeof(kNotRecursive) - 1);
        }
    }
    if (!exclusions.empty()) md5Final(&plain, digests.plain.data());
    md5Final(&checksums, digests.withChecksums.data());
}

// Whether a tree whose record holds `stored` serves a query whose exclusions below the tree give
// `query`. A tree with checksums serves a cache that keeps none as well; the other way round its
// files would show zeros for their sums. With wholeTreeServes, a tree walked without exclusions
// serves too: it holds everything, whatever the query leaves out.
bool servesQuery(const std::array<uint8_t, 16>& stored, const TreeDigests& query,
                 bool checksumsKept, bool wholeTreeServes) {
    if (stored == query.withChecksums) return true;
    if (!checksumsKept && stored == query.plain) return true;
    if (!wholeTreeServes) return false;
    static const TreeDigests kWhole = [] {
        TreeDigests digests;
        exclusionDigests({}, nullptr, false, nullptr, nullptr, nullptr, digests);
        return digests;
    }();
    return stored == kWhole.withChecksums || (!checksumsKept && stored == kWhole.plain);
}

std::array<uint8_t, 16> incompleteTreeDigest() {
    std::array<uint8_t, 16> digest{};
    md5Of(kIncompleteTree, sizeof(kIncompleteTree) - 1, digest.data());
    return digest;
}

// The wide form of a key (the inverse of its narrow conversion); empty when it has none.
std::wstring wideKey(const std::string& key) {
    wchar_t buffer[kNarrowBytes];
    if (!toWideBuffer(key.c_str(), buffer, kNarrowBytes)) return std::wstring();
    return std::wstring(buffer);
}

// Where a recorded tree lies against a scan root, both in key form (no trailing separator).
enum class TreePlace { kElsewhere, kSame, kAbove, kBelow };

TreePlace placeOf(const std::wstring& tree, const std::wstring& root, bool caseSensitive) {
    if (tree.empty() || root.empty()) return TreePlace::kElsewhere;
    if (tree.size() == root.size()) {
        return compareText(tree.c_str(), root.c_str(), caseSensitive) == 0 ? TreePlace::kSame
                                                                           : TreePlace::kElsewhere;
    }
    const std::wstring& shorter = tree.size() < root.size() ? tree : root;
    const std::wstring& longer = tree.size() < root.size() ? root : tree;
    if (longer[shorter.size()] != L'\\' ||
        compareN(longer.c_str(), shorter.c_str(), shorter.size(), caseSensitive) != 0) {
        return TreePlace::kElsewhere;
    }
    return &shorter == &tree ? TreePlace::kAbove : TreePlace::kBelow;
}

// A root path in key form (one trailing separator removed), kept wide.
std::wstring wideRoot(const wchar_t* rootPath) {
    std::wstring root = rootPath != nullptr ? rootPath : L"";
    if (!root.empty() && (root.back() == L'/' || root.back() == L'\\')) root.pop_back();
    return root;
}

// The path of a tree root from its key: a drive root gets its backslash back.
std::wstring rootOfKey(const std::wstring& key) {
    return key.size() == 2 && key[1] == L':' ? key + L"\\" : key;
}

}  // namespace

void ValidityDigests::setProvider(const wchar_t* providerName, bool checksumsKept) {
    providerName_ = providerName != nullptr ? providerName : L"";
    checksumsRequested_ = checksumsKept ? 1 : 0;
}

void ValidityDigests::setDirectory(const wchar_t* cachePath) {
    // The digest files sit directly in the cache directory.
    exclusionDigestPath_ = std::wstring(cachePath) + L"\\ex_hash";
    providerDigestPath_ = std::wstring(cachePath) + L"\\pr_hash";
}

// ---- paths digest ----

void ValidityDigests::getMd5OfPaths(const PathEntryList& included, const PathEntryList& excluded,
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
            // An exclusion that is not recursive keeps the folders below it in the answer: the
            // query is another one than with the same exclusion recursive, and one must not be
            // answered without the checks because the other was. (Included paths are walked
            // whole whatever their flags, so theirs play no part.)
            if (!entry.recursive) md5Update(&context, kNotRecursive, sizeof(kNotRecursive) - 1);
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

bool ValidityDigests::readProviderDigest() {
    if (providerDigestPath_.empty()) return false;
    FILE* file = os::openFile(providerDigestPath_.c_str(), "rb");
    providerDigestExact_ = 0;
    if (file == nullptr) return false;
    const bool whole = std::fread(providerDigest_.data(), 16, 1, file) == 1;
    uint8_t beyond = 0;
    providerDigestExact_ = whole && std::fread(&beyond, 1, 1, file) == 0 ? 1 : 0;
    std::fclose(file);
    return whole;
}

bool ValidityDigests::providerDigestCurrent() {
    return providerDigestExact_ != 0 && matchesOwnProvider();
}

bool ValidityDigests::matchesProviderDigest(const wchar_t* providerName) {
    uint8_t digest[16];
    md5OfNarrow(providerName, digest);
    return std::memcmp(digest, providerDigest_.data(), 16) == 0;
}

bool ValidityDigests::writeProviderDigest() {
    md5OfNarrow(providerName_.c_str(), providerDigest_.data());
    if (providerDigestPath_.empty()) return false;
    FILE* file = os::openFile(providerDigestPath_.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(providerDigest_.data(), 16, 1, file) == 1;
    // The block may sit in the stream's buffer until the close.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

// ---- exclusion digests ----

void ValidityDigests::loadMd5File() {
    if (exclusionDigestPath_.empty()) return;
    FILE* file = os::openFile(exclusionDigestPath_.c_str(), "rb");
    if (file == nullptr) return;
    while (!std::feof(file)) {
        uint8_t lengthBytes[4];
        if (std::fread(lengthBytes, 4, 1, file) != 1) break;
        const uint32_t keyLength = decodeFixed32(lengthBytes);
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

void ValidityDigests::updateMd5OfExclude(const PathEntryList& exclusions, const wchar_t* rootPath) {
    TreeDigests digests;
    exclusionDigests(exclusions, rootPath, false, log_, className_, "updateMd5OfExclude", digests);
    ExclusionDigest record;
    record.digest = checksumsRequested_ != 0 ? digests.withChecksums : digests.plain;
    record.stored = 1;
    exclusionDigests_[rootKey(rootPath)] = record;
    log_->traceMAX(__LINE__, __FILE__, "updateMd5OfExclude", "%s::%s - md5 returned: '%s'",
                   className_, "updateMd5OfExclude", hexOf(record.digest.data()).c_str());
    writeMd5File();
}

void ValidityDigests::writeMd5File() {
    if (exclusionDigestPath_.empty()) return;
    FILE* file = os::openFile(exclusionDigestPath_.c_str(), "wb");
    if (file == nullptr) return;
    bool written = true;
    for (const auto& [key, record] : exclusionDigests_) {
        log_->traceMAX(__LINE__, __FILE__, "writeMd5File", "%s::%s - md5 write of '%s'", className_,
                       "writeMd5File", key.c_str());
        if (record.stored != 1) continue;
        uint8_t lengthBytes[4];
        encodeFixed32(lengthBytes, static_cast<uint32_t>(key.size()));
        written = written && std::fwrite(lengthBytes, 4, 1, file) == 1;
        if (!key.empty()) {
            written = written && std::fwrite(key.data(), 1, key.size(), file) == key.size();
        }
        written = written && std::fwrite(record.digest.data(), 16, 1, file) == 1;
    }
    // The records may sit in the stream's buffer until the close.
    written = std::fclose(file) == 0 && written;
    if (!written) {
        // What reached the disk cannot be told from what did not: without the file every root
        // is examined and built anew, which is safe.
        os::deleteFile(exclusionDigestPath_.c_str());
        log_->traceMIN(__LINE__, __FILE__, "writeMd5File",
                       "IMPORTANT: %s::%s - exclusion digests not written to '%ls', removed",
                       className_, "writeMd5File", exclusionDigestPath_.c_str());
    }
}

bool ValidityDigests::compareMd5OfExclude(const PathEntryList& exclusions,
                                          const wchar_t* rootPath) {
    TreeDigests computed;
    exclusionDigests(exclusions, rootPath, true, log_, className_, "compareMd5OfExclude", computed);
    const std::string key = rootKey(rootPath);
    // A root never stored compares against the zero digest and stays out of the file.
    const ExclusionDigest& stored = exclusionDigests_.try_emplace(key).first->second;
    const std::array<uint8_t, 16>& wanted =
        checksumsRequested_ != 0 ? computed.withChecksums : computed.plain;
    log_->traceMAX(__LINE__, __FILE__, "compareMd5OfExclude", "%s::%s - md5 res returned: '%s'",
                   className_, "compareMd5OfExclude", hexOf(wanted.data()).c_str());
    log_->traceMAX(__LINE__, __FILE__, "compareMd5OfExclude",
                   "%s::%s - md5 res for filename '%s': '%s'", className_, "compareMd5OfExclude",
                   key.c_str(), hexOf(stored.digest.data()).c_str());
    return servesQuery(stored.digest, computed, checksumsRequested_ != 0, false);
}

bool ValidityDigests::recordedTreesServe(const wchar_t* rootPath,
                                         const PathEntryList& rootExclusions, bool caseSensitive,
                                         bool extractionExcludes,
                                         const ExclusionsBelow& exclusionsBelow) {
    static const char* const kFunction = "recordedTreesServe";
    const std::string key = rootKey(rootPath);
    const std::wstring root = wideRoot(rootPath);
    // A root whose path has no narrow form has no key of its own: every such root would share
    // the empty one, and with it the record of another tree.
    if (key.empty() && !root.empty()) return false;

    // The records that describe what the cache holds below the root: the root's own (which a
    // drive without letter case may hold in other spellings too), else the nearest tree above
    // it that it was walked as part of; and every tree below it that was built on its own since.
    struct Judged {
        std::string key;
        std::array<uint8_t, 16> digest;
        bool same;
    };
    bool ownRecord = false;
    std::vector<Judged> judged;
    std::optional<Judged> above;
    size_t aboveLength = 0;
    for (const auto& [treeKey, record] : exclusionDigests_) {
        if (record.stored != 1) continue;
        if (treeKey == key) {
            ownRecord = true;  // judged by compareMd5OfExclude, below
            continue;
        }
        const std::wstring tree = wideKey(treeKey);
        switch (placeOf(tree, root, caseSensitive)) {
            case TreePlace::kSame:
                judged.push_back({treeKey, record.digest, true});
                break;
            case TreePlace::kBelow:
                judged.push_back({treeKey, record.digest, false});
                break;
            case TreePlace::kAbove:
                if (tree.size() > aboveLength) {
                    above = Judged{treeKey, record.digest, false};
                    aboveLength = tree.size();
                }
                break;
            case TreePlace::kElsewhere:
                break;
        }
    }
    const bool otherSpelling =
        std::any_of(judged.begin(), judged.end(), [](const Judged& j) { return j.same; });
    if (!ownRecord && !otherSpelling && above) judged.push_back(*above);

    for (const Judged& tree : judged) {
        PathEntryList exclusions;
        if (tree.same) {
            exclusions = rootExclusions;
        } else {
            exclusionsBelow(rootOfKey(wideKey(tree.key)).c_str(), exclusions);
        }
        TreeDigests query;
        exclusionDigests(exclusions, nullptr, true, nullptr, nullptr, nullptr, query);
        // The root's own record must match as it always had to; a tree above or below serves
        // also when it was walked without exclusions, where the answer leaves them out.
        if (!servesQuery(tree.digest, query, checksumsRequested_ != 0,
                         !tree.same && extractionExcludes)) {
            log_->traceMAX(__LINE__, __FILE__, kFunction,
                           "%s::%s - the tree of '%s' was built with other exclusions or "
                           "checksums than '%ls' needs",
                           className_, kFunction, tree.key.c_str(),
                           rootPath != nullptr ? rootPath : L"");
            return false;
        }
    }
    // The root's own record decides as always; so does the zero digest when no tree at all
    // describes the root.
    if (ownRecord || (!otherSpelling && !above)) {
        return compareMd5OfExclude(rootExclusions, rootPath);
    }
    return true;
}

void ValidityDigests::forgetTreesBelow(const wchar_t* rootPath, bool caseSensitive) {
    const std::string key = rootKey(rootPath);
    const std::wstring root = wideRoot(rootPath);
    for (auto it = exclusionDigests_.begin(); it != exclusionDigests_.end();) {
        const TreePlace place = it->first == key ? TreePlace::kElsewhere
                                                 : placeOf(wideKey(it->first), root, caseSensitive);
        if (place == TreePlace::kBelow || place == TreePlace::kSame) {
            it = exclusionDigests_.erase(it);
        } else {
            ++it;
        }
    }
}

void ValidityDigests::markTreeIncomplete(const wchar_t* rootPath) {
    ExclusionDigest record;
    record.digest = incompleteTreeDigest();
    record.stored = 1;
    exclusionDigests_[rootKey(rootPath)] = record;
    writeMd5File();
}
