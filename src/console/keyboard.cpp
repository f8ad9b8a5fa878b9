// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/keyboard.h"

#include "console/screen.h"
#include "platform/bios_data_area.h"
#include "platform/pc.h"

namespace console {

namespace {

// One user of the tick count: its start, the last reading and the ticks lost at each midnight.
struct TickClock {
    uint32_t start = 0;
    uint32_t last = 0;
    uint32_t midnightOffset = 0;

    // The last reading starts as the start, so a first reading after midnight counts as a wrap.
    void restart(uint32_t now) {
        start = now;
        last = now;
        midnightOffset = 0;
    }
    uint32_t elapsed(uint32_t now) {
        if (now < last) midnightOffset += last;  // the counter went back to 0 at midnight
        last = now;
        return now + midnightOffset - start;
    }
};

TickClock keyWait;
TickClock stopwatch;

// The caller has interrupts disabled, so the timer cannot change the count between the halves.
uint32_t readTickHalves() {
    platform::Pc& pc = platform::pc();
    const uint16_t low = pc.readWord(platform::kBiosDataSegment, platform::kBiosTickLowOffset);
    const uint16_t high = pc.readWord(platform::kBiosDataSegment, platform::kBiosTickHighOffset);
    return (uint32_t(high) << 16) | low;
}

uint32_t readTickCount() {
    platform::pc().disableInterrupts();
    const uint32_t ticks = readTickHalves();
    platform::pc().enableInterrupts();
    return ticks;
}

}  // namespace

uint32_t tenthsToTicks(uint32_t tenths) {
    const uint64_t ticks = uint64_t(tenths) * 182 / 100;
    return ticks > UINT32_MAX ? UINT32_MAX : uint32_t(ticks);
}

uint16_t keyPeek() {
    uint16_t key = 0;
    if (!platform::pc().biosKeyStatus(key)) return 0;
    return key == 0 ? KeyTimeout : key;
}

uint16_t keyRead() { return platform::pc().biosKeyRead(); }

uint16_t waitKey(uint32_t tenths) {
    if (tenths == 0) {
        keyWait.restart(0);
        return keyRead();
    }
    const uint32_t limit = tenthsToTicks(tenths);
    keyWait.restart(readTickCount());
    // Only the keyboard and the tick count are looked at in here; the keyboard once more after
    // the time ran out, so a key of that last moment is still taken.
    bool timeUp = false;
    bool keyWaiting = false;
    for (;;) {
        if (keyPeek() != 0) {
            keyWaiting = true;
            break;
        }
        if (timeUp) break;
        timeUp = keyWait.elapsed(readTickCount()) > limit;
    }
    return keyWaiting ? keyRead() : KeyTimeout;
}

void startStopwatch() {
    platform::pc().disableInterrupts();
    stopwatch.restart(readTickHalves());
    platform::pc().enableInterrupts();
}

int16_t stopwatchExpired(uint32_t tenths) {
    const uint32_t limit = tenthsToTicks(tenths);
    platform::pc().disableInterrupts();
    const uint32_t now = readTickHalves();
    const bool expired = stopwatch.elapsed(now) > limit;
    if (expired) stopwatch.restart(now);
    platform::pc().enableInterrupts();
    return expired ? 1 : 0;
}

ActionCode keyToAction(uint16_t key) {
    switch (key) {
    case KeyEsc: return ActionExit;
    case KeySpace:
    case KeyF3:
    case KeyTimeout: return ActionNext;
    case KeyF4: return ActionPrevious;
    case KeyF2: return ActionRepeat;
    case KeyF1: return ActionPause;
    default: return ActionNone;
    }
}

void resetKeyboardState() {
    keyWait = TickClock{};
    stopwatch = TickClock{};
}

}  // namespace console
