// SPDX-License-Identifier: GPL-2.0-or-later
// The log file when something else goes wrong with it: two runs on the same file, a disk that
// fills up part way through a line, a file that cannot be opened. The log never holds a half
// line, no run empties another's, and a line that did not reach the log is told after the run.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "json_reader.h"
#include "log_line_support.h"
#include "run/run_record.h"
#include "schema_support.h"
#include "sim_fixture.h"
#include "small_disk.h"

namespace {

using testing_support::readAll;

// Each line of a log as its text after the time stamp; `bad` counts the lines that are not whole
// log lines in DOS text form (a piece of a line, two run together, a line cut at the end).
struct ParsedLog {
    std::vector<std::string> texts;
    int bad = 0;
};

// A line's text after its time stamp when it is one of the lines a log holds, else "".
std::string loggedText(const std::string& line) {
    const size_t stamp = testing_support::stampLength(line);
    if (stamp == 0 || line.compare(stamp, 2, ": ") != 0) return "";
    const std::string text = line.substr(stamp + 2);
    for (const char* whole : {"Error log opened.", "Error log closed.", "Max retry count exceeded, skipping test"})
        if (text == whole) return text;
    const bool failure = text.size() > 1 && text[0] == ' ' && !testing_support::failureCodeAt(text.substr(1)).empty();
    return failure && text.find_first_of("\r\n") == std::string::npos ? text : "";
}

ParsedLog parseLog(const std::string& contents) {
    ParsedLog log;
    size_t at = 0;
    while (at < contents.size()) {
        const size_t end = contents.find("\r\n", at);
        if (end == std::string::npos) {  // no line end: cut short
            ++log.bad;
            break;
        }
        const std::string text = contents.substr(at, end - at);
        if (const std::string logged = loggedText(text); !logged.empty()) log.texts.push_back(logged);
        else ++log.bad;
        at = end + 2;
    }
    return log;
}

size_t countOf(const ParsedLog& log, const std::string& part) {
    return size_t(std::count_if(log.texts.begin(), log.texts.end(),
                                [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

// testmv-sim started in the background: its process id, or -1. Its standard error goes to
// errorFile when one is named.
pid_t startSim(const std::vector<std::string>& arguments, const std::string& errorFile = "") {
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), TESTMV_SIM_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// Two failing burn-ins started at once on the same log file, each with failures of its own: the
// one that takes the log's lock first runs and keeps its whole log; the other is refused with
// status 2 and one line naming the file, before it empties anything (the second to start used
// to empty the file under the first, whose failures were then gone).
TEST(LogFileFaults, ASecondRunOnALogInUseIsRefusedAndTheFirstKeepsItsLog) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("shared.log");
    const std::vector<std::string> common = {"--env", "MORAVEL=C:\\CARD A2A0 I10", "--env", "TESTMV_END_WAIT=0"};
    std::vector<std::string> first = common, second = common;
    first.insert(first.end(), {"--fault", "reg-stuck:2C.0=0", "--", "2", log});
    second.insert(second.end(), {"--fault", "no-video", "--", "2", log});
    const pid_t a = startSim(first, temp.file("a.err"));
    const pid_t b = startSim(second, temp.file("b.err"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const int statusA = waitStatus(a);
    const int statusB = waitStatus(b);
    ASSERT_EQ(std::vector<int>({std::min(statusA, statusB), std::max(statusA, statusB)}), std::vector<int>({2, 3}))
        << "one run, one refusal";
    const bool firstRan = statusA == 3;
    EXPECT_EQ(readAll(temp.file(firstRan ? "b.err" : "a.err")),
              "testmv: " + log + ": another run is writing this log (it holds the file's lock)\n");
    EXPECT_EQ(readAll(temp.file(firstRan ? "a.err" : "b.err")), "");

    const std::string contents = readAll(log);
    const ParsedLog parsed = parseLog(contents);
    EXPECT_EQ(parsed.bad, 0) << "lines that are not whole log lines";
    EXPECT_EQ(countOf(parsed, "Error log opened."), 1u);
    EXPECT_EQ(countOf(parsed, "Error log closed."), 1u);
    EXPECT_GT(countOf(parsed, firstRan ? "E022C - Register failed" : "E060A - Even Sync Interrupt failed"), 100u);
    EXPECT_EQ(countOf(parsed, firstRan ? "E060A" : "E022C"), 0u);
}

// A log that another run holds: refused before the screen is touched, the file as it was.
TEST(LogFileFaults, ALockedLogIsRefusedBeforeAnythingIsDrawnOrEmptied) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("held.log");
    const std::string before = "21/12/95, 10:41: Error log opened.\r\n21/12/95, 10:41:  E022C - Register failed\r\n";
    { std::ofstream(log, std::ios::binary) << before; }
    const int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    sim::SimConfig config = testing_support::configuredCard();
    config.env["TESTMV_END_WAIT"] = "0";
    config.env["TESTMV_REPORT"] = temp.file("r.json");
    auto m = testing_support::makeMachine(config);
    ASSERT_TRUE(m);
    EXPECT_EQ(sim::runProgram(*m, app::testmvMain, {"1", log}), 2);
    ::close(holder);
    EXPECT_EQ(m->standardError(), "testmv: " + log + ": another run is writing this log (it holds the file's lock)\n");
    EXPECT_TRUE(testing_support::TraceQuery(*m).of(devices::TraceKind::Screen).empty()) << "the screen was drawn";
    EXPECT_EQ(readAll(log), before);
    EXPECT_FALSE(std::filesystem::exists(temp.file("r.json")));
}

// Tries the log's lock at every screen of the run, as a second run would.
class LockProbe final : public sim::ScreenWatcher {
public:
    explicit LockProbe(std::string path) : path_(std::move(path)) {}
    void screenShown(uint64_t, const uint8_t*) override {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        ++tries;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ++taken;
        ::close(fd);
    }
    int tries = 0;
    int taken = 0;

private:
    std::string path_;
};

// The lock is held from the first screen to the last, and is free once the run is over.
TEST(LogFileFaults, TheLogIsLockedForTheWholeRunAndFreeAfterIt) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("run.log");
    LockProbe probe(log);
    sim::SimConfig config = testing_support::configuredCard();
    config.env["TESTMV_END_WAIT"] = "2";
    config.faults = {"reg-stuck:2C.0=0"};
    config.screens = &probe;
    auto m = testing_support::makeMachine(config);
    ASSERT_TRUE(m);
    EXPECT_EQ(sim::runProgram(*m, app::testmvMain, {"1", log}), 3);
    EXPECT_GT(probe.tries, 100);
    EXPECT_LE(probe.taken, 1) << "the lock was free during the run";  // the restored screen, after it
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock outlived the run";
    ::close(fd);
}

// The disk fills up in the middle of a line: that line leaves nothing in the log (the file never
// ends in half a line), and the run goes on showing and ringing every failure after it.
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

// The run as a station sees it: the status, what came on standard error, the report, and the
// screens it showed.
struct StationView {
    int status = -1;
    std::string error;
    testing_support::JsonValue report;
    std::vector<std::string> screens;
    bool reportRead = false;
};

StationView runStation(const std::vector<std::string>& arguments, const std::string& keys,
                       const std::vector<std::string>& faults, const std::string& reportPath) {
    sim::SimConfig config = testing_support::configuredCard();
    config.env["TESTMV_END_WAIT"] = "0";
    config.env["TESTMV_REPORT"] = reportPath;
    config.faults = faults;
    StationView view;
    testing_support::ProgramRun run = testing_support::runProgramWith(arguments, keys, config);
    view.status = run.status;
    view.error = run.machine->standardError();
    view.screens = testing_support::TraceQuery(*run.machine).of(devices::TraceKind::Screen).texts();
    testing_support::JsonReader reader(readAll(reportPath));
    view.reportRead = reader.ok();
    if (reader.ok()) view.report = reader.root();
    return view;
}

// The burn-in of a card with a stuck register bit on a disk that fills up: the run and its
// screen go on as before, and after it one line tells how many of the log's lines did not reach
// the disk and why; the report says the same (not just "logOpened": true beside 501 failures
// shown, of which the log kept 132).
TEST(LogFileFaults, ADiskThatFillsUpIsToldAfterTheRunAndInTheReport) {
    testing_support::TempFolder temp;
    testing_support::SmallDisk disk(temp.file("disk"), 1);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.why() << ")";
    const std::string log = temp.file("disk/run.log");
    const StationView view = runStation({"1", log}, "", {"reg-stuck:2C.0=0"}, temp.file("r.json"));
    EXPECT_EQ(view.status, 3);
    const ParsedLog parsed = parseLog(readAll(log));
    EXPECT_EQ(parsed.bad, 0);
    ASSERT_TRUE(view.reportRead);
    const long long shown = view.report["failuresShown"].integer();
    const long long skips = view.report["retrySkips"].integer();
    const long long lines = shown + skips + 2;  // with the opening and closing lines
    const long long lost = lines - (long long)parsed.texts.size();
    EXPECT_GT(lost, 100);
    const std::string trouble = std::to_string(lost) + " of " + std::to_string(lines) +
                                " lines could not be written to the log (No space left on device)";
    EXPECT_EQ(view.error, "testmv: " + log + ": " + trouble + "\n");
    EXPECT_TRUE(view.report["logOpened"].boolean);
    EXPECT_EQ(view.report["logLinesLost"].integer(), lost);
    EXPECT_EQ(view.report["logError"].string, trouble);
}

// A report that cannot be written at the end (its disk is full): the earlier run's report there
// goes, so no collector takes it for this run's, and standard error says both.
TEST(LogFileFaults, AReportThatCannotBeWrittenLeavesNoEarlierOne) {
    testing_support::TempFolder temp;
    testing_support::SmallDisk disk(temp.file("disk"), 1);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.why() << ")";
    const std::string report = temp.file("disk/r.json");
    { std::ofstream(report) << std::string(4096, ' ') << "{\"old\": 1}\n"; }  // the disk's last page
    const StationView view = runStation({"1", temp.file("run.log")}, "", {}, report);
    EXPECT_EQ(view.status, 0);
    EXPECT_FALSE(std::filesystem::exists(report)) << "the earlier report is still there";
    EXPECT_EQ(view.error, "testmv: TESTMV_REPORT=" + report +
                              ": the report could not be written (write failed: No space left on device); the earlier "
                              "report there was removed\n");
}

// A log that takes no line at all (/dev/full): the screens are those of a run whose log takes
// every line, and every line is counted as lost.
TEST(LogFileFaults, ALogThatTakesNothingLeavesTheScreenAsItIs) {
    testing_support::TempFolder temp;
    const StationView good = runStation({"1", temp.file("run.log")}, "", {"reg-stuck:2C.0=0"}, temp.file("a.json"));
    const StationView full = runStation({"1", "/dev/full"}, "", {"reg-stuck:2C.0=0"}, temp.file("b.json"));
    EXPECT_EQ(full.status, good.status);
    EXPECT_EQ(good.error, "");
    EXPECT_TRUE(full.screens == good.screens) << "the screens differ";
    ASSERT_TRUE(full.reportRead);
    const long long lines = parseLog(readAll(temp.file("run.log"))).texts.size();
    EXPECT_EQ(full.report["logLinesLost"].integer(), lines);
    EXPECT_EQ(full.error, "testmv: /dev/full: " + std::to_string(lines) + " of " + std::to_string(lines) +
                              " lines could not be written to the log (No space left on device)\n");
}

struct UnopenableLog {
    const char* name;
    std::string path;  // $T: the test's folder
    int error;
    bool readOnlyMount;
};
void PrintTo(const UnopenableLog& c, std::ostream* os) { *os << c.name; }

class UnopenableLogTest : public ::testing::TestWithParam<UnopenableLog> {};

// A log that cannot be made or opened is refused before the screen: one line naming it and the
// reason, status 2, nothing made (a burn-in must not run all night without its record).
TEST_P(UnopenableLogTest, IsRefusedAtTheStartWithItsReason) {
    testing_support::TempFolder temp;
    std::string path = GetParam().path;
    if (path.rfind("$T", 0) == 0) path = temp.path() + path.substr(2);
    { std::ofstream(temp.file("a-file")) << "x"; }
    std::filesystem::create_directory(temp.file("a-folder"));
    if (GetParam().readOnlyMount) {
        if (mount("tmpfs", temp.file("a-folder").c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") != 0)
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
    }
    const StationView view = runStation({"0", path}, "wait:8 Esc", {}, temp.file("r.json"));
    if (GetParam().readOnlyMount) umount2(temp.file("a-folder").c_str(), MNT_DETACH);
    EXPECT_EQ(view.status, 2);
    EXPECT_EQ(view.error,
              "testmv: " + path + ": the log cannot be opened (" + std::strerror(GetParam().error) + ")\n");
    EXPECT_TRUE(view.screens.empty()) << "nothing is drawn";
    // The report's path is sound: it says the start was refused, and why.
    ASSERT_TRUE(view.reportRead);
    EXPECT_EQ(view.report["state"].string, "refused");
    EXPECT_EQ("testmv: " + view.report["reason"].string + "\n", view.error);
    EXPECT_TRUE(testing_support::matchesSchema(temp.file("r.json"), "run-report"));
    EXPECT_TRUE(std::filesystem::is_empty(temp.file("a-folder")));
}

INSTANTIATE_TEST_SUITE_P(
    LogPaths, UnopenableLogTest,
    ::testing::Values(UnopenableLog{"missing folder", "$T/missing/run.log", ENOENT, false},
                      UnopenableLog{"a folder", "$T/a-folder", EISDIR, false},
                      UnopenableLog{"below a file", "$T/a-file/run.log", ENOTDIR, false},
                      UnopenableLog{"too long a name", "$T/" + std::string(300, 'x'), ENAMETOOLONG, false},
                      UnopenableLog{"read-only mount", "$T/a-folder/run.log", EROFS, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
