// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/clock.h"

#include <cstdio>

#include "platform/pc.h"

namespace run {
namespace {

constexpr uint8_t daysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

ClockStamp clockNow{};  // the reading of the last deadline check

// The clock's year has four digits: after 9999 it reads 0000 (its century byte wraps), and a
// deadline past 9999 would never come. Each wrap seen from one deadline check to the next (the
// century going from 99 to 0) counts the clock's years on by ten thousand.
constexpr int kClockYears = 10000;
int yearsWrapped = 0;
uint8_t lastCentury = 0;  // of the deadline's start, then of each check

// Year with its century, so a deadline past the turn of a century still compares as later.
int fullYear(const ClockStamp& s) { return s.century * 100 + s.year; }

// With the century known, the Gregorian rule (1900 and 2100 have no 29 February, 2000 has);
// a clock without one leaves only the year in its century, and every fourth year leaps.
bool leapYear(int century, int year) {
    if (century == 0) return year % 4 == 0;
    const int full = century * 100 + year;
    return full % 4 == 0 && (full % 100 != 0 || full % 400 == 0);
}

int monthLength(int century, int year, int month) {
    if (month == 2) return leapYear(century, year) ? 29 : 28;
    return daysInMonth[(month - 1) % 12];
}

}  // namespace

uint8_t bcdToBinary(uint8_t bcd) { return uint8_t((bcd >> 4) * 10 + (bcd & 0x0F)); }

void readClock(ClockStamp& stamp) {
    platform::RtcTime time = platform::pc().biosReadRtcTime();
    stamp.minute = bcdToBinary(time.minutes);
    stamp.hour = bcdToBinary(time.hours);
    platform::RtcDate date = platform::pc().biosReadRtcDate();
    stamp.year = bcdToBinary(date.year);
    stamp.month = bcdToBinary(date.month);
    stamp.day = bcdToBinary(date.day);
    stamp.century = bcdToBinary(date.century);
}

void formatStamp(const ClockStamp& stamp, char* text, size_t size) {
    std::snprintf(text, size, "%d/%d/%02d, %02d:%02d", stamp.day, stamp.month, stamp.year,
                  stamp.hour, stamp.minute);
}

ClockStamp addHours(const ClockStamp& start, int16_t hours) {
    ClockStamp s = start;
    if (hours < 0) hours = 0;  // only an upward carry has a meaning
    int h = s.hour + hours;
    if (h <= 23) {
        s.hour = uint8_t(h);
        return s;
    }
    s.hour = uint8_t(h % 24);
    int day = s.day + h / 24;
    int month = s.month < 1 || s.month > 12 ? 1 : s.month;
    int year = s.year;  // may pass 99: the century stays, the full year still counts on
    // Each month carries with its own length, so 31 January + 31 days is 3 March.
    while (day > monthLength(s.century, year, month)) {
        day -= monthLength(s.century, year, month);
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    s.day = uint8_t(day);
    s.month = uint8_t(month);
    s.year = uint8_t(year);
    return s;
}

void computeDeadline(int16_t hours) {
    ClockStamp now{};
    readClock(now);
    deadlineStamp = addHours(now, hours);
    yearsWrapped = 0;
    lastCentury = now.century;
}

int16_t deadlinePassed() {
    readClock(clockNow);
    const ClockStamp& a = clockNow;
    const ClockStamp& d = deadlineStamp;
    if (lastCentury == 99 && a.century == 0) yearsWrapped += kClockYears;
    lastCentury = a.century;
    int fields[2][5] = {{fullYear(a) + yearsWrapped, a.month, a.day, a.hour, a.minute},
                        {fullYear(d), d.month, d.day, d.hour, d.minute}};
    for (int i = 0; i < 5; ++i) {
        if (fields[0][i] != fields[1][i]) return fields[0][i] > fields[1][i] ? 1 : 0;
    }
    return 0;
}

void resetClock() {
    deadlineStamp = {};
    clockNow = {};
    yearsWrapped = 0;
    lastCentury = 0;
}

}  // namespace run
