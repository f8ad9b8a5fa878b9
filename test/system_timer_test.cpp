// SPDX-License-Identifier: GPL-2.0-or-later
// The system timer's channel 0 on IRQ 0, stepped to just before and just after its edges.
// (The BIOS's count of them at 0040:006C is the board's: pc_board_test.)
#include "devices/system_timer.h"

#include <gtest/gtest.h>

namespace {

using devices::SystemTimer;

struct EdgeCounter : devices::IrqLines {
    int rises[16] = {};
    bool level[16] = {};
    void setIrqLine(int line, bool value) override {
        if (value && !level[line]) ++rises[line];
        level[line] = value;
    }
};

// 1193182 Hz / 65536: the first edge 54.9254 ms after reset, and 1193182 of them take exactly
// 65536 s.
TEST(SystemTimer, PeriodIsTheBiosSetting) {
    EXPECT_EQ(SystemTimer::tickTimeNs(1), 54925401u);
    EXPECT_EQ(SystemTimer::tickTimeNs(1193182), 65536000000000u);
}

// Each edge comes at its time, not a nanosecond before; the line is low again after it.
TEST(SystemTimer, EdgeAtItsTime) {
    EdgeCounter irq;
    SystemTimer timer(irq);
    const uint64_t first = SystemTimer::tickTimeNs(1), second = SystemTimer::tickTimeNs(2);
    EXPECT_EQ(timer.nextEventNs(), first);
    timer.advanceTo(first - 1);
    EXPECT_EQ(irq.rises[0], 0);
    timer.advanceTo(first);
    EXPECT_EQ(irq.rises[0], 1);
    EXPECT_FALSE(irq.level[0]);
    EXPECT_EQ(timer.nextEventNs(), second);
    timer.advanceTo(second - 1);
    EXPECT_EQ(irq.rises[0], 1);
    timer.advanceTo(second);
    EXPECT_EQ(irq.rises[0], 2);
    EXPECT_EQ(timer.ticks(), 2u);
    for (int line = 1; line < 16; ++line) EXPECT_EQ(irq.rises[line], 0) << line;
}

// Time brought up late: every edge that passed is raised, one by one, and the next is still on
// the grid from reset.
TEST(SystemTimer, LateLookRaisesEveryEdgeThatPassed) {
    EdgeCounter irq;
    SystemTimer timer(irq);
    timer.advanceTo(SystemTimer::tickTimeNs(100) + 5);
    EXPECT_EQ(irq.rises[0], 100);
    EXPECT_EQ(timer.nextEventNs(), SystemTimer::tickTimeNs(101));
}

// A reset starts counting afresh from its own time.
TEST(SystemTimer, ResetCountsFromItsTime) {
    EdgeCounter irq;
    SystemTimer timer(irq);
    const uint64_t t0 = 3000000123u;
    timer.reset(t0);
    EXPECT_EQ(timer.ticks(), 0u);
    timer.advanceTo(t0 + SystemTimer::tickTimeNs(1) - 1);
    EXPECT_EQ(irq.rises[0], 0);
    timer.advanceTo(t0 + SystemTimer::tickTimeNs(2));
    EXPECT_EQ(irq.rises[0], 2);
}

}  // namespace
