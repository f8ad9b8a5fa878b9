// SPDX-License-Identifier: GPL-2.0-or-later
// Register file access through the card's index/data port pair, the mixer pair behind 0x80/0x81,
// the port enable, and the freeze handshake on register 0x20.
//
// Every foreground index/data pair runs with interrupts disabled: the interrupt handlers write the
// index port, and one arriving between the index write and the data access would redirect it.
// Interrupts are enabled again after each pair, so callers must not rely on them staying off, and
// handlers use writeRegisterWord and acknowledgeSyncInterrupt only.
#pragma once

#include <cstdint>

#include "card/registers.h"
#include "platform/pc.h"

namespace card {

// Value of register 0x20 as read by the latest freezeVideo (0 until the first).
extern uint8_t savedVideoControl;

void writeRegister(uint8_t index, uint8_t value);
uint8_t readRegister(uint8_t index);
// A 16-bit value over its register pair: low register first, then high, each a writeRegister
// (readRegister) of its own.
void writeRegisterPair(RegisterPair pair, uint16_t value);
uint16_t readRegisterPair(RegisterPair pair);
// One 16-bit bus cycle: index at the index port, value at the data port; no recovery delay.
void writeRegisterWord(uint8_t index, uint8_t value);

void writeMixer(uint8_t index, uint8_t value);
uint8_t readMixer(uint8_t index);

// Reads register index as readRegister does, until (value & mask) == expected, at most `reads`
// times; with KeyboardLook::Yes, a key waiting after a read ends it too (the key stays in the
// buffer). One counted poll: the machine may answer a run of reads at once.
platform::PollResult pollRegister(uint8_t index, uint8_t mask, uint8_t expected, uint32_t reads,
                                  platform::KeyboardLook keyboard);

// The low byte of the base port number to the index port, nothing else.
void enableCardPort();

// Asks the card to freeze acquisition: 0 once it has, 1 after 65536 reads still showing live video
// (register 0x20 keeps the freeze request then).
int16_t freezeVideo();
// Writes back the register 0x20 value that freezeVideo found.
void unfreezeVideo();
// Writes register 0x20 back with a value found earlier by a test that has run acquisition live
// since. A freeze asked for takes effect only at the card's next field and the register reads
// live until then, so a value that freezes is waited for (65536 reads at most, as freezeVideo):
// whoever reads the register next finds acquisition as it was found.
void restoreVideoControl(uint8_t value);
// The wait alone, for register 0x20 just written with value among others.
void awaitVideoControl(uint8_t value);

// The vertical-sync handler's acknowledge: read register 0x09, drop the field enables, set them
// again. Raw port accesses for use inside an interrupt handler (interrupts are already off there).
void acknowledgeSyncInterrupt();

// Number of register 0x20 reads after which freezeVideo gives up.
inline constexpr uint32_t freezePollLimit = 65536;
// Plain instructions between consecutive accesses to the card's ports.
inline constexpr uint32_t recoveryInstructions = 8;

void resetRegisterAccessState();

}  // namespace card
