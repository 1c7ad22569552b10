// Mapped files as both backends give them: a file's end can be set to any size, its own size
// included, and a closed file leaves no view of it mapped, whatever order its mapping and the
// file itself are let go in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "drive_sandbox.h"
#include "file_bytes.h"
#include "os.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fstream>
#endif

namespace {

using fstest::Bytes;

Bytes patternOf(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// Whether any page of [address, address + length) is still part of this process's address
// space.
bool anyPageMapped(const void* address, size_t length) {
#ifdef _WIN32
    const char* at = static_cast<const char*>(address);
    const char* end = at + length;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(at, &info, sizeof info) == 0) return false;
        if (info.State != MEM_FREE) return true;
        at = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
    return false;
#else
    const uintptr_t from = reinterpret_cast<uintptr_t>(address);
    const uintptr_t to = from + length;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const uintptr_t start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        const uintptr_t stop = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        if (start < to && from < stop) return true;
    }
    return false;
#endif
}

#ifndef _WIN32
// Mappings of the process that show this file (also once it is deleted).
int mappingsOfFile(const std::string& nativePath) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        if (line.find(nativePath) != std::string::npos) ++count;
    }
    return count;
}
#endif

class MappedFileBoth : public ::testing::Test {
  protected:
    std::wstring file() const { return sandbox_.path(L"mapped.dat"); }
    std::string nativeFile() const { return sandbox_.native("mapped.dat").string(); }
    uint64_t sizeOf(os::NativeFile* f) const {
        uint64_t size = ~0ull;
        EXPECT_TRUE(os::fileGetSize(f, &size));
        return size;
    }
    // No view of the file is left: not at the address it was mapped at, and (where the system
    // names the files behind mappings) nowhere else either.
    void expectNothingMapped(const void* view, size_t length, const char* what) const {
        EXPECT_FALSE(anyPageMapped(view, length)) << what;
#ifndef _WIN32
        EXPECT_EQ(mappingsOfFile(nativeFile()), 0) << what;
#endif
    }

    DriveSandbox sandbox_;
};

TEST_F(MappedFileBoth, SetEndTakesAnySizeAndKeepsWhatLiesBelowIt) {
    struct Case {
        const char* what;
        size_t before;
        uint64_t after;
    };
    const Case cases[] = {
        {"its own size", 5, 5},
        {"its own size, a whole page", 4096, 4096},
        {"an empty file to nothing", 0, 0},
        {"longer", 5, 4099},
        {"an empty file longer", 0, 65536},
        {"shorter", 5000, 3},
        {"to nothing", 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes original = patternOf(c.before);
        fstest::writeBytes(nativeFile(), original);
        os::NativeFile* f = os::fileOpen(file().c_str(), false);
        ASSERT_NE(f, nullptr) << os::lastError();
        EXPECT_TRUE(os::fileSetEnd(f, c.after)) << os::lastError();
        EXPECT_EQ(sizeOf(f), c.after);
        // And again at the size it has now.
        EXPECT_TRUE(os::fileSetEnd(f, c.after)) << os::lastError();
        EXPECT_EQ(sizeOf(f), c.after);
        ASSERT_TRUE(os::fileClose(f));

        Bytes expected = original;
        expected.resize(static_cast<size_t>(c.after), 0);  // a longer file reads zeros
        EXPECT_EQ(fstest::readBytes(nativeFile()), expected);
    }
}

TEST_F(MappedFileBoth, AClosedFileLeavesNoViewBehind) {
    struct Case {
        const char* what;
        std::vector<uint64_t> sizes;  // mapped at each size in turn, unmapped in between
    };
    const Case cases[] = {
        {"mapped once", {4096}},
        {"mapped again at the same size", {4096, 4096}},
        {"grown a little between mappings", {4096, 8192, 12288}},
        {"grown far between mappings", {4096, 1 << 20}},
        {"cut between mappings", {1 << 20, 4096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::NativeFile* f = os::fileOpen(file().c_str(), true);
        ASSERT_NE(f, nullptr) << os::lastError();
        std::vector<std::pair<void*, size_t>> views;
        for (uint64_t size : c.sizes) {
            ASSERT_TRUE(os::fileSetEnd(f, size)) << os::lastError();
            void* view = nullptr;
            os::FileMapping* m = os::fileMap(f, &view);
            ASSERT_NE(m, nullptr) << os::lastError();
            static_cast<uint8_t*>(view)[size - 1] = 0x5A;
            views.emplace_back(view, static_cast<size_t>(size));
            ASSERT_TRUE(os::fileUnmap(m));
        }
        ASSERT_TRUE(os::fileClose(f));
        for (const auto& [view, length] : views) expectNothingMapped(view, length, c.what);
        EXPECT_EQ(fstest::readBytes(nativeFile()).back(), 0x5A);
    }
}

TEST_F(MappedFileBoth, RepeatedOpenAndCloseDoNotPileUpViews) {
    fstest::writeBytes(nativeFile(), patternOf(8192));
    for (int round = 0; round < 200; ++round) {
        os::NativeFile* f = os::fileOpen(file().c_str(), false);
        ASSERT_NE(f, nullptr) << os::lastError();
        void* view = nullptr;
        os::FileMapping* m = os::fileMap(f, &view);
        ASSERT_NE(m, nullptr) << os::lastError();
        ASSERT_EQ(static_cast<const uint8_t*>(view)[8191], patternOf(8192)[8191]);
        ASSERT_TRUE(os::fileUnmap(m));
        ASSERT_TRUE(os::fileClose(f));
        ASSERT_FALSE(anyPageMapped(view, 8192)) << "round " << round;
    }
#ifndef _WIN32
    EXPECT_EQ(mappingsOfFile(nativeFile()), 0);
#endif
}

TEST_F(MappedFileBoth, ADeletedFileKeepsNoPagesMapped) {
    os::NativeFile* f = os::fileOpen(file().c_str(), true);
    ASSERT_NE(f, nullptr) << os::lastError();
    ASSERT_TRUE(os::fileSetEnd(f, 65536));
    void* view = nullptr;
    os::FileMapping* m = os::fileMap(f, &view);
    ASSERT_NE(m, nullptr) << os::lastError();
    std::memset(view, 0x11, 65536);
    ASSERT_TRUE(os::fileUnmap(m));
    ASSERT_TRUE(os::fileClose(f));
    ASSERT_TRUE(os::deleteFile(file().c_str())) << os::lastError();
    EXPECT_FALSE(fstest::exists(nativeFile()));
    expectNothingMapped(view, 65536, "deleted");
}

TEST_F(MappedFileBoth, AViewOutlivesItsFileUntilUnmapped) {
    // The file may be closed before its view is let go: the view stays usable until then, and
    // is gone afterwards.
    os::NativeFile* f = os::fileOpen(file().c_str(), true);
    ASSERT_NE(f, nullptr) << os::lastError();
    ASSERT_TRUE(os::fileSetEnd(f, 8192));
    void* view = nullptr;
    os::FileMapping* m = os::fileMap(f, &view);
    ASSERT_NE(m, nullptr) << os::lastError();
    ASSERT_TRUE(os::fileClose(f));
    static_cast<uint8_t*>(view)[100] = 0x42;
    EXPECT_EQ(static_cast<const uint8_t*>(view)[100], 0x42);
    ASSERT_TRUE(os::fileUnmap(m));
    expectNothingMapped(view, 8192, "closed before unmapped");
    const Bytes bytes = fstest::readBytes(nativeFile());
    ASSERT_EQ(bytes.size(), 8192u);
    EXPECT_EQ(bytes[100], 0x42);
}

}  // namespace
