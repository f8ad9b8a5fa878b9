// SPDX-License-Identifier: GPL-2.0-or-later
// The system log's sending and what the program echoes: a socket that takes nothing (a full
// queue, no socket at all) never holds the run up and every line it did not take is counted;
// control characters in an echoed value are escaped, so a value cannot make a line of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/echo_text.h"
#include "app/system_log.h"
#include "json_reader.h"
#include "schema_support.h"
#include "sim_fixture.h"

namespace {

using testing_support::JsonReader;
using testing_support::ProgramRun;
using testing_support::readAll;
using testing_support::TempFolder;

// ---- Escaping ----------------------------------------------------------------------------------

struct EchoCase {
    const char* name;
    std::string text;
    std::string shown;
};
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class EchoText : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoText, ShowsEveryControlCharacterAndKeepsValidUtf8) {
    EXPECT_EQ(app::echoText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EchoText,
    ::testing::Values(
        EchoCase{"plain", "C:\\CARD A2A0 I10 ~!\"'=", "C:\\CARD A2A0 I10 ~!\"'="},
        EchoCase{"empty", "", ""},
        EchoCase{"newline", "1,\n2", "1,\\n2"},
        EchoCase{"carriage_return", "1\r", "1\\r"},
        EchoCase{"tab", "a\tb", "a\\tb"},
        EchoCase{"escape_sequence", "x\x1b[2Jy", "x\\x1B[2Jy"},
        EchoCase{"bell_and_delete", "\a\x7f", "\\x07\\x7F"},
        EchoCase{"nul", std::string("a\0b", 3), "a\\x00b"},
        EchoCase{"unit_separator", "\x1f", "\\x1F"},
        EchoCase{"two_byte_utf8", "caf\xc3\xa9", "caf\xc3\xa9"},
        EchoCase{"three_byte_utf8", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        EchoCase{"four_byte_utf8", "\xf0\x9f\x94\xa7", "\xf0\x9f\x94\xa7"},
        EchoCase{"no_break_space", "\xc2\xa0", "\xc2\xa0"},
        EchoCase{"c1_control_csi", "\xc2\x9b" "2J", "\\xC2\\x9B2J"},
        EchoCase{"c1_next_line", "a\xc2\x85" "b", "a\\xC2\\x85b"},
        EchoCase{"latin1_byte", "caf\xe9", "caf\\xE9"},
        EchoCase{"lone_continuation", "\x80", "\\x80"},
        EchoCase{"cut_sequence", "\xe2\x82", "\\xE2\\x82"},
        EchoCase{"cut_then_newline", "\xc3\n", "\\xC3\\n"},
        EchoCase{"overlong_slash", "\xc0\xaf", "\\xC0\\xAF"},
        EchoCase{"overlong_three_byte", "\xe0\x80\x8a", "\\xE0\\x80\\x8A"},
        EchoCase{"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        EchoCase{"past_unicode", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        EchoCase{"cp437_bytes", "\xba\xc4\xda", "\\xBA\\xC4\\xDA"}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// ---- The system log's socket -------------------------------------------------------------------

sim::SimConfig cardWith(std::map<std::string, std::string> env, std::vector<std::string> faults = {}) {
    sim::SimConfig config = testing_support::configuredCard();
    for (const auto& [name, value] : env) config.env[name] = value;
    config.faults = std::move(faults);
    return config;
}

// A datagram socket bound in the test's folder that nobody reads while the run goes: its queue
// fills up after a few messages, as a syslog daemon's does when it stops reading. The program is
// pointed at it (or, unbound, at a path where no socket is).
class QuietSocket {
public:
    QuietSocket(const std::string& path, bool bind) : path_(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind) {
            fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        app::setSystemLogSocket(path.c_str());
    }
    ~QuietSocket() {
        app::setSystemLogSocket(nullptr);
        if (fd_ >= 0) close(fd_);
    }
    bool bound() const { return bound_; }
    // What the queue holds, once the run is over.
    std::vector<std::string> queued() {
        std::vector<std::string> messages;
        char buffer[8192];
        for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) messages.emplace_back(buffer, size_t(n));
        return messages;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

size_t linesWith(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A run with a report whose system log goes to a quiet socket (bound, or no socket at its path):
// what the run said and what the socket's queue holds after it.
struct SocketRun {
    int status = -1;
    std::string socketPath;
    std::vector<std::string> queued;
    std::string error;  // standard error
    std::string reportText;
};

SocketRun runOnSocket(bool bound, const std::vector<std::string>& arguments, const std::string& keys,
                      std::vector<std::string> faults) {
    TempFolder temp;
    SocketRun result;
    result.socketPath = temp.file("log");
    QuietSocket socket(result.socketPath, bound);
    EXPECT_EQ(socket.bound(), bound);
    const std::string report = temp.file("run.json");
    std::vector<std::string> inFolder = arguments;
    for (std::string& argument : inFolder)
        if (argument.rfind("@", 0) == 0) argument = temp.path() + argument.substr(1);
    ProgramRun run = testing_support::runProgramWith(
        inFolder, keys, cardWith({{"TESTMV_SYSLOG", "1"}, {"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}}, std::move(faults)));
    result.status = run.status;
    if (bound) result.queued = socket.queued();
    result.error = run.machine->standardError();
    EXPECT_TRUE(testing_support::matchesSchema(report, "run-report"));
    result.reportText = readAll(report);
    return result;
}

// An hour's burn-in of a card whose register 0x2C has bit 0 stuck: T02 fails on and on, a
// system log line for each failure, far more than the socket's queue holds.
TEST(SystemLogSocket, AQueueNobodyReadsNeitherStopsTheRunNorHidesTheLinesLost) {
    const SocketRun run = runOnSocket(true, {"1", "@/run.log"}, "", {"reg-stuck:2C.0=0"});
    ASSERT_EQ(run.status, 3);
    JsonReader json(run.reportText);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.root()["endedBy"].string, "deadline");  // the run went on to its end
    const long long sent = json.root()["failuresShown"].integer() + 2;  // the start line, one a failure, the end line
    ASSERT_GT(run.queued.size(), 0u);
    EXPECT_EQ(run.queued.front().find("start host="), run.queued.front().find("]: ") + 3) << run.queued.front();
    const long long lost = json.root()["syslogLinesLost"].integer();
    EXPECT_EQ(lost, sent - (long long)run.queued.size());
    EXPECT_GT(lost, 100);
    const std::string said = "testmv: " + std::to_string(lost) + " of " + std::to_string(sent) +
                             " lines could not be sent to the system log (" + run.socketPath + ": its queue is full)\n";
    EXPECT_EQ(linesWith(run.error, said), 1u) << run.error;
}

// No socket at the path (no syslog daemon, a container without /dev/log): said once after the
// run, every line counted.
TEST(SystemLogSocket, NoSocketAtAllIsSaidOnceAndEveryLineCounts) {
    const SocketRun run = runOnSocket(false, {}, "idle Enter idle Esc", {"reg-stuck:2C.0=0"});
    ASSERT_EQ(run.status, 3);
    JsonReader json(run.reportText);
    ASSERT_TRUE(json.ok());
    const long long sent = json.root()["failuresShown"].integer() + 2;
    EXPECT_EQ(json.root()["syslogLinesLost"].integer(), sent);
    EXPECT_EQ(run.error, "testmv: " + std::to_string(sent) + " of " + std::to_string(sent) +
                             " lines could not be sent to the system log (" + run.socketPath +
                             ": No such file or directory)\n");
}

// A run whose every line went says nothing of the system log, and the report counts 0.
TEST(SystemLogSocket, EveryLineTakenIsNoWord) {
    const SocketRun run = runOnSocket(true, {}, "idle Esc", {});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.queued.size(), 2u);
    EXPECT_EQ(run.error, "");
    JsonReader json(run.reportText);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.root()["syslogLinesLost"].integer(), 0);
}

// A log file's name with a newline in it: the start line stays one line, the name escaped, and
// no failure line appears for a failure that never happened.
TEST(SystemLogSocket, AFileNameCannotForgeALine) {
    TempFolder temp;
    QuietSocket socket(temp.file("log"), true);
    ASSERT_TRUE(socket.bound());
    const std::string forged = "failure station=bench07 code=E0000 test=0 text=forged";
    const std::string log = temp.file("run.log\n" + forged);
    ProgramRun run = testing_support::runProgramWith(
        {"1", log}, "", cardWith({{"TESTMV_SYSLOG", "1"}, {"TESTMV_END_WAIT", "0"}, {"TESTMV_BURNIN_TESTS", "17"}}));
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> queued = socket.queued();
    ASSERT_EQ(queued.size(), 2u);  // start and end
    for (const std::string& message : queued) {
        for (const char c : message) EXPECT_GE(uint8_t(c), 0x20u) << message;
    }
    EXPECT_NE(queued[0].find(" log=\"" + temp.file("run.log") + "\\n" + forged + "\" card=2A0"), std::string::npos)
        << queued[0];
}

}  // namespace
