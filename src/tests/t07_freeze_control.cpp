/*
 * Exercises the card's acquisition control register in two sub-tests that alternate between two
 * settings, one step at a time. A step that should stop the live picture writes the register and
 * then polls it until the live bit reads 0; the steps between set the live bit again. Each
 * sub-test reads the register before its first write and ends in finish(), which puts that value
 * back and applies the retry rule to the sub-test's own counter. The group table at the end of the
 * unnamed namespace ties both to the menu entry point.
 */
#include "tests/t07_freeze_control.h"

#include <cstdio>

#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "console/keyboard.h"
#include "harness/group.h"

namespace tests {

using console::ActionCode;
using console::ActionNone;

harness::RetryCounter t0701RetryCounter = harness::kRetryStart;
harness::RetryCounter t0702RetryCounter = harness::kRetryStart;

namespace {

constexpr int16_t kTestNumber = 7;
constexpr uint8_t kFreezeDetail = 0x01;
constexpr uint8_t kSingleFrameDetail = 0x02;
constexpr uint16_t kStepPollTenths = 7;

// Shown as stored: the step digits are never patched.
constexpr char kFreezeTitle[] = " T0701 - Freeze/Unfreeze ";
constexpr char kSingleFrameTitle[] = " T0702 - Single-frame capture ";

constexpr char kFreezingText[] = " Freezing Video ";
constexpr char kFrozenText[] = " Video Frozen ";
constexpr char kUnfrozenText[] = " Video Unfrozen ";
constexpr char kCapturingText[] = " Capturing single frame ";

constexpr uint8_t kLive = card::acquisitionControlLive;
constexpr uint8_t kSingleFrame = card::acquisitionControlSingleFrame;

// Goes through "%s" so that a percent sign in the text is not taken as a format, and cuts the text
// to the size of messageLine.
void setText(const char* text) {
    std::snprintf(harness::messageLine, sizeof harness::messageLine, "%s", text);
}

void showText(const char* title, const char* text) {
    setText(text);
    console::showBanner(title, harness::messageLine, console::AttrBannerText);
}

// The failure on show with the title as stored, in red; counted against the sub-test's retries.
ActionCode reportFreezeFailure(const char* title, uint8_t detail, const char* message,
                               harness::RetryCounter& retries) {
    harness::stampFailure();
    harness::formatFailure(kTestNumber, detail, message);
    return harness::reportFailureUnderTitle(title, console::AttrFailure, retries);
}

// The common end: banner cleared, register 0x20 as found, the retry rule.
ActionCode finish(uint8_t saved, harness::RetryCounter& retries, bool failed, ActionCode action) {
    // Both sub-tests leave through here, whether they ran out, were stopped by a poll or failed,
    // so the register is restored on each of these paths.
    harness::clearBanner();
    card::writeRegister(card::acquisitionControl, saved);
    return harness::applyRetryRule(retries, failed, action);
}

const char* const groupEntries[] = {" Freeze/unfreeze        ", " Single frame capture   ", nullptr};
const harness::SubTestEntry groupSubTests[] = {freezeUnfreezeTest, singleFrameCaptureTest};
// The entry texts and the functions stand in the same order; the 2 counts them without the closing
// nullptr. A new sub-test needs a line in both arrays and a higher count.
const harness::GroupMenu group{" T07: Freeze control ", groupEntries, groupSubTests, 2};

}  // namespace

// Returns 0 once the live bit reads clear and 1 when the reads are used up. A waiting key also
// gives 0, so an impatient operator does not cause a reported failure. With reads at 0 the
// register is not looked at and the result is 1.
int16_t waitForFreeze(uint32_t reads) {
    for (uint32_t count = reads; count > 0; --count) {
        if ((card::readRegister(card::acquisitionControl) & kLive) == 0) return 0;
        if (console::keyPeek() != 0) return 0;
    }
    return 1;
}

ActionCode freezeUnfreezeTest(int16_t, int16_t, int16_t) {
    const uint8_t saved = card::readRegister(card::acquisitionControl);
    bool failed = false;
    console::showKeyLegend(console::LegendRunning);
    ActionCode action = ActionNone;
    bool phase = false;
    for (int16_t step = 0; step < t07StepCount; ++step) {
        // Flipped before use, so step 0 freezes, step 1 unfreezes, and so on in turn.
        phase = !phase;
        if (phase) {
            // Both writes start from the saved value and change the live bit alone; the register's
            // other bits stay as they were found.
            card::writeRegister(card::acquisitionControl, uint8_t(saved & ~kLive));
            showText(kFreezeTitle, kFreezingText);
            if (waitForFreeze() != 0) {
                failed = true;
                // Leaves before the step's poll; the action from the step before is replaced by
                // the failure report below.
                break;
            }
            showText(kFreezeTitle, kFrozenText);
        } else {
            card::writeRegister(card::acquisitionControl, uint8_t(saved | kLive));
            showText(kFreezeTitle, kUnfrozenText);
        }
        action = harness::stepPoll(harness::PollKind::Timed, kStepPollTenths);
        if (harness::pollStops(action)) break;
    }
    if (failed) {
        action = reportFreezeFailure(kFreezeTitle, kFreezeDetail, "Couldn't freeze video",
                                     t0701RetryCounter);
    }
    return finish(saved, t0701RetryCounter, failed, action);
}

ActionCode singleFrameCaptureTest(int16_t, int16_t, int16_t) {
    const uint8_t saved = card::readRegister(card::acquisitionControl);
    bool failed = false;
    showText(kSingleFrameTitle, kCapturingText);  // once: the text stays for all ten steps
    console::showKeyLegend(console::LegendRunning);
    ActionCode action = ActionNone;
    bool phase = false;
    for (int16_t step = 0; step < t07StepCount; ++step) {
        phase = !phase;
        if (phase) {
            // Live and single-frame are set together, and the wait then expects the live bit to
            // drop without a further write from here. That is the difference from the freeze test,
            // which clears the bit itself.
            card::writeRegister(card::acquisitionControl, uint8_t(saved | kLive | kSingleFrame));
            if (waitForFreeze() != 0) {
                failed = true;
                break;
            }
        } else {
            // Back to live with the single-frame bit off, so that the next capture step sets it
            // anew.
            card::writeRegister(card::acquisitionControl, uint8_t((saved & ~kSingleFrame) | kLive));
        }
        action = harness::stepPoll(harness::PollKind::Timed, kStepPollTenths);
        if (harness::pollStops(action)) break;
    }
    if (failed) {
        action = reportFreezeFailure(kSingleFrameTitle, kSingleFrameDetail,
                                     "Couldn't capture single frame", t0702RetryCounter);
    }
    return finish(saved, t0702RetryCounter, failed, action);
}

ActionCode t07FreezeControlTest(int16_t passes, int16_t wait) {
    return harness::groupEntry(group, passes, wait);
}

// Puts both sub-tests' retry counters back to their starting value; the register is not touched.
void resetT07State() {
    t0701RetryCounter = harness::kRetryStart;
    t0702RetryCounter = harness::kRetryStart;
}

}  // namespace tests
