// SPDX-License-Identifier: GPL-2.0-or-later
// The boxed menu with its moving highlight, driven by scripted keys on the simulated machine.
#include "console/menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/action.h"
#include "console/keyboard.h"
#include "console_fixture.h"

namespace {

using console_test::ConsoleMachine;
using namespace console;

// Seventeen entries of equal width, as the main menu has.
const char* const kSeventeen[] = {
    " T0100 - Entry one       ", " T0200 - Entry two       ", " T0300 - Entry three     ",
    " T0400 - Entry four      ", " T0500 - Entry five      ", " T0600 - Entry six       ",
    " T0700 - Entry seven     ", " T0800 - Entry eight     ", " T0900 - Entry nine      ",
    " T1000 - Entry ten       ", " T1100 - Entry eleven    ", " T1200 - Entry twelve    ",
    " T1300 - Entry thirteen  ", " T1400 - Entry fourteen  ", " T1500 - Entry fifteen   ",
    " T1600 - Entry sixteen   ", " T1700 - Entry seventeen ", nullptr,
};
// Leaves out the closing nullptr, so valid entry indices run from 0 to 16. It must follow any
// change to the list, because the row checks loop up to it.
constexpr int16_t kCount = 17;
const int kWidth = int(std::strlen(kSeventeen[0]));

// The checks rest on one fixed layout: the box's top left corner is at row 2, column 1, and entry
// i is on row 3 + i from column 2, so entry 16 is on row 19 and the bottom border on row 20.
class MenuSelect : public ConsoleMachine {
protected:
    // A failed ASSERT here ends only this helper, and the calling test carries on.
    void script(const char* keys) {
        std::string error;
        ASSERT_TRUE(m->setKeyScript(keys, &error)) << error;
    }
    // The entry highlighted on the screen, or -1 (and a failure) unless exactly one is.
    int highlightedEntry() {
        int found = -1;
        for (int i = 0; i < kCount; ++i) {
            const int row = 3 + i;
            EXPECT_EQ(cells(row, 2, kWidth), kSeventeen[i]) << "entry " << i;
            // attributeMismatch gives -1 when the whole width has the attribute, so a partly
            // painted row fails both this test and the one for 0x13. When no row is highlighted
            // the result is -1 without a failure, which NegativeSelectionReturnsAtOnce relies on.
            if (attributeMismatch(row, 2, kWidth, 0x31) == -1) {
                EXPECT_EQ(found, -1) << "two entries highlighted";
                found = i;
            } else {
                EXPECT_EQ(attributeMismatch(row, 2, kWidth, 0x13), -1) << "entry " << i;
            }
        }
        return found;
    }
};

// Arrow keys wrap at the ends, while the page keys move five entries and stop there: PgDn takes 2
// to 7, but 14 to 16. F3 acts as Down and F4 as Up, so 5 with Down Down F3 ends on 8.
TEST_F(MenuSelect, KeyTable) {
    struct {
        int16_t selection;
        const char* keys;
        // The highlight has its own column because Esc sets the selection to -1 yet leaves the bar
        // where it was, on 7 after Down from 6.
        int16_t result, finalSelection, highlighted;
    } const cases[] = {
        {0, "Enter", 3, 0, 0},
        {4, "Space", 3, 4, 4},
        {0, "Up Enter", 3, 16, 16},
        {16, "Down Enter", 3, 0, 0},
        {5, "Down Down F3 Enter", 3, 8, 8},
        {5, "Up F4 Enter", 3, 3, 3},
        {14, "PgDn Enter", 3, 16, 16},
        {2, "PgDn Enter", 3, 7, 7},
        {3, "PgUp Enter", 3, 0, 0},
        {7, "PgUp Enter", 3, 2, 2},
        {9, "Home Enter", 3, 0, 0},
        {2, "End Enter", 3, 16, 16},
        {6, "Left a F1 F2 Tab Enter", 3, 6, 6},  // keys without a meaning change nothing
        {6, "Down Esc", 0, -1, 7},
        {20, "Enter", 3, 16, 16},  // beyond the list: opens on the last entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selection << ": " << c.keys);
        start(sim::SimConfig{});
        script(c.keys);
        int16_t selection = c.selection;
        EXPECT_EQ(menuSelect(" Tests ", kSeventeen, selection, 0), c.result);
        EXPECT_EQ(selection, c.finalSelection);
        // Nothing left over shows that no key before the last one ended the menu.
        EXPECT_EQ(m->keysWaiting(), 0u);
        EXPECT_EQ(highlightedEntry(), c.highlighted);
    }
}

TEST_F(MenuSelect, DrawsTheBoxAndLegend) {
    script("Enter");
    int16_t selection = 0;
    menuSelect(" Tests ", kSeventeen, selection, 0);
    const std::string top = cells(2, 1, kWidth + 2);
    // The cast is needed where char is signed, since 0xDA would otherwise compare as a negative
    // number.
    EXPECT_EQ(uint8_t(top[0]), 0xDA);
    EXPECT_EQ(uint8_t(top[size_t(kWidth) + 1]), 0xBF);
    EXPECT_NE(top.find(" Tests "), std::string::npos);
    EXPECT_EQ(m->characterAt(3, 1), 0xB3);
    EXPECT_EQ(m->characterAt(3 + kCount, 1), 0xC0);
    EXPECT_EQ(attributeMismatch(2, 1, kWidth + 2, 0x13), -1);
    EXPECT_EQ(cells(24, 26, 8), "ESC:Exit");
    // These are the code page 437 arrows; the colon also ends the hex escape before it.
    EXPECT_EQ(cells(24, 37, 9), "\x18\x19:Choose");
    EXPECT_EQ(cells(24, 49, 5), "\x11\xD9:Do");
    EXPECT_EQ(attributeMismatch(24, 0, 80, 0x31), -1);
}

TEST_F(MenuSelect, HighlightFollowsTheSelection) {
    script("Down Down Up Enter");
    int16_t selection = 3;
    EXPECT_EQ(menuSelect(" Tests ", kSeventeen, selection, 0), 3);
    EXPECT_EQ(selection, 4);
    EXPECT_EQ(highlightedEntry(), 4);  // entries 3 and 5 went back to 0x13
}

// With no key pressed, running out of time gives the same result as Enter. At the PC's 18.2 ticks
// a second, 37 ticks are about 2 seconds, so the 20 acts as tenths of a second.
TEST_F(MenuSelect, TimeOutChoosesTheHighlightedEntry) {
    int16_t selection = 4;
    const uint32_t before = m->tickCount();
    EXPECT_EQ(menuSelect(" Tests ", kSeventeen, selection, 20), 3);
    EXPECT_EQ(selection, 4);
    EXPECT_EQ(ticksSince(before), 37u);
    EXPECT_EQ(highlightedEntry(), 4);
}

// Down arrives after 1 second, inside the 2 second limit. The elapsed time is the real proof,
// because a limit that merely started again would also choose entry 5, only much sooner.
TEST_F(MenuSelect, AKeyCancelsTheTimeOut) {
    script("wait:1 Down wait:60 Enter");
    int16_t selection = 4;
    EXPECT_EQ(menuSelect(" Tests ", kSeventeen, selection, 20), 3);
    EXPECT_EQ(selection, 5);
    EXPECT_GE(m->seconds(), 61.0);
}

TEST_F(MenuSelect, NegativeTimeOutMeansNone) {
    script("wait:10 Enter");
    int16_t selection = 1;
    EXPECT_EQ(menuSelect(" Tests ", kSeventeen, selection, -5), 3);
    EXPECT_GE(m->seconds(), 10.0);
}

TEST_F(MenuSelect, NegativeSelectionReturnsAtOnce) {
    m->pressKey(KeyEnter);
    int16_t selection = -1;
    EXPECT_EQ(menuSelect(" Tests ", kSeventeen, selection, 20), 0);
    EXPECT_EQ(selection, -1);
    // The Enter still waiting shows that the menu returned without taking a key.
    EXPECT_EQ(m->keysWaiting(), 1u);
    EXPECT_EQ(m->characterAt(2, 1), 0xDA);  // the box and legend are drawn all the same
    EXPECT_EQ(m->attributeAt(24, 0), 0x31);
    EXPECT_EQ(highlightedEntry(), -1);
}

TEST_F(MenuSelect, EmptyListChoosesNothing) {
    const char* const none[] = {nullptr};
    m->pressKey(KeyEnter);
    int16_t selection = 0;
    EXPECT_EQ(menuSelect(" Tests ", none, selection, 0), 0);
    EXPECT_EQ(selection, -1);
    EXPECT_EQ(m->keysWaiting(), 1u);
}

// Unlike the arrow keys in the menu, a step past either end gives -1 instead of wrapping.
// ActionNone steps forward just as ActionNext does, while ActionRepeat and ActionPause stay put.
TEST(MenuMoveSelection, Table) {
    struct {
        int16_t action, selection, count, expected;
    } const cases[] = {
        {ActionExit, 5, 17, -1},
        {ActionNext, 5, 17, 6},
        {ActionNone, 5, 17, 6},
        {ActionNext, 16, 17, -1},
        {ActionNone, 16, 17, -1},
        {ActionPrevious, 5, 17, 4},
        {ActionPrevious, 1, 17, 0},
        {ActionPrevious, 0, 17, -1},
        {ActionRepeat, 7, 17, 7},
        {ActionPause, 7, 17, 7},
        {ActionNext, 0, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "action " << c.action << " on " << c.selection << " of " << c.count);
        int16_t selection = c.selection;
        EXPECT_EQ(moveSelection(c.action, selection, c.count), c.expected);
        // The new position comes back both as the result and through the argument, and the two
        // must agree.
        EXPECT_EQ(selection, c.expected);
    }
}

}  // namespace
