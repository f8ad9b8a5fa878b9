// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t13_zoom.h"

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

constexpr int16_t kTestNumber = 13;
constexpr uint16_t kPollTenths = 5;
constexpr int kStepCount = 4;  // x1/x2 in X, then in Y

constexpr Colour kFill{0x7F, 0x7F, 0xFF};
constexpr uint8_t kScaleX = 0x16, kScaleY = 0x15;

// Keeps the digits of the last step shown from one run to the next.
harness::StepTitle title{kTestNumber, 0, "Zooming"};

// Registers kept for one call (0x2F is not read: it gets the Y value back).
struct Saved {
    uint8_t scaleX, scaleY, originX, originY, originHigh, zoom;
};

Saved save() {
    return {readRegister(inputScaleX),    readRegister(inputScaleY),
            readRegister(displayOriginX), readRegister(displayOriginY),
            readRegister(displayOriginHigh), readRegister(zoomControl)};
}

void writeBack(const Saved& saved) {
    writeRegister(inputScaleX, saved.scaleX);
    writeRegister(inputScaleY, saved.scaleY);
    writeRegister(inputScaleYCopy, saved.scaleY);
    writeRegister(displayOriginX, saved.originX);
    writeRegister(displayOriginY, saved.originY);
    writeRegister(displayOriginHigh, saved.originHigh);
    writeRegister(zoomControl, saved.zoom);
}

void preparePicture() {
    freezeVideo();  // a freeze that never comes is not looked at
    fillFrameBuffer(kFill.blue, kFill.green, kFill.red);
    writeRegister(inputScaleX, kScaleX);
    writeRegister(inputScaleY, kScaleY);
    writeRegister(inputScaleYCopy, kScaleY);
    unfreezeVideo();
}

// Zoom and origin of one setting, written with the video running. 0x4B gets both ninth bits
// and nothing else.
void setZoom(const Saved& saved, int zx, int zy) {
    writeRegister(zoomControl, uint8_t((saved.zoom & zoomControlOther) |
                                       fieldPrep(zoomControlY, unsigned(zy)) |
                                       fieldPrep(zoomControlX, unsigned(zx))));
    const uint16_t x = zoomOriginsX[zx], y = zoomOriginsY[zy];
    writeRegister(displayOriginX, lowByte(x));
    writeRegister(displayOriginY, lowByte(y));
    writeRegister(displayOriginHigh, originHighOf(x, y));
}

}  // namespace

ActionCode t13ZoomTest(int16_t passes, int16_t) {
    const Saved saved = save();
    console::showKeyLegend(console::LegendRunning);
    console::showBanner(title, "", console::AttrBannerText);
    preparePicture();

    const ActionCode action = harness::demonstrationSteps(
        passes, int16_t(kStepCount), harness::PollKind::Timed, kPollTenths, [&](int16_t g) {
            const int zx = g % 2, zy = g / 2;
            setZoom(saved, zx, zy);
            std::snprintf(harness::messageLine, sizeof harness::messageLine,
                          " Zoom: X x%d, Y x%d ", zx + 1, zy + 1);
            harness::showStep(title, kTestNumber, int16_t(g + 1), console::AttrBannerText);
        });

    harness::clearBanner();
    writeBack(saved);
    return harness::returnedAction(action);
}

void resetT13State() { console::patchTestNumber(title, kTestNumber, 0); }

constexpr harness::TestDescriptor t13Descriptor{
    .number = kTestNumber,
    .name = "Zoom test",
    .bannerTitle = title,
    .passes = 2,
    .entry = t13ZoomTest,
    .resetState = resetT13State,
    .retries = {},
};

}  // namespace diagnostics
