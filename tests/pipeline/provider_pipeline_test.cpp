// The pipeline through the provider library, one host process per provider (see
// helper/pipeline_host.cpp): the codes the host sees, a second process that waits for the
// access mutex and gives up, and a process killed in the middle of a build.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pipeline_machine.h"

namespace pipeline {
namespace {

// One run of the host program: its output lines and its exit code. With `hold` the caller
// talks to it while it runs (its standard input stays open until release()).
class Host {
  public:
    explicit Host(const std::vector<std::string>& arguments, bool hold = false) {
        std::vector<std::string> all = {FSC_PIPELINE_HOST, FSC_PROVIDER_LIBRARY};
        all.insert(all.end(), arguments.begin(), arguments.end());
        if (hold) all.push_back("--hold");
        int out[2];
        int in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(in[0], 0);
            ::close(out[0]);
            ::close(out[1]);
            ::close(in[0]);
            ::close(in[1]);
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
        if (!hold) release();
    }
    ~Host() {
        release();
        wait();
        if (out_ >= 0) ::close(out_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Reads output lines until one equals `line` (true) or the output ends (false).
    bool readUntil(const std::string& line) {
        std::string current;
        char c;
        while (::read(out_, &c, 1) == 1) {
            if (c != '\n') {
                current.push_back(c);
                continue;
            }
            lines_.push_back(current);
            if (current == line) return true;
            current.clear();
        }
        return false;
    }
    void release() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // Waits for the end; the exit code (-1 when killed by a signal).
    int wait() {
        if (pid_ <= 0) return exitCode_;
        readUntil("\x01");  // the rest of the output
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        pid_ = -1;
        return exitCode_;
    }
    // Lines that begin with the prefix, the prefix cut off.
    std::vector<std::string> lines(const std::string& prefix) {
        wait();
        std::vector<std::string> out;
        for (const std::string& l : lines_) {
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
        }
        return out;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int exitCode_ = -1;
    std::vector<std::string> lines_;
};

class ThroughTheProvider : public PipelineMachine {
  protected:
    void SetUp() override {
        PipelineMachine::SetUp();
        tree(L"C:\\data", {"a.txt=alpha", "b.txt:10", "sub/c.txt:3", "sub/deep/d.txt"});
        home_ = "--home=" + narrow(cacheDir_.c_str());
    }
    std::string home_;
};

const std::vector<std::string> kFiles = {"C:\\data\\sub\\deep\\|d.txt", "C:\\data\\sub\\|c.txt",
                                         "C:\\data\\|a.txt", "C:\\data\\|b.txt"};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(ThroughTheProvider, TheHostGetsSuccessFailureOrTimedOut) {
    const std::string path = "--path=C:\\data";
    {
        Host host({home_, path, "--queries=2", "--trace=IMPORTANT: File system access"});
        EXPECT_EQ(host.lines("Q "), (std::vector<std::string>{"0 4", "0 4"}));
        EXPECT_EQ(sorted(host.lines("F ")), kFiles);
        EXPECT_EQ(host.lines("T ").size(), 1u) << "built once, then served from the cache";
        EXPECT_EQ(host.wait(), 0);
    }
    struct Case {
        std::vector<std::string> arguments;
        const char* expected;
    };
    const Case cases[] = {
        {{path, "--timeout=0"}, "2 0"},            // the extraction times out
        {{path, "--criteria=[SIZE] >"}, "1 0"},    // the criteria do not compile
        {{"--path=Q:\\nowhere"}, "0 0"},           // no scan roots
        {{path, "--criteria=[SIZE] > 4"}, "0 2"},  // and the cache is still whole
        {{path}, "0 4"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(home_);
        Host host(arguments);
        EXPECT_EQ(host.lines("Q "), std::vector<std::string>{c.expected}) << c.arguments[0];
        EXPECT_EQ(host.wait(), 0);
    }
}

TEST_F(ThroughTheProvider, ASecondProcessWaitsForTheCacheAndAnswersTimedOut) {
    Host owner({home_, "--path=C:\\data"}, true);
    ASSERT_TRUE(owner.readUntil("ready"));

    {
        Host second(
            {home_, "--path=C:\\data", "--timeout=300", "--trace=FS_RemoteCacheProvider2::"});
        EXPECT_EQ(second.lines("Q "), std::vector<std::string>{"2 0"});
        const std::vector<std::string> trace = second.lines("T ");
        EXPECT_NE(std::find(trace.begin(), trace.end(),
                            "FS_RemoteCacheProvider2::create - cache lock timed out!"),
                  trace.end());
    }

    owner.release();
    EXPECT_EQ(owner.wait(), 0);
    EXPECT_EQ(owner.lines("Q "), std::vector<std::string>{"0 4"});

    Host third({home_, "--path=C:\\data", "--timeout=300"});
    EXPECT_EQ(third.lines("Q "), std::vector<std::string>{"0 4"});
}

TEST_F(ThroughTheProvider, AProcessKilledInABuildLeavesACacheThatIsRebuilt) {
    {
        Host killed({home_, "--path=C:\\data", "--die-at=c.txt"});
        EXPECT_EQ(killed.wait(), 9);
        EXPECT_TRUE(killed.lines("Q ").empty());
    }
    // The update flag is still there, and the mutex was left owned by a dead process.
    EXPECT_TRUE(exists(cacheFile("fsc_dir.cuflag")));

    Host next({home_, "--path=C:\\data", "--timeout=5000", "--trace=FS_Cache2::"});
    EXPECT_EQ(next.lines("Q "), std::vector<std::string>{"0 4"});
    EXPECT_EQ(sorted(next.lines("F ")), kFiles) << "nothing of the broken-off build remains";
    const std::vector<std::string> trace = next.lines("T ");
    EXPECT_NE(std::find(trace.begin(), trace.end(), "FS_Cache2::lock - accessMutex SUCCESS!"),
              trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        "FS_Cache2::openCache() - cache corrupted or directoriesIndex invalid"),
              trace.end());
    EXPECT_EQ(next.wait(), 0);
    EXPECT_FALSE(exists(cacheFile("fsc_dir.cuflag"))) << "closed cleanly this time";
}

}  // namespace
}  // namespace pipeline

#endif  // !_WIN32
