// SPDX-License-Identifier: GPL-2.0-or-later
// T14 on the simulated card after initialisation: the mixer writes in order (the mixer trace),
// the level panel drawn from the read-back values, the key rule of the step polls with the two
// restores on every way out, and the screen rows it must leave alone.
#include "diagnostics/t14_audio.h"

#include <algorithm>

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/register_access.h"
#include "console/boxes.h"
#include "console/menu.h"
#include "console/screen.h"

namespace {

using namespace console;
using Lines = std::vector<std::string>;
using Counts = std::vector<int>;

// Mixer registers in channel order: Master, Line, FM, Line2, Mic.
const char* const kRegisters[] = {"22", "2E", "26", "28", "0A"};

class T14 : public bringup::InitialisedCard {
protected:
    void SetUp() override { begin(""); }
    void begin(const std::string& keys, std::vector<std::string> faults = {}) {
        boot({.faults = std::move(faults), .untilSeconds = 120});
        // Levels that differ from every start level, so the final restore shows.
        const uint8_t levels[] = {0x12, 0x34, 0x56, 0x78, 0x03};
        for (int k = 0; k < 5; ++k) card::writeMixer(diagnostics::mixerChannels[k].mixerRegister, levels[k]);
        mark();
        script(keys);
    }
    // Mixer accesses since the set-up, as "22 FF" (mixer index, value).
    static Lines indexValues(const testing_support::TraceQuery& accesses) {
        Lines out;
        for (const devices::TraceRecord& r : accesses)
            out.push_back(testing_support::hex2(r.index) + " " + testing_support::hex2(r.value));
        return out;
    }
    Lines mixerWrites() const { return indexValues(trace().mixer().writes()); }
    Lines mixerReads(size_t count) const {
        Lines out = indexValues(trace().mixer().reads());
        if (out.size() > count) out.resize(count);
        return out;
    }
    static Lines keptWrites() { return {"22 12", "2E 34", "26 56", "28 78", "0A 03"}; }
    // Asterisks of each different look of a panel row.
    Counts bars(int r) const {
        Counts out;
        for (const std::string& t : shownOn(r)) {
            const int n = int(std::count(t.begin(), t.end(), '*'));
            if (out.empty() || out.back() != n) out.push_back(n);
        }
        return out;
    }
    void expectKeptLevels() const {
        const uint8_t levels[] = {0x12, 0x34, 0x56, 0x78, 0x03};
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(m->card()->peekMixer(diagnostics::mixerChannels[k].mixerRegister), levels[k]) << k;
    }
    // Characters of a row from a column on, as code page 437 bytes.
    std::string cells(int r, int column, int count) const {
        std::string text;
        for (int c = column; c < column + count; ++c) text += char(m->characterAt(r, c));
        return text;
    }
};

TEST_F(T14, StepsEachChannelInTurnFromTheStartLevelsAndRestoresTheKeptValues) {
    EXPECT_EQ(call([] { return diagnostics::t14AudioTest(1, 20); }), ActionNone);
    EXPECT_EQ(mixerReads(5), (Lines{"22 12", "2E 34", "26 56", "28 78", "0A 03"}));
    const Lines w = mixerWrites();
    ASSERT_EQ(w.size(), 5u + 4 * 41 + 9 + 5);
    EXPECT_EQ(Lines(w.begin(), w.begin() + 5), (Lines{"22 FF", "2E 44", "26 44", "28 44", "0A FF"}));
    // Master: forty levels, then its start level; the other channels follow the same way.
    EXPECT_EQ(Lines(w.begin() + 5, w.begin() + 13),
              (Lines{"22 00", "22 22", "22 44", "22 66", "22 88", "22 AA", "22 CC", "22 FF"}));
    EXPECT_EQ(w[5 + 16], "22 F0");
    EXPECT_EQ(w[5 + 23], "22 0F");
    EXPECT_EQ(w[5 + 39], "22 00");
    EXPECT_EQ(w[5 + 40], "22 FF");
    EXPECT_EQ(w[5 + 41], "2E 00");
    EXPECT_EQ(w[5 + 81], "2E 44");
    // The microphone: only the first eight levels.
    EXPECT_EQ(Lines(w.begin() + 5 + 4 * 41, w.begin() + 5 + 4 * 41 + 9),
              (Lines{"0A 00", "0A 22", "0A 44", "0A 66", "0A 88", "0A AA", "0A CC", "0A FF",
                     "0A FF"}));
    EXPECT_EQ(Lines(w.end() - 5, w.end()), keptWrites());
    expectKeptLevels();
    // About four seconds a channel.
    EXPECT_NEAR(m->seconds(), 4 * 40 * 2 * 65536.0 / 1193180 + 8 * 10 * 65536.0 / 1193180, 0.5);
}

TEST_F(T14, PanelShowsEveryChannelAsReadBackWithTheSteppedOneBright) {
    const char* const mainEntries[] = {" A main menu entry wide enough ", " B ", nullptr};
    begin("F1");  // halted in Master's first poll; the script runs out there
    drawListBox(mainEntries, kMenuCorner, " Main ", AttrWorkArea, BoxCornerAtPosition);
    EXPECT_EQ(call([] { return diagnostics::t14AudioTest(1, 20); }), bringup::kWaitedForKey);
    // The main menu box is gone beyond the panel.
    EXPECT_EQ(m->characterAt(2, 30), ' ');
    EXPECT_EQ(m->attributeAt(2, 30), AttrWorkArea);
    EXPECT_EQ(m->characterAt(3, 1), 0xDA);
    EXPECT_EQ(m->characterAt(18, 26), 0xD9);
    EXPECT_EQ(m->attributeAt(3, 1), AttrHighlight);
    EXPECT_NE(m->screenRow(3).find(" T14: Audio "), std::string::npos);

    struct Line {
        int row;
        const char* label;
        const char* bar;
        uint8_t barAttribute;
    };
    const Line lines[] = {
        {4, " Master L: ", "*       ", AttrBannerText},   // 0x00 just written
        {5, "        R: ", "*       ", AttrBannerText},
        {6, " Line   L: ", "***     ", AttrHighlight},    // 0x44: 2 and 2
        {7, "        R: ", "***     ", AttrHighlight},
        {8, " FM     L: ", "***     ", AttrHighlight},
        {9, "        R: ", "***     ", AttrHighlight},
        {10, " Line2  L: ", "***     ", AttrHighlight},
        {11, "        R: ", "***     ", AttrHighlight},
        {12, " Mic     : ", "********", AttrHighlight},  // 0xFF: bits 2-0
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.row);
        EXPECT_EQ(cells(l.row, 2, 11), l.label);
        EXPECT_EQ(m->attributeAt(l.row, 2), AttrHighlight);
        EXPECT_EQ(cells(l.row, 13, 8), l.bar);
        for (int c = 13; c < 21; ++c) EXPECT_EQ(m->attributeAt(l.row, c), l.barAttribute);
    }
    EXPECT_EQ(cells(13, 2, 19), std::string(19, ' '));
}

