// SPDX-License-Identifier: GPL-2.0-or-later
// T06 on the simulated card: one interrupt of the chosen field per pass with the progress cells,
// the time-out of a card without video, the shared retry counter, the keys during the wait, the
// hook on lines 5 and 12, and register 0x09, the PIC mask and the vector given back on every way
// out. A line the card cannot use is never hooked.
#include "diagnostics/t06_vsync_interrupts.h"

#include <algorithm>
#include <cstring>

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/screen.h"
#include "platform/pc.h"

namespace {

using namespace console;
using testing_support::RegRead;
using testing_support::RegWrite;
using Strings = std::vector<std::string>;
using Values = std::vector<uint8_t>;
using PicWrite = std::pair<uint16_t, uint8_t>;

constexpr int kProgressColumn = 29;  // " Testing:" and twelve blanks, centred on row 23
constexpr int kFirstCellColumn = kProgressColumn + 10;

class T06 : public bringup::InitialisedCard {
protected:
    void SetUp() override { start({}); }

    // A machine after initialisation, as in a real run; keys start after it.
    void start(const std::vector<std::string>& faults, const std::string& keys = "",
               bool traceRegs = false) {
        boot({.faults = faults, .keys = keys, .traceRegs = traceRegs, .untilSeconds = 3000});
        diagnostics::resetT06State();
        saveHookedState(run::cardIrq);
    }

    // The vector and mask of a line as they stand before the test.
    void saveHookedState(int16_t line) {
        vectorBefore = m->dosGetVector(uint8_t(line < 8 ? line + 8 : line + 0x68));
        masksBefore[0] = m->picMask(0);
        masksBefore[1] = m->picMask(1);
    }
    void expectGivenBack(int16_t line) {
        EXPECT_EQ(m->card()->peekRegister(card::syncControl) & card::syncControlIrqEnables, 0);
        EXPECT_EQ(m->dosGetVector(uint8_t(line < 8 ? line + 8 : line + 0x68)), vectorBefore);
        EXPECT_EQ(m->picMask(0), masksBefore[0]);
        EXPECT_EQ(m->picMask(1), masksBefore[1]);
    }

    int run(int16_t passes, int16_t index = 0) {
        return call([&] { return diagnostics::vsyncInterruptTest(passes, 20, index); });
    }

    // The ten progress cells of each text shown on row 23, in order.
    Strings progress() const {
        Strings cells;
        for (const std::string& text : shownOn(23, true))
            if (text.find(" Testing:") == size_t(kProgressColumn))
                cells.push_back(text.substr(kFirstCellColumn, 10));
        return cells;
    }
    // The lines of the interrupt handlers the program ran.
    std::vector<int> irqs() const { return wholeTrace().of(devices::TraceKind::Irq).lines(); }
    Strings failureTexts() const {
        Strings texts;
        for (const std::string& text : logTexts())
            if (text.find("Sync Interrupt failed") != std::string::npos) texts.push_back(text);
        return texts;
    }

