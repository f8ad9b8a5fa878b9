// SPDX-License-Identifier: GPL-2.0-or-later
// T10 on the simulated card: the fill and the input scaling, an unshown first sweep, the grid
// of acquisition addresses shown step by step, the keys, and the registers given back.
#include "diagnostics/t10_input_acquisition.h"

#include "card/registers.h"
#include "console/screen.h"
#include "demo_test_support.h"
#include "harness/protocol.h"

namespace {

using namespace console;

// The grid as the operator's sheet gives it: address and position bits of each step.
constexpr uint32_t kGrid[16] = {0x0A200, 0x0A2DE, 0x0A3BC, 0x0A49A, 0x1CA00, 0x1CADE,
                                0x1CBBC, 0x1CC9A, 0x2F200, 0x2F2DE, 0x2F3BC, 0x2F49A,
                                0x41A00, 0x41ADE, 0x41BBC, 0x41C9A};
const std::set<int> kTouched = {0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x38};

std::string addressText(int k) {
    char text[40];
    std::snprintf(text, sizeof text, "Acquisition address at %08X", unsigned(kGrid[k]));
    return text;
}

class T10 : public demo::DemoMachine {
protected:
    void SetUp() override {
        diagnostics::resetT10State();
        boot();
    }
    int run(int16_t passes = 2) {
        return call([&] { return diagnostics::t10InputAcquisitionTest(passes, 20); });
    }
    std::vector<std::string> shownAddresses() const { return stepTexts("Acquisition address at"); }
    // Everything T10 touched reads as after initialisation (0x38 as given), acquisition live.
    void expectGivenBack(uint8_t position = 0x84) {
        const uint8_t expected[][2] = {{0x2A, 0x00}, {0x2B, 0xA2}, {0x2C, 0x00}, {0x2D, 0x2A},
                                       {0x2E, 0x28}, {0x2F, 0x28}, {0x38, position}};
        for (const auto& reg : expected)
            EXPECT_EQ(m->card()->peekRegister(reg[0]), reg[1]) << std::hex << int(reg[0]);
        EXPECT_FALSE(m->card()->acquisitionFrozen());
        EXPECT_EQ(row(22), "");
        EXPECT_EQ(row(23), "");
    }
};

TEST_F(T10, TwoPassesShowTheGridTwiceAfterAFirstSweep) {
    EXPECT_EQ(run(2), ActionNone);
    std::vector<std::string> expected;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 16; ++k) expected.push_back(addressText(k));
    EXPECT_EQ(shownAddresses(), expected);
    const std::vector<std::string> titles = shownOn(22);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "T1001 - Input Acquisition");
    EXPECT_EQ(rowAttribute(24), AttrHighlight);  // the running-test legend stays
    // Sixteen positions of more than a tenth each before the first text.
    EXPECT_GE(firstEventAt("screen", "23 ") - startSeconds, 1.6);
    expectGivenBack();
}

// Order and freeze state of every write: the scaling with the fill, each position frozen, the
// values put back at the end without a freeze (0x2F takes 0x2E's).
TEST_F(T10, WritesEachPositionFrozenAndPutsBackUnfrozen) {
    EXPECT_EQ(run(2), ActionNone);
    std::vector<std::string> expected = {"2D=0A F", "2E=0A F", "2F=0A F"};
    for (int step = 0; step < 16 * 3; ++step) {  // the sweep and two shown passes
        const int k = step % 16;
        expected.push_back(demo::writeText(0x2A, card::byteOf<0>(kGrid[k]), true));
        expected.push_back(demo::writeText(0x2B, card::byteOf<1>(kGrid[k]), true));
        expected.push_back(demo::writeText(0x2C, card::byteOf<2>(kGrid[k]), true));
        expected.push_back(demo::writeText(0x38, 0x84 | (k % 4), true));
    }
    for (const char* back : {"2A=00", "2B=A2", "2C=00", "2D=2A", "2E=28", "2F=28", "38=84"})
        expected.push_back(back);
    EXPECT_EQ(writesTo(kTouched), expected);
    expectReadBeforeWritten({0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x38});  // 0x2F takes 0x2E's value
}