TEST_F(T14, BarsFollowTheLevelsReadBack) {
    EXPECT_EQ(call([] { return diagnostics::t14AudioTest(1, 20); }), ActionNone);
    // Master both sides: up, (right down), pan, up, down, back to the start level.
    const Counts sweep = {1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1, 2, 3, 4,
                          5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1, 8};
    EXPECT_EQ(bars(4), sweep);
    EXPECT_EQ(bars(5), sweep);
    // Line: start level 2/2 until stepped.
    EXPECT_EQ(bars(6).front(), 3);
    // The microphone holds all bits: levels 0, 2, 4, 6, 0, 2, 4, 7.
    EXPECT_EQ(bars(12), (Counts{8, 1, 3, 5, 7, 1, 3, 5, 8}));
}

TEST_F(T14, ABitTheMixerDoesNotHoldShowsAWrongBarAndNothingElse) {
    begin("", {"mixer-stuck:22.7=0"});
    EXPECT_EQ(call([] { return diagnostics::t14AudioTest(1, 20); }), ActionNone);
    const Counts left = bars(4);
    EXPECT_EQ(*std::max_element(left.begin(), left.end()), 4);
    EXPECT_EQ(bars(5).size(), 30u);  // the right side is unaffected
}

TEST_F(T14, LeavesTheBannerAndLegendRowsAlone) {
    showBanner(" T0100 - Before ", " left as it was ", AttrBannerText);
    showKeyLegend(LegendResult);
    const std::string before22 = m->screenRow(22), before23 = m->screenRow(23),
                      before24 = m->screenRow(24);
    EXPECT_EQ(call([] { return diagnostics::t14AudioTest(1, 20); }), ActionNone);
    EXPECT_EQ(m->screenRow(22), before22);
    EXPECT_EQ(m->screenRow(23), before23);
    EXPECT_EQ(m->screenRow(24), before24);
}

