// The validity digests: the paths digest of a query, the provider digest file pr_hash and the
// exclusion digest file ex_hash, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "base/checksums.h"
#include "cache_machine.h"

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
        cache->digests().getMd5OfPaths(included, excluded, out);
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

TEST_F(PathsDigest, TellsListsApartButNotTheRecursiveFlagsOfIncludedPaths) {
    const std::string base = digest(paths({L"C:\\a", L"D:\\"}), paths({L"C:\\a\\tmp"}));
    EXPECT_EQ(base, digest(paths({L"C:\\a", L"D:\\"}, false), paths({L"C:\\a\\tmp"})));
    // An exclusion that is not recursive leaves the folders below it in: another query.
    EXPECT_NE(base, digest(paths({L"C:\\a", L"D:\\"}), paths({L"C:\\a\\tmp"}, false)));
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
    ASSERT_TRUE(cache->digests().writeProviderDigest());
    EXPECT_EQ(readBytes(cacheFile("pr_hash")), md5Bytes("provider_remote_cache2"));
    ASSERT_TRUE(cache->digests().readProviderDigest());
    EXPECT_TRUE(cache->digests().matchesProviderDigest(L"provider_remote_cache2"));
    EXPECT_FALSE(cache->digests().matchesProviderDigest(L"provider_remote_cache"));
}

TEST_F(ProviderDigest, ADifferentProviderFailsTheCheckOnce) {
    makeCache(L"provider_other")->digests().writeProviderDigest();

    auto cache = makeCache();
    // The check of the pipeline: read and compare, then write in every case.
    EXPECT_TRUE(cache->digests().readProviderDigest());
    EXPECT_FALSE(cache->digests().matchesProviderDigest(L"provider_remote_cache2"));
    ASSERT_TRUE(cache->digests().writeProviderDigest());

    auto next = makeCache();
    EXPECT_TRUE(next->digests().readProviderDigest());
    EXPECT_TRUE(next->digests().matchesProviderDigest(L"provider_remote_cache2"));
}

TEST_F(ProviderDigest, AMissingOrShortFileCannotBeRead) {
    auto cache = makeCache();
    EXPECT_FALSE(cache->digests().readProviderDigest());
    Bytes shortFile = md5Bytes("provider_remote_cache2");
    shortFile.resize(15);
    writeBytes(cacheFile("pr_hash"), shortFile);
    EXPECT_FALSE(cache->digests().readProviderDigest());
    // A longer file is read by its first 16 bytes.
    writeBytes(cacheFile("pr_hash"), concat({md5Bytes("provider_remote_cache2"), text("x")}));
    EXPECT_TRUE(cache->digests().readProviderDigest());
    EXPECT_TRUE(cache->digests().matchesProviderDigest(L"provider_remote_cache2"));
}

TEST_F(ProviderDigest, WritingFailsWhenTheFileCannotBeMade) {
    fstest::makeDirs(cacheFile("pr_hash"));
    EXPECT_FALSE(makeCache()->digests().writeProviderDigest());
}

// ---- the exclusion digests ----

class ExclusionDigests : public CacheMachine {
  public:
    Bytes file() const { return readBytes(cacheFile("ex_hash")); }
};

TEST_F(ExclusionDigests, FileLayoutOfOneRootWithoutExclusions) {
    makeCache()->digests().updateMd5OfExclude({}, L"C:\\x");
    EXPECT_EQ(file(), concat({Bytes{0x04, 0x00, 0x00, 0x00, 'C', ':', '\\', 'x'}, kZeroDigest}));
}

TEST_F(ExclusionDigests, RecordsInAscendingKeyOrderOnlyStoredOnes) {
    auto cache = makeCache();
    // Looked up only: stays out of the file (but is traced when the file is written).
    EXPECT_TRUE(cache->digests().compareMd5OfExclude({}, L"C:\\c"));
    cache->digests().updateMd5OfExclude(paths({L"C:\\b\\tmp", L"C:\\b\\cache"}), L"C:\\b\\");
    getVelLogFs()->clearRecentLines();
    cache->digests().updateMd5OfExclude({}, L"C:\\a");
    EXPECT_EQ(file(), concat({record("C:\\a", kZeroDigest),
                              record("C:\\b", md5Bytes("C:/b/tmpC:/b/cache"))}));
    EXPECT_TRUE(recentlyTraced("FS_Cache2::writeMd5File - md5 write of 'C:\\c'"));
}

