// SPDX-License-Identifier: GPL-2.0-or-later
// The bus master on register 0x18: exact line sequences, START/STOP framing, and the other six
// bits of the register kept through every line change.
#include "card/i2c.h"

#include <gtest/gtest.h>

#include "card_test_support.h"

namespace {

using namespace cardtest;
using Events = std::vector<PortEvent>;

class I2cBus : public CardBench {
protected:
    void SetUp() override {
        CardBench::SetUp();
        recorder.regs[card::i2cLines] = 0x33;
    }
};

// The port accesses of one line change from value `from`, returning the new register value.
uint8_t lineChange(Events& expected, uint8_t from, uint8_t line, bool high) {
    uint8_t to = uint8_t((from & ~line) | (high ? line : 0));
    expected.push_back(out(kBase, 0x18));
    expected.push_back(in(kBase + 1, from));
    expected.push_back(outWord(kBase, uint16_t(0x18 | to << 8)));
    return to;
}

// The expected accesses of the frame START, bytes with their ack clocks, STOP, from the bus
// sequences: START SDA1 SCL1 SDA0 SCL0; bit SDAb SCL1 SCL0; ack SDA1 SCL1 sample SCL0;
// STOP SDA0 SCL1 SDA1.
Events frameSequence(std::initializer_list<uint8_t> bytes, uint8_t reg = 0x33) {
    const uint8_t C = card::i2cLinesClock, D = card::i2cLinesData;
    Events e;
    reg = lineChange(e, reg, D, true);
    reg = lineChange(e, reg, C, true);
    reg = lineChange(e, reg, D, false);
    reg = lineChange(e, reg, C, false);
    for (uint8_t byte : bytes) {
        for (int n = 7; n >= 0; --n) {
            reg = lineChange(e, reg, D, (byte >> n) & 1);
            reg = lineChange(e, reg, C, true);
            reg = lineChange(e, reg, C, false);
        }
        reg = lineChange(e, reg, D, true);
        reg = lineChange(e, reg, C, true);
        e.push_back(out(kBase, 0x18));
        e.push_back(in(kBase + 1, reg));
        reg = lineChange(e, reg, C, false);
    }
    reg = lineChange(e, reg, D, false);
    reg = lineChange(e, reg, C, true);
    reg = lineChange(e, reg, D, true);
    return e;
}

TEST_F(I2cBus, WriteRegisterIsTheExactLineSequence) {
    card::i2cWriteRegister(0x8A, 0x06, 0x5A);
    EXPECT_EQ(recorder.events, frameSequence({0x8A, 0x06, 0x5A}));
    EXPECT_EQ(recorder.regs[card::i2cLines], 0x33);  // both lines high after STOP
}

TEST_F(I2cBus, DecodesAsOneFramedTransaction) {
    card::i2cWriteRegister(0x8A, 0x06, 0x5A);
    BusDecoder bus;
    bus.feed(recorder.events);
    ASSERT_EQ(bus.transactions.size(), 1u);
    EXPECT_EQ(bus.transactions[0].bytes, (std::vector<uint8_t>{0x8A, 0x06, 0x5A}));
    EXPECT_EQ(bus.transactions[0].ackBits, (std::vector<int>{1, 1, 1}));  // SDA released
    EXPECT_TRUE(bus.transactions[0].stopped);
    EXPECT_EQ(bus.strayClocks, 0);
}

TEST_F(I2cBus, ConsecutiveWritesEachHaveTheirOwnStartAndStop) {
    card::i2cWriteRegister(0x8A, 0x0A, 0x42);
    card::i2cWriteRegister(0x88, 0x04, 0x20);
    BusDecoder bus;
    bus.feed(recorder.events);
    ASSERT_EQ(bus.transactions.size(), 2u);
    EXPECT_EQ(bus.startsOutsideIdle, 0);
    EXPECT_TRUE(bus.transactions[0].stopped);
    EXPECT_TRUE(bus.transactions[1].stopped);
    EXPECT_EQ(bus.transactions[1].bytes, (std::vector<uint8_t>{0x88, 0x04, 0x20}));
}

TEST_F(I2cBus, StartOnlyWhenPending) {
    EXPECT_EQ(card::startPending, 1);
    EXPECT_EQ(card::i2cSendByte(0x8A), 1);
    EXPECT_EQ(card::startPending, 0);
    const size_t firstByte = recorder.events.size();
    EXPECT_EQ(card::i2cSendByte(0x06), 1);
    // No START before the second byte: 8 bits x 3 changes + ack (3 changes + sample).
    EXPECT_EQ(recorder.events.size() - firstByte, size_t((8 * 3 + 3) * 3 + 2));
    card::i2cStop();
    EXPECT_EQ(card::startPending, 1);
}

TEST_F(I2cBus, ResetRearmsStart) {
    card::i2cSendByte(0x8A);
    ASSERT_EQ(card::startPending, 0);
    card::resetCardLayerState();
    EXPECT_EQ(card::startPending, 1);
}

// Bits 2-7 of register 0x18 belong to other functions and are written back as read.
TEST_F(I2cBus, LineChangesKeepTheOtherBits) {
    for (uint8_t initial : {uint8_t(0x33), uint8_t(0xFF), uint8_t(0x03), uint8_t(0xAB)}) {
        SCOPED_TRACE(int(initial));
        recorder.clear();
        recorder.regs[card::i2cLines] = initial;
        card::resetCardLayerState();
        card::i2cWriteRegister(0x88, 0x00, 0x3F);
        for (const PortEvent& e : recorder.events) {
            if (e.kind == PortEvent::OutWord) {
                EXPECT_EQ((e.value >> 8) & 0xFC, initial & 0xFC);
            }
        }
    }
    // The third change of a START drives SDA low: 0x33 becomes 0x31.
    recorder.clear();
    recorder.regs[card::i2cLines] = 0x33;
    card::i2cSendByte(0x00);
    ASSERT_GE(recorder.events.size(), 9u);
    EXPECT_EQ(recorder.events[8], outWord(kBase, 0x3118));
}

// Each change is one unit: index, read, word write all with interrupts off.
TEST_F(I2cBus, LineChangesRunWithInterruptsDisabled) {
    card::i2cWriteRegister(0x8A, 0x00, 0x64);
    for (const PortEvent& e : recorder.events) EXPECT_FALSE(e.interruptsEnabled);
    EXPECT_TRUE(machine->interruptsEnabled());
}

TEST_F(I2cBus, NoDeviceStillReportsEveryByteSent) {
    recorder.onRead = [](uint8_t) -> uint8_t { return 0xFF; };  // nobody pulls the data line
    EXPECT_EQ(card::i2cSendByte(0x8A), 1);
    EXPECT_EQ(card::i2cSendByte(0x00), 1);
    card::i2cStop();
}

}  // namespace
