// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t09_input_scaling.h"

#include <cstdio>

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

namespace {

constexpr int16_t kTestNumber = 9;

constexpr int16_t kEnableSteps = 10;
constexpr int kScaleSteps = 10;
constexpr uint16_t kEnablePollTenths = 7;
constexpr uint16_t kScalePollTenths = 5;

constexpr harness::StepTitle kEnableTitle{kTestNumber, 1, "Scaling Enable/Disable"};
constexpr harness::StepTitle kScaleTitle{kTestNumber, 2, "Scaling"};

// The two enable bits are handled as one unit: each step of the enable test sets or clears them
// together.
constexpr uint8_t kScaleEnable = card::inputControlScaleEnable;  // 0x0C
static_assert(kScaleEnable == 0x0C);


void writeScale(uint8_t x, uint8_t y) {
    card::writeRegister(card::inputScaleX, x);
    card::writeRegister(card::inputScaleY, y);
    card::writeRegister(card::inputScaleYCopy, y);
}

const char* const groupEntries[] = {" Enable/Disable         ", " Scale test             ", nullptr};
const harness::SubTestEntry groupSubTests[] = {scalingEnableTest, scalingTest};
constexpr harness::MenuTitle kGroupTitle{kTestNumber, "Input Scaling"};
const harness::GroupMenu group{kGroupTitle, groupEntries, groupSubTests, 2};

}  // namespace

// The loop is written out here because the banner has to go after every poll; the clearing
// callback given to demonstrationSteps in the scale test runs once a pass.
ActionCode scalingEnableTest(int16_t, int16_t, int16_t) {
    const uint8_t saved = card::readRegister(card::inputControl);
    console::showKeyLegend(console::LegendRunning);

    ActionCode action = ActionNone;
    uint8_t b = 0;
    for (int16_t step = 0; step < kEnableSteps; ++step) {
        // Flipped before the write, so step 0 enables scaling and step 9 disables it, whatever was
        // found. With 0x05 saved, the register alternates between 0x0D and 0x01: the bits outside
        // the mask keep their saved values.
        b ^= kScaleEnable;
        card::writeRegister(card::inputControl, uint8_t((saved & ~kScaleEnable) | b));
        std::snprintf(harness::messageLine, sizeof harness::messageLine, " Scaling %sabled ",
                      b != 0 ? "en" : "dis");
        console::showBanner(kEnableTitle, harness::messageLine, console::AttrBannerText);
        action = harness::stepPoll(harness::PollKind::Timed, kEnablePollTenths);
        harness::clearBanner();  // the banner blinks: shown again by the next step
        // Tested after the clearing, so a stopped run leaves no banner behind; the break still
        // reaches the write-back below.
        if (harness::pollStops(action)) break;
    }

    card::writeRegister(card::inputControl, saved);
    return harness::returnedAction(action);
}

ActionCode scalingTest(int16_t passes, int16_t, int16_t) {
    const uint8_t sx = card::readRegister(card::inputScaleX);
    const uint8_t sy = card::readRegister(card::inputScaleY);
    console::showKeyLegend(console::LegendRunning);

    const ActionCode action = harness::demonstrationSteps(
        passes, int16_t(kScaleSteps), harness::PollKind::Timed, kScalePollTenths,
        [&](int16_t k) {
            // Computed from the saved factor and not from the previous step, so truncation does
            // not add up and every pass starts at the saved value again. A saved 0x40 gives 0x40
            // in step 0, 64 x 7 / 10 = 0x2C in step 3 and 0x06 in step 9; a saved value below 10
            // ends at 0.
            const uint8_t x = t09ScaledFactor(sx, k);
            const uint8_t y = t09ScaledFactor(sy, k);
            writeScale(x, y);
            std::snprintf(harness::messageLine, sizeof harness::messageLine, " Scale: %02X,%02X ",
                          unsigned(x), unsigned(y));
            console::showBanner(kScaleTitle, harness::messageLine, console::AttrBannerText);
        },
        [] { harness::clearBanner(); });

    // Needed after a full run too: step 9 leaves only a tenth of the saved factors in the
    // registers.
    writeScale(sx, sy);
    return harness::returnedAction(action);
}

ActionCode t09InputScalingTest(int16_t passes, int16_t wait) {
    return harness::groupEntry(group, passes, wait);
}

void resetT09State() {}

constexpr harness::TestDescriptor t09Descriptor{
    .number = kTestNumber,
    .name = "Input Scaling",
    .bannerTitle = kGroupTitle,
    .passes = 2,
    .entry = t09InputScalingTest,
    .resetState = resetT09State,
    .retries = {},
    .group = &group,
};

}  // namespace diagnostics
