// SPDX-License-Identifier: GPL-2.0-or-later
// Channel 0 of the 8254 timer as the BIOS leaves it: mode 3 (square wave) with divisor 65536,
// 1193182 Hz / 65536 = about 18.2 Hz, its output on IRQ 0.
//
// Modelled: the output's rising edge once a period, on time, counted from reset; ticks that
// passed while nobody looked are all raised, in order, when time is brought up to date.
// Not modelled: the timer's ports 0x40-0x43 (the program never reprograms it; they read as
// unclaimed), other modes and divisors, the count read-back, channels 1 (refresh) and 2 (speaker).
#pragma once

#include <cstdint>

#include "devices/device.h"

namespace devices {

struct SystemTimerState {
    uint64_t originNs = 0;  // the time of reset
    uint64_t ticks = 0;     // edges raised since then
    uint64_t nextTickNs = 0;
};

class SystemTimer final : public PortDevice {
public:
    static constexpr int kIrqLine = 0;
    static constexpr uint64_t kInputHz = 1193182;
    static constexpr uint64_t kDivisor = 65536;

    explicit SystemTimer(IrqLines& irq) : irq_(irq) { reset(0); }
    void reset(uint64_t nowNs);  // counting starts: the first edge one period after nowNs

    // PortDevice: the board maps none of its ports.
    uint8_t readPort(uint16_t) override { return 0xFF; }
    void writePort(uint16_t, uint8_t) override {}
    uint64_t nextEventNs() const override { return s_.nextTickNs; }
    void advanceTo(uint64_t nowNs) override;

    uint64_t ticks() const { return s_.ticks; }
    // When edge number tick (1 the first) comes, counted from reset.
    static uint64_t tickTimeNs(uint64_t tick);

private:
    IrqLines& irq_;
    SystemTimerState s_;
};

}  // namespace devices
