// SPDX-License-Identifier: GPL-2.0-or-later
// The bring-up tests T01 to T04 on the simulated machine: each card fault's failure as the
// operator sees and the log keeps it, and whole-program runs (start-up check, menu, burn-in).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/program.h"
#include "bringup_support.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/screen.h"
#include "harness/entry.h"
#include "diagnostics/t01_port_address.h"
#include "diagnostics/t02_register_functionality.h"
#include "diagnostics/t03_interrupts.h"
#include "diagnostics/t04_framebuffer.h"

namespace {

using namespace console;
using devices::TraceKind;
using testing_support::TraceQuery;

struct FaultCase {
    const char* fault;
    harness::TestEntry entry;
    int16_t passes;
    const char* title;  // with step 00
    const char* text;   // the failure text up to its time stamp (T04: the whole text)
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

// The length of the "d/m/yy, hh:mm" stamp that text starts with; 0 when it starts with none.
size_t stampLength(const std::string& text) {
    size_t at = 0;
    const auto digits = [&](size_t least, size_t most) {
        size_t n = 0;
        for (; n < most && at < text.size() && std::isdigit((unsigned char)text[at]); ++n) ++at;
        return n >= least;
    };
    const auto literal = [&](const char* s) {
        const size_t length = std::strlen(s);
        if (text.compare(at, length, s) != 0) return false;
        at += length;
        return true;
    };
    const size_t any = std::string::npos;
    const bool stamp = digits(1, any) && literal("/") && digits(1, any) && literal("/") && digits(2, 2) &&
                       literal(", ") && digits(2, 2) && literal(":") && digits(2, 2);
    return stamp ? at : 0;
}

class FaultTable : public bringup::BringUpMachine, public ::testing::WithParamInterface<FaultCase> {
protected:
    void startFaulty() {
        start({GetParam().fault});
        // As the start-up check leaves the card for T02 to T04; T01 opens the port itself.
        if (GetParam().entry != diagnostics::t01PortAddressTest) {
            card::enableCardPort();
            card::writeRegister(card::registerAccessEnable, card::accessEnabled);
        }
    }
    int run() { return call([&] { return GetParam().entry(GetParam().passes, 20); }); }
    bool stamped() const { return std::string(GetParam().text).find(" E04") != 0; }
};

TEST_P(FaultTable, FailureIsShownInRedUnderStepZeroWithTheBell) {
    startFaulty();
    EXPECT_EQ(run(), bringup::kWaitedForKey);  // no log: the display waits for a key
    EXPECT_EQ(row(22), GetParam().title);
    EXPECT_EQ(rowAttribute(22), AttrBannerTitle);
    std::string expected = GetParam().text;
    if (stamped()) expected += "(21/12/95, 10:41)";
    const std::string shown = m->screenRow(23);
    const size_t at = shown.find(expected);
    ASSERT_NE(at, std::string::npos) << shown;
    for (size_t c = at; c < at + expected.size(); ++c) EXPECT_EQ(m->attributeAt(23, int(c)), AttrFailure) << c;
    EXPECT_EQ(m->bells(), 1);
    EXPECT_NE(m->screenRow(24).find("ESC:Exit"), std::string::npos);
    EXPECT_EQ(m->screenRow(24).find("F1"), std::string::npos);
}

TEST_P(FaultTable, RepeatedWhileTheCounterLastsThenSkippedWithTheLogLine) {
    startFaulty();
    openLog("fault_table.log");
    int calls = 0;
    int action = console::ActionRepeat;
    while (action == console::ActionRepeat && calls < 200) {
        action = run();
        ++calls;
    }
    EXPECT_EQ(calls, 101);
    EXPECT_EQ(action, console::ActionNext);  // the 101st display's time-out
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u + 101u + 1u);
    for (size_t n = 1; n <= 101; ++n) {
        // "<stamp>: <failure text>", the text carrying the failure's own stamp (T04's none).
        const size_t stamp = stampLength(lines[n]);
        ASSERT_NE(stamp, 0u) << lines[n];
        const std::string text = lines[n].substr(stamp + 2);
        EXPECT_EQ(text.substr(0, std::strlen(GetParam().text)), GetParam().text) << n;
        if (stamped()) {
            const std::string own = text.substr(std::strlen(GetParam().text));  // "(<stamp>)"
            EXPECT_TRUE(own.size() > 2 && own.front() == '(' && own.back() == ')' &&
                        stampLength(own.substr(1)) == own.size() - 2)
                << text;
        }
    }
    EXPECT_EQ(lines.back().substr(lines.back().find(": ") + 2), "Max retry count exceeded, skipping test");
    EXPECT_EQ(m->bells(), 101);
    // The counter starts again: the next failure repeats.
    EXPECT_EQ(run(), console::ActionRepeat);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTable,
    ::testing::Values(
        FaultCase{"absent", diagnostics::t01PortAddressTest, 2, "T0100 - Port address test", " E0101 - Card not detected "},
        FaultCase{"access-enable-ignored", diagnostics::t01PortAddressTest, 2, "T0100 - Port address test",
                  " E0102 - Card not detected "},
        FaultCase{"index-dead", diagnostics::t01PortAddressTest, 2, "T0100 - Port address test", " E0104 - Card not detected "},
        FaultCase{"mixer-stuck:2E.0=0", diagnostics::t01PortAddressTest, 2, "T0100 - Port address test",
                  " E0105 - Card not detected "},
        FaultCase{"reg-stuck:2C.0=0", diagnostics::t02RegisterFunctionalityTest, 2, "T0200 - Register functionality",
                  " E022C - Register failed "},
        FaultCase{"irq-dead:11", diagnostics::t03InterruptsTest, 2, "T0300 - Interrupts test", " E030B - Interrupt failed "},
        FaultCase{"irq-noisy:5", diagnostics::t03InterruptsTest, 2, "T0300 - Interrupts test", " E0305 - Interrupt failed "},
        FaultCase{"fb-stuck:13=0", diagnostics::t04FramebufferTest, 1, "T0400 - Framebuffer test",
                  " E0401 - Video buffer failed at 500000;    Error bits: 0010 0000 0000 0000 "},
        FaultCase{"move-fails", diagnostics::t04FramebufferTest, 1, "T0400 - Framebuffer test",
                  " E0401 - Video buffer failed at 500000;    Error bits: 0000 0000 1111 1111 "},
        FaultCase{"dos-no-memory", diagnostics::t04FramebufferTest, 1, "T0400 - Framebuffer test",
                  " E0401 - Video buffer failed at 500000;    Error bits: 0000 0000 1111 1111 "}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name;
        for (const char* c = info.param.fault; *c; ++c) name += std::isalnum((unsigned char)*c) ? *c : '_';
        return name;
    });

// ---- Whole program ----------------------------------------------------------------------------

struct ProgramRun {
    std::unique_ptr<sim::SimMachine> machine;
    int status = -1;
    std::vector<std::string> log;  // texts without their stamps
};

ProgramRun runProgram(const std::vector<std::string>& arguments, const std::string& keys,
                      sim::SimConfig config = testing_support::configuredCard()) {
    ProgramRun run;
    run.machine = testing_support::makeMachine(config);
    std::string error;
    EXPECT_TRUE(run.machine->setKeyScript(keys, &error)) << error;
    run.status = sim::runProgram(*run.machine, app::testmvMain, arguments);
    for (const std::string& line : TraceQuery(*run.machine).of(TraceKind::Log).texts())
        run.log.push_back(line.substr(line.find(": ") + 2));
    return run;
}

// Each text shown on row 22, trimmed, with its place in the trace.
std::vector<std::pair<size_t, std::string>> titles(const sim::SimMachine& m) {
    std::vector<std::pair<size_t, std::string>> out;
    for (size_t n = 0; n < m.trace().size(); ++n) {
        const devices::TraceRecord& r = m.trace()[n];
        if (r.kind != TraceKind::Screen || r.row != 22) continue;
        const size_t first = r.text.find_first_not_of(' ');
        out.emplace_back(n, first == std::string::npos
                                ? ""
                                : r.text.substr(first, r.text.find_last_not_of(' ') - first + 1));
    }
    return out;
}

TEST(BringUpProgram, HealthyCardPassesTheStartUpCheckAndTheMenuRunsWithNothingLogged) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("bringup_healthy.log");
    // By 45 s the start-up check and T01 to T04 from the menu are done; the run is cut there.
    sim::SimConfig config = testing_support::configuredCard();
    config.untilSeconds = 45;
    ProgramRun run = runProgram({"1", log}, "", config);
    EXPECT_EQ(run.status, 124);
    EXPECT_EQ(run.log, (std::vector<std::string>{"Error log opened."}));
    EXPECT_EQ(run.machine->bells(), 0);
    std::vector<std::string> passed;
    bool menuSeen = false;
    for (const devices::TraceRecord& r : run.machine->trace()) {
        if (r.kind == TraceKind::Screen && r.row == 2 && r.text.find("Main") != std::string::npos) menuSeen = true;
        if (r.text.find("Test OK!") == std::string::npos) continue;
        EXPECT_TRUE(menuSeen) << "the start-up check shows no passed result";
    }
    for (const auto& [place, title] : titles(*run.machine))
        if (title.find("00 - ") != std::string::npos) passed.push_back(title);
    // Passed results under step 00 from the menu only; T03 shows none.
    ASSERT_GE(passed.size(), 3u);
    passed.resize(3);
    EXPECT_EQ(passed, (std::vector<std::string>{"T0100 - Port address test", "T0200 - Register functionality",
                                                "T0400 - Framebuffer test"}));
}

