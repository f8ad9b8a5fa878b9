// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated machine: key script, idle skip, trace, run endings.
#include "sim/sim_machine.h"

#include "sim_fixture.h"

namespace {

using devices::TraceKind;
using testing_support::kSecond;
using testing_support::makeMachine;
using testing_support::TraceQuery;

// Drives the simulated machine directly through the PC interface, with no program on top, and
// checks virtual time, key delivery, the trace and the ways a run ends. makeMachine installs the
// new machine as the PC, so what a test does through platform::pc() shows up in the machine it
// holds as m. Times are virtual seconds, which lets a test wait for many of them at little cost. A
// run that cannot go on leaves the PC call as a sim::RunEnded exception carrying the status. The
// Create tests call SimMachine::create themselves and install nothing.
sim::SimConfig noCard() {
    sim::SimConfig c;
    c.cardFitted = false;
    return c;
}

// Reads the BIOS tick count the way a program does: with interrupts off, so that a tick cannot
// fall between the two words. The high word is read and dropped; callers get the low word alone
// and must take differences modulo 65536.
uint16_t readTicks() {
    platform::pc().disableInterrupts();
    uint16_t low = platform::pc().readWord(0x40, 0x6C);
    platform::pc().readWord(0x40, 0x6E);
    platform::pc().enableInterrupts();
    return low;
}

TEST(KeyScript, TimedTokensArriveInOrderAtTheirTimes) {
    auto m = makeMachine(noCard());
    std::string error;
    ASSERT_TRUE(m->setKeyScript("Down wait:1.5 Enter wait:0.5 x", &error)) << error;
    // A BIOS key word has the scan code in the high byte and the ASCII code in the low one: Down
    // is 0x50 with no character, Enter 0x1C with 0x0D, x 0x2D with 0x78.
    EXPECT_EQ(platform::pc().biosKeyRead(), 0x5000);
    EXPECT_LT(m->seconds(), 0.01);
    EXPECT_EQ(platform::pc().biosKeyRead(), 0x1C0D);
    EXPECT_NEAR(m->seconds(), 1.5, 0.01);
    EXPECT_EQ(platform::pc().biosKeyRead(), 0x2D78);
    EXPECT_NEAR(m->seconds(), 2.0, 0.01);
    EXPECT_EQ(TraceQuery(*m).of(TraceKind::Key).keyNames(), (std::vector<std::string>{"Down", "Enter", "x"}));
}

TEST(KeyScript, IdleTokenWaitsForAKeyWaitWithoutTimeOut) {
    auto m = makeMachine(noCard());
    std::string error;
    ASSERT_TRUE(m->setKeyScript("idle Esc", &error));
    uint16_t key;
    // Five seconds pass with no blocking read, so the idle token holds Esc back through them and
    // through the poll. The blocking read then gets it at once, which leaves the clock at 5.0.
    m->advance(5 * kSecond);
    EXPECT_FALSE(platform::pc().biosKeyStatus(key));  // a poll is not a wait
    EXPECT_EQ(platform::pc().biosKeyRead(), 0x011B);
    EXPECT_NEAR(m->seconds(), 5.0, 0.01);
}

TEST(KeyScript, RejectsUnknownTokens) {
    auto m = makeMachine(noCard());
    std::string error;
    EXPECT_FALSE(m->setKeyScript("Enter Foo", &error));
    EXPECT_NE(error.find("Foo"), std::string::npos);
    EXPECT_FALSE(m->setKeyScript("wait:x", &error));
}

TEST(KeyScript, KeysBeyondTheBufferAreDropped) {
    auto m = makeMachine(noCard());
    std::string error;
    // Seventeen keys with no wait between them are due together. The BIOS buffer has sixteen
    // places and keeps one free to tell full from empty, so fifteen stay and two are lost.
    ASSERT_TRUE(m->setKeyScript("a b c d e f g h i j k l m n o p q", &error));
    EXPECT_EQ(m->keysWaiting(), 15u);
}

TEST(RunEnd, WaitingForAKeyWithTheScriptUsedUpEndsWith125) {
    auto m = makeMachine(noCard());
    try {
        platform::pc().biosKeyRead();
        FAIL() << "the wait should have ended the run";
    } catch (const sim::RunEnded& end) {
        EXPECT_EQ(end.status, 125);
    }
}

TEST(RunEnd, PassingTheTimeLimitEndsWith124) {
    sim::SimConfig c = noCard();
    // The limit comes before the key: the wait stops at 3 s and never reaches the Enter due at 10
    // s.
    c.untilSeconds = 3;
    auto m = makeMachine(c);
    std::string error;
    ASSERT_TRUE(m->setKeyScript("wait:10 Enter", &error));
    try {
        platform::pc().biosKeyRead();
        FAIL();
    } catch (const sim::RunEnded& end) {
        EXPECT_EQ(end.status, 124);
        EXPECT_NEAR(m->seconds(), 3.0, 0.01);
    }
}

TEST(IdleSkip, AKeyAndTickPollSkipsToTheNextTick) {
    auto m = makeMachine(noCard());
    uint16_t start = readTicks();
    int polls = 0;
    uint16_t key;
    // The cast keeps the difference right when the low word wraps, as from 65530 to 31, which is
    // 37. At about 18.2 ticks a second, 37 ticks take about 2.03 s, just over the 2.0 checked
    // below.
    while (uint16_t(readTicks() - start) < 37) {
        platform::pc().biosKeyStatus(key);
        ++polls;
    }
    EXPECT_GE(m->seconds(), 2.0);
    EXPECT_LT(polls, 200);  // about two polls a tick, not thousands
}

TEST(IdleSkip, AKeyboardOnlyPollPaysForEveryIteration) {
    auto m = makeMachine(noCard());
    uint16_t key;
    // One tick read before the loop does not make the loop a tick poll. With keyboard polls alone
    // nothing is skipped, and 10000 of them at 2 microseconds come to 0.02 s.
    readTicks();
    for (int i = 0; i < 10000; ++i) platform::pc().biosKeyStatus(key);
    EXPECT_NEAR(m->seconds(), 10000 * 2e-6, 2e-3);
}

// No timer, no device and no key to come: a tick poll can only go on to the time limit, and
// goes there at once rather than paying for every read.
TEST(IdleSkip, APollWithNothingToComeGoesOnToTheTimeLimit) {
    sim::SimConfig c = noCard();
    c.faults = {"no-tick"};
    c.untilSeconds = 50;
    auto m = makeMachine(c);
    const uint16_t start = readTicks();
    try {
        while (readTicks() == start) {
        }
        FAIL() << "the tick count moved";
    } catch (const sim::RunEnded& end) {
        EXPECT_EQ(end.status, 124);
        EXPECT_NEAR(m->seconds(), 50.0, 0.01);
    }
}

TEST(IdleSkip, ScriptedKeyEndsTheSkipOnTime) {
    auto m = makeMachine(noCard());
    std::string error;
    // Ticks are about 55 ms apart, so the 1 ms tolerance below tells a skip that stops at the key
    // from one that runs on to a later tick.
    ASSERT_TRUE(m->setKeyScript("wait:0.3 Space", &error));
    uint16_t key = 0;
    while (!platform::pc().biosKeyStatus(key)) readTicks();
    EXPECT_EQ(key, 0x3920);
    EXPECT_NEAR(m->seconds(), 0.3, 0.001);
}

TEST(Trace, ScreenRowsAreWrittenWhenTheProgramLooksAtTheKeyboard) {
    auto m = makeMachine(noCard());
    // The low byte is the character and the high byte its attribute. The write alone leaves no
    // screen record; the first keyboard poll below brings it out, and the second finds nothing
    // changed.
    platform::pc().writeWord(0xB800, 0, 0x1F41);  // 'A' at row 0, column 0
    EXPECT_TRUE(TraceQuery(*m).of(TraceKind::Screen).empty());
    uint16_t key;
    platform::pc().biosKeyStatus(key);
    platform::pc().biosKeyStatus(key);
    const TraceQuery rows = TraceQuery(*m).of(TraceKind::Screen);
    ASSERT_EQ(rows.size(), 1u);  // rows that did not change are not written again
    EXPECT_EQ(rows[0].row, 0);
    EXPECT_EQ(rows[0].text, "A" + std::string(79, ' '));
}

TEST(Trace, BellAndOtherOutput) {
    auto m = makeMachine(noCard());
    // The ten bytes give two records: the bell is taken out of the text, and the line is kept
    // without its line feed.
    platform::pc().dosWriteStdout("\aUsage: x\n", 10);
    EXPECT_EQ(TraceQuery(*m).of(TraceKind::Bell).size(), 1u);
    EXPECT_EQ(TraceQuery(*m).of(TraceKind::Out).texts(), (std::vector<std::string>{"Usage: x"}));
    EXPECT_EQ(m->bells(), 1);
}

TEST(Trace, LinesCarryTheVirtualTimeInSeconds) {
    auto m = makeMachine(noCard());
    m->advance(kSecond * 3 / 2);
    platform::pc().dosWriteStdout("\a", 1);
    EXPECT_EQ(m->traceLines().back(), "1.500 bell");
}

// Each kind's fields as --trace writes them: one line, the time in seconds with the milliseconds
// cut, the kind, the details; a kind without details is the word alone.
TEST(Trace, EachKindIsOneLineOfItsFields) {
    // Fields a case does not name keep their defaults, which is why a record without timeNs is
    // expected at 0.000. The first two cases would read 2.000 and 0.001 if the time were rounded.
    struct Case {
        devices::TraceRecord record;
        const char* line;
    };
    const Case cases[] = {
        {{.timeNs = 1999999999, .kind = TraceKind::Reg, .write = true, .index = 0x20, .value = 0x0A}, "1.999 reg W 20 0A"},
        {{.timeNs = 999999, .kind = TraceKind::Reg, .index = 0x09, .value = 0xC3}, "0.000 reg R 09 C3"},
        {{.kind = TraceKind::Mixer, .write = true, .index = 0x2E, .value = 0x99}, "0.000 mixer W 2E 99"},
        {{.kind = TraceKind::I2c, .device = 0x8A, .index = 0x06, .value = 0x5A}, "0.000 i2c 8A 06 5A"},
        {{.kind = TraceKind::I2cBad, .text = "STOP in byte"}, "0.000 i2c bad STOP in byte"},
        {{.kind = TraceKind::Screen, .row = 7, .text = " ab "}, "0.000 screen 07  ab "},
        {{.kind = TraceKind::Key, .key = 0x011B}, "0.000 key Esc"},
        {{.kind = TraceKind::Key, .key = 0x2D78}, "0.000 key x"},
        {{.kind = TraceKind::Irq, .line = 10}, "0.000 irq 10"},
        {{.kind = TraceKind::Log, .text = "21/12/95, 10:41: Error log opened."}, "0.000 log 21/12/95, 10:41: Error log opened."},
        {{.kind = TraceKind::Log}, "0.000 log"},
        {{.kind = TraceKind::Out, .text = "Usage: x"}, "0.000 out Usage: x"},
        {{.kind = TraceKind::Bell}, "0.000 bell"},
        {{.timeNs = 36000 * kSecond, .kind = TraceKind::Exit, .status = 124}, "36000.000 exit 124"},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::traceLine(c.record), c.line);
}

// The text trace is the records' lines, each ending in a line feed.
TEST(Trace, TextIsTheRecordsLineByLine) {
    auto m = makeMachine(noCard());
    // The bell stands between two lines, so its record has to come between theirs.
    platform::pc().dosWriteStdout("one\n\atwo\n", 9);
    m->advance(kSecond / 4);
    m->recordExit(3);
    EXPECT_EQ(m->traceText(), "0.000 out one\n0.000 bell\n0.000 out two\n0.250 exit 3\n");
    EXPECT_EQ(m->traceLines(), (std::vector<std::string>{"0.000 out one", "0.000 bell", "0.000 out two", "0.250 exit 3"}));
}

TEST(Create, RejectsBadClockAndUnknownFault) {
    std::string error;
    sim::SimConfig c;
    c.clock = "1995-02-30 10:00";
    EXPECT_FALSE(sim::SimMachine::create(c, &error));
    // The clock is now a real date, so the refusal that follows can come only from the fault's
    // name.
    c.clock = "1995-02-03 10:00";
    c.faults = {"melted"};
    EXPECT_FALSE(sim::SimMachine::create(c, &error));
    EXPECT_FALSE(error.empty());
}

// The card's port pair lies above the system board's ports and below the top of the port space.
TEST(Create, RefusesACardOnTheSystemBoardsPorts) {
    // The card takes two ports: 0xFFFF would need one past the top, while 0xFFFE below still fits
    // with 0xFFFF as its second.
    for (const uint16_t port : {0x00, 0x20, 0xA0, 0xFF, 0xFFFF}) {
        sim::SimConfig c;
        c.cardPort = port;
        std::string error;
        EXPECT_FALSE(sim::SimMachine::create(c, &error)) << port;
        EXPECT_NE(error.find("no card port"), std::string::npos) << error;
        c.cardFitted = false;  // no card, no port
        EXPECT_TRUE(sim::SimMachine::create(c, &error)) << port;
    }
    for (const uint16_t port : {0x100, 0x2A0, 0xFFFE}) {
        sim::SimConfig c;
        c.cardPort = port;
        EXPECT_TRUE(sim::SimMachine::create(c, nullptr)) << port;
    }
}

}  // namespace
