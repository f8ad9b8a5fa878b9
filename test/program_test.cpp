// SPDX-License-Identifier: GPL-2.0-or-later
// The whole program on the simulated machine: command line, start-up, main loop, end of the run.
#include "app/program.h"
#include "run/run_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sim_fixture.h"

namespace {

using devices::TraceKind;
using testing_support::configuredCard;
using testing_support::makeMachine;
using testing_support::TraceQuery;

using testing_support::ProgramRun;

ProgramRun runWith(const std::vector<std::string>& arguments, const std::string& keys,
                   const sim::SimConfig& config = configuredCard()) {
    return testing_support::runProgramWith(arguments, keys, config);
}

using testing_support::readAll;

// The row of the highlighted main-menu entry (attribute 0x31 at column 2), or -1.
int highlightedRow(const sim::SimMachine& m) {
    for (int row = 3; row < 20; ++row) {
        if (m.attributeAt(row, 2) == 0x31) return row;
    }
    return -1;
}

class HelpRequest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HelpRequest, PrintsTheUsageLineAndDrawsNothing) {
    ProgramRun run = runWith(GetParam(), "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.machine->standardOutput(), "Usage: TESTMV [ <hours> [ <logfile> ] ]\n");
    EXPECT_TRUE(TraceQuery(*run.machine).of(TraceKind::Screen).empty());
    EXPECT_EQ(run.machine->attributeAt(0, 0), 0x07);
    EXPECT_EQ(run.machine->cursorShape(), 0x0607);  // the screen was never set up
}

INSTANTIATE_TEST_SUITE_P(AnyCaseAnyPosition, HelpRequest,
                         ::testing::Values(std::vector<std::string>{"/h"},
                                           std::vector<std::string>{"/H"},
                                           std::vector<std::string>{"/?"},
                                           std::vector<std::string>{"8", "/?"},
                                           std::vector<std::string>{"8", "run.log", "/h"}));

// A "--" argument that is no option: a mistyped --help must not start an endless run.
INSTANTIATE_TEST_SUITE_P(UnknownLongOption, HelpRequest,
                         ::testing::Values(std::vector<std::string>{"--foo"},
                                           std::vector<std::string>{"--"},
                                           std::vector<std::string>{"8", "--log=run.log"}));

TEST(Interactive, MainMenuWaitsWithoutLimit) {
    ProgramRun run = runWith({}, "");
    EXPECT_EQ(run.status, 125);  // the menu's wait for a key had no time-out
    const sim::SimMachine& m = *run.machine;
    EXPECT_EQ(m.screenRow(0).substr(0, 54), std::string(26, ' ') + "Moravel TestP   Version 1.21");
    EXPECT_EQ(m.attributeAt(0, 0), 0x31);
    EXPECT_NE(m.screenRow(2).find("Main"), std::string::npos);
    EXPECT_EQ(m.screenRow(3).find(" T01: Port address test "), 4u);  // after the 3-byte frame glyph
    EXPECT_EQ(m.characterAt(3, 1), 0xB3);
    EXPECT_EQ(m.characterAt(3, 3), 'T');
    EXPECT_EQ(m.characterAt(19, 3), 'T');
    EXPECT_NE(m.screenRow(19).find(" T17: Card reset "), std::string::npos);
    EXPECT_EQ(highlightedRow(m), 3);
    EXPECT_EQ(m.screenRow(21).substr(2, 22), "Start: 21/12/95, 10:41");
    EXPECT_NE(m.screenRow(24).find("ESC:Exit"), std::string::npos);
}

TEST(Interactive, EscInTheMenuEndsTheRunWithTheEndBoxAndNoBell) {
    ProgramRun run = runWith({}, "idle Esc idle Enter");
    EXPECT_EQ(run.status, 0);
    const sim::SimMachine& m = *run.machine;
    EXPECT_EQ(m.bells(), 0);
    // The end box was on the screen before the last key.
    bool sawBox = false;
    for (const std::string& row : TraceQuery(m).of(TraceKind::Screen).texts()) {
        if (row.find(" *** Finished - press any key to continue *** ") != std::string::npos) sawBox = true;
    }
    EXPECT_TRUE(sawBox);
    // Then the screen is restored: blank grey on black, cursor shape back, cursor at row 2.
    std::string blank;
    for (int r = 0; r < 25; ++r) blank += std::string(80, ' ') + "\n";
    EXPECT_EQ(m.screenText(), blank);
    EXPECT_EQ(m.attributeAt(12, 40), 0x07);
    EXPECT_EQ(m.cursorShape(), 0x0607);
    EXPECT_EQ(m.cursorPosition(), 0x0200);
}

TEST(Interactive, ArrowsMoveTheHighlightAndWrap) {
    ProgramRun run = runWith({}, "idle Up");
    EXPECT_EQ(run.status, 125);
    EXPECT_EQ(highlightedRow(*run.machine), 19);  // from T01 up to T17
}

TEST(Interactive, AfterT17TheMenuHighlightsT01) {
    ProgramRun run = runWith({}, "idle End idle Enter");
    EXPECT_EQ(run.status, 125);
    EXPECT_EQ(highlightedRow(*run.machine), 3);
}

TEST(Interactive, PreviousFromT01KeepsT01) {
    ProgramRun run = runWith({}, "idle Enter F4");  // F4 in T01's first step poll
    EXPECT_EQ(run.status, 125);
    EXPECT_EQ(highlightedRow(*run.machine), 3);
    EXPECT_EQ(TraceQuery(*run.machine).of(TraceKind::Key).keyNames(), (std::vector<std::string>{"Enter", "F4"}));
}

TEST(BurnIn, NoNumberOrZeroHoursCyclesThroughAllTestsUntilEsc) {
    for (const char* hours : {"0", "abc", "-5"}) {
        sim::SimConfig config = configuredCard();
        config.untilSeconds = 150;
        ProgramRun run = runWith({hours}, "", config);
        // Never a wait without time-out, and T04 (not in the start-up check) ran from the menu.
        EXPECT_EQ(run.status, 124) << hours;
        bool t04 = false;
        for (const std::string& row : TraceQuery(*run.machine).of(TraceKind::Screen).texts())
            t04 |= row.find("T0401") != std::string::npos;
        EXPECT_TRUE(t04) << hours;
        EXPECT_EQ(run.machine->bells(), 0) << hours;
    }
}

TEST(BurnIn, DeadlineEndsTheRunWithOneBellAndTheLogClosed) {
    testing_support::TempFolder temp;
    std::string log = temp.file("burnin_deadline.log");
    sim::SimConfig config = configuredCard();
    ProgramRun run = runWith({"1", log}, "idle Enter", config);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.machine->bells(), 1);
    // The deadline is 11:41; the run ends at the first check (between tests) from 11:42 on.
    EXPECT_GE(run.machine->seconds(), 3660);
    EXPECT_LT(run.machine->seconds(), 3660 + 60);
    std::string text = readAll(log);
    EXPECT_EQ(text.substr(0, 36), "21/12/95, 10:41: Error log opened.\r\n");
    EXPECT_NE(text.find("11:42: Error log closed.\r\n"), std::string::npos);
    bool sawEnd = false;
    for (const std::string& row : TraceQuery(*run.machine).of(TraceKind::Screen).texts()) {
        if (row.find("End: 21/12/95, 11:42") != std::string::npos) sawEnd = true;
    }
    EXPECT_TRUE(sawEnd);
}

