// SPDX-License-Identifier: GPL-2.0-or-later
// The display adapter's input status register: 0x3DA on a colour adapter, 0x3BA on a
// monochrome one, as a VGA shows it in 80 x 25 text (640 x 400 at 70 Hz, 31.5 kHz lines).
//
// Modelled: bit 0 (display disabled: horizontal or vertical blanking) and bit 3 (vertical
// retrace), derived from the clock alone: 31.778 us lines with 6.356 us of horizontal blanking,
// 449 lines a frame of which 400 are shown, retrace on lines 412 and 413, from time 0.
// Not modelled: the feature control register at the same port (writes are ignored), the reset
// of the attribute controller's flip-flop that a read does, bits 4-5, every other adapter port.
#pragma once

#include <cstdint>

#include "devices/device.h"
#include "platform/text_screen.h"

namespace devices {

class AdapterStatus final : public PortDevice {
public:
    // No state of its own: the bits follow from the time.
    explicit AdapterStatus(const MachineClock& clock) : clock_(clock) {}

    // Where the board maps the register (one port) on an adapter whose ports start at base.
    static constexpr PortRange portsAt(uint16_t adapterBase) {
        return {.base = uint16_t(adapterBase + platform::kStatusRegisterOffset), .count = 1};
    }

    uint8_t readPort(uint16_t) override { return statusAt(clock_.nowNs()); }
    void writePort(uint16_t, uint8_t) override {}

    static uint8_t statusAt(uint64_t nowNs);
    // The first time after nowNs at which the bits may change (a blanking edge; some of them
    // change nothing, inside vertical blanking).
    static uint64_t nextChangeNs(uint64_t nowNs);

private:
    const MachineClock& clock_;
};

}  // namespace devices