    platform::InterruptHandler vectorBefore = nullptr;
    uint8_t masksBefore[2] = {};
};

// ---- A working card --------------------------------------------------------------------------

TEST_F(T06, HundredAndSixtyPassesFillAndClearTheCellsEightTimes) {
    openLog("t06_healthy.log");
    EXPECT_EQ(run(160), ActionNone);  // no result shown, the group goes on
    Strings cells = progress();
    ASSERT_EQ(cells.size(), 161u);  // the empty progress text, then one per interrupt
    EXPECT_EQ(cells[0], std::string(10, ' '));
    for (int pass = 10; pass <= 160; pass += 10) {
        EXPECT_EQ(cells[pass], pass % 20 == 10 ? std::string(10, '*') : std::string(10, ' ')) << pass;
    }
    EXPECT_EQ(cells[1], "*         ");
    EXPECT_EQ(cells[15], "     *****");  // the second cycle blanks them from the left
    EXPECT_EQ(cells[23], "***       ");  // the third cycle fills again from the left
    EXPECT_EQ(cells[27], "*******   ");
    EXPECT_GE(irqs().size(), 160u);
    EXPECT_EQ(logTexts(), (Strings{"Error log opened."}));
    EXPECT_EQ(m->bells(), 0);
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(m->card()->peekRegister(card::syncControl) & 0x03, 0);
    EXPECT_EQ(diagnostics::t06RetryCounter, 101);
    expectGivenBack(10);
}

struct PassesCase {
    int16_t passes;
    const char* lastCells;  // after the last pass
};
void PrintTo(const PassesCase& c, std::ostream* os) { *os << c.passes << " passes"; }

class T06Passes : public T06, public ::testing::WithParamInterface<PassesCase> {};

TEST_P(T06Passes, OneCellPerInterrupt) {
    EXPECT_EQ(run(GetParam().passes), ActionNone);
    Strings cells = progress();
    if (GetParam().passes > 0) {
        ASSERT_EQ(cells.size(), size_t(GetParam().passes) + 1);
        EXPECT_EQ(cells.back(), GetParam().lastCells);
    }
    EXPECT_EQ(row(23), "");  // the banner is cleared at the end
    expectGivenBack(10);
}

INSTANTIATE_TEST_SUITE_P(Passes, T06Passes,
                         ::testing::Values(PassesCase{1, "*         "}, PassesCase{9, "********* "},
                                           PassesCase{10, "**********"}, PassesCase{11, " *********"},
                                           PassesCase{20, "          "}, PassesCase{21, "*         "},
                                           PassesCase{0, "          "}));

TEST_F(T06, TitleAndBannerOfEachField) {
    EXPECT_EQ(run(2, 0), ActionNone);
    Strings titles = shownOn(22);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "T0601 - Even VSync Intr"), titles.end());
    EXPECT_EQ(rowAttribute(24), AttrHighlight);

    start({});
    EXPECT_EQ(run(2, 1), ActionNone);
    titles = shownOn(22);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "T0602 - Odd VSync Intr"), titles.end());
    EXPECT_EQ(std::find(titles.begin(), titles.end(), "T0601 - Even VSync Intr"), titles.end());
}

// Only the chosen field's interrupt is enabled: one interrupt every second field (40 ms at 50
// fields a second), and the even and odd runs are half that apart.
TEST_F(T06, EachFieldInterruptsEveryOtherField) {
    for (int16_t index : {0, 1}) {
        start({}, "", true);
        EXPECT_EQ(run(6, index), ActionNone);
        EXPECT_EQ(valuesWrittenTo(0x09).front(), index == 0 ? 0x01 : 0x02);
        std::vector<double> times = wholeTrace().of(devices::TraceKind::Irq).seconds();
        ASSERT_GE(times.size(), 6u);
        for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i] - times[i - 1], 0.030) << index;
    }
}

// The handler's acknowledge: register 0x09 read, written with the enables off and bits 7-2 as
// read, then with the enables alone.
TEST_F(T06, HandlerAcknowledgesTheCardByDroppingAndSettingTheEnables) {
    start({}, "", true);
    EXPECT_EQ(run(3, 1), ActionNone);
    const testing_support::Records sync = trace().regs().to(0x09).records();
    // Hook, three acknowledges, unhook (read, write back), the final 0x00.
    ASSERT_GE(sync.size(), 1u + 3 * 3 + 2 + 1);
    EXPECT_THAT(sync.front(), RegWrite(0x09, 0x02));
    int acknowledges = 0;
    for (size_t i = 1; i + 2 < sync.size() - 3; i += 3) {
        ASSERT_THAT(sync[i], RegRead(0x09)) << i;
        const uint8_t read = sync[i].value;
        EXPECT_THAT(sync[i + 1], RegWrite(0x09, read & 0xFC));
        EXPECT_THAT(sync[i + 2], RegWrite(0x09, read & 0x03));
        ++acknowledges;
    }
    EXPECT_GE(acknowledges, 3);
    EXPECT_THAT(sync.back(), RegWrite(0x09, 0x00));
    const devices::TraceRecord& dropped = sync[sync.size() - 2];
    EXPECT_TRUE(dropped.write) << testing::PrintToString(dropped);
    EXPECT_EQ(dropped.value & 0x03, 0);
}

// ---- The lines -------------------------------------------------------------------------------

struct LineCase {
    int16_t line;
    uint8_t vector;
    uint16_t maskPort;
    uint8_t maskBit;
    uint8_t select;  // register 0x82
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << "line " << c.line; }

class T06Line : public T06, public ::testing::WithParamInterface<LineCase> {};

