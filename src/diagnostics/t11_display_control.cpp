// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t11_display_control.h"

#include <cstdio>

#include "card/pattern.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "console/screen.h"
#include "harness/group.h"
#include "harness/protocol.h"

namespace diagnostics {

namespace {

using namespace card;
using console::ActionCode;
using console::ScreenPos;
using console::screenPos;

constexpr int16_t kTestNumber = 11;

// The work area beside the sub-menu that the first two sub-tests draw on.
constexpr ScreenPos kAreaTopLeft = screenPos(2, 28);
constexpr ScreenPos kAreaBottomRight = screenPos(20, 78);
constexpr uint8_t kSweepAreaAttribute = 0x71;  // blue on grey while the window moves

// ---- Shared step loop -------------------------------------------------------------------------

// Each step: program the card (the step's text into messageLine), show it under the title, then
// the timed poll. Esc, Space/F3, F4 and F2 end the sweep and the passes. afterPass (may be null)
// runs after each pass, a stopped one too. Returns the last poll's action, Esc as ActionRepeat.
ActionCode sweep(int16_t passes, const char* title, int16_t stepCount, uint16_t pollTenths,
                 void (*program)(int16_t step), void (*afterPass)()) {
    const ActionCode action = harness::demonstrationSteps(
        passes, stepCount, harness::PollKind::Timed, pollTenths,
        [&](int16_t step) {
            program(step);
            console::showBanner(title, harness::messageLine, console::AttrBannerText);
        },
        [&] {
            if (afterPass != nullptr) afterPass();
        });
    return harness::returnedAction(action);
}

// ---- T1101: display window --------------------------------------------------------------------

constexpr harness::StepTitle kWindowTitle{kTestNumber, 1, "Display Window"};
constexpr uint16_t kWindowPollTenths = 5;
constexpr int16_t kGridSide = 4;
constexpr int16_t kWindowSteps = kGridSide * kGridSide;
// Registers 0x40 (display control) to 0x48 (Y end high), kept in index order.
constexpr int kWindowRegisterCount = displayYEndHigh - displayControl + 1;
static_assert(kWindowRegisterCount == 9);

// Shared by displayWindowTest, which fills it, and programWindow, which reads it in every step. It
// lives outside both because sweep takes a plain function pointer, which cannot carry captured
// variables.
struct WindowRun {
    uint8_t kept[kWindowRegisterCount] = {};
    uint16_t x0 = 0, y0 = 0;
    uint16_t width = 0, height = 0;
};
WindowRun windowRun;

// Takes an edge from the saved copy, not from the card, so the result stays the same once the
// sweep has moved the window. The slot is the register index less 0x40: 0x41 is found in slot 1.
// Both registers of the pair must lie within 0x40 to 0x48.
uint16_t keptWord(RegisterPair pair) {
    return joinPair(windowRun.kept[pair.low - displayControl],
                    windowRun.kept[pair.high - displayControl]);
}

// Walks the grid left to right, then down: the column is step % 4, the row step / 4. With x0 =
// 0x100 and a width of 0x40, step 6 is column 2 of row 1 and runs from 0x180 to 0x1BF.
void programWindow(int16_t step) {
    const uint16_t left = uint16_t(windowRun.x0 + uint16_t(step % kGridSide) * windowRun.width);
    const uint16_t top = uint16_t(windowRun.y0 + uint16_t(step / kGridSide) * windowRun.height);
    // The end edges are inclusive, hence the - 1: the next cell starts one past this one, with
    // neither gap nor overlap.
    const uint16_t right = uint16_t(left + windowRun.width - 1);
    const uint16_t bottom = uint16_t(top + windowRun.height - 1);
    writeRegisterPair(displayXStartPair, left);
    writeRegisterPair(displayYStartPair, top);
    writeRegisterPair(displayXEndPair, right);
    writeRegisterPair(displayYEndPair, bottom);
    std::snprintf(harness::messageLine, sizeof harness::messageLine,
                  "Display window: %04X,%04X to %04X,%04X", unsigned(left), unsigned(top),
                  unsigned(right), unsigned(bottom));
}

// ---- T1102: colour keying ---------------------------------------------------------------------

constexpr harness::StepTitle kKeyTitle{kTestNumber, 2, "Colour Keying"};
constexpr uint16_t kKeyPollTenths = 5;
constexpr ScreenPos kKeyFrameBottomRight = screenPos(19, 77);
// The colour blocks: 4 x 4 over columns 29..77 and rows 3..19.
constexpr uint8_t kBlockTop = 3, kBlockLeft = 29;
constexpr uint8_t kBlockWidth = 12, kBlockHeight = 4;
constexpr char kFullBlock = char(0xDB);
// Only the low bytes move: with the initialisation values the window becomes
// 0x0138,0x0052 to 0x02E8,0x0152.
constexpr uint8_t kKeyRegisters[] = {colourKey, displayXStart, displayYStart, displayXEnd,
                                     displayYEnd};
// The byte size serves as the element count only because the elements are single bytes.
constexpr int kKeyRegisterCount = int(sizeof kKeyRegisters);
// One entry shorter than kKeyRegisters, whose slot 0 is the colour key itself: entry n - 1 here
// belongs to register n there.
constexpr uint8_t kKeyWindowLow[] = {0x38, 0x52, 0xE8, 0x52};  // 0x41, 0x43, 0x45, 0x47

// Slot n holds the value found in kKeyRegisters[n].
uint8_t keyKept[kKeyRegisterCount] = {};

void drawColourBlocks() {
    char line[kBlockWidth + 1];
    for (uint8_t n = 0; n < kBlockWidth; ++n) line[n] = kFullBlock;
    line[kBlockWidth] = '\0';
    // The colour number gives both the place and the text attribute, so each block shows in its
    // own foreground colour. Colour 6 lands in row 1, column 2 of the grid, at screen row 7 and
    // column 53. The last block, colour 15, ends at row 18 and column 76, just inside the frame.
    for (uint8_t colour = 0; colour < t11ColourKeyCount; ++colour) {
        const uint8_t top = uint8_t(kBlockTop + kBlockHeight * (colour / 4));
        const uint8_t left = uint8_t(kBlockLeft + kBlockWidth * (colour % 4));
        for (uint8_t r = 0; r < kBlockHeight; ++r)
            console::writeText(screenPos(uint8_t(top + r), left), line, colour);
    }
}

void programColourKey(int16_t step) {
    // The step indexes the series directly, so the step count given to sweep must not exceed the
    // length of the series.
    const uint8_t key = colourKeySeries[step];
    writeRegister(colourKey, key);
    std::snprintf(harness::messageLine, sizeof harness::messageLine, "Colour key: %02X",
                  unsigned(key));
}

// ---- T1103: shift clock start -----------------------------------------------------------------

constexpr harness::StepTitle kShiftTitle{kTestNumber, 3, "Shift Clock Start"};
constexpr uint16_t kShiftPollTenths = 3;
constexpr int16_t kShiftSteps = 16;
constexpr uint8_t kShiftIncrement = 0x08;
// The fill behind the sweep.
constexpr uint8_t kFillBlue = 0xFF, kFillGreen = 0x80, kFillRed = 0x80;

void programShiftClock(int16_t step) {
    // Runs from 0x00 in step 0 to 0x78 in step 15, independent of the value found in the register.
    const uint8_t value = uint8_t(step * kShiftIncrement);
    writeRegister(shiftClockStart, value);
    std::snprintf(harness::messageLine, sizeof harness::messageLine, " Shift clock start: %02X ",
                  unsigned(value));
}

// ---- Group -----------------------------------------------------------------------------------

const char* const groupEntries[] = {" Display window         ", " Colour keying          ",
                                    " Clock Shift            ", nullptr};
// Must stay in the order of groupEntries, and the count below must follow both; it leaves out the
// closing nullptr.
const harness::SubTestEntry groupSubTests[] = {displayWindowTest, colourKeyingTest,
                                               shiftClockTest};
constexpr harness::MenuTitle kGroupTitle{kTestNumber, "Display Control"};
const harness::GroupMenu group{kGroupTitle, groupEntries, groupSubTests, 3};

}  // namespace

ActionCode displayWindowTest(int16_t passes, int16_t, int16_t) {
    windowRun = WindowRun{};
    // Everything is read before the first register write, since both the grid and the final
    // write-back depend on the values as found.
    for (int n = 0; n < kWindowRegisterCount; ++n)
        windowRun.kept[n] = readRegister(uint8_t(displayControl + n));
    console::clearWindow(kAreaTopLeft, kAreaBottomRight, kSweepAreaAttribute);

    // The window as found, cut into a 4 x 4 grid (remainders dropped).
    windowRun.x0 = keptWord(displayXStartPair);
    windowRun.y0 = keptWord(displayYStartPair);
    // The + 1 turns inclusive edges into a size: 0x100 to 0x2FF is 0x200 wide and gives cells of
    // 0x80. The inner cast keeps the difference in 16 bits before the division, as the arithmetic
    // itself is done in int.
    windowRun.width = uint16_t(uint16_t(keptWord(displayXEndPair) - windowRun.x0 + 1) / kGridSide);
    windowRun.height = uint16_t(uint16_t(keptWord(displayYEndPair) - windowRun.y0 + 1) / kGridSide);

    writeRegister(displayControl, displayControlSweep);
    console::showKeyLegend(console::LegendRunning);

    const ActionCode action =
        sweep(passes, kWindowTitle, kWindowSteps, kWindowPollTenths, programWindow, nullptr);

    // Slot 0 puts the display control value back first, then the edges follow in index order.
    for (int n = 0; n < kWindowRegisterCount; ++n)
        writeRegister(uint8_t(displayControl + n), windowRun.kept[n]);
    console::clearWindow(kAreaTopLeft, kAreaBottomRight, console::AttrWorkArea);
    return action;
}

ActionCode colourKeyingTest(int16_t passes, int16_t, int16_t) {
    for (int n = 0; n < kKeyRegisterCount; ++n) keyKept[n] = readRegister(kKeyRegisters[n]);
    // The frame ends one row and one column short of the work area, so the clearing at the end
    // removes it together with the blocks.
    console::drawFrame(kAreaTopLeft, kKeyFrameBottomRight, nullptr, console::AttrWorkArea,
                       console::AttrWorkArea);
    drawColourBlocks();
    // Starts at 1 to leave the colour key alone, which programColourKey writes in each step. The
    // high bytes of the edges are neither changed nor saved.
    for (int n = 1; n < kKeyRegisterCount; ++n) writeRegister(kKeyRegisters[n], kKeyWindowLow[n - 1]);
    console::showKeyLegend(console::LegendRunning);

    // The same constant counts the blocks drawn and the keys tried.
    const ActionCode action = sweep(passes, kKeyTitle, t11ColourKeyCount, kKeyPollTenths,
                                    programColourKey, nullptr);

    for (int n = 0; n < kKeyRegisterCount; ++n) writeRegister(kKeyRegisters[n], keyKept[n]);
    console::clearWindow(kAreaTopLeft, kAreaBottomRight, console::AttrWorkArea);
    return action;
}

ActionCode shiftClockTest(int16_t passes, int16_t, int16_t) {
    const uint8_t kept = readRegister(shiftClockStart);
    freezeVideo();  // the fill goes on whether or not the freeze came
    // Acquisition is held only while the fill is written and is released before the sweep. The
    // former contents of the frame buffer are not kept.
    fillFrameBuffer(kFillBlue, kFillGreen, kFillRed);
    unfreezeVideo();
    console::showKeyLegend(console::LegendRunning);

    // The banner is cleared after each pass, a stopped one included, so the last value does not
    // stay on screen when the sub-test returns.
    const ActionCode action = sweep(passes, kShiftTitle, kShiftSteps, kShiftPollTenths,
                                    programShiftClock, harness::clearBanner);

    writeRegister(shiftClockStart, kept);
    return action;
}

ActionCode t11DisplayControlTest(int16_t passes, int16_t wait) {
    return harness::groupEntry(group, passes, wait);
}

// The sub-tests do not rely on this, as each fills its own saved values before using them. It must
// not run between a sub-test's reads and its write-back, or zeros would go to the card.
void resetT11State() {
    windowRun = WindowRun{};
    for (uint8_t& value : keyKept) value = 0;
}

constexpr harness::TestDescriptor t11Descriptor{
    .number = kTestNumber,
    .name = "Display control",
    .bannerTitle = kGroupTitle,
    .passes = 2,
    .entry = t11DisplayControlTest,
    .resetState = resetT11State,
    .retries = {},
    .group = &group,
};

}  // namespace diagnostics
