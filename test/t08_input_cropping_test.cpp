// SPDX-License-Identifier: GPL-2.0-or-later
// T08 on the simulated card: the register writes of each step in order (each step's changes
// bracketed by a freeze), the texts shown, the crop window's shrinking and crossing edges, the
// keys between steps, and registers 0x21-0x30 and 0x38 given back on every way out.
#include "diagnostics/t08_input_cropping.h"

#include <cstdio>

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/screen.h"

namespace {

using namespace console;

using Writes = std::vector<std::string>;

// Formats one register write as the trace's details show it, so expected and recorded writes
// compare as plain text. The form is fixed at seven characters, such as "W 22 10", and fits the 12
// bytes with its terminator.
std::string w(uint8_t index, uint8_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "W %02X %02X", unsigned(index), unsigned(value));
    return text;
}

// Registers a sub-test may touch: the crop state and the acquisition address with its position.
constexpr uint8_t kWatched[] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29,
                                0x2A, 0x2B, 0x2C, 0x30, 0x38};

class T08 : public bringup::InitialisedCard {
protected:
    // Boots without keys or faults. A test that needs keys calls start() again, which boots anew,
    // so presets belong after that second call.
    void SetUp() override { start({}); }
    void start(const std::vector<std::string>& faults, const std::string& keys = "") {
        boot({.faults = faults, .keys = keys});
        diagnostics::resetT08State();
    }
    // Sets registers before the run (these writes are not part of the run's trace).
    void preset(std::initializer_list<std::pair<uint8_t, uint8_t>> values) {
        for (auto [index, value] : values) card::writeRegister(index, value);
    }
    // Marks the trace and takes the register snapshot before the sub-test begins. A test's presets
    // are therefore part of what must be given back, but not of the writes compared.
    int run(int which, int16_t passes = 2) {
        mark();
        saveWatched();
        return call([&] {
            switch (which) {
                case 0: return diagnostics::cropEnableTest(passes, 20, 0);
                case 1: return diagnostics::cropInsideOutsideTest(passes, 20, 1);
                default: return diagnostics::cropWindowTest(passes, 20, 2);
            }
        });
    }
    // Register writes of the run, in order ("W 22 10").
    Writes writes() const { return trace().regWrites().details(); }
    // Register reads of the run but those of 0x20, without their values ("R 21").
    std::vector<std::string> reads() const {
        std::vector<std::string> found;
        // Register 0x20 carries the freeze bracket, so its reads are left out. What remains is the
        // saving of state, in the order it was done.
        for (uint8_t index : trace().regReads().indices())
            if (index != 0x20) found.push_back("R " + testing_support::hex2(index));
        return found;
    }
    void saveWatched() {
        // The registers are single bytes, so sizeof counts entries as well as bytes; a wider
        // element type would run past the end of both arrays.
        for (size_t i = 0; i < sizeof kWatched; ++i) before[i] = m->card()->peekRegister(kWatched[i]);
    }
    void expectWatchedAsBefore() {
        for (size_t i = 0; i < sizeof kWatched; ++i)
            EXPECT_EQ(m->card()->peekRegister(kWatched[i]), before[i]) << std::hex << int(kWatched[i]);
        // The register values alone would not show a way out taken between freeze and unfreeze, so
        // the acquisition is checked too.
        EXPECT_FALSE(m->card()->acquisitionFrozen());
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> shown;
        // Clearing the banner also shows up as a text on row 23. Dropping the empty ones leaves
        // one entry for each step shown.
        for (const std::string& t : shownOn(23))
            if (!t.empty()) shown.push_back(t);
        return shown;
    }

    uint8_t before[sizeof kWatched] = {};
};

