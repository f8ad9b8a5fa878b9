// SPDX-License-Identifier: GPL-2.0-or-later
// Registers 0x00-0x50 as last saved: the port address test's first read, the register test's
// save area.
#pragma once

#include <cstdint>

#include "card/registers.h"

namespace diagnostics {

extern uint8_t registerSnapshot[card::probedRegisterCount];

void resetRegisterSnapshot();

}  // namespace diagnostics
