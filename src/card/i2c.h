// SPDX-License-Identifier: GPL-2.0-or-later
// Software I²C bus master on the two lines of register 0x18: START, bytes MSB first, an
// acknowledge clock per byte (clocked, never evaluated), STOP. Write transfers only.
// No delays: the bus runs at the speed of the port accesses, three per line change.
#pragma once

#include <cstdint>

namespace card {

// 1: the next byte sent opens with START. Set again by every STOP.
extern uint8_t startPending;

// START if pending, eight data bits from bit 7, the acknowledge clock. Always returns 1.
int16_t i2cSendByte(uint8_t byte);
void i2cStop();
// One device register per transfer: START, device, sub-address, value, STOP.
void i2cWriteRegister(uint8_t device, uint8_t subaddress, uint8_t value);

void resetI2cState();

}  // namespace card
