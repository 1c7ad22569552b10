// The fscanner program as a separate process, run the way a person or a script runs it: with
// arguments, an environment of its own, a current folder, its standard output read through a
// pipe and its standard error kept in a file (or shown on a pseudo terminal).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fsprogram {

struct Outcome {
    int exitCode = -1;  // -1: killed by a signal or not started
    int signal = 0;     // the signal that ended it, or 0
    std::string out;
    std::string err;

    std::vector<std::string> outLines() const { return lines(out); }
    std::vector<std::string> errLines() const { return lines(err); }
    // The lines of standard output, sorted (the cache delivers files in its own order).
    std::vector<std::string> sortedOut() const {
        std::vector<std::string> l = lines(out);
        std::sort(l.begin(), l.end());
        return l;
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A started program. Its standard output is a pipe that the test reads when it chooses to (a
// program whose pipe is full waits, holding whatever it holds).
struct Running {
    pid_t pid = -1;
    int out = -1;       // read end of standard output
    int terminal = -1;  // master side of the pseudo terminal on standard error, or -1
    int slave = -1;
    std::filesystem::path errFile;
    std::string terminalText;  // what the terminal showed so far

    // Reads what standard output holds now, up to `limit` bytes, waiting for the first byte.
    std::string readSome(size_t limit) {
        std::string got;
        std::vector<char> buffer(limit);
        ssize_t n;
        do {
            n = ::read(out, buffer.data(), buffer.size());
        } while (n < 0 && errno == EINTR);
        if (n > 0) got.assign(buffer.data(), static_cast<size_t>(n));
        return got;
    }
    // Whether the process has ended, without waiting.
    bool ended() {
        int status = 0;
        if (exited_) return true;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exited_ = true;
            status_ = status;
        }
        return exited_;
    }
    void drainTerminal() {
        if (terminal < 0) return;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(terminal, buffer, sizeof(buffer));
            if (n <= 0) break;
            terminalText.append(buffer, static_cast<size_t>(n));
        }
    }
    // Reads the rest of standard output and waits for the end.
    Outcome finish() {
        Outcome result;
        char buffer[65536];
        for (;;) {
            drainTerminal();
            if (out < 0) break;  // the test closed it: the program meets a reader that is gone
            struct pollfd p = {out, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) continue;
            const ssize_t n = ::read(out, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.out.append(buffer, static_cast<size_t>(n));
        }
        if (out >= 0) ::close(out);
        out = -1;
        int status = status_;
        if (!exited_) {
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            exited_ = true;
            status_ = status;
        }
        drainTerminal();
        if (terminal >= 0) {
            ::close(terminal);
            ::close(slave);
            terminal = slave = -1;
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.err = readFile(errFile);
        std::filesystem::remove(errFile);
        return result;
    }

  private:
    bool exited_ = false;
    int status_ = 0;
};

class Program {
  public:
    // environment: "NAME=value" assignments and "-NAME" removals applied to this process's own
    // environment for every run.
    Program(std::string executable, std::vector<std::string> environment,
            std::filesystem::path scratch)
        : executable_(std::move(executable)),
          environment_(std::move(environment)),
          scratch_(std::move(scratch)) {}

    Outcome run(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {},
                const std::string& directory = "") {
        Running r = start(arguments, environment, directory);
        return r.finish();
    }

    // columns > 0: standard error is a pseudo terminal of that width. user >= 0: the program runs
    // as that account (uid and gid), which only the administrator can ask for.
    Running start(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment = {},
                  const std::string& directory = "", int columns = 0, int user = -1) {
        Running r;
        r.errFile = scratch_ / ("stderr_" + std::to_string(++counter_) + ".txt");
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return r;
        if (columns > 0) openTerminal(&r, columns);

        std::vector<std::string> env = mergedEnvironment(environment);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {executable_};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string errPath = r.errFile.string();

        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeFds[1], 1);
            if (r.slave >= 0) {
                ::dup2(r.slave, 2);
            } else {
                const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(err, 2);
            }
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::signal(SIGPIPE, SIG_DFL);
            if (user >= 0 && (::setgid(static_cast<gid_t>(user)) != 0 ||
                              ::setuid(static_cast<uid_t>(user)) != 0)) {
                ::_exit(126);
            }
            if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        r.pid = pid;
        r.out = pipeFds[0];
        if (r.slave >= 0) {
            // The error file stays empty: everything went to the terminal.
            std::ofstream(r.errFile).flush();
        }
        return r;
    }

  private:
    std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) const {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        auto apply = [&env](const std::string& item) {
            const bool removal = !item.empty() && item[0] == '-';
            const std::string name = removal ? item.substr(1) : item.substr(0, item.find('='));
            env.erase(std::remove_if(env.begin(), env.end(),
                                     [&](const std::string& e) {
                                         return e.compare(0, name.size() + 1, name + "=") == 0;
                                     }),
                      env.end());
            if (!removal) env.push_back(item);
        };
        for (const std::string& item : environment_) apply(item);
        for (const std::string& item : extra) apply(item);
        return env;
    }

    static void openTerminal(Running* r, int columns) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        const char* name = ::ptsname(master);
        if (name == nullptr) return;
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return;
        struct termios mode;
        if (::tcgetattr(slave, &mode) == 0) {
            ::cfmakeraw(&mode);  // the bytes as the program wrote them, no line discipline
            ::tcsetattr(slave, TCSANOW, &mode);
        }
        struct winsize size = {};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        ::ioctl(master, TIOCSWINSZ, &size);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        r->terminal = master;
        r->slave = slave;
    }

    std::string executable_;
    std::vector<std::string> environment_;
    std::filesystem::path scratch_;
    int counter_ = 0;
};

}  // namespace fsprogram
