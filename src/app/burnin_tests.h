// SPDX-License-Identifier: GPL-2.0-or-later
// TESTMV_BURNIN_TESTS: the tests an unattended burn-in cycles through, as numbers and ranges
// ("1-7,17"), run in catalogue order. The start-up check and the menu stay as they are.
#pragma once

#include <cstdint>
#include <string>

#include "console/action.h"

namespace app {

// Bit n - 1 for test n. The whole catalogue when no list is given.
using TestSet = uint32_t;

// Numbers and ranges of 1 to count, separated by commas, blanks around them allowed. False and
// the reason for an empty list, a word that is no number or range, a number out of range, or a
// range that runs backwards.
bool parseTestList(const char* text, int16_t count, TestSet& tests, std::string& why);

bool listed(TestSet tests, int16_t index);  // index: 0 for test 1

// From a selection the cycle moved to (console::moveSelection's; -1 past either end, as 0),
// the nearest listed test in the direction of the move, wrapping to the first listed one past
// the end. Returns true when it wrapped (the cycle starts over).
bool nextListed(TestSet tests, int16_t count, console::ActionCode direction, int16_t& selection);

}  // namespace app
