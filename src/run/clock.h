// SPDX-License-Identifier: GPL-2.0-or-later
// The real-time clock as time stamps, and the burn-in deadline.
// A leaf unit (platform only): tests stamp their failures with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace run {

struct ClockStamp {
    uint8_t year;    // within the century; a computed deadline may exceed 99
    uint8_t month;   // 1..12
    uint8_t day;     // 1..31
    uint8_t hour;    // 0..23
    uint8_t minute;  // 0..59
    uint8_t century; // not part of the text; only the deadline comparison uses it
};

inline constexpr size_t kStampTextSize = 32;  // "%d/%d/%02d, %02d:%02d" at its widest, plus room

uint8_t bcdToBinary(uint8_t bcd);
void readClock(ClockStamp& stamp);
// "%d/%d/%02d, %02d:%02d" (day, month, year, hour, minute) into text (size >= kStampTextSize).
void formatStamp(const ClockStamp& stamp, char* text, size_t size);

// start + hours (a negative count adds none), carried through each month's own length; with
// the century known (not 0) leap years follow the Gregorian rule, without it every fourth year.
ClockStamp addHours(const ClockStamp& start, int16_t hours);

inline ClockStamp deadlineStamp{};
void computeDeadline(int16_t hours);  // deadlineStamp: the clock now + hours
int16_t deadlinePassed();

void resetClock();

}  // namespace run
