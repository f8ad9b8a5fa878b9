// SPDX-License-Identifier: GPL-2.0-or-later
// Keys, timed waits, the stopwatch and key actions on the simulated machine's BIOS keyboard and
// timer tick count (virtual time).
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "console_fixture.h"

namespace {

using console_test::ConsoleMachine;
using console_test::kTicksPerDay;
using namespace console;

TEST(KeyboardTenthsToTicks, Table) {
    struct {
        uint32_t tenths, ticks;
    } const cases[] = {
        {0, 0}, {1, 1}, {3, 5}, {5, 9}, {7, 12}, {20, 36}, {100, 182}, {36000, 65520},
        {0xFFFFFFFFu, 0xFFFFFFFFu},  // saturates instead of wrapping
    };
    for (const auto& c : cases) EXPECT_EQ(tenthsToTicks(c.tenths), c.ticks) << "tenths " << c.tenths;
}

TEST(KeyboardKeyToAction, Table) {
    struct {
        uint16_t key;
        ActionCode action;
    } const cases[] = {
        {KeyEsc, ActionExit},      {KeySpace, ActionNext},  {KeyF3, ActionNext},
        {KeyTimeout, ActionNext},  {KeyF4, ActionPrevious}, {KeyF2, ActionRepeat},
        {KeyF1, ActionPause},      {KeyEnter, ActionNone},  {KeyUp, ActionNone},
        {KeyDown, ActionNone},     {KeyHome, ActionNone},   {KeyPgDn, ActionNone},
        {0x1E61 /* a */, ActionNone}, {0x0000, ActionNone},
    };
    for (const auto& c : cases) EXPECT_EQ(keyToAction(c.key), c.action) << std::hex << "key 0x" << c.key;
}

class KeyboardKeys : public ConsoleMachine {};

TEST_F(KeyboardKeys, PeekLeavesTheKeyForRead) {
    EXPECT_EQ(keyPeek(), 0);
    m->pressKey(KeyEnter);
    m->pressKey(KeyEsc);
    EXPECT_EQ(keyPeek(), KeyEnter);
    EXPECT_EQ(keyPeek(), KeyEnter);
    EXPECT_EQ(m->keysWaiting(), 2u);
    EXPECT_EQ(keyRead(), KeyEnter);
    EXPECT_EQ(keyPeek(), KeyEsc);
    EXPECT_EQ(keyRead(), KeyEsc);
    EXPECT_EQ(keyPeek(), 0);
}

TEST_F(KeyboardKeys, WaitingKeyWithCodeZeroPeeksAsMinusOne) {
    m->pressKey(0x0000);
    EXPECT_EQ(keyPeek(), 0xFFFF);
    EXPECT_EQ(keyRead(), 0x0000);
}

class KeyboardWaitKey : public ConsoleMachine {};

TEST_F(KeyboardWaitKey, ZeroWaitsOnlyForAKey) {
    std::string error;
    ASSERT_TRUE(m->setKeyScript("wait:30 Enter", &error)) << error;
    EXPECT_EQ(waitKey(0), KeyEnter);
    EXPECT_GE(m->seconds(), 30.0);
    // With no key to come the wait never ends: the machine stops the run instead.
    EXPECT_THROW(waitKey(0), sim::RunEnded);
}

TEST_F(KeyboardWaitKey, KeyBeforeTheCallIsTakenAtOnce) {
    m->pressKey(KeyF2);
    const uint32_t before = m->tickCount();
    EXPECT_EQ(waitKey(20), KeyF2);
    EXPECT_EQ(ticksSince(before), 0u);
    EXPECT_EQ(m->keysWaiting(), 0u);
}

TEST_F(KeyboardWaitKey, KeyDuringTheWaitEndsIt) {
    std::string error;
    ASSERT_TRUE(m->setKeyScript("wait:1 F1", &error)) << error;
    const uint32_t before = m->tickCount();
    EXPECT_EQ(waitKey(20), KeyF1);
    EXPECT_LT(ticksSince(before), 20u);
    EXPECT_EQ(m->keysWaiting(), 0u);
}

TEST_F(KeyboardWaitKey, TimeOutAfterMoreThanTheLimit) {
    struct {
        uint32_t tenths, ticks;
    } const cases[] = {{20, 37}, {1, 2}, {5, 10}, {100, 183}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tenths);
        const uint32_t before = m->tickCount();
        EXPECT_EQ(waitKey(c.tenths), KeyTimeout);
        EXPECT_EQ(ticksSince(before), c.ticks);
    }
}