TEST_P(T06Line, HooksTheLinesVectorAndMaskAndEndsEachInterrupt) {
    const LineCase& c = GetParam();
    run::cardIrq = c.line;
    saveHookedState(c.line);
    EXPECT_EQ(run(4), ActionNone);
    EXPECT_EQ(m->card()->peekRegister(card::irqSelect), c.select);
    const std::vector<int> seen = irqs();
    EXPECT_GE(seen.size(), 4u);
    for (int line : seen) EXPECT_EQ(line, c.line);

    const int chip = c.maskPort == 0xA1 ? 1 : 0;
    const uint8_t before = masksBefore[chip];
    ASSERT_NE(before & c.maskBit, 0);  // masked before the test
    const auto& writes = m->picWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.front(), PicWrite(c.maskPort, uint8_t(before & ~c.maskBit)));
    EXPECT_EQ(writes.back(), PicWrite(c.maskPort, before));
    std::vector<PicWrite> eoi(writes.begin() + 1, writes.end() - 1);
    std::vector<PicWrite> expected;
    for (size_t n = 0; n < seen.size(); ++n) {
        if (c.line >= 8) expected.push_back({0xA0, 0x20});
        expected.push_back({0x20, 0x20});
    }
    EXPECT_EQ(eoi, expected);
    expectGivenBack(c.line);
}

INSTANTIATE_TEST_SUITE_P(Lines, T06Line,
                         ::testing::Values(LineCase{5, 0x0D, 0x21, 0x20, 0x01},
                                           LineCase{10, 0x72, 0xA1, 0x04, 0x02},
                                           LineCase{11, 0x73, 0xA1, 0x08, 0x04},
                                           LineCase{12, 0x74, 0xA1, 0x10, 0x08}));

TEST_F(T06, HookTakesTheVectorAndUnhookGivesItBack) {
    run::cardIrq = 12;
    saveHookedState(12);
    diagnostics::hookVsyncInterrupt(diagnostics::vsyncOddField);
    EXPECT_EQ(m->dosGetVector(0x74), &diagnostics::vsyncInterruptHandler);
    EXPECT_EQ(m->picMask(1), uint8_t(masksBefore[1] & ~0x10));
    EXPECT_EQ(m->card()->peekRegister(card::syncControl) & 0x03, 0x02);
    EXPECT_EQ(m->card()->peekRegister(card::irqSelect), 0x08);
    diagnostics::unhookVsyncInterrupt();
    expectGivenBack(12);
    // A second unhook has nothing left to give back.
    diagnostics::unhookVsyncInterrupt();
    expectGivenBack(12);
}

// The route to the line comes before the field enable; the unhook drops the enables (bits 7-2
// as read) before the final 0x00.
TEST_F(T06, HookRoutesTheLineBeforeEnablingTheField) {
    start({}, "", true);
    EXPECT_EQ(run(2, 1), ActionNone);
    const testing_support::Records writes = regWrites();
    ASSERT_GE(writes.size(), 4u);
    EXPECT_THAT(writes[0], RegWrite(0x82, 0x02));
    EXPECT_THAT(writes[1], RegWrite(0x09, 0x02));
    EXPECT_THAT(writes.back(), RegWrite(0x09, 0x00));
    const devices::TraceRecord& unhook = writes[writes.size() - 2];
    ASSERT_EQ(unhook.index, 0x09) << testing::PrintToString(unhook);
    EXPECT_EQ(unhook.value & 0x03, 0);
}

// No line configured: line 0 would take the timer's vector. Nothing is hooked; the failure is
// reported with the code 00, logged and counted, and register 0x09 still ends at 0x00.
TEST_F(T06, NoConfiguredLineIsAFailureWithoutAHook) {
    start({}, "", true);
    openLog("t06_noline.log");
    run::cardIrq = 0;
    saveHookedState(0);
    const uint32_t ticksBefore = m->tickCount();
    EXPECT_EQ(run(160), ActionRepeat);
    EXPECT_TRUE(m->picWrites().empty());
    EXPECT_TRUE(irqs().empty());
    EXPECT_TRUE(valuesWrittenTo(0x82).empty());
    EXPECT_EQ(valuesWrittenTo(0x09), (Values{0x00}));
    EXPECT_EQ(m->card()->peekRegister(card::syncControl) & 0x03, 0);
    expectGivenBack(0);
    EXPECT_GT(m->tickCount(), ticksBefore);  // the timer kept its vector
    Strings failures = failureTexts();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].substr(0, 37), " E0600 - Even Sync Interrupt failed (");
    EXPECT_EQ(m->bells(), 1);
    EXPECT_EQ(diagnostics::t06RetryCounter, 100);
}

// ---- Failures --------------------------------------------------------------------------------

