// SPDX-License-Identifier: GPL-2.0-or-later
// T13 on the simulated card: the four zoom settings with their origins, the title digits kept
// from one run to the next, the keys, and the registers given back.
#include "diagnostics/t13_zoom.h"

#include "console/screen.h"
#include "demo_test_support.h"
#include "harness/protocol.h"

namespace {

using namespace console;

const std::set<int> kTouched = {0x2D, 0x2E, 0x2F, 0x49, 0x4A, 0x4B, 0x4D};

class T13 : public demo::DemoMachine {
protected:
    void SetUp() override {
        diagnostics::resetT13State();
        boot();
    }
    int run(int16_t passes = 2) {
        return call([&] { return diagnostics::t13ZoomTest(passes, 20); });
    }
    std::vector<std::string> shownZooms() const { return stepTexts("Zoom: "); }
    void expectGivenBack(uint8_t zoom = 0x20, uint8_t originHigh = 0x11) {
        const uint8_t expected[][2] = {{0x2D, 0x2A}, {0x2E, 0x28}, {0x2F, 0x28}, {0x49, 0xFE},
                                       {0x4A, 0xDD}, {0x4B, originHigh}, {0x4D, zoom}};
        for (const auto& reg : expected)
            EXPECT_EQ(m->card()->peekRegister(reg[0]), reg[1]) << std::hex << int(reg[0]);
        EXPECT_FALSE(m->card()->acquisitionFrozen());
        EXPECT_EQ(row(22), "");
        EXPECT_EQ(row(23), "");
    }
    // Row 22 while the frame buffer is being filled, after `before` complete runs: the same
    // runs on a twin machine find when the last run's first step shows, and this machine's
    // time ends half-way there.
    std::string openingTitle(int before) {
        double started = 0, firstStep = 0;
        for (int twin = 0; twin < 2; ++twin) {
            diagnostics::resetT13State();
            boot({}, "", twin == 0 ? 0 : started + (firstStep - started) / 2);
            for (int n = 0; n < before; ++n) EXPECT_EQ(run(1), ActionNone);
            started = m->seconds();
            const int result = run(1);
            if (twin == 1) {
                EXPECT_EQ(result, bringup::kTimeRanOut);
                return row(22);
            }
            for (const devices::TraceRecord& r : wholeTrace().screenRow(23)) {
                const double at = testing_support::TraceQuery::secondsOf(r);
                if (at > started && r.text.find("Zoom:") != std::string::npos) {
                    firstStep = at;
                    break;
                }
            }
            EXPECT_GT(firstStep, started);
        }
        return "";
    }
};

// The series as the operator's sheet gives it.
struct Setting {
    const char* title;
    const char* text;
    uint8_t zoomLow, originX, originY, originHigh;
};
constexpr Setting kSeries[4] = {
    {"T1301 - Zooming", "Zoom: X x1, Y x1", 0x0, 0xFE, 0xDD, 0x11},
    {"T1302 - Zooming", "Zoom: X x2, Y x1", 0x1, 0x48, 0xDD, 0x10},
    {"T1303 - Zooming", "Zoom: X x1, Y x2", 0x4, 0xFE, 0x04, 0x01},
    {"T1304 - Zooming", "Zoom: X x2, Y x2", 0x5, 0x48, 0x04, 0x00},
};

TEST_F(T13, TwoPassesShowTheFourSettingsTwice) {
    EXPECT_EQ(run(2), ActionNone);
    std::vector<std::string> texts, titles;
    for (int pass = 0; pass < 2; ++pass)
        for (const Setting& s : kSeries) {
            texts.push_back(s.text);
            titles.push_back(s.title);
        }
    EXPECT_EQ(shownZooms(), texts);
    std::vector<std::string> shownTitles = shownOn(22);
    ASSERT_FALSE(shownTitles.empty());
    shownTitles.pop_back();  // the cleared banner
    EXPECT_EQ(shownTitles, titles);
    expectGivenBack();
}

// Only the fill and the scaling are frozen; each setting writes zoom, then the origin, live;
// the write-back follows in its own order (0x2F with 0x2E's value).
TEST_F(T13, WriteOrderAndFreezeState) {
    EXPECT_EQ(run(1), ActionNone);
    std::vector<std::string> expected = {"2D=16 F", "2E=15 F", "2F=15 F"};
    for (const Setting& s : kSeries) {
        expected.push_back(demo::writeText(0x4D, 0x20 | s.zoomLow));
        expected.push_back(demo::writeText(0x49, s.originX));
        expected.push_back(demo::writeText(0x4A, s.originY));
        expected.push_back(demo::writeText(0x4B, s.originHigh));
    }
    for (const char* back : {"2D=2A", "2E=28", "2F=28", "49=FE", "4A=DD", "4B=11", "4D=20"})
        expected.push_back(back);
    EXPECT_EQ(writesTo(kTouched), expected);
    expectReadBeforeWritten({0x2D, 0x2E, 0x49, 0x4A, 0x4B, 0x4D});
    card::freezeVideo();  // the live picture up to now lands in the frame buffer
    EXPECT_TRUE(picturedAt(0xA200));  // live video over the fill
    EXPECT_EQ(m->card()->peekFrameBufferWord(0xFFFF8), demo::fillGroup[0]);
}

// Bits 7-4 of 0x4D survive every setting (the card stores bits 5-0).
TEST_F(T13, ZoomKeepsTheUpperBitsOf4D) {
    for (uint8_t start : {uint8_t(0x20), uint8_t(0x30), uint8_t(0x0F), uint8_t(0x3F)}) {
        SCOPED_TRACE(int(start));
        diagnostics::resetT13State();
        boot();
        setRegister(0x4D, start);
        EXPECT_EQ(run(1), ActionNone);
        std::vector<std::string> expected;
        for (const Setting& s : kSeries) expected.push_back(demo::writeText(0x4D, (start & 0xF0) | s.zoomLow));
        expected.push_back(demo::writeText(0x4D, start));
        EXPECT_EQ(writesTo({0x4D}), expected);
        expectGivenBack(start);
    }
}

// 0x4B is rewritten whole: only the two ninth bits, even where the kept value had others.
TEST_F(T13, OriginHighHoldsOnlyTheNinthBits) {
    setRegister(0x4B, 0x00);
    EXPECT_EQ(run(1), ActionNone);
    EXPECT_EQ(writesTo({0x4B}), (std::vector<std::string>{"4B=11", "4B=10", "4B=01", "4B=00", "4B=00"}));
    expectGivenBack(0x20, 0x00);
}

TEST_F(T13, EscAtTheFirstSettingWritesTheKeptValuesBack) {
    script("wait:0.01 Esc");  // pressed during the fill, taken by the first poll
    EXPECT_EQ(run(2), ActionRepeat);
    EXPECT_EQ(shownZooms(), (std::vector<std::string>{"Zoom: X x1, Y x1"}));
    const std::vector<std::string> writes = writesTo(kTouched);
    ASSERT_GE(writes.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(writes.end() - 7, writes.end()),
              (std::vector<std::string>{"2D=2A", "2E=28", "2F=28", "49=FE", "4A=DD", "4B=11", "4D=20"}));
    expectGivenBack();
}

struct KeyCase {
    const char* keys;
    int result;
    size_t shown;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys; }

class T13Keys : public T13, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(T13Keys, KeysEndOrContinueTheSeries) {
    script(GetParam().keys);
    EXPECT_EQ(run(2), GetParam().result);
    EXPECT_EQ(shownZooms().size(), GetParam().shown);
    expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, T13Keys,
    ::testing::Values(KeyCase{"wait:0.01 Space", ActionNext, 1}, KeyCase{"wait:0.01 x", ActionNone, 8},
                      KeyCase{"wait:0.01 F1 idle Esc", ActionNone, 8}));

TEST_F(T13, EscLaterInTheSeriesEndsItAtOnce) {
    script("wait:1.5 Esc");
    EXPECT_EQ(run(2), ActionRepeat);
    const std::vector<std::string> shown = shownZooms();
    ASSERT_GT(shown.size(), 1u);
    ASSERT_LT(shown.size(), 8u);
    // The setting shown last is the last one written before the write-back.
    const Setting& last = kSeries[(shown.size() - 1) % 4];
    EXPECT_EQ(shown.back(), last.text);
    const std::vector<std::string> zoom = writesTo({0x4D});
    EXPECT_EQ(zoom[zoom.size() - 2], demo::writeText(0x4D, 0x20 | last.zoomLow));
    expectGivenBack();
}

// The opening banner shows the title as it stands: 1300 the first time, then the digits of the
// last setting the run before showed.
TEST_F(T13, OpeningBannerKeepsTheLastDigits) {
    EXPECT_EQ(openingTitle(0), "T1300 - Zooming");
    EXPECT_EQ(openingTitle(1), "T1304 - Zooming");
}

TEST_F(T13, TitleDigitsStayAfterEscAndResetPutsThemBack) {
    script("wait:0.01 Esc");
    EXPECT_EQ(run(1), ActionRepeat);
    script("wait:0.01 Esc");
    mark();
    EXPECT_EQ(run(1), ActionRepeat);
    EXPECT_EQ(shownOn(22).front(), "T1301 - Zooming");
    diagnostics::resetT13State();
    EXPECT_EQ(openingTitle(0), "T1300 - Zooming");
}

// The last step's text as formatted, blanks at both ends included (stepTexts drops them).
TEST_F(T13, LastStepTextKeepsItsBlanks) {
    EXPECT_EQ(run(1), ActionNone);
    EXPECT_STREQ(harness::messageLine, " Zoom: X x2, Y x2 ");
}

}  // namespace
