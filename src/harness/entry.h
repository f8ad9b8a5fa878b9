// SPDX-License-Identifier: GPL-2.0-or-later
// The shapes of a test's entry and of a group's sub-test entry, as the menus call them.
#pragma once

#include <cstdint>

#include "console/action.h"

namespace harness {

using TestEntry = console::ActionCode (*)(int16_t passes, int16_t wait);
using SubTestEntry = console::ActionCode (*)(int16_t passes, int16_t wait, int16_t index);

}  // namespace harness
