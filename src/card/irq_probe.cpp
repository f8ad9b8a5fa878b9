// SPDX-License-Identifier: GPL-2.0-or-later
#include "card/irq_probe.h"

#include "run/card_config.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "platform/bios_data_area.h"
#include "platform/pc.h"

namespace card {

volatile int16_t interruptSeen = 0;

namespace {

// The line being probed, for the handler's end-of-interrupt.
volatile int16_t probeLine = 0;

void probeHandler() {
    platform::Pc& pc = platform::pc();
    interruptSeen = 1;
    if (probeLine >= 8) pc.outPort(slavePicCommand, endOfInterrupt);
    pc.outPort(masterPicCommand, endOfInterrupt);
    writeRegisterWord(irqRequest, irqRequestNone);
}

}  // namespace

int irqLinePosition(int16_t irq) { return platform::cardIrqLinePosition(irq); }

uint8_t picMaskBit(int16_t irq) { return uint8_t(1u << (irq & 7)); }
uint16_t picMaskPort(int16_t irq) { return uint16_t(masterPicMask + ((irq & 8) << 4)); }
uint8_t irqVector(int16_t irq) { return uint8_t(irq < 8 ? irq + 8 : irq + 0x68); }

void selectCardIrq(int16_t irq) {
    int k = irqLinePosition(int16_t(irq & 0x0F));
    if (k >= 0) writeRegisterWord(irqSelect, uint8_t(1u << k));
}

void waitTicks(uint16_t ticks) {
    platform::Pc& pc = platform::pc();
    pc.enableInterrupts();
    const uint16_t start = pc.readWord(platform::kBiosDataSegment, platform::kBiosTickLowOffset);
    for (;;) {
        int16_t moved = int16_t(uint16_t(pc.readWord(platform::kBiosDataSegment, platform::kBiosTickLowOffset) - start));
        int distance = moved < 0 ? -int(moved) : int(moved);
        if (distance >= ticks) return;
    }
}

int16_t probeInterrupt() {
    const int16_t irq = run::cardIrq;
    // Line 0 would take over the timer's vector and stop the tick count the wait relies on.
    if (irqLinePosition(irq) < 0) return 0;

    platform::Pc& pc = platform::pc();
    pc.disableInterrupts();
    probeLine = irq;
    selectCardIrq(irq);
    const uint8_t maskBit = picMaskBit(irq);
    const uint16_t maskPort = picMaskPort(irq);
    const uint8_t vector = irqVector(irq);
    writeRegisterWord(irqRequest, irqRequestNone);
    interruptSeen = 0;
    const platform::InterruptHandler previous = pc.dosGetVector(vector);
    pc.dosSetVector(vector, probeHandler);
    const uint8_t previousMask = pc.inPort(maskPort);
    pc.outPort(maskPort, uint8_t(previousMask & ~maskBit));
    pc.enableInterrupts();

    waitTicks(probeWindowTicks);  // quiet window: the card was told not to interrupt
    // Latched: an interrupt after this point cannot turn a noisy line into a pass.
    const bool quiet = interruptSeen == 0;
    if (!quiet) {
        interruptSeen = 0;
    } else {
        writeRegisterWord(irqRequest, irqRequestRaise);
        waitTicks(probeWindowTicks);
        writeRegisterWord(irqRequest, irqRequestNone);
    }

    // Mask first, so nothing reaches the vector while it is handed back.
    pc.outPort(maskPort, previousMask);
    pc.dosSetVector(vector, previous);
    return (quiet && interruptSeen != 0) ? 1 : 0;
}

void resetIrqProbeState() {
    interruptSeen = 0;
    probeLine = 0;
}

}  // namespace card