TEST_F(ExclusionDigests, KeysDropOneTrailingSeparatorAndKeepTheirLetterCase) {
    auto cache = makeCache();
    const PathEntryList exclusions = paths({L"C:\\data\\tmp"});
    cache->digests().updateMd5OfExclude(exclusions, L"C:\\data\\");
    EXPECT_TRUE(cache->digests().compareMd5OfExclude(exclusions, L"C:\\data"));
    EXPECT_FALSE(cache->digests().compareMd5OfExclude(exclusions, L"C:/data/")) << "keys are bytes";
    EXPECT_TRUE(cache->digests().compareMd5OfExclude(exclusions, L"C:\\data/"));
    EXPECT_FALSE(cache->digests().compareMd5OfExclude(exclusions, L"C:\\Data"));
    EXPECT_FALSE(cache->digests().compareMd5OfExclude(exclusions, L"C:\\data\\\\"));
    // A drive root is keyed without its backslash.
    cache->digests().updateMd5OfExclude({}, L"C:\\");
    EXPECT_EQ(file(),
              concat({record("C:", kZeroDigest), record("C:\\data", md5Bytes("C:/data/tmp"))}));
}

TEST_F(ExclusionDigests, BackslashesAndSlashesGiveTheSameDigest) {
    auto cache = makeCache();
    cache->digests().updateMd5OfExclude(paths({L"C:\\a\\b"}), L"C:\\r");
    EXPECT_TRUE(cache->digests().compareMd5OfExclude(paths({L"C:/a/b"}), L"C:\\r"));
    EXPECT_FALSE(cache->digests().compareMd5OfExclude(paths({L"C:\\a\\b", L"C:\\a\\c"}), L"C:\\r"));
    EXPECT_FALSE(cache->digests().compareMd5OfExclude(paths({L"C:\\A\\b"}), L"C:\\r"));
    getVelLogFs()->clearRecentLines();
    EXPECT_TRUE(cache->digests().compareMd5OfExclude(paths({L"C:\\a\\b"}), L"C:\\r"));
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
    EXPECT_TRUE(cache->digests().compareMd5OfExclude({}, L"C:\\new"))
        << "no entry and no exclusions";
    cache->digests().updateMd5OfExclude(paths({L"C:\\r\\skip"}), L"C:\\r");
    EXPECT_FALSE(cache->digests().compareMd5OfExclude({}, L"C:\\r"));
    cache->digests().updateMd5OfExclude({}, L"C:\\r");
    EXPECT_TRUE(cache->digests().compareMd5OfExclude({}, L"C:\\r"));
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
        EXPECT_EQ(cache->digests().compareMd5OfExclude(paths({L"C:\\a\\x"}), L"C:\\a"), c.a);
        EXPECT_EQ(cache->digests().compareMd5OfExclude(paths({L"C:\\b\\x"}), L"C:\\b"), c.b);
        EXPECT_EQ(cache->digests().compareMd5OfExclude(paths({L"C:\\k"}), widen(longKey).c_str()),
                  c.longOne);
    }
}

TEST_F(ExclusionDigests, LoadedEntriesAreWrittenBackWithTheNextUpdate) {
    writeBytes(cacheFile("ex_hash"), record("C:\\b", md5Bytes("C:/b/x")));
    auto cache = makeCache();
    cache->create(0, 3);
    cache->digests().updateMd5OfExclude({}, L"C:\\a");
    EXPECT_EQ(file(), concat({record("C:\\a", kZeroDigest), record("C:\\b", md5Bytes("C:/b/x"))}));
}

TEST_F(ExclusionDigests, AFileThatCannotBeWrittenKeepsTheDigestsInMemory) {
    fstest::makeDirs(cacheFile("ex_hash"));
    auto cache = makeCache();
    cache->digests().updateMd5OfExclude(paths({L"C:\\r\\skip"}), L"C:\\r");
    EXPECT_TRUE(cache->digests().compareMd5OfExclude(paths({L"C:\\r\\skip"}), L"C:\\r"));
}

