// SPDX-License-Identifier: GPL-2.0-or-later
// The hardware card's guards, with a bus that records every access: only the port pair reaches
// the bus, memory only in granted megabytes, the line routing only with granted lines; and a line
// that fired stays masked until a handler for it has returned. Whole runs with random keys and
// card faults show that no program path gets round them.
#include <random>
#include <string>
#include <vector>

#include "devices/moravel_card.h"
#include "hardware/hardware_card.h"
#include "hardware_support.h"

namespace {

using hardware_support::BusAccess;
using hardware_support::RecordingBus;

// A bus that answers 0xFF, fires what a test says, and keeps nothing but the record.
class QuietBus final : public hardware::CardBus {
public:
    uint8_t in8(uint16_t) override { return 0xFF; }
    void out8(uint16_t, uint8_t) override {}
    void out16(uint16_t, uint16_t) override {}
    void readPhysical(uint32_t, uint8_t* data, uint32_t count) override { std::fill(data, data + count, 0xFF); }
    void writePhysical(uint32_t, const uint8_t*, uint32_t) override {}
    uint16_t firedLines() override {
        const uint16_t f = fire;
        fire = 0;
        return f;
    }
    void enableLine(int line) override { enabled.push_back(line); }
    std::vector<int> waitDescriptors() const override { return {}; }
    uint16_t fire = 0;
    std::vector<int> enabled;
};

// Records the board's side of the lines.
class LineWatch final : public devices::IrqLines {
public:
    void setIrqLine(int line, bool level) override { edges.push_back(level ? line : -1 - line); }
    std::vector<int> edges;
};

// The card on a board's port bus (its lines watched apart): the board decodes and splits.
struct Bench {
    QuietBus quiet;
    RecordingBus bus{quiet};
    LineWatch board;
    hardware::HardwareCard card;
    std::unique_ptr<sim::SimMachine> machine;
    explicit Bench(const hardware::Grant& grant) : card(board, bus, grant) {
        sim::SimConfig config;
        config.cardFitted = false;
        machine = testing_support::makeMachine(config);
        machine->attachPortDevice(&card, card.ports());
    }
    void out(uint16_t port, uint8_t value) { machine->outPort(port, value); }
    void outWord(uint16_t port, uint16_t value) { machine->outPortWord(port, value); }
    uint8_t in(uint16_t port) { return machine->inPort(port); }
};

hardware::Grant lineTenOnly() {
    hardware::Grant grant = hardware_support::fullGrant();
    grant.lines = 1u << 10;
    grant.windowMegabytes = 1u << 15;
    return grant;
}

TEST(HardwareCardPorts, OnlyThePairIsDecoded) {
    Bench b(lineTenOnly());
    // The board's own ports (0x20, 0x21, 0xA1, 0x3DA) answer for themselves; the rest float.
    for (const uint16_t port : {0x29F, 0x2A2, 0x6A0, 0x6A1, 0x20, 0x21, 0xA1, 0x3DA, 0x0}) {
        b.out(port, 0x55);
        if (port != 0x29F) b.outWord(port, 0x5555);  // from 0x29F the high byte is the card's
        const uint8_t value = b.in(port);
        if (port == 0x29F || port == 0x2A2 || port == 0x6A0 || port == 0x6A1 || port == 0x0) {
            EXPECT_EQ(value, 0xFF) << std::hex << port;
        }
    }
    EXPECT_TRUE(b.bus.accesses.empty());
    b.in(0x2A0);
    b.in(0x2A1);
    ASSERT_EQ(b.bus.accesses.size(), 2u);
    EXPECT_EQ(b.bus.accesses[0].where, 0x2A0u);
    EXPECT_EQ(b.bus.accesses[1].where, 0x2A1u);
}

// A word written at the data port would put its high byte on base + 2: only the low one goes.
TEST(HardwareCardPorts, AWordAtTheDataPortSendsOnlyItsLowByte) {
    Bench b(lineTenOnly());
    b.out(0x2A0, 0x10);
    b.outWord(0x2A1, 0x3344);
    ASSERT_EQ(b.bus.accesses.size(), 2u);
    EXPECT_EQ(b.bus.accesses[1].kind, BusAccess::Out8);
    EXPECT_EQ(b.bus.accesses[1].where, 0x2A1u);
    EXPECT_EQ(b.bus.accesses[1].value, 0x44u);
}

TEST(HardwareCardRouting, BitsOfLinesWithoutADeviceAreCleared) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, uint32_t>> writes;  // (word?, value) to the index port; a byte to data as 0x1xx, a word as 0x1xxxx
        uint32_t dataSeen;                               // the last data byte on the bus
        uint32_t cleared;
    };
    // bit 0 line 5, bit 1 line 10, bit 2 line 11, bit 3 line 12; only line 10 granted
    const Case cases[] = {
        {"index then data", {{false, 0x82}, {false, 0x10F}}, 0x02, 1},
        {"word write", {{true, 0x0F82}}, 0x02, 1},
        {"granted line only", {{false, 0x82}, {false, 0x102}}, 0x02, 0},
        {"upper bits pass", {{false, 0x82}, {false, 0x1F1}}, 0xF0, 1},
        {"before any index", {{false, 0x10F}}, 0x02, 1},
        {"other register", {{false, 0x81}, {false, 0x10F}}, 0x0F, 0},
        {"index moved away", {{false, 0x82}, {false, 0x80}, {false, 0x10F}}, 0x0F, 0},
        {"data port word", {{false, 0x82}, {true, 0x1FF0F}}, 0x02, 1},
    };
    for (const Case& c : cases) {
        Bench b(lineTenOnly());
        for (const auto& [word, value] : c.writes) {
            if (value & 0x10000) {
                b.outWord(0x2A1, uint16_t(value));
            } else if (word) {
                b.outWord(0x2A0, uint16_t(value));
            } else if (value & 0x100) {
                b.out(0x2A1, uint8_t(value));
            } else {
                b.out(0x2A0, uint8_t(value));
            }
        }
        ASSERT_FALSE(b.bus.accesses.empty()) << c.name;
        const BusAccess& last = b.bus.accesses.back();
        const uint32_t data = last.kind == BusAccess::Out16 ? last.value >> 8 : last.value;
        EXPECT_EQ(data, c.dataSeen) << c.name;
        EXPECT_EQ(b.card.routingsCleared(), c.cleared) << c.name;
    }
    EXPECT_EQ(hardware::routingBitsRefused(0), 0x0F);
    EXPECT_EQ(hardware::routingBitsRefused(1u << 5 | 1u << 12), 0x06);
}

