// The validity digests: the paths digest of a query, the provider digest file pr_hash and the
// exclusion digest file ex_hash, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "cache_machine.h"
#include "checksums.h"

namespace {

Bytes md5Bytes(const std::string& text) {
    Bytes digest(16);
    md5Of(text.data(), text.size(), digest.data());
    return digest;
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// One ex_hash record.
Bytes record(const std::string& key, const Bytes& digest) {
    return concat({u32le(static_cast<uint32_t>(key.size())), text(key), digest});
}
const Bytes kZeroDigest(16, 0);

std::string hexOf(const Bytes& digest) {
    char hex[33];
    md5ToHexNarrow(hex, digest.data());
    return hex;
}

PathEntryList paths(std::initializer_list<const wchar_t*> list, bool recursive = true) {
    PathEntryList out;
    for (const wchar_t* p : list) out.emplace_back(p, recursive);
    return out;
}

// ---- the paths digest ----

class PathsDigest : public CacheMachine {
  public:
    std::string digest(const PathEntryList& included, const PathEntryList& excluded) {
        std::string out = "unset";
        cache->getMd5OfPaths(included, excluded, out);
        return out;
    }
    std::unique_ptr<FS_Cache2> cache = makeCache();
};

TEST_F(PathsDigest, RemoteAllAndOtherMediaLeaveItEmpty) {
    struct Case {
        PathEntryList included;
        bool empty;
    };
    const Case cases[] = {
        {paths({L"$remote::\\\\server\\share"}), true},
        {paths({L"$ALL::C:\\"}), true},
        {paths({L"$Other::E:\\"}), true},
        {paths({L"C:\\a", L"$all::D:\\"}), true},  // wherever it stands in the list
        {paths({L"$local::C:\\"}), false},
        {paths({L"C:\\a"}), false},
        {paths({L"$remotely::C:\\"}), false},
        {paths({}), false},
    };
    for (const Case& c : cases) {
        const std::string d = digest(c.included, paths({L"C:\\x"}));
        EXPECT_EQ(d.empty(), c.empty) << (c.included.empty() ? "-" : narrow(c.included[0].path));
        if (!c.empty) {
            EXPECT_EQ(d.size(), 32u);
            EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos) << d;
        }
    }
    getVelLogFs()->clearRecentLines();
    digest(paths({L"$remote::\\\\server\\share"}), {});
    EXPECT_TRUE(recentlyTraced("FS_Cache2::getMd5OfPaths - md5 returned: ''"));
}

TEST_F(PathsDigest, TellsListsApartButNotRecursiveFlags) {
    const std::string base = digest(paths({L"C:\\a", L"D:\\"}), paths({L"C:\\a\\tmp"}));
    EXPECT_EQ(base, digest(paths({L"C:\\a", L"D:\\"}, false), paths({L"C:\\a\\tmp"}, false)));
    EXPECT_NE(base, digest(paths({L"D:\\", L"C:\\a"}), paths({L"C:\\a\\tmp"})));
    EXPECT_NE(base, digest(paths({L"C:\\a", L"D:\\"}), {}));
    EXPECT_NE(base, digest(paths({L"c:\\a", L"D:\\"}), paths({L"C:\\a\\tmp"})));
    // The break between the two lists keeps a path from moving across unnoticed.
    EXPECT_NE(digest(paths({L"C:\\a"}), {}), digest({}, paths({L"C:\\a"})));
    EXPECT_EQ(digest(paths({L"C:\\a"}), paths({L"C:\\b"})), hexOf(md5Bytes("C:\\a**BREAK**C:\\b")));
}

// ---- the provider digest ----

class ProviderDigest : public CacheMachine {};

TEST_F(ProviderDigest, HoldsTheDigestOfTheProviderName) {
    auto cache = makeCache();
    ASSERT_TRUE(cache->writeProviderDigest());
    EXPECT_EQ(readBytes(cacheFile("pr_hash")), md5Bytes("provider_remote_cache2"));
    ASSERT_TRUE(cache->readProviderDigest());
    EXPECT_TRUE(cache->matchesProviderDigest(L"provider_remote_cache2"));
    EXPECT_FALSE(cache->matchesProviderDigest(L"provider_remote_cache"));
}

TEST_F(ProviderDigest, ADifferentProviderFailsTheCheckOnce) {
    makeCache(L"provider_other")->writeProviderDigest();

    auto cache = makeCache();
    // The check of the pipeline: read and compare, then write in every case.
    EXPECT_TRUE(cache->readProviderDigest());
    EXPECT_FALSE(cache->matchesProviderDigest(L"provider_remote_cache2"));
    ASSERT_TRUE(cache->writeProviderDigest());

    auto next = makeCache();
    EXPECT_TRUE(next->readProviderDigest());
    EXPECT_TRUE(next->matchesProviderDigest(L"provider_remote_cache2"));
}

TEST_F(ProviderDigest, AMissingOrShortFileCannotBeRead) {
    auto cache = makeCache();
    EXPECT_FALSE(cache->readProviderDigest());
    Bytes shortFile = md5Bytes("provider_remote_cache2");
    shortFile.resize(15);
    writeBytes(cacheFile("pr_hash"), shortFile);
    EXPECT_FALSE(cache->readProviderDigest());
    // A longer file is read by its first 16 bytes.
    writeBytes(cacheFile("pr_hash"), concat({md5Bytes("provider_remote_cache2"), text("x")}));
    EXPECT_TRUE(cache->readProviderDigest());
    EXPECT_TRUE(cache->matchesProviderDigest(L"provider_remote_cache2"));
}

TEST_F(ProviderDigest, WritingFailsWhenTheFileCannotBeMade) {
    fstest::makeDirs(cacheFile("pr_hash"));
    EXPECT_FALSE(makeCache()->writeProviderDigest());
}

// ---- the exclusion digests ----

class ExclusionDigests : public CacheMachine {
  public:
    Bytes file() const { return readBytes(cacheFile("ex_hash")); }
};

TEST_F(ExclusionDigests, FileLayoutOfOneRootWithoutExclusions) {
    makeCache()->updateMd5OfExclude({}, L"C:\\x");
    EXPECT_EQ(file(), concat({Bytes{0x04, 0x00, 0x00, 0x00, 'C', ':', '\\', 'x'}, kZeroDigest}));
}

TEST_F(ExclusionDigests, RecordsInAscendingKeyOrderOnlyStoredOnes) {
    auto cache = makeCache();
    // Looked up only: stays out of the file (but is traced when the file is written).
    EXPECT_TRUE(cache->compareMd5OfExclude({}, L"C:\\c"));
    cache->updateMd5OfExclude(paths({L"C:\\b\\tmp", L"C:\\b\\cache"}), L"C:\\b\\");
    getVelLogFs()->clearRecentLines();
    cache->updateMd5OfExclude({}, L"C:\\a");
    EXPECT_EQ(file(), concat({record("C:\\a", kZeroDigest),
                              record("C:\\b", md5Bytes("C:/b/tmpC:/b/cache"))}));
    EXPECT_TRUE(recentlyTraced("FS_Cache2::writeMd5File - md5 write of 'C:\\c'"));
}

TEST_F(ExclusionDigests, KeysDropOneTrailingSeparatorAndKeepTheirLetterCase) {
    auto cache = makeCache();
    const PathEntryList exclusions = paths({L"C:\\data\\tmp"});
    cache->updateMd5OfExclude(exclusions, L"C:\\data\\");
    EXPECT_TRUE(cache->compareMd5OfExclude(exclusions, L"C:\\data"));
    EXPECT_FALSE(cache->compareMd5OfExclude(exclusions, L"C:/data/")) << "keys are bytes";
    EXPECT_TRUE(cache->compareMd5OfExclude(exclusions, L"C:\\data/"));
    EXPECT_FALSE(cache->compareMd5OfExclude(exclusions, L"C:\\Data"));
    EXPECT_FALSE(cache->compareMd5OfExclude(exclusions, L"C:\\data\\\\"));
    // A drive root is keyed without its backslash.
    cache->updateMd5OfExclude({}, L"C:\\");
    EXPECT_EQ(file(),
              concat({record("C:", kZeroDigest), record("C:\\data", md5Bytes("C:/data/tmp"))}));
}

TEST_F(ExclusionDigests, BackslashesAndSlashesGiveTheSameDigest) {
    auto cache = makeCache();
    cache->updateMd5OfExclude(paths({L"C:\\a\\b"}), L"C:\\r");
    EXPECT_TRUE(cache->compareMd5OfExclude(paths({L"C:/a/b"}, false), L"C:\\r"));
    EXPECT_FALSE(cache->compareMd5OfExclude(paths({L"C:\\a\\b", L"C:\\a\\c"}), L"C:\\r"));
    EXPECT_FALSE(cache->compareMd5OfExclude(paths({L"C:\\A\\b"}), L"C:\\r"));
    getVelLogFs()->clearRecentLines();
    EXPECT_TRUE(cache->compareMd5OfExclude(paths({L"C:\\a\\b"}), L"C:\\r"));
    const std::string hex = hexOf(md5Bytes("C:/a/b"));
    EXPECT_TRUE(
        recentlyTraced("FS_Cache2::compareMd5OfExclude - md5 update for 'C:\\r' path of "
                       "'C:/a/b'"));
    EXPECT_TRUE(recentlyTraced(std::string("FS_Cache2::compareMd5OfExclude - md5 res returned: '") +
                               hex + "'"));
    EXPECT_TRUE(recentlyTraced(
        std::string("FS_Cache2::compareMd5OfExclude - md5 res for filename 'C:\\r': '") + hex +
        "'"));
}

TEST_F(ExclusionDigests, ARootBuiltWithExclusionsFailsWithoutThemUntilRebuilt) {
    auto cache = makeCache();
    EXPECT_TRUE(cache->compareMd5OfExclude({}, L"C:\\new")) << "no entry and no exclusions";
    cache->updateMd5OfExclude(paths({L"C:\\r\\skip"}), L"C:\\r");
    EXPECT_FALSE(cache->compareMd5OfExclude({}, L"C:\\r"));
    cache->updateMd5OfExclude({}, L"C:\\r");
    EXPECT_TRUE(cache->compareMd5OfExclude({}, L"C:\\r"));
    EXPECT_EQ(file(), record("C:\\r", kZeroDigest));
}

TEST_F(ExclusionDigests, ANewObjectLoadsTheFileWhenItCreatesTheCache) {
    const Bytes digestA = md5Bytes("C:/a/x");
    const Bytes digestB = md5Bytes("C:/b/x");
    const std::string longKey(259, 'k');  // the longest key the name buffer holds
    const Bytes longDigest = md5Bytes("C:/k");
    struct Case {
        const char* what;
        Bytes contents;
        bool a, b, longOne;  // which keys are loaded
    };
    const Bytes full = concat({record("C:\\a", digestA), record("C:\\b", digestB)});
    const Case cases[] = {
        {"whole file", full, true, true, false},
        {"cut inside the second digest", Bytes(full.begin(), full.end() - 1), true, false, false},
        {"cut inside the second key", Bytes(full.begin(), full.begin() + 24 + 6), true, false,
         false},
        {"cut inside a key length", concat({record("C:\\a", digestA), Bytes{0x04, 0x00}}), true,
         false, false},
        {"a key of 260 bytes ends the load",
         concat({record("C:\\a", digestA), record(std::string(260, 'k'), longDigest),
                 record("C:\\b", digestB)}),
         true, false, false},
        {"a key length beyond any file",
         concat({record("C:\\a", digestA), u32le(0xFFFFFFFF), record("C:\\b", digestB)}), true,
         false, false},
        {"a key of 259 bytes loads",
         concat({record("C:\\a", digestA), record(longKey, longDigest), record("C:\\b", digestB)}),
         true, true, true},
        {"empty file", Bytes(), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(cacheFile("ex_hash"), c.contents);
        auto cache = makeCache();
        cache->create(0, FS_CACHE_OPEN);  // loads whatever the outcome
        EXPECT_EQ(cache->compareMd5OfExclude(paths({L"C:\\a\\x"}), L"C:\\a"), c.a);
        EXPECT_EQ(cache->compareMd5OfExclude(paths({L"C:\\b\\x"}), L"C:\\b"), c.b);
        EXPECT_EQ(cache->compareMd5OfExclude(paths({L"C:\\k"}), widen(longKey).c_str()), c.longOne);
    }
}

TEST_F(ExclusionDigests, LoadedEntriesAreWrittenBackWithTheNextUpdate) {
    writeBytes(cacheFile("ex_hash"), record("C:\\b", md5Bytes("C:/b/x")));
    auto cache = makeCache();
    cache->create(0, 3);
    cache->updateMd5OfExclude({}, L"C:\\a");
    EXPECT_EQ(file(), concat({record("C:\\a", kZeroDigest), record("C:\\b", md5Bytes("C:/b/x"))}));
}

TEST_F(ExclusionDigests, AFileThatCannotBeWrittenKeepsTheDigestsInMemory) {
    fstest::makeDirs(cacheFile("ex_hash"));
    auto cache = makeCache();
    cache->updateMd5OfExclude(paths({L"C:\\r\\skip"}), L"C:\\r");
    EXPECT_TRUE(cache->compareMd5OfExclude(paths({L"C:\\r\\skip"}), L"C:\\r"));
}

}  // namespace
