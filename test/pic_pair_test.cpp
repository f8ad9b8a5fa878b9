// SPDX-License-Identifier: GPL-2.0-or-later
// The 8259 pair driven through its four ports, as a bench drives the chips: priorities, nesting,
// the cascade, end of interrupt, and the log of the program's writes. (Delivery to handlers,
// with the interrupt flag, is the board's: pc_board_test.)
#include "devices/pic_pair.h"

#include <gtest/gtest.h>

namespace {

using devices::PicPair;

class PicBench : public ::testing::Test {
protected:
    PicPair pic;

    void SetUp() override {
        out(PicPair::kMasterData, 0x00);  // every line open
        out(PicPair::kSlaveData, 0x00);
    }
    void out(uint16_t offset, uint8_t value) { pic.writePort(offset, value); }
    uint8_t in(uint16_t offset) { return pic.readPort(offset); }
    void pulse(int line) {
        pic.setIrqLine(line, true);
        pic.setIrqLine(line, false);
    }
    void eoiMaster() { out(PicPair::kMasterCommand, PicPair::kEndOfInterrupt); }
    void eoiSlave() { out(PicPair::kSlaveCommand, PicPair::kEndOfInterrupt); }
};

// Power-on: every line masked, so a request is latched but not presented.
TEST(PicPowerOn, AllMaskedRequestsLatched) {
    PicPair pic;
    EXPECT_EQ(pic.readPort(PicPair::kMasterData), 0xFF);
    EXPECT_EQ(pic.readPort(PicPair::kSlaveData), 0xFF);
    pic.setIrqLine(3, true);
    EXPECT_EQ(pic.pendingLine(), -1);
    EXPECT_EQ(pic.readPort(PicPair::kMasterCommand), 0x08);  // IRR
    pic.writePort(PicPair::kMasterData, 0xF7);
    EXPECT_EQ(pic.pendingLine(), 3);
}

// Only the rising edge requests: a line held high asks once; low and high again asks anew.
TEST_F(PicBench, EdgeTriggered) {
    pic.setIrqLine(4, true);
    EXPECT_EQ(pic.acknowledge(), 4);
    eoiMaster();
    pic.setIrqLine(4, true);  // still high: no new edge
    EXPECT_EQ(pic.pendingLine(), -1);
    pic.setIrqLine(4, false);
    pic.setIrqLine(4, true);
    EXPECT_EQ(pic.pendingLine(), 4);
}

// Of two requests the lower line goes first; the other waits for the end of interrupt, but a
// higher line nests in.
TEST_F(PicBench, FullyNestedPriorities) {
    pulse(5);
    pulse(3);
    EXPECT_EQ(pic.pendingLine(), 3);
    EXPECT_EQ(pic.acknowledge(), 3);
    EXPECT_EQ(pic.inService(0), 0x08);
    EXPECT_EQ(pic.pendingLine(), -1);  // 5 waits behind 3 in service
    pulse(1);
    EXPECT_EQ(pic.acknowledge(), 1);  // a higher line interrupts the handler of 3
    eoiMaster();                      // ends 1, the highest in service
    EXPECT_EQ(pic.inService(0), 0x08);
    EXPECT_EQ(pic.pendingLine(), -1);
    eoiMaster();
    EXPECT_EQ(pic.acknowledge(), 5);
    EXPECT_EQ(in(PicPair::kMasterCommand), 0x00);  // nothing requested any more
}

// A slave line is presented through master line 2 and goes into service on both chips; the
// slave's end of interrupt alone still holds the master's lower lines back.
TEST_F(PicBench, CascadeThroughMasterLineTwo) {
    pulse(10);
    pulse(4);
    EXPECT_EQ(pic.pendingLine(), 10);  // master line 2 outranks line 4
    EXPECT_EQ(pic.acknowledge(), 10);
    EXPECT_EQ(pic.inService(1), 0x04);
    EXPECT_EQ(pic.inService(0), 0x04);
    pulse(9);
    EXPECT_EQ(pic.pendingLine(), -1);  // the cascade line is in service: 9 waits too
    eoiSlave();
    EXPECT_EQ(pic.pendingLine(), -1);
    eoiMaster();
    EXPECT_EQ(pic.pendingLine(), 9);
    EXPECT_EQ(PicPair::vectorOf(9), 0x71);
    EXPECT_EQ(PicPair::vectorOf(4), 0x0C);
}

// A masked slave line is not presented, and a source on line 2 itself reaches nothing.
TEST_F(PicBench, SlaveMaskAndCascadeInput) {
    out(PicPair::kSlaveData, 0x04);  // IRQ 10 masked
    pulse(10);
    pulse(2);
    EXPECT_EQ(pic.pendingLine(), -1);
    EXPECT_EQ(in(PicPair::kSlaveCommand), 0x04);
    EXPECT_EQ(in(PicPair::kMasterCommand), 0x00);
    out(PicPair::kSlaveData, 0x00);
    EXPECT_EQ(pic.pendingLine(), 10);
}

// A specific EOI ends the named line only; ICW1 and OCW3 change nothing.
TEST_F(PicBench, SpecificEoiAndIgnoredCommands) {
    pulse(6);
    pulse(7);
    EXPECT_EQ(pic.acknowledge(), 6);
    pulse(0);
    EXPECT_EQ(pic.acknowledge(), 0);
    out(PicPair::kMasterCommand, 0x66);  // specific EOI for line 6
    EXPECT_EQ(pic.inService(0), 0x01);
    out(PicPair::kMasterCommand, 0x11);  // ICW1
    out(PicPair::kMasterCommand, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(pic.inService(0), 0x01);
    EXPECT_EQ(in(PicPair::kMasterData), 0x00);
    EXPECT_EQ(in(PicPair::kMasterCommand), 0x80);  // still IRR: line 7 waits
    eoiMaster();
    EXPECT_EQ(pic.pendingLine(), 7);
}

// The log holds the program's writes at the AT's ports, and none of the BIOS's own.
TEST_F(PicBench, LogHoldsOnlyTheProgramsWrites) {
    const size_t before = pic.writes().size();
    pic.biosWrite(PicPair::kMasterCommand, PicPair::kEndOfInterrupt);
    out(PicPair::kMasterCommand, 0x20);  // EOI, then the mask at 0x21
    out(PicPair::kMasterData, 0xFB);
    ASSERT_EQ(pic.writes().size(), before + 2);
    EXPECT_EQ(pic.writes()[before], (std::pair<uint16_t, uint8_t>{0x20, 0x20}));
    EXPECT_EQ(pic.writes()[before + 1], (std::pair<uint16_t, uint8_t>{0x21, 0xFB}));
    EXPECT_EQ(pic.mask(0), 0xFB);
    // A long run keeps the most recent writes, within its bound.
    for (int i = 0; i < 5000; ++i) out(PicPair::kSlaveData, uint8_t(i));
    EXPECT_LE(pic.writes().size(), 4096u);
    EXPECT_EQ(pic.writes().back(), (std::pair<uint16_t, uint8_t>{0xA1, uint8_t(4999)}));
}

}  // namespace
