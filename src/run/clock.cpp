#include "run/clock.h"

#include <cstdio>

#include "platform/pc.h"

namespace run {
namespace {

constexpr uint8_t daysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

ClockStamp clockNow{};  // the reading of the last deadline check

int monthLength(int year, int month) {
    if (month == 2) return year % 4 == 0 ? 29 : 28;
    return daysInMonth[(month - 1) % 12];
}

// Year with its century, so a deadline past the turn of a century still compares as later.
int fullYear(const ClockStamp& s) { return s.century * 100 + s.year; }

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

void computeDeadline(int16_t hours) {
    readClock(deadlineStamp);
    ClockStamp& s = deadlineStamp;
    if (hours < 0) hours = 0;  // only an upward carry has a meaning
    int h = s.hour + hours;
    if (h <= 23) {
        s.hour = uint8_t(h);
        return;
    }
    s.hour = uint8_t(h % 24);
    int day = s.day + h / 24;
    int month = s.month < 1 || s.month > 12 ? 1 : s.month;
    int year = s.year;
    // Each month carries with its own length, so 31 January + 31 days is 3 March.
    while (day > monthLength(year, month)) {
        day -= monthLength(year, month);
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    s.day = uint8_t(day);
    s.month = uint8_t(month);
    s.year = uint8_t(year);
}

int16_t deadlinePassed() {
    readClock(clockNow);
    const ClockStamp& a = clockNow;
    const ClockStamp& d = deadlineStamp;
    int fields[2][5] = {{fullYear(a), a.month, a.day, a.hour, a.minute},
                        {fullYear(d), d.month, d.day, d.hour, d.minute}};
    for (int i = 0; i < 5; ++i) {
        if (fields[0][i] != fields[1][i]) return fields[0][i] > fields[1][i] ? 1 : 0;
    }
    return 0;
}

void resetClock() {
    deadlineStamp = {};
    clockNow = {};
}

}  // namespace run
