// The validity digests of the cache: the digest of a query's path lists, the digest of the
// provider that last used the cache directory (pr_hash), and the per-root records of what a tree
// was built with (ex_hash: its exclusions and whether its files carry checksums), with the rules
// by which the records of the trees at, above and below a scan root decide whether the cache
// holds everything a query asks for there. One cache object, one query at a time: not
// thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "PathEntry.h"

class VelLogWrapper;

class ValidityDigests {
  public:
    ValidityDigests(VelLogWrapper* log, const char* className) : log_(log), className_(className) {}
    ValidityDigests(const ValidityDigests&) = delete;
    ValidityDigests& operator=(const ValidityDigests&) = delete;
    // The class name that the trace lines begin with.
    void setClassName(const char* className) { className_ = className; }
    // The provider whose digest the cache keeps, and whether the cache keeps checksums (a tree
    // built without them does not serve it).
    void setProvider(const wchar_t* providerName, bool checksumsKept);
    // The cache directory, in which both digest files sit.
    void setDirectory(const wchar_t* cachePath);
    // The ex_hash path; empty before setDirectory.
    const std::wstring& exclusionDigestPath() const { return exclusionDigestPath_; }

    // ---- paths digest ----
    // The hex MD5 of the included and excluded paths; empty when an included path lies on
    // remote or other media (such queries are never served without the checks).
    void getMd5OfPaths(const PathEntryList& included, const PathEntryList& excluded,
                       std::string& out);

    // ---- provider digest ----
    bool readProviderDigest();
    bool matchesProviderDigest(const wchar_t* providerName);
    // Whether the digest that was read is this cache's own provider's.
    bool matchesOwnProvider() { return matchesProviderDigest(providerName_.c_str()); }
    bool writeProviderDigest();
    // Whether the file read last holds exactly this provider's digest: writing it again would
    // store the same bytes.
    bool providerDigestCurrent();

    // ---- exclusion digests ----
    void loadMd5File();
    void updateMd5OfExclude(const PathEntryList& exclusions, const wchar_t* rootPath);
    void writeMd5File();
    bool compareMd5OfExclude(const PathEntryList& exclusions, const wchar_t* rootPath);
    // The query's exclusion list below a tree root, as the pipeline would hand it to a build of
    // that root.
    using ExclusionsBelow = std::function<void(const wchar_t* treeRoot, PathEntryList& out)>;
    // The exclusion check of a scan root whose own exclusion list is rootExclusions: whether the
    // records of the trees at, above (the nearest one, when the root has none of its own) and
    // below the root say that they were built with nothing left out that the query asks for, and
    // with checksums when the cache keeps them. A root that no record describes compares against
    // the zero digest. extractionExcludes: result extraction leaves out the query's exclusions
    // on the root's drive (it does on local drives), so that a tree walked without exclusions
    // serves a query with them.
    bool recordedTreesServe(const wchar_t* rootPath, const PathEntryList& rootExclusions,
                            bool caseSensitive, bool extractionExcludes,
                            const ExclusionsBelow& exclusionsBelow);
    // Forgets the records of the trees below a root (and of other spellings of it where letter
    // case does not count): a rebuild of the root replaced them. The file is written by the
    // update that follows.
    void forgetTreesBelow(const wchar_t* rootPath, bool caseSensitive);
    // Records that the build of a root broke off: nothing below it is trusted until it is rebuilt.
    void markTreeIncomplete(const wchar_t* rootPath);

  private:
    struct ExclusionDigest {
        std::array<uint8_t, 16> digest{};
        uint8_t stored = 0;
    };

    VelLogWrapper* log_;
    const char* className_;
    std::wstring providerName_;
    uint8_t checksumsRequested_ = 0;

    // Exclusion digests by narrow root key, and the ex_hash path.
    std::map<std::string, ExclusionDigest> exclusionDigests_;
    std::wstring exclusionDigestPath_;

    // The provider that last used the cache directory.
    std::wstring providerDigestPath_;
    std::array<uint8_t, 16> providerDigest_{};
    // Whether the last readProviderDigest() found a file of exactly one digest.
    uint8_t providerDigestExact_ = 0;
};
