// SPDX-License-Identifier: GPL-2.0-or-later
// T03 on the simulated card: the four lines probed in turn, each failure reported at once, the
// verdict of the last line, and the configured line selected again at the end.
#include "diagnostics/t03_interrupts.h"

#include "app/program.h"
#include "bringup_support.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/screen.h"

namespace {

using namespace console;

class T03 : public bringup::BringUpMachine {
protected:
    void start(const std::vector<std::string>& faults, const std::string& keys = "") {
        BringUpMachine::start(faults, keys);
        card::enableCardPort();
        card::writeRegister(card::registerAccessEnable, card::accessEnabled);
    }
    void SetUp() override { start({}); }
    int run(int16_t passes = 2, int16_t wait = 20) {
        return call([&] { return diagnostics::t03InterruptsTest(passes, wait); });
    }
    std::vector<std::string> lineTexts() const {
        std::vector<std::string> texts;
        for (const std::string& text : shownOn(23, true))
            if (text.find("Testing interrupt") != std::string::npos) texts.push_back(text.substr(29, 22));
        return texts;
    }
    std::vector<std::string> failureCodes() const {
        std::vector<std::string> codes;
        for (const std::string& text : logTexts())
            if (text.find("Interrupt failed") != std::string::npos) codes.push_back(text.substr(1, 5));
        return codes;
    }
};

TEST_F(T03, AllFourLinesWorkFourBannersNothingLogged) {
    openLog("t03_healthy.log");
    EXPECT_EQ(run(1, 20), ActionNone);  // no success display: the last poll's action
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{" Testing interrupt 5  ", " Testing interrupt 10 ",
                                                     " Testing interrupt 11 ", " Testing interrupt 12 "}));
    for (const std::string& title : shownOn(22)) EXPECT_EQ(title, "T0301 - Interrupts test");
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"Error log opened."}));
    EXPECT_EQ(m->bells(), 0);
    EXPECT_EQ(row(23), "Testing interrupt 12");  // the banner is left standing
    EXPECT_EQ(run::cardIrq, 10);
    EXPECT_EQ(m->card()->peekRegister(card::irqSelect), card::irqSelectIrq10);
}

TEST_F(T03, ConfiguredLineTwelveIsSelectedAtTheEnd) {
    run::cardIrq = 12;
    EXPECT_EQ(run(1, 0), ActionNone);
    EXPECT_EQ(m->card()->peekRegister(card::irqSelect), 0x08);
    EXPECT_EQ(run::cardIrq, 12);
}

// Without a configured line the final probe is left out: four probes, not five.
TEST_F(T03, NoConfiguredLineSkipsTheFinalProbe) {
    run::cardIrq = 0;
    EXPECT_EQ(run(1, 0), ActionNone);
    EXPECT_EQ(wholeTrace().of(devices::TraceKind::Irq).lines(), (std::vector<int>{5, 10, 11, 12}));
    EXPECT_EQ(run::cardIrq, 0);

    start({});
    EXPECT_EQ(run(1, 0), ActionNone);
    EXPECT_EQ(wholeTrace().of(devices::TraceKind::Irq).lines(), (std::vector<int>{5, 10, 11, 12, 10}));
}

struct LineCase {
    const char* fault;
    const char* code;
    // Lines whose banner stood until the next poll: the failing line's gives way to the report
    // at once, and the loop ends at the report's time-out.
    std::vector<std::string> linesShown;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.fault; }

class T03Line : public T03, public ::testing::WithParamInterface<LineCase> {};

TEST_P(T03Line, UnattendedFailureIsReportedAtOnceAndRepeats) {
    start({GetParam().fault});
    openLog("t03_line.log");
    EXPECT_EQ(run(2, 20), ActionRepeat);
    EXPECT_EQ(failureCodes(), (std::vector<std::string>{GetParam().code}));
    EXPECT_EQ(m->bells(), 1);
    EXPECT_EQ(diagnostics::t03RetryCounter, 100);
    std::vector<std::string> shown;
    for (const std::string& text : lineTexts()) shown.push_back(text.substr(19, 2));
    EXPECT_EQ(shown, GetParam().linesShown);
    // The report: the title back at step 00, the text in red, the finished-test legend.
    std::vector<std::string> titles = shownOn(22);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "T0300 - Interrupts test"), titles.end());
    EXPECT_EQ(run::cardIrq, 10);
}

INSTANTIATE_TEST_SUITE_P(Faults, T03Line,
                         ::testing::Values(LineCase{"irq-dead:11", "E030B", {"5 ", "10"}},
                                           LineCase{"irq-noisy:5", "E0305", {}},
                                           LineCase{"irq-dead:12", "E030C", {"5 ", "10", "11"}}));

