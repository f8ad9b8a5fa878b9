// SPDX-License-Identifier: GPL-2.0-or-later
// The common test protocol on the simulated machine: a stand-in pass/fail test of three steps
// (and a stand-in demonstration) run through the real runner, keys pressed at chosen steps.
#include "harness/protocol.h"

#include <cstdio>
#include <map>

#include "bringup_support.h"
#include "console/keyboard.h"
#include "console/screen.h"

#include <cstring>

namespace {

using namespace console;
using bringup::kWaitedForKey;
using harness::messageLine;

// The stand-in test: three steps; keys pressed while a step is performed (so the next poll, or
// the 0.3 s wait after the last step, sees them); a step that fails.
struct FakeRun {
    sim::SimMachine* machine = nullptr;
    std::map<int, uint16_t> keyDuringStep;
    int failingStep = -1;
    std::vector<int> performed;
};
FakeRun fake;
char fakeTitle[] = " T0900 - Fake test ";
harness::RetryCounter fakeRetries = harness::kRetryStart;
int cleanUps = 0;

void fakeText(int16_t step) { std::snprintf(messageLine, sizeof messageLine, " Step %d ", step + 1); }
int16_t fakeCheck(int16_t step) {
    fake.performed.push_back(step);
    auto key = fake.keyDuringStep.find(step);
    if (key != fake.keyDuringStep.end()) fake.machine->pressKey(key->second);
    return step == fake.failingStep ? 1 : 0;
}
void fakeFailure(int16_t step) { harness::formatFailure(9, uint8_t(step + 1), "Fake failed"); }
void fakeCleanUp() { ++cleanUps; }

harness::PassFailTest fakeTest(bool inLoop = false) {
    return harness::PassFailTest{
        .title = fakeTitle,
        .number = 9,
        .retries = &fakeRetries,
        .stepCount = 3,
        .pollKind = harness::PollKind::Timed,
        .pollTenths = 3,
        .stepText = fakeText,
        .check = fakeCheck,
        .failureText = fakeFailure,
        .cleanUp = fakeCleanUp,
        .clearsBanner = !inLoop,
        .reportsInLoop = inLoop,
    };
}

class Protocol : public bringup::BringUpMachine {
protected:
    void SetUp() override {
        BringUpMachine::SetUp();
        fake = FakeRun{};
        fake.machine = m.get();
        fakeRetries = harness::kRetryStart;
        cleanUps = 0;
    }
    void restart(const sim::SimConfig& config) {
        startWith(config);
        fake.machine = m.get();
    }
    int run(int16_t passes, int16_t wait, bool inLoop = false) {
        harness::PassFailTest test = fakeTest(inLoop);
        return call([&] { return harness::runPassFail(test, passes, wait); });
    }
};

// ---- Passed runs ------------------------------------------------------------------------------

TEST_F(Protocol, PassWithWaitZeroShowsNothingAfterTheLastStepAndReturnsNone) {
    EXPECT_EQ(run(2, 0), ActionNone);
    EXPECT_EQ(fake.performed, (std::vector<int>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(shownOn(23), (std::vector<std::string>{"Step 1", "Step 2", "Step 3", "Step 1",
                                                     "Step 2", "Step 3", ""}));
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(m->bells(), 0);
}

TEST_F(Protocol, PassWithWaitShowsTestOkUnderStepZeroThenGoesOnWithNext) {
    // The display is on screen while the wait runs: stop the machine in it.
    sim::SimConfig config = testing_support::configuredCard();
    config.untilSeconds = 2.3;
    restart(config);
    EXPECT_EQ(run(1, 20), bringup::kTimeRanOut);
    EXPECT_EQ(row(22), "T0900 - Fake test");
    EXPECT_EQ(m->screenRow(23).substr(32, 16), "    Test OK!    ");
    EXPECT_EQ(m->attributeAt(23, 36), AttrBannerText);
    EXPECT_NE(m->screenRow(24).find("F2"), std::string::npos);
    EXPECT_EQ(m->screenRow(24).find("F1"), std::string::npos);  // the finished-test legend

    restart(testing_support::configuredCard());
    EXPECT_EQ(run(1, 20), ActionNext);
    EXPECT_NEAR(m->seconds(), 3.3, 0.3);  // three polls, the settle wait, 2 s on show
    EXPECT_EQ(row(23), "");  // the banner rows are cleared at the end
    EXPECT_EQ(cleanUps, 1);
}

TEST_F(Protocol, ResultKeyDecidesThePassedAction) {
    const struct {
        const char* key;
        int expected;
    } cases[] = {{"F2", ActionRepeat}, {"F3", ActionNext}, {"Space", ActionNext},
                 {"F4", ActionPrevious}, {"Esc", ActionRepeat}, {"x", ActionNone}};
    for (const auto& c : cases) {
        SetUp();
        script(std::string("wait:2.5 ") + c.key);
        EXPECT_EQ(run(1, 20), c.expected) << c.key;
    }
}

TEST_F(Protocol, KeyDuringTheSettleWaitIsIgnored) {
    fake.keyDuringStep[2] = KeyF4;  // pressed while the last step runs: taken by the 0.3 s wait
    EXPECT_EQ(run(1, 0), ActionNone);
    EXPECT_EQ(wholeTrace().of(devices::TraceKind::Key).keyNames(), (std::vector<std::string>{"F4"}));
}

// ---- Step poll keys ---------------------------------------------------------------------------

struct PollCase {
    uint16_t key;
    int expected;
    std::vector<int> performed;
};

class StepPollKey : public Protocol, public ::testing::WithParamInterface<PollCase> {};

// A key pressed during step 1 is seen by step 2's poll.
TEST_P(StepPollKey, StopsOrGoesOn) {
    fake.keyDuringStep[0] = GetParam().key;
    EXPECT_EQ(run(2, 20), GetParam().expected);
    EXPECT_EQ(fake.performed, GetParam().performed);
    if (GetParam().expected != ActionNone) {
        EXPECT_EQ(shownOn(23).back(), "");  // no result shown; banner cleared
        EXPECT_EQ(cleanUps, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, StepPollKey,
    ::testing::Values(PollCase{KeyEsc, ActionRepeat, {0}}, PollCase{KeySpace, ActionNext, {0}},
                      PollCase{KeyF3, ActionNext, {0}}, PollCase{KeyF4, ActionPrevious, {0}},
                      PollCase{KeyF2, ActionRepeat, {0}},
                      // no meaning: both passes run, then Test OK for 2 s and the time-out
                      PollCase{0x1E61, ActionNext, {0, 1, 2, 0, 1, 2}}));

TEST_F(Protocol, PauseHaltsUntilTheNextKeyWhichIsDroppedThenTheStepRuns) {
    fake.keyDuringStep[0] = KeyF1;
    script("idle Esc");  // given only when the pause waits; it must not end the test
    EXPECT_EQ(run(1, 0), ActionNone);
    EXPECT_EQ(fake.performed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(wholeTrace().of(devices::TraceKind::Key).keyNames(), (std::vector<std::string>{"F1", "Esc"}));
}

TEST_F(Protocol, PauseInTheLastPollEndsThePassesAndShowsNoResult) {
    fake.keyDuringStep[1] = KeyF1;
    script("idle x");
    EXPECT_EQ(run(2, 20), ActionPause);
    EXPECT_EQ(fake.performed, (std::vector<int>{0, 1, 2}));
    for (const std::string& text : shownOn(23)) EXPECT_EQ(text.find("Test OK"), std::string::npos);
}

TEST_F(Protocol, ImmediatePollTakesFFFFAsNoKey) {
    m->pressKey(0xFFFF);
    EXPECT_EQ(harness::stepPoll(harness::PollKind::Immediate, 0), ActionNone);
    EXPECT_EQ(m->bells(), 0);
    m->pressKey(KeyF4);
    bool taken = false;
    EXPECT_EQ(harness::stepPoll(harness::PollKind::Immediate, 0, &taken), ActionPrevious);
    EXPECT_TRUE(taken);
    m->pressKey('q');
    EXPECT_EQ(harness::stepPoll(harness::PollKind::Immediate, 0, &taken), ActionNone);
    EXPECT_TRUE(taken);  // a key without meaning, told apart from no key
    EXPECT_EQ(harness::stepPoll(harness::PollKind::Immediate, 0, &taken), ActionNone);
    EXPECT_FALSE(taken);
}

// ---- Failures and the retry counter -----------------------------------------------------------

TEST_F(Protocol, FailureIsShownInRedUnderStepZeroLoggedAndSounded) {
    sim::SimConfig config = testing_support::configuredCard();
    config.clock = "1996-03-05 09:07:00";
    restart(config);
    openLog("protocol_failure.log");
    run::failureWait = 0;  // no time-out: the run stops on the display
    fake.failingStep = 1;
    EXPECT_EQ(run(2, 20), kWaitedForKey);
    EXPECT_EQ(fake.performed, (std::vector<int>{0, 1}));  // a failing step ends steps and passes
    EXPECT_EQ(row(22), "T0900 - Fake test");
    EXPECT_EQ(row(23), "E0902 - Fake failed (5/3/96, 09:07)");
    EXPECT_EQ(rowAttribute(23), AttrFailure);
    EXPECT_EQ(m->bells(), 1);
    EXPECT_EQ(logLines().back(), "5/3/96, 09:07:  E0902 - Fake failed (5/3/96, 09:07)");
    EXPECT_EQ(fakeRetries, 100);
}

TEST_F(Protocol, FirstFailureRepeatsWhateverKeyEndsTheDisplay) {
    fake.failingStep = 0;
    for (const char* key : {"Space", "F4", "Esc", "F3"}) {
        fakeRetries = harness::kRetryStart;
        script(std::string("idle ") + key);
        EXPECT_EQ(run(1, 20), ActionRepeat) << key;
        EXPECT_EQ(fakeRetries, 100) << key;
    }
}

TEST_F(Protocol, HundredAndFirstFailureInARowSkipsWithTheLogLine) {
    openLog("protocol_retry.log");
    fake.failingStep = 2;
    for (int n = 1; n <= 100; ++n) ASSERT_EQ(run(1, 20), ActionRepeat) << n;
    EXPECT_EQ(fakeRetries, 1);
    EXPECT_EQ(run(1, 20), ActionNext);  // the display's time-out
    EXPECT_EQ(fakeRetries, harness::kRetryStart);
    std::vector<std::string> texts = logTexts();
    ASSERT_EQ(texts.size(), 1u + 101u + 1u);
    EXPECT_EQ(texts[101].substr(0, 20), " E0903 - Fake failed");
    EXPECT_EQ(texts[102], "Max retry count exceeded, skipping test");
    EXPECT_EQ(m->bells(), 101);
}

TEST_F(Protocol, APassStartsTheCounterAgain) {
    run::failureWait = 20;
    fake.failingStep = 0;
    run(1, 0);
    run(1, 0);
    EXPECT_EQ(fakeRetries, 99);
    fake.failingStep = -1;
    EXPECT_EQ(run(1, 0), ActionNone);
    EXPECT_EQ(fakeRetries, harness::kRetryStart);
}

TEST_F(Protocol, WithoutALogTheFailureIsStillShownAndSounded) {
    run::failureWait = 20;
    fake.failingStep = 0;
    EXPECT_EQ(run(1, 20), ActionRepeat);
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(m->bells(), 1);
}

// ---- Failures reported inside the loop --------------------------------------------------------

TEST_F(Protocol, InLoopVerdictIsTheLastStepsAndEveryFailureCounts) {
    openLog("protocol_inloop.log");
    run::failureWait = 0;
    fake.failingStep = 0;
    script("idle x");  // a key without meaning goes on past the failure
    EXPECT_EQ(run(1, 20, true), ActionNone);
    EXPECT_EQ(fake.performed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(logTexts().size(), 2u);  // opened, the one failure; no skip line
    EXPECT_EQ(fakeRetries, harness::kRetryStart);  // the run ended as a pass
    EXPECT_EQ(row(23), "Step 3");                  // no Test OK, banner left standing
}

TEST_F(Protocol, InLoopTimeOutEndsTheLoopAndRepeats) {
    openLog("protocol_inloop_timeout.log");
    fake.failingStep = 1;
    EXPECT_EQ(run(2, 20, true), ActionRepeat);
    EXPECT_EQ(fake.performed, (std::vector<int>{0, 1}));
    EXPECT_EQ(fakeRetries, 100);
}

TEST_F(Protocol, InLoopKeyWithAMeaningEndsTheLoopsAfterAPassingStep) {
    fake.keyDuringStep[0] = KeyF1;  // seen by step 2's poll; step 2 still runs
    script("idle x");
    EXPECT_EQ(run(2, 20, true), ActionPause);
    EXPECT_EQ(fake.performed, (std::vector<int>{0, 1}));
    EXPECT_EQ(fakeRetries, harness::kRetryStart);
}

TEST_F(Protocol, InLoopCounterRunsOutAtZeroNotBelow) {
    openLog("protocol_inloop_zero.log");
    run::failureWait = 0;
    fake.failingStep = 2;
    fakeRetries = 1;
    script("idle x idle x");
    EXPECT_EQ(run(2, 20, true), ActionNone);  // two failures: 1 -> 0 -> still run out
    EXPECT_EQ(fakeRetries, harness::kRetryStart);
    EXPECT_EQ(logTexts().back(), "Max retry count exceeded, skipping test");
}

// ---- Texts ------------------------------------------------------------------------------------

TEST_F(Protocol, FailureTextIsBoundedToTheMessageLine) {
    harness::failureStamp = run::ClockStamp{99, 12, 31, 23, 59, 19};
    harness::formatFailure(17, 0xAB, std::string(200, 'x').c_str());
    EXPECT_EQ(std::strlen(messageLine), harness::kMessageLineSize - 1);
    EXPECT_EQ(std::string(messageLine).substr(0, 9), " E17AB - ");
    EXPECT_EQ(std::string(harness::messageBoxLines[1]), messageLine);
    EXPECT_STREQ(harness::messageBoxLines[0], "");
    EXPECT_EQ(harness::messageBoxLines[3], nullptr);
}

// ---- Demonstration ----------------------------------------------------------------------------

std::vector<int> programmed;
bool pauseAfterFirstStep = false;
void demoProgram(int16_t step) {
    programmed.push_back(step);
    std::snprintf(messageLine, sizeof messageLine, " Demo %d ", step + 1);
    if (pauseAfterFirstStep) fake.machine->pressKey(KeyF1);
    pauseAfterFirstStep = false;
}
char demoTitle[] = " T1500 - Demo ";

TEST_F(Protocol, DemonstrationShowsEachStepPollsAfterItAndHasNoVerdict) {
    programmed.clear();
    pauseAfterFirstStep = true;
    openLog("protocol_demo.log");
    harness::DemonstrationTest demo{.title = demoTitle,
                                    .number = 15,
                                    .stepCount = 3,
                                    .pollKind = harness::PollKind::Timed,
                                    .pollTenths = 5,
                                    .titleStep = harness::kTitleStepIsStep,
                                    .program = demoProgram,
                                    .cleanUp = fakeCleanUp};
    script("idle wait:1 Esc");  // F1 after step 1 waits; Esc (a second later) ends the pause only
    EXPECT_EQ(call([&] { return harness::runDemonstration(demo, 2); }), ActionNone);
    EXPECT_EQ(programmed, (std::vector<int>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(shownOn(22).front(), "T1501 - Demo");
    EXPECT_EQ(shownOn(23).back(), "");
    EXPECT_EQ(cleanUps, 1);
    EXPECT_EQ(logTexts().size(), 1u);
    EXPECT_EQ(m->bells(), 0);

    programmed.clear();
    m->pressKey(KeyEsc);
    EXPECT_EQ(call([&] { return harness::runDemonstration(demo, 2); }), ActionRepeat);
    EXPECT_EQ(programmed, (std::vector<int>{0}));
}

// The title's step digits: the running step's, a fixed step's, or the title as it stands.
TEST_F(Protocol, DemonstrationTitleShowsTheDigitsItsTitleStepNames) {
    struct {
        harness::TitleStep titleStep;
        std::vector<std::string> titles;
    } const cases[] = {
        {harness::kTitleStepIsStep, {"T1501 - Demo", "T1502 - Demo"}},
        {harness::TitleStep::fixed(7), {"T1507 - Demo"}},
        {harness::kTitleAsIs, {"T1599 - Demo"}},
    };
    for (const auto& c : cases) {
        std::snprintf(demoTitle, sizeof demoTitle, "%s", " T1599 - Demo ");
        mark();
        harness::DemonstrationTest demo{
            .title = demoTitle, .number = 15, .stepCount = 2, .titleStep = c.titleStep, .program = demoProgram};
        EXPECT_EQ(call([&] { return harness::runDemonstration(demo, 1); }), ActionNone);
        std::vector<std::string> titles;
        for (const std::string& t : trace().screenRow(22).texts())
            if (!trimmed(t).empty() && (titles.empty() || titles.back() != trimmed(t))) titles.push_back(trimmed(t));
        EXPECT_EQ(titles, c.titles) << c.titles.front();
    }
}

}  // namespace
