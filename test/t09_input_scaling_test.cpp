// SPDX-License-Identifier: GPL-2.0-or-later
// T09 on the simulated card: the enable bits toggled with the rest of 0x21 kept, the factors'
// shrink schedule (0x2F always with 0x2E's value), no freeze around the writes, the keys between
// steps, the blinking banner and the registers given back on every way out.
#include "diagnostics/t09_input_scaling.h"

#include <cstdio>

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/register_access.h"
#include "console/screen.h"
#include "harness/protocol.h"

namespace {

using namespace console;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing_support::RegRead;

using Lines = std::vector<std::string>;
using Writes = std::vector<testing::Matcher<const devices::TraceRecord&>>;

// Gives a matcher for a trace record, not a text, so expected lists can be compared with the
// recorded writes directly.
testing::Matcher<const devices::TraceRecord&> w(uint8_t index, uint8_t value) {
    return testing_support::RegWrite(index, value);
}

class T09 : public bringup::InitialisedCard {
protected:
    void SetUp() override {
        boot({.untilSeconds = 600});
        diagnostics::resetT09State();
    }
    // Loads the keys and marks the trace anew for each call, so several runs can share one boot
    // and still be counted apart. Any other number runs the whole group with its sub-menu.
    int run(int which, int16_t passes = 1, const std::string& keys = "") {
        script(keys);
        mark();
        return call([&] {
            switch (which) {
                case 0: return diagnostics::scalingEnableTest(passes, 20, 0);
                case 1: return diagnostics::scalingTest(passes, 20, 1);
                default: return diagnostics::t09InputScalingTest(passes, 20);
            }
        });
    }
};

// ---- T0901 ------------------------------------------------------------------------------------

TEST_F(T09, EnableTogglesBits3And2KeepingTheRestAndGivesBack0x21) {
    card::writeRegister(0x21, 0xA6);  // scaling half on, other bits set
    EXPECT_EQ(run(0), ActionNone);
    Writes expected;
    // From 0xA6 the odd steps set bits 3 and 2 (0xAE) and the even ones clear both (0xA2). The
    // mixed start shows that the two bits are forced together, not inverted one by one.
    for (int step = 1; step <= 10; ++step) expected.push_back(w(0x21, step % 2 == 1 ? 0xAE : 0xA2));
    expected.push_back(w(0x21, 0xA6));
    EXPECT_THAT(regWrites(), ElementsAreArray(expected));
    // A single read: the steps are worked out from the saved byte, not from what the step before
    // left in the register.
    EXPECT_THAT(regReads(), ElementsAre(RegRead(0x21)));
    EXPECT_EQ(reg(0x21), 0xA6);

    Lines shown = texts();
    ASSERT_EQ(shown.size(), 10u);
    for (int step = 1; step <= 10; ++step)
        EXPECT_EQ(shown[step - 1], step % 2 == 1 ? "Scaling enabled" : "Scaling disabled") << step;
    EXPECT_EQ(shownOn(22)[0], "T0901 - Scaling Enable/Disable");
    // The banner is cleared after the last step's wait too.
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
    EXPECT_NE(row(24).find("F1:Pause"), std::string::npos);
    EXPECT_NEAR(elapsed(), 10 * 0.71, 0.4);  // a 0.7 s poll is 13 ticks
}

TEST_F(T09, EnableAlwaysRunsTenStepsWhateverThePasses) {
    for (int16_t passes : {int16_t(0), int16_t(1), int16_t(5)}) {
        EXPECT_EQ(run(0, passes), ActionNone) << passes;
        // Ten steps and the write-back, even for zero passes.
        EXPECT_EQ(regWrites().size(), 11u) << passes;
        EXPECT_EQ(reg(0x21), 0x0D) << passes;
    }
}

struct KeyCase {
    const char* name;
    const char* keys;
    int expected;
    // Turned into a number of writes by each test: one a step for the enable test, three for the
    // factors, plus the write-back.
    size_t steps;  // steps run
};

class T09EnableKeys : public T09, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(T09EnableKeys, StopOrGoOnAndGiveBack0x21) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(run(0, 2, c.keys), c.expected);
    testing_support::Records found = regWrites();
    // The count matters for Esc in the third step: that step writes 0x0D, the same as the saved
    // value, so only the fourth write proves the restore. It also makes sure back() has a record
    // to return.
    ASSERT_EQ(found.size(), c.steps + 1);
    EXPECT_THAT(found.back(), w(0x21, 0x0D));
    EXPECT_EQ(reg(0x21), 0x0D);
    // Cleared before the poll's result is acted on.
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
}

