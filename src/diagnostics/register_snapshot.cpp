// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/register_snapshot.h"

#include <cstring>

namespace diagnostics {

// One byte per probed register, shared between tests, so each save replaces the previous contents.
uint8_t registerSnapshot[card::probedRegisterCount] = {};

void resetRegisterSnapshot() { std::memset(registerSnapshot, 0, sizeof registerSnapshot); }

}  // namespace diagnostics
