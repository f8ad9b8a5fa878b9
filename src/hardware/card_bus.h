// SPDX-License-Identifier: GPL-2.0-or-later
// The narrow seam between the hardware card on the host's board and whatever reaches a card:
// one call per bus or kernel operation. Two buses implement it: the Linux one (ioperm, /dev/mem,
// /dev/uioN) and the simulated card behind it, for the tests. The guards stand in front of it
// (hardware_card.h): a bus does what it is told.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/device.h"

namespace hardware {

// What the start-up checks handed over: the port pair, the window megabytes, the lines.
struct Grant {
    uint16_t basePort = 0;         // index port; data port at basePort + 1
    uint16_t windowMegabytes = 0;  // bit m: window megabyte m (platform/card_window.h) may be reached
    uint16_t lines = 0;            // bit n: line n has an open interrupt device
};

class CardBus {
public:
    virtual ~CardBus() = default;

    // Port I/O, one bus cycle each; the 16-bit one puts the low byte at port, the high at port + 1.
    virtual uint8_t in8(uint16_t port) = 0;
    virtual void out8(uint16_t port, uint8_t value) = 0;
    virtual void out16(uint16_t port, uint16_t value) = 0;

    // Physical memory, within one megabyte: 16-bit accesses in ascending order (a byte at an odd
    // end).
    virtual void readPhysical(uint32_t address, uint8_t* data, uint32_t count) = 0;
    virtual void writePhysical(uint32_t address, const uint8_t* data, uint32_t count) = 0;

    // Bit n: line n fired since the last call. A line that fired stays masked by the kernel until
    // enableLine(n); a request that came meanwhile comes again then.
    virtual uint16_t firedLines() = 0;
    virtual void enableLine(int line) = 0;
    // Descriptors that become readable when a line fires (the host waits on them with the
    // terminal); firedLines() takes what made them readable.
    virtual std::vector<int> waitDescriptors() const = 0;

    // True when a line that an access raises is in firedLines() at once and asking is cheap (a
    // card in the same process): the device then asks after every access. Asking the kernel
    // costs a system call; the host asks it at its own pace instead.
    virtual bool linesFollowAccesses() const { return false; }
    // Time-driven behaviour behind the bus (the simulated card's fields), for the board to run.
    virtual uint64_t nextEventNs() const { return devices::kNever; }
    virtual void advanceTo(uint64_t nowNs) { (void)nowNs; }
};

}  // namespace hardware
