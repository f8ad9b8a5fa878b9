// SPDX-License-Identifier: GPL-2.0-or-later
// The built testmv as a burn-in station starts it: help and version without a machine, settings
// refused before the terminal is taken, and the status of an orderly end on a signal (in a
// pseudo-terminal of its own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/echo_text.h"
#include "json_reader.h"
#include "schema_support.h"
#include "temp_folder.h"

namespace {

struct Streams {
    int status;
    std::string out;
    std::string err;
};

using testing_support::readAll;

// testmv with only the given environment, no terminal: standard input from /dev/null.
Streams runHost(const std::string& environment, const std::string& arguments) {
    testing_support::TempFolder temp;
    const std::string out = temp.file("out.txt"), err = temp.file("err.txt");
    const std::string command = "env -i " + environment + " " + TESTMV_HOST_BINARY + " " + arguments +
                                " </dev/null >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    return Streams{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out), readAll(err)};
}

const char kCard[] = "'MORAVEL=C:\\CARD A2A0 I10'";

TEST(TestmvHost, HelpAndVersionNeedNoTerminalAndNoGoodSettings) {
    Streams help = runHost("TESTMV_FAULTS=melted", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: testmv [ <hours> [ <logfile> ] ]\n", 0), 0u);
    EXPECT_EQ(runHost("", "-h").out, help.out);
    Streams version = runHost("", "8 --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "testmv " TESTMV_VERSION "\n");
    Streams usage = runHost("", "/H");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "Usage: TESTMV [ <hours> [ <logfile> ] ]\n");
}

// An argument that begins with "--" and is no option is the usage line, as "/?" is: a mistyped
// --help must not start an endless run. Hours and log names read as they always do.
TEST(TestmvHost, AnUnknownLongOptionIsTheUsageLine) {
    for (const char* arguments : {"--foo", "--", "1 --log", "--hours=1", "8 run.log --frobnicate"}) {
        Streams r = runHost(kCard, arguments);
        EXPECT_EQ(r.status, 1) << arguments;
        EXPECT_EQ(r.out, "Usage: TESTMV [ <hours> [ <logfile> ] ]\n") << arguments;
    }
    // Not options: read as hours (here refused for want of a terminal, status 2).
    for (const char* arguments : {"-5", "8", "x"}) {
        Streams r = runHost(kCard, arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_EQ(r.out, "") << arguments;
    }
}

struct RefusedCase {
    const char* environment;  // "@" stands for the test's folder
    const char* said;
    bool reportRecorded = true;  // the refused record at TESTMV_REPORT=@/run.json
    bool statusRecorded = true;  // and at TESTMV_STATUS=@/status.json
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.environment; }

// A refused start's record at path: the refusal's state and the line standard error got.
void expectRefusedRecord(const std::string& path, const char* schema, const std::string& error) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(testing_support::matchesSchema(path, schema));
    testing_support::JsonReader json(readAll(path));
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.root()["state"].string, "refused");
    EXPECT_EQ("testmv: " + app::echoText(json.root()["reason"].string) + "\n", error);
}

class TestmvHostRefuses : public ::testing::TestWithParam<RefusedCase> {};

// The program's refusals and the host's own (its card settings, the real card's start) alike:
// one line, and the refused record at a report and a status path that are sound.
TEST_P(TestmvHostRefuses, WithOneLineAndStatus2BeforeTheTerminalIsTaken) {
    testing_support::TempFolder temp;
    std::string environment = std::string("TESTMV_REPORT=@/run.json TESTMV_STATUS=@/status.json ") + GetParam().environment;
    for (size_t at = environment.find('@'); at != std::string::npos; at = environment.find('@', at))
        environment.replace(at, 1, temp.path());
    Streams r = runHost(std::string(kCard) + " " + environment, "1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // nothing drawn
    EXPECT_EQ(r.err.rfind(GetParam().said, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string report = temp.file("run.json"), status = temp.file("status.json");
    EXPECT_EQ(access(report.c_str(), F_OK) == 0, GetParam().reportRecorded);
    EXPECT_EQ(access(status.c_str(), F_OK) == 0, GetParam().statusRecorded);
    if (GetParam().reportRecorded) expectRefusedRecord(report, "run-report", r.err);
    if (GetParam().statusRecorded) expectRefusedRecord(status, "run-status", r.err);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TestmvHostRefuses,
    ::testing::Values(RefusedCase{"TESTMV_REPORT=@/missing/run.json", "testmv: TESTMV_REPORT=", false, true},
                      RefusedCase{"TESTMV_END_WAIT=forever", "testmv: TESTMV_END_WAIT=forever is not"},
                      RefusedCase{"TESTMV_CARD_PORT=xyz", "testmv: TESTMV_CARD_PORT=xyz"},
                      RefusedCase{"TESTMV_CARD_PORT=50",
                                  "testmv: TESTMV_CARD_PORT=50 is in the system board's range (below 100 hex)\n"},
                      RefusedCase{"TESTMV_CARD_PORT=FFFF",
                                  "testmv: TESTMV_CARD_PORT=FFFF leaves no room for the data port\n"},
                      RefusedCase{"TESTMV_STATUS=@/missing/status.json", "testmv: TESTMV_STATUS=", true, false},
                      RefusedCase{"TESTMV_SYSLOG=kern", "testmv: TESTMV_SYSLOG=kern is not 1 or a facility"},
                      RefusedCase{"TESTMV_BURNIN_TESTS=1-20", "testmv: TESTMV_BURNIN_TESTS=1-20 names a test"},
                      RefusedCase{"TESTMV_STATION=\"$(printf 'a\\001b')\"", "testmv: TESTMV_STATION holds a character"},
                      // The host's own refusals echo a value escaped too: one line still.
                      RefusedCase{"TESTMV_CARD=\"$(printf 'sim\\nulated')\"",
                                  "testmv: TESTMV_CARD=sim\\nulated: simulated or hardware\n"},
                      RefusedCase{"TESTMV_FAULTS=\"$(printf 'melt\\033[2J')\"",
                                  "testmv: TESTMV_FAULTS: melt\\x1B[2J: "},
                      RefusedCase{"TESTMV_BURNIN_TESTS=\"$(printf '1,\\n2')\"", "testmv: TESTMV_BURNIN_TESTS=1,\\n2 "},
                      RefusedCase{"TESTMV_CARD=hardware TESTMV_FAULTS=absent", "testmv: TESTMV_FAULTS "},
                      // The real card's start, refused before it touches the machine.
                      RefusedCase{"TESTMV_CARD=hardware 'MORAVEL=C:\\CARD'",
                                  "testmv: TESTMV_CARD=hardware needs MORAVEL's card port (A100 to A3FE)\n"}));

// Help, the usage line and the dry run are no run: a refusal of theirs leaves an earlier run's
// records as they are.
TEST(TestmvHost, ARefusalOfNoRunLeavesTheRecordsAlone) {
    for (const char* arguments : {"/?", "--foo", "--probe"}) {
        SCOPED_TRACE(arguments);
        testing_support::TempFolder temp;
        const std::string report = temp.file("run.json"), status = temp.file("status.json");
        for (const std::string& path : {report, status}) std::ofstream(path) << "earlier";
        Streams r = runHost(std::string(kCard) + " TESTMV_FAULTS=melted TESTMV_REPORT=" + report + " TESTMV_STATUS=" + status,
                            arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("testmv: TESTMV_FAULTS: melted: ", 0), 0u) << r.err;
        EXPECT_EQ(readAll(report), "earlier");
        EXPECT_EQ(readAll(status), "earlier");
    }
}

// Reads the pseudo-terminal until text has come or the time is up; false on time-out or end.
bool readUntil(int master, std::string& seen, const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, size_t(n));
    }
    return true;
}

void drain(int master) {
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        if (read(master, buffer, sizeof buffer) <= 0) return;
    }
}

struct SignalCase {
    int signal;
    int status;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << "signal " << c.signal; }

// testmv on an 80 x 25 pseudo-terminal with the card's MORAVEL and only the given host settings
// (a null value leaves the setting out), standard error the terminal or standardError; the
// child's pid, or -1. startModes, when given, gets the
// modes the terminal starts with: read after the start, they would race the program taking it.
pid_t startOnPty(int& master, const std::vector<std::pair<const char*, const char*>>& settings,
                 termios* startModes = nullptr, int standardError = -1) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    // A new pseudo-terminal's own modes (cooked, echoing), given to this one explicitly.
    termios modes{};
    int freshMaster = -1, freshSlave = -1;
    if (openpty(&freshMaster, &freshSlave, nullptr, nullptr, nullptr) != 0) return -1;
    const bool read = tcgetattr(freshSlave, &modes) == 0;
    close(freshSlave);
    close(freshMaster);
    if (!read) return -1;
    if (startModes != nullptr) *startModes = modes;
    const pid_t child = forkpty(&master, nullptr, &modes, &size);
    if (child == 0) {
        if (standardError >= 0) dup2(standardError, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever this process does with it
        setenv("TERM", "xterm", 1);
        setenv("MORAVEL", "C:\\CARD A2A0 I10", 1);
        for (const char* name : {"TESTMV_END_WAIT", "TESTMV_FAULTS", "TESTMV_CARD_PORT", "TESTMV_REPORT"}) unsetenv(name);
        for (const auto& [name, value] : settings)
            if (value != nullptr) setenv(name, value, 1);
        execl(TESTMV_HOST_BINARY, TESTMV_HOST_BINARY, nullptr);
        _exit(127);
    }
    return child;
}

class TestmvHostSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TestmvHostSignal, AnOrderlyEndIs128PlusTheSignalAndTheReportIsWritten) {
    testing_support::TempFolder temp;
    const std::string report = temp.file("signal.json");
    int master = -1;
    // No end wait: the stop's Esc answers the end box too.
    const pid_t child = startOnPty(master, {{"TESTMV_REPORT", report.c_str()}});
    ASSERT_GE(child, 0);
    std::string seen;
    // Stopped during the start-up check: its tests see Esc, then the menu and the end box do.
    const bool drawn = readUntil(master, seen, "Moravel TestP", 60);
    EXPECT_TRUE(drawn) << "nothing drawn";
    kill(child, GetParam().signal);
    drain(master);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
    EXPECT_TRUE(testing_support::matchesSchema(report, "run-report"));
    testing_support::JsonReader json(readAll(report));
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.root()["signal"].integer(), GetParam().signal);
    EXPECT_EQ(json.root()["exitStatus"].integer(), GetParam().status);
    EXPECT_EQ(json.root()["failuresShown"].integer(), 0);
}

