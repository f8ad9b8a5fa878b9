// SPDX-License-Identifier: GPL-2.0-or-later
// A test's descriptor: everything the program knows of one of the seventeen tests, exported by the
// test's own unit, so that adding or changing a test touches that unit and one line of the
// catalogue.
#pragma once

#include <cstdint>

#include "harness/entry.h"
#include "harness/protocol.h"

namespace harness {

inline constexpr int kMostRetryCounters = 2;  // a group whose two sub-tests keep one each

struct TestDescriptor {
    int16_t number;           // 1-17, the digits of both titles
    const char* menuTitle;    // the main menu's entry: " T01: Port address test "
    const char* bannerTitle;  // the test's own title (its step digits patched as it runs), or a
                              // group's sub-menu title
    int16_t passes;           // what the main menu hands the entry
    TestEntry entry;
    void (*resetState)();     // the test's program-wide state back to its start value
    // The test's retry counters (kRetryStart at the start), nullptr where there are fewer.
    RetryCounter* retries[kMostRetryCounters];
};

}  // namespace harness
