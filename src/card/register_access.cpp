// SPDX-License-Identifier: GPL-2.0-or-later
#include "card/register_access.h"

#include "run/card_config.h"
#include "card/registers.h"
#include "platform/pc.h"

namespace card {

// Carries out register accesses through the card's index and data ports, and builds the 16-bit
// pair, mixer and freeze operations on them. Both port numbers are worked out from
// run::cardBasePort at each use, so it must be set before the first access. freezeVideo leaves the
// old register 0x20 value here for unfreezeVideo, which therefore has to come second.
uint8_t savedVideoControl = 0;

namespace {

uint16_t indexPort() { return uint16_t(run::cardBasePort + indexPortOffset); }
uint16_t dataPort() { return uint16_t(run::cardBasePort + dataPortOffset); }

void recoveryDelay() { platform::pc().runInstructions(recoveryInstructions); }

}  // namespace

void writeRegister(uint8_t index, uint8_t value) {
    platform::Pc& pc = platform::pc();
    pc.disableInterrupts();
    pc.outPort(indexPort(), index);
    recoveryDelay();
    pc.outPort(dataPort(), value);
    // This delay runs before interrupts come back on, so a handler's first port access is also
    // kept apart from this one.
    recoveryDelay();
    pc.enableInterrupts();
}

uint8_t readRegister(uint8_t index) {
    platform::Pc& pc = platform::pc();
    pc.disableInterrupts();
    pc.outPort(indexPort(), index);
    recoveryDelay();
    uint8_t value = pc.inPort(dataPort());
    recoveryDelay();
    pc.enableInterrupts();
    return value;
}

void writeRegisterPair(RegisterPair pair, uint16_t value) {
    writeRegister(pair.low, lowByte(value));
    writeRegister(pair.high, highByte(value));
}

uint16_t readRegisterPair(RegisterPair pair) {
    // Separate statements fix the order, low before high; as two arguments of joinPair the reads
    // could run in either order.
    const uint8_t low = readRegister(pair.low);
    const uint8_t high = readRegister(pair.high);
    return joinPair(low, high);
}

void writeRegisterWord(uint8_t index, uint8_t value) {
    // The low byte reaches the index port and the high byte the data port just above it: index
    // 0x20 with value 0x01 goes out as 0x0120.
    platform::pc().outPortWord(indexPort(), uint16_t(index | (value << 8)));
}

void writeMixer(uint8_t index, uint8_t value) {
    writeRegister(mixerIndex, index);
    writeRegister(mixerData, value);
}

uint8_t readMixer(uint8_t index) {
    // The mixer index must stay unchanged until the data access, because interrupts are on again
    // between the two.
    writeRegister(mixerIndex, index);
    return readRegister(mixerData);
}

platform::PollResult pollRegister(uint8_t index, uint8_t mask, uint8_t expected, uint32_t reads,
                                  platform::KeyboardLook keyboard) {
    platform::CountedPoll poll;
    poll.source = platform::CountedPoll::Source::Register;
    poll.indexPort = indexPort();
    poll.dataPort = dataPort();
    poll.index = index;
    poll.recoveryInstructions = recoveryInstructions;
    poll.mask = mask;
    poll.test = platform::CountedPoll::Test::Equal;
    poll.expected = expected;
    poll.bound = reads;
    poll.keyboard = keyboard;
    return platform::pc().countedPoll(poll);
}

void enableCardPort() {
    platform::pc().outPort(indexPort(), uint8_t(run::cardBasePort));
}

int16_t freezeVideo() {
    // A second freeze before unfreezeVideo replaces the saved value with one read after the first
    // request, so the original live setting can be lost.
    savedVideoControl = readRegister(acquisitionControl);
    writeRegister(acquisitionControl, uint8_t(savedVideoControl & ~acquisitionControlLive));
    const platform::PollResult frozen =
        pollRegister(acquisitionControl, acquisitionControlLive, 0, freezePollLimit, platform::KeyboardLook::No);
    return frozen.stop == platform::PollStop::Condition ? 0 : 1;
}

void unfreezeVideo() { writeRegister(acquisitionControl, savedVideoControl); }

void restoreVideoControl(uint8_t value) {
    writeRegister(acquisitionControl, value);
    awaitVideoControl(value);
}

void awaitVideoControl(uint8_t value) {
    // Only a value with bit 0 clear is waited for: 0x03 returns at once, 0x02 polls until bit 0
    // reads 0 or the limit is reached.
    if ((value & acquisitionControlLive) == 0)
        pollRegister(acquisitionControl, acquisitionControlLive, 0, freezePollLimit, platform::KeyboardLook::No);
}

void acknowledgeSyncInterrupt() {
    platform::Pc& pc = platform::pc();
    pc.outPort(indexPort(), syncControl);
    uint8_t value = pc.inPort(dataPort());
    writeRegisterWord(syncControl, uint8_t(value & ~syncControlIrqEnables));
    // Only the enables that were set come back: a read of 0x16 writes 0x14, then 0x02, so a
    // disabled field stays disabled.
    writeRegisterWord(syncControl, uint8_t(value & syncControlIrqEnables));
}

void resetRegisterAccessState() { savedVideoControl = 0; }

}  // namespace card
