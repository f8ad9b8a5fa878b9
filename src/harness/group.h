// SPDX-License-Identifier: GPL-2.0-or-later
// The group tests' shape: a sub-menu of sub-tests that runs the chosen one and moves on by the
// action it returns. Each group describes itself with a GroupMenu table.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/entry.h"

namespace harness {

struct GroupMenu {
    const char* title;                  // the sub-menu's title
    const char* const* entries;         // count entries, then nullptr
    const SubTestEntry* subTests;       // the sub-test of each entry (two entries may share one)
    int16_t count;
    bool exitPassesThrough = false;     // Esc in the sub-menu returns ActionExit (ends the run)
};

// Runs the group with the caller's passes and wait (wait is also the sub-menu's auto-select):
// the main menu's box cleared, then the sub-menu loop. Returns the last sub-menu or sub-test
// result; 0 becomes ActionRepeat unless the group lets it through.
console::ActionCode groupEntry(const GroupMenu& group, int16_t passes, int16_t wait);

// The sub-menu loop alone, for a group entry that does more around it: banner rows cleared,
// the sub-menu, the chosen sub-test, the selection moved by its result, until Esc, 0 or a
// move off the list. Returns the last result as it came (0 for Esc).
console::ActionCode groupMenuLoop(const GroupMenu& group, int16_t passes, int16_t wait);

}  // namespace harness