// A step's writes between the freeze request and the unfreeze.
Writes frozen(const Writes& inside) {
    // The two bracketing values differ only in bit 0: 0x20 before the step's writes, 0x21 after
    // them.
    Writes all{w(0x20, 0x20)};
    all.insert(all.end(), inside.begin(), inside.end());
    all.push_back(w(0x20, 0x21));
    return all;
}
Writes window(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    using card::highByte;
    using card::lowByte;
    // Low byte before high byte, start corner before end corner. The comparisons depend on this
    // order: an x end of 0x02BC must appear as W 26 BC, then W 27 02.
    return {w(0x22, lowByte(x0)), w(0x23, highByte(x0)), w(0x24, lowByte(y0)),
            w(0x25, highByte(y0)), w(0x26, lowByte(x1)), w(0x27, highByte(x1)),
            w(0x28, lowByte(y1)), w(0x29, highByte(y1))};
}
void append(Writes& to, const Writes& more) { to.insert(to.end(), more.begin(), more.end()); }

// After initialisation: 0x21 0x0D, window 0x0010,0x0020 to 0x02BC,0x01EC, 0x30 0x06, the
// address 0x0A200 with 0x38 at 0x84.
const Writes kSavedAddress{w(0x2A, 0x00), w(0x2B, 0xA2), w(0x2C, 0x00), w(0x38, 0x84)};
// Address 0x1EAFC, low byte first. In 0x38 the saved 0x84 keeps its upper six bits and takes 01 in
// the lowest two, giving 0x85.
const Writes kDemoAddress{w(0x2A, 0xFC), w(0x2B, 0xEA), w(0x2C, 0x01), w(0x38, 0x85)};
// The values are those after initialisation, so this fits only tests that leave the crop registers
// unpreset. The order is control, the eight window bytes, then 0x30.
Writes restoredCropState() {
    Writes r{w(0x21, 0x0D)};
    append(r, window(0x0010, 0x0020, 0x02BC, 0x01EC));
    r.push_back(w(0x30, 0x06));
    return r;
}

TEST_F(T08, CropEnableWritesEachStepFrozenAndGivesBackEverything) {
    EXPECT_EQ(run(0), ActionNone);
    // The demo window is written once, ahead of the first freeze; the steps themselves do not
    // touch it again.
    Writes expected = window(0x00BB, 0x0090, 0x0210, 0x0158);
    for (int step = 1; step <= 10; ++step) {
        const bool on = step % 2 == 0;
        // Odd steps go back to the saved address with cropping off, even ones use the demo address
        // with it on. The address comes before the control byte here, the reverse of the
        // inside/outside test.
        Writes inside = on ? kDemoAddress : kSavedAddress;
        inside.push_back(w(0x21, on ? 0x0D : 0x0C));
        append(expected, frozen(inside));
    }
    // The way out is not frozen: first the address and position, then the crop state.
    append(expected, kSavedAddress);
    append(expected, restoredCropState());
    EXPECT_EQ(writes(), expected);
    // Each register is read once, the address group ahead of the crop state. A step that read a
    // register back before changing it would add entries here and fail.
    EXPECT_EQ(reads(), (std::vector<std::string>{"R 2A", "R 2B", "R 2C", "R 38", "R 21", "R 22", "R 23",
                                                 "R 24", "R 25", "R 26", "R 27", "R 28", "R 29", "R 30"}));
    expectWatchedAsBefore();
    std::vector<std::string> shown = texts();
    // run() asks for two passes by default, yet ten steps are expected: the count does not grow
    // with the passes.
    ASSERT_EQ(shown.size(), 10u);
    for (int step = 1; step <= 10; ++step)
        EXPECT_EQ(shown[step - 1], step % 2 == 1 ? "Cropping disabled" : "Cropping enabled") << step;
    // The last text stays on the banner.
    EXPECT_EQ(row(22), "T0801 - Input Crop Enable/Disable");
    EXPECT_EQ(row(23), "Cropping enabled");
    // Ten polls of 0.7 s make 7.0 s; with the 0.2 s allowance the run may end between 6.9 and 7.5
    // s.
    EXPECT_NEAR(m->seconds(), 10 * 0.7 + 0.2, 0.3);
}

