// SPDX-License-Identifier: GPL-2.0-or-later
// T07 on the simulated card: ten steps of freeze and live video (or single-frame capture and
// live video), the freeze wait's bound, the keys between steps, the failure report with the
// title as stored, and register 0x20 written back on every way out.
#include "diagnostics/t07_freeze_control.h"

#include <algorithm>

#include "app/catalogue.h"
#include "bringup_support.h"
#include "card/card_init.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/keyboard.h"
#include "console/screen.h"

namespace {

using namespace console;

class T07 : public bringup::InitialisedCard {
protected:
    void SetUp() override { start({}); }
    // Register tracing costs much in a wait that runs through its 2^24 reads; those tests go
    // without it.
    void start(const std::vector<std::string>& faults, const std::string& keys = "",
               bool traceRegs = true) {
        boot({.faults = faults, .keys = keys, .traceRegs = traceRegs});
        diagnostics::resetT07State();
    }
    int runFreeze() { return call([] { return diagnostics::freezeUnfreezeTest(2, 20, 0); }); }
    int runSingle() { return call([] { return diagnostics::singleFrameCaptureTest(2, 20, 1); }); }

    // The values written to register 0x20 since the mark (after initialisation), in order.
    std::vector<std::string> writesDuringRun() const { return testing_support::hex2(valuesWrittenTo(0x20)); }
    size_t regReads20() const { return wholeTrace().regReads().to(0x20).size(); }
    // Row 23's texts in order, repeats of the same text folded.
    std::vector<std::string> texts() const {
        std::vector<std::string> shown;
        for (const std::string& t : shownOn(23))
            if (shown.empty() || shown.back() != t) shown.push_back(t);
        return shown;
    }
    std::vector<std::string> failureTexts() const {
        std::vector<std::string> found;
        for (const std::string& t : logTexts())
            if (t.rfind(" E07", 0) == 0 || t.rfind("E07", 0) == 0) found.push_back(t);
        return found;
    }
};

std::vector<std::string> alternating(const char* odd, const char* even, int steps) {
    std::vector<std::string> v;
    for (int s = 1; s <= steps; ++s) v.push_back(s % 2 == 1 ? odd : even);
    return v;
}

TEST_F(T07, FreezeUnfreezePassesTenStepsAndShowsNoResult) {
    openLog("t07_freeze_ok.log");
    EXPECT_EQ(m->card()->peekRegister(card::acquisitionControl), 0x21);
    EXPECT_EQ(runFreeze(), ActionNone);
    std::vector<std::string> expected = alternating("20", "21", 10);
    expected.push_back("21");  // written back
    EXPECT_EQ(writesDuringRun(), expected);
    std::vector<std::string> shown;
    for (int i = 0; i < 5; ++i)
        for (const char* t : {"Freezing Video", "Video Frozen", "Video Unfrozen"}) shown.push_back(t);
    shown.push_back("");
    EXPECT_EQ(texts(), shown);
    for (const std::string& t : shownOn(22)) EXPECT_TRUE(t == "T0701 - Freeze/Unfreeze" || t == "") << t;
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"Error log opened."}));
    EXPECT_EQ(m->bells(), 0);
    EXPECT_EQ(diagnostics::t0701RetryCounter, 101);
    EXPECT_FALSE(m->card()->acquisitionFrozen());
    // Ten polls of 0.7 s pace the steps; each freeze completes within a field.
    EXPECT_NEAR(m->seconds(), 10 * 0.7 + 0.2, 0.3);
}

TEST_F(T07, SingleFrameCapturePassesWithOneTextForAllSteps) {
    EXPECT_EQ(runSingle(), ActionNone);
    std::vector<std::string> expected = alternating("23", "21", 10);
    expected.push_back("21");
    EXPECT_EQ(writesDuringRun(), expected);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Capturing single frame", ""}));
    EXPECT_EQ(shownOn(22).front(), "T0702 - Single-frame capture");
    EXPECT_EQ(diagnostics::t0702RetryCounter, 101);
    EXPECT_FALSE(m->card()->acquisitionFrozen());
}

// Frozen on entry: every freeze wait ends at its first read, the unfreeze steps start live
// video, and the end asks for the freeze again.
TEST_F(T07, StartingFrozenPassesAndEndsFrozen) {
    card::writeRegister(card::acquisitionControl, 0x20);
    m->advance(testing_support::kSecond / 10);
    ASSERT_TRUE(m->card()->acquisitionFrozen());
    mark();
    EXPECT_EQ(runFreeze(), ActionNone);
    std::vector<std::string> expected = alternating("20", "21", 10);
    expected.push_back("20");
    EXPECT_EQ(writesDuringRun(), expected);
    m->advance(testing_support::kSecond / 10);
    EXPECT_TRUE(m->card()->acquisitionFrozen());
}