TEST(BringUpProgram, EscInsideATestBringsTheMenuBackOnTheSameTest) {
    ProgramRun run = runProgram({}, "idle Enter wait:0.5 Esc");
    EXPECT_EQ(run.status, 125);  // the menu waits again
    EXPECT_EQ(run.machine->attributeAt(3, 2), AttrHighlight);  // T01 highlighted
    int partOnes = 0;
    for (const auto& [place, title] : titles(*run.machine)) partOnes += title.rfind("T0101", 0) == 0;
    EXPECT_EQ(partOnes, 2);  // start-up check and the interrupted run
}

// One hour unattended with a log, register 0x2C bit 0 stuck at 0: T02 fails 101 times in a row
// (the start-up check's failure counts), is skipped, and the run goes on with T03.
TEST(BringUpProgram, BurnInWithAStuckRegisterLogsT02UntilTheRetriesRunOutThenMovesOn) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("bringup_stuck.log");
    sim::SimConfig config = testing_support::configuredCard();
    config.faults = {"reg-stuck:2C.0=0"};
    ProgramRun run = runProgram({"1", log}, "idle Enter", config);
    EXPECT_EQ(run.status, 3);  // failures were shown
    ASSERT_GE(run.log.size(), 103u);
    EXPECT_EQ(run.log.front(), "Error log opened.");
    EXPECT_EQ(run.log.back(), "Error log closed.");
    for (size_t n = 1; n <= 101; ++n) EXPECT_EQ(run.log[n].substr(0, 25), " E022C - Register failed ") << n;
    EXPECT_EQ(run.log[102], "Max retry count exceeded, skipping test");
    int failures = 0, skips = 0;
    for (size_t n = 1; n + 1 < run.log.size(); ++n) {
        if (run.log[n].rfind(" E022C - Register failed ", 0) == 0) ++failures;
        else if (run.log[n] == "Max retry count exceeded, skipping test") ++skips;
        else ADD_FAILURE() << run.log[n];
    }
    EXPECT_GE(skips, 2);
    EXPECT_EQ(run.machine->bells(), failures + 1);  // and the deadline's

    // After the skip line the next test to run is T03.
    const std::vector<devices::TraceRecord>& trace = run.machine->trace();
    const auto skip = std::find_if(trace.begin(), trace.end(), [](const devices::TraceRecord& r) {
        return r.kind == TraceKind::Log && r.text.find("Max retry") != std::string::npos;
    });
    ASSERT_NE(skip, trace.end());
    const size_t skipAt = size_t(skip - trace.begin());
    std::string nextTest;
    for (const auto& [place, title] : titles(*run.machine)) {
        if (place > skipAt && title.rfind("T0", 0) == 0) {
            nextTest = title;
            break;
        }
    }
    EXPECT_EQ(nextTest, "T0301 - Interrupts test");
}

// The same unattended run on a healthy card logs no failure. (The whole hour costs some 13 s
// of real time, most of it T04's block moves; a few rounds of the menu show the same.)
TEST(BringUpProgram, BurnInOnAHealthyCardLogsNoFailure) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("bringup_healthy_burnin.log");
    sim::SimConfig config = testing_support::configuredCard();
    config.untilSeconds = 600;  // the start-up check and at least one round of T01 to T17
    ProgramRun run = runProgram({"1", log}, "", config);
    EXPECT_EQ(run.status, 124);
    EXPECT_EQ(run.log, (std::vector<std::string>{"Error log opened."}));
    EXPECT_EQ(run.machine->bells(), 0);
    int framebufferRuns = 0;
    for (const auto& [place, title] : titles(*run.machine)) framebufferRuns += title == "T0400 - Framebuffer test";
    EXPECT_GE(framebufferRuns, 1);
}

}  // namespace