TEST_F(T03, FailureIsShownInRedUntilAKeyWithoutALog) {
    start({"irq-dead:10"});
    EXPECT_EQ(run(1, 20), bringup::kWaitedForKey);  // failureWait 0: waits for the operator
    EXPECT_EQ(row(22), "T0300 - Interrupts test");
    EXPECT_EQ(row(23).substr(0, 25), "E030A - Interrupt failed ");
    EXPECT_EQ(rowAttribute(23), AttrFailure);
    EXPECT_NE(m->screenRow(24).find("F2"), std::string::npos);
    EXPECT_EQ(m->screenRow(24).find("F1"), std::string::npos);
}

// The operator goes on past line 5's failure; lines 10 to 12 pass, so the run is a pass.
TEST_F(T03, VerdictIsTheLastLines) {
    start({"irq-dead:5"}, "idle x");
    openLog("t03_verdict.log");
    run::failureWait = 0;
    EXPECT_EQ(run(1, 20), ActionNone);
    EXPECT_EQ(failureCodes(), (std::vector<std::string>{"E0305"}));
    EXPECT_EQ(diagnostics::t03RetryCounter, 101);
    EXPECT_EQ(logTexts().back().find("Max retry"), std::string::npos);
}

// Two failing lines in one run count twice; the counter runs out at 0 rather than passing it.
TEST_F(T03, CounterRunsOutAtZeroEvenWithSeveralFailuresInARun) {
    start({"irq-dead:11", "irq-dead:12"}, "idle x idle x");
    openLog("t03_zero.log");
    run::failureWait = 0;
    diagnostics::t03RetryCounter = 1;
    EXPECT_EQ(run(1, 20), ActionNone);
    EXPECT_EQ(failureCodes(), (std::vector<std::string>{"E030B", "E030C"}));
    EXPECT_EQ(logTexts().back(), "Max retry count exceeded, skipping test");
    EXPECT_EQ(diagnostics::t03RetryCounter, 101);
}

// A key with a meaning seen by the poll before a line that then passes ends both loops after
// that line; a key without one lets the lines go on.
struct PollKeyCase {
    const char* keys;
    int expected;
    std::vector<std::string> probes;  // the lines probed, the configured one selected again last
};
void PrintTo(const PollKeyCase& c, std::ostream* os) { *os << c.keys; }

class T03PollKey : public T03, public ::testing::WithParamInterface<PollKeyCase> {};

TEST_P(T03PollKey, EndsTheLoopsAfterAPassingLine) {
    start({}, GetParam().keys);
    EXPECT_EQ(run(2, 20), GetParam().expected);
    EXPECT_EQ(testing_support::traceOf(*m, "irq"), GetParam().probes);
    EXPECT_EQ(diagnostics::t03RetryCounter, 101);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, T03PollKey,
    ::testing::Values(PollKeyCase{"F1 idle x", ActionPause, {"5", "10"}},
                      // F1 seen by line 10's poll
                      PollKeyCase{"wait:0.5 F1 idle x", ActionPause, {"5", "10", "10"}},
                      PollKeyCase{"x", ActionNone, {"5", "10", "11", "12", "5", "10", "11", "12", "10"}}));

// The same from the main menu: F1 before line 5 brings the menu back on T03, so Enter runs T03
// again and T04 never runs.
TEST(T03Program, PauseBeforeAPassingLineKeepsTheMenuOnT03) {
    std::unique_ptr<sim::SimMachine> m = testing_support::makeMachine(testing_support::configuredCard());
    std::string error;
    ASSERT_TRUE(m->setKeyScript("idle Down Down Enter F1 idle x idle Enter", &error)) << error;
    EXPECT_EQ(sim::runProgram(*m, app::testmvMain, {}), 125);  // the menu waits once the keys are used
    const std::vector<std::string> expected{
        "5", "10", "11", "12", "10",                           // start-up: one pass
        "5", "10",                                             // line 5, the configured line again
        "5", "10", "11", "12", "5", "10", "11", "12", "10"};  // T03 again: the menu's two passes
    EXPECT_EQ(testing_support::traceOf(*m, "irq"), expected);
    for (const std::string& line : testing_support::traceOf(*m, "screen"))
        EXPECT_EQ(line.find("T0401"), std::string::npos) << line;
    platform::installPc(nullptr);
}

TEST_F(T03, HundredAndFirstFailureSkips) {
    start({"irq-dead:5"});
    openLog("t03_skip.log");
    for (int n = 1; n <= 100; ++n) ASSERT_EQ(run(2, 20), ActionRepeat) << n;
    EXPECT_EQ(run(2, 20), ActionNext);  // the time-out of the 101st report
    EXPECT_EQ(failureCodes().size(), 101u);
    EXPECT_EQ(logTexts().back(), "Max retry count exceeded, skipping test");
    EXPECT_EQ(diagnostics::t03RetryCounter, 101);
}

}  // namespace
