// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t12_xy_panning.h"

#include <cstdio>

#include "card/pattern.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "harness/protocol.h"

namespace diagnostics {

namespace {

using namespace card;
using console::ActionCode;

constexpr int16_t kTestNumber = 12;
constexpr int16_t kShownStep = 1;
constexpr uint16_t kPollTenths = 3;
constexpr uint32_t kSettleTenths = 5;  // video runs into the filled buffer at the first scaling

constexpr Colour kFill{0x7F, 0x7F, 0xFF};
// Scaling while the first picture is acquired, then the scaling and address panned over.
constexpr uint8_t kFirstScaleX = 0x15, kFirstScaleY = 0x14;
constexpr uint8_t kPanScale = 0x0A;
constexpr uint8_t kPanAddress[3] = {0x70, 0x3A, 0x01};  // 0x13A70, bits 7-0 first

constexpr int kGridSide = 8;
constexpr int kStepCount = kGridSide * kGridSide;
constexpr uint16_t kStride = 16;

harness::StepTitle title{kTestNumber, 0, "X-Y Panning"};

// Polls the stopwatch until it expires.
void waitOnStopwatch(uint32_t tenths) {
    while (console::stopwatchExpired(tenths) == 0) {
    }
}

// Registers kept for one call (0x2F is not read: it gets the Y value back).
struct Saved {
    uint8_t address, addressMiddle, addressHigh, scaleX, scaleY, position;
    uint8_t originX, originY, originHigh;
};

Saved save() {
    return {readRegister(acquisitionAddress), readRegister(acquisitionAddressMiddle),
            readRegister(acquisitionAddressHigh), readRegister(inputScaleX),
            readRegister(inputScaleY), readRegister(acquisitionPosition),
            readRegister(displayOriginX), readRegister(displayOriginY),
            readRegister(displayOriginHigh)};
}

// Without a freeze; the ninth origin bits were never written, so 0x4B is left alone.
void writeBack(const Saved& saved) {
    writeRegister(inputScaleX, saved.scaleX);
    writeRegister(inputScaleY, saved.scaleY);
    writeRegister(inputScaleYCopy, saved.scaleY);
    writeRegister(acquisitionAddress, saved.address);
    writeRegister(acquisitionAddressMiddle, saved.addressMiddle);
    writeRegister(acquisitionAddressHigh, saved.addressHigh);
    writeRegister(acquisitionPosition, saved.position);
    writeRegister(displayOriginX, saved.originX);
    writeRegister(displayOriginY, saved.originY);
}

void setScale(uint8_t x, uint8_t y) {
    writeRegister(inputScaleX, x);
    writeRegister(inputScaleY, y);
    writeRegister(inputScaleYCopy, y);
}

// A picture to pan over: the fill, half a second of video at the first scaling, then the
// panning scaling at a fixed address. Both changes are made with acquisition frozen.
void preparePicture(const Saved& saved) {
    freezeVideo();  // a freeze that never comes is not looked at
    fillFrameBuffer(kFill.blue, kFill.green, kFill.red);
    setScale(kFirstScaleX, kFirstScaleY);
    unfreezeVideo();

    console::startStopwatch();
    waitOnStopwatch(kSettleTenths);

    freezeVideo();
    setScale(kPanScale, kPanScale);
    writeRegister(acquisitionAddress, kPanAddress[0]);
    writeRegister(acquisitionAddressMiddle, kPanAddress[1]);
    writeRegister(acquisitionAddressHigh, kPanAddress[2]);
    writeRegister(acquisitionPosition, uint8_t(saved.position & ~acquisitionPositionLow));
    unfreezeVideo();
}

}  // namespace

ActionCode t12XyPanningTest(int16_t passes, int16_t) {
    const Saved saved = save();
    console::showKeyLegend(console::LegendRunning);
    console::patchTestNumber(title, kTestNumber, kShownStep);
    console::showBanner(title, "", console::AttrBannerText);
    preparePicture(saved);

    const uint16_t x0 = joinPair(displayOriginXPair, saved.originX, saved.originHigh);
    const uint16_t y0 = joinPair(displayOriginYPair, saved.originY, saved.originHigh);
    const ActionCode action = harness::demonstrationSteps(
        passes, int16_t(kStepCount), harness::PollKind::Timed, kPollTenths, [&](int16_t g) {
            // Row by row; wraps below 0 as 16-bit values, and is shown as such.
            const uint16_t x = uint16_t(x0 - kStride * uint16_t(g % kGridSide));
            const uint16_t y = uint16_t(y0 - kStride * uint16_t(g / kGridSide));
            writeRegister(displayOriginX, uint8_t(x));
            writeRegister(displayOriginY, uint8_t(y));
            std::snprintf(harness::messageLine, sizeof harness::messageLine, " Pan at %04X,%04X ",
                          unsigned(x), unsigned(y));
            console::showBanner(title, harness::messageLine, console::AttrBannerText);
        });

    writeBack(saved);
    harness::clearBanner();
    return harness::returnedAction(action);
}

void resetT12State() { console::patchTestNumber(title, kTestNumber, 0); }

constexpr harness::TestDescriptor t12Descriptor{
    .number = kTestNumber,
    .name = "X-Y Panning",
    .bannerTitle = title,
    .passes = 1,
    .entry = t12XyPanningTest,
    .resetState = resetT12State,
    .retries = {},
};

}  // namespace diagnostics
