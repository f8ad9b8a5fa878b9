// SPDX-License-Identifier: GPL-2.0-or-later
// T11 on the simulated card after initialisation: the register writes of the three sweeps in
// order (the reg trace), the step texts, the screen each sub-test draws and clears, the key rule
// of the step polls with the write-back on every way out, and the group around them.
#include "diagnostics/t11_display_control.h"

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/pattern.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/screen.h"
#include "harness/protocol.h"

namespace {

using namespace console;
using Lines = std::vector<std::string>;

// Display registers 0x40..0x48, 0x4C and 0x4E as initialisation leaves them.
struct RegisterValue {
    uint8_t index, value;
};
constexpr RegisterValue kInitialised[] = {
    {0x40, 0xA3}, {0x41, 0x32}, {0x42, 0x01}, {0x43, 0x4B}, {0x44, 0x00}, {0x45, 0xF1},
    {0x46, 0x02}, {0x47, 0x6B}, {0x48, 0x01}, {0x4C, 0x12}, {0x4E, 0x01},
};

// A timed poll of t tenths ends once more than t x 182 / 100 ticks have passed.
constexpr double kTick = 65536.0 / 1193180.0;
constexpr double kHalfSecondPoll = 10 * kTick;
constexpr double kThreeTenthsPoll = 6 * kTick;

class T11 : public bringup::InitialisedCard {
protected:
    void SetUp() override { begin(""); }
    void begin(const std::string& keys, std::vector<std::string> faults = {}) {
        boot({.faults = std::move(faults), .keys = keys, .untilSeconds = 120});
    }
    // Register writes ("41 32") since initialisation; reads with reads ("R 40 A3").
    Lines writes(bool reads = false) const {
        Lines out;
        for (const devices::TraceRecord& r : trace().regs()) {
            if (r.write) out.push_back(testing_support::hex2(r.index) + " " + testing_support::hex2(r.value));
            else if (reads) out.push_back(sim::traceDetails(r));
        }
        return out;
    }
    // Writes to one register ("4E"), values only.
    Lines writesTo(const char* index) const {
        Lines out;
        for (const devices::TraceRecord& r : trace().regWrites())
            if (testing_support::hex2(r.index) == index) out.push_back(testing_support::hex2(r.value));
        return out;
    }
    void expectInitialisedRegisters() const {
        for (const RegisterValue& r : kInitialised)
            EXPECT_EQ(m->card()->peekRegister(r.index), r.value) << std::hex << int(r.index);
    }
    // Every cell of rows 2..20, columns 28..78 blank in the work area attribute.
    void expectAreaCleared() const {
        for (int r = 2; r <= 20; ++r)
            for (int c = 28; c <= 78; ++c) {
                ASSERT_EQ(m->characterAt(r, c), ' ') << r << "," << c;
                ASSERT_EQ(m->attributeAt(r, c), AttrWorkArea) << r << "," << c;
            }
    }
};

// ---- T1101 -----------------------------------------------------------------------------------

TEST_F(T11, DisplayWindowTilesTheWindowAsFoundAsAFourByFourGrid) {
    EXPECT_EQ(call([] { return diagnostics::displayWindowTest(1, 20, 0); }), ActionNone);
    Lines w = writes(true);
    // The nine registers read first, in index order, then the sweep mode.
    ASSERT_GE(w.size(), 10u);
    EXPECT_EQ(Lines(w.begin(), w.begin() + 10),
              (Lines{"R 40 A3", "R 41 32", "R 42 01", "R 43 4B", "R 44 00", "R 45 F1", "R 46 02",
                     "R 47 6B", "R 48 01", "40 89"}));
    // Step 0: 0132,004B to 01A1,0092, low byte before high byte, left, top, right, bottom.
    EXPECT_EQ(Lines(w.begin() + 10, w.begin() + 18),
              (Lines{"41 32", "42 01", "43 4B", "44 00", "45 A1", "46 01", "47 92", "48 00"}));
    // Step 15 ends a line above the saved bottom (0x121 lines do not divide by 4); then the
    // kept values go back in ascending order.
    ASSERT_EQ(w.size(), 10u + 16 * 8 + 9);
    EXPECT_EQ(Lines(w.end() - 17, w.end()),
              (Lines{"41 82", "42 02", "43 23", "44 01", "45 F1", "46 02", "47 6A", "48 01",
                     "40 A3", "41 32", "42 01", "43 4B", "44 00", "45 F1", "46 02", "47 6B",
                     "48 01"}));
    Lines texts = distinct(23);
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts[0], "Display window: 0132,004B to 01A1,0092");
    EXPECT_EQ(texts[5], "Display window: 01A2,0093 to 0211,00DA");
    EXPECT_EQ(texts[15], "Display window: 0282,0123 to 02F1,016A");
    EXPECT_EQ(shownOn(22).front(), "T1101 - Display Window");
    EXPECT_NEAR(elapsed(), 16 * kHalfSecondPoll, 0.05);
    expectInitialisedRegisters();
    expectAreaCleared();
    // The banner rows keep the last step.
    EXPECT_EQ(row(22), "T1101 - Display Window");
    EXPECT_EQ(row(23), texts[15]);
}

