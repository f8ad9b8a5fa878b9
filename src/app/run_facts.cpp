// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/run_facts.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>

namespace app {

// Turns facts about a run into the texts its records share: the word for how it ended, the station
// tag, the host name, the kind of card, ports and times. Times travel as Unix seconds plus a zone
// offset; wallTimeOf builds that pair from a clock reading and isoTime prints it as local time
// with zoneText's suffix.
const char* runEndWord(RunEnd end) {
    switch (end) {
    case RunEnd::Deadline: return "deadline";
    case RunEnd::Escape: return "escape";
    case RunEnd::Signal: return "signal";
    case RunEnd::TerminalLost: return "terminal-lost";
    case RunEnd::Running: break;
    }
    return "";
}

bool parseStation(const char* text, std::string& station, std::string& why) {
    const std::string tag = text;
    if (tag.size() > kLongestStation) {
        why = "is longer than " + std::to_string(kLongestStation) + " characters";
        return false;
    }
    for (const char c : tag) {
        // It goes into log lines and file names' neighbours: no control characters, no line ends.
        if (c < 0x20 || c > 0x7E) {
            // Bytes from 0x80 on end up here whether char is signed (negative, below 0x20) or not
            // (above 0x7E).
            why = "holds a character that is no printable ASCII";
            return false;
        }
    }
    // Set only after the checks, so a refused tag leaves the caller's value as it was.
    station = tag;
    return true;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = "";
    if (gethostname(name, sizeof name) != 0) return std::string();
    // gethostname need not terminate a name it had to cut.
    name[HOST_NAME_MAX] = '\0';
    return name;
}

const char* cardKind(const platform::MachineFacts& machine) {
    if (!machine.simulatedCard) return "hardware";
    return machine.simulatedCardPort != 0 ? "simulated" : "none";
}

std::string hexPort(uint16_t port) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", unsigned(port));
    return text;
}

std::string zoneText(int32_t utcOffsetSeconds) {
    const char sign = utcOffsetSeconds < 0 ? '-' : '+';
    // The sign is taken off before dividing: -19800 seconds gives 330 minutes, printed as
    // "-05:30".
    const int32_t minutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", sign, int(minutes / 60 % 100), int(minutes % 60));
    return text;
}

std::string isoTime(const platform::WallTime& time) {
    // Adding the offset first makes gmtime_r yield the zone's local time without consulting the
    // process's own time zone.
    const std::time_t local = std::time_t(time.unixSeconds + time.utcOffsetSeconds);
    std::tm t{};
    gmtime_r(&local, &t);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text + zoneText(time.utcOffsetSeconds);
}

platform::WallTime wallTimeOf(const run::ClockStamp& stamp, int32_t utcOffsetSeconds) {
    std::tm t{};
    // A deadline's year may run past 99 within its century; a clock without a century is 19xx.
    const int century = stamp.century != 0 ? stamp.century : 19;
    // tm_year counts from 1900: century 19 with year 95 gives 95, and with year 103 gives 103,
    // which is 2003.
    t.tm_year = century * 100 + stamp.year - 1900;
    t.tm_mon = stamp.month - 1;
    t.tm_mday = stamp.day;
    t.tm_hour = stamp.hour;
    t.tm_min = stamp.minute;
    platform::WallTime time;
    time.utcOffsetSeconds = utcOffsetSeconds;
    // timegm takes the fields as UTC, so the offset comes off again: 10:41 at +3600 is 09:41 UTC.
    time.unixSeconds = int64_t(timegm(&t)) - utcOffsetSeconds;
    return time;
}

}  // namespace app