// A pipe whose reader has gone, for standard error (as `2> >(exec true)` gives one): every write
// to it fails.
struct ClosedPipe {
    int fds[2] = {-1, -1};
    ClosedPipe() {
        if (pipe(fds) == 0) close(fds[0]);
    }
    ~ClosedPipe() {
        if (fds[1] >= 0) close(fds[1]);
    }
    int writeEnd() const { return fds[1]; }
};

// The run's lines after the screen (MORAVEL without a port is one) go to a standard error nobody
// reads: lost output, never the end of the process, so the exit status is the one the report
// gives.
TEST(TestmvHost, AClosedStandardErrorLeavesTheExitStatusTheReportGives) {
    testing_support::TempFolder temp;
    const std::string report = temp.file("run.json");
    ClosedPipe closed;
    ASSERT_GE(closed.writeEnd(), 0);
    int master = -1;
    const pid_t child = startOnPty(master, {{"TESTMV_REPORT", report.c_str()}, {"MORAVEL", "C:\\CARD"}}, nullptr,
                                   closed.writeEnd());
    ASSERT_GE(child, 0);
    std::string seen;
    EXPECT_TRUE(readUntil(master, seen, "Moravel TestP", 60)) << "nothing drawn";
    kill(child, SIGTERM);
    drain(master);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 143);
    testing_support::JsonReader json(readAll(report));
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.root()["card"]["configuration"].string, "no port");  // the line standard error lost
    EXPECT_EQ(json.root()["exitStatus"].integer(), 143);
}

