// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t17_card_reset.h"

#include <cstring>

#include "run/card_config.h"
#include "card/register_access.h"
#include "console/boxes.h"
#include "console/keyboard.h"
#include "harness/protocol.h"
#include "platform/pc.h"

namespace diagnostics {

namespace {

using namespace card;
using console::ActionCode;

constexpr int16_t kTestNumber = 17;
constexpr int16_t kPromptStep = 1;
constexpr int16_t kResetStep = 2;

harness::StepTitle title{kTestNumber, 0, "Reset card"};

// State of one call.
uint8_t registerCopy[probedRegisterCount];
uint8_t mixerCopy[t17MixerCopyCount];

constexpr uint8_t mixerRegister(int n) { return uint8_t(2 * n); }
static_assert(mixerRegister(t17MixerCopyCount - 1) == lastEvenMixerRegister);

uint32_t waitTenths(int16_t tenths) { return tenths > 0 ? uint32_t(tenths) : 0; }

void saveCard() {
    for (int index = 0; index < probedRegisterCount; ++index) registerCopy[index] = readRegister(uint8_t(index));
    for (int n = 0; n < t17MixerCopyCount; ++n) mixerCopy[n] = readMixer(mixerRegister(n));
}

// The reset leaves acquisition live: a frozen one found is frozen again before the test returns.
void writeBackCard() {
    for (int index = 0; index < probedRegisterCount; ++index) writeRegister(uint8_t(index), registerCopy[index]);
    for (int n = 0; n < t17MixerCopyCount; ++n) writeMixer(mixerRegister(n), mixerCopy[n]);
    awaitVideoControl(registerCopy[acquisitionControl]);
}

// Esc, Space or the time-out; other keys start the wait afresh.
uint16_t waitForPrompt(int16_t wait) {
    for (;;) {
        const uint16_t key = console::waitKey(waitTenths(wait));
        if (key == console::KeyEsc || key == console::KeySpace || key == console::KeyTimeout) return key;
    }
}

// The reset index to the index port, then one read of the index port as the card decodes it
// (ten address bits). Plain port accesses, no recovery delay after them.
void pulseReset() {
    platform::Pc& pc = platform::pc();
    pc.outPort(uint16_t(run::cardBasePort + indexPortOffset), resetIndex);
    (void)pc.inPort(uint16_t(run::cardBasePort & resetReadMask));
}

void show(int16_t step, const char* text) {
    std::strncpy(harness::messageLine, text, sizeof harness::messageLine - 1);
    harness::messageLine[sizeof harness::messageLine - 1] = '\0';
    harness::showStep(title, kTestNumber, step, console::AttrBannerText);
}

}  // namespace

// The pass count has no use; the wait bounds both key waits. Nothing is verified.
ActionCode t17CardResetTest(int16_t, int16_t wait) {
    saveCard();
    console::showKeyLegend(console::LegendRunning);
    show(kPromptStep, " Press SPACE to reset card ");

    uint16_t key = waitForPrompt(wait);
    if (console::keyToAction(key) != console::ActionExit) {
        pulseReset();
        show(kResetStep, " Card reset! Any key to continue ");
        key = console::waitKey(waitTenths(wait));
        enableCardPort();
        writeRegister(registerAccessEnable, accessEnabled);
    }
    const ActionCode action = console::keyToAction(key);

    writeBackCard();  // also after Esc, when nothing was reset
    harness::clearBanner();
    return harness::returnedAction(action);
}

void resetT17State() {
    std::memset(registerCopy, 0, sizeof registerCopy);
    std::memset(mixerCopy, 0, sizeof mixerCopy);
    console::patchTestNumber(title, kTestNumber, 0);
}

constexpr harness::TestDescriptor t17Descriptor{
    .number = kTestNumber,
    .name = "Card reset",
    .bannerTitle = title,
    .passes = 1,
    .entry = t17CardResetTest,
    .resetState = resetT17State,
    .retries = {},
};

}  // namespace diagnostics