TEST(BurnIn, HugeHourCountSaturatesInsteadOfWrapping) {
    sim::SimConfig config = configuredCard();
    config.untilSeconds = 120;
    ProgramRun run = runWith({"40000"}, "", config);
    EXPECT_EQ(run.status, 124);  // still running: the deadline is years away, not in the past
}

// A log that cannot be made: the burn-in does not start (its record could not be kept).
TEST(BurnIn, UnopenableLogIsRefusedBeforeTheScreen) {
    sim::SimConfig config = configuredCard();
    config.untilSeconds = 30;
    ProgramRun run = runWith({"1", "/nonexistent-dir/x.log"}, "", config);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(TraceQuery(*run.machine).of(TraceKind::Log).empty());
    EXPECT_TRUE(TraceQuery(*run.machine).of(TraceKind::Screen).empty());
    EXPECT_TRUE(run.machine->standardOutput().empty());
    EXPECT_EQ(run.machine->standardError(),
              "testmv: /nonexistent-dir/x.log: the log cannot be opened (No such file or directory)\n");
}

// A named pipe as the log, with a reader or without, is refused at the start: a reader that
// stops reading would stop the burn-in in a write, and none would leave it without its record.
// Nothing reaches the screen or the pipe. (The board's own DOS create still opens a pipe that
// has a reader: the program's check decides.)
class PipeLog : public ::testing::TestWithParam<bool> {};