// The key comes in the third step's poll.
INSTANTIATE_TEST_SUITE_P(
    Keys, T09EnableKeys,
    ::testing::Values(KeyCase{"EscRepeats", "wait:1.8 Esc", ActionRepeat, 3},
                      KeyCase{"F1PausesThenGoesOn", "wait:1.8 F1 wait:3 x", ActionNone, 10},
                      KeyCase{"KeyWithoutMeaningGoesOn", "wait:1.8 a", ActionNone, 10}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// ---- T0902 ------------------------------------------------------------------------------------

TEST_F(T09, ScaleShrinksTheInitialisedFactorsAndWritesThemBack) {
    EXPECT_EQ(run(1), ActionNone);
    // Step k gives saved * (10 - k) / 10 with the fraction dropped. From 0x2A, which is 42, k = 1
    // gives 37.8 and so 0x25; k = 9 gives 4.2 and so 4.
    const uint8_t xs[] = {0x2A, 0x25, 0x21, 0x1D, 0x19, 0x15, 0x10, 0x0C, 0x08, 0x04};
    const uint8_t ys[] = {0x28, 0x24, 0x20, 0x1C, 0x18, 0x14, 0x10, 0x0C, 0x08, 0x04};
    Writes expected;
    Lines expectedTexts;
    for (int k = 0; k < 10; ++k) {
        expected.push_back(w(0x2D, xs[k]));
        expected.push_back(w(0x2E, ys[k]));
        expected.push_back(w(0x2F, ys[k]));
        char text[20];
        std::snprintf(text, sizeof text, "Scale: %02X,%02X", unsigned(xs[k]), unsigned(ys[k]));
        expectedTexts.push_back(text);
    }
    // The write-back follows the same order as a step, and 0x2F gets the value saved from 0x2E.
    expected.insert(expected.end(), {w(0x2D, 0x2A), w(0x2E, 0x28), w(0x2F, 0x28)});
    // Only the factors: no freeze, no enable bits.
    EXPECT_THAT(regWrites(), ElementsAreArray(expected));
    // 0x2F is not read at all, so its own earlier value plays no part in the run.
    EXPECT_THAT(regReads(), ElementsAre(RegRead(0x2D), RegRead(0x2E)));
    EXPECT_EQ(texts(), expectedTexts);
    EXPECT_EQ(shownOn(22)[0], "T0902 - Scaling");
    EXPECT_EQ(row(23), "");
    EXPECT_NEAR(elapsed(), 10 * 0.55, 0.4);  // a 0.5 s poll is 10 ticks
}

TEST_F(T09, ScaleFactorsTruncateTowardZero) {
    struct Case {
        uint8_t saved;
        uint8_t steps[10];
    };
    // Rounding to nearest would fail here: 5 * 9 / 10 is 4.5 and must give 4, and 9 * 1 / 10 is
    // 0.9 and must give 0. Saved values below 10 reach zero at the last step, larger ones do not.
    const Case cases[] = {
        {0x05, {5, 4, 4, 3, 3, 2, 2, 1, 1, 0}},
        {0x09, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x3F, {0x3F, 0x38, 0x32, 0x2C, 0x25, 0x1F, 0x19, 0x12, 0x0C, 0x06}},
    };
    for (const Case& c : cases)
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(diagnostics::t09ScaledFactor(c.saved, k), c.steps[k]) << int(c.saved) << " k=" << k;
}

TEST_F(T09, ASmallFactorReachesZeroOnTheCard) {
    card::writeRegister(0x2D, 0x05);
    EXPECT_EQ(run(1), ActionNone);
    // The zero of the tenth step is really written, not held at one, and the saved 5 follows it.
    EXPECT_THAT(writesTo(0x2D), ElementsAre(w(0x2D, 5), w(0x2D, 4), w(0x2D, 4), w(0x2D, 3), w(0x2D, 3), w(0x2D, 2),
                                            w(0x2D, 2), w(0x2D, 1), w(0x2D, 1), w(0x2D, 0), w(0x2D, 5)));
    // The factors shrink independently: x has reached 0 while y, starting from 0x28, is still at
    // 4.
    EXPECT_EQ(texts().back(), "Scale: 00,04");
    EXPECT_EQ(reg(0x2D), 0x05);
}

TEST_F(T09, ScaleGives0x2FTheSavedValueOf0x2E) {
    card::writeRegister(0x2E, 0x20);
    // Made different from 0x2E on purpose, since after initialisation both hold 0x28 and could not
    // be told apart.
    card::writeRegister(0x2F, 0x11);
    EXPECT_EQ(run(1, 1, "wait:0.2 Esc"), ActionRepeat);
    // The first step has k = 0 and writes the saved factors unchanged, so the step and the
    // write-back look alike. Six writes show that both took place.
    EXPECT_THAT(regWrites(), ElementsAre(w(0x2D, 0x2A), w(0x2E, 0x20), w(0x2F, 0x20), w(0x2D, 0x2A), w(0x2E, 0x20),
                                         w(0x2F, 0x20)));
    EXPECT_EQ(reg(0x2E), 0x20);
    EXPECT_EQ(reg(0x2F), 0x20);
}

TEST_F(T09, ScaleRunsTenStepsAPassAndLeavesTheEnableAlone) {
    card::writeRegister(0x21, 0x01);  // scaling off: acted on as it is
    EXPECT_EQ(run(1, 2), ActionNone);
    // Two passes of ten steps with three writes each, then one write-back of three: 63 in all.
    EXPECT_EQ(regWrites().size(), 2u * 30 + 3);
    EXPECT_EQ(reg(0x21), 0x01);
    EXPECT_EQ(reg(0x2D), 0x2A);
    EXPECT_EQ(reg(0x2E), 0x28);
    EXPECT_EQ(reg(0x2F), 0x28);
}

class T09ScaleKeys : public T09, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(T09ScaleKeys, StopOrGoOnAndGiveBackTheFactors) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(run(1, 2, c.keys), c.expected);
    testing_support::Records found = regWrites();
    // Esc in the third step gives 9 + 3 = 12 writes, two full passes give 63. The assertion must
    // come before the range below, which needs at least three records.
    ASSERT_EQ(found.size(), 3 * c.steps + 3);
    EXPECT_THAT(testing_support::Records(found.end() - 3, found.end()),
                ElementsAre(w(0x2D, 0x2A), w(0x2E, 0x28), w(0x2F, 0x28)));
    EXPECT_EQ(reg(0x2D), 0x2A);
    EXPECT_EQ(reg(0x2E), 0x28);
    EXPECT_EQ(reg(0x2F), 0x28);
    EXPECT_EQ(row(23), "");
}

// The key comes in the third step's poll of the first pass.
INSTANTIATE_TEST_SUITE_P(
    Keys, T09ScaleKeys,
    ::testing::Values(KeyCase{"EscRepeats", "wait:1.3 Esc", ActionRepeat, 3},
                      KeyCase{"F1PausesThenGoesOn", "wait:1.3 F1 wait:3 x", ActionNone, 20},
                      KeyCase{"KeyWithoutMeaningGoesOn", "wait:1.3 a", ActionNone, 20}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// ---- The group --------------------------------------------------------------------------------

TEST_F(T09, GroupEscInTheSubMenuRepeats) {
    EXPECT_EQ(run(2, 2, "Esc"), ActionRepeat);
    EXPECT_NE(m->screenRow(2).find("T09: Input Scaling"), std::string::npos);
    // The sub-menu by itself touches no register, so leaving from it needs no write-back.
    EXPECT_TRUE(regWrites().empty());
}

TEST_F(T09, GroupRunsBothSubTestsInTurn) {
    // No keys are scripted: the sub-menu has to go on by its time-out for the two sub-tests to
    // follow.
    EXPECT_EQ(run(2, 1), ActionNone);
    Lines titles;
    for (const std::string& t : shownOn(22))
        if (!t.empty() && (titles.empty() || titles.back() != t)) titles.push_back(t);
    EXPECT_EQ(titles, (Lines{"T0901 - Scaling Enable/Disable", "T0902 - Scaling"}));
    EXPECT_EQ(reg(0x21), 0x0D);
    EXPECT_EQ(reg(0x2D), 0x2A);
    EXPECT_EQ(reg(0x2F), 0x28);
}

TEST_F(T09, GroupEscInASubTestBringsBackTheSubMenu) {
    // Esc in T0901 returns to the sub-menu on its entry; Esc there leaves the group.
    EXPECT_EQ(run(2, 1, "wait:3 Esc wait:1 Esc"), ActionRepeat);
    // The factor registers belong to the second sub-test. Writes to 0x21 alone therefore prove
    // that it did not start after the first was ended with Esc.
    for (const devices::TraceRecord& write : regWrites()) EXPECT_EQ(write.index, 0x21) << testing::PrintToString(write);
    EXPECT_EQ(reg(0x21), 0x0D);
}

TEST_F(T09, SubMenuShowsItsTitleAndEntriesPaddedTo24) {
    EXPECT_EQ(run(2, 2, "Esc"), ActionRepeat);
    // The entries are the widest lines, so the frame closes right after their padding.
    EXPECT_NE(m->screenRow(2).find("\u2500 T09: Input Scaling \u2500"), std::string::npos);
    // The text with its leading blank has 15 cells, and nine trailing blanks bring it to 24.
    EXPECT_NE(m->screenRow(3).find("\u2502 Enable/Disable         \u2502"), std::string::npos);
    EXPECT_NE(m->screenRow(4).find("\u2502 Scale test             \u2502"), std::string::npos);
}

// Each entry highlighted is 24 cells wide: the entries' own padding (the box pads a short one).
TEST_F(T09, EachSubMenuEntryIsPaddedTo24) {
    for (int entry = 0; entry < 2; ++entry) {
        // Boots again for each entry, so the highlight starts from the same place and the number
        // of Down keys equals the entry's index.
        SetUp();
        std::string keys;
        for (int n = 0; n < entry; ++n) keys += "Down ";
        EXPECT_EQ(run(2, 2, keys + "Esc"), ActionRepeat);
        int highlighted = 0;
        // Each comparison adds 0 or 1, so the sum is the number of highlighted cells on the
        // entry's row, counted over all 80 columns.
        for (int c = 0; c < 80; ++c) highlighted += m->attributeAt(3 + entry, c) == AttrHighlight;
        EXPECT_EQ(highlighted, 24) << entry;
    }
}

// The texts as formatted, blanks at both ends included (the screen rows cannot tell them).
TEST_F(T09, StepTextsKeepTheirBlanks) {
    struct Case {
        int which;
        const char* keys;
        const char* text;
    };
    // The key decides which text is left last: Esc at 0.2 s stops at the first, enabled step,
    // while a full run ends on the tenth, disabled one. The factors end at 4 and 4.
    const Case cases[] = {
        {0, "wait:0.2 Esc", " Scaling enabled "},
        {0, "", " Scaling disabled "},
        {1, "", " Scale: 04,04 "},
    };
    for (const Case& c : cases) {
        run(c.which, 1, c.keys);
        // The formatted text outlives the clearing of the banner, so it can still be compared once
        // the run is over.
        EXPECT_STREQ(harness::messageLine, c.text) << c.which << " " << c.keys;
    }
}

}  // namespace
