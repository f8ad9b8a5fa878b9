// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/group.h"

#include "console/boxes.h"
#include "console/menu.h"
#include "console/screen.h"
#include "harness/protocol.h"
#include "run/run_record.h"

namespace harness {

// The selection lives outside the loop, so after a sub-test the menu opens again where
// moveSelection() left it.
console::ActionCode groupMenuLoop(const GroupMenu& group, int16_t passes, int16_t wait) {
    console::ActionCode result = console::ActionRepeat;
    int16_t selection = 0;
    for (;;) {
        clearBanner();
        result = console::menuSelect(group.title, group.entries, selection, wait);
        if (result == console::MenuLeft) break;
        // A table whose entries outnumber its sub-tests leaves the group rather than call past them.
        if (selection < 0 || selection >= group.count) break;
        // Start and end enclose the call with no exit between them, so each recorded start gets
        // its end before the result is looked at.
        run::recordSubTestStart(group.entries[selection]);
        result = group.subTests[selection](passes, wait, selection);
        run::recordSubTestEnd();
        if (result == console::ActionExit) break;
        if (console::moveSelection(result, selection, group.count) < 0) break;
    }
    return result;
}

console::ActionCode groupEntry(const GroupMenu& group, int16_t passes, int16_t wait) {
    console::clearLastBox(console::AttrWorkArea);  // the main menu's box
    const console::ActionCode result = groupMenuLoop(group, passes, wait);
    // Leaving the sub-menu by Esc would otherwise reach the caller as ActionExit and end the run;
    // only a group with exitPassesThrough set lets it through. Other results go back unchanged.
    if (result == console::ActionExit && !group.exitPassesThrough) return console::ActionRepeat;
    return result;
}

}  // namespace harness
