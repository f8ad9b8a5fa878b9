// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t01_port_address.h"

#include <cstdio>

#include "run/card_config.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "platform/pc.h"
#include "diagnostics/register_snapshot.h"

namespace diagnostics {

harness::RetryCounter t01RetryCounter = harness::kRetryStart;

namespace {

using namespace card;

constexpr int16_t kTestNumber = 1;
constexpr int kProbed = probedRegisterCount;  // 0x00-0x50

harness::StepTitle title{kTestNumber, 0, "Port address test"};

// 1: every register reads 0xFF, as with nothing at the port.
int16_t initialRegisterRead() {
    writeRegister(registerAccessEnable, accessEnabled);
    int absent = 0;
    for (int index = 0; index < kProbed; ++index) {
        registerSnapshot[index] = readRegister(uint8_t(index));
        if (registerSnapshot[index] == absentRegisterValue) ++absent;
    }
    return absent == kProbed ? 1 : 0;
}

// Access stays disabled afterwards; the entry enables it again on its way out.
int16_t accessDisabledRead() {
    writeRegister(registerAccessEnable, accessDisabled);
    int absent = 0;
    for (int index = 0; index < kProbed; ++index) {
        if (readRegister(uint8_t(index)) == absentRegisterValue) ++absent;
    }
    return absent == kProbed ? 0 : 1;
}

// One register may have changed since the first read (a live status bit).
int16_t readBackCompare() {
    writeRegister(registerAccessEnable, accessEnabled);
    int same = 0;
    for (int index = 0; index < kProbed; ++index) {
        if (readRegister(uint8_t(index)) == registerSnapshot[index]) ++same;
    }
    return same >= kProbed - 1 ? 0 : 1;
}

// The index port itself, raw: one byte out, one byte back.
int16_t indexReadBack() {
    platform::Pc& pc = platform::pc();
    const uint16_t port = uint16_t(run::cardBasePort + indexPortOffset);
    int same = 0;
    for (int index = 0; index < kProbed; ++index) {
        pc.outPort(port, uint8_t(index));
        if (pc.inPort(port) == index) ++same;
    }
    return same == kProbed ? 0 : 1;
}

// A mismatch leaves the test values in the mixer; the end-of-run restore puts the levels back.
int16_t mixerWriteRead() {
    constexpr uint8_t testValues[mixerChannelCount] = {0x11, 0x15, 0xFF, 0x99, 0x33};
    uint8_t kept[mixerChannelCount];
    for (int k = 0; k < mixerChannelCount; ++k) kept[k] = readMixer(mixerChannels[k]);
    for (int k = 0; k < mixerChannelCount; ++k) writeMixer(mixerChannels[k], testValues[k]);
    for (int k = 0; k < mixerChannelCount; ++k) {
        if (readMixer(mixerChannels[k]) != testValues[k]) return 1;
    }
    for (int k = 0; k < mixerChannelCount; ++k) writeMixer(mixerChannels[k], kept[k]);
    return 0;
}

struct PortPart {
    const char* name;
    int16_t (*check)();
};

constexpr PortPart parts[] = {
    {" Part 1: Initial register read ", initialRegisterRead},
    {" Part 2: Register access disabled ", accessDisabledRead},
    {" Part 3: Readback and compare ", readBackCompare},
    {" Part 4: Index read and test ", indexReadBack},
    {" Part 5: Mixer register test ", mixerWriteRead},
};
constexpr int16_t kPartCount = int16_t(sizeof parts / sizeof parts[0]);

void partText(int16_t step) {
    std::snprintf(harness::messageLine, sizeof harness::messageLine, "%s", parts[step].name);
}

int16_t partCheck(int16_t step) { return parts[step].check(); }

// The code is the part's number.
void failureText(int16_t step) {
    harness::formatFailure(kTestNumber, uint8_t(step + 1), "Card not detected");
}

void prepare() { enableCardPort(); }

// Whatever part 2 left behind, the register file ends enabled.
void cleanUp() { writeRegister(registerAccessEnable, accessEnabled); }

const harness::PassFailTest test{
    .title = title,
    .number = kTestNumber,
    .retries = &t01RetryCounter,
    .stepCount = kPartCount,
    .pollKind = harness::PollKind::Timed,
    .pollTenths = 3,
    .titleStep = harness::kTitleStepIsStep,
    .stepText = partText,
    .check = partCheck,
    .failureText = failureText,
    .prepare = prepare,
    .cleanUp = cleanUp,
};

}  // namespace

console::ActionCode t01PortAddressTest(int16_t passes, int16_t wait) {
    return harness::runPassFail(test, passes, wait);
}

void resetT01State() { console::patchTestNumber(title, kTestNumber, 0); }

constexpr harness::TestDescriptor t01Descriptor{
    .number = kTestNumber,
    .name = "Port address test",
    .bannerTitle = title,
    .passes = 2,
    .entry = t01PortAddressTest,
    .resetState = resetT01State,
    .retries = {&t01RetryCounter},
};

}  // namespace diagnostics
