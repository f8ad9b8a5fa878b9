// SPDX-License-Identifier: GPL-2.0-or-later
// T16 on the simulated card after initialisation: the port address the card reports, the signal
// traces (levels forced by stuck-bit faults), the palette skew and interlace register steps, the
// colour key and the keyed work area of the group, and the registers written back on every way out.
#include "diagnostics/t16_miscellaneous.h"

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/screen.h"

namespace {

using namespace console;
using Lines = std::vector<std::string>;

using testing_support::pollSeconds;

class T16 : public bringup::InitialisedCard {
protected:
    void SetUp() override { begin(""); }
    void begin(const std::string& keys, const std::vector<std::string>& faults = {}, uint16_t port = 0x2A0) {
        boot({.faults = faults, .untilSeconds = 300, .port = port});
        keyWorkArea();
        mark();
        script(keys);
    }
    // Register writes to one register since initialisation, as "VV".
    Lines writesOf(uint8_t reg) const { return testing_support::hex2(valuesWrittenTo(reg)); }
    // The work area as the group leaves it for its sub-tests.
    void keyWorkArea() { clearWindow(screenPos(1, 0), screenPos(22, 79), diagnostics::t16KeyedArea); }
    void expectKeyed(int r, int fromColumn, int toColumn) const {
        for (int c = fromColumn; c <= toColumn; ++c) {
            EXPECT_EQ(m->attributeAt(r, c), diagnostics::t16KeyedArea) << r << "," << c;
            EXPECT_EQ(m->characterAt(r, c), ' ') << r << "," << c;
        }
    }
};

// ---- T1601 -----------------------------------------------------------------------------------

struct PortCase {
    uint16_t port;
    const char* shown;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << std::hex << c.port; }
class T16Port : public T16, public ::testing::WithParamInterface<PortCase> {};

// Register 0x00 answers the low byte of the card's port; always two digits after "2A".
TEST_P(T16Port, ShowsTheLowByteAfter2A) {
    begin("", {}, GetParam().port);
    EXPECT_EQ(call([] { return diagnostics::readPortAddressTest(2, 20, 0); }), ActionNext);
    EXPECT_EQ(shownOn(23).front(), std::string("Port address is at: ") + GetParam().shown);
    EXPECT_EQ(shownOn(22).front(), "T1601 - Read Port Address");
    EXPECT_NEAR(m->seconds(), pollSeconds(20), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Ports, T16Port,
                         ::testing::Values(PortCase{0x2A0, "2AA0"}, PortCase{0x2D6, "2AD6"},
                                           PortCase{0x305, "2A05"}));

struct KeyCase {
    const char* keys;
    int16_t wait;
    int expected;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys << " / " << c.wait; }
class T16PortKeys : public T16, public ::testing::WithParamInterface<KeyCase> {};

// One key wait, no pause handling: F1 simply returns pause. Row 22 is keyed again afterwards.
TEST_P(T16PortKeys, OneKeyWaitDecides) {
    begin(GetParam().keys);
    EXPECT_EQ(call([] { return diagnostics::readPortAddressTest(1, GetParam().wait, 0); }), GetParam().expected);
    if (GetParam().expected == bringup::kWaitedForKey) return;
    expectKeyed(22, 0, 79);
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(m->attributeAt(23, 0), AttrBannerText);
}

INSTANTIATE_TEST_SUITE_P(Keys, T16PortKeys,
                         ::testing::Values(KeyCase{"", 0, bringup::kWaitedForKey},  // no limit
                                           KeyCase{"wait:30 x", 0, ActionNone},
                                           KeyCase{"wait:1 F1", 20, ActionPause},
                                           KeyCase{"wait:1 Esc", 20, ActionRepeat},
                                           KeyCase{"", 20, ActionNext}));

// ---- T1602 -----------------------------------------------------------------------------------

// Levels forced: video vsync high, odd-field vsync low, VGA vsync high, VGA hsync low.
const std::vector<std::string> kForcedLevels{"reg-stuck:09.2=1", "reg-stuck:09.3=0", "reg-stuck:09.4=1",
                                             "reg-stuck:09.5=0"};

TEST_F(T16, SignalTraceDrawsFourLinesOfSamplesInTheirFrame) {
    begin("wait:2 F1", kForcedLevels);  // halted in a pause; the script then runs out
    EXPECT_EQ(call([] { return diagnostics::signalTraceTest(1, 20, 1); }), bringup::kWaitedForKey);
    EXPECT_EQ(m->characterAt(8, 9), 0xDA);
    EXPECT_EQ(m->characterAt(16, 63), 0xD9);
    EXPECT_NE(m->screenRow(8).find(" T1602 - Video & VGA Signals "), std::string::npos);
    const char* labels[] = {"Video VSync     :[ ", "Video VSync Odd :[ ", "VGA VSync       :[ ",
                            "VGA HSync       :[ "};
    const uint8_t levels[] = {0xDF, 0xDC, 0xDF, 0xDC};
    for (int line = 0; line < 4; ++line) {
        const int r = 9 + 2 * line;
        for (int c = 0; c < 19; ++c) EXPECT_EQ(m->characterAt(r, 12 + c), uint8_t(labels[line][c])) << r << "," << c;
        for (int c = 31; c <= 60; ++c) EXPECT_EQ(m->characterAt(r, c), levels[line]) << r << "," << c;
        EXPECT_EQ(m->characterAt(r, 61), ']');
        EXPECT_EQ(m->attributeAt(r, 31), AttrBannerText);
    }
    // Register 0x09 is only read.
    EXPECT_TRUE(writesOf(card::syncControl).empty());
}

// Each loop draws, then samples: the first look shows an empty trace, the next one sample at the
// right end.
TEST_F(T16, SignalTraceShowsTheSamplesOneLoopLate) {
    begin("wait:2 Esc", kForcedLevels);
    EXPECT_EQ(call([] { return diagnostics::signalTraceTest(1, 20, 1); }), ActionRepeat);
    Lines shown = distinct(9);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_NE(shown[0].find("Video VSync     :[                               ]"), std::string::npos);
    EXPECT_NE(shown[1].find(":[                              ▀]"), std::string::npos) << shown[1];
    EXPECT_NE(shown[2].find(":[                             ▀▀]"), std::string::npos) << shown[2];
}

TEST_F(T16, SignalTraceRunsTenSecondsAndClearsItsFrameToTheKeyedArea) {
    EXPECT_EQ(call([] { return diagnostics::signalTraceTest(3, 0, 1); }), ActionNone);
    EXPECT_NEAR(m->seconds(), pollSeconds(100), 0.02);
    for (int r = 8; r <= 16; ++r) expectKeyed(r, 9, 63);
    EXPECT_EQ(m->attributeAt(23, 9), AttrPlain);  // the banner rows are not touched
    EXPECT_EQ(m->attributeAt(22, 9), diagnostics::t16KeyedArea);
}

class T16TraceKeys : public T16, public ::testing::WithParamInterface<KeyCase> {};

// The action is set to none once only: a pause with nothing after it is returned at the end.
TEST_P(T16TraceKeys, KeysEndTheTraceOrGoOn) {
    begin(GetParam().keys);
    EXPECT_EQ(call([] { return diagnostics::signalTraceTest(1, 20, 1); }), GetParam().expected);
    const bool runsOut = GetParam().expected == ActionNone || GetParam().expected == ActionPause;
    if (runsOut) {
        EXPECT_NEAR(m->seconds(), pollSeconds(100), 0.02);
    } else {
        EXPECT_NEAR(m->seconds(), 1.0, 0.01);
    }
    expectKeyed(12, 9, 63);
}

INSTANTIATE_TEST_SUITE_P(Keys, T16TraceKeys,
                         ::testing::Values(KeyCase{"wait:1 Esc", 0, ActionRepeat},
                                           KeyCase{"wait:1 x", 0, ActionNone},
                                           KeyCase{"wait:1 F1 wait:1 x", 0, ActionPause}));

// ---- T1603 -----------------------------------------------------------------------------------

struct SkewCase {
    uint8_t kept;
    Lines writes;  // to register 0x40, the write-back last
};
void PrintTo(const SkewCase& c, std::ostream* os) { *os << std::hex << int(c.kept); }
class T16Skew : public T16, public ::testing::WithParamInterface<SkewCase> {};

TEST_P(T16Skew, StepsTheSkewBitsAndWritesTheKeptValueBack) {
    card::writeRegister(card::displayControl, GetParam().kept);
    mark();
    EXPECT_EQ(call([] { return diagnostics::paletteSkewTest(1, 20, 2); }), ActionNone);
    EXPECT_EQ(writesOf(card::displayControl), GetParam().writes);
    EXPECT_EQ(m->card()->peekRegister(card::displayControl), GetParam().kept);
    Lines texts;
    for (const std::string& t : distinct(11)) {
        size_t at = t.find("Palette skew: ");
        if (at != std::string::npos) texts.push_back(t.substr(at, 15));
    }
    EXPECT_EQ(texts, (Lines{"Palette skew: 0", "Palette skew: 1", "Palette skew: 2", "Palette skew: 3"}));
    EXPECT_NEAR(m->seconds(), 4 * pollSeconds(5), 0.02);
    for (int r = 7; r <= 13; ++r) expectKeyed(r, 40, 72);  // the box is gone
}

INSTANTIATE_TEST_SUITE_P(Kept, T16Skew,
                         ::testing::Values(SkewCase{0xA3, {"23", "63", "A3", "E3", "A3"}},
                                           SkewCase{0x1F, {"1F", "5F", "9F", "DF", "1F"}}));

TEST_F(T16, SkewBoxIsCentredOnItsPointInItsOwnColours) {
    begin("wait:0.3 F1");
    EXPECT_EQ(call([] { return diagnostics::paletteSkewTest(1, 20, 2); }), bringup::kWaitedForKey);
    // Placed by the list box rule for a centred box (the console's); found where it is.
    int textRow = -1;
    for (int r = 0; r < 25; ++r)
        if (m->screenRow(r).find(" Palette skew: 0 ") != std::string::npos) textRow = r;
    ASSERT_GE(textRow, 9);
    ASSERT_LE(textRow, 11);
    EXPECT_NE(m->screenRow(textRow - 2).find(" T1603 - Palette Skew "), std::string::npos);
    int first = -1, last = -1;
    for (int c = 0; c < 80; ++c) {
        if (m->characterAt(textRow, c) == 'P' && first < 0) first = c;
        if (m->characterAt(textRow, c) == '0') last = c;
    }
    EXPECT_NEAR((first + last) / 2.0, 56, 1.0);  // centred on column 56, text centred in the box
    EXPECT_EQ(m->attributeAt(textRow, first), 0x75);
    EXPECT_EQ(m->attributeAt(textRow - 2, first), 0x75);
    EXPECT_EQ(m->characterAt(textRow - 1, first), ' ');  // the empty line above
    EXPECT_EQ(m->characterAt(textRow + 1, first), ' ');  // and below
    EXPECT_EQ(row(22), "");  // the banner is not used
    EXPECT_EQ(row(23), "");
}

TEST_F(T16, SkewEscStopsAndWritesBack) {
    begin("wait:0.8 Esc");
    EXPECT_EQ(call([] { return diagnostics::paletteSkewTest(2, 20, 2); }), ActionRepeat);
    EXPECT_EQ(writesOf(card::displayControl), (Lines{"23", "63", "A3"}));
    EXPECT_EQ(m->card()->peekRegister(card::displayControl), 0xA3);
    expectKeyed(10, 40, 72);
}

// ---- T1604 -----------------------------------------------------------------------------------

TEST_F(T16, InterlaceShowsOffThenOnAndWritesBack) {
    card::writeRegister(card::interlaceControl, 0x1E);
    mark();
    EXPECT_EQ(call([] { return diagnostics::interlaceTest(2, 20, 3); }), ActionNone);
    EXPECT_EQ(writesOf(card::interlaceControl), (Lines{"1E", "1F", "1E", "1F", "1E"}));
    EXPECT_EQ(m->card()->peekRegister(card::interlaceControl), 0x1E);
    EXPECT_EQ(distinct(23), (Lines{"Display interlace: OFF", "Display interlace:  ON", "Display interlace: OFF",
                                   "Display interlace:  ON", ""}));
    EXPECT_EQ(shownOn(22).front(), "T1604 - Display Interlace");
    EXPECT_NEAR(m->seconds(), 4 * pollSeconds(5), 0.02);
    expectKeyed(22, 0, 79);
}

TEST_F(T16, InterlaceEscWritesBackAndReturnsRepeat) {
    begin("wait:0.3 Esc");
    EXPECT_EQ(call([] { return diagnostics::interlaceTest(2, 20, 3); }), ActionRepeat);
    EXPECT_EQ(writesOf(card::interlaceControl), (Lines{"00", "00"}));
    expectKeyed(22, 0, 79);
}

// ---- Group -----------------------------------------------------------------------------------

TEST_F(T16, GroupKeysTheWorkAreaAndRunsItsFourSubTestsInTurn) {
    clearWindow(screenPos(1, 0), screenPos(22, 79), AttrWorkArea);  // the menu's screen
    EXPECT_EQ(call([] { return diagnostics::t16MiscellaneousTest(1, 20); }), ActionNone);
    Lines key = writesOf(card::colourKey);
    EXPECT_EQ(key, (Lines{"05", "01"}));
    EXPECT_EQ(m->card()->peekRegister(card::colourKey), 0x01);
    // The colour key is read before it is written.
    const auto beforeWrite = trace().before([](const devices::TraceRecord& r) {
        return r.kind == devices::TraceKind::Reg && r.write && r.index == 0x4E;
    });
    EXPECT_FALSE(beforeWrite.regReads().to(0x4E).empty());
    Lines titles;
    for (const std::string& t : distinct(22))
        if (!t.empty()) titles.push_back(t);
    EXPECT_EQ(titles, (Lines{"T1601 - Read Port Address", "T1604 - Display Interlace"}));
    EXPECT_EQ(shownOn(2).front(), "┌── T16: Miscellaneous ──┐");
    // The whole work area keyed again, beside the last sub-menu box.
    expectKeyed(1, 0, 79);
    for (int r = 8; r <= 21; ++r) expectKeyed(r, 0, 79);
    for (int r = 2; r <= 7; ++r) expectKeyed(r, 28, 79);
    expectKeyed(22, 0, 79);
    EXPECT_NEAR(m->seconds(), 5 * pollSeconds(20) + pollSeconds(100) + 6 * pollSeconds(5), 0.1);
}

struct GroupCase {
    const char* keys;
    int expected;
};
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.keys; }
class T16Group : public T16, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(T16Group, EveryWayOutWritesTheColourKeyBack) {
    begin(GetParam().keys);
    EXPECT_EQ(call([] { return diagnostics::t16MiscellaneousTest(1, 20); }), GetParam().expected);
    EXPECT_EQ(writesOf(card::colourKey), (Lines{"05", "01"}));
}

INSTANTIATE_TEST_SUITE_P(Keys, T16Group,
                         ::testing::Values(GroupCase{"wait:0.5 Esc", ActionRepeat},       // in the sub-menu
                                           GroupCase{"wait:2.5 F4", ActionPrevious},      // first sub-test
                                           GroupCase{"wait:2.5 Esc wait:0.5 Esc", ActionRepeat}));

// Esc in a sub-test brings its sub-menu back with the same entry.
TEST_F(T16, EscInASubTestRepeatsItFromTheSubMenu) {
    begin("wait:2.5 Esc wait:0.5 Enter wait:0.5 Esc wait:0.5 Esc");
    EXPECT_EQ(call([] { return diagnostics::t16MiscellaneousTest(1, 20); }), ActionRepeat);
    Lines titles;
    for (const std::string& t : distinct(22))
        if (!t.empty()) titles.push_back(t);
    EXPECT_EQ(titles, (Lines{"T1601 - Read Port Address", "T1601 - Read Port Address"}));
}

}  // namespace
