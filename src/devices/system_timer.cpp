// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/system_timer.h"

namespace devices {

uint64_t SystemTimer::tickTimeNs(uint64_t tick) {
    return uint64_t((unsigned __int128)tick * kDivisor * 1000000000u / kInputHz);
}

void SystemTimer::reset(uint64_t nowNs) {
    s_ = SystemTimerState{nowNs, 0, nowNs + tickTimeNs(1)};
}

void SystemTimer::advanceTo(uint64_t nowNs) {
    while (nowNs >= s_.nextTickNs) {
        // The output is a square wave; the PIC latches its rising edge.
        irq_.setIrqLine(kIrqLine, true);
        irq_.setIrqLine(kIrqLine, false);
        ++s_.ticks;
        s_.nextTickNs = s_.originNs + tickTimeNs(s_.ticks + 1);
    }
}

}  // namespace devices
