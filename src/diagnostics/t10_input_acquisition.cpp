// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t10_input_acquisition.h"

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

constexpr int16_t kTestNumber = 10;
constexpr int16_t kShownStep = 1;  // every shown step carries the same number
constexpr uint16_t kPollTenths = 3;
constexpr uint32_t kSweepTenths = 1;  // each position of the unshown first sweep

constexpr uint8_t kScale = 0x0A;
constexpr Colour kFill{0x7F, 0x7F, 0xFF};

harness::StepTitle title{kTestNumber, 0, "Input Acquisition"};

// Polls the stopwatch until it expires.
void waitOnStopwatch(uint32_t tenths) {
    while (console::stopwatchExpired(tenths) == 0) {
    }
}

// The grid: rows 0x12800 apart, columns 0xDE apart, the column also in the position bits.
constexpr uint32_t kFirstAddress = 0xA200;
constexpr uint32_t kRowStride = 0x12800;
constexpr uint32_t kColumnStride = 0xDE;
constexpr int kGridColumns = 4;
constexpr int kPositionCount = 16;

struct Position {
    uint32_t address;
    uint8_t bits;
};

constexpr Position positionOf(int k) {
    const int row = k / kGridColumns, column = k % kGridColumns;
    return {kFirstAddress + uint32_t(row) * kRowStride + uint32_t(column) * kColumnStride,
            fieldPrep(acquisitionPositionLow, unsigned(column))};
}
static_assert(positionOf(0).address == 0xA200 && positionOf(0).bits == 0);
static_assert(positionOf(7).address == 0x1CC9A && positionOf(7).bits == 3);
static_assert(positionOf(kPositionCount - 1).address == 0x41C9A);

// Registers kept for one call, in the order they are written back.
struct Saved {
    uint8_t address, addressMiddle, addressHigh, scaleX, scaleY, position;
};

Saved save() {
    return {readRegister(acquisitionAddress), readRegister(acquisitionAddressMiddle),
            readRegister(acquisitionAddressHigh), readRegister(inputScaleX),
            readRegister(inputScaleY), readRegister(acquisitionPosition)};
}

// Scaling and position bits back without a freeze; the Y copy takes the Y value.
void writeBack(const Saved& saved) {
    writeRegister(acquisitionAddress, saved.address);
    writeRegister(acquisitionAddressMiddle, saved.addressMiddle);
    writeRegister(acquisitionAddressHigh, saved.addressHigh);
    writeRegister(inputScaleX, saved.scaleX);
    writeRegister(inputScaleY, saved.scaleY);
    writeRegister(inputScaleYCopy, saved.scaleY);
    writeRegister(acquisitionPosition, saved.position);
}

// The address moves with acquisition frozen; the other bits of 0x38 stay as found.
void setPosition(const Saved& saved, int k) {
    const Position position = positionOf(k);
    freezeVideo();  // a freeze that never comes is not looked at
    writeRegister(acquisitionAddress, byteOf<0>(position.address));
    writeRegister(acquisitionAddressMiddle, byteOf<1>(position.address));
    writeRegister(acquisitionAddressHigh, byteOf<2>(position.address));
    writeRegister(acquisitionPosition,
                  uint8_t((saved.position & ~acquisitionPositionLow) | position.bits));
    unfreezeVideo();
}

void prepareFrameBuffer() {
    freezeVideo();
    fillFrameBuffer(kFill.blue, kFill.green, kFill.red);
    writeRegister(inputScaleX, kScale);
    writeRegister(inputScaleY, kScale);
    writeRegister(inputScaleYCopy, kScale);
    unfreezeVideo();
}

// Every position for a tenth of a second, nothing shown; keys stay in the buffer.
void firstSweep(const Saved& saved) {
    for (int k = 0; k < kPositionCount; ++k) {
        setPosition(saved, k);
        console::startStopwatch();
        waitOnStopwatch(kSweepTenths);
    }
}

}  // namespace

ActionCode t10InputAcquisitionTest(int16_t passes, int16_t) {
    const Saved saved = save();
    console::showKeyLegend(console::LegendRunning);
    prepareFrameBuffer();
    firstSweep(saved);

    const ActionCode action = harness::demonstrationSteps(
        passes, int16_t(kPositionCount), harness::PollKind::Timed, kPollTenths, [&](int16_t k) {
            setPosition(saved, k);
            std::snprintf(harness::messageLine, sizeof harness::messageLine,
                          " Acquisition address at %08lX ",
                          static_cast<unsigned long>(positionOf(k).address));
            harness::showStep(title, kTestNumber, kShownStep, console::AttrBannerText);
        });

    writeBack(saved);
    harness::clearBanner();
    return harness::returnedAction(action);
}

void resetT10State() { console::patchTestNumber(title, kTestNumber, 0); }

constexpr harness::TestDescriptor t10Descriptor{
    .number = kTestNumber,
    .name = "Input Acquisition",
    .bannerTitle = title,
    .passes = 2,
    .entry = t10InputAcquisitionTest,
    .resetState = resetT10State,
    .retries = {},
};

}  // namespace diagnostics
