// SPDX-License-Identifier: GPL-2.0-or-later
// The log and report files of testmv on this computer: the refusals come before the terminal is
// taken (no terminal is needed to see them), and leave the files as they were.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_folder.h"

namespace {

using testing_support::readAll;

struct Streams {
    int status;
    std::string out;
    std::string err;
};

// testmv with only the given environment and a card, no terminal: standard input from /dev/null.
Streams runHost(const testing_support::TempFolder& temp, const std::string& environment, const std::string& arguments) {
    const std::string out = temp.file("out.txt"), err = temp.file("err.txt");
    const std::string command = "env -i 'MORAVEL=C:\\CARD A2A0 I10' " + environment + " " + TESTMV_HOST_BINARY + " " +
                                arguments + " </dev/null >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    return Streams{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out), readAll(err)};
}

TEST(TestmvHostLog, ALogAnotherRunHoldsIsRefusedAndKept) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("held.log");
    { std::ofstream(log, std::ios::binary) << "21/12/95, 10:41: Error log opened.\r\n"; }
    const int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Streams r = runHost(temp, "", "1 " + log);
    ::close(holder);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // nothing drawn
    EXPECT_EQ(r.err, "testmv: " + log + ": another run is writing this log (it holds the file's lock)\n");
    EXPECT_EQ(readAll(log), "21/12/95, 10:41: Error log opened.\r\n");
}

TEST(TestmvHostLog, AReportThatIsADeviceOrTheLogIsRefused) {
    testing_support::TempFolder temp;
    const Streams device = runHost(temp, "TESTMV_REPORT=/dev/null", "1 " + temp.file("a.log"));
    EXPECT_EQ(device.status, 2);
    EXPECT_EQ(device.err,
              "testmv: TESTMV_REPORT=/dev/null: the report cannot be written there (is a character device, not a "
              "regular file)\n");
    struct stat null;
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
    EXPECT_FALSE(std::filesystem::exists(temp.file("a.log"))) << "refused after the log was made";

    const std::string log = temp.file("same.log");
    { std::ofstream(log) << "earlier\n"; }
    const Streams same = runHost(temp, "TESTMV_REPORT=" + log, "1 " + log);
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(same.err, "testmv: TESTMV_REPORT=" + log + ": the report cannot be written there (it is the log file " +
                            log + ")\n");
    EXPECT_EQ(readAll(log), "earlier\n");
}

// Without a terminal the run is refused when the screen would start: a log it made goes again,
// one that was there keeps what it held.
TEST(TestmvHostLog, NoTerminalLeavesNoLogBehind) {
    testing_support::TempFolder temp;
    const Streams made = runHost(temp, "", "1 " + temp.file("new.log"));
    EXPECT_EQ(made.status, 2);
    EXPECT_EQ(made.err, "testmv: standard input and output must be a terminal\n");
    EXPECT_FALSE(std::filesystem::exists(temp.file("new.log")));

    const std::string log = temp.file("old.log");
    { std::ofstream(log, std::ios::binary) << "earlier\r\n"; }
    const Streams kept = runHost(temp, "", "1 " + log);
    EXPECT_EQ(kept.status, 2);
    EXPECT_EQ(readAll(log), "earlier\r\n");
}

}  // namespace