// A refusal to a standard error nobody reads: status 2 still.
TEST(TestmvHost, ARefusalToAClosedStandardErrorIsStatus2) {
    ClosedPipe closed;
    ASSERT_GE(closed.writeEnd(), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        dup2(closed.writeEnd(), STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        char* const environment[] = {const_cast<char*>("TESTMV_END_WAIT=forever"), nullptr};
        execle(TESTMV_HOST_BINARY, TESTMV_HOST_BINARY, "1", nullptr, environment);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// A terminal that cannot take the run is the host's refusal, before the program: its one line, and
// the refused record at the report's and the status file's paths all the same.
TEST(TestmvHost, ARefusedTerminalLeavesTheRefusedRecord) {
    testing_support::TempFolder temp;
    const std::string report = temp.file("run.json"), status = temp.file("status.json"), err = temp.file("err.txt");
    const int errorFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errorFile, 0);
    int master = -1;
    const pid_t child = startOnPty(master, {{"TERM", "dumb"}, {"TESTMV_REPORT", report.c_str()}, {"TESTMV_STATUS", status.c_str()}},
                                   nullptr, errorFile);
    close(errorFile);
    ASSERT_GE(child, 0);
    drain(master);
    int exit = 0;
    ASSERT_EQ(waitpid(child, &exit, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 2);
    const std::string said = readAll(err);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    expectRefusedRecord(report, "run-report", said);
    expectRefusedRecord(status, "run-status", said);
}

INSTANTIATE_TEST_SUITE_P(Signals, TestmvHostSignal,
                         ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}, SignalCase{SIGHUP, 129},
                                           SignalCase{SIGQUIT, 131}));

// On a machine whose timer never interrupts (the no-tick machine fault), a stop lands in T03's
// probe, which waits for ticks and never looks at the keyboard, so it never sees the stop's Esc.
// The run still ends a few seconds after the signal: the terminal restored (its modes and the
// screen it had), status 128 + the signal.
class TestmvHostStuck : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TestmvHostStuck, ASignalEndsARunThatNeverLooksAtTheKeyboard) {
    int master = -1;
    termios before{};
    const pid_t child = startOnPty(master, {{"TESTMV_FAULTS", "no-tick"}}, &before);
    ASSERT_GE(child, 0);
    std::string seen;
    // Without ticks T01's first wait never ends by itself: the screen is up, the program waits.
    EXPECT_TRUE(readUntil(master, seen, "Moravel TestP", 60)) << "nothing drawn";
    termios during{};
    ASSERT_EQ(tcgetattr(master, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "the terminal was never taken";
    const size_t signalled = seen.size();
    kill(child, GetParam().signal);

    int status = 0;
    bool ended = false;
    // 15 s at most by the clock: once the process has closed the terminal, poll returns at once
    // until the process can be waited for.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ended && std::chrono::steady_clock::now() < giveUp) {
        bool read = false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            read = n > 0;
            if (read) seen.append(buffer, size_t(n));
        }
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended && !read) usleep(10000);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the run did not end after the signal";
    // What it wrote just before it ended may still wait in the terminal.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, size_t(n));
    }
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO)) << "terminal modes not restored";
    EXPECT_NE(seen.find("\x1b[?1049l", signalled), std::string::npos) << "the screen was not given back";
    EXPECT_NE(seen.find("testmv: the run did not end within 3 seconds of the signal; stopped at once", signalled),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, TestmvHostStuck,
                         ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}, SignalCase{SIGHUP, 129},
                                           SignalCase{SIGQUIT, 131}));

}  // namespace
