// SPDX-License-Identifier: GPL-2.0-or-later
// The streamed trace: the lines written as a run goes are the kept trace's text to the byte (runs
// of folded reads included, a run cut inside a poll included), a record reaches the file within
// a virtual second of being made, and a streamed run keeps no records.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/program.h"
#include "sim/trace_stream.h"
#include "sim_fixture.h"

namespace {

using testing_support::TempFolder;

using testing_support::readAll;

struct StreamCase {
    const char* name;
    std::vector<std::string> faults;
    std::string keys;
    std::vector<std::string> arguments;
    double untilSeconds;
    bool traceRegs;
    bool traceAttrs;
    bool machineTrace = false;  // a poll's index writes fold beside its reads: two runs held back
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

sim::SimConfig configFor(const StreamCase& c) {
    sim::SimConfig config = testing_support::configuredCard();
    config.faults = c.faults;
    config.untilSeconds = c.untilSeconds;
    config.traceRegs = c.traceRegs;
    config.traceAttrs = c.traceAttrs;
    config.traceMachine = c.machineTrace;
    config.env["TESTMV_END_WAIT"] = "0";
    return config;
}

struct Outcome {
    int status = -1;
    std::string kept;      // traceText() of the kept records
    size_t keptRecords = 0;
};

// One run: records kept and/or streamed into the file at streamPath.
Outcome run(const StreamCase& c, bool keep, const std::string& streamPath) {
    sim::SimConfig config = configFor(c);
    config.keepTrace = keep;
    sim::TraceFileWriter writer;
    std::string error;
    if (!streamPath.empty()) {
        EXPECT_TRUE(writer.open(streamPath, &error)) << error;
        config.traceStream = &writer;
    }
    auto m = testing_support::makeMachine(config);
    EXPECT_TRUE(m->setKeyScript(c.keys, &error)) << error;
    Outcome out;
    out.status = sim::runProgram(*m, app::testmvMain, c.arguments);
    out.kept = m->traceText();
    out.keptRecords = m->trace().size();
    EXPECT_TRUE(writer.close(&error)) << error;
    platform::installPc(nullptr);
    return out;
}

class StreamedTrace : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedTrace, IsTheKeptTraceToTheByte) {
    TempFolder temp;
    const Outcome kept = run(GetParam(), true, "");
    ASSERT_FALSE(kept.kept.empty());
    const Outcome streamed = run(GetParam(), false, temp.file("streamed.txt"));
    EXPECT_EQ(streamed.status, kept.status);
    EXPECT_EQ(streamed.keptRecords, 0u);  // nothing kept in memory
    const std::string file = readAll(temp.file("streamed.txt"));
    EXPECT_EQ(file.size(), kept.kept.size());
    EXPECT_TRUE(file == kept.kept) << "first difference at byte "
                                   << std::mismatch(file.begin(), file.end(), kept.kept.begin(), kept.kept.end()).first - file.begin();
    // Both at once, as a test that keeps and streams: neither disturbs the other.
    const Outcome both = run(GetParam(), true, temp.file("both.txt"));
    EXPECT_TRUE(both.kept == kept.kept);
    EXPECT_TRUE(readAll(temp.file("both.txt")) == kept.kept);
}

const std::string kT07NeverFreezes = "idle Down Down Down Down Down Down Enter wait:0.1 Enter wait:30 Esc";

INSTANTIATE_TEST_SUITE_P(
    Runs, StreamedTrace,
    ::testing::Values(
        // A burn-in's start-up check and first tests, registers and all.
        StreamCase{"BurnInWithRegisters", {}, "", {"1"}, 40, true, false},
        // Cut inside a 2^24-read freeze wait: the run's last record is still folding when it ends.
        StreamCase{"CutInsideAFoldingPoll", {"no-freeze"}, kT07NeverFreezes, {}, 9.0, true, false},
        // The whole wait, folded, then the menu and the end of the run.
        StreamCase{"AFoldedWaitThenTheEnd", {"no-freeze"}, kT07NeverFreezes + " idle Esc idle Esc", {}, 200, true, false},
        // A failure shown and logged; the screen lines with their attributes.
        StreamCase{"FailureWithAttributes", {"reg-stuck:2C.0=0"}, "idle Enter idle Esc", {}, 60, false, true},
        // T14 from the menu: the bars change their attributes step by step.
        StreamCase{"AudioPanelWithAttributesAndRegisters", {}, "idle End Up Up Up Enter wait:6 Esc idle Esc", {}, 30, true, true},
        // The machine's own records: folded index writes beside folded reads, cut inside and whole.
        StreamCase{"CutInsideAFoldingPollWithMachineTrace", {"no-freeze"}, kT07NeverFreezes, {}, 9.0, true, false, true},
        StreamCase{"BurnInWithMachineTrace", {"irq-late:115000"}, "", {"1"}, 40, true, false, true},
        StreamCase{"MachineTraceWithoutRegisters", {"no-freeze"}, kT07NeverFreezes + " idle Esc idle Esc", {}, 200, false, false, true},
        // T06's handler within the wait's counted poll: its records are lines of their own.
        StreamCase{"HandlerWithinAPollWithMachineTrace", {}, "idle Down Down Down Down Down Enter wait:3 Esc idle Esc", {}, 30, true, false, true}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Hands records over with the machine time they were handed over at, and notes each flush.
class TimedStream final : public sim::TraceStream {
public:
    const sim::SimMachine* machine = nullptr;
    std::vector<uint64_t> handedNs;
    std::vector<uint64_t> flushNs;
    void record(const devices::TraceRecord&) override { handedNs.push_back(machine ? machine->nowNs() : 0); }
    void flush() override { flushNs.push_back(machine ? machine->nowNs() : 0); }
};

// Every record is flushed within a virtual second of being handed over (a little more: a run of
// poll steps already under way ends first, within a timer tick), also across the long idle
// waits of a menu and a key script's pauses.
TEST(StreamedTraceFlush, ComesWithinAVirtualSecondOfEachRecord) {
    const StreamCase c{"", {"no-freeze"}, "wait:20 Down wait:40 Down Down Down Down Down Enter wait:0.1 Enter wait:5 Esc idle Esc",
                       {}, 120, true, false};
    sim::SimConfig config = configFor(c);
    config.keepTrace = false;
    TimedStream stream;
    config.traceStream = &stream;
    auto m = testing_support::makeMachine(config);
    stream.machine = m.get();
    std::string error;
    ASSERT_TRUE(m->setKeyScript(c.keys, &error)) << error;
    EXPECT_EQ(sim::runProgram(*m, app::testmvMain, {}), 124);
    ASSERT_GT(stream.handedNs.size(), 100u);
    ASSERT_FALSE(stream.flushNs.empty());
    EXPECT_EQ(stream.flushNs.back(), m->nowNs());  // the run's end flushes
    size_t flush = 0;
    for (const uint64_t handed : stream.handedNs) {
        while (stream.flushNs[flush] < handed) ++flush;
        ASSERT_LE(stream.flushNs[flush] - handed, 1060000000ull) << "record handed over at " << handed;
    }
    // Not a flush for every record either: about one a second of virtual time.
    EXPECT_LT(stream.flushNs.size(), size_t(m->seconds()) * 2 + 2);
    platform::installPc(nullptr);
}

// The CLI's --trace FILE is the same stream: the file equals the kept trace of the same run.
TEST(StreamedTraceCli, TestmvSimTraceFileIsTheKeptTrace) {
    TempFolder temp;
    const StreamCase c{"", {"no-freeze"}, kT07NeverFreezes, {}, 9.0, true, true};
    const Outcome kept = run(c, true, "");
    const std::string file = temp.file("cli trace.txt");
    const std::string command = std::string(TESTMV_SIM_BINARY) +
                                " --env 'MORAVEL=C:\\CARD A2A0 I10' --env TESTMV_END_WAIT=0 --fault no-freeze"
                                " --until 9 --trace-regs --trace-attrs --keys '" + c.keys + "' --trace '" + file +
                                "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kept.status);
    EXPECT_TRUE(readAll(file) == kept.kept);
}

off_t fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// A run killed with SIGKILL keeps what was flushed: here the start-up check and the main menu,
// whose key comes only after 10^8 virtual seconds, so the process is still busy passing time
// when it is killed. The file then holds the whole trace up to the wait, as a run that ends
// there (status 125, the script used up) keeps it, less its exit line.
TEST(StreamedTraceCli, AKilledRunKeepsItsTraceUpToTheLastFlush) {
    TempFolder temp;
    const StreamCase c{"", {}, "", {}, 36000, true, false};
    const Outcome ended = run(c, true, "");
    ASSERT_EQ(ended.status, 125);
    const std::string expected = ended.kept.substr(0, ended.kept.rfind("exit 125\n"));
    const std::string expectedLines = expected.substr(0, expected.rfind('\n') + 1);
    ASSERT_FALSE(expectedLines.empty());

    const std::string file = temp.file("killed.txt");
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, temp.path().c_str(), IN_MODIFY | IN_CREATE), 0);
    std::vector<std::string> words = {TESTMV_SIM_BINARY, "--env", "MORAVEL=C:\\CARD A2A0 I10", "--trace-regs",
                                      "--keys", "wait:100000000 Esc", "--until", "200000000", "--trace", file};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Until the file holds the trace up to the wait, told by the folder's events; 30 s at most.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fileSize(file) < off_t(expectedLines.size()) && std::chrono::steady_clock::now() < giveUp) {
        pollfd event{watch, POLLIN, 0};
        if (poll(&event, 1, 1000) > 0) {
            char buffer[4096];
            while (read(watch, buffer, sizeof buffer) > 0) {
            }
        }
    }
    close(watch);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended before it was killed";
    EXPECT_TRUE(readAll(file) == expectedLines) << readAll(file).size() << " bytes of " << expectedLines.size();
}

}  // namespace
