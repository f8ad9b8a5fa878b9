// SPDX-License-Identifier: GPL-2.0-or-later
// Interrupt line probe: routes the card's interrupt to run::cardIrq, hooks the line's vector,
// unmasks it, and checks that the line stays quiet for 7 ticks and then fires when asked.
#pragma once

#include <cstdint>

#include "platform/card_settings.h"

namespace card {

// The card's lines, as the PC's card settings declare them: position k is bit k of register 0x82.
inline constexpr int irqLineCount = platform::kCardIrqLineCount;
inline constexpr const auto& irqLineList = platform::kCardIrqLines;

// Set by the probe's handler; read from memory at every look.
extern volatile int16_t interruptSeen;

// Position of irq in irqLineList, or -1.
int irqLinePosition(int16_t irq);

// 1 when the card's interrupt arrived on request and none before it; 0 otherwise. A line outside
// irqLineList (0 included) gives 0 with no vector, PIC or card register touched.
int16_t probeInterrupt();
// Routes the card's interrupt to irq (low four bits); writes nothing for a line not in the list.
void selectCardIrq(int16_t irq);

// The line's PIC mask bit, mask port and vector.
uint8_t picMaskBit(int16_t irq);
uint16_t picMaskPort(int16_t irq);
uint8_t irqVector(int16_t irq);

// Waits with interrupts enabled until the BIOS tick word moved by at least ticks.
void waitTicks(uint16_t ticks);
inline constexpr uint16_t probeWindowTicks = 7;  // about 0.38 s

// PIC ports and the end-of-interrupt command.
inline constexpr uint16_t masterPicCommand = 0x20;
inline constexpr uint16_t masterPicMask = 0x21;
inline constexpr uint16_t slavePicCommand = 0xA0;
inline constexpr uint16_t slavePicMask = 0xA1;
inline constexpr uint8_t endOfInterrupt = 0x20;

void resetIrqProbeState();

}  // namespace card
