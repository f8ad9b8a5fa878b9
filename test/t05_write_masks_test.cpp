// SPDX-License-Identifier: GPL-2.0-or-later
// T05 on the simulated card: the sweep's mask writes in table order with their digits on the
// banner, the toggle's enable writes and texts, the keys between steps, the registers each
// sub-test leaves behind on every way out, and the group's Esc that ends the run.
#include "diagnostics/t05_write_masks.h"

#include <cstring>

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/register_access.h"
#include "harness/protocol.h"

namespace {

using namespace console;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing_support::RegRead;

using Lines = std::vector<std::string>;
using Writes = std::vector<testing::Matcher<const devices::TraceRecord&>>;

testing::Matcher<const devices::TraceRecord&> w(uint8_t index, uint8_t value) {
    return testing_support::RegWrite(index, value);
}

std::string bits(uint8_t v) {
    std::string s;
    for (int i = 7; i >= 0; --i) s += (v >> i) & 1 ? '1' : '0';
    return s;
}

class T05 : public bringup::InitialisedCard {
protected:
    void SetUp() override {
        boot({.untilSeconds = 600});
        diagnostics::resetT05State();
        // Values that differ from what the sub-tests write, so a missing restore shows.
        card::writeRegister(0x01, 0x00);
        card::writeRegister(0x07, 0x12);
        card::writeRegister(0x08, 0x34);
    }
    int sweep(int16_t index, int16_t passes = 1, const std::string& keys = "") {
        script(keys);
        mark();
        return call([&] { return diagnostics::maskSweepTest(passes, 20, index); });
    }
    int toggle(int16_t passes = 2, const std::string& keys = "") {
        script(keys);
        mark();
        return call([&] { return diagnostics::maskEnableTest(passes, 20, 2); });
    }
    int group(int16_t passes, const std::string& keys = "") {
        script(keys);
        mark();
        return call([&] { return diagnostics::t05WriteMasksTest(passes, 20); });
    }
};

struct SweepCase {
    const char* name;
    int16_t index;
    uint8_t maskRegister;
    uint8_t otherMask;  // the other mask's preset value, untouched
    const char* title;
    const char* textStart;
};

class T05Sweep : public T05, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(T05Sweep, WritesTheTableInOrderShowsEachValueAndLeavesTheMaskOpen) {
    const SweepCase& c = GetParam();
    EXPECT_EQ(sweep(c.index), ActionNone);

    Writes expected{w(0x01, 0x10)};
    for (uint8_t v : diagnostics::maskSweepValues) expected.push_back(w(c.maskRegister, v));
    expected.push_back(w(c.maskRegister, 0xFF));
    expected.push_back(w(0x01, 0x00));
    EXPECT_THAT(regWrites(), ElementsAreArray(expected));
    EXPECT_THAT(regReads(), ElementsAre(RegRead(0x01)));

    // Each value's digits after the colon and one blank (the screen trace keeps one of the
    // two 0x00 rows, which look the same).
    Lines expectedTexts;
    for (uint8_t v : diagnostics::maskSweepValues) {
        std::string text = std::string(c.textStart) + " " + bits(v);
        if (expectedTexts.empty() || expectedTexts.back() != text) expectedTexts.push_back(text);
    }
    EXPECT_EQ(texts(), expectedTexts);
    // Eight digits fill all but the last of the ten blanks.
    EXPECT_EQ(std::string(harness::messageLine), std::string(" ") + c.textStart + " 11111111 ");
    EXPECT_EQ(shownOn(22)[0], c.title);
    EXPECT_EQ(std::string(diagnostics::maskSweepTitle), std::string(" ") + c.title + " ");

