// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: what testmv decides before anything is drawn (the help, version and usage
// requests), the hours argument as a count, and the burn-in deadline that count gives from any
// start. The deadline is the start plus the hours on the calendar, and deadlinePassed says so
// exactly from the minute after it on.
//
// Input: six bytes for the start (year from 1901 to 2095, month, day, hour, minute, second, each
// taken into its range), then up to four arguments separated by '\n'.
#include <cstring>
#include <ctime>
#include <map>
#include <strings.h>

#include "app/help_text.h"
#include "fuzz_support.h"
#include "run/clock.h"

namespace {

// The start years: three centuries, so the deadline crosses 1900, 2000 and 2100 (leap years by
// the Gregorian rule, the clock giving its century).
constexpr int kFirstYear = 1900;
constexpr int kYears = 300;
constexpr int kMostHours = 32767;

int daysIn(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The hours as the argument gives them: blanks and tabs, a sign, digits; none is 0, a negative
// count 0, and the count stops at 32767.
int hoursOf(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > kMostHours) value = kMostHours;
    }
    return negative ? 0 : int(value);
}

std::string clockText(const std::tm& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::tm at(std::time_t when) {
    std::tm t{};
    gmtime_r(&when, &t);
    return t;
}

fuzz::SharedMachine& sharedMachine() {
    static fuzz::SharedMachine shared(fuzz::lastingMachine());
    return shared;
}

// What testmv does with the arguments when the run itself cannot start (a bad TESTMV_END_WAIT
// stops it after the requests and before anything is drawn).
void checkRequests(const std::vector<std::string>& arguments) {
    const char* information = nullptr;
    bool usage = false;
    for (const std::string& argument : arguments) {
        if (information == nullptr) {
            if (argument == "--help" || argument == "-h") information = app::kHelpText;
            else if (argument == "--version") information = app::kVersionText;
        }
        if (strcasecmp(argument.c_str(), "/h") == 0 || strcasecmp(argument.c_str(), "/?") == 0) usage = true;
    }
    fuzz::WatchedPc& pc = sharedMachine().begin();
    const std::map<std::string, std::string> environment = {{"TESTMV_END_WAIT", "never"}};
    pc.environment = &environment;
    pc.refuseVideo = true;
    std::vector<const char*> argv = {"TESTMV"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    int status = -1;
    try {
        status = app::testmvMain(int(argv.size() - 1), argv.data());
    } catch (const fuzz::VideoStarted&) {
        FUZZ_CHECK(false, "the screen was set up although the run cannot start");
    }
    const std::string& output = pc.output;
    const std::string& errors = pc.errors;
    if (information != nullptr) {
        FUZZ_CHECK(status == 0 && output == information, "a help or version request gave %d", status);
    } else if (usage) {
        FUZZ_CHECK(status == 1 && output == "Usage: TESTMV [ <hours> [ <logfile> ] ]\n", "a usage request gave %d",
                   status);
    } else {
        FUZZ_CHECK(status == 2 && output.empty() && errors.find("TESTMV_END_WAIT") != std::string::npos,
                   "a run that cannot start gave %d", status);
    }
    // Nothing drawn: no write into video memory (B0000-BFFFF), no window cleared.
    for (const fuzz::MemoryWrite& write : pc.writes)
        FUZZ_CHECK(write.linear < 0xB0000 || write.linear > 0xBFFFF, "video memory written at %05X before the run could start",
                   unsigned(write.linear));
    FUZZ_CHECK(pc.scrolls.empty(), "a window cleared before the run could start");
}

void checkDeadline(const std::tm& start, int hours) {
    fuzz::WatchedPc& pc = sharedMachine().begin();
    pc.clock = &start;
    run::computeDeadline(int16_t(hours));
    std::tm startCopy = start;
    const std::time_t startTime = timegm(&startCopy);
    const std::time_t deadline = startTime + std::time_t(hours) * 3600;
    const std::tm d = at(deadline);
    const run::ClockStamp& s = run::deadlineStamp;
    const int year = s.century * 100 + s.year;
    FUZZ_CHECK(year == d.tm_year + 1900 && s.month == d.tm_mon + 1 && s.day == d.tm_mday && s.hour == d.tm_hour &&
                   s.minute == d.tm_min,
               "%s + %d hours: deadline %d-%02d-%02d %02d:%02d (century %d, year %d), expected %s",
               clockText(start).c_str(), hours, year, s.month, s.day, s.hour, s.minute, s.century, s.year,
               clockText(d).c_str());

    // Not passed within its minute, passed from the next one on.
    auto passedAt = [&](std::time_t when) {
        const std::tm now = at(when);
        pc.clock = &now;
        const int16_t passed = run::deadlinePassed();
        pc.clock = nullptr;
        return passed;
    };
    const std::time_t minuteStart = deadline - d.tm_sec;
    FUZZ_CHECK(passedAt(minuteStart) == 0, "passed at the deadline minute's start");
    FUZZ_CHECK(passedAt(minuteStart + 59) == 0, "passed at the deadline minute's end");
    FUZZ_CHECK(passedAt(minuteStart + 60) == 1, "not passed in the minute after the deadline");
    if (hours > 0) FUZZ_CHECK(passedAt(startTime) == 0, "passed at the start");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    std::tm start{};
    start.tm_year = kFirstYear + in.byte() % kYears - 1900;
    start.tm_mon = in.byte() % 12;
    start.tm_mday = in.byte() % daysIn(start.tm_year + 1900, start.tm_mon + 1) + 1;
    start.tm_hour = in.byte() % 24;
    start.tm_min = in.byte() % 60;
    start.tm_sec = in.byte() % 60;
    std::vector<std::string> arguments;
    while (!in.empty() && arguments.size() < 4) arguments.push_back(fuzz::cText(in.until('\n')));

    checkRequests(arguments);

    const std::string first = arguments.empty() ? std::string() : arguments[0];
    const int16_t hours = app::parseHours(first.c_str());
    FUZZ_CHECK(hours == hoursOf(first), "\"%s\" gave %d hours, expected %d", first.c_str(), hours, hoursOf(first));
    checkDeadline(start, hours);
    return 0;
}
