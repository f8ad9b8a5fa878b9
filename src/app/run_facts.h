// SPDX-License-Identifier: GPL-2.0-or-later
// What the run's records for a fleet (the run report, the status file, the system log) tell
// alike: the host and the station, times as ISO 8601 with seconds and zone, and how the run ended.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc.h"
#include "run/clock.h"

namespace app {

// How a run ended.
enum class RunEnd : uint8_t { Running, Deadline, Escape, Signal, TerminalLost };
// "deadline", "escape", "signal", "terminal-lost" ("" while running).
const char* runEndWord(RunEnd end);

inline constexpr size_t kLongestStation = 64;

// TESTMV_STATION: a free tag (station, slot, card serial) of 1 to 64 printable ASCII characters.
// False and the reason otherwise.
bool parseStation(const char* text, std::string& station, std::string& why);

// This computer's name ("" when it has none).
std::string hostName();

// The card the run tested, as every record names it: "hardware", "simulated", or "none" (a
// simulated machine with no card fitted). A collector must not take a simulated run for a card's.
const char* cardKind(const platform::MachineFacts& machine);

// A port as the records write it: "2A0".
std::string hexPort(uint16_t port);

// "+01:00", "-05:30", "+00:00".
std::string zoneText(int32_t utcOffsetSeconds);
// "1995-12-21T10:41:07+00:00": the local time of the zone.
std::string isoTime(const platform::WallTime& time);
// The program's clock reading (local time, to the minute) in the zone of offset.
platform::WallTime wallTimeOf(const run::ClockStamp& stamp, int32_t utcOffsetSeconds);

}  // namespace app
