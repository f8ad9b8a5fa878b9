// SPDX-License-Identifier: GPL-2.0-or-later
// Where the card is: base port and interrupt line, read once from MORAVEL at start-up.
// A leaf unit (platform only): the card layer and the tests read these values.
#pragma once

#include <cstdint>

namespace run {

inline uint16_t cardBasePort = 0;  // index port; the data port is cardBasePort + 1
inline int16_t cardIrq = 0;        // one of platform::kCardIrqLines; 0 when none was configured

// Result codes: 0 read, 1 variable not set, 2 no drive, 3 no A (port), 4 no or bad I (line).
// A port number that is missing, overflows, lies below 0x100 or is 0xFFFF leaves the port 0.
// pathBuffer (may be null) must hold pathBufferSize bytes; the path is cut to fit.
int16_t readCardConfiguration(char* pathBuffer = nullptr, int pathBufferSize = 0);

void resetCardConfiguration();

}  // namespace run
