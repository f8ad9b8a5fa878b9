// SPDX-License-Identifier: GPL-2.0-or-later
// The card's frame buffer window on the bus: the megabyte the window register (0x06) picks,
// decoded whatever the access enable, unless the card is away or its window is dead there; and the
// bus's bulk accesses through it to the frame buffer, with the write masks (0x01 bit 4: only the
// bits of 0x07 in luma, of 0x08 in chroma change). Acquisition reaches the buffer past the window.
#pragma once

#include <cstdint>

#include "devices/moravel_fault_set.h"
#include "devices/moravel_frame_buffer.h"
#include "devices/moravel_registers.h"
#include "platform/card_window.h"

namespace devices {

class MoravelWindow {
public:
    // regs: the card's main register file; faults: the faults in force (the card makes them
    // afresh). Both are read at each access.
    MoravelWindow(MoravelFrameBuffer& frameBuffer, const FaultSet& faults, const uint8_t* regs)
        : frameBuffer_(frameBuffer), f_(faults), regs_(regs) {}

    int megabyte() const { return platform::windowRegisterMegabyte(regs_[moravel_registers::kFrameBufferWindow]); }
    bool claims(uint32_t address) const {
        if (f_.absent || address >= platform::kBusAddressSpace) return false;
        const int m = megabyte();
        return platform::busMegabyte(address) == m && !(f_.windowDead & (1u << m));
    }
    // Where the window's run of addresses ends.
    uint32_t claimEnd() const { return platform::megabyteAddress(megabyte() + 1); }

    // count bytes from address on, as the bus reads or writes them at nowNs: each run inside the
    // window decided once; a read outside it floats high (0xFF), a write there is lost.
    void read(uint32_t address, uint8_t* data, uint32_t count, uint64_t nowNs) const;
    void write(uint32_t address, const uint8_t* data, uint32_t count, uint64_t nowNs);

private:
    MoravelFrameBuffer& frameBuffer_;
    const FaultSet& f_;
    const uint8_t* regs_;
};

}  // namespace devices