// Without a log the failure waits for the operator; the hook is already undone by then.
TEST_F(T06, TimeOutShowsTheFailureUnderTheSubTestsOwnTitle) {
    start({"no-video"});
    EXPECT_EQ(run(160), bringup::kWaitedForKey);
    EXPECT_EQ(row(22), "T0601 - Even VSync Intr");
    EXPECT_EQ(row(23).substr(0, 36), "E060A - Even Sync Interrupt failed (");
    EXPECT_EQ(rowAttribute(23), AttrBannerText);
    EXPECT_EQ(m->attributeAt(23, 40), AttrBannerText);
    EXPECT_NE(m->screenRow(24).find("F2"), std::string::npos);
    EXPECT_EQ(m->screenRow(24).find("F1"), std::string::npos);
    EXPECT_EQ(m->bells(), 1);
    expectGivenBack(10);
    EXPECT_TRUE(progress().size() == 1);  // no cell was filled
}

struct FailureCase {
    int16_t line;
    int16_t index;
    const char* text;  // without the stamp
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.text; }

class T06Failure : public T06, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(T06Failure, FirstPassTimesOutIsLoggedAndRepeats) {
    const FailureCase& c = GetParam();
    start({"no-video"});
    openLog("t06_failure.log");
    run::cardIrq = c.line;
    saveHookedState(c.line);
    const double before = m->seconds();
    EXPECT_EQ(run(160, c.index), ActionRepeat);
    // 65536 polls, the 0.3 s settle and the 2 s display.
    EXPECT_GT(m->seconds() - before, 2.3 + 0.13);
    Strings failures = failureTexts();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].substr(0, std::strlen(c.text)), c.text);
    EXPECT_EQ(failures[0].back(), ')');
    EXPECT_EQ(m->bells(), 1);
    EXPECT_EQ(diagnostics::t06RetryCounter, 100);
    EXPECT_EQ(row(23), "");
    expectGivenBack(c.line);
}

INSTANTIATE_TEST_SUITE_P(Faults, T06Failure,
                         ::testing::Values(FailureCase{10, 0, " E060A - Even Sync Interrupt failed ("},
                                           FailureCase{12, 1, " E060C - Odd Sync Interrupt failed ("},
                                           FailureCase{5, 1, " E0605 - Odd Sync Interrupt failed ("}));

TEST_F(T06, DeadLineTimesOutToo) {
    start({"irq-dead:10"});
    openLog("t06_dead.log");
    EXPECT_EQ(run(160), ActionRepeat);
    ASSERT_EQ(failureTexts().size(), 1u);
    EXPECT_TRUE(irqs().empty());
    expectGivenBack(10);
}

// A time-out part-way through keeps the cells filled so far on show until the report.
TEST_F(T06, FailureAfterSomePassesEndsThePasses) {
    start({"irq-dead:11"});
    openLog("t06_later.log");
    run::cardIrq = 11;
    EXPECT_EQ(run(5), ActionRepeat);
    EXPECT_EQ(progress().size(), 1u);
    EXPECT_EQ(failureTexts().size(), 1u);
}

// Both entries count against one counter; the 101st failure in a row skips.
TEST_F(T06, SharedCounterSkipsAtTheHundredAndFirstFailure) {
    start({"no-video"});
    openLog("t06_skip.log");
    for (int n = 1; n <= 100; ++n) {
        ASSERT_EQ(run(160, int16_t(n % 2)), ActionRepeat) << n;
        ASSERT_EQ(diagnostics::t06RetryCounter, 101 - n);
    }
    EXPECT_EQ(run(160, 1), ActionNext);  // the time-out of the 101st display
    EXPECT_EQ(failureTexts().size(), 101u);
    EXPECT_EQ(logTexts().back(), "Max retry count exceeded, skipping test");
    EXPECT_EQ(diagnostics::t06RetryCounter, 101);
    expectGivenBack(10);
}

TEST_F(T06, PassAfterFailuresStartsTheCounterAgain) {
    start({"no-video"});
    openLog("t06_again.log");
    EXPECT_EQ(run(160), ActionRepeat);
    EXPECT_EQ(diagnostics::t06RetryCounter, 100);
    start({});
    diagnostics::t06RetryCounter = 100;
    EXPECT_EQ(run(3), ActionNone);
    EXPECT_EQ(diagnostics::t06RetryCounter, 101);
}

// While the counter lasts, the key that ends the display has no effect.
TEST_F(T06, KeyEndingTheFailureDisplayStillRepeats) {
    start({"no-video"}, "wait:1 Space");
    EXPECT_EQ(run(160), ActionRepeat);
    EXPECT_EQ(diagnostics::t06RetryCounter, 100);
}

// ---- Keys ------------------------------------------------------------------------------------