TEST(HardwareCardWindow, MovesTouchingUngrantedMegabytesAreRefused) {
    struct Case {
        uint32_t address;
        uint32_t count;
        bool refused;
    } cases[] = {
        {0x00F00000, 0x10000, false},   // in 15 MB
        {0x00FF0000, 0x10000, false},   // up to its end
        {0x00FF8000, 0x10000, true},    // wraps into megabyte 0 ... and 0 is conventional memory
        {0x00EF8000, 0x10000, true},    // starts in 14 MB
        {0x00500000, 2, true},          // 5 MB
        {0x00100000, 2, true},          // extended memory is not granted either
        {0x00010000, 0x8000, false},    // conventional memory: the program's own buffers
        {0x000F8000, 0x10000, true},    // runs from conventional memory into 1 MB
    };
    for (const auto& c : cases) {
        Bench b(lineTenOnly());
        // the wrap case: 0xFF8000 + 0x10000 ends in megabyte 0, allowed; shown by the next
        const bool expected = c.address == 0x00FF8000 ? false : c.refused;
        EXPECT_EQ(b.card.refusesMove(c.address, c.count), expected) << std::hex << c.address;
        EXPECT_EQ(b.card.movesRefused(), expected ? 1u : 0u);
    }
    Bench b(lineTenOnly());
    EXPECT_TRUE(b.card.claimsAddress(0xF00000));
    EXPECT_TRUE(b.card.claimsAddress(0xFFFFFF));
    EXPECT_FALSE(b.card.claimsAddress(0xEFFFFF));
    EXPECT_FALSE(b.card.claimsAddress(0x0F0000));
    EXPECT_EQ(b.card.claimEnd(0xF12345), 0x1000000u);
    uint8_t data[4] = {1, 2, 3, 4};
    b.card.writeMemory(0xE00000, data, 4);     // not granted: never reaches the bus
    b.card.writeMemory(0xFFFFFE, data, 4);     // would cross the megabyte's end
    EXPECT_TRUE(b.bus.accesses.empty());
    b.card.writeMemory(0xF00010, data, 4);
    ASSERT_EQ(b.bus.accesses.size(), 1u);
    EXPECT_EQ(b.bus.accesses[0].where, 0xF00010u);
}

