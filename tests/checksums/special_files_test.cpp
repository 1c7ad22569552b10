// Checksumming must never hang or run without end on something that is not a regular file: a
// FIFO would block the scan until some writer appeared, a character device could deliver bytes
// for ever. Both are refused at once as access denied.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "base/checksums.h"
#include "drive_sandbox.h"

namespace {

struct SpecialFileCase {
    const char* name;
    // Makes the special file at the given native path.
    std::function<int(const std::string&)> make;
};

class SpecialFiles : public ::testing::TestWithParam<SpecialFileCase> {};

TEST_P(SpecialFiles, AreRefusedWithoutBlocking) {
    DriveSandbox drive;
    ASSERT_EQ(0, GetParam().make(drive.native("special").string()));
    FileChecksums sums{};
    sums.flags = 0x7;
    // A blocked open would hang the whole suite; run it where a time limit can notice.
    auto result =
        std::async(std::launch::async, [&] { return computeFileChecksums(sums, "C:\\special"); });
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(20)))
        << GetParam().name << ": the checksum blocked";
    EXPECT_EQ(13, result.get());
    EXPECT_EQ(0, sums.valid);
}

INSTANTIATE_TEST_SUITE_P(
    NotRegularFiles, SpecialFiles,
    ::testing::Values(
        SpecialFileCase{"FifoWithoutWriter",
                        [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }},
        SpecialFileCase{"LinkToAnEndlessDevice",
                        [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()); }}),
    [](const ::testing::TestParamInfo<SpecialFileCase>& info) { return info.param.name; });

}  // namespace

#endif
