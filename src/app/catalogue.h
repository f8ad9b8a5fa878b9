// SPDX-License-Identifier: GPL-2.0-or-later
// The seventeen tests of the main menu, in menu order: the one list of tests. Each row is the
// test unit's own descriptor; everything else that goes by test (the menu's titles, the reset of
// the tests' own state, the start-up check) is derived from it.
#pragma once

#include <cstdint>

#include "harness/descriptor.h"

namespace app {

using CatalogueRow = harness::TestDescriptor;

inline constexpr int16_t kCatalogueCount = 17;
extern const CatalogueRow* const testCatalogue[kCatalogueCount];

// The tests of the start-up check, run once before the card is initialised, in this order: T01's
// port enable is the run's first card access.
inline constexpr int16_t kStartUpCheckCount = 3;
extern const CatalogueRow* const startUpCheck[kStartUpCheckCount];

// The menu list: the seventeen menu titles and a null entry.
const char* const* catalogueTitles();

// Every test's program-wide state back to its start value.
void resetTestStates();

}  // namespace app
