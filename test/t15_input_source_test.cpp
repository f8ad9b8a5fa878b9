// SPDX-License-Identifier: GPL-2.0-or-later
// T15 on the simulated card after initialisation: the device writes of the three sub-tests in
// order (the i2c trace), the colour band in the frame buffer, T1503's frame and sliders, the key
// rule of the step polls and the reload on every way out.
#include "diagnostics/t15_input_source.h"

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/frame_buffer.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/screen.h"
#include "platform/pc.h"

namespace {

using namespace console;
using Lines = std::vector<std::string>;

using testing_support::pollSeconds;

class T15 : public bringup::InitialisedCard {
protected:
    void SetUp() override { begin({}); }
    void begin(const std::string& keys, bool traceRegs = false, uint8_t window = 0) {
        boot({.traceRegs = traceRegs, .untilSeconds = 120});
        if (window != 0) card::writeRegister(card::frameBufferWindow, window);
        mark();
        script(keys);
    }
    // Details of the trace records of one kind since the card was initialised ("8A 06 5A").
    Lines since(const std::string& kind) const { return testing_support::traceOf(*m, kind, traceMark); }
    Lines writesTo(const std::string& device) const {
        Lines lines;
        for (const std::string& l : since("i2c"))
            if (l.rfind(device + " ", 0) == 0) lines.push_back(l.substr(3));
        return lines;
    }
    static Lines reloadOfBothDevices() {
        Lines lines;
        char text[16];
        for (int n = 0; n < 16; ++n) {
            std::snprintf(text, sizeof text, "8A %02X %02X", n, card::deviceTable8A[n]);
            lines.push_back(text);
            std::snprintf(text, sizeof text, "88 %02X %02X", n, card::deviceTable88[n]);
            lines.push_back(text);
        }
        return lines;
    }
};

// ---- T1501 / T1502 ---------------------------------------------------------------------------

TEST_F(T15, ChangeSourceStepsTheThreeSourcesAndReloadsTheSource) {
    EXPECT_EQ(call([] { return diagnostics::changeSourceTest(1, 20, 0); }), ActionNone);
    EXPECT_EQ(since("i2c"), (Lines{"8A 0A 42", "8A 0A 4A", "8A 0A 52", "8A 0A 42"}));
    EXPECT_EQ(distinct(23), (Lines{"Source 0", "Source 1", "Source 2", ""}));
    EXPECT_EQ(shownOn(22).front(), "T1501 - Change Source");
    EXPECT_NEAR(m->seconds(), 3 * pollSeconds(7), 0.02);
    EXPECT_EQ(m->card()->peekBusDevice(0x8A, 0x0A), 0x42);
    EXPECT_EQ(row(22), "");
}

TEST_F(T15, SourceFormatStepsPalThenNtscAndReloadsThreeSubAddresses) {
    EXPECT_EQ(call([] { return diagnostics::sourceFormatTest(2, 20, 1); }), ActionNone);
    EXPECT_EQ(since("i2c"), (Lines{"8A 06 32", "8A 08 38", "8A 06 22", "8A 08 77",  // pass 1
                                   "8A 06 32", "8A 08 38", "8A 06 22", "8A 08 77",  // pass 2
                                   "8A 06 22", "8A 08 77", "8A 0A 42"}));
    EXPECT_EQ(distinct(23), (Lines{"Input format: PAL", "Input format: NTSC", "Input format: PAL",
                                   "Input format: NTSC", ""}));
    EXPECT_EQ(shownOn(22).front(), "T1502 - PAL/NTSC Format");
    EXPECT_NEAR(m->seconds(), 4 * pollSeconds(7), 0.02);
}

struct KeyCase {
    const char* keys;
    int expected;
    size_t sourcesShown;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys; }

class T15Keys : public T15, public ::testing::WithParamInterface<KeyCase> {};

// A stop in the first or second step, and keys that go on, reload the source (every key's action:
// step_poll_keys_test.cpp).
TEST_P(T15Keys, StepPollKeysAndTheSourceReloadOnTheWayOut) {
    begin(GetParam().keys);
    EXPECT_EQ(call([] { return diagnostics::changeSourceTest(2, 20, 0); }), GetParam().expected);
    Lines writes = since("i2c");
    ASSERT_EQ(writes.size(), GetParam().sourcesShown + 1);
    EXPECT_EQ(writes.back(), "8A 0A 42");
    EXPECT_EQ(m->card()->peekBusDevice(0x8A, 0x0A), 0x42);
    EXPECT_EQ(row(23), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, T15Keys,
                         ::testing::Values(KeyCase{"wait:0.3 Esc", ActionRepeat, 1},
                                           KeyCase{"wait:1 F2", ActionRepeat, 2},
                                           KeyCase{"wait:0.3 x", ActionNone, 6},
                                           // F1 halts until the next key (dropped); the last poll's
                                           // pause is returned
                                           KeyCase{"wait:0.3 F1 wait:3 Esc", ActionNone, 6},
                                           KeyCase{"wait:4 F1 wait:1 x", ActionPause, 6}));

// ---- Colour band -----------------------------------------------------------------------------

// Parameter: register 0x06.
class T15Band : public T15, public ::testing::WithParamInterface<uint8_t> {};

// The groups as tabled, word by word (low byte first), in the card's stored bits.
TEST_P(T15Band, BandLinesGoToTheWindowAtTheirOffsetOverAWhiteFill) {
    begin("", false, GetParam());
    card::freezeVideo();  // nothing live paints over what is checked
    call([] {
        diagnostics::drawColourBand();
        return ActionNone;
    });
    devices::MoravelCard& c = *m->card();
    auto stored = [](uint8_t low, uint8_t high) { return uint16_t((high << 8 | low) & card::pixelStoredBits); };
    const uint16_t white = c.peekFrameBufferWord(0);
    for (int line : {0, 1, 179}) {
        const uint32_t start = diagnostics::t15BandOffset + uint32_t(line) * diagnostics::t15BandPitch;
        EXPECT_EQ(c.peekFrameBufferWord(start), stored(0xFF, 0xFF)) << line;        // white group
        EXPECT_EQ(c.peekFrameBufferWord(start + 15 * 8), 0) << line;                // black
        EXPECT_EQ(c.peekFrameBufferWord(start + 25 * 8), stored(0x4C, 0x70)) << line;  // red
        EXPECT_EQ(c.peekFrameBufferWord(start + 35 * 8 + 6), stored(0x94, 0xE0)) << line;
        EXPECT_EQ(c.peekFrameBufferWord(start + 45 * 8 + 6), stored(0xE2, 0x00)) << line;
        EXPECT_EQ(c.peekFrameBufferWord(start + 55 * 8 + 2), stored(0x1C, 0xD0)) << line;
        EXPECT_EQ(c.peekFrameBufferWord(start + 65 * 8), stored(0x6A, 0x50)) << line;
        EXPECT_EQ(c.peekFrameBufferWord(start + 75 * 8 + 6), stored(0xB2, 0xA0)) << line;
        EXPECT_EQ(c.peekFrameBufferWord(start + 85 * 8), stored(0x80, 0x00)) << line;
        EXPECT_EQ(c.peekFrameBufferWord(start + 95 * 8), stored(0xFF, 0xFF)) << line;
        EXPECT_EQ(c.peekFrameBufferWord(start + 872), stored(0xFF, 0xFF)) << line;  // last group
        for (uint32_t at = 880; at < 888; at += 2) EXPECT_EQ(c.peekFrameBufferWord(start + at), 0) << line;
        EXPECT_EQ(c.peekFrameBufferWord(start + 888), white) << line;  // the fill beside the band
        EXPECT_EQ(c.peekFrameBufferWord(start - 2), white) << line;
    }
    EXPECT_EQ(c.peekFrameBufferWord(diagnostics::t15BandOffset + 180 * diagnostics::t15BandPitch), white);
    EXPECT_NE(white, 0);
    EXPECT_EQ(white, c.peekFrameBufferWord(card::frameBufferSize - 2));
    // The band line in the data segment: 880 bytes of groups and 8 bytes never written.
    platform::Pc& pc = platform::pc();
    EXPECT_EQ(pc.readByte(pc.dataSegment(), diagnostics::t15BandLineOffset + 200), 0x4C);
    for (int at = 880; at < 888; ++at) EXPECT_EQ(pc.readByte(pc.dataSegment(), uint16_t(diagnostics::t15BandLineOffset + at)), 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, T15Band, ::testing::Values(uint8_t(0x1E), uint8_t(0x13)));

// ---- T1503 -----------------------------------------------------------------------------------

TEST_F(T15, ColourControlStepsEachControlThroughItsLevelsAndReloadsBothDevices) {
    begin("", true);
    EXPECT_EQ(call([] { return diagnostics::colourControlTest(1, 20, 2); }), ActionNone);
    Lines expected{"88 00 20", "88 04 20", "88 05 20", "88 06 20"};
    for (const char* sub : {"00", "04", "05", "06"})
        for (const char* level : {"00", "20", "3F", "20"}) expected.push_back(std::string("88 ") + sub + " " + level);
    for (const std::string& l : reloadOfBothDevices()) expected.push_back(l);
    EXPECT_EQ(since("i2c"), expected);
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(m->card()->peekBusDevice(0x8A, uint8_t(n)), card::deviceTable8A[n]);
        EXPECT_EQ(m->card()->peekBusDevice(0x88, uint8_t(n)), card::deviceTable88[n]);
    }
    for (uint8_t level : diagnostics::colourLevelState) EXPECT_EQ(level, 1);
    // Twelve highlighted steps of 0.5 s, after the fill.
    EXPECT_NEAR(m->seconds(), 12 * pollSeconds(5), 0.1);
    // Frozen from before the fill until after the reload: no live 0x20 write in between.
    const std::vector<uint8_t> acquisition = trace().regWrites().to(0x20).values();
    ASSERT_GE(acquisition.size(), 2u);
    for (size_t n = 0; n + 1 < acquisition.size(); ++n)
        EXPECT_EQ(acquisition[n] & card::acquisitionControlLive, 0) << n;
    EXPECT_EQ(acquisition.back(), 0x21);
    size_t lastI2c = 0, lastLive = 0;
    for (size_t n = traceMark; n < m->trace().size(); ++n) {
        const devices::TraceRecord& r = m->trace()[n];
        if (r.kind == devices::TraceKind::I2c || r.kind == devices::TraceKind::I2cBad) lastI2c = n;
        if (r.kind == devices::TraceKind::Reg && r.write && r.index == 0x20 && r.value == 0x21) lastLive = n;
    }
    EXPECT_GT(lastLive, lastI2c);
    EXPECT_FALSE(m->card()->acquisitionFrozen());
    // The frame is gone (work area), the banner rows cleared.
    for (int r = 3; r <= 18; ++r) {
        EXPECT_EQ(row(r), "") << r;
        EXPECT_EQ(m->attributeAt(r, 1), AttrWorkArea) << r;
        EXPECT_EQ(m->attributeAt(r, 26), AttrWorkArea) << r;
    }
    EXPECT_EQ(row(23), "");
}

TEST_F(T15, ColourControlSlidersMoveAndTheStepsControlStaysHighlighted) {
    EXPECT_EQ(call([] { return diagnostics::colourControlTest(1, 20, 2); }), ActionNone);
    const std::string plain = "───┼───";
    auto line = [](const std::string& text) { return "│ " + text + "    │"; };
    EXPECT_EQ(distinct(4), (Lines{line("Brightness: ┼──────"), line("Brightness: ───┼───"),
                                  line("Brightness: ──────┼"), line("Brightness: " + plain), ""}));
    EXPECT_EQ(distinct(10), (Lines{line("Blue      : " + plain), line("Blue      : ┼──────"),
                                   line("Blue      : ───┼───"), line("Blue      : ──────┼"), ""}));
}

// The last control's highlighted slider is drawn plain again when the next pass begins.
TEST_F(T15, ColourControlSecondPassRedrawsTheLastControlPlain) {
    EXPECT_EQ(call([] { return diagnostics::colourControlTest(2, 20, 2); }), ActionNone);
    const std::string plain = "───┼───";
    auto line = [](const std::string& text) { return "│ " + text + "    │"; };
    const Lines blueOnePass{line("Blue      : ┼──────"), line("Blue      : " + plain),
                            line("Blue      : ──────┼")};
    Lines expected{line("Blue      : " + plain)};
    for (int pass = 0; pass < 2; ++pass) {
        expected.insert(expected.end(), blueOnePass.begin(), blueOnePass.end());
        if (pass == 0) expected.push_back(line("Blue      : " + plain));
    }
    expected.push_back("");
    EXPECT_EQ(distinct(10), expected);
    EXPECT_NEAR(m->seconds(), 24 * pollSeconds(5), 0.15);
}

// Halted in the first step's pause (the script then runs out): the frame, the lines and the
// highlighted slider as they stand.
TEST_F(T15, ColourControlFrameAndLinesWhileRunning) {
    begin("wait:0.3 F1");
    EXPECT_EQ(call([] { return diagnostics::colourControlTest(1, 20, 2); }), bringup::kWaitedForKey);
    EXPECT_EQ(m->characterAt(3, 1), 0xDA);
    EXPECT_EQ(m->characterAt(18, 26), 0xD9);
    EXPECT_NE(m->screenRow(3).find(" T1503 - Colour Control "), std::string::npos);
    EXPECT_EQ(m->attributeAt(3, 1), AttrHighlight);
    EXPECT_EQ(m->attributeAt(12, 20), AttrHighlight);  // inside the frame
    EXPECT_EQ(row(4), "│ Brightness: ┼──────    │");
    EXPECT_EQ(row(6), "│ Red       : ───┼───    │");
    EXPECT_EQ(row(8), "│ Green     : ───┼───    │");
    EXPECT_EQ(row(10), "│ Blue      : ───┼───    │");
    EXPECT_EQ(row(5), "│                        │");
    EXPECT_EQ(m->characterAt(4, 3), 'B');
    EXPECT_EQ(m->characterAt(4, 13), ':');
    EXPECT_EQ(m->characterAt(4, 15), 0xC5);
    EXPECT_EQ(m->characterAt(6, 18), 0xC5);
    for (int c = 15; c <= 21; ++c) {
        EXPECT_EQ(m->attributeAt(4, c), AttrWorkArea) << c;  // the stepped control
        EXPECT_EQ(m->attributeAt(6, c), AttrHighlight) << c;
    }
    EXPECT_EQ(m->attributeAt(4, 14), AttrHighlight);
    EXPECT_TRUE(m->card()->acquisitionFrozen());
    EXPECT_EQ(row(22), "");  // the banner rows are not used
    EXPECT_EQ(row(23), "");
}

// Esc in the second level of the first control: it goes back to 0x80 (0x20) at once, then the
// reload, the unfreeze and the cleared frame.
TEST_F(T15, ColourControlEscSetsTheControlBackThenReloadsAndUnfreezes) {
    begin("wait:0.85 Esc");
    EXPECT_EQ(call([] { return diagnostics::colourControlTest(2, 20, 2); }), ActionRepeat);
    Lines expected{"88 00 20", "88 04 20", "88 05 20", "88 06 20", "88 00 00", "88 00 20", "88 00 20"};
    for (const std::string& l : reloadOfBothDevices()) expected.push_back(l);
    EXPECT_EQ(since("i2c"), expected);
    EXPECT_EQ(diagnostics::colourLevelState[0], 1);
    EXPECT_FALSE(m->card()->acquisitionFrozen());
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(m->attributeAt(4, 15), AttrWorkArea);
    EXPECT_EQ(row(23), "");
}

// ---- Group -----------------------------------------------------------------------------------

TEST_F(T15, GroupRunsItsThreeSubTestsInTurnByTheTimeOut) {
    EXPECT_EQ(call([] { return diagnostics::t15InputSourceTest(1, 20); }), ActionNone);
    Lines titles;
    for (const std::string& t : distinct(22))
        if (!t.empty()) titles.push_back(t);
    EXPECT_EQ(titles, (Lines{"T1501 - Change Source", "T1502 - PAL/NTSC Format"}));
    EXPECT_EQ(shownOn(2).front(), "┌── T15: Input Source ───┐");
    EXPECT_EQ(writesTo("88").size(), 4u + 16u + 16u);  // T1503 ran to its end
    // Three sub-menus of 2 s, five steps of 0.7 s, twelve colour steps of 0.5 s, the fill.
    EXPECT_NEAR(m->seconds(), 3 * pollSeconds(20) + 5 * pollSeconds(7) + 12 * pollSeconds(5), 0.15);
}

TEST_F(T15, EscInTheSubMenuReturnsRepeat) {
    begin("wait:0.5 Esc");
    EXPECT_EQ(call([] { return diagnostics::t15InputSourceTest(2, 20); }), ActionRepeat);
    EXPECT_TRUE(since("i2c").empty());
}

TEST_F(T15, ResetPutsTheLevelsAtRestAndClearsTheBandLine) {
    call([] {
        diagnostics::drawColourBand();
        return ActionNone;
    });
    diagnostics::colourLevelState[2] = 0;
    diagnostics::resetT15State();
    for (uint8_t level : diagnostics::colourLevelState) EXPECT_EQ(level, 1);
    platform::Pc& pc = platform::pc();
    for (int at = 0; at < diagnostics::t15BandLineSize; ++at)
        ASSERT_EQ(pc.readByte(pc.dataSegment(), uint16_t(diagnostics::t15BandLineOffset + at)), 0) << at;
}

}  // namespace
