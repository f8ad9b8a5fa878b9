// SPDX-License-Identifier: GPL-2.0-or-later
#include "card/card_state.h"

#include "card/card_init.h"
#include "card/frame_buffer.h"
#include "card/i2c.h"
#include "card/irq_probe.h"
#include "card/register_access.h"

namespace card {

// Calls the reset of each card unit in turn, since each keeps its state private to its own file.
void resetCardLayerState() {
    resetRegisterAccessState();
    resetI2cState();
    resetCardInitState();
    resetFrameBufferState();
    resetIrqProbeState();
}

}  // namespace card
