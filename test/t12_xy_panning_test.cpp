// SPDX-License-Identifier: GPL-2.0-or-later
// T12 on the simulated card: the picture prepared for panning, the 8 x 8 grid of display origins
// shown step by step, the keys, and the registers given back.
#include "diagnostics/t12_xy_panning.h"

#include "console/screen.h"
#include "demo_test_support.h"
#include "harness/protocol.h"

namespace {

using namespace console;

const std::set<int> kTouched = {0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x38, 0x49, 0x4A, 0x4B};

std::string panText(unsigned x, unsigned y) {
    char text[32];
    std::snprintf(text, sizeof text, "Pan at %04X,%04X", x & 0xFFFF, y & 0xFFFF);
    return text;
}

class T12 : public demo::DemoMachine {
protected:
    void SetUp() override {
        diagnostics::resetT12State();
        boot();
    }
    int run(int16_t passes = 1) {
        return call([&] { return diagnostics::t12XyPanningTest(passes, 20); });
    }
    std::vector<std::string> shownOrigins() const { return stepTexts("Pan at "); }
    // The registers as before the call (the origin as given), acquisition live, banner clear.
    void expectGivenBack(uint8_t originX = 0xFE, uint8_t originY = 0xDD, uint8_t originHigh = 0x11,
                         uint8_t position = 0x84) {
        const uint8_t expected[][2] = {{0x2A, 0x00},    {0x2B, 0xA2},    {0x2C, 0x00},
                                       {0x2D, 0x2A},    {0x2E, 0x28},    {0x2F, 0x28},
                                       {0x38, position}, {0x49, originX}, {0x4A, originY},
                                       {0x4B, originHigh}};
        for (const auto& reg : expected)
            EXPECT_EQ(m->card()->peekRegister(reg[0]), reg[1]) << std::hex << int(reg[0]);
        EXPECT_FALSE(m->card()->acquisitionFrozen());
        EXPECT_EQ(row(22), "");
        EXPECT_EQ(row(23), "");
    }
};

TEST_F(T12, OnePassWalksTheGridRowByRow) {
    EXPECT_EQ(run(1), ActionNone);
    std::vector<std::string> expected;
    for (unsigned g = 0; g < 64; ++g) expected.push_back(panText(0x1FE - 16 * (g % 8), 0x1DD - 16 * (g / 8)));
    const std::vector<std::string> shown = shownOrigins();
    EXPECT_EQ(shown, expected);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Pan at 01FE,01DD");
    EXPECT_EQ(shown.back(), "Pan at 018E,016D");
    const std::vector<std::string> titles = shownOn(22);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "T1201 - X-Y Panning");
    expectGivenBack();
}

// The picture is made with the video frozen around each change; the grid runs live; the
// write-back is unfrozen and leaves 0x4B alone (0x2F takes 0x2E's value).
TEST_F(T12, WriteOrderAndFreezeState) {
    EXPECT_EQ(run(1), ActionNone);
    std::vector<std::string> expected = {"2D=15 F", "2E=14 F", "2F=14 F", "2D=0A F", "2E=0A F",
                                         "2F=0A F", "2A=70 F", "2B=3A F", "2C=01 F", "38=84 F"};
    for (unsigned g = 0; g < 64; ++g) {
        char text[16];
        std::snprintf(text, sizeof text, "49=%02X", (0x1FE - 16 * (g % 8)) & 0xFF);
        expected.push_back(text);
        std::snprintf(text, sizeof text, "4A=%02X", (0x1DD - 16 * (g / 8)) & 0xFF);
        expected.push_back(text);
    }
    for (const char* back : {"2D=2A", "2E=28", "2F=28", "2A=00", "2B=A2", "2C=00", "38=84", "49=FE", "4A=DD"})
        expected.push_back(back);
    EXPECT_EQ(writesTo(kTouched), expected);
    expectReadBeforeWritten({0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x38, 0x49, 0x4A, 0x4B});
}

// Half a second of live video at the first scaling before the second one is set.
TEST_F(T12, VideoRunsHalfASecondBetweenTheTwoScalings) {
    EXPECT_EQ(run(1), ActionNone);
    auto firstWriteAt = [&](uint8_t value) {
        const testing_support::TraceQuery found =
            wholeTrace().regWrites().to(0x2D).where([value](const devices::TraceRecord& r) { return r.value == value; });
        return found.empty() ? -1.0 : testing_support::TraceQuery::secondsOf(found.front());
    };
    const double firstScale = firstWriteAt(0x15), secondScale = firstWriteAt(0x0A);
    ASSERT_GE(firstScale, 0);
    EXPECT_GE(secondScale - firstScale, 0.5);
    // The fill, and the live picture at the address the grid pans over.
    EXPECT_TRUE(picturedAt(0x13A70));
    EXPECT_EQ(m->card()->peekFrameBufferWord(0xFFFF8), demo::fillGroup[0]);
}

