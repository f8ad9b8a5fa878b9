// SPDX-License-Identifier: GPL-2.0-or-later
// Run-wide settings that the tests read.
#pragma once

#include <cstdint>

namespace run {

// How long a pass/fail test shows its failure (tenths of a second): 0 waits for a key, 20 with a log.
inline int16_t failureWait = 0;

}  // namespace run