// Waits of 20 tenths that start some ticks before midnight, when the count goes back to 0.
TEST_F(KeyboardWaitKey, WaitAcrossMidnightLastsTheSame) {
    for (uint32_t ticksBeforeMidnight : {20u, 5u, 1u}) {
        SCOPED_TRACE(ticksBeforeMidnight);
        sim::SimConfig config;
        config.clock = "1995-12-21 23:59:40";
        start(config);
        advanceToTick(kTicksPerDay - ticksBeforeMidnight);
        const uint32_t before = m->tickCount();
        EXPECT_EQ(waitKey(20), KeyTimeout);
        EXPECT_LT(m->tickCount(), 100u);  // it did pass midnight
        EXPECT_NEAR(double(ticksSince(before)), 37.0, 1.0);
    }
}

// The start tick is the day's last and the count goes back to 0 before the wait's first look.
TEST_F(KeyboardWaitKey, MidnightRightAfterTheStartDoesNotEndTheWait) {
    sim::SimConfig config;
    config.clock = "1995-12-21 23:59:50";
    start(config);
    advanceToJustBeforeTheEndOf(kTicksPerDay - 1, 1500);
    const uint32_t before = m->tickCount();
    ASSERT_EQ(before, kTicksPerDay - 1);
    EXPECT_EQ(waitKey(20), KeyTimeout);
    EXPECT_NEAR(double(ticksSince(before)), 37.0, 1.0);
}

class KeyboardStopwatch : public ConsoleMachine {
protected:
    // Anything but a tick read between two looks, so the machine does not see an idle wait.
    int16_t expired(uint32_t tenths) {
        platform::pc().runInstructions(1);
        return stopwatchExpired(tenths);
    }
};

TEST_F(KeyboardStopwatch, ExpiresAfterMoreThanTheLimitAndRestarts) {
    startStopwatch();
    EXPECT_EQ(expired(5), 0);
    advanceTicks(9);
    EXPECT_EQ(expired(5), 0);  // 9 ticks: not more than the limit
    advanceTicks(1);
    EXPECT_EQ(expired(5), 1);
    EXPECT_EQ(expired(5), 0);  // started again
    advanceTicks(9);
    EXPECT_EQ(expired(5), 0);
    advanceTicks(1);
    EXPECT_EQ(expired(5), 1);
    startStopwatch();
    EXPECT_EQ(expired(1), 0);
    advanceTicks(2);
    EXPECT_EQ(expired(1), 1);
}

TEST_F(KeyboardStopwatch, StartJustBeforeMidnightDoesNotExpireAtOnce) {
    sim::SimConfig config;
    config.clock = "1995-12-21 23:59:55";
    start(config);
    advanceToTick(kTicksPerDay - 1);
    startStopwatch();
    advanceTicks(2);
    ASSERT_LT(m->tickCount(), 5u);
    EXPECT_EQ(expired(5), 0);
    uint32_t ticks = 2;
    while (expired(5) == 0 && ticks < 30) {
        advanceTicks(1);
        ++ticks;
    }
    EXPECT_NEAR(double(ticks), 10.0, 1.0);
}

TEST_F(KeyboardStopwatch, ResetForgetsTheStart) {
    startStopwatch();
    advanceTicks(3);
    resetConsoleState();
    // The start value is tick 0, so at any time of day the stopwatch reads as long expired.
    EXPECT_EQ(expired(100), 1);
    EXPECT_EQ(expired(100), 0);
}

}  // namespace