// A key ends the wait without failure and without a cell; the poll then takes it.
TEST_F(T06, KeyDuringTheWaitEndsItWithoutFailure) {
    start({"no-video"}, "x");
    openLog("t06_key.log");
    EXPECT_EQ(run(1), ActionNone);
    EXPECT_TRUE(failureTexts().empty());
    EXPECT_EQ(progress(), (Strings{std::string(10, ' ')}));
    EXPECT_EQ(m->keysWaiting(), 0u);
    EXPECT_EQ(diagnostics::t06RetryCounter, 101);
    expectGivenBack(10);

    // The next pass waits for a fresh interrupt and times out.
    start({"no-video"}, "x");
    openLog("t06_key2.log");
    EXPECT_EQ(run(2), ActionRepeat);
    EXPECT_EQ(failureTexts().size(), 1u);
}

struct KeyCase {
    const char* keys;
    int expected;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys; }

class T06Key : public T06, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(T06Key, KeyEndsThePassesAndEverythingIsGivenBack) {
    start({}, GetParam().keys, true);
    openLog("t06_keys.log");
    EXPECT_EQ(run(160), GetParam().expected);
    EXPECT_LT(progress().size(), 161u);
    EXPECT_TRUE(failureTexts().empty());
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(valuesWrittenTo(0x09).back(), 0x00);
    expectGivenBack(10);
}

INSTANTIATE_TEST_SUITE_P(Keys, T06Key,
                         ::testing::Values(KeyCase{"wait:0.5 Esc", ActionRepeat}));

TEST_F(T06, KeyWithoutMeaningGoesOn) {
    start({}, "wait:0.2 x wait:0.2 Enter");
    EXPECT_EQ(run(20), ActionNone);
    // Each key ended a wait and took that pass's place: 18 cells.
    EXPECT_EQ(progress().size(), 19u);
    EXPECT_EQ(progress().back(), "        **");
}

// F1 halts the passes until the next key, which is dropped; they then go on.
TEST_F(T06, PauseHaltsUntilTheNextKey) {
    start({}, "wait:0.1 F1 wait:5 Space");
    EXPECT_EQ(run(20), ActionNone);
    EXPECT_GT(m->seconds(), 5.0);
    EXPECT_EQ(progress().size(), 20u);  // F1 ended one wait
    expectGivenBack(10);
}

// F1 in the last pass's poll is the returned action.
TEST_F(T06, PauseInTheLastPollIsReturned) {
    start({}, "F1 wait:1 x");
    EXPECT_EQ(run(1), ActionPause);
    expectGivenBack(10);
}

// ---- The group --------------------------------------------------------------------------------

TEST_F(T06, GroupRunsEvenThenOddAndMovesOn) {
    EXPECT_EQ(call([] { return diagnostics::t06VsyncInterruptsTest(12, 20); }), ActionNone);
    Strings titles = shownOn(22);
    auto even = std::find(titles.begin(), titles.end(), "T0601 - Even VSync Intr");
    auto odd = std::find(titles.begin(), titles.end(), "T0602 - Odd VSync Intr");
    ASSERT_NE(even, titles.end());
    ASSERT_NE(odd, titles.end());
    EXPECT_LT(even, odd);
    EXPECT_EQ(progress().size(), 2u * 13u);
    bool menuShown = false;
    for (const std::string& text : wholeTrace().of(devices::TraceKind::Screen).texts())
        if (text.find(" T06: VSync Interrupts ") != std::string::npos) menuShown = true;
    EXPECT_TRUE(menuShown);
    expectGivenBack(10);
}

TEST_F(T06, GroupEntriesAndEscape) {
    start({}, "Esc");
    EXPECT_EQ(call([] { return diagnostics::t06VsyncInterruptsTest(160, 20); }), ActionRepeat);
    const std::string screen = m->screenText();
    EXPECT_NE(screen.find(" Test even VSync intr   "), std::string::npos);
    EXPECT_NE(screen.find(" Test odd VSync intr    "), std::string::npos);
    EXPECT_TRUE(progress().empty());
}

TEST_F(T06, GroupFailureRepeatsTheSameEntry) {
    start({"no-video"}, "wait:3 Down Enter wait:3 Esc");
    openLog("t06_group.log");
    EXPECT_EQ(call([] { return diagnostics::t06VsyncInterruptsTest(160, 0); }), ActionRepeat);
    Strings failures = failureTexts();
    ASSERT_GE(failures.size(), 1u);
    EXPECT_EQ(failures[0].substr(0, 36), " E060A - Odd Sync Interrupt failed (");
}

}  // namespace
