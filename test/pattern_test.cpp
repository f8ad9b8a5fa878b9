// SPDX-License-Identifier: GPL-2.0-or-later
// Colour to pixel-group conversion (pure) and the fill: 256 moves over the window, the bounded
// freeze wait, and register 0x20 written back as found.
#include "card/pattern.h"

#include <gtest/gtest.h>

#include <array>

#include "card/data_segment.h"
#include "card/register_access.h"
#include "card_test_support.h"

namespace {

using namespace cardtest;
using Group = std::array<uint16_t, 4>;

Group words(const card::PixelGroup& g) { return {g.word[0], g.word[1], g.word[2], g.word[3]}; }

TEST(PixelFormat, FlatColours) {
    struct Case {
        uint8_t blue, green, red;
        Group expected;
    } cases[] = {
        {0xFF, 0xFF, 0xFF, {0x00FE, 0x00FE, 0x00FE, 0x00FE}},  // Y' FE, U = V = 0
        {0x7F, 0x7F, 0xFF, {0x30A6, 0xE0A6, 0xE0A6, 0xA0A6}},  // Y' A6, U EA, V 3E
        {0xFF, 0x80, 0x80, {0xC08E, 0xF08E, 0x708E, 0xA08E}},  // Y' 8E, U 3E, V F6
        {0x00, 0x00, 0x00, {0x0000, 0x0000, 0x0000, 0x0000}},
        {0x01, 0x01, 0x01, {0x0000, 0x0000, 0x0000, 0x0000}},  // luma bit 0 dropped; U=V=(1*k)>>8=0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "b=" << int(c.blue) << " g=" << int(c.green)
                                        << " r=" << int(c.red));
        EXPECT_EQ(words(card::colourToPixelGroup(c.blue, c.green, c.red)), c.expected);
    }
}

// Luma per pixel; the colour differences averaged over the four, rounding towards minus infinity.
TEST(PixelFormat, GroupAveragesTheDifferences) {
    const card::Colour white{0xFF, 0xFF, 0xFF}, black{0, 0, 0};
    const card::Colour stripes[4] = {white, black, white, black};
    EXPECT_EQ(words(card::convertPixelGroup(stripes)), (Group{0x00FE, 0x0000, 0x00FE, 0x0000}));

    // (0, 4, 0) has Y' 2 and differences -2: summed -2, averaged -1 (not 0), U = V = -1 = 0xFF.
    const card::Colour dark{0x00, 0x04, 0x00};
    const card::Colour group[4] = {dark, black, black, black};
    EXPECT_EQ(words(card::convertPixelGroup(group)), (Group{0xF002, 0xF000, 0xF000, 0xF000}));
}

class Fill : public CardBench {
protected:
    WindowRecorder window{0xE00000};
    void SetUp() override {
        CardBench::SetUp();
        machine->attachMemoryDevice(&window);
        recorder.regs[card::frameBufferWindow] = 0x1E;
        recorder.regs[card::acquisitionControl] = 0x20;  // callers froze already
    }
    bool windowHolds(const Group& g) const {
        for (uint32_t n = 0; n < card::frameBufferSize; n += 2) {
            uint16_t w = uint16_t(window.bytes[n] | window.bytes[n + 1] << 8);
            if (w != g[(n / 2) % 4]) return false;
        }
        return true;
    }
    // The last register 0x20 access must be the word write-back.
    PortEvent lastControlWrite() const {
        for (auto it = recorder.events.rbegin(); it != recorder.events.rend(); ++it)
            if (it->kind == PortEvent::OutWord && uint8_t(it->value) == 0x20) return *it;
        return {};
    }
};

TEST_F(Fill, PaintsTheWholeWindowIn256Moves) {
    EXPECT_EQ(card::fillFrameBuffer(0x7F, 0x7F, 0xFF), 1);
    ASSERT_EQ(window.writes.size(), 256u);
    for (size_t n = 0; n < 256; ++n) {
        EXPECT_EQ(window.writes[n].address, 0xE00000u + n * 0x1000) << n;
        EXPECT_EQ(window.writes[n].count, 0x1000u) << n;
    }
    EXPECT_TRUE(windowHolds({0x30A6, 0xE0A6, 0xE0A6, 0xA0A6}));
}

TEST_F(Fill, WritesRegister20BackWithTheValueRead) {
    recorder.regs[card::acquisitionControl] = 0xA6;
    EXPECT_EQ(card::fillFrameBuffer(0xFF, 0xFF, 0xFF), 1);
    EXPECT_EQ(lastControlWrite(), outWord(kBase, 0xA620));
    EXPECT_EQ(recorder.regs[card::acquisitionControl], 0xA6);
    EXPECT_TRUE(windowHolds({0x00FE, 0x00FE, 0x00FE, 0x00FE}));
}

TEST_F(Fill, LiveCardIsFrozenForTheFillAndLiveAfter) {
    recorder.regs[card::acquisitionControl] = 0x21;
    EXPECT_EQ(card::fillFrameBuffer(0, 0, 0), 1);
    // Read, freeze request written, then polls until bit 0 reads 0 (the stand-in freezes at once).
    ASSERT_GE(recorder.events.size(), 6u);
    EXPECT_EQ(recorder.events[3], out(kBase + 1, 0x20));
    EXPECT_EQ(lastControlWrite(), outWord(kBase, 0x2120));
    EXPECT_EQ(card::savedVideoControl, 0);  // the fill keeps its own copy
    EXPECT_TRUE(windowHolds({0, 0, 0, 0}));
}

// A freeze that never comes: 65536 polls, then the fill goes on and still writes 0x20 back.
TEST_F(Fill, FreezeWaitIsBounded) {
    recorder.regs[card::acquisitionControl] = 0x21;
    recorder.onRead = [&](uint8_t index) -> uint8_t {
        return index == 0x20 ? uint8_t(recorder.regs[0x20] | 1) : recorder.regs[index];
    };
    EXPECT_EQ(card::fillFrameBuffer(0xFF, 0x80, 0x80), 1);
    EXPECT_EQ(recorder.countReadsOf(0x20), 1 + 65536);
    EXPECT_EQ(window.writes.size(), 256u);
    EXPECT_EQ(lastControlWrite(), outWord(kBase, 0x2120));
    EXPECT_TRUE(windowHolds({0xC08E, 0xF08E, 0x708E, 0xA08E}));
}

TEST_F(Fill, FollowsTheWindowRegister) {
    WindowRecorder low(0x500000);
    machine->attachMemoryDevice(&low);
    recorder.regs[card::frameBufferWindow] = 0x25;
    card::fillFrameBuffer(0xFF, 0xFF, 0xFF);
    ASSERT_EQ(low.writes.size(), 256u);
    EXPECT_EQ(low.writes.front().address, 0x500000u);
    EXPECT_EQ(low.writes.back().address, 0x5FF000u);
    EXPECT_TRUE(window.writes.empty());
}

class FillFailingMoves : public Fill {
protected:
    void SetUp() override {
        boot({"move-fails"});
        machine->attachMemoryDevice(&window);
        recorder.regs[card::frameBufferWindow] = 0x1E;
        recorder.regs[card::acquisitionControl] = 0x20;
    }
};

TEST_F(FillFailingMoves, FailuresAreIgnored) {
    EXPECT_EQ(card::fillFrameBuffer(0xFF, 0xFF, 0xFF), 1);
    EXPECT_TRUE(window.writes.empty());
    EXPECT_EQ(lastControlWrite(), outWord(kBase, 0x2020));
}

}  // namespace