// The freeze asked for by the write-back takes effect at the next field; the sub-test waits for
// it, so the single-frame sub-test that the group may start at once (a key typed ahead) finds
// acquisition frozen, keeps it so, and the group leaves the card as it found it.
TEST_F(T07, FoundFrozenIsFrozenAgainWhenEachSubTestReturns) {
    card::writeRegister(card::acquisitionControl, 0x20);
    m->advance(testing_support::kSecond / 10);
    ASSERT_TRUE(m->card()->acquisitionFrozen());
    EXPECT_EQ(runFreeze(), ActionNone);
    EXPECT_TRUE(m->card()->acquisitionFrozen());
    EXPECT_EQ(m->card()->peekRegister(card::acquisitionControl), 0x20);
    mark();
    EXPECT_EQ(runSingle(), ActionNone);
    std::vector<std::string> expected = alternating("23", "21", 10);
    expected.push_back("20");  // the value found: frozen
    EXPECT_EQ(writesDuringRun(), expected);
    EXPECT_TRUE(m->card()->acquisitionFrozen());
}

TEST_F(T07, FreezeWaitReadsUntilItsBudgetRunsOut) {
    start({"no-freeze"});
    card::writeRegister(card::acquisitionControl, 0x20);
    const size_t before = regReads20();
    EXPECT_EQ(diagnostics::waitForFreeze(1000), 1);
    EXPECT_EQ(regReads20() - before, 1000u);
    EXPECT_EQ(diagnostics::t07FreezeWaitReads, 16777216u);
}

TEST_F(T07, FreezeWaitEndsOnAKeyAndLeavesItWaiting) {
    start({"no-freeze"});
    card::writeRegister(card::acquisitionControl, 0x20);
    m->pressKey(KeyF2);
    const size_t before = regReads20();
    EXPECT_EQ(diagnostics::waitForFreeze(1000), 0);
    EXPECT_EQ(regReads20() - before, 1u);
    EXPECT_EQ(keyPeek(), KeyF2);
}

struct KeyCase {
    const char* name;
    const char* keys;
    int expected;
    size_t writes;  // writes of 0x20 before the one written back
};