TEST_F(T14, TwoPassesStepEveryChannelTwiceFromTheStartLevels) {
    EXPECT_EQ(call([] { return diagnostics::t14AudioTest(2, 20); }), ActionNone);
    const Lines w = mixerWrites();
    ASSERT_EQ(w.size(), 5u + 2 * (5 + 4 * 41 + 9));
    const size_t pass = 5 + 4 * 41 + 9;
    EXPECT_EQ(Lines(w.begin() + pass, w.begin() + pass + 6),
              (Lines{"22 FF", "2E 44", "26 44", "28 44", "0A FF", "22 00"}));
    EXPECT_EQ(std::count(w.begin(), w.end(), "0A 88"), 2);
    expectKeptLevels();
}

struct KeyCase {
    const char* name;
    const char* keys;
    int expected;
    const char* lastStepped;  // the register whose start level comes back before the kept values
    const char* startLevel;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys; }

class T14Keys : public T14, public ::testing::WithParamInterface<KeyCase> {};

// A key that stops writes the stepped channel's start level, then the kept values; keys that go on
// leave the last channel's (every key's action: step_poll_keys_test.cpp).
TEST_P(T14Keys, StepPollKeysAndTheRestoresOnTheWayOut) {
    const KeyCase& c = GetParam();
    begin(c.keys);
    EXPECT_EQ(call([] { return diagnostics::t14AudioTest(2, 20); }), c.expected);
    const Lines w = mixerWrites();
    ASSERT_GE(w.size(), 6u);
    Lines tail(w.end() - 6, w.end());
    Lines expected{std::string(c.lastStepped) + " " + c.startLevel};
    for (const std::string& k : keptWrites()) expected.push_back(k);
    EXPECT_EQ(tail, expected);
    expectKeptLevels();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, T14Keys,
    ::testing::Values(KeyCase{"Esc", "Esc", ActionRepeat, "22", "FF"},
                      KeyCase{"F3", "wait:6 F3", ActionNext, "2E", "44"},
                      KeyCase{"EscAtTheMicrophone", "wait:19 Esc", ActionRepeat, "0A", "FF"},
                      // keys that go on: both passes run out
                      KeyCase{"Other", "x", ActionNone, "0A", "FF"},
                      KeyCase{"Pause", "F1 wait:3 Esc", ActionNone, "0A", "FF"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(T14, PauseHoldsTheLevelUntilTheNextKey) {
    begin("wait:1 F1 wait:5 x");
    EXPECT_EQ(call([] { return diagnostics::t14AudioTest(1, 20); }), ActionNone);
    // A stereo step lasts two ticks: 4 x 40 of them and 8 of ten ticks, plus the 5 s hold.
    const double tick = 65536.0 / 1193180;
    EXPECT_NEAR(m->seconds(), 5 + 4 * 40 * 2 * tick + 8 * 10 * tick, 0.7);
    expectKeptLevels();
}

}  // namespace
