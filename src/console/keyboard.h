// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard through the BIOS, time on the BIOS timer tick count, the wait for a key with a
// time-out, the stopwatch, and the mapping of keys to action codes.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "platform/bios_keys.h"

namespace console {

// BIOS key codes (platform/bios_keys.h), by the names the program uses.
using platform::KeyEsc;
using platform::KeyEnter;
using platform::KeySpace;
using platform::KeyF1;
using platform::KeyF2;
using platform::KeyF3;
using platform::KeyF4;
using platform::KeyHome;
using platform::KeyUp;
using platform::KeyPgUp;
using platform::KeyEnd;
using platform::KeyDown;
using platform::KeyPgDn;
// No key before the time-out; keyPeek also gives it for a waiting key whose code is 0.
inline constexpr uint16_t KeyTimeout = 0xFFFF;

// Tenths of a second to timer ticks at 18.2 Hz, rounded down.
uint32_t tenthsToTicks(uint32_t tenths);

// 0 when no key waits; otherwise the waiting key (left in the buffer), KeyTimeout for code 0.
uint16_t keyPeek();
// Takes the next key from the buffer, waiting without limit.
uint16_t keyRead();
// The key pressed (taken from the buffer) or KeyTimeout once tenths have passed; 0 waits forever.
uint16_t waitKey(uint32_t tenths);

void startStopwatch();
// 1 when more than tenths have passed since the stopwatch was started (and starts it again).
int16_t stopwatchExpired(uint32_t tenths);

ActionCode keyToAction(uint16_t key);

void resetKeyboardState();

}  // namespace console