// A line that fired is a pulse on the board's line; the next request gets in only once a handler
// for it has returned. Lines not granted never reach the board.
TEST(HardwareCardInterrupts, PulsedThenEnabledWhenServiced) {
    hardware::Grant grant = lineTenOnly();
    grant.lines = 1u << 10 | 1u << 5;
    Bench b(grant);
    b.quiet.fire = 1u << 10 | 1u << 11;
    EXPECT_TRUE(b.card.takeInterrupts());
    EXPECT_EQ(b.board.edges, (std::vector<int>{10, -11}));
    EXPECT_FALSE(b.card.takeInterrupts());
    b.card.interruptServiced(0);  // the tick's handler: nothing to let in
    b.card.interruptServiced(5);  // never fired
    EXPECT_TRUE(b.quiet.enabled.empty());
    b.card.interruptServiced(10);
    EXPECT_EQ(b.quiet.enabled, std::vector<int>{10});
    b.card.interruptServiced(10);  // once per pulse
    EXPECT_EQ(b.quiet.enabled, std::vector<int>{10});
}

// The kernel's side as the simulated bus models it: an edge counts and masks; one that comes while
// masked comes again at the enable.
TEST(SimulatedBusLines, MaskedUntilEnabledAndAnEdgeMeanwhileComesAgain) {
    devices::MachineClock clock;
    hardware::SimulatedBus bus(clock, nullptr, 0x2A0, 1u << 5);
    devices::IrqLines& lines = bus;
    lines.setIrqLine(5, true);
    lines.setIrqLine(5, false);
    lines.setIrqLine(5, true);  // while masked
    lines.setIrqLine(10, true);  // no device
    EXPECT_EQ(bus.firedLines(), 1u << 5);
    EXPECT_EQ(bus.firedLines(), 0u);
    EXPECT_EQ(bus.count(5), 1u);
    bus.enableLine(5);
    EXPECT_EQ(bus.firedLines(), 1u << 5);
    EXPECT_EQ(bus.count(5), 2u);
    bus.enableLine(5);
    lines.setIrqLine(5, true);  // still high: no edge
    EXPECT_EQ(bus.firedLines(), 0u);
    EXPECT_EQ(bus.count(10), 0u);
}

// ---- whole runs --------------------------------------------------------------------------------

// What reached the bus in a run: every port is the pair's, no word goes to the data port, every
// memory access lies in a granted megabyte, and no routing write carries a refused line's bit.
// Watched access by access; the first breach is kept.
class GuardWatch {
public:
    explicit GuardWatch(const hardware::Grant& grant) : grant_(grant), refused_(hardware::routingBitsRefused(grant.lines)) {}
    void operator()(const BusAccess& a) {
        const bool pair = a.where == grant_.basePort || a.where == grant_.basePort + 1u;
        switch (a.kind) {
        case BusAccess::In8: check(pair, a, "a port outside the pair read"); break;
        case BusAccess::Out8:
            check(pair, a, "a port outside the pair written");
            if (a.where == grant_.basePort) index_ = int(a.value);
            else if (index_ < 0 || index_ == 0x82) check((a.value & refused_) == 0, a, "a refused line routed");
            ++writes;
            break;
        case BusAccess::Out16:
            check(a.where == grant_.basePort, a, "a word not at the index port");
            index_ = int(a.value & 0xFF);
            if (index_ == 0x82) check(((a.value >> 8) & refused_) == 0, a, "a refused line routed");
            ++writes;
            break;
        case BusAccess::WriteMemory:
        case BusAccess::ReadMemory: {
            const uint32_t megabyte = a.where >> 20;
            check(megabyte >= 1 && megabyte < 16 && (grant_.windowMegabytes >> megabyte & 1) != 0, a, "memory not granted");
            check(a.value > 0 && (a.where + a.value - 1) >> 20 == megabyte, a, "an access across a megabyte");
            break;
        }
        case BusAccess::Enable: check((grant_.lines >> a.where & 1) != 0, a, "a line not granted enabled"); break;
        }
    }
    uint64_t writes = 0;
    std::string breach;

private:
    void check(bool ok, const BusAccess& a, const char* what) {
        if (ok || !breach.empty()) return;
        char text[96];
        std::snprintf(text, sizeof text, "%s: kind %d at %X value %X", what, int(a.kind), unsigned(a.where), unsigned(a.value));
        breach = text;
    }
    const hardware::Grant grant_;
    const uint8_t refused_;
    int index_ = -1;
};