class T07Keys : public T07, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(T07Keys, KeyInAStepPollEndsOrPausesWithoutFailure) {
    const KeyCase& c = GetParam();
    start({}, c.keys);
    EXPECT_EQ(runFreeze(), c.expected);
    std::vector<std::string> writes = writesDuringRun();
    ASSERT_EQ(writes.size(), c.writes + 1);
    EXPECT_EQ(writes.back(), "21");
    EXPECT_EQ(diagnostics::t0701RetryCounter, 101);
    EXPECT_EQ(m->bells(), 0);
    EXPECT_EQ(row(23), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, T07Keys,
    ::testing::Values(KeyCase{"F2InFirstPoll", "wait:0.2 F2", ActionRepeat, 1},
                      KeyCase{"EscInThirdPoll", "wait:1.6 Esc", ActionRepeat, 3},
                      KeyCase{"KeyWithoutMeaningGoesOn", "wait:0.2 x", ActionNone, 10},
                      // Halted until the next key (dropped), then the steps go on.
                      KeyCase{"F1PausesThenGoesOn", "wait:0.2 F1 wait:5 F2", ActionNone, 10},
                      KeyCase{"F1InLastPoll", "wait:6.6 F1 wait:1 x", ActionPause, 10}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// F1 halts the sub-test: no time passes in steps while it waits.
TEST_F(T07, F1HoldsTheStepsUntilTheNextKey) {
    start({}, "wait:0.2 F1 wait:30 x");
    EXPECT_EQ(runFreeze(), ActionNone);
    EXPECT_NEAR(m->seconds(), 30.2 + 9 * 0.7 + 0.2, 0.5);
}

// A key during a wait that would never end counts as the freeze: " Video Frozen " shows and
// the poll takes the key.
TEST_F(T07, KeyDuringTheWaitEndsItAsAFreeze) {
    start({"no-freeze"}, "wait:1 F2");
    EXPECT_EQ(runFreeze(), ActionRepeat);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Freezing Video", "Video Frozen", ""}));
    EXPECT_EQ(writesDuringRun(), (std::vector<std::string>{"20", "21"}));
    EXPECT_EQ(diagnostics::t0701RetryCounter, 101);
    EXPECT_EQ(m->bells(), 0);
}

// The three failing runs of this suite: each wait runs through all its 2^24 reads (about two
// seconds of real time each, so they are kept few).
TEST_F(T07, CardThatNeverFreezesShowsTheFailureWithTheTitleAsStored) {
    start({"no-freeze"}, "", false);
    openLog("t07_freeze_fail.log");
    run::failureWait = 0;  // the report waits for the operator
    EXPECT_EQ(runFreeze(), bringup::kWaitedForKey);
    // 2^24 reads of register 0x20 and keyboard looks, each a few microseconds of machine time.
    EXPECT_GT(m->seconds(), 60.0);
    EXPECT_EQ(row(22), "T0701 - Freeze/Unfreeze");
    EXPECT_EQ(row(23).substr(0, 30), "E0701 - Couldn't freeze video ");
    EXPECT_EQ(rowAttribute(23), AttrFailure);
    EXPECT_NE(m->screenRow(24).find("F2"), std::string::npos);
    EXPECT_EQ(m->screenRow(24).find("F1"), std::string::npos);
    // Only the first step ran: the failure ends the steps.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Freezing Video", row(23)}));
    std::vector<std::string> failures = failureTexts();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], " " + row(23));
    EXPECT_EQ(m->bells(), 1);
}

// The first failure repeats whatever key ends the report; the capture request is taken back.
TEST_F(T07, SingleFrameThatNeverFreezesRepeatsWhateverTheKey) {
    start({"no-single-frame"}, "wait:120 F4", false);
    EXPECT_EQ(runSingle(), ActionRepeat);
    EXPECT_GT(m->seconds(), 120.0);  // the report waited for the key
    EXPECT_EQ(diagnostics::t0702RetryCounter, 100);
    EXPECT_EQ(diagnostics::t0701RetryCounter, 101);
    EXPECT_EQ(m->bells(), 1);
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(m->card()->peekRegister(card::acquisitionControl), 0x21);
}

TEST_F(T07, SingleFrameFailureSkipsOnceTheCounterRunsOut) {
    start({"no-single-frame"}, "", false);
    openLog("t07_single_fail.log");
    diagnostics::t0702RetryCounter = 1;
    EXPECT_EQ(runSingle(), ActionNext);  // the 2-second time-out of the report
    std::vector<std::string> failures = failureTexts();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].substr(0, 40), " E0702 - Couldn't capture single frame (");
    EXPECT_EQ(logTexts().back(), "Max retry count exceeded, skipping test");
    EXPECT_EQ(diagnostics::t0702RetryCounter, 101);
    EXPECT_EQ(m->card()->peekRegister(card::acquisitionControl), 0x21);
}

// A plain freeze still works on that card: the fault belongs to the capture alone.
TEST_F(T07, PlainFreezeWorksWithoutSingleFrameCapture) {
    start({"no-single-frame"});
    EXPECT_EQ(runFreeze(), ActionNone);
    EXPECT_EQ(diagnostics::t0701RetryCounter, 101);
}

TEST_F(T07, GroupRunsBothSubTestsByTheTimeOut) {
    EXPECT_EQ(call([] { return diagnostics::t07FreezeControlTest(2, 20); }), ActionNone);
    EXPECT_NE(m->screenRow(2).find("T07: Freeze control"), std::string::npos);
    EXPECT_NE(m->screenRow(3).find(" Freeze/unfreeze        "), std::string::npos);
    EXPECT_NE(m->screenRow(4).find(" Single frame capture   "), std::string::npos);
    std::vector<std::string> titles;
    for (const std::string& t : shownOn(22))
        if (!t.empty() && (titles.empty() || titles.back() != t)) titles.push_back(t);
    EXPECT_EQ(titles, (std::vector<std::string>{"T0701 - Freeze/Unfreeze", "T0702 - Single-frame capture"}));
}

TEST_F(T07, EscInTheSubMenuRepeats) {
    script("Esc");
    EXPECT_EQ(call([] { return diagnostics::t07FreezeControlTest(2, 20); }), ActionRepeat);
}

TEST_F(T07, ResetPutsBothCountersBack) {
    diagnostics::t0701RetryCounter = 5;
    diagnostics::t0702RetryCounter = 0;
    app::resetTestStates();  // the counters are reset from the catalogue row
    EXPECT_EQ(diagnostics::t0701RetryCounter, 101);
    EXPECT_EQ(diagnostics::t0702RetryCounter, 101);
}

}  // namespace
