// SPDX-License-Identifier: GPL-2.0-or-later
// Block moves through the descriptor table, the segment:offset linear address with its 1 MB
// wrap, the window base, and a BIOS that reports failure.
#include "card/frame_buffer.h"

#include <gtest/gtest.h>

#include "card/data_segment.h"
#include "card_test_support.h"

namespace {

using namespace cardtest;

// Reads the descriptor table back from physical memory, so the tests can check the bytes a move
// left there as well as the data it transferred.
class FrameBuffer : public CardBench {
protected:
    // The table lies in the data segment, hence segment * 16 plus the table's offset; the argument
    // counts bytes from the table's start.
    uint8_t tableByte(int offset) const {
        return machine->physicalByte(uint32_t(machine->dataSegment()) * 16 + card::moveDescriptorTable +
                                     uint32_t(offset));
    }
    // A descriptor is 8 bytes long: the one at 0x10 describes the source, the one at 0x18 the
    // destination.
    std::vector<uint8_t> descriptor(int offset) const {
        std::vector<uint8_t> bytes;
        for (int n = 0; n < 8; ++n) bytes.push_back(tableByte(offset + n));
        return bytes;
    }
};

TEST_F(FrameBuffer, CopyToCardFillsTheDescriptorsAndMovesHalfTheCountInWords) {
    WindowRecorder window(0x500000);
    machine->attachMemoryDevice(&window);
    // Multiplying by 7 gives 256 different bytes before the pattern repeats, so data shifted by
    // less than that would not match.
    for (uint32_t n = 0; n < 0x8000; ++n) machine->setPhysicalByte(0x012350 + n, uint8_t(n * 7));

    EXPECT_EQ(card::copyToCard(0x500000, {0x1234, 0x0010}, 0x8000), 1);

    using B = std::vector<uint8_t>;
    EXPECT_EQ(descriptor(0x00), B(8, 0));
    EXPECT_EQ(descriptor(0x08), B(8, 0));
    // Bytes 0-1 hold the limit, low byte first (here the byte count 0x8000), bytes 2-4 the base
    // and byte 5 the access byte. The base is 0x12340 + 0x0010 = 0x012350, stored as 50 23 01.
    EXPECT_EQ(descriptor(0x10), (B{0x00, 0x80, 0x50, 0x23, 0x01, 0x93, 0x00, 0x00}));
    EXPECT_EQ(descriptor(0x18), (B{0x00, 0x80, 0x00, 0x00, 0x50, 0x93, 0x00, 0x00}));
    EXPECT_EQ(descriptor(0x20), B(8, 0));
    EXPECT_EQ(descriptor(0x28), B(8, 0));
    // CX = 0x4000 words: exactly 0x8000 bytes arrive, and they are the buffer's.
    EXPECT_EQ(window.bytesWritten(), 0x8000u);
    for (uint32_t n = 0; n < 0x8000; n += 0x1111) EXPECT_EQ(window.bytes[n], uint8_t(n * 7)) << n;
}

TEST_F(FrameBuffer, CopyFromCardSwapsSourceAndDestination) {
    WindowRecorder window(0xE00000);
    machine->attachMemoryDevice(&window);
    // window.bytes is indexed from the window's base, so card address 0xE01000 is entry 0x1000.
    for (uint32_t n = 0; n < 0x378; ++n) window.bytes[0x1000 + n] = uint8_t(0xA5 ^ n);

    EXPECT_EQ(card::copyFromCard({0x2000, 0x0004}, 0xE01000, 0x378), 1);

    using B = std::vector<uint8_t>;
    EXPECT_EQ(descriptor(0x10), (B{0x78, 0x03, 0x00, 0x10, 0xE0, 0x93, 0x00, 0x00}));
    EXPECT_EQ(descriptor(0x18), (B{0x78, 0x03, 0x04, 0x00, 0x02, 0x93, 0x00, 0x00}));
    for (uint32_t n = 0; n < 0x378; ++n) ASSERT_EQ(machine->physicalByte(0x20004 + n), uint8_t(0xA5 ^ n)) << n;
}

TEST_F(FrameBuffer, OddCountLeavesTheLastByte) {
    WindowRecorder window(0x500000);
    machine->attachMemoryDevice(&window);
    // 3 / 2 gives one word, so 2 bytes move, and the call still reports success.
    EXPECT_EQ(card::copyToCard(0x500000, {0x3000, 0}, 3), 1);
    EXPECT_EQ(window.bytesWritten(), 2u);
}

// Each move fills only limits and bases: the rest of the table keeps the initial data.
TEST_F(FrameBuffer, LaterMovesKeepTheAccessBytes) {
    WindowRecorder window(0x500000);
    machine->attachMemoryDevice(&window);
    ASSERT_EQ(card::copyToCard(0x500000, {0x3000, 0}, 0x10), 1);
    ASSERT_EQ(card::copyFromCard({0x3000, 0}, 0x500010, 0x20), 1);
    // Byte 5 of both entries survives the change of direction, while the low limit bytes go from
    // 0x10 to 0x20 with the second move.
    EXPECT_EQ(tableByte(0x15), 0x93);
    EXPECT_EQ(tableByte(0x1D), 0x93);
    EXPECT_EQ(tableByte(0x10), 0x20);
    EXPECT_EQ(tableByte(0x18), 0x20);
}

TEST(FrameBufferAddress, LinearAddressWrapsAtOneMegabyte) {
    // 0xFFFF:0x0010 is 0xFFFF0 + 0x10 = 0x100000, which wraps to 0. 0x0FFF:0x0010 carries past 64
    // KB to 0x010000 and must not wrap.
    struct Case {
        uint16_t segment, offset;
        uint32_t linear;
    } cases[] = {
        {0xF000, 0xFFF0, 0x0FFFF0}, {0xFFFF, 0x0010, 0x000000}, {0x1234, 0x0010, 0x012350},
        {0x0000, 0x0000, 0x000000}, {0xFFFF, 0xFFFF, 0x00FFEF}, {0x0FFF, 0x0010, 0x010000},
        {0xB800, 0x0F9F, 0x0B8F9F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card::linearAddress({c.segment, c.offset}), c.linear)
            << std::hex << c.segment << ":" << c.offset;
    }
}

TEST(FrameBufferAddress, WindowBaseIsTheLowNibbleInMegabytes) {
    // 0x1E keeps 0xE, and 0xE * 0x100000 = 0xE00000. The high nibble has no effect, so 0xF0 gives
    // 0.
    EXPECT_EQ(card::frameBufferBase(0x1E), 0xE00000u);
    EXPECT_EQ(card::frameBufferBase(0x25), 0x500000u);
    EXPECT_EQ(card::frameBufferBase(0xF0), 0x000000u);
    EXPECT_EQ(card::frameBufferBase(0x0F), 0xF00000u);
}

TEST_F(FrameBuffer, WindowBaseReadsRegister06) {
    recorder.regs[card::frameBufferWindow] = 0x25;
    EXPECT_EQ(card::frameBufferBase(), 0x500000u);
    // The index goes to kBase before the value is read from kBase + 1; comparing the whole list
    // also rules out extra port accesses.
    EXPECT_EQ(recorder.events, (std::vector<PortEvent>{out(kBase, 0x06), in(kBase + 1, 0x25)}));
}

class FailingMove : public FrameBuffer {
protected:
    // Replaces the inherited SetUp, so the machine boots with the failing move already chosen.
    void SetUp() override { boot({"move-fails"}); }
};

TEST_F(FailingMove, CarryGivesZeroAndMovesNothing) {
    WindowRecorder window(0x500000);
    machine->attachMemoryDevice(&window);
    for (uint32_t n = 0; n < 0x100; ++n) machine->setPhysicalByte(0x30000 + n, 0x5A);
    // Differs from the buffer's 0x5A, so a copy from the card would show at 0x30000.
    window.bytes[0] = 0x11;

    EXPECT_EQ(card::copyToCard(0x500000, {0x3000, 0}, 0x100), 0);
    EXPECT_EQ(card::copyFromCard({0x3000, 0}, 0x500000, 0x100), 0);
    EXPECT_TRUE(window.writes.empty());
    EXPECT_TRUE(window.reads.empty());
    EXPECT_EQ(machine->physicalByte(0x30000), 0x5A);
}

}  // namespace