TEST_P(PipeLog, IsRefusedAtTheStart) {
    testing_support::TempFolder temp;
    const std::string fifo = temp.file("burnin.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = GetParam() ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (GetParam()) {
        ASSERT_GE(reader, 0);
    }
    sim::SimConfig config = configuredCard();
    config.faults = {"reg-stuck:2C.0=0"};
    config.untilSeconds = 30;
    ProgramRun run = runWith({"1", fifo}, "", config);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.machine->standardError(), "testmv: " + fifo +
                                                ": the log cannot be opened (it is a named pipe; a log is a regular file "
                                                "or a character device)\n");
    EXPECT_TRUE(TraceQuery(*run.machine).of(TraceKind::Screen).empty());
    EXPECT_TRUE(TraceQuery(*run.machine).of(TraceKind::Log).empty());
    if (reader >= 0) {
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0) << "a line went down the pipe";
        close(reader);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, PipeLog, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("WithAReader") : std::string("WithoutAReader"); });

// ---- A base port on the system board ----------------------------------------------------------

// MORAVEL naming a port of the interrupt controllers (or FFFF, whose data port would wrap) is no
// card port: nothing is written there, T01 finds no card, the timer keeps ticking, and Esc ends
// the run as on any machine without a card. (Writing the index bytes to 0x21 once masked the
// timer, and T03's probe then waited for a tick that never came.)
class SystemBoardPort : public ::testing::TestWithParam<const char*> {};

TEST_P(SystemBoardPort, IsNoCardPortAndTheRunEndsOnEsc) {
    sim::SimConfig config = configuredCard();
    config.env["MORAVEL"] = GetParam();
    config.env["TESTMV_END_WAIT"] = "0";
    config.untilSeconds = 600;
    std::unique_ptr<sim::SimMachine> machine = makeMachine(config);
    const uint8_t masterMask = machine->picMask(0);
    const uint8_t slaveMask = machine->picMask(1);
    const uint32_t ticksBefore = machine->tickCount();
    std::string error;
    ASSERT_TRUE(machine->setKeyScript("idle Esc idle Esc idle Esc idle Esc idle Esc", &error)) << error;
    const int status = sim::runProgram(*machine, app::testmvMain, {});

    EXPECT_EQ(status, 3);  // the start-up check's failures, then Esc: no time-out, no waiting
    const std::vector<std::string> shown = TraceQuery(*machine).screenRow(23).texts();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& row) {
        return row.find("E0101 - Card not detected") != std::string::npos;
    }));
    EXPECT_EQ(machine->picMask(0), masterMask);
    EXPECT_EQ(machine->picMask(1), slaveMask);
    // The PIC sees only the probes: their line's mask bit (never the timer's) and end of interrupt.
    std::vector<std::pair<uint16_t, uint8_t>> strayWrites;
    for (const auto& write : machine->picWrites()) {
        const auto [port, value] = write;
        const bool probe = port == 0xA1 || (port == 0x21 && (value & 0x01) == (masterMask & 0x01)) ||
                           ((port == 0x20 || port == 0xA0) && value == 0x20);
        if (!probe) strayWrites.push_back(write);
    }
    EXPECT_TRUE(strayWrites.empty()) << strayWrites.size() << " writes, the first to port " << std::hex
                                     << strayWrites.front().first << ": " << unsigned(strayWrites.front().second);
    const double ticksExpected = machine->seconds() * 1193182.0 / 65536.0;
    EXPECT_NEAR(double(machine->tickCount() - ticksBefore), ticksExpected, 2.0);
    EXPECT_NE(machine->standardError().find("no card port after A"), std::string::npos) << machine->standardError();
}

INSTANTIATE_TEST_SUITE_P(Ports, SystemBoardPort,
                         ::testing::Values("C:\\CARD A20 I10", "C:\\CARD A21 I10", "C:\\CARD AA0 I10",
                                           "C:\\CARD A0 I10", "C:\\CARD AFFFF I10"));

}  // namespace