TEST_F(T08, InsideOutsideWritesControlBeforeTheAddress) {
    EXPECT_EQ(run(1), ActionNone);
    Writes expected = window(0x00BB, 0x0093, 0x0210, 0x0158);
    for (int step = 1; step <= 10; ++step) {
        const bool outside = step % 2 == 0;
        // Only bit 1 separates the two values: 0x0D captures inside the window, 0x0F outside. The
        // control byte goes in before the address it applies to.
        Writes inside{w(0x21, outside ? 0x0F : 0x0D)};
        append(inside, outside ? kSavedAddress : kDemoAddress);
        append(expected, frozen(inside));
    }
    append(expected, kSavedAddress);
    append(expected, restoredCropState());
    EXPECT_EQ(writes(), expected);
    expectWatchedAsBefore();
    std::vector<std::string> shown = texts();
    ASSERT_EQ(shown.size(), 10u);
    for (int step = 1; step <= 10; ++step)
        EXPECT_EQ(shown[step - 1], step % 2 == 1 ? "Capture inside crop window" : "Capture outside crop window");
    EXPECT_EQ(row(22), "T0802 - Input Crop Inside/Outside");
    EXPECT_EQ(row(23), "Capture outside crop window");
}

// The crop enable bit stays as found; only bit 1 moves. 0x38's upper bits are kept.
TEST_F(T08, InsideOutsideKeepsCropEnableAsFound) {
    // Both values have bit 1 clear but differ in bit 0, so the test covers cropping found off and
    // found on.
    for (uint8_t control : {uint8_t(0x0C), uint8_t(0xF1)}) {
        start({});
        preset({{0x21, control}, {0x38, 0xFE}});
        EXPECT_EQ(run(1), ActionNone);
        Writes controls;
        Writes positions;
        for (const std::string& e : writes()) {
            if (e.rfind("W 21 ", 0) == 0) controls.push_back(e);
            if (e.rfind("W 38 ", 0) == 0) positions.push_back(e);
        }
        // Ten steps and the final restore. Stopping here on a wrong count also protects the
        // indexing below.
        ASSERT_EQ(controls.size(), 11u);
        EXPECT_EQ(controls[0], w(0x21, uint8_t(control & ~0x02)));
        // Outside steps set bit 1 and nothing else: 0x0C becomes 0x0E and 0xF1 becomes 0xF3.
        EXPECT_EQ(controls[1], w(0x21, uint8_t(control | 0x02)));
        EXPECT_EQ(controls[10], w(0x21, control));
        // From the saved 0xFE the demo position keeps the upper six bits and puts 01 below them,
        // giving 0xFD. The outside step then returns to 0xFE itself.
        EXPECT_EQ(positions[0], w(0x38, 0xFD));
        EXPECT_EQ(positions[1], w(0x38, 0xFE));
        expectWatchedAsBefore();
    }
}

TEST_F(T08, CropWindowShrinksTenStepsAPassAndClearsTheBannerAfterEach) {
    EXPECT_EQ(run(2, 2), ActionNone);
    std::vector<std::string> shown = texts();
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_EQ(shown[0], "Crop window: 0010,0020 to 02BC,01EC");
    // One step moves each x edge inward by 36 and each y edge by 24: 0x10 + 36 = 0x34, 0x20 + 24 =
    // 0x38, 0x2BC - 36 = 0x298 and 0x1EC - 24 = 0x1D4.
    EXPECT_EQ(shown[1], "Crop window: 0034,0038 to 0298,01D4");
    // After nine moves the x edges are 340 and 376 and the y edges 248 and 276, so the initialised
    // window stays just short of crossing.
    EXPECT_EQ(shown[9], "Crop window: 0154,00F8 to 0178,0114");
    EXPECT_EQ(shown[10], shown[0]);  // each pass starts again from the saved window
    EXPECT_EQ(shownOn(23).back(), "");  // the banner cleared after the pass
    EXPECT_EQ(row(22), "");
    for (const std::string& t : shownOn(22)) EXPECT_TRUE(t == "T0803 - Crop Window" || t.empty()) << t;

    Writes expected{w(0x21, 0x09)};  // capture inside, bit 2 off
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 10; ++k)
            append(expected, frozen(window(uint16_t(0x10 + 36 * k), uint16_t(0x20 + 24 * k),
                                           uint16_t(0x2BC - 36 * k), uint16_t(0x1EC - 24 * k))));
    // The control byte is put back by itself first and then once more as the start of the crop
    // state, so two equal writes in a row are expected.
    expected.push_back(w(0x21, 0x0D));
    append(expected, restoredCropState());
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(reads().front(), "R 21");
    EXPECT_EQ(reads()[1], "R 21");  // once for s, once with the crop state
    expectWatchedAsBefore();
}

