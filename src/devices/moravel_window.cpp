// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_window.h"

#include <algorithm>

namespace devices {

using namespace moravel_registers;

void MoravelWindow::read(uint32_t address, uint8_t* data, uint32_t count, uint64_t nowNs) const {
    for (uint32_t i = 0; i < count;) {
        const uint32_t a = address + i;
        // The sum wraps past 32 bits when it comes out below address; such bytes float high like
        // those outside the window. Going on one byte at a time lets an access that starts below
        // the window still enter it.
        if (a < address || !claims(a)) {
            data[i++] = 0xFF;
            continue;
        }
        // At least 1, since a is claimed, so the loop advances. With megabyte 14, 0x20 bytes from
        // 0xEFFFF0 give a span of 0x10, and the rest read 0xFF.
        const uint32_t span = std::min(count - i, claimEnd() - a);
        frameBuffer_.read(platform::megabyteOffset(a), &data[i], span, nowNs);
        i += span;
    }
}

void MoravelWindow::write(uint32_t address, const uint8_t* data, uint32_t count, uint64_t nowNs) {
    // The write masks are the same for the whole access.
    uint8_t laneMask[2] = {0xFF, 0xFF};
    // With the bit clear both lanes keep 0xFF, so every bit may change.
    if (regs_[kWriteMaskControl] & kWriteMasksOn) {
        laneMask[0] = regs_[kLumaWriteMask];
        laneMask[1] = regs_[kChromaWriteMask];
    }
    for (uint32_t i = 0; i < count;) {
        const uint32_t a = address + i;
        if (a < address || !claims(a)) {
            // The lost byte still uses up its place in data, keeping data[i] paired with address +
            // i.
            ++i;
            continue;
        }
        const uint32_t span = std::min(count - i, claimEnd() - a);
        frameBuffer_.write(platform::megabyteOffset(a), &data[i], span, laneMask, nowNs);
        i += span;
    }
}

}  // namespace devices