TEST_F(T11, DisplayWindowSweepAreaIsGreyWhileTheWindowMoves) {
    begin("F1");  // halted in the first poll; the script runs out there
    EXPECT_EQ(call([] { return diagnostics::displayWindowTest(1, 20, 0); }), bringup::kWaitedForKey);
    EXPECT_EQ(m->attributeAt(2, 28), 0x71);
    EXPECT_EQ(m->attributeAt(20, 78), 0x71);
    EXPECT_EQ(m->card()->peekRegister(0x40), 0x89);
    EXPECT_EQ(m->card()->peekRegister(0x45), 0xA1);
}

TEST_F(T11, DisplayWindowEndBeforeStartWrapsInSixteenBitsAndPrintsFourDigits) {
    // X start 0x0300, X end 0x0100: the width wraps to (0xFE01 / 4) = 0x3F80.
    card::writeRegister(0x41, 0x00);
    card::writeRegister(0x42, 0x03);
    card::writeRegister(0x45, 0x00);
    card::writeRegister(0x46, 0x01);
    mark();
    EXPECT_EQ(call([] { return diagnostics::displayWindowTest(1, 20, 0); }), ActionNone);
    Lines texts = distinct(23);
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts[0], "Display window: 0300,004B to 427F,0092");
    EXPECT_EQ(texts[3], "Display window: C180,004B to 00FF,0092");  // right end past 0xFFFF
    for (const std::string& t : texts) EXPECT_EQ(t.size(), 38u) << t;
    // Only the low two bits of the high bytes are stored; the kept values come back.
    EXPECT_EQ(m->card()->peekRegister(0x42), 0x03);
    EXPECT_EQ(m->card()->peekRegister(0x46), 0x01);
}

// ---- T1102 -----------------------------------------------------------------------------------

TEST_F(T11, ColourKeyingStepsTheSixteenTextColoursAndWritesBack) {
    EXPECT_EQ(call([] { return diagnostics::colourKeyingTest(1, 20, 1); }), ActionNone);
    Lines w = writes(true);
    ASSERT_EQ(w.size(), 5u + 4 + 16 + 5);
    EXPECT_EQ(Lines(w.begin(), w.begin() + 9),
              (Lines{"R 4E 01", "R 41 32", "R 43 4B", "R 45 F1", "R 47 6B", "41 38", "43 52",
                     "45 E8", "47 52"}));
    EXPECT_EQ(writesTo("4E"), (Lines{"00", "01", "02", "03", "04", "05", "14", "07", "38", "39",
                                     "3A", "3B", "3C", "3D", "3E", "3F", "01"}));
    EXPECT_EQ(Lines(w.end() - 5, w.end()), (Lines{"4E 01", "41 32", "43 4B", "45 F1", "47 6B"}));
    Lines texts = distinct(23);
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts[6], "Colour key: 14");
    EXPECT_EQ(texts[8], "Colour key: 38");
    EXPECT_EQ(texts[15], "Colour key: 3F");
    EXPECT_EQ(shownOn(22).front(), "T1102 - Colour Keying");
    EXPECT_NEAR(elapsed(), 16 * kHalfSecondPoll, 0.05);
    expectInitialisedRegisters();
    expectAreaCleared();
    EXPECT_EQ(row(23), "Colour key: 3F");
}

