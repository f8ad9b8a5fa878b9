// SPDX-License-Identifier: GPL-2.0-or-later
// Faults of the run itself on the host machine: testmv killed, its terminal gone, its log's disk
// full or its folder removed, its terminal resized to nothing and back. Each runs the built testmv
// in a pseudo-terminal and reads the screen as a terminal shows it. Without a card every start-up
// test fails at once and waits for a key, so a few seconds give a handful of failures.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_pty_support.h"
#include "json_reader.h"
#include "log_line_support.h"
#include "schema_support.h"
#include "small_disk.h"
#include "temp_folder.h"

namespace {

using testing_support::HostOnPty;
using testing_support::PtyStart;
using testing_support::trimmedText;

constexpr int kMessageRow = 23;
const char kF3[] = "\x1bOR";

std::vector<std::string> hostEnvironment(std::vector<std::string> more = {}) {
    more.push_back("TERM=xterm");
    more.push_back("LANG=C.UTF-8");
    more.push_back("LC_ALL=C.UTF-8");
    more.push_back("TESTMV_END_WAIT=0");  // the end box does not wait
    return more;
}

std::vector<std::string> noCard(std::vector<std::string> more = {}) {
    more.push_back("TESTMV_CARD_PORT=300");
    return hostEnvironment(more);
}

using testing_support::readAll;

// A failure text as the message row and the log show it: " E0201 - Register failed (d/m/yy, hh:mm)".
bool isFailureText(const std::string& text) {
    using testing_support::stampLength;
    const size_t open = text.rfind('(');
    return !testing_support::failureCodeAt(text).empty() && open != std::string::npos && text.back() == ')' &&
           stampLength(std::string_view(text).substr(open + 1)) == text.size() - open - 2;
}

// The failures the screen showed, in order: each time the message row turns into a whole
// failure text (between two failures it shows the next test's steps).
class FailuresShown {
public:
    void look(const HostOnPty& host) {
        const std::string now = trimmedText(host.row(kMessageRow));
        if (now == last_) return;
        last_ = now;
        if (isFailureText(now)) shown_.push_back(now);
    }
    size_t count() const { return shown_.size(); }
    const std::vector<std::string>& texts() const { return shown_; }

private:
    std::string last_;
    std::vector<std::string> shown_;
};

// Waits until the screen has shown `count` failures in all, typing F3 after each one before the
// last so the next test starts at once.
bool walkFailures(HostOnPty& host, FailuresShown& shown, size_t count, int msEach = 8000) {
    while (shown.count() < count) {
        const size_t want = shown.count() + 1;
        if (!host.waitUntil([&] { shown.look(host); return shown.count() >= want; }, msEach)) return false;
        if (shown.count() < count) host.type(kF3);
    }
    return true;
}

// Esc until the run ends (each test, then the menu); false when it does not.
bool escapeToTheEnd(HostOnPty& host) {
    for (int i = 0; i < 20 && host.running(); ++i) {
        host.type("\x1b");
        host.endsWithin(500);
    }
    return !host.running();
}

struct LogLines {
    std::vector<std::string> texts;  // each line's text after its time stamp, trimmed
    bool whole = true;               // every line a whole log line in DOS text form
};

LogLines readLog(const std::string& path) {
    LogLines log;
    std::istringstream in(readAll(path));
    std::string text;
    while (std::getline(in, text)) {
        // "d/m/yy, hh:mm: text\r"
        const size_t stamp = testing_support::stampLength(text);
        if (in.eof() || stamp == 0 || text.compare(stamp, 2, ": ") != 0 || text.back() != '\r' ||
            text.find('\r') != text.size() - 1) {
            log.whole = false;  // cut short, or not a log line at all
            continue;
        }
        log.texts.push_back(trimmedText(text.substr(stamp + 2, text.size() - stamp - 3)));
    }
    return log;
}

std::vector<std::string> failuresOf(const LogLines& log) {
    std::vector<std::string> failures;
    for (const std::string& t : log.texts)
        if (isFailureText(t)) failures.push_back(t);
    return failures;
}

// Killed with SIGKILL the very moment its third failure shows, a burn-in's log still holds every
// failure the screen showed, each a whole line: a line is in the file before it is on the screen.
TEST(HostRunFaults, AKillKeepsEveryFailureTheScreenShowedInTheLog) {
    testing_support::TempFolder folder;
    HostOnPty host(noCard(), folder.path(), PtyStart{80, 25, {"1", "run.log"}, true});
    ASSERT_TRUE(host.started());
    FailuresShown shown;
    ASSERT_TRUE(walkFailures(host, shown, 3)) << "failures shown: " << shown.count();
    host.killHard();  // no handler runs, nothing is closed

    const LogLines log = readLog(folder.file("run.log"));
    EXPECT_TRUE(log.whole);
    ASSERT_FALSE(log.texts.empty());
    EXPECT_EQ(log.texts.front(), "Error log opened.");
    std::vector<std::string> logged = failuresOf(log);
    ASSERT_GE(logged.size(), shown.count()) << "a failure shown is not in the log";
    logged.resize(shown.count());
    EXPECT_EQ(logged, shown.texts());
}

// A terminal that goes away, or its SIGHUP, ends the run in order (the log closed, status 129)
// within a few seconds and without spinning: also when no signal comes (the terminal was not the
// run's controlling one), and in a loop that never looks at the keyboard (no timer ticks: T03's
// probe), where the machine's 3 s grace ends it.
struct HangUpCase {
    const char* name;
    bool closeTerminal;  // else only SIGHUP
    bool controllingTerminal;
    bool stuck;          // the no-tick machine: no orderly end is possible
};
void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class HostHangUp : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(HostHangUp, EndsTheRunAsSighupWithoutSpinning) {
    const HangUpCase& c = GetParam();
    testing_support::TempFolder folder;
    const std::vector<std::string> env = c.stuck ? hostEnvironment({"TESTMV_FAULTS=no-tick"}) : noCard();
    HostOnPty host(env, folder.path(), PtyStart{80, 25, {"1", "run.log"}, c.controllingTerminal});
    ASSERT_TRUE(host.started());
    // Without ticks T01 waits for ever; without a card it shows its failure.
    const int row = c.stuck ? 0 : kMessageRow;
    const char* shows = c.stuck ? "Moravel TestP" : "E0101";
    ASSERT_TRUE(host.waitUntil([&] { return host.row(row).find(shows) != std::string::npos; }, 8000))
        << host.row(row);

    const double cpuBefore = host.cpuSeconds();
    const auto hungUp = std::chrono::steady_clock::now();
    if (c.closeTerminal) host.closeTerminal();
    else kill(host.pid(), SIGHUP);
    const bool ended = host.endsWithin(6000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - hungUp).count();
    ASSERT_TRUE(ended) << "still running 6 s after the hang-up, " << host.cpuSeconds() - cpuBefore
                       << " s of processor time since";
    EXPECT_EQ(host.status(), 128 + SIGHUP);
    // A process that spins on a dead terminal uses the processor all the time it has.
    EXPECT_LT(host.cpuSeconds() - cpuBefore, 0.5 * took + 0.25) << "it took " << took << " s";
    const LogLines log = readLog(folder.file("run.log"));
    EXPECT_TRUE(log.whole);
    ASSERT_FALSE(log.texts.empty());
    if (!c.stuck) {
        EXPECT_EQ(log.texts.back(), "Error log closed.");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HostHangUp,
    ::testing::Values(HangUpCase{"Sighup", false, true, false},
                      HangUpCase{"TerminalClosed", true, true, false},
                      HangUpCase{"TerminalClosedWithoutASignal", true, false, false},
                      HangUpCase{"TerminalClosedInALoopThatNeverLooks", true, true, true},
                      HangUpCase{"TerminalClosedWithoutASignalInALoopThatNeverLooks", true, false, true}),
    [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

// The report and the status file tell a terminal that went away from a hang-up signal sent to a
// run whose terminal is still there.
struct LostCase {
    const char* name;
    bool closeTerminal;  // else only SIGHUP
    const char* endedBy;
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class HostEndReported : public ::testing::TestWithParam<LostCase> {};

TEST_P(HostEndReported, SaysWhetherTheTerminalWasLost) {
    testing_support::TempFolder folder;
    HostOnPty host(noCard({"TESTMV_REPORT=run.json", "TESTMV_STATUS=status.json", "TESTMV_STATION=pty"}), folder.path(),
                   PtyStart{80, 25, {"1", "run.log"}, true});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitUntil([&] { return host.row(kMessageRow).find("E0101") != std::string::npos; }, 8000))
        << host.row(kMessageRow);
    // The status file is there while the run goes: the start-up check's first test failed.
    const std::string status = folder.file("status.json");
    EXPECT_TRUE(testing_support::matchesSchema(status, "run-status"));
    EXPECT_NE(readAll(status).find("\"state\": \"start-up check\""), std::string::npos) << readAll(status);
    if (GetParam().closeTerminal) host.closeTerminal();
    else kill(host.pid(), SIGHUP);
    ASSERT_TRUE(host.endsWithin(6000));
    EXPECT_EQ(host.status(), 128 + SIGHUP);
    const std::string report = folder.file("run.json");
    ASSERT_TRUE(testing_support::matchesSchema(report, "run-report"));
    testing_support::JsonReader json(readAll(report));
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.root()["endedBy"].string, GetParam().endedBy);
    EXPECT_EQ(json.root()["signal"].integer(), SIGHUP);
    EXPECT_EQ(json.root()["station"].string, "pty");
    EXPECT_EQ(json.root()["settings"]["machine"].string, "host");
    EXPECT_EQ(json.root()["settings"]["simulatedCardPort"].string, "300");
    ASSERT_TRUE(testing_support::matchesSchema(status, "run-status"));
    testing_support::JsonReader last(readAll(status));
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last.root()["ended"]["how"].string, GetParam().endedBy);
    EXPECT_EQ(last.root()["ended"]["exitStatus"].integer(), 128 + SIGHUP);
}

INSTANTIATE_TEST_SUITE_P(Ways, HostEndReported,
                         ::testing::Values(LostCase{"TerminalClosed", true, "terminal-lost"},
                                           LostCase{"Sighup", false, "signal"}),
                         [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// A log that cannot take its lines loses no screen output and does not stop the run: every
// failure still shows and rings, keys still work, the run ends as usual with status 3.
enum class LogTrouble { DevFull, FolderRemoved, DiskFull };
struct LogTroubleCase {
    const char* name;
    LogTrouble trouble;
};
void PrintTo(const LogTroubleCase& c, std::ostream* os) { *os << c.name; }

class HostLogTrouble : public ::testing::TestWithParam<LogTroubleCase> {};

TEST_P(HostLogTrouble, LosesNoScreenOutputAndTheRunGoesOn) {
    const LogTrouble trouble = GetParam().trouble;
    testing_support::TempFolder folder;
    std::unique_ptr<testing_support::SmallDisk> disk;
    std::string log;
    switch (trouble) {
    case LogTrouble::DevFull:  // every write: ENOSPC
        log = "/dev/full";
        break;
    case LogTrouble::FolderRemoved:
        std::filesystem::create_directory(folder.file("logs"));
        log = "logs/run.log";
        break;
    case LogTrouble::DiskFull:
        disk = std::make_unique<testing_support::SmallDisk>(folder.file("disk"), 0);  // filled to the last byte
        if (!disk->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk->why() << ")";
        log = "disk/run.log";
        break;
    }
    HostOnPty host(noCard(), folder.path(), PtyStart{80, 25, {"1", log}, true});
    ASSERT_TRUE(host.started());
    FailuresShown shown;
    ASSERT_TRUE(walkFailures(host, shown, 1));
    if (trouble == LogTrouble::FolderRemoved) std::filesystem::remove_all(folder.file("logs"));
    host.type(kF3);
    ASSERT_TRUE(walkFailures(host, shown, 3)) << "failures shown: " << shown.count();
    EXPECT_EQ(shown.texts()[0].substr(0, 5), "E0101");
    EXPECT_EQ(shown.texts()[1].substr(0, 5), "E0201");
    EXPECT_EQ(shown.texts()[2].substr(0, 5), "E0305");
    EXPECT_GE(std::count(host.output().begin(), host.output().end(), '\a'), 3) << "a failure did not ring";
    ASSERT_TRUE(escapeToTheEnd(host)) << "the run did not end on Esc";
    EXPECT_EQ(host.status(), 3);
    if (trouble == LogTrouble::FolderRemoved) {
        EXPECT_FALSE(std::filesystem::exists(folder.file("logs")));  // not made again
    }
    if (trouble == LogTrouble::DiskFull) {
        EXPECT_EQ(readAll(folder.file("disk/run.log")), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, HostLogTrouble,
                         ::testing::Values(LogTroubleCase{"DevFull", LogTrouble::DevFull},
                                           LogTroubleCase{"FolderRemoved", LogTrouble::FolderRemoved},
                                           LogTroubleCase{"DiskFull", LogTrouble::DiskFull}),
                         [](const ::testing::TestParamInfo<LogTroubleCase>& info) {
                             return std::string(info.param.name);
                         });

// A terminal resized during a run to a size the page does not fit, or to one curses cannot hold
// (sizes are 16-bit there: 32768 overflows them, a few thousand take gigabytes), and back to
// 80 x 25: the run goes on meanwhile and the whole page is drawn again.
struct ResizeCase {
    int columns, rows;
    bool asksForRoom;  // the request fits in the terminal's width
};
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.columns << " x " << c.rows; }

class HostResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(HostResize, TheRunGoesOnAndThePageComesBack) {
    const ResizeCase& c = GetParam();
    testing_support::TempFolder folder;
    HostOnPty host(noCard(), folder.path());
    ASSERT_TRUE(host.started());
    FailuresShown shown;
    ASSERT_TRUE(walkFailures(host, shown, 1));

    size_t from = host.mark();
    host.resize(c.columns, c.rows);
    if (c.asksForRoom) {
        EXPECT_TRUE(host.waitFor("80 x 25", 3000, from)) << "no request for room";
    } else {
        host.waitUntil([] { return false; }, 300);
    }
    host.type(kF3);  // the run goes on: T02 fails too
    host.waitUntil([] { return false; }, 300);
    ASSERT_TRUE(host.running()) << "ended on the resize, status " << host.status();
    // Curses' screen stays small whatever the terminal says (this one is 80 x 25 cells).
    EXPECT_LT(host.residentKilobytes(), 512 * 1024);

    host.resize(80, 25);
    EXPECT_TRUE(host.waitUntil([&] { return host.row(kMessageRow).find("E0201") != std::string::npos &&
                                            host.row(0).find("Moravel TestP") != std::string::npos; },
                               4000))
        << "row 0: " << host.row(0) << "\nrow 23: " << host.row(kMessageRow);
    EXPECT_TRUE(host.running());
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostResize,
                         ::testing::Values(ResizeCase{79, 25, true}, ResizeCase{80, 24, true}, ResizeCase{1, 1, false},
                                           ResizeCase{0, 0, false}, ResizeCase{32768, 25, false},
                                           ResizeCase{65535, 65535, false}, ResizeCase{4000, 4000, false}));

// A burst of resizes, each before the last was followed, ends at 80 x 25 with the page drawn.
TEST(HostRunFaults, AStormOfResizesEndsWithThePageDrawn) {
    testing_support::TempFolder folder;
    HostOnPty host(noCard(), folder.path());
    ASSERT_TRUE(host.started());
    FailuresShown shown;
    ASSERT_TRUE(walkFailures(host, shown, 1));
    const int sizes[][2] = {{0, 0}, {1, 1}, {200, 60}, {79, 25}, {80, 24}, {32768, 32768}, {10, 3}, {81, 26}};
    for (int round = 0; round < 20; ++round)
        for (const auto& s : sizes) host.resize(s[0], s[1]);
    host.resize(80, 25);
    EXPECT_TRUE(host.waitUntil([&] { return host.row(kMessageRow).find("E0101") != std::string::npos &&
                                            host.row(0).find("Moravel TestP") != std::string::npos; },
                               4000))
        << "row 0: " << host.row(0) << "\nrow 23: " << host.row(kMessageRow);
    ASSERT_TRUE(host.running());
    host.type(kF3);
    EXPECT_TRUE(host.waitUntil([&] { return host.row(kMessageRow).find("E0201") != std::string::npos; }, 4000));
}

// A second stop signal while the run ends changes nothing: the run still ends in order with
// the first one's status, the log closed and the report written.
TEST(HostRunFaults, ASecondSignalStillEndsTheRunInOrder) {
    testing_support::TempFolder folder;
    HostOnPty host(noCard({"TESTMV_REPORT=" + folder.file("run.json")}), folder.path(),
                   PtyStart{80, 25, {"1", "run.log"}, true});
    ASSERT_TRUE(host.started());
    FailuresShown shown;
    ASSERT_TRUE(walkFailures(host, shown, 1));
    kill(host.pid(), SIGINT);
    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.endsWithin(6000));
    EXPECT_EQ(host.status(), 128 + SIGINT);
    const LogLines log = readLog(folder.file("run.log"));
    EXPECT_TRUE(log.whole);
    ASSERT_FALSE(log.texts.empty());
    EXPECT_EQ(log.texts.back(), "Error log closed.");
    testing_support::JsonReader json(readAll(folder.file("run.json")));
    ASSERT_TRUE(json.ok()) << "no report";
    EXPECT_EQ(json.root()["signal"].integer(), SIGINT);
    EXPECT_EQ(json.root()["exitStatus"].integer(), 128 + SIGINT);
}

// A terminal that takes no more output (flow control turned back on from outside and Ctrl+S
// typed: every write of the run waits) cannot hold a stopped run: 3 s after the signal the
// forced end gives the terminal its modes back and ends the process without waiting on it.
TEST(HostRunFaults, AForcedEndNeverWaitsOnATerminalThatTakesNoOutput) {
    testing_support::TempFolder folder;
    HostOnPty host(noCard(), folder.path(), PtyStart{80, 25, {"1", "run.log"}, true});
    ASSERT_TRUE(host.started());
    FailuresShown shown;
    ASSERT_TRUE(walkFailures(host, shown, 1));
    termios modes{};
    ASSERT_TRUE(host.modes(modes));
    modes.c_iflag |= IXON;
    ASSERT_TRUE(host.setModes(modes));
    host.type("\x13");  // Ctrl+S: the terminal's output stops
    host.type(kF3);     // the next test's screen waits to be written
    const auto signalled = std::chrono::steady_clock::now();
    kill(host.pid(), SIGTERM);
    const bool ended = host.endsWithin(8000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    ASSERT_TRUE(ended) << "still running 8 s after SIGTERM";
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(host.status(), 128 + SIGTERM);
    termios after{};
    ASSERT_TRUE(host.modes(after));
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    const LogLines log = readLog(folder.file("run.log"));
    EXPECT_TRUE(log.whole);
}

}  // namespace
