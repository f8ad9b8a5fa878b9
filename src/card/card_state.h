// SPDX-License-Identifier: GPL-2.0-or-later
// Program-wide state of the card access layer, put back to its start values at once.
#pragma once

namespace card {

// startPending = 1, savedVideoControl = 0, savedMixerLevels zero, interruptSeen = 0, and the move
// descriptor table laid down afresh before the next move.
void resetCardLayerState();

}  // namespace card
