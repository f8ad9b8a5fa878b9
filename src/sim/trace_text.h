// SPDX-License-Identifier: GPL-2.0-or-later
// The text trace: the one place that turns records into lines.
#pragma once

#include <cstdint>
#include <string>

#include "devices/device.h"

namespace sim {

// One record as a line of the text trace: "<seconds> <kind>[ <details>]", the seconds with three
// decimals (milliseconds cut, not rounded), the kind as a word ("reg", "screen", ...), the details
// as the kind writes its fields ("W 20 21", "00 <row text>", "F1", ...); a run of identical reads
// adds its count ("R 20 21 x65536"), the time being the first read's.
std::string traceLine(const devices::TraceRecord& record);
std::string traceTime(uint64_t timeNs);  // the seconds as a line shows them: "12.345"
const char* traceKindName(devices::TraceKind kind);
std::string traceDetails(const devices::TraceRecord& record);

}  // namespace sim
