// SPDX-License-Identifier: GPL-2.0-or-later
#include "card/i2c.h"

#include "run/card_config.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "platform/pc.h"

namespace card {

uint8_t startPending = 1;

namespace {

// Read-modify-write of register 0x18 with the other six bits kept. The index write, data read
// and word write form one unit that an interrupt handler must not split.
void setLine(uint8_t line, bool high) {
    platform::Pc& pc = platform::pc();
    pc.disableInterrupts();
    pc.outPort(uint16_t(run::cardBasePort + indexPortOffset), i2cLines);
    uint8_t value = pc.inPort(uint16_t(run::cardBasePort + dataPortOffset));
    value = uint8_t((value & ~line) | (high ? line : 0));
    writeRegisterWord(i2cLines, value);
    pc.enableInterrupts();
}

void setClock(bool high) { setLine(i2cLinesClock, high); }
void setData(bool high) { setLine(i2cLinesData, high); }

// The acknowledge sample: bit 0 of register 0x18 while the clock is high. Not evaluated.
uint8_t sampleLines() {
    platform::Pc& pc = platform::pc();
    pc.disableInterrupts();
    pc.outPort(uint16_t(run::cardBasePort + indexPortOffset), i2cLines);
    uint8_t value = pc.inPort(uint16_t(run::cardBasePort + dataPortOffset));
    pc.enableInterrupts();
    return uint8_t(value & i2cLinesClock);
}

void start() {
    setData(true);
    setClock(true);
    setData(false);
    setClock(false);
}

}  // namespace

int16_t i2cSendByte(uint8_t byte) {
    if (startPending) {
        start();
        startPending = 0;
    }
    for (int n = 7; n >= 0; --n) {
        setData(((byte >> n) & 1) != 0);
        setClock(true);
        setClock(false);
    }
    setData(true);
    setClock(true);
    (void)sampleLines();
    setClock(false);
    return 1;
}

void i2cStop() {
    setData(false);
    setClock(true);
    setData(true);
    startPending = 1;
}

void i2cWriteRegister(uint8_t device, uint8_t subaddress, uint8_t value) {
    i2cSendByte(device);
    i2cSendByte(subaddress);
    i2cSendByte(value);
    i2cStop();
}

void resetI2cState() { startPending = 1; }

}  // namespace card
