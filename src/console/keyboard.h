// The keyboard through the BIOS, time on the BIOS timer tick count, the wait for a key with a
// time-out, the stopwatch, and the mapping of keys to action codes.
#pragma once

#include <cstdint>

#include "console/action.h"

namespace console {

// BIOS key codes: scan code in the high byte, character in the low byte.
inline constexpr uint16_t KeyEsc = 0x011B;
inline constexpr uint16_t KeyEnter = 0x1C0D;
inline constexpr uint16_t KeySpace = 0x3920;
inline constexpr uint16_t KeyF1 = 0x3B00;
inline constexpr uint16_t KeyF2 = 0x3C00;
inline constexpr uint16_t KeyF3 = 0x3D00;
inline constexpr uint16_t KeyF4 = 0x3E00;
inline constexpr uint16_t KeyHome = 0x4700;
inline constexpr uint16_t KeyUp = 0x4800;
inline constexpr uint16_t KeyPgUp = 0x4900;
inline constexpr uint16_t KeyEnd = 0x4F00;
inline constexpr uint16_t KeyDown = 0x5000;
inline constexpr uint16_t KeyPgDn = 0x5100;
// No key before the time-out; keyPeek also gives it for a waiting key whose code is 0.
inline constexpr uint16_t KeyTimeout = 0xFFFF;

inline constexpr uint16_t kBiosTickLowOffset = 0x006C;  // in segment 0040
inline constexpr uint16_t kBiosTickHighOffset = 0x006E;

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