// The fill covers the frame buffer once; every grid position then receives the live picture.
TEST_F(T10, FillsOnceAndAcquiresAtEveryGridPosition) {
    EXPECT_EQ(run(1), ActionNone);
    for (uint32_t address : kGrid) EXPECT_TRUE(picturedAt(address)) << std::hex << address;
    for (uint32_t at = 0; at < 4; ++at)
        EXPECT_EQ(m->card()->peekFrameBufferWord(0xFFFF8 + 2 * at), demo::fillGroup[at]);
    EXPECT_EQ(m->card()->peekFrameBufferWord(0x9000), demo::fillGroup[0]);
}

TEST_F(T10, WithoutVideoTheFillIsAllThereIs) {
    boot({"no-video"});
    EXPECT_EQ(run(1), ActionNone);
    EXPECT_EQ(shownAddresses().size(), 16u);
    for (uint32_t address : kGrid) EXPECT_FALSE(picturedAt(address)) << std::hex << address;
    expectGivenBack();
}

// Bits 7-2 of 0x38 are never changed, whatever they hold.
TEST_F(T10, PositionBitsLeaveTheRestOfRegister38Alone) {
    for (uint8_t start : {uint8_t(0x00), uint8_t(0xA7), uint8_t(0xFF)}) {
        SCOPED_TRACE(int(start));
        boot();
        setRegister(0x38, start);
        EXPECT_EQ(run(1), ActionNone);
        std::vector<std::string> position;
        for (const std::string& w : writesTo({0x38})) position.push_back(w);
        ASSERT_EQ(position.size(), 33u);
        for (int n = 0; n < 32; ++n)
            EXPECT_EQ(position[size_t(n)], demo::writeText(0x38, (start & 0xFC) | (n % 4), true));
        EXPECT_EQ(position.back(), demo::writeText(0x38, start, false));
        expectGivenBack(start);
    }
}

struct PassCase {
    int16_t passes;
    size_t shown;
};

class T10Passes : public T10, public ::testing::WithParamInterface<PassCase> {};

TEST_P(T10Passes, ShowsSixteenStepsAPass) {
    EXPECT_EQ(run(GetParam().passes), ActionNone);
    EXPECT_EQ(shownAddresses().size(), GetParam().shown);
    // The sweep runs whatever the pass count.
    EXPECT_EQ(writesTo({0x2A}).size(), 16 + GetParam().shown + 1);
    expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Counts, T10Passes,
                         ::testing::Values(PassCase{0, 0}, PassCase{1, 16}, PassCase{3, 48}));

// A key pressed while the frame buffer is filled and swept waits in the buffer; the first
// shown step's poll takes it.
struct KeyCase {
    const char* keys;
    int result;
    size_t shown;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys; }

class T10Keys : public T10, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(T10Keys, AKeyOfTheSweepActsAtTheFirstStep) {
    script(GetParam().keys);
    EXPECT_EQ(run(2), GetParam().result);
    const std::vector<std::string> shown = shownAddresses();
    EXPECT_EQ(shown.size(), GetParam().shown);
    if (!shown.empty()) {
        EXPECT_EQ(shown.front(), addressText(0));
    }
    EXPECT_GE(firstEventAt("key", "") - startSeconds, 1.6);  // taken after the sweep
    expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, T10Keys,
    ::testing::Values(KeyCase{"wait:0.01 Esc", ActionRepeat, 1}, KeyCase{"wait:0.01 x", ActionNone, 32},
                      // halted at the first step until the next key, which is dropped
                      KeyCase{"wait:0.01 F1 idle Esc", ActionNone, 32}));

TEST_F(T10, EscInALaterStepEndsAtOnceAndGivesEverythingBack) {
    script("wait:4 Esc");
    EXPECT_EQ(run(2), ActionRepeat);
    const std::vector<std::string> shown = shownAddresses();
    ASSERT_GT(shown.size(), 1u);
    ASSERT_LT(shown.size(), 32u);
    // The last position written before the write-back is the one shown last.
    const std::vector<std::string> low = writesTo({0x2A});
    const size_t k = (shown.size() - 1) % 16;
    EXPECT_EQ(low[low.size() - 2], demo::writeText(0x2A, kGrid[k], true));
    EXPECT_EQ(shown.back(), addressText(int(k)));
    expectGivenBack();
}

// The last step's text as formatted, blanks at both ends included (stepTexts drops them).
TEST_F(T10, LastStepTextKeepsItsBlanks) {
    EXPECT_EQ(run(1), ActionNone);
    EXPECT_STREQ(harness::messageLine, " Acquisition address at 00041C9A ");
}

}  // namespace
