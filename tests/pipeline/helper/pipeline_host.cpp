// A small host for the provider-level pipeline tests: it loads the provider library as a host
// does, creates a provider on a global cache directory and runs one query a number of times.
//
//   pipeline_host <provider library> --home=Z:\h [--path=C:\data ...] [--criteria=1]
//                 [--timeout=ms] [--max-age=s] [--queries=n] [--trace=prefix]
//                 [--die-at=file name] [--hold]
//
// Output, one line each: "Q <host code> <file count>" per query, "F <directory>|<name>" per file
// of the last query, "T <text>" per trace line that begins with the prefix, "ready" when --hold
// is given (the provider then keeps the cache's access mutex until standard input ends).
// --die-at ends the process at once, without any clean-up, when the build meets that file: a
// process killed in the middle of a build.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FsProvider.h"
#include "VelLogWrapper.h"
#include "host_objects.h"
#include "os.h"

namespace {

std::wstring widen(const std::string& text) {
    std::wstring out(text.size() + 1, L'\0');
    const size_t n = std::mbstowcs(out.data(), text.c_str(), out.size());
    if (n == static_cast<size_t>(-1)) return std::wstring(text.begin(), text.end());
    out.resize(n);
    return out;
}

std::string narrow(const std::wstring& text) {
    std::string out(text.size() * 4 + 1, '\0');
    const size_t n = std::wcstombs(out.data(), text.c_str(), out.size());
    if (n == static_cast<size_t>(-1)) return "?";
    out.resize(n);
    return out;
}

class HostQuery : public TestQuery {
  public:
    std::wstring dieAt;
    bool acceptFileName(const wchar_t* name) override {
        if (!dieAt.empty() && name != nullptr && dieAt == name) {
            std::fflush(stdout);
            ::_exit(9);
        }
        return true;
    }
};

std::string g_tracePrefix;

void observe(int, const char* text, void*) {
    if (text != nullptr && !g_tracePrefix.empty() &&
        std::strncmp(text, g_tracePrefix.c_str(), g_tracePrefix.size()) == 0) {
        std::printf("T %s\n", text);
    }
}

bool option(const char* arg, const char* name, std::string* value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    *value = arg + n;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) return 64;

    std::string home;
    HostQuery query;
    uint32_t timeoutMs = 60000;
    uint32_t maxAge = 3600;
    int queries = 1;
    bool hold = false;
    for (int i = 2; i < argc; ++i) {
        std::string value;
        if (option(argv[i], "--home=", &value)) {
            home = value;
        } else if (option(argv[i], "--path=", &value)) {
            query.includedPaths.emplace_back(widen(value).c_str(), true);
        } else if (option(argv[i], "--criteria=", &value)) {
            query.criteria = widen(value);
        } else if (option(argv[i], "--timeout=", &value)) {
            timeoutMs = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option(argv[i], "--max-age=", &value)) {
            maxAge = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option(argv[i], "--queries=", &value)) {
            queries = std::atoi(value.c_str());
        } else if (option(argv[i], "--trace=", &value)) {
            g_tracePrefix = value;
        } else if (option(argv[i], "--die-at=", &value)) {
            query.dieAt = widen(value);
        } else if (std::strcmp(argv[i], "--hold") == 0) {
            hold = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 64;
        }
    }
    if (!g_tracePrefix.empty()) getVelLogFs()->setObserver(&observe, nullptr);

    std::string error;
    void* library = os::loadLibrary(argv[1], &error);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 65;
    }
    auto create = reinterpret_cast<CreateProviderFn>(os::librarySymbol(library, "createProvider"));
    if (create == nullptr) return 66;

    FsProviderOptions options;
    TestConfig config(&options);
    config.set("home", home).set("globalCache", "true");
    FsProvider* provider = create(&config);
    if (provider == nullptr) return 67;

    TestResultList results;
    for (int i = 0; i < queries; ++i) {
        results.files.clear();
        const int code = provider->executeQueryEx(&results, &query, maxAge, timeoutMs);
        std::printf("Q %d %zu\n", code, results.files.size());
    }
    for (const TestResultList::File& f : results.files) {
        std::printf("F %s|%s\n", narrow(f.directory).c_str(), narrow(f.name).c_str());
    }

    if (hold) {
        std::printf("ready\n");
        char buffer[64];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
    }
    delete provider;
    std::fflush(stdout);
    getVelLogFs()->setObserver(nullptr, nullptr);
    // The library stays loaded: the logger may still refer to it at exit.
    return 0;
}
