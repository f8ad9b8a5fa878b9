// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t05_write_masks.h"

#include <cstdio>
#include <cstring>

#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "console/screen.h"
#include "harness/group.h"
#include "harness/protocol.h"

namespace diagnostics {

using console::ActionCode;
using console::ActionExit;
using console::ActionNone;
using console::ActionRepeat;

// Lets the operator see what the write masks do to the picture, without a verdict. maskSweepTest
// steps one mask register through this table while the masks are in force; maskEnableTest holds
// both masks at one value and switches their enable on and off. Both patch the changing part of
// harness::messageLine in place, so the fixed texts and the column constants must agree. Both also
// read the control register before changing it and write that byte back after the steps. The group
// menu at the end offers them as three entries.
const uint8_t maskSweepValues[t05SweepValueCount] = {
    0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00,
    0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF,
};

namespace {

constexpr int16_t kTestNumber = 5;
constexpr harness::StepTitle kInitialSweepTitle{kTestNumber, 1, "Chroma Mask Test"};
constexpr uint16_t kSweepPollTenths = 3;
constexpr uint16_t kTogglePollTenths = 5;

// The digits go after the colon and one blank; one blank stays behind them.
constexpr size_t kDigitsFromEnd = 9;
constexpr int kDigitCount = 8;

constexpr uint8_t kMaskOn = card::writeMaskControlEnable;  // the other bits of 0x01 written 0
constexpr uint8_t kMaskOff = 0x00;
constexpr uint8_t kToggleMask = 0x55;
constexpr uint8_t kSweepLeaves = 0xFF;

constexpr harness::StepTitle kToggleTitle{kTestNumber, 3, "LumaChroma Mask Enable"};
constexpr char kToggleText[] = " Luma:0x55, Chroma:0x55, Enabled ";
// sizeof counts the terminating null, hence the - 1. The prefix must stay the same as the start of
// kToggleText, or the state word lands in the wrong column.
constexpr size_t kToggleStateColumn = sizeof " Luma:0x55, Chroma:0x55, " - 1;  // 25


// v as eight 0/1 characters, bit 7 first, from position on; never past the line's end.
void writeDigits(size_t position, uint8_t v) {
    // The tested bit moves down from 0x80, so 0xFE is written as 11111110.
    for (int i = 0; i < kDigitCount; ++i) {
        const size_t at = position + size_t(i);
        // The last byte of the line is left alone, as it is the place of the terminator.
        if (at >= harness::kMessageLineSize - 1) break;
        harness::messageLine[at] = (v & (0x80u >> i)) != 0 ? '1' : '0';
    }
}

const char* const groupEntries[] = {" Chrominance mask       ", " Luminance mask         ",
                                    " Enable/disable masks   ", nullptr};
// Chroma and luma share one function, which tells them apart by its index, so the order here must
// follow the menu texts.
const harness::SubTestEntry groupSubTests[] = {maskSweepTest, maskSweepTest, maskEnableTest};
constexpr harness::MenuTitle kGroupTitle{kTestNumber, "Write Masks"};
const harness::GroupMenu group{kGroupTitle, groupEntries, groupSubTests, 3, true};

}  // namespace

harness::StepTitle maskSweepTitle = kInitialSweepTitle;

ActionCode maskSweepTest(int16_t passes, int16_t, int16_t index) {
    const bool luma = index == 1;
    const uint8_t savedControl = card::readRegister(card::writeMaskControl);
    console::showKeyLegend(console::LegendRunning);

    std::snprintf(harness::messageLine, sizeof harness::messageLine, " New %s mask:          ",
                  luma ? "luminance" : "chrominance");
    const size_t length = std::strlen(harness::messageLine);
    // Counting from the end serves both words: the chrominance text is 32 characters long and puts
    // the digits at 23, the luminance text is 30 long and puts them at 21. The fallback to 0 keeps
    // the unsigned subtraction from wrapping.
    const size_t digits = length >= kDigitsFromEnd ? length - kDigitsFromEnd : 0;

    const int16_t step = luma ? 2 : 1;
    maskSweepTitle = harness::StepTitle(kTestNumber, step, luma ? "Luma Mask Test" : "Chroma Mask Test");
    harness::showStep(maskSweepTitle, kTestNumber, step, console::AttrBannerText);

    const uint8_t maskRegister = luma ? card::lumaWriteMask : card::chromaWriteMask;
    card::writeRegister(card::writeMaskControl, kMaskOn);

    const int16_t steps = int16_t(sizeof maskSweepValues / sizeof maskSweepValues[0]);
    const ActionCode action =
        harness::demonstrationSteps(passes, steps, harness::PollKind::Timed, kSweepPollTenths, [&](int16_t k) {
            // k indexes the table, so steps is taken from the table's own size. With k = 3 the
            // register gets 0xF8 and the banner shows 11111000.
            const uint8_t v = maskSweepValues[k];
            card::writeRegister(maskRegister, v);
            writeDigits(digits, v);
            console::showBanner(maskSweepTitle, harness::messageLine, console::AttrBannerText);
        });

    harness::clearBanner();
    // The swept register's earlier value was not read, so it is left with every bit set instead of
    // being restored.
    card::writeRegister(maskRegister, kSweepLeaves);
    card::writeRegister(card::writeMaskControl, savedControl);
    return harness::returnedAction(action);
}

ActionCode maskEnableTest(int16_t passes, int16_t, int16_t) {
    // All three registers are overwritten below, so all three are read first.
    const uint8_t savedControl = card::readRegister(card::writeMaskControl);
    const uint8_t savedLuma = card::readRegister(card::lumaWriteMask);
    const uint8_t savedChroma = card::readRegister(card::chromaWriteMask);
    console::showKeyLegend(console::LegendRunning);

    std::snprintf(harness::messageLine, sizeof harness::messageLine, "%s", kToggleText);
    console::showBanner(kToggleTitle, harness::messageLine, console::AttrBannerText);

    card::writeRegister(card::lumaWriteMask, kToggleMask);
    card::writeRegister(card::chromaWriteMask, kToggleMask);
    // Starting from off makes the first step switch the masks on: two passes give on, off, on,
    // off.
    uint8_t enable = kMaskOff;
    card::writeRegister(card::writeMaskControl, enable);

    // Counted wide: passes x 2 does not fit 16 bits for large pass counts.
    const int32_t steps = passes > 0 ? int32_t(passes) * 2 : 0;
    ActionCode action = ActionNone;
    for (int32_t s = 0; s < steps; ++s) {
        // enable holds either 0 or kMaskOn, so the XOR flips between the two and the comparison
        // below can pick the word.
        enable ^= kMaskOn;
        // Writing from column 25 replaces the old word together with its terminator, so no letter
        // of the longer "Disabled" stays behind "Enabled".
        std::snprintf(harness::messageLine + kToggleStateColumn,
                      sizeof harness::messageLine - kToggleStateColumn, "%s",
                      enable == kMaskOn ? "Enabled" : "Disabled");
        card::writeRegister(card::writeMaskControl, enable);
        console::showBanner(kToggleTitle, harness::messageLine, console::AttrBannerText);
        action = harness::stepPoll(harness::PollKind::Timed, kTogglePollTenths);
        // A stopping key leaves the loop with its action kept, and the registers are still given
        // back below.
        if (harness::pollStops(action)) break;
    }

    card::writeRegister(card::writeMaskControl, savedControl);
    card::writeRegister(card::lumaWriteMask, savedLuma);
    card::writeRegister(card::chromaWriteMask, savedChroma);
    harness::clearBanner();
    return harness::returnedAction(action);
}

ActionCode t05WriteMasksTest(int16_t passes, int16_t wait) {
    return harness::groupEntry(group, passes, wait);
}

void resetT05State() { maskSweepTitle = kInitialSweepTitle; }

// The retry list is empty because neither sub-test reports a failure.
constexpr harness::TestDescriptor t05Descriptor{
    .number = kTestNumber,
    .name = "VRAM Write mask",
    .bannerTitle = kGroupTitle,
    .passes = 2,
    .entry = t05WriteMasksTest,
    .resetState = resetT05State,
    .retries = {},
    .group = &group,
};

}  // namespace diagnostics
