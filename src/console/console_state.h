// SPDX-License-Identifier: GPL-2.0-or-later
// Puts every piece of the console's program-wide state back to its start value.
#pragma once

namespace console {

void resetConsoleState();

}  // namespace console