// Edges that cross, or run below zero, are written and shown as computed: four hex digits of
// the 16-bit value.
TEST_F(T08, CropWindowShowsCrossedAndWrappedEdgesAsComputed) {
    preset({{0x22, 0x00}, {0x23, 0x01}, {0x24, 0x00}, {0x25, 0x01},
            {0x26, 0x80}, {0x27, 0x00}, {0x28, 0x80}, {0x29, 0x01}});
    EXPECT_EQ(run(2, 1), ActionNone);
    std::vector<std::string> shown = texts();
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown[0], "Crop window: 0100,0100 to 0080,0180");
    // The moves are fixed, not fitted to the window. The x end is 128 - 9 * 36 = -196, which is
    // 0xFF3C in 16 bits; the y end 384 - 216 = 0x00A8 now lies above the start 0x01D8.
    EXPECT_EQ(shown[9], "Crop window: 0244,01D8 to FF3C,00A8");
    Writes all = writes();
    Writes last = window(0x0244, 0x01D8, 0xFF3C, 0x00A8);
    // Looks for the eight bytes as one unbroken run, so a match cannot be pieced together from
    // different steps.
    EXPECT_NE(std::search(all.begin(), all.end(), last.begin(), last.end()), all.end());
    expectWatchedAsBefore();
}

TEST_F(T08, CropWindowWithNoPassesChangesNothingForLong) {
    EXPECT_EQ(run(2, 0), ActionNone);
    EXPECT_TRUE(texts().empty());
    expectWatchedAsBefore();
}

struct KeyCase {
    const char* name;
    int which;
    const char* keys;
    int expected;
    // Counts the texts shown on row 23, the step in which the key arrives included.
    size_t stepsShown;
};

class T08Keys : public T08, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(T08Keys, KeyEndsOrPausesAndEverythingIsGivenBack) {
    const KeyCase& c = GetParam();
    start({}, c.keys);
    // Each value differs from the one initialisation leaves, so a sub-test that put back fixed
    // defaults instead of what it found would fail.
    preset({{0x21, 0x3F}, {0x2A, 0x12}, {0x2B, 0x34}, {0x2C, 0x05}, {0x30, 0x2A}, {0x38, 0x47},
            {0x22, 0x55}, {0x23, 0x02}, {0x28, 0x99}});
    EXPECT_EQ(run(c.which, 2), c.expected);
    EXPECT_EQ(texts().size(), c.stepsShown);
    expectWatchedAsBefore();
}