TEST_F(T11, ColourKeyingDrawsAFrameAndSixteenColourBlocks) {
    begin("F1");
    EXPECT_EQ(call([] { return diagnostics::colourKeyingTest(1, 20, 1); }), bringup::kWaitedForKey);
    // The window's low bytes are set (high bytes as found), the first key is in.
    EXPECT_EQ(m->card()->peekRegister(0x41), 0x38);
    EXPECT_EQ(m->card()->peekRegister(0x42), 0x01);
    EXPECT_EQ(m->card()->peekRegister(0x47), 0x52);
    EXPECT_EQ(m->card()->peekRegister(0x4E), 0x00);
    EXPECT_EQ(m->characterAt(2, 28), 0xDA);
    EXPECT_EQ(m->characterAt(19, 77), 0xD9);
    EXPECT_EQ(m->attributeAt(2, 28), AttrWorkArea);
    for (int k = 0; k < 16; ++k) {
        const int top = 3 + 4 * (k / 4), left = 29 + 12 * (k % 4);
        for (int r = top; r < top + 4; ++r)
            for (int c = left; c < left + 12; ++c) {
                ASSERT_EQ(m->characterAt(r, c), 0xDB) << k << " " << r << "," << c;
                ASSERT_EQ(m->attributeAt(r, c), k) << k << " " << r << "," << c;
            }
    }
    // Column 77 is the frame's, row 19 its bottom: the blocks stay inside.
    EXPECT_EQ(m->characterAt(10, 77), 0xB3);
    EXPECT_EQ(m->characterAt(19, 40), 0xC4);
}

// ---- T1103 -----------------------------------------------------------------------------------

TEST_F(T11, ShiftClockSweepsOverTheFillAndClearsTheBannerAfterEachPass) {
    EXPECT_EQ(call([] { return diagnostics::shiftClockTest(2, 20, 2); }), ActionNone);
    Lines values;
    for (int pass = 0; pass < 2; ++pass)
        for (int v = 0; v < 0x80; v += 8) {
            char text[4];
            std::snprintf(text, sizeof text, "%02X", v);
            values.push_back(text);
        }
    values.push_back("12");
    EXPECT_EQ(writesTo("4C"), values);
    Lines texts = distinct(23);
    // (The blank between the passes lasts no poll, so the screen trace never sees it.)
    ASSERT_EQ(texts.size(), 33u);
    EXPECT_EQ(texts[0], "Shift clock start: 00");
    EXPECT_EQ(texts[15], "Shift clock start: 78");
    EXPECT_EQ(texts[16], "Shift clock start: 00");
    EXPECT_EQ(texts[32], "");
    EXPECT_EQ(shownOn(22).front(), "T1103 - Shift Clock Start");
    EXPECT_EQ(row(22), "");
    // The frame buffer keeps the fill; acquisition is live again.
    const card::PixelGroup fill = card::colourToPixelGroup(0xFF, 0x80, 0x80);
    for (uint32_t offset : {0u, 2u, 4u, 6u, 0x80000u, 0xFFFF8u})
        EXPECT_EQ(m->card()->peekFrameBufferWord(offset), fill.word[(offset / 2) % 4]) << offset;
    EXPECT_FALSE(m->card()->acquisitionFrozen());
    expectInitialisedRegisters();
    EXPECT_NEAR(elapsed(), 32 * kThreeTenthsPoll, 0.1);
}

