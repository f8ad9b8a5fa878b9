// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t07_freeze_control.h"

#include <cstdio>

#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "harness/group.h"
#include "platform/pc.h"

namespace diagnostics {

using console::ActionCode;
using console::ActionNone;

// Checks that video acquisition stops on request and that a single-frame capture comes to its end.
// Both sub-tests are FreezeSubTest records run by runFreezeSubTest, which alternates a verifying
// phase, ending in a wait for the live bit to clear, with a live phase. Each phase is computed
// from the register byte saved on entry, and that byte is handed to restoreVideoControl at the
// end. A wait that uses up its reads ends the steps and is reported through the record's own retry
// counter.
harness::RetryCounter t0701RetryCounter = harness::kRetryStart;
harness::RetryCounter t0702RetryCounter = harness::kRetryStart;

namespace {

constexpr int16_t kTestNumber = 7;
constexpr uint8_t kFreezeDetail = 0x01;
constexpr uint8_t kSingleFrameDetail = 0x02;
constexpr uint16_t kStepPollTenths = 7;

// Shown as stored: the step digits are never patched.
constexpr harness::StepTitle kFreezeTitle{kTestNumber, 1, "Freeze/Unfreeze"};
constexpr harness::StepTitle kSingleFrameTitle{kTestNumber, 2, "Single-frame capture"};

constexpr char kFreezingText[] = " Freezing Video ";
constexpr char kFrozenText[] = " Video Frozen ";
constexpr char kUnfrozenText[] = " Video Unfrozen ";
constexpr char kCapturingText[] = " Capturing single frame ";

constexpr uint8_t kLive = card::acquisitionControlLive;
constexpr uint8_t kSingleFrame = card::acquisitionControlSingleFrame;

void setText(const char* text) {
    // Goes through "%s" so that the text is not read as a format, and is cut to the line's size.
    std::snprintf(harness::messageLine, sizeof harness::messageLine, "%s", text);
}

void showText(const char* title, const char* text) {
    setText(text);
    console::showBanner(title, harness::messageLine, console::AttrBannerText);
}

// One half of a step: register 0x20 := (v & ~clear) | set, then the text (if any) on the banner.
struct Phase {
    // Cleared bits go first, so a bit named in both clear and set ends up 1.
    uint8_t clear;
    uint8_t set;
    const char* text;
};

// A sub-test: ten steps, phase toggled at the start of each, a verifying phase (it ends with the
// wait for the freeze) and a live phase in turn.
struct FreezeSubTest {
    const char* title;
    const char* runningText;  // shown once before the steps (null: none)
    Phase verifying;
    const char* frozenText;   // shown once the freeze came (null: none)
    Phase live;
    uint8_t detail;
    const char* message;
    // A pointer, so that the shared runner updates the counter belonging to this sub-test.
    harness::RetryCounter* retries;
};

// The verifying phase drops the live bit itself, and the wait then confirms that the bit reads
// back 0.
const FreezeSubTest kFreezeUnfreeze{
    .title = kFreezeTitle,
    .runningText = nullptr,
    .verifying = {.clear = kLive, .set = 0, .text = kFreezingText},
    .frozenText = kFrozenText,
    .live = {.clear = 0, .set = kLive, .text = kUnfrozenText},
    .detail = kFreezeDetail,
    .message = "Couldn't freeze video",
    .retries = &t0701RetryCounter,
};
// Here the live bit is written as 1 together with the single-frame bit, so the wait succeeds when
// the card itself clears live. The live phase takes the single-frame bit away again and sets live
// for the next capture.
const FreezeSubTest kSingleFrameCapture{
    .title = kSingleFrameTitle,
    .runningText = kCapturingText,  // the text stays for all ten steps
    .verifying = {.clear = 0, .set = uint8_t(kLive | kSingleFrame), .text = nullptr},
    .frozenText = nullptr,
    .live = {.clear = kSingleFrame, .set = kLive, .text = nullptr},
    .detail = kSingleFrameDetail,
    .message = "Couldn't capture single frame",
    .retries = &t0702RetryCounter,
};

void enterPhase(const FreezeSubTest& test, const Phase& phase, uint8_t saved) {
    // Built from the saved byte and not from the register's present content, so bits set by one
    // phase do not carry over into the next.
    card::writeRegister(card::acquisitionControl, uint8_t((saved & ~phase.clear) | phase.set));
    if (phase.text != nullptr) showText(test.title, phase.text);
}

ActionCode runFreezeSubTest(const FreezeSubTest& test) {
    const uint8_t saved = card::readRegister(card::acquisitionControl);
    bool failed = false;
    if (test.runningText != nullptr) showText(test.title, test.runningText);
    console::showKeyLegend(console::LegendRunning);
    ActionCode action = ActionNone;
    // Flipped at the start of a step, so step 0 verifies, step 1 goes live, and so on in turn.
    bool phase = false;
    for (int16_t step = 0; step < t07StepCount; ++step) {
        phase = !phase;
        if (phase) {
            enterPhase(test, test.verifying, saved);
            // Nonzero means the reads ran out. A key ends the wait with 0, which is no failure,
            // and the step goes on to the poll below.
            if (waitForFreeze() != 0) {
                failed = true;
                // Leaves before the poll, so action still holds the previous step's value; the
                // failure report replaces it.
                break;
            }
            if (test.frozenText != nullptr) showText(test.title, test.frozenText);
        } else {
            enterPhase(test, test.live, saved);
        }
        action = harness::stepPoll(harness::PollKind::Timed, kStepPollTenths);
        if (harness::pollStops(action)) break;
    }
    // Reported before the register is restored, so the card keeps the failed phase's setting until
    // then.
    if (failed) {  // with the title as stored, in red
        harness::stampFailure();
        harness::formatFailure(kTestNumber, test.detail, test.message);
        action = harness::reportFailureUnderTitle(test.title, console::AttrFailure, *test.retries);
    }
    harness::clearBanner();
    card::restoreVideoControl(saved);  // as found, whatever ended the steps; a freeze has taken effect
    return harness::applyRetryRule(*test.retries, failed, action);
}

const char* const groupEntries[] = {" Freeze/unfreeze        ", " Single frame capture   ", nullptr};
// Each entry has its own function, so the index is not needed to tell the two apart.
const harness::SubTestEntry groupSubTests[] = {freezeUnfreezeTest, singleFrameCaptureTest};
constexpr harness::MenuTitle kGroupTitle{kTestNumber, "Freeze control"};
const harness::GroupMenu group{kGroupTitle, groupEntries, groupSubTests, 2};

}  // namespace

int16_t waitForFreeze(uint32_t reads) {
    // Looks at the live bit alone and waits for it to read 0, for at most the given number of
    // reads.
    const platform::PollResult wait =
        card::pollRegister(card::acquisitionControl, kLive, 0, reads, platform::KeyboardLook::Yes);
    // Gives 1 when the bound was reached and 0 for any other stop, a key included.
    return wait.stop == platform::PollStop::Bound ? 1 : 0;
}

// The pass count is ignored: a call runs t07StepCount steps unless a failure or a key ends it
// earlier.
ActionCode freezeUnfreezeTest(int16_t, int16_t, int16_t) { return runFreezeSubTest(kFreezeUnfreeze); }

ActionCode singleFrameCaptureTest(int16_t, int16_t, int16_t) {
    return runFreezeSubTest(kSingleFrameCapture);
}

ActionCode t07FreezeControlTest(int16_t passes, int16_t wait) {
    return harness::groupEntry(group, passes, wait);
}

// Nothing to put back: the titles and texts are constants, and the saved register byte lives
// inside one call.
void resetT07State() {}

// Lists both counters, because the sub-tests count their retries separately.
constexpr harness::TestDescriptor t07Descriptor{
    .number = kTestNumber,
    .name = "Freeze Control",
    .bannerTitle = kGroupTitle,
    .passes = 2,
    .entry = t07FreezeControlTest,
    .resetState = resetT07State,
    .retries = {&t0701RetryCounter, &t0702RetryCounter},
    .group = &group,
};

}  // namespace diagnostics
