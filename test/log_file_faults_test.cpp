// The log file when something else goes wrong with it: two runs writing the same file at once, a
// disk that fills up part way through a line. The log must never hold a half line.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "run/run_record.h"
#include "sim_fixture.h"
#include "small_disk.h"

extern char** environ;

namespace {

using testing_support::readAll;

// Each line of a log as its text after the time stamp; `bad` counts the lines that are not whole
// log lines in DOS text form (a piece of a line, two run together, a line cut at the end).
struct ParsedLog {
    std::vector<std::string> texts;
    int bad = 0;
};

ParsedLog parseLog(const std::string& contents) {
    static const std::regex line(R"(\d{1,2}/\d{1,2}/\d{2}, \d{2}:\d{2}: (Error log opened\.|Error log closed\.|)"
                                 R"(Max retry count exceeded, skipping test| E[0-9A-F]{4} - [^\r\n]*))");
    ParsedLog log;
    size_t at = 0;
    while (at < contents.size()) {
        const size_t end = contents.find("\r\n", at);
        if (end == std::string::npos) {  // no line end: cut short
            ++log.bad;
            break;
        }
        const std::string text = contents.substr(at, end - at);
        std::smatch m;
        if (std::regex_match(text, m, line)) log.texts.push_back(m[1].str());
        else ++log.bad;
        at = end + 2;
    }
    return log;
}

size_t countOf(const ParsedLog& log, const std::string& part) {
    return size_t(std::count_if(log.texts.begin(), log.texts.end(),
                                [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

// testmv-sim started in the background: its process id, or -1.
pid_t startSim(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), TESTMV_SIM_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, TESTMV_SIM_BINARY, &files, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

int waitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two failing burn-ins started at once on the same log file, each with lines of its own length:
// every write goes to the file's end, so the lines of the two stand whole beside each other
// (they used to write over each other at their own offsets, leaving pieces of lines) and both
// closing lines are there. The second to start empties the file of what the first wrote before.
TEST(LogFileFaults, TwoRunsOnOneLogFileWriteOnlyWholeLines) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("shared.log");
    const std::vector<std::string> common = {"--env", "MORAVEL=C:\\CARD A2A0 I10", "--env", "TESTMV_END_WAIT=0"};
    std::vector<std::string> first = common, second = common;
    first.insert(first.end(), {"--fault", "reg-stuck:2C.0=0", "--", "2", log});
    second.insert(second.end(), {"--fault", "no-video", "--", "2", log});
    const pid_t a = startSim(first);
    const pid_t b = startSim(second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(waitStatus(a), 3);
    EXPECT_EQ(waitStatus(b), 3);

    const std::string contents = readAll(log);
    EXPECT_EQ(contents.find('\0'), std::string::npos) << "a hole in the file";
    const ParsedLog parsed = parseLog(contents);
    EXPECT_EQ(parsed.bad, 0) << "lines that are not whole log lines";
    EXPECT_EQ(countOf(parsed, "Error log closed."), 2u);
    EXPECT_GT(countOf(parsed, "E022C - Register failed"), 100u);
    EXPECT_GT(countOf(parsed, "E060A - Even Sync Interrupt failed"), 100u);
}

// The disk fills up in the middle of a line: that line leaves nothing in the log (it used to
// end the file in half a line), and the run goes on showing and ringing every failure after it.
TEST(LogFileFaults, ADiskThatFillsUpLeavesNoHalfLine) {
    testing_support::TempFolder temp;
    testing_support::SmallDisk disk(temp.file("disk"), 1);  // one page left for the log
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.why() << ")";
    const std::string log = temp.file("disk/run.log");
    sim::SimConfig config = testing_support::configuredCard();
    config.env["TESTMV_END_WAIT"] = "0";
    config.faults = {"reg-stuck:2C.0=0"};
    config.keepTrace = false;
    auto m = testing_support::makeMachine(config);
    ASSERT_TRUE(m);
    EXPECT_EQ(sim::runProgram(*m, app::testmvMain, {"1", log}), 3);

    const std::string contents = readAll(log);
    const ParsedLog parsed = parseLog(contents);
    EXPECT_EQ(parsed.bad, 0);
    EXPECT_GT(contents.size(), 4096u - 80) << "the page was not filled";
    EXPECT_LE(contents.size(), 4096u);
    const size_t logged = countOf(parsed, "E022C");
    EXPECT_GT(run::failuresShown(), logged + 100) << "the run stopped when the disk was full";
    EXPECT_GE(m->bells(), int(run::failuresShown())) << "a failure did not ring";
}

}  // namespace
