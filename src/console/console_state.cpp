// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/console_state.h"

#include "console/boxes.h"
#include "console/keyboard.h"
#include "console/screen.h"

namespace console {

// Resets the screen, box and keyboard variables in memory only; the display itself stays
// unchanged.
void resetConsoleState() {
    resetScreenState();
    resetBoxesState();
    resetKeyboardState();
}

}  // namespace console
