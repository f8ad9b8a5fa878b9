// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/menu.h"

#include "console/action.h"
#include "console/boxes.h"
#include "console/keyboard.h"

namespace console {

namespace {

// Runs a boxed list with a moving highlight, and works out the next selection after an action
// code. menuSelect draws the box and the legend once, then loops: writeEntry repaints only the
// entries whose highlight changed, waitKey delivers a key, and the switch updates selection, where
// -1 ends the loop. moveSelection uses the same -1 but returns it at the ends of the list, where
// the arrow keys in menuSelect wrap round.
void writeEntry(const char* const* entries, int16_t index, uint8_t attribute) {
    const int row = kMenuFirstRow + index;
    if (row >= kScreenRows) return;
    writeText(screenPos(uint8_t(row), kMenuColumn), entries[index], attribute);
}

}  // namespace

int16_t menuSelect(const char* title, const char* const* entries, int16_t& selection, int16_t timeout) {
    int16_t count = 0;
    if (entries != nullptr) {
        while (entries[count] != nullptr && count < INT16_MAX) ++count;
    }
    // The box corner and writeEntry must agree: a corner at row 2, column 1 puts the first entry
    // at row 3, column 2, just where the highlight is painted.
    drawListBox(entries, kMenuCorner, title, AttrWorkArea, BoxCornerAtPosition | BoxTextLeft);
    showKeyLegend(LegendMenu);
    if (count == 0) {
        selection = -1;
        return MenuLeft;
    }
    if (selection >= count) selection = int16_t(count - 1);

    // No entry has index -1, so the first pass paints the highlight.
    int16_t highlighted = -1;
    uint32_t wait = timeout > 0 ? uint32_t(timeout) : 0;
    bool chosen = false;
    while (!chosen && selection >= 0) {
        if (selection != highlighted) {
            if (highlighted >= 0) writeEntry(entries, highlighted, AttrWorkArea);
            writeEntry(entries, selection, AttrHighlight);
            highlighted = selection;
        }
        switch (waitKey(wait)) {
        case KeyEsc: selection = -1; break;
        case KeyEnter:
        case KeySpace:
        // A time-out chooses the highlighted entry, just as Enter does.
        case KeyTimeout: chosen = true; break;
        case KeyF3:
        case KeyDown: selection = selection + 1 >= count ? 0 : int16_t(selection + 1); break;
        case KeyF4:
        case KeyUp: selection = selection <= 0 ? int16_t(count - 1) : int16_t(selection - 1); break;
        case KeyHome: selection = 0; break;
        case KeyEnd: selection = int16_t(count - 1); break;
        case KeyPgUp: selection = selection < kMenuPageStep ? 0 : int16_t(selection - kMenuPageStep); break;
        case KeyPgDn:
            // Page steps stop at the ends: with 8 entries, 4 + 5 passes the last one and gives 7.
            selection = selection + kMenuPageStep >= count ? int16_t(count - 1)
                                                           : int16_t(selection + kMenuPageStep);
            break;
        default: break;
        }
        // Any key cancels the auto-selection for this display of the menu.
        wait = 0;
    }
    return chosen ? MenuChosen : MenuLeft;
}

int16_t moveSelection(int16_t action, int16_t& selection, int16_t count) {
    switch (action) {
    case ActionExit: selection = -1; break;
    case ActionNext:
    // ActionNone moves on like ActionNext; from entry 3 of 4 entries both give -1.
    case ActionNone: selection = selection + 1 >= count ? int16_t(-1) : int16_t(selection + 1); break;
    case ActionPrevious: selection = selection <= 0 ? int16_t(-1) : int16_t(selection - 1); break;
    default: break;  // repeat, pause: unchanged
    }
    return selection;
}

}  // namespace console