// The origin comes from the kept registers, ninth bits included; steps below 0 wrap as 16-bit
// values and are shown unsigned.
struct OriginCase {
    uint8_t x, y, high;
    const char* first;
    const char* third;
    const char* last;
};
void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.first; }

class T12Origin : public T12, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(T12Origin, StartsAtTheKeptOrigin) {
    const OriginCase& c = GetParam();
    card::writeRegister(0x49, c.x);
    card::writeRegister(0x4A, c.y);
    setRegister(0x4B, c.high);
    EXPECT_EQ(run(1), ActionNone);
    const std::vector<std::string> shown = shownOrigins();
    ASSERT_EQ(shown.size(), 64u);
    EXPECT_EQ(shown[0], c.first);
    EXPECT_EQ(shown[2], c.third);
    EXPECT_EQ(shown[63], c.last);
    for (const std::string& w : writesTo({0x4B})) ADD_FAILURE() << "0x4B written: " << w;
    expectGivenBack(c.x, c.y, c.high);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, T12Origin,
    ::testing::Values(OriginCase{0xFE, 0xDD, 0x11, "Pan at 01FE,01DD", "Pan at 01DE,01DD", "Pan at 018E,016D"},
                      OriginCase{0x10, 0x20, 0x00, "Pan at 0010,0020", "Pan at FFF0,0020", "Pan at FFA0,FFB0"},
                      OriginCase{0x00, 0x00, 0x10, "Pan at 0000,0100", "Pan at FFE0,0100", "Pan at FF90,0090"},
                      OriginCase{0x05, 0x80, 0x01, "Pan at 0105,0080", "Pan at 00E5,0080", "Pan at 0095,0010"}));

TEST_F(T12, TwoPassesSweepTheGridTwice) {
    EXPECT_EQ(run(2), ActionNone);
    const std::vector<std::string> shown = shownOrigins();
    ASSERT_EQ(shown.size(), 128u);
    EXPECT_EQ(shown[64], "Pan at 01FE,01DD");
    EXPECT_EQ(shown[127], "Pan at 018E,016D");
}

// Keys pressed during the fill and the half-second wait wait in the buffer for the first poll.
struct KeyCase {
    const char* keys;
    int result;
    size_t shown;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys; }

class T12Keys : public T12, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(T12Keys, AKeyOfThePreparationActsAtTheFirstStep) {
    script(GetParam().keys);
    EXPECT_EQ(run(1), GetParam().result);
    EXPECT_EQ(shownOrigins().size(), GetParam().shown);
    EXPECT_GE(firstEventAt("key", "") - startSeconds, 0.5);
    expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, T12Keys,
    ::testing::Values(KeyCase{"wait:0.01 Esc", ActionRepeat, 1}, KeyCase{"wait:0.01 x", ActionNone, 64},
                      KeyCase{"wait:0.01 F1 idle Esc", ActionNone, 64}));

TEST_F(T12, EscInTheGridWritesEverythingBack) {
    script("wait:3 Esc");
    EXPECT_EQ(run(1), ActionRepeat);
    const std::vector<std::string> shown = shownOrigins();
    ASSERT_GT(shown.size(), 1u);
    ASSERT_LT(shown.size(), 64u);
    const std::vector<std::string> writes = writesTo(kTouched);
    ASSERT_GE(writes.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(writes.end() - 9, writes.end()),
              (std::vector<std::string>{"2D=2A", "2E=28", "2F=28", "2A=00", "2B=A2", "2C=00", "38=84",
                                        "49=FE", "4A=DD"}));
    expectGivenBack();
}

TEST_F(T12, PositionBitsClearedAndTheRestOf38Kept) {
    setRegister(0x38, 0xA7);
    EXPECT_EQ(run(1), ActionNone);
    EXPECT_EQ(writesTo({0x38}), (std::vector<std::string>{"38=A4 F", "38=A7"}));
    expectGivenBack(0xFE, 0xDD, 0x11, 0xA7);
}

// The last step's text as formatted, blanks at both ends included (stepTexts drops them).
TEST_F(T12, LastStepTextKeepsItsBlanks) {
    EXPECT_EQ(run(1), ActionNone);
    EXPECT_STREQ(harness::messageLine, " Pan at 018E,016D ");
}

}  // namespace
