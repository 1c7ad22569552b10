// A second process for the named mutex tests. Usage: table_mutex_helper NAME COMMAND [ARGS]
//   hold               wait, print "locked", hold it until standard input ends, release
//   try TIMEOUT        print the result of wait(TIMEOUT); release when it was 0
//   count FILE N       N times: wait, read the number in FILE, write it plus one, release
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/namedmutex.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::wstring name;
    for (const char* p = argv[1]; *p; ++p) name.push_back(static_cast<wchar_t>(*p));
    std::unique_ptr<AbstractSync> mutex(createNamedMutex(name.c_str()));
    if (!mutex) return 3;
    std::string command = argv[2];
    if (command == "hold") {
        if (mutex->wait() != 0) return 4;
        std::printf("locked\n");
        std::fflush(stdout);
        char buffer[64];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
        return mutex->release() != 0 ? 0 : 5;
    }
    if (command == "try" && argc == 4) {
        int result = mutex->wait(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
        std::printf("%d\n", result);
        std::fflush(stdout);
        if (result == 0 && mutex->release() == 0) return 5;
        return 0;
    }
    if (command == "count" && argc == 5) {
        int rounds = std::atoi(argv[4]);
        for (int i = 0; i < rounds; ++i) {
            if (mutex->wait() != 0) return 4;
            long value = 0;
            if (FILE* in = std::fopen(argv[3], "r")) {
                if (std::fscanf(in, "%ld", &value) != 1) value = -1000000;
                std::fclose(in);
            }
            // Give the other processes every chance to interleave if exclusion were broken.
            usleep(50);
            if (FILE* out = std::fopen(argv[3], "w")) {
                std::fprintf(out, "%ld\n", value + 1);
                std::fclose(out);
            }
            if (mutex->release() == 0) return 5;
        }
        return 0;
    }
    return 2;
}
