// SPDX-License-Identifier: GPL-2.0-or-later
// The hardware card with the simulated card behind its bus and the guards in front of it gives
// the same trace as the simulated card on the board directly: screens, keys, log lines, the
// interrupts the program's handlers took and every register and mixer access, to the
// nanosecond. Where a guard acts, the run is the one a card with that line dead, or a BIOS whose
// block move fails, would give.
#include <functional>
#include <string>
#include <vector>

#include "card/card_init.h"
#include "diagnostics/t01_port_address.h"
#include "diagnostics/t02_register_functionality.h"
#include "diagnostics/t03_interrupts.h"
#include "diagnostics/t04_framebuffer.h"
#include "diagnostics/t06_vsync_interrupts.h"
#include "hardware_support.h"
#include "run/card_config.h"

namespace {

using hardware_support::fullGrant;

struct Scenario {
    const char* name;
    bool initialise;  // the card as the main loop finds it (after the start-up check)
    std::function<int()> entry;
    const char* keys;
};

std::vector<std::string> runScenario(sim::SimMachine& m, const Scenario& scenario) {
    std::string error;
    EXPECT_TRUE(m.setKeyScript(scenario.keys, &error)) << error;
    run::readCardConfiguration();
    try {
        if (scenario.initialise) card::initialiseCard();
        scenario.entry();
    } catch (const sim::RunEnded&) {
    }
    m.flushScreen();
    return m.traceLines();
}

sim::SimConfig traced(bool regs) {
    sim::SimConfig config = testing_support::configuredCard();
    config.traceRegs = regs;
    return config;
}

// The board's own card, with these card and machine faults.
std::vector<std::string> directTrace(const Scenario& scenario, const std::vector<std::string>& faults = {},
                                     bool regs = true) {
    sim::SimConfig config = traced(regs);
    config.faults = faults;
    auto m = testing_support::makeMachine(config);
    std::vector<std::string> lines = runScenario(*m, scenario);
    platform::installPc(nullptr);
    return lines;
}

std::vector<std::string> hardwareTrace(const Scenario& scenario, const hardware::Grant& grant, bool regs = true) {
    hardware_support::HardwareMachine h = hardware_support::makeHardwareMachine(traced(regs), grant);
    return runScenario(*h.machine, scenario);
}

// First differing line, for a readable failure.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return "line " + std::to_string(i) + ":\n  direct:   " + a[i] + "\n  hardware: " + b[i];
    return a.size() == b.size() ? std::string() : "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

const Scenario kScenarios[] = {
    {"T01", false, [] { return int(diagnostics::t01PortAddressTest(1, 0)); }, ""},
    // T02 and T03 after T01, as in the start-up check (T01's port enable comes first)
    {"T02", false, [] { return int(diagnostics::t01PortAddressTest(1, 0)), int(diagnostics::t02RegisterFunctionalityTest(1, 0)); }, ""},
    {"T03", false, [] { return int(diagnostics::t01PortAddressTest(1, 0)), int(diagnostics::t03InterruptsTest(1, 0)); }, ""},
    {"T04", true, [] { return int(diagnostics::t04FramebufferTest(1, 0)); }, ""},
    {"T06", true, [] { return int(diagnostics::t06VsyncInterruptsTest(12, 20)); }, ""},
    {"T06 keys", true, [] { return int(diagnostics::t06VsyncInterruptsTest(160, 20)); }, "wait:1 Down Enter wait:2 F1 wait:1 x Esc"},
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class HardwareEquivalence : public ::testing::TestWithParam<Scenario> {};

TEST_P(HardwareEquivalence, SameTraceAsTheCardOnTheBoard) {
    const std::vector<std::string> direct = directTrace(GetParam());
    const std::vector<std::string> hardware = hardwareTrace(GetParam(), fullGrant());
    ASSERT_GT(direct.size(), 40u);
    EXPECT_TRUE(direct == hardware) << firstDifference(direct, hardware);
    // The interrupt tests' handlers ran: the lines came through the bus's interrupt devices.
    const std::string name = GetParam().name;
    if (name.rfind("T03", 0) == 0 || name.rfind("T06", 0) == 0) {
        size_t handled = 0;
        for (const std::string& line : hardware)
            if (line.find(" irq ") != std::string::npos) ++handled;
        EXPECT_GT(handled, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Tests, HardwareEquivalence, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// A line the kernel did not hand over is a dead line to the program: T03 fails on it with the
// usual text, as on a card whose line 5 is dead (the register writes differ: the guard cleared
// the routing bit, so they are left out of the comparison).
TEST(HardwareGuardActed, T03FailsOnALineNotGranted) {
    hardware::Grant grant = fullGrant();
    grant.lines = 1u << 10 | 1u << 11 | 1u << 12;
    const std::vector<std::string> dead = directTrace(kScenarios[2], {"irq-dead:5"}, false);
    const std::vector<std::string> guarded = hardwareTrace(kScenarios[2], grant, false);
    EXPECT_TRUE(dead == guarded) << firstDifference(dead, guarded);
    bool failed = false;
    for (const std::string& line : guarded)
        if (line.find(" E0305 - ") != std::string::npos) failed = true;
    EXPECT_TRUE(failed);
}

// Without interrupt devices (TESTMV_CARD_IRQ=none) T03 and T06 fail as on a card whose lines are
// all dead.
TEST(HardwareGuardActed, WithoutInterruptDevicesT03AndT06FailAsOnDeadLines) {
    hardware::Grant grant = fullGrant();
    grant.lines = 0;
    const std::vector<std::string> faults = {"irq-dead:5", "irq-dead:10", "irq-dead:11", "irq-dead:12"};
    for (const Scenario& scenario : {kScenarios[2], kScenarios[4]}) {
        const std::vector<std::string> dead = directTrace(scenario, faults, false);
        const std::vector<std::string> guarded = hardwareTrace(scenario, grant, false);
        EXPECT_TRUE(dead == guarded) << scenario.name << ": " << firstDifference(dead, guarded);
        bool failed = false;
        for (const std::string& line : guarded)
            if (line.find(" E03") != std::string::npos || line.find(" E06") != std::string::npos) failed = true;
        EXPECT_TRUE(failed) << scenario.name;
    }
}

// With only 15 MB granted the first block move (at 5 MB) is refused: T04 reports the move failure
// at 500000, as when the BIOS move fails, with every register access the same.
TEST(HardwareGuardActed, T04ReportsTheRefusedMoveAt500000) {
    hardware::Grant grant = fullGrant();
    grant.windowMegabytes = 1u << 15;
    const std::vector<std::string> failing = directTrace(kScenarios[3], {"move-fails"});
    hardware_support::HardwareMachine h = hardware_support::makeHardwareMachine(traced(true), grant);
    const std::vector<std::string> guarded = runScenario(*h.machine, kScenarios[3]);
    EXPECT_TRUE(failing == guarded) << firstDifference(failing, guarded);
    EXPECT_STREQ(harness::messageLine, " E0401 - Video buffer failed at 500000;    Error bits: 0000 0000 1111 1111 ");
    EXPECT_EQ(h.card->movesRefused(), 2u);  // the block's two patterns
}

// A one-hour unattended burn-in with a log: the same trace, line for line.
TEST(HardwareBurnIn, OneHourGivesTheSameTrace) {
    testing_support::TempFolder temp;
    auto burnIn = [&](sim::SimMachine& m, const std::string& log) {
        std::vector<std::string> lines;
        sim::runProgram(m, app::testmvMain, {"1", log});
        return m.traceLines();
    };
    sim::SimConfig config = traced(false);
    config.env["TESTMV_END_WAIT"] = "0";
    std::vector<std::string> direct;
    {
        auto m = testing_support::makeMachine(config);
        direct = burnIn(*m, temp.file("direct.log"));
        platform::installPc(nullptr);
    }
    hardware_support::HardwareMachine h = hardware_support::makeHardwareMachine(config, fullGrant());
    const std::vector<std::string> hardware = burnIn(*h.machine, temp.file("hardware.log"));
    ASSERT_GT(direct.size(), 1000u);
    EXPECT_TRUE(direct == hardware) << firstDifference(direct, hardware);
    EXPECT_EQ(testing_support::readAll(temp.file("direct.log")), testing_support::readAll(temp.file("hardware.log")));
    // With everything granted the guards had nothing to do.
    EXPECT_EQ(h.card->routingsCleared(), 0u);
    EXPECT_EQ(h.card->movesRefused(), 0u);
}

}  // namespace
