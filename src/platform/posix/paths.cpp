// Path services: full paths in drive form, the current directory, and the translation between
// drive-form paths and native paths through the drive table.
//
// Drive-form paths are normalized lexically, as Windows does for every path it is given: "." and
// ".." are resolved on the text (".." stops at the drive root, so no path can climb out of a
// drive's folder), doubled separators collapse, and links are never resolved.
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <memory>

#include "posix_detail.h"

namespace os {
namespace detail {

// Built in place: each kept component is appended after a '/', and ".." cuts the output back
// to its last '/', which is where the component before it began.
std::string normalizeNative(const std::string& absolutePath) {
    const std::string& s = absolutePath;
    std::string out;
    out.reserve(s.size() + 1);
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        const size_t length = j - i;
        if (length == 2 && s[i] == '.' && s[i + 1] == '.') {
            const size_t cut = out.rfind('/');
            if (cut != std::string::npos) out.resize(cut);
        } else if (length != 0 && !(length == 1 && s[i] == '.')) {
            out.push_back('/');
            out.append(s, i, length);
        }
        i = j + 1;
    }
    return out.empty() ? std::string("/") : out;
}

bool nativeHasPrefix(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

std::string nativeCwd() {
    std::string buf(512, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

namespace {

bool isSep(wchar_t c) {
    return c == L'\\' || c == L'/';
}
bool isAsciiLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}
wchar_t upperAscii(wchar_t c) {
    return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c;
}

bool currentDirectoryWide(std::wstring* out) {
    std::string cwd = nativeCwd();
    return !cwd.empty() && fromNativePath(cwd.c_str(), out);
}

// The absolute drive-form path before normalization: "X:\...".
bool absoluteForm(const wchar_t* path, std::wstring* out) {
    // The common case, a path that names its drive and starts at its root, is the form itself.
    if (path[0] != 0 && path[1] == L':' && isAsciiLetter(path[0]) && isSep(path[2])) {
        out->assign(path);
        return true;
    }
    std::wstring p(path);
    if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
        return fail(kErrorInvalidName);  // UNC and device paths name no drive of the table
    }
    if (p.size() >= 2 && p[1] == L':' && isAsciiLetter(p[0])) {
        std::wstring rest = p.substr(2);
        if (!rest.empty() && isSep(rest[0])) {
            *out = p;
            return true;
        }
        // Drive-relative ("C:x"): relative to the current directory when it is on that drive,
        // else to the drive's root (there is one current directory, not one per drive).
        std::wstring cwd;
        if (currentDirectoryWide(&cwd) && upperAscii(cwd[0]) == upperAscii(p[0])) {
            *out = rest.empty() ? cwd : cwd + L"\\" + rest;
        } else {
            *out = std::wstring(1, p[0]) + L":\\" + rest;
        }
        return true;
    }
    std::wstring cwd;
    if (!currentDirectoryWide(&cwd)) return fail(kErrorPathNotFound);
    if (isSep(p[0])) {
        *out = cwd.substr(0, 2) + p;  // rooted: on the current directory's drive
    } else {
        *out = cwd + L"\\" + p;
    }
    return true;
}

// Whether a path is full and normal already: "X:\" and names between single backslashes, none
// of them "." or "..", no forward slash, at most a trailing backslash. Such a path is its own
// full path; the paths the cache hands back are all of this form.
bool isFullAndNormal(const wchar_t* path) {
    if (!isAsciiLetter(path[0]) || path[1] != L':' || path[2] != L'\\') return false;
    const wchar_t* name = path + 3;  // the start of the current name
    for (const wchar_t* p = name;; ++p) {
        const wchar_t c = *p;
        if (c == L'/') return false;
        if (c != L'\\' && c != 0) continue;
        const size_t length = static_cast<size_t>(p - name);
        // An empty name is a doubled separator, but at the end: "X:\" itself or a trailing one.
        if (length == 0) return c == 0;
        if (name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.'))) return false;
        if (c == 0) return true;
        name = p + 1;
    }
}

}  // namespace

// The components after "X:" are split at either separator, "." and empty ones dropped and ".."
// taking back the one before it (never the root). The output is built in place: each kept
// component follows a backslash, so ".." cuts the output back to its last backslash.
bool fullPathWide(const wchar_t* path, std::wstring* out) {
    if (path == nullptr || path[0] == 0) return fail(kErrorInvalidName);
    if (isFullAndNormal(path)) {
        out->assign(path);
        return true;
    }
    std::wstring absolute;
    if (!absoluteForm(path, &absolute)) return false;
    constexpr size_t kRootLength = 3;  // "X:\"
    out->reserve(absolute.size() + 1);
    out->assign(absolute, 0, 2);
    out->push_back(L'\\');
    const size_t end = absolute.size();
    for (size_t i = 2; i <= end;) {
        size_t j = i;
        while (j < end && !isSep(absolute[j])) ++j;
        const size_t length = j - i;
        if (length == 2 && absolute[i] == L'.' && absolute[i + 1] == L'.') {
            if (out->size() > kRootLength) {
                const size_t cut = out->rfind(L'\\');
                out->resize(cut < kRootLength ? kRootLength : cut);
            }
        } else if (length != 0 && !(length == 1 && absolute[i] == L'.')) {
            if (out->size() > kRootLength) out->push_back(L'\\');
            out->append(absolute, i, length);
        }
        i = j + 1;
    }
    // Like GetFullPathNameW, a path given with a trailing separator keeps one.
    if (isSep(absolute.back()) && out->size() > kRootLength) out->push_back(L'\\');
    return true;
}

bool nativeOf(const wchar_t* path, std::string* native, bool* isRoot) {
    std::wstring full;
    if (!fullPathWide(path, &full)) return false;
    auto table = currentDrives();
    const Drive* drive = table->find(full[0]);
    if (drive == nullptr) return fail(kErrorPathNotFound);
    std::string out;
    out.reserve(drive->root.size() + full.size());
    out = drive->root;
    size_t i = 3;  // after "X:\"
    bool any = false;
    while (i < full.size()) {
        size_t j = full.find(L'\\', i);
        if (j == std::wstring::npos) j = full.size();
        if (j > i) {
            if (out.back() != '/') out.push_back('/');
            encodeName(full.data() + i, j - i, &out);
            any = true;
        }
        i = j + 1;
    }
    if (isRoot) *isRoot = !any;
    *native = std::move(out);
    return true;
}

}  // namespace detail

bool fullPath(const wchar_t* path, wchar_t* out, uint32_t outChars) {
    std::wstring full;
    if (!detail::fullPathWide(path, &full)) return false;
    if (out == nullptr || full.size() + 1 > outChars) {
        return detail::fail(kErrorInsufficientBuffer);
    }
    std::copy(full.begin(), full.end(), out);
    out[full.size()] = 0;
    return true;
}

bool currentDirectory(wchar_t* out, uint32_t outChars) {
    std::wstring cwd;
    if (!detail::currentDirectoryWide(&cwd)) return false;
    if (out == nullptr || cwd.size() + 1 > outChars) {
        return detail::fail(kErrorInsufficientBuffer);
    }
    std::copy(cwd.begin(), cwd.end(), out);
    out[cwd.size()] = 0;
    return true;
}

bool toNativePath(const wchar_t* drivePath, std::string* native) {
    if (native == nullptr) return detail::fail(kErrorInvalidParameter);
    return detail::nativeOf(drivePath, native);
}

bool fromNativePath(const char* native, std::wstring* drivePath) {
    if (native == nullptr || native[0] == 0 || drivePath == nullptr) {
        return detail::fail(kErrorInvalidName);
    }
    std::string absolute = native;
    if (absolute[0] != '/') {
        std::string cwd = detail::nativeCwd();
        if (cwd.empty()) return detail::fail(kErrorPathNotFound);
        absolute = cwd + "/" + absolute;
    }
    std::string path = detail::normalizeNative(absolute);
    auto table = detail::currentDrives();
    const detail::Drive* best = nullptr;
    size_t bestLen = 0;
    for (const detail::Drive& d : table->drives) {
        for (const std::string* root : {&d.root, &d.resolvedRoot}) {
            if (root->empty() || !detail::nativeHasPrefix(path, *root)) continue;
            size_t len = *root == "/" ? 0 : root->size();
            if (best == nullptr || len > bestLen) {
                best = &d;
                bestLen = len;
            }
        }
    }
    if (best == nullptr) return detail::fail(kErrorPathNotFound);
    std::wstring out;
    out.push_back(best->entry.letter);
    out.append(L":\\");
    size_t i = bestLen + 1;  // skip the separator after the root
    bool first = true;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (!first) out.push_back(L'\\');
        first = false;
        size_t start = out.size();
        out.resize(start + (j - i));
        size_t n = detail::decodeName(path.data() + i, j - i, out.data() + start, j - i);
        out.resize(start + n);
        i = j + 1;
    }
    *drivePath = std::move(out);
    return true;
}

}  // namespace os