    EXPECT_EQ(reg(c.maskRegister), 0xFF);
    EXPECT_EQ(reg(c.maskRegister == 0x08 ? 0x07 : 0x08), c.otherMask);
    EXPECT_EQ(reg(0x01), 0x00);
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
    EXPECT_NE(row(24).find("F1:Pause"), std::string::npos);
    EXPECT_NE(row(24).find("F4:Prev"), std::string::npos);
    EXPECT_NEAR(elapsed(), 18 * 0.33, 0.3);  // a 0.3 s poll is 6 ticks
}

INSTANTIATE_TEST_SUITE_P(
    Masks, T05Sweep,
    ::testing::Values(SweepCase{"Chroma", 0, 0x08, 0x12, "T0501 - Chroma Mask Test", "New chrominance mask:"},
                      SweepCase{"Luma", 1, 0x07, 0x34, "T0502 - Luma Mask Test", "New luminance mask:"}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

TEST_F(T05, SweepRunsTheTableOncePerPass) {
    EXPECT_EQ(sweep(0, 2), ActionNone);
    testing_support::Records masks = writesTo(0x08);
    ASSERT_EQ(masks.size(), 2u * 18 + 1);
    for (int i = 0; i < 36; ++i) EXPECT_THAT(masks[i], w(0x08, diagnostics::maskSweepValues[i % 18])) << i;
}

TEST_F(T05, SweepTitleIsRewrittenEachTimeAndResetGivesItsFirstText) {
    EXPECT_STREQ(diagnostics::maskSweepTitle, " T0501 - Chroma Mask Test ");
    sweep(1, 1, "Esc");
    EXPECT_STREQ(diagnostics::maskSweepTitle, " T0502 - Luma Mask Test ");
    sweep(0, 1, "Esc");
    EXPECT_STREQ(diagnostics::maskSweepTitle, " T0501 - Chroma Mask Test ");
    sweep(1, 1, "Esc");
    diagnostics::resetT05State();
    EXPECT_STREQ(diagnostics::maskSweepTitle, " T0501 - Chroma Mask Test ");
}

TEST_F(T05, SweepPausesOnF1AndGoesOnWithTheNextValue) {
    // F1 in the fourth value's poll; the test halts until the next key, then goes on.
    EXPECT_EQ(sweep(0, 1, "wait:1.0 F1 wait:5 x"), ActionNone);
    testing_support::Records masks = writesTo(0x08);
    ASSERT_EQ(masks.size(), 19u);
    for (int i = 0; i < 18; ++i) EXPECT_THAT(masks[i], w(0x08, diagnostics::maskSweepValues[i]));
    EXPECT_NEAR(elapsed(), 18 * 0.33 + 5, 0.5);
}

TEST_F(T05, PauseInTheLastPollStillRunsTheNextPass) {
    // F1 in the last value's poll of the first pass: the second pass runs.
    EXPECT_EQ(sweep(0, 2, "wait:5.75 F1 wait:1 x"), ActionNone);
    EXPECT_EQ(trace().before(testing_support::keyNamed("F1")).regWrites().to(0x08).size(), 18u);
    EXPECT_EQ(writesTo(0x08).size(), 2u * 18 + 1);
}

struct KeyCase {
    const char* name;
    const char* keys;
    int expected;
};

class T05SweepKeys : public T05, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(T05SweepKeys, StopsTheSweepAndRestores) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(sweep(0, 2, c.keys), c.expected);
    testing_support::Records masks = writesTo(0x08);
    // Stopped in the fourth value's poll: four values, then the mask opened.
    ASSERT_EQ(masks.size(), 5u);
    EXPECT_THAT(masks.back(), w(0x08, 0xFF));
    EXPECT_THAT(regWrites().back(), w(0x01, 0x00));
    EXPECT_EQ(reg(0x08), 0xFF);
    EXPECT_EQ(reg(0x07), 0x12);
    EXPECT_EQ(reg(0x01), 0x00);
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, T05SweepKeys,
    ::testing::Values(KeyCase{"EscRepeats", "wait:1.0 Esc", ActionRepeat}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(T05, SweepGoesOnAfterAKeyWithoutMeaning) {
    EXPECT_EQ(sweep(0, 1, "wait:1.0 a"), ActionNone);
    EXPECT_EQ(writesTo(0x08).size(), 19u);
}

TEST_F(T05, ToggleAlternatesTheEnableAndGivesBackAllThree) {
    EXPECT_EQ(toggle(2), ActionNone);
    EXPECT_THAT(regReads(), ElementsAre(RegRead(0x01), RegRead(0x07), RegRead(0x08)));
    EXPECT_THAT(regWrites(), ElementsAre(w(0x07, 0x55), w(0x08, 0x55), w(0x01, 0x00), w(0x01, 0x10), w(0x01, 0x00),
                                         w(0x01, 0x10), w(0x01, 0x00), w(0x01, 0x00), w(0x07, 0x12), w(0x08, 0x34)));
    // The first step's text is the one shown before it.
    EXPECT_EQ(texts(), (Lines{"Luma:0x55, Chroma:0x55, Enabled", "Luma:0x55, Chroma:0x55, Disabled", "Luma:0x55, Chroma:0x55, Enabled",
                              "Luma:0x55, Chroma:0x55, Disabled"}));
    // The state word ends the text: no blank and nothing left of a longer word.
    EXPECT_STREQ(harness::messageLine, " Luma:0x55, Chroma:0x55, Disabled");
    EXPECT_EQ(shownOn(22)[0], "T0503 - LumaChroma Mask Enable");
    EXPECT_EQ(reg(0x01), 0x00);
    EXPECT_EQ(reg(0x07), 0x12);
    EXPECT_EQ(reg(0x08), 0x34);
    EXPECT_EQ(row(23), "");
    EXPECT_NEAR(elapsed(), 4 * 0.5, 0.4);
}

TEST_F(T05, ToggleWithOddStepsEndsEnabledAndRestoresTheSavedEnable) {
    card::writeRegister(0x01, 0x10);
    EXPECT_EQ(toggle(1, "wait:0.7 Space"), ActionNext);
    EXPECT_STREQ(harness::messageLine, " Luma:0x55, Chroma:0x55, Disabled");
    EXPECT_THAT(writesTo(0x01), ElementsAre(w(0x01, 0x00), w(0x01, 0x10), w(0x01, 0x00), w(0x01, 0x10)));
    EXPECT_EQ(reg(0x01), 0x10);
}

TEST_F(T05, ToggleEscRestoresAndRepeats) {
    EXPECT_EQ(toggle(2, "wait:0.2 Esc"), ActionRepeat);
    EXPECT_THAT(writesTo(0x01), ElementsAre(w(0x01, 0x00), w(0x01, 0x10), w(0x01, 0x00)));
    EXPECT_EQ(reg(0x07), 0x12);
    EXPECT_EQ(reg(0x08), 0x34);
    EXPECT_EQ(row(23), "");
}

TEST_F(T05, ToggleCountsManyPassesWithoutWrapping) {
    // 20000 passes are 40000 steps: more than a signed 16-bit count holds.
    EXPECT_EQ(toggle(20000, "wait:3 Esc"), ActionRepeat);
    EXPECT_GE(writesTo(0x01).size(), 6u);
}

TEST_F(T05, ToggleWithNoPassesOnlyShowsAndRestores) {
    EXPECT_EQ(toggle(0), ActionNone);
    EXPECT_THAT(writesTo(0x01), ElementsAre(w(0x01, 0x00), w(0x01, 0x00)));
}

TEST_F(T05, GroupEscInTheSubMenuEndsTheRun) {
    EXPECT_EQ(group(2, "Esc"), ActionExit);
    EXPECT_NE(m->screenRow(2).find("T05: Write Masks"), std::string::npos);
    EXPECT_NE(m->screenRow(3).find("\xe2\x94\x82 Chrominance mask       \xe2\x94\x82"), std::string::npos);
    EXPECT_NE(m->screenRow(4).find("\xe2\x94\x82 Luminance mask         \xe2\x94\x82"), std::string::npos);
    EXPECT_NE(m->screenRow(5).find("\xe2\x94\x82 Enable/disable masks   \xe2\x94\x82"), std::string::npos);
}

TEST_F(T05, GroupRunsTheThreeEntriesInTurnWithTheirIndex) {
    EXPECT_EQ(group(1), ActionNone);
    Lines titles;
    for (const std::string& t : shownOn(22))
        if (!t.empty()) titles.push_back(t);
    EXPECT_EQ(titles, (Lines{"T0501 - Chroma Mask Test", "T0502 - Luma Mask Test",
                             "T0503 - LumaChroma Mask Enable"}));
    EXPECT_EQ(writesTo(0x08).size(), 19u + 1 + 1);  // sweep and restore, toggle and restore
    EXPECT_EQ(writesTo(0x07).size(), 19u + 1 + 1);
    EXPECT_EQ(reg(0x07), 0xFF);  // left open by its sweep, then given back by the toggle
    EXPECT_EQ(reg(0x08), 0xFF);
    EXPECT_EQ(reg(0x01), 0x00);
}

TEST_F(T05, GroupEscInASubTestBringsBackTheSubMenu) {
    // Esc in the chroma sweep repeats it from the sub-menu; Esc there ends the run.
    EXPECT_EQ(group(1, "wait:3 Esc wait:1 Esc"), ActionExit);
    EXPECT_TRUE(writesTo(0x07).empty());
    EXPECT_EQ(reg(0x08), 0xFF);
}

}  // namespace