// The waits pick the step: with 0.7 s polls, 1.6 s falls in the third. In the window test ten
// steps of a little over half a second end before 5.8 s, so Esc meets the first step of the second
// pass, the eleventh text.
INSTANTIATE_TEST_SUITE_P(
    Keys, T08Keys,
    ::testing::Values(KeyCase{"EnableEsc", 0, "wait:0.3 Esc", ActionRepeat, 1},
                      KeyCase{"EnableSpaceInThird", 0, "wait:1.6 Space", ActionNext, 3},
                      KeyCase{"EnableAllSteps", 0, "", ActionNone, 10},
                      KeyCase{"InsideOutsideF4", 1, "wait:0.3 F4", ActionPrevious, 1},
                      KeyCase{"InsideOutsideKeyWithoutMeaning", 1, "wait:0.3 x", ActionNone, 10},
                      KeyCase{"WindowEscInSecondPass", 2, "wait:5.8 Esc", ActionRepeat, 11},
                      KeyCase{"WindowBothPasses", 2, "", ActionNone, 20}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// F1 halts with the step's text on show; the next key is dropped and the next step follows.
TEST_F(T08, F1InTheCropWindowTestPausesOnTheStepText) {
    start({}, "wait:0.2 F1");
    // The script holds nothing after F1, so the run cannot finish and the call reports that it is
    // waiting for a key.
    EXPECT_EQ(run(2, 1), bringup::kWaitedForKey);
    EXPECT_EQ(row(23), "Crop window: 0010,0020 to 02BC,01EC");
    start({}, "wait:0.2 F1 wait:10 F2");
    // F2 only releases the halt. Its own meaning is not acted on, so the run still ends with
    // ActionNone.
    EXPECT_EQ(run(2, 1), ActionNone);
    EXPECT_EQ(texts().size(), 10u);
    // The halt lasts from 0.2 s to 10.2 s. Each poll takes slightly over 0.5 s, so nine of them
    // pass the lower bound and a tenth would break the upper one.
    EXPECT_GT(m->seconds(), 10.2 + 9 * 0.5);  // held until the key, then nine polls more
    EXPECT_LT(m->seconds(), 10.2 + 10 * 0.5);
    expectWatchedAsBefore();
}

TEST_F(T08, F1InTheLastStepIsReturned) {
    // Nine polls of about 0.71 s take 6.4 s, so 6.6 s lies in the tenth and last. There F1 comes
    // back as the result instead of being used up by a halt.
    start({}, "wait:6.6 F1 wait:1 x");
    EXPECT_EQ(run(0), ActionPause);
    EXPECT_EQ(texts().size(), 10u);
}

TEST_F(T08, GroupRunsTheThreeSubTestsByTheTimeOut) {
    EXPECT_EQ(call([] { return diagnostics::t08InputCroppingTest(1, 20); }), ActionNone);
    EXPECT_NE(m->screenRow(2).find("T08: Input Cropping"), std::string::npos);
    EXPECT_NE(m->screenRow(3).find(" Input Crop Flag        "), std::string::npos);
    EXPECT_NE(m->screenRow(4).find(" Capture Inside/Outside "), std::string::npos);
    EXPECT_NE(m->screenRow(5).find(" Crop Window Test       "), std::string::npos);
    std::vector<std::string> titles;
    // The banner may be written several times during one sub-test. Blanks and repeats are dropped
    // so that only changes of title count.
    for (const std::string& t : shownOn(22))
        if (!t.empty() && (titles.empty() || titles.back() != t)) titles.push_back(t);
    EXPECT_EQ(titles, (std::vector<std::string>{"T0801 - Input Crop Enable/Disable",
                                                "T0802 - Input Crop Inside/Outside", "T0803 - Crop Window"}));
}

TEST_F(T08, EscInTheSubMenuRepeats) {
    script("Esc");
    EXPECT_EQ(call([] { return diagnostics::t08InputCroppingTest(2, 20); }), ActionRepeat);
}

TEST_F(T08, SaveAndRestoreCropStateKeepTheirRegisterOrder) {
    diagnostics::CropState state;
    // Marked before the save, so the comparison at the end also proves that saving writes no
    // register.
    mark();
    diagnostics::saveCropState(state);
    EXPECT_EQ(state.control, 0x0D);
    EXPECT_EQ(state.xStart, 0x0010);
    EXPECT_EQ(state.yStart, 0x0020);
    EXPECT_EQ(state.xEnd, 0x02BC);
    EXPECT_EQ(state.yEnd, 0x01EC);
    EXPECT_EQ(state.extra, 0x06);
    diagnostics::restoreCropState(state);
    EXPECT_EQ(writes(), restoredCropState());
}

}  // namespace