// ---- what a tree was built with, and whom it serves ----

class TreeRecords : public CacheMachine {
  public:
    // A cache object that keeps checksums or not.
    std::unique_ptr<FS_Cache2> cacheWith(bool checksums) {
        options_.checksumFlags = checksums ? 0xE0 : 0;
        return makeCache();
    }
    // A fresh object that has loaded ex_hash, as one does when it opens the cache.
    std::unique_ptr<FS_Cache2> loadedCacheWith(bool checksums) {
        auto cache = cacheWith(checksums);
        cache->create(0, 3);
        return cache;
    }
    Bytes file() const { return readBytes(cacheFile("ex_hash")); }
};

TEST_F(TreeRecords, FileLayoutOfWhatATreeWasBuiltWith) {
    struct Case {
        const char* what;
        void (*record)(TreeRecords&);
        Bytes digest;  // of the one record, for the key C:\t
    };
    const Case cases[] = {
        {"recursive exclusions: their paths",
         [](TreeRecords& t) {
             t.cacheWith(false)->digests().updateMd5OfExclude(paths({L"C:\\t\\x"}), L"C:\\t");
         },
         md5Bytes("C:/t/x")},
        {"an exclusion that is not recursive is marked",
         [](TreeRecords& t) {
             t.cacheWith(false)->digests().updateMd5OfExclude(paths({L"C:\\t\\x"}, false),
                                                              L"C:\\t");
         },
         md5Bytes("C:/t/x|")},
        {"files with checksums, no exclusions",
         [](TreeRecords& t) { t.cacheWith(true)->digests().updateMd5OfExclude({}, L"C:\\t"); },
         md5Bytes("**CHECKSUMS**")},
        {"files with checksums and exclusions",
         [](TreeRecords& t) {
             t.cacheWith(true)->digests().updateMd5OfExclude(paths({L"C:\\t\\x", L"C:\\t\\y"}),
                                                             L"C:\\t");
         },
         md5Bytes("**CHECKSUMS**C:/t/xC:/t/y")},
        {"a build that broke off",
         [](TreeRecords& t) { t.cacheWith(false)->digests().markTreeIncomplete(L"C:\\t"); },
         md5Bytes("**INCOMPLETE**")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::remove(cacheFile("ex_hash").c_str());
        c.record(*this);
        EXPECT_EQ(file(), record("C:\\t", c.digest));
    }
}

TEST_F(TreeRecords, TheRecordsAtAboveAndBelowARootDecideWhetherItsTreeServes) {
    struct Built {
        const wchar_t* root;
        PathEntryList exclusions;
        bool checksums = false;
    };
    struct Case {
        const char* what;
        std::vector<Built> built;  // in the order the trees were built
        const wchar_t* root;
        PathEntryList queryExclusions;  // all of the query's, on every drive
        bool serves;
        bool checksums = false;  // whether the judging cache keeps them
        bool caseSensitive = false;
        bool local = true;  // whether the answer leaves the query's exclusions out
    };
    const PathEntryList none;
    const Case cases[] = {
        {"no record anywhere, no exclusions", {}, L"C:\\t", none, true},
        {"no record anywhere, with exclusions", {}, L"C:\\t", paths({L"C:\\t\\x"}), false},
        {"its own record, the same exclusions",
         {{L"C:\\t", paths({L"C:\\t\\x"})}},
         L"C:\\t",
         paths({L"C:\\t\\x"}),
         true},
        {"its own record, other exclusions",
         {{L"C:\\t", paths({L"C:\\t\\x"})}},
         L"C:\\t",
         none,
         false},
        {"its own record, built without the exclusions the query makes",
         {{L"C:\\t", none}},
         L"C:\\t",
         paths({L"C:\\t\\x"}),
         false},
        {"walked as part of a tree above built with the query's exclusions",
         {{L"C:\\t", paths({L"C:\\t\\d\\x"})}},
         L"C:\\t\\d",
         paths({L"C:\\t\\d\\x"}),
         true},
        {"walked as part of a tree above that left out what the query asks for",
         {{L"C:\\t", paths({L"C:\\t\\d\\x"})}},
         L"C:\\t\\d",
         none,
         false},
        {"walked as part of a tree above that left out nothing",
         {{L"C:\\t", none}},
         L"C:\\t\\d",
         paths({L"C:\\t\\d\\x"}),
         true},
        // Elsewhere only the build leaves exclusions out: a whole tree has what the query does
        // not want.
        {"on a drive that is not local, a tree above that left out nothing",
         {{L"R:\\t", none}},
         L"R:\\t\\d",
         paths({L"R:\\t\\d\\x"}),
         false,
         false,
         false,
         false},
        {"on a drive that is not local, a tree above built with the query's exclusions",
         {{L"R:\\t", paths({L"R:\\t\\d\\x"})}},
         L"R:\\t\\d",
         paths({L"R:\\t\\d\\x"}),
         true,
         false,
         false,
         false},
        {"walked as part of a drive root's tree",
         {{L"C:\\", paths({L"C:\\t\\x"})}},
         L"C:\\t",
         paths({L"C:\\t\\x"}),
         true},
        {"the nearest tree above decides: whole",
         {{L"C:\\", paths({L"C:\\t\\d\\x"})}, {L"C:\\t", none}},
         L"C:\\t\\d",
         none,
         true},
        {"the nearest tree above decides: with a gap",
         {{L"C:\\", none}, {L"C:\\t", paths({L"C:\\t\\d\\x"})}},
         L"C:\\t\\d",
         none,
         false},
        {"its own record outweighs the trees above",
         {{L"C:\\t", paths({L"C:\\t\\d\\x"})}, {L"C:\\t\\d", none}},
         L"C:\\t\\d",
         none,
         true},
        {"a tree below rebuilt with exclusions the query does not make",
         {{L"C:\\t", none}, {L"C:\\t\\d", paths({L"C:\\t\\d\\x"})}},
         L"C:\\t",
         none,
         false},
        {"a tree below rebuilt with the query's exclusions",
         {{L"C:\\t", paths({L"C:\\t\\d\\x"})}, {L"C:\\t\\d", paths({L"C:\\t\\d\\x"})}},
         L"C:\\t",
         paths({L"C:\\t\\d\\x"}),
         true},
        {"a tree below rebuilt whole",
         {{L"C:\\t", paths({L"C:\\t\\d\\x"})}, {L"C:\\t\\d", none}},
         L"C:\\t",
         paths({L"C:\\t\\d\\x"}),
         true},
        {"a tree below a tree below",
         {{L"C:\\t", none}, {L"C:\\t\\d", none}, {L"C:\\t\\d\\e", paths({L"C:\\t\\d\\e\\x"})}},
         L"C:\\t",
         none,
         false},
        {"a name that only begins like the root is no tree below it",
         {{L"C:\\t", none}, {L"C:\\tx", paths({L"C:\\tx\\y"})}},
         L"C:\\t",
         none,
         true},
        {"another drive", {{L"D:\\t", paths({L"D:\\t\\x"})}}, L"C:\\t", none, true},
        {"a recursive exclusion does not serve one that is not",
         {{L"C:\\t", paths({L"C:\\t\\x"})}},
         L"C:\\t",
         paths({L"C:\\t\\x"}, false),
         false},
        {"another spelling of the root where letter case does not count",
         {{L"C:\\T", paths({L"C:\\T\\x"})}},
         L"C:\\t",
         none,
         false},
        {"another spelling of the root where letter case counts is another tree",
         {{L"C:\\T", paths({L"C:\\T\\x"})}},
         L"C:\\t",
         none,
         true,
         false,
         true},
        {"a tree below in another spelling",
         {{L"C:\\t", none}, {L"C:\\T\\D", paths({L"C:\\T\\D\\x"})}},
         L"C:\\t",
         none,
         false},
        {"a tree without checksums, for a cache that keeps them",
         {{L"C:\\t", none}},
         L"C:\\t",
         none,
         false,
         true},
        {"a tree above without checksums, for a cache that keeps them",
         {{L"C:\\t", none}},
         L"C:\\t\\d",
         none,
         false,
         true},
        {"a tree with checksums, for a cache that keeps them",
         {{L"C:\\t", paths({L"C:\\t\\x"}), true}},
         L"C:\\t",
         paths({L"C:\\t\\x"}),
         true,
         true},
        {"a tree with checksums, for a cache that keeps none",
         {{L"C:\\t", paths({L"C:\\t\\x"}), true}},
         L"C:\\t",
         paths({L"C:\\t\\x"}),
         true},
        {"no record, for a cache that keeps checksums", {}, L"C:\\t", none, false, true},
        // Such names (here a unit that stands for a byte that is no text) all have the same,
        // empty key.
        {"a root whose path has no narrow form",
         {{L"C:\\a\xDCFF", paths({L"C:\\a\xDCFF\\x"})}},
         L"C:\\b\xDCFE",
         none,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::remove(cacheFile("ex_hash").c_str());
        for (const Built& b : c.built) {
            loadedCacheWith(b.checksums)->digests().updateMd5OfExclude(b.exclusions, b.root);
        }
        auto cache = loadedCacheWith(c.checksums);

        // The query's exclusions below a tree root, as the pipeline lists them for a build.
        const ValidityDigests::ExclusionsBelow below = [&c](const wchar_t* treeRoot,
                                                            PathEntryList& out) {
            out.clear();
            const std::wstring root = treeRoot;
            for (const PathEntry& e : c.queryExclusions) {
                const std::wstring path = e.path;
                if (path.size() > root.size() && path.compare(0, root.size(), root) == 0) {
                    out.push_back(e);
                }
            }
        };
        PathEntryList own;
        below(c.root, own);
        EXPECT_EQ(cache->digests().recordedTreesServe(c.root, own, c.caseSensitive, c.local, below),
                  c.serves);
    }
}

TEST_F(TreeRecords, ARebuildForgetsTheTreesBelowAndABrokenBuildTrustsNothingThere) {
    for (const bool caseSensitive : {false, true}) {
        SCOPED_TRACE(caseSensitive ? "letter case counts" : "letter case does not count");
        ::remove(cacheFile("ex_hash").c_str());
        auto cache = cacheWith(false);
        for (const wchar_t* root :
             {L"C:\\t", L"C:\\t\\d", L"C:\\t\\d\\e", L"C:\\tx", L"C:\\T", L"C:\\"}) {
            cache->digests().updateMd5OfExclude(paths({L"C:\\t\\x"}), root);
        }
        cache->digests().forgetTreesBelow(L"C:\\t\\", caseSensitive);
        cache->digests().updateMd5OfExclude({}, L"C:\\t");
        const Bytes x = md5Bytes("C:/t/x");
        const Bytes expected =
            caseSensitive
                ? concat({record("C:", x), record("C:\\T", x), record("C:\\t", kZeroDigest),
                          record("C:\\tx", x)})
                : concat({record("C:", x), record("C:\\t", kZeroDigest), record("C:\\tx", x)});
        EXPECT_EQ(file(), expected);
    }

    // After a build that broke off, neither the root nor anything below it is served, whatever
    // the trees above say; a rebuild of the root serves again.
    ::remove(cacheFile("ex_hash").c_str());
    auto cache = cacheWith(false);
    cache->digests().updateMd5OfExclude({}, L"C:\\");
    cache->digests().markTreeIncomplete(L"C:\\t");
    auto loaded = loadedCacheWith(false);
    const ValidityDigests::ExclusionsBelow none = [](const wchar_t*, PathEntryList& out) {
        out.clear();
    };
    EXPECT_FALSE(loaded->digests().recordedTreesServe(L"C:\\t", {}, false, true, none));
    EXPECT_FALSE(loaded->digests().recordedTreesServe(L"C:\\t\\d", {}, false, true, none));
    EXPECT_FALSE(loaded->digests().recordedTreesServe(L"C:\\", {}, false, true, none));
    EXPECT_TRUE(loaded->digests().recordedTreesServe(L"C:\\u", {}, false, true, none));
    loaded->digests().forgetTreesBelow(L"C:\\t", false);
    loaded->digests().updateMd5OfExclude({}, L"C:\\t");
    EXPECT_TRUE(loaded->digests().recordedTreesServe(L"C:\\t\\d", {}, false, true, none));
}

}  // namespace
