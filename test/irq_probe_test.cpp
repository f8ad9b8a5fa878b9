// SPDX-License-Identifier: GPL-2.0-or-later
// The interrupt line probe against a stand-in card that interrupts on request, one that never
// does, and lines that fire without being asked; plus the line numbers it refuses.
#include "card/irq_probe.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "card_test_support.h"

namespace {

using namespace cardtest;

// Another source on an interrupt line: one pulse at a given time, or a pulse at every step. It
// has no port.
constexpr devices::PortRange kNoPorts{.count = 0};
class LineNoise : public devices::PortDevice {
public:
    LineNoise(devices::IrqLines& lines, int line, uint64_t atNs, bool everyStep)
        : lines_(lines), line_(line), next_(atNs), everyStep_(everyStep) {}
    int pulses = 0;
    uint8_t readPort(uint16_t) override { return 0xFF; }
    void writePort(uint16_t, uint8_t) override {}
    uint64_t nextEventNs() const override { return everyStep_ ? 0 : next_; }
    void advanceTo(uint64_t) override {
        lines_.setIrqLine(line_, true);
        lines_.setIrqLine(line_, false);
        ++pulses;
        next_ = devices::kNever;
    }

private:
    devices::IrqLines& lines_;
    int line_;
    uint64_t next_;
    bool everyStep_;
};

int sentinelRuns = 0;
void sentinelHandler() {
    ++sentinelRuns;
    platform::pc().outPort(0xA0, 0x20);
    platform::pc().outPort(0x20, 0x20);
}

class IrqProbe : public CardBench {
protected:
    static constexpr int kLineOfBit[4] = {5, 10, 11, 12};
    bool interruptsOnRequest = true;
    int routedLine = -1;
    std::vector<uint8_t> requestWrites;  // values written to register 0x83, in order
    // Seen when the card is asked for its interrupt.
    platform::InterruptHandler vectorDuring = nullptr;
    uint8_t masksDuring[2] = {};
    bool interruptsEnabledDuring = false;

