// A fresh folder below the system's temporary folder for one test, removed with everything in
// it afterwards, and small helpers that read and write files with the system's own calls.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace win32test {

using Bytes = std::vector<uint8_t>;

// Wine keeps a file's access list only as far as Unix permission bits express it, and its find
// functions and links differ from Windows in details; tests say where they expect either.
inline bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                removeTree(child);
            } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveDirectoryW(child.c_str());
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

class Win32Test : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {0};
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        static unsigned serial = 0;
        for (;;) {
            dir_ = std::wstring(temp) + L"fsc_w32_" + std::to_wstring(GetCurrentProcessId()) +
                   L"_" + std::to_wstring(++serial);
            if (CreateDirectoryW(dir_.c_str(), nullptr)) break;
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        }
        // Tests compare with full paths: the temporary folder may come in its short form.
        wchar_t full[MAX_PATH + 1] = {0};
        DWORD length = GetLongPathNameW(dir_.c_str(), full, MAX_PATH + 1);
        if (length > 0 && length <= MAX_PATH) dir_ = full;
    }
    void TearDown() override { removeTree(dir_); }

    const std::wstring& dir() const { return dir_; }
    std::wstring path(const std::wstring& relative) const { return dir_ + L"\\" + relative; }

    static void writeFile(const std::wstring& file, const Bytes& bytes) {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        DWORD written = 0;
        if (!bytes.empty()) {
            EXPECT_TRUE(
                WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        }
        CloseHandle(h);
    }
    static Bytes readFile(const std::wstring& file) {
        Bytes bytes;
        HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return bytes;
        uint8_t buffer[4096];
        DWORD got = 0;
        while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        CloseHandle(h);
        return bytes;
    }
    static uint64_t sizeOnDisk(const std::wstring& file) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return ~0ull;
        return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

  private:
    std::wstring dir_;
};

}  // namespace win32test

#endif  // _WIN32