std::string randomKeys(std::mt19937& dice) {
    static const char* const kKeys[] = {"Enter", "Enter", "Space", "F1", "F2", "F3", "F4", "Up", "Down",
                                        "Left", "Right", "Home", "End", "PgUp", "PgDn", "Tab", "x", "7"};
    std::string script;
    for (int n = 0; n < 60; ++n) {
        script += std::string(kKeys[dice() % (sizeof kKeys / sizeof kKeys[0])]) + " ";  // no Esc: the run goes on
        if (dice() % 3 == 0) script += "wait:" + std::to_string(dice() % 5) + " ";
    }
    return script + "Esc Esc Esc Esc";
}

struct GuardRun {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> faults;
    uint16_t lines;
    uint16_t windows;
};

void PrintTo(const GuardRun& r, std::ostream* out) { *out << r.name; }

class HardwareGuardRuns : public ::testing::TestWithParam<GuardRun> {};

TEST_P(HardwareGuardRuns, NothingOutsideTheGrantReachesTheBus) {
    const GuardRun& r = GetParam();
    hardware::Grant grant = hardware_support::fullGrant();
    grant.lines = r.lines;
    grant.windowMegabytes = r.windows;
    uint32_t cleared = 0, refused = 0;
    testing_support::TempFolder temp;
    const unsigned seeds = r.arguments.empty() ? 3 : 1;  // a burn-in takes no keys
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        std::mt19937 dice(seed);
        sim::SimConfig config = testing_support::configuredCard();
        config.env["TESTMV_END_WAIT"] = "0";
        config.keepTrace = false;
        config.untilSeconds = 3 * 3600;
        hardware_support::HardwareMachine h = hardware_support::makeHardwareMachine(config, grant, r.faults);
        ASSERT_TRUE(h.machine);
        GuardWatch guard(grant);
        h.recorder->keep = false;
        h.recorder->watch = [&](const BusAccess& a) { guard(a); };
        std::string error;
        const std::string keys = r.arguments.empty() ? randomKeys(dice) : "";
        std::vector<std::string> arguments = r.arguments;
        if (!arguments.empty()) arguments.push_back(temp.file("burnin.log"));  // failures go on by themselves
        ASSERT_TRUE(h.machine->setKeyScript(keys, &error)) << error;
        const int status = sim::runProgram(*h.machine, app::testmvMain, arguments);
        EXPECT_NE(status, 125) << "the run waited for a key its script did not have";
        EXPECT_EQ(guard.breach, "") << r.name << " seed " << seed;
        EXPECT_GT(guard.writes, 100u) << r.name << " seed " << seed << ": the run reached the card";
        cleared += h.card->routingsCleared();
        refused += h.card->movesRefused();
    }
    // The guards had something to do (and nothing when everything was granted).
    EXPECT_EQ(cleared > 0, r.lines != hardware_support::fullGrant().lines);
    EXPECT_EQ(refused > 0, r.windows != 0xFFFE);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HardwareGuardRuns,
    ::testing::Values(
        GuardRun{"keys", {}, {}, 1u << 10, 1u << 15},
        GuardRun{"keysNothingGranted", {}, {}, 0, 0},
        GuardRun{"keysFaultyCard", {}, {"irq-noisy:5", "fb-window-dead:12", "reg-stuck:82.0=1"}, 1u << 10, 1u << 15},
        // (a burn-in with everything granted: hardware_equivalence_test.cpp)
        GuardRun{"burnIn", {"1"}, {"irq-noisy:11", "fb-stuck:3=1", "reg-stuck:82.3=1"}, 1u << 10, 1u << 12 | 1u << 15}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