    void SetUp() override {
        CardBench::SetUp();
        sentinelRuns = 0;
        recorder.onWrite = [this](uint8_t index, uint8_t value) {
            if (index == card::irqSelect) {
                routedLine = -1;
                for (int k = 0; k < 4; ++k)
                    if (value == (1 << k)) routedLine = kLineOfBit[k];
            } else if (index == card::irqRequest) {
                requestWrites.push_back(value);
                if (value & 1) {
                    vectorDuring = machine->dosGetVector(card::irqVector(run::cardIrq));
                    masksDuring[0] = machine->picMask(0);
                    masksDuring[1] = machine->picMask(1);
                    interruptsEnabledDuring = machine->interruptsEnabled();
                }
                if (interruptsOnRequest && routedLine >= 0) machine->setIrqLine(routedLine, value & 1);
            }
        };
    }
    int16_t probe(int16_t line) {
        run::cardIrq = line;
        return card::probeInterrupt();
    }
};

struct LineCase {
    int16_t line;
    uint8_t select;
    uint8_t vector;
    int chip;
    uint8_t maskBit;
};

TEST_F(IrqProbe, RoutesHooksUnmasksAndRestoresEachLine) {
    const LineCase cases[] = {
        {5, 0x01, 0x0D, 0, 0x20},
        {10, 0x02, 0x72, 1, 0x04},
        {11, 0x04, 0x73, 1, 0x08},
        {12, 0x08, 0x74, 1, 0x10},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        machine->dosSetVector(c.vector, sentinelHandler);
        const uint8_t maskBefore = machine->picMask(c.chip);
        ASSERT_NE(maskBefore & c.maskBit, 0);  // the BIOS leaves these lines masked
        recorder.clear();
        requestWrites.clear();
        vectorDuring = nullptr;

        EXPECT_EQ(probe(c.line), 1);

        ASSERT_FALSE(recorder.events.empty());
        EXPECT_EQ(recorder.events[0], outWord(kBase, uint16_t(0x82 | c.select << 8)));
        EXPECT_EQ(recorder.regs[card::irqSelect], c.select);  // the selection stays
        EXPECT_NE(vectorDuring, nullptr);
        EXPECT_NE(vectorDuring, &sentinelHandler);
        EXPECT_EQ(masksDuring[c.chip], maskBefore & ~c.maskBit);
        EXPECT_TRUE(interruptsEnabledDuring);
        EXPECT_EQ(machine->dosGetVector(c.vector), &sentinelHandler);
        EXPECT_EQ(machine->picMask(c.chip), maskBefore);
        EXPECT_EQ(recorder.regs[card::irqRequest], 0x00);
        // Step 5's clear, the request, the handler's withdrawal, the foreground's withdrawal.
        EXPECT_EQ(requestWrites, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
        EXPECT_EQ(sentinelRuns, 0);
    }
}

// The handler's end-of-interrupt commands leave nothing in service: the line (and the timer)
// keep working, so a second probe on the same line passes too.
TEST_F(IrqProbe, HandlerSendsEndOfInterrupt) {
    for (int16_t line : {int16_t(10), int16_t(5), int16_t(12)}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(probe(line), 1);
        EXPECT_EQ(probe(line), 1);
    }
    const uint32_t ticks = machine->tickCount();
    machine->advance(1000000000ull);
    EXPECT_GE(machine->tickCount(), ticks + 18);
}

// End-of-interrupt goes to the slave first, then the master; a master line sends only one.
TEST_F(IrqProbe, EndOfInterruptOrder) {
    const std::pair<int16_t, std::vector<uint16_t>> cases[] = {{10, {0xA0, 0x20}}, {12, {0xA0, 0x20}}, {5, {0x20}}};
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        size_t before = machine->picWrites().size();
        EXPECT_EQ(probe(line), 1);
        std::vector<uint16_t> commands;
        for (size_t i = before; i < machine->picWrites().size(); ++i) {
            auto [port, value] = machine->picWrites()[i];
            if ((port == 0x20 || port == 0xA0) && value == 0x20) commands.push_back(port);
        }
        EXPECT_EQ(commands, expected);
    }
}

TEST_F(IrqProbe, DeadLineFailsAfterTwoQuietWindows) {
    interruptsOnRequest = false;
    const uint32_t ticks = machine->tickCount();
    EXPECT_EQ(probe(10), 0);
    const uint32_t waited = machine->tickCount() - ticks;
    EXPECT_GE(waited, 14u);  // two 7-tick waits: about 0.77 s
    EXPECT_LE(waited, 15u);
    EXPECT_EQ(requestWrites, (std::vector<uint8_t>{0x00, 0x01, 0x00}));
}

TEST_F(IrqProbe, OneUnaskedInterruptFailsWithoutARequest) {
    LineNoise noise(*machine, 11, machine->nowNs() + 100000000ull, /*everyStep=*/false);
    machine->attachPortDevice(&noise, kNoPorts);
    EXPECT_EQ(probe(11), 0);
    EXPECT_EQ(noise.pulses, 1);
    EXPECT_EQ(std::count(requestWrites.begin(), requestWrites.end(), 0x01), 0);
    EXPECT_EQ(card::interruptSeen, 0);
}

// Interrupts keep coming after the quiet window has failed: the verdict stays 0, and none of
// them reaches the previous handler (the mask goes back before the vector).
TEST_F(IrqProbe, NoisyLineIsNeverAPass) {
    machine->dosSetVector(0x0D, sentinelHandler);
    LineNoise noise(*machine, 5, 0, /*everyStep=*/true);
    machine->attachPortDevice(&noise, kNoPorts);
    EXPECT_EQ(probe(5), 0);
    EXPECT_GT(noise.pulses, 1);
    EXPECT_EQ(std::count(requestWrites.begin(), requestWrites.end(), 0x01), 0);
    EXPECT_EQ(sentinelRuns, 0);
    EXPECT_EQ(machine->dosGetVector(0x0D), &sentinelHandler);
    EXPECT_NE(machine->picMask(0) & 0x20, 0);
}

// No configured line, or one the card cannot drive: nothing is touched and nothing waits.
TEST_F(IrqProbe, RefusedLinesTouchNothing) {
    platform::InterruptHandler before[256];
    for (int v = 0; v < 256; ++v) before[v] = machine->dosGetVector(uint8_t(v));
    const uint8_t masks[2] = {machine->picMask(0), machine->picMask(1)};
    for (int16_t line : {int16_t(0), int16_t(1), int16_t(7), int16_t(9), int16_t(13),
                         int16_t(15), int16_t(0x1A), int16_t(-1)}) {
        SCOPED_TRACE(line);
        const uint32_t ticks = machine->tickCount();
        EXPECT_EQ(probe(line), 0);
        EXPECT_TRUE(recorder.events.empty());
        EXPECT_EQ(machine->tickCount(), ticks);
        EXPECT_EQ(machine->picMask(0), masks[0]);
        EXPECT_EQ(machine->picMask(1), masks[1]);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(machine->dosGetVector(uint8_t(v)), before[v]) << v;
    }
}

TEST_F(IrqProbe, SelectWritesOnlyListedLines) {
    struct Case {
        int16_t irq;
        int select;  // -1: nothing written
    } cases[] = {{5, 0x01}, {10, 0x02}, {11, 0x04}, {12, 0x08}, {0x1A, 0x02},
                 {0, -1},   {7, -1},    {13, -1},   {0x10, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.irq);
        recorder.clear();
        card::selectCardIrq(c.irq);
        if (c.select < 0) {
            EXPECT_TRUE(recorder.events.empty());
        } else {
            EXPECT_EQ(recorder.events, (std::vector<PortEvent>{outWord(kBase, uint16_t(0x82 | c.select << 8))}));
        }
    }
}

TEST(IrqProbeLines, MaskBitPortAndVector) {
    const LineCase cases[] = {
        {5, 0x01, 0x0D, 0, 0x20}, {10, 0x02, 0x72, 1, 0x04}, {11, 0x04, 0x73, 1, 0x08},
        {12, 0x08, 0x74, 1, 0x10}, {3, 0, 0x0B, 0, 0x08},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(card::picMaskBit(c.line), c.maskBit);
        EXPECT_EQ(card::picMaskPort(c.line), c.chip ? 0xA1 : 0x21);
        EXPECT_EQ(card::irqVector(c.line), c.vector);
    }
    EXPECT_EQ(card::irqLinePosition(11), 2);
    EXPECT_EQ(card::irqLinePosition(4), -1);
}

}  // namespace
