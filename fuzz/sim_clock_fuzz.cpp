// SPDX-License-Identifier: GPL-2.0-or-later
// testmv-sim's start clock ("YYYY-MM-DD HH:MM[:SS]") with any text: a machine is made only for
// a date and time that exist, and its real-time clock then reads them in packed BCD; every date
// and time from 1900 to 9999 written in that form is taken and read back as written.
//
// Input: a mode byte; mode bit 0 clear: the clock text itself (up to its first NUL); set: seven
// bytes that make a date and time, written in the form (a date that does not exist is refused).
#include <cstdio>
#include <ctime>

#include "fuzz_support.h"

namespace {

struct Reading {
    int year, month, day, hour, minute, second;
};

bool isBcd(uint8_t value) { return (value >> 4) <= 9 && (value & 0x0F) <= 9; }
int fromBcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

int daysIn(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The machine's real-time clock as it reads at once: BCD fields that make a real date.
Reading readRtc(sim::SimMachine& machine) {
    const platform::RtcTime time = machine.biosReadRtcTime();
    const platform::RtcDate date = machine.biosReadRtcDate();
    for (const uint8_t field : {time.hours, time.minutes, time.seconds, date.century, date.year, date.month, date.day})
        FUZZ_CHECK(isBcd(field), "the clock reads %02X, not packed BCD", unsigned(field));
    FUZZ_CHECK(!time.carry && !date.carry, "the clock reads as stopped");
    const Reading r{fromBcd(date.century) * 100 + fromBcd(date.year), fromBcd(date.month), fromBcd(date.day),
                    fromBcd(time.hours), fromBcd(time.minutes), fromBcd(time.seconds)};
    FUZZ_CHECK(r.year >= 1900 && r.month >= 1 && r.month <= 12 && r.day >= 1 && r.day <= daysIn(r.year, r.month) &&
                   r.hour <= 23 && r.minute <= 59 && r.second <= 59,
               "the clock reads %04d-%02d-%02d %02d:%02d:%02d", r.year, r.month, r.day, r.hour, r.minute, r.second);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t mode = in.byte();
    sim::SimConfig config;
    config.keepTrace = false;
    config.cardFitted = false;
    Reading written{};
    bool exists = false;
    if (mode & 1) {
        written.year = 1900 + in.word() % 8100;
        written.month = in.byte() % 13;  // 0: no such month
        written.day = in.byte() % 32;
        written.hour = in.byte() % 25;
        written.minute = in.byte() % 61;
        written.second = in.byte() % 61;
        char text[48];
        const bool withSeconds = !(mode & 2);
        if (withSeconds) {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", written.year, written.month, written.day,
                          written.hour, written.minute, written.second);
        } else {
            written.second = 0;
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", written.year, written.month, written.day,
                          written.hour, written.minute);
        }
        config.clock = text;
        exists = written.month >= 1 && written.month <= 12 && written.day >= 1 &&
                 written.day <= daysIn(written.year, written.month) && written.hour <= 23 && written.minute <= 59 &&
                 written.second <= 59;
    } else {
        config.clock = fuzz::cText(in.rest());
    }

    std::string error;
    std::unique_ptr<sim::SimMachine> machine = sim::SimMachine::create(config, &error);
    if (mode & 1) {
        FUZZ_CHECK((machine != nullptr) == exists, "clock \"%s\" %s", config.clock.c_str(), machine ? "taken" : "refused");
    }
    if (!machine) {
        FUZZ_CHECK(error.find("clock") != std::string::npos, "a refused clock without a word of why: %s", error.c_str());
        return 0;
    }
    platform::installPc(machine.get());
    const Reading r = readRtc(*machine);
    platform::installPc(nullptr);
    if (mode & 1) {
        FUZZ_CHECK(r.year == written.year && r.month == written.month && r.day == written.day && r.hour == written.hour &&
                       r.minute == written.minute && r.second == written.second,
                   "clock \"%s\" reads %04d-%02d-%02d %02d:%02d:%02d", config.clock.c_str(), r.year, r.month, r.day,
                   r.hour, r.minute, r.second);
    }
    return 0;
}