TEST_F(T11, ShiftClockRunsOnWhenTheFreezeNeverComes) {
    begin("", {"no-freeze"});
    EXPECT_EQ(call([] { return diagnostics::shiftClockTest(1, 20, 2); }), ActionNone);
    EXPECT_EQ(writesTo("4C").size(), 17u);
    EXPECT_EQ(m->card()->peekRegister(0x4C), 0x12);
}

// ---- Keys ------------------------------------------------------------------------------------

using SubTest = console::ActionCode (*)(int16_t, int16_t, int16_t);
struct KeyCase {
    const char* name;
    const char* keys;
    int expected;
    size_t stepsShown;  // of two passes of 16
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys; }

struct SubTestCase {
    const char* name;
    SubTest run;
    const char* stepRegister;  // written once a step
    bool clearsArea;
};
constexpr SubTestCase kSubTests[] = {
    {"Window", diagnostics::displayWindowTest, "41", true},
    {"Key", diagnostics::colourKeyingTest, "4E", true},
    {"Shift", diagnostics::shiftClockTest, "4C", false},
};

class T11Keys : public T11, public ::testing::WithParamInterface<std::tuple<SubTestCase, KeyCase>> {};

// A stop at once, a stop after a second step, and keys that go on: every way out writes the kept
// registers back (every key's action: step_poll_keys_test.cpp).
TEST_P(T11Keys, StepPollKeysAndTheWriteBackOnTheWayOut) {
    const auto& [sub, key] = GetParam();
    begin(key.keys);
    SubTest run = sub.run;
    EXPECT_EQ(call([&] { return run(2, 20, 0); }), key.expected);
    // One write a step, one more for the write-back.
    EXPECT_EQ(writesTo(sub.stepRegister).size(), key.stepsShown + 1);
    expectInitialisedRegisters();
    if (sub.clearsArea) expectAreaCleared();
    else EXPECT_EQ(row(23), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, T11Keys,
    ::testing::Combine(
        ::testing::ValuesIn(kSubTests),
        ::testing::Values(KeyCase{"Esc", "Esc", ActionRepeat, 1},
                          KeyCase{"F3", "x wait:0.2 F3", ActionNext, 2},
                          KeyCase{"Other", "x", ActionNone, 32},
                          // F1 holds until the next key (dropped); the sweep then runs out
                          KeyCase{"Pause", "F1 wait:3 Esc", ActionNone, 32})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

TEST_F(T11, PauseHoldsTheCurrentValueUntilTheNextKey) {
    begin("F1 wait:5 x");
    EXPECT_EQ(call([] { return diagnostics::colourKeyingTest(1, 20, 1); }), ActionNone);
    // Held 5 s on the first value, then the other fifteen.
    EXPECT_EQ(writesTo("4E").size(), 17u);
    EXPECT_NEAR(elapsed(), 5 + 15 * kHalfSecondPoll, 0.05);
}

TEST_F(T11, PauseInTheLastPollIsReturned) {
    begin("wait:8.5 F1 x");  // in the last of 16 polls
    EXPECT_EQ(call([] { return diagnostics::displayWindowTest(1, 20, 0); }), ActionPause);
    expectInitialisedRegisters();
}

// ---- Group -----------------------------------------------------------------------------------

TEST_F(T11, GroupRunsTheThreeSubTestsInTurnByTheTimeOut) {
    EXPECT_EQ(call([] { return diagnostics::t11DisplayControlTest(1, 20); }), ActionNone);
    EXPECT_EQ(shownOn(22).size() > 0, true);
    Lines titles;
    for (const std::string& t : distinct(22))
        if (!t.empty()) titles.push_back(t);
    EXPECT_EQ(titles, (Lines{"T1101 - Display Window", "T1102 - Colour Keying",
                             "T1103 - Shift Clock Start"}));
    bool menuShown = false;
    for (const std::string& t : shownOn(2)) menuShown |= t.find("T11: Display Control") != std::string::npos;
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(writesTo("4C").size(), 17u);
    expectInitialisedRegisters();
}

TEST_F(T11, GroupF4AtTheEndOfTheFirstSubTestLeavesWithPrevious) {
    begin("wait:3 F4");
    EXPECT_EQ(call([] { return diagnostics::t11DisplayControlTest(2, 20); }), ActionPrevious);
    EXPECT_TRUE(writesTo("4E").empty());
    expectInitialisedRegisters();
}

TEST_F(T11, GroupEscInTheSubMenuRepeats) {
    begin("Esc");
    EXPECT_EQ(call([] { return diagnostics::t11DisplayControlTest(2, 20); }), ActionRepeat);
    EXPECT_TRUE(writes().empty());
}

TEST_F(T11, GroupF2RunsTheSameSubTestAgain) {
    begin("wait:3 F2 wait:3 Esc Esc");
    EXPECT_EQ(call([] { return diagnostics::t11DisplayControlTest(2, 20); }), ActionRepeat);
    // Two starts of the window sweep (0x40 set to 0x89 each time), no other sub-test.
    Lines sweepMode;
    for (const std::string& v : writesTo("40"))
        if (v == "89") sweepMode.push_back(v);
    EXPECT_EQ(sweepMode.size(), 2u);
    EXPECT_TRUE(writesTo("4E").empty());
}

// ---- Texts -----------------------------------------------------------------------------------

TEST_F(T11, SubMenuShowsItsTitleAndEntriesPaddedTo24) {
    begin("Esc");
    EXPECT_EQ(call([] { return diagnostics::t11DisplayControlTest(2, 20); }), ActionRepeat);
    // The entries are the widest lines, so the frame closes right after their padding.
    EXPECT_NE(m->screenRow(2).find("\u2500 T11: Display Control \u2500"), std::string::npos);
    EXPECT_NE(m->screenRow(3).find("\u2502 Display window         \u2502"), std::string::npos);
    EXPECT_NE(m->screenRow(4).find("\u2502 Colour keying          \u2502"), std::string::npos);
    EXPECT_NE(m->screenRow(5).find("\u2502 Clock Shift            \u2502"), std::string::npos);
}

// Each entry highlighted is 24 cells wide: the entries' own padding (the box pads a short one).
TEST_F(T11, EachSubMenuEntryIsPaddedTo24) {
    for (int entry = 0; entry < 3; ++entry) {
        std::string keys;
        for (int n = 0; n < entry; ++n) keys += "Down ";
        begin(keys + "Esc");
        EXPECT_EQ(call([] { return diagnostics::t11DisplayControlTest(2, 20); }), ActionRepeat);
        int highlighted = 0;
        for (int c = 0; c < 80; ++c) highlighted += m->attributeAt(3 + entry, c) == AttrHighlight;
        EXPECT_EQ(highlighted, 24) << entry;
    }
}

// The last step's text as formatted, blanks at both ends included.
TEST_F(T11, StepTextsKeepTheirBlanks) {
    const struct {
        SubTest run;
        const char* text;
    } cases[] = {
        {diagnostics::displayWindowTest, "Display window: 0282,0123 to 02F1,016A"},
        {diagnostics::colourKeyingTest, "Colour key: 3F"},
        {diagnostics::shiftClockTest, " Shift clock start: 78 "},
    };
    for (const auto& c : cases) {
        begin("");
        SubTest run = c.run;
        EXPECT_EQ(call([&] { return run(1, 20, 0); }), ActionNone);
        EXPECT_STREQ(harness::messageLine, c.text);
    }
}

}  // namespace
