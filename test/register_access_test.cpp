// SPDX-License-Identifier: GPL-2.0-or-later
// Register, mixer and port-enable accesses as port sequences; the freeze handshake; and an
// interrupt handler that writes the index port arriving in the middle of a register access.
#include "card/register_access.h"

#include <gtest/gtest.h>

#include "card_test_support.h"

namespace {

using namespace cardtest;
using Events = std::vector<PortEvent>;

class RegisterAccess : public CardBench {};

TEST_F(RegisterAccess, ReadMixerIsIndexDataIndexRead) {
    recorder.mixer[0x22] = 0x5B;
    EXPECT_EQ(card::readMixer(card::mixerMaster), 0x5B);
    EXPECT_EQ(recorder.events, (Events{out(kBase, 0x80), out(kBase + 1, 0x22), out(kBase, 0x81),
                                       in(kBase + 1, 0x5B)}));
}

TEST_F(RegisterAccess, PrimitiveSequences) {
    struct Case {
        const char* what;
        void (*run)();
        Events expected;
    } cases[] = {
        {"writeRegister(0x35, 0xC4)", [] { card::writeRegister(0x35, 0xC4); },
         {out(kBase, 0x35), out(kBase + 1, 0xC4)}},
        {"readRegister(0x35)", [] { (void)card::readRegister(0x35); },
         {out(kBase, 0x35), in(kBase + 1, 0xC4)}},  // reads back the write above
        // Low register first; the high byte goes out whole, whatever the card keeps of it.
        {"writeRegisterPair(cropXEndPair, 0xFF3C)",
         [] { card::writeRegisterPair(card::cropXEndPair, 0xFF3C); },
         {out(kBase, 0x26), out(kBase + 1, 0x3C), out(kBase, 0x27), out(kBase + 1, 0xFF)}},
        // Reads back the pair written above.
        {"readRegisterPair(cropXEndPair)", [] { (void)card::readRegisterPair(card::cropXEndPair); },
         {out(kBase, 0x26), in(kBase + 1, 0x3C), out(kBase, 0x27), in(kBase + 1, 0xFF)}},
        {"writeRegisterWord(0x20, 0xA6)", [] { card::writeRegisterWord(0x20, 0xA6); },
         {outWord(kBase, 0xA620)}},
        {"writeMixer(0x2E, 0x99)", [] { card::writeMixer(0x2E, 0x99); },
         {out(kBase, 0x80), out(kBase + 1, 0x2E), out(kBase, 0x81), out(kBase + 1, 0x99)}},
        {"enableCardPort()", [] { card::enableCardPort(); }, {out(kBase, 0xA0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.clear();
        c.run();
        EXPECT_EQ(recorder.events, c.expected);
        EXPECT_TRUE(machine->interruptsEnabled());
    }
}

TEST_F(RegisterAccess, PortEnableWritesTheLowByteOfAnyBase) {
    CardRecorder other(0x3C8);
    other.board = machine.get();
    machine->attachPortDevice(&other, other.ports());
    run::cardBasePort = 0x3C8;
    card::enableCardPort();
    EXPECT_EQ(other.events, (Events{out(0x3C8, 0xC8)}));
}

TEST_F(RegisterAccess, ReadReturnsTheDataPortByte) {
    recorder.regs[0x2C] = 0x9F;
    EXPECT_EQ(card::readRegister(0x2C), 0x9F);
    card::writeRegister(0x41, 0x77);
    EXPECT_EQ(recorder.regs[0x41], 0x77);
}

// The low register gives bits 7-0, the high register bits 15-8, for each pair of the map.
TEST_F(RegisterAccess, ReadRegisterPairJoinsLowAndHigh) {
    const card::RegisterPair pairs[] = {card::cropXStartPair,    card::cropYEndPair,
                                        card::displayXStartPair, card::displayYEndPair};
    for (const card::RegisterPair& pair : pairs) {
        SCOPED_TRACE(int(pair.low));
        recorder.regs[pair.low] = 0x5A;
        recorder.regs[pair.high] = 0x02;
        EXPECT_EQ(card::readRegisterPair(pair), 0x025A);
    }
}

// Index and data of every pair are on the bus with interrupts off; they are on again after.
TEST_F(RegisterAccess, PairsRunWithInterruptsDisabled) {
    (void)card::readRegister(0x10);
    card::writeRegister(0x11, 1);
    (void)card::readMixer(0x0A);
    ASSERT_EQ(recorder.events.size(), 8u);
    for (const PortEvent& e : recorder.events) EXPECT_FALSE(e.interruptsEnabled);
    EXPECT_TRUE(machine->interruptsEnabled());
}

// A handler that selects register 0x09 fires as the foreground writes index 0x35. It must not
// run before the foreground's data access, or that access would reach register 0x09.
namespace split {
int handlerRuns = 0;
void handler() {
    ++handlerRuns;
    platform::pc().outPort(0x20, 0x20);
    card::writeRegisterWord(card::syncControl, 0x00);
}
}  // namespace split

TEST_F(RegisterAccess, HandlerCannotSplitAPair) {
    split::handlerRuns = 0;
    machine->dosSetVector(0x0D, split::handler);
    machine->outPort(0x21, uint8_t(machine->picMask(0) & ~0x20));
    recorder.regs[0x35] = 0x35;
    recorder.regs[0x09] = 0x09;
    recorder.onIndex = [&](uint8_t index) {
        if (index == 0x35) {
            machine->setIrqLine(5, true);
            machine->setIrqLine(5, false);
        }
    };
    EXPECT_EQ(card::readRegister(0x35), 0x35);
    card::writeRegister(0x35, 0x5A);
    EXPECT_EQ(recorder.regs[0x35], 0x5A);
    machine->runInstructions(1);  // the pending interrupt is taken here
    EXPECT_EQ(recorder.regs[0x09], 0x00);
    EXPECT_GE(split::handlerRuns, 1);
}

class FreezeVideo : public CardBench {};

// Bit 0 of register 0x20 never clears: 65536 polls after the saving read, then the time-out.
TEST_F(FreezeVideo, StuckLiveTimesOutAfterExactly65536Polls) {
    recorder.regs[0x20] = 0x21;
    recorder.onWrite = [&](uint8_t index, uint8_t) {
        if (index == card::acquisitionControl) recorder.regs[0x20] |= 0x01;
    };
    EXPECT_EQ(card::freezeVideo(), 1);
    EXPECT_EQ(recorder.countReadsOf(0x20), 1 + 65536);
    EXPECT_EQ(card::savedVideoControl, 0x21);
    // The freeze request was written and is not undone.
    const auto writes = recorder.indexWrites();
    ASSERT_GE(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[2], out(kBase, 0x20));
    EXPECT_EQ(recorder.events[3], out(kBase + 1, 0x20));
    EXPECT_EQ(writes.size(), 2u + 65536u);
}

TEST_F(FreezeVideo, AlreadyFrozenAnswersAtTheFirstPollAndStaysFrozen) {
    recorder.regs[0x20] = 0x20;
    EXPECT_EQ(card::freezeVideo(), 0);
    EXPECT_EQ(recorder.countReadsOf(0x20), 2);
    recorder.clear();
    card::unfreezeVideo();
    EXPECT_EQ(recorder.events, (Events{out(kBase, 0x20), out(kBase + 1, 0x20)}));
    EXPECT_EQ(recorder.regs[0x20] & 0x01, 0);
}

// A live card that takes three polls to freeze; unfreeze returns it to live video.
TEST_F(FreezeVideo, LiveCardFreezesAndIsReleased) {
    recorder.regs[0x20] = 0xA3;
    int polls = 0;
    recorder.onRead = [&](uint8_t index) -> uint8_t {
        if (index != 0x20) return recorder.regs[index];
        if ((recorder.regs[0x20] & 0x01) == 0 && ++polls < 3) return uint8_t(recorder.regs[0x20] | 1);
        return recorder.regs[0x20];
    };
    EXPECT_EQ(card::freezeVideo(), 0);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(recorder.regs[0x20], 0xA2);
    card::unfreezeVideo();
    EXPECT_EQ(recorder.regs[0x20], 0xA3);
}

TEST_F(FreezeVideo, UnfreezeBeforeAnyFreezeWritesZeroAfterReset) {
    recorder.regs[0x20] = 0x21;
    ASSERT_EQ(card::freezeVideo(), 0);
    ASSERT_EQ(card::savedVideoControl, 0x21);
    card::resetCardLayerState();
    EXPECT_EQ(card::savedVideoControl, 0);
    recorder.clear();
    card::unfreezeVideo();
    EXPECT_EQ(recorder.events, (Events{out(kBase, 0x20), out(kBase + 1, 0x00)}));
}

class NoCard : public CardBench {
protected:
    void SetUp() override { boot({}, /*attachRecorder=*/false); }
};

TEST_F(NoCard, EveryRegisterReadsFF) {
    for (int index : {0x00, 0x06, 0x20, 0x50, 0x5F, 0x81, 0x83, 0xFF}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(card::readRegister(uint8_t(index)), 0xFF);
    }
    EXPECT_EQ(card::readMixer(0x22), 0xFF);
    EXPECT_EQ(card::freezeVideo(), 1);  // bit 0 reads 1 for ever
}

}  // namespace
