// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t08_input_cropping.h"

#include <cstdio>

#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "harness/group.h"
#include "harness/protocol.h"

namespace diagnostics {

using console::ActionCode;
using console::ActionNone;
using console::ActionRepeat;

namespace {

constexpr int16_t kTestNumber = 8;

constexpr int16_t kDemonstrationSteps = 10;
constexpr uint16_t kEnablePollTenths = 7;   // crop enable, inside/outside
constexpr uint16_t kWindowPollTenths = 5;   // crop window

constexpr harness::StepTitle kEnableTitle{kTestNumber, 1, "Input Crop Enable/Disable"};
constexpr harness::StepTitle kInsideOutsideTitle{kTestNumber, 2, "Input Crop Inside/Outside"};
constexpr harness::StepTitle kWindowTitle{kTestNumber, 3, "Crop Window"};

// The window shown by the first two sub-tests (the second one three lines lower).
constexpr uint16_t kDemoXStart = 0x00BB;
constexpr uint16_t kDemoYStartEnable = 0x0090;
constexpr uint16_t kDemoYStartInsideOutside = 0x0093;
constexpr uint16_t kDemoXEnd = 0x0210;
constexpr uint16_t kDemoYEnd = 0x0158;

// Acquisition address 0x1EAFC with bits 1-0 of register 0x38 at 01, while cropping shows.
constexpr uint8_t kDemoAddressLow = 0xFC;
constexpr uint8_t kDemoAddressMiddle = 0xEA;
constexpr uint8_t kDemoAddressHigh = 0x01;
constexpr uint8_t kDemoPositionLow = 0x01;

constexpr uint8_t kCropEnable = card::inputControlCropEnable;
constexpr uint8_t kCropOutside = card::inputControlCropOutside;
// Capture inside, the upper scaling enable bit off; crop enable and bit 3 as they were.
constexpr uint8_t kWindowTestKeep = uint8_t(~(kCropOutside | card::bit<2>));
static_assert(kWindowTestKeep == 0xF9);

// 0x22 to 0x29: low, then high byte of xStart, yStart, xEnd, yEnd.
void writeWindow(uint16_t xStart, uint16_t yStart, uint16_t xEnd, uint16_t yEnd) {
    card::writeRegisterPair(card::cropXStartPair, xStart);
    card::writeRegisterPair(card::cropYStartPair, yStart);
    card::writeRegisterPair(card::cropXEndPair, xEnd);
    card::writeRegisterPair(card::cropYEndPair, yEnd);
}

// The acquisition address and its position bits, as found at the start.
struct Acquisition {
    uint8_t low, middle, high, position;
};

Acquisition saveAcquisition() {
    Acquisition saved{};
    saved.low = card::readRegister(card::acquisitionAddress);
    saved.middle = card::readRegister(card::acquisitionAddressMiddle);
    saved.high = card::readRegister(card::acquisitionAddressHigh);
    saved.position = card::readRegister(card::acquisitionPosition);
    return saved;
}

void writeAcquisition(const Acquisition& value) {
    card::writeRegister(card::acquisitionAddress, value.low);
    card::writeRegister(card::acquisitionAddressMiddle, value.middle);
    card::writeRegister(card::acquisitionAddressHigh, value.high);
    card::writeRegister(card::acquisitionPosition, value.position);
}

Acquisition demonstrationAcquisition(const Acquisition& saved) {
    return {kDemoAddressLow, kDemoAddressMiddle, kDemoAddressHigh,
            uint8_t((saved.position & ~card::acquisitionPositionLow) | kDemoPositionLow)};
}


void showStepText(const char* title) {
    console::showBanner(title, harness::messageLine, console::AttrBannerText);
}

const char* const groupEntries[] = {" Input Crop Flag        ", " Capture Inside/Outside ",
                                    " Crop Window Test       ", nullptr};
const harness::SubTestEntry groupSubTests[] = {cropEnableTest, cropInsideOutsideTest,
                                               cropWindowTest};
constexpr harness::MenuTitle kGroupTitle{kTestNumber, "Input Cropping"};
const harness::GroupMenu group{kGroupTitle, groupEntries, groupSubTests, 3};

}  // namespace

void saveCropState(CropState& state) {
    state.control = card::readRegister(card::inputControl);
    state.xStart = card::readRegisterPair(card::cropXStartPair);
    state.yStart = card::readRegisterPair(card::cropYStartPair);
    state.xEnd = card::readRegisterPair(card::cropXEndPair);
    state.yEnd = card::readRegisterPair(card::cropYEndPair);
    state.extra = card::readRegister(card::cropAuxiliary);
}

void restoreCropState(const CropState& state) {
    card::writeRegister(card::inputControl, state.control);
    writeWindow(state.xStart, state.yStart, state.xEnd, state.yEnd);
    card::writeRegister(card::cropAuxiliary, state.extra);
}

namespace {

// T0801 and T0802: one bit of 0x21 toggled over ten steps (off first), the demonstration
// window in force; the demonstration address is in force in the steps that show cropping.
struct CropToggle {
    const char* title;
    uint16_t yStart;              // the demonstration window's top edge
    uint8_t bit;                  // of register 0x21
    bool demonstrationWhenSet;    // the demonstration address goes with the bit set, or clear
    bool controlFirst;            // 0x21 written before the acquisition registers
    const char* texts[2];         // the step's text with the bit clear, set
};

const CropToggle kCropEnableToggle{kEnableTitle, kDemoYStartEnable, kCropEnable, true, false,
                                   {" Cropping disabled ", " Cropping enabled "}};
const CropToggle kInsideOutsideToggle{kInsideOutsideTitle, kDemoYStartInsideOutside, kCropOutside,
                                      false, true,
                                      {" Capture inside crop window ", " Capture outside crop window "}};

// The last text stays on the banner.
ActionCode cropToggleDemonstration(const CropToggle& toggle) {
    const Acquisition saved = saveAcquisition();
    CropState crop;
    saveCropState(crop);
    writeWindow(kDemoXStart, toggle.yStart, kDemoXEnd, kDemoYEnd);
    console::showKeyLegend(console::LegendRunning);

    uint8_t f = toggle.bit;
    const ActionCode action = harness::demonstrationSteps(
        1, kDemonstrationSteps, harness::PollKind::Timed, kEnablePollTenths, [&](int16_t) {
            card::freezeVideo();
            f ^= toggle.bit;
            const bool set = f != 0;
            const uint8_t control = uint8_t((crop.control & ~toggle.bit) | f);
            if (toggle.controlFirst) card::writeRegister(card::inputControl, control);
            writeAcquisition(set == toggle.demonstrationWhenSet ? demonstrationAcquisition(saved) : saved);
            if (!toggle.controlFirst) card::writeRegister(card::inputControl, control);
            card::unfreezeVideo();
            std::snprintf(harness::messageLine, sizeof harness::messageLine, "%s", toggle.texts[set]);
            showStepText(toggle.title);
        });
    writeAcquisition(saved);
    restoreCropState(crop);
    return harness::returnedAction(action);
}

}  // namespace

ActionCode cropEnableTest(int16_t, int16_t, int16_t) { return cropToggleDemonstration(kCropEnableToggle); }

// Crop enable stays as found.
ActionCode cropInsideOutsideTest(int16_t, int16_t, int16_t) {
    return cropToggleDemonstration(kInsideOutsideToggle);
}

// The saved window shrinks by one step on every side each step, ten steps a pass. Edges that
// cross are written and shown as computed.
ActionCode cropWindowTest(int16_t passes, int16_t, int16_t) {
    const uint8_t control = card::readRegister(card::inputControl);
    CropState crop;
    saveCropState(crop);
    card::writeRegister(card::inputControl, uint8_t(control & kWindowTestKeep));
    console::showKeyLegend(console::LegendRunning);

    const ActionCode action = harness::demonstrationSteps(
        passes, int16_t(kDemonstrationSteps), harness::PollKind::Timed, kWindowPollTenths,
        [&](int16_t step) {
            const uint16_t k = uint16_t(step);
            card::freezeVideo();
            const uint16_t x0 = uint16_t(crop.xStart + t0803StepX * k);
            const uint16_t y0 = uint16_t(crop.yStart + t0803StepY * k);
            const uint16_t x1 = uint16_t(crop.xEnd - t0803StepX * k);
            const uint16_t y1 = uint16_t(crop.yEnd - t0803StepY * k);
            writeWindow(x0, y0, x1, y1);
            card::unfreezeVideo();
            std::snprintf(harness::messageLine, sizeof harness::messageLine,
                          " Crop window: %04X,%04X to %04X,%04X ", unsigned(x0), unsigned(y0),
                          unsigned(x1), unsigned(y1));
            showStepText(kWindowTitle);
        },
        [] { harness::clearBanner(); });
    card::writeRegister(card::inputControl, control);
    restoreCropState(crop);
    return harness::returnedAction(action);
}

ActionCode t08InputCroppingTest(int16_t passes, int16_t wait) {
    return harness::groupEntry(group, passes, wait);
}

void resetT08State() {}

constexpr harness::TestDescriptor t08Descriptor{
    .number = kTestNumber,
    .name = "Input Cropping",
    .bannerTitle = kGroupTitle,
    .passes = 2,
    .entry = t08InputCroppingTest,
    .resetState = resetT08State,
    .retries = {},
    .group = &group,
};

}  // namespace diagnostics
