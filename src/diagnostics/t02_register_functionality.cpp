// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t02_register_functionality.h"

#include <cstdio>

#include "card/register_access.h"
#include "console/boxes.h"
#include "platform/pc.h"
#include "diagnostics/register_snapshot.h"

namespace diagnostics {

// Checks the card's registers by writing every byte value through each table entry's read/write
// mask and reading it back. A step is one value, swept over the whole register table; the first
// mismatch ends that step and leaves its register index for the failure text. The callbacks share
// the register snapshot, which must be filled before the first sweep overwrites the registers and
// written back afterwards.
harness::RetryCounter t02RetryCounter = harness::kRetryStart;

namespace {

using namespace card;

constexpr int16_t kTestNumber = 2;
// One step per byte value, so the step number itself is the pattern, 0x00 to 0xFF.
constexpr int16_t kValueCount = 256;

harness::StepTitle title{kTestNumber, 0, "Register functionality"};

uint8_t failingRegister = 0;  // of the latest failure, for its text

void valueText(int16_t value) {
    std::snprintf(harness::messageLine, sizeof harness::messageLine,
                  "Writing and reading value %02X", unsigned(value));
}

// All registers written first, then all read: a register that disturbs another shows.
int16_t sweepValue(int16_t step) {
    const uint8_t value = uint8_t(step);
    for (int k = 0; k < registerMaskCount; ++k) {
        const RegisterMask& entry = registerMaskTable[k];
        writeRegisterWord(entry.index, uint8_t(value & entry.readWrite));
        platform::pc().runInstructions(recoveryInstructions);
    }
    for (int k = 0; k < registerMaskCount; ++k) {
        const RegisterMask& entry = registerMaskTable[k];
        // Both sides are masked, so bits outside the mask cannot fail the test: with mask 0x0F,
        // value 0xA5 is written as 0x05 and only the low four bits must read back as 5.
        if ((readRegister(entry.index) & entry.readWrite) != (value & entry.readWrite)) {
            failingRegister = entry.index;
            return 1;
        }
    }
    return 0;
}

// Overwrites the first read that the port address test keeps in the same array.
void saveRegisters() {
    for (int index = 0; index < probedRegisterCount; ++index)
        registerSnapshot[index] = readRegister(uint8_t(index));
}

// Whatever the outcome; with them the freeze request of register 0x20 goes back.
void restoreRegisters() {
    for (int index = 0; index < probedRegisterCount; ++index)
        writeRegister(uint8_t(index), registerSnapshot[index]);
}

// The code is the register's index, not the step, so the value being tested does not appear in it.
void failureText(int16_t) { harness::formatFailure(kTestNumber, failingRegister, "Register failed"); }

const harness::PassFailTest test{
    .title = title,
    .number = kTestNumber,
    .retries = &t02RetryCounter,
    .stepCount = kValueCount,
    .pollKind = harness::PollKind::Immediate,
    .titleStep = harness::TitleStep::fixed(1),
    .stepText = valueText,
    .check = sweepValue,
    .failureText = failureText,
    .prepare = saveRegisters,
    .afterSteps = restoreRegisters,
    .clearsBanner = false,  // the result stays on the banner
};

}  // namespace

console::ActionCode t02RegisterFunctionalityTest(int16_t passes, int16_t wait) {
    return harness::runPassFail(test, passes, wait);
}

void resetT02State() {
    failingRegister = 0;
    console::patchTestNumber(title, kTestNumber, 0);
}

constexpr harness::TestDescriptor t02Descriptor{
    .number = kTestNumber,
    .name = "Reg functionality",
    .bannerTitle = title,
    .passes = 2,
    .entry = t02RegisterFunctionalityTest,
    .resetState = resetT02State,
    .retries = {&t02RetryCounter},
};

}  // namespace diagnostics
