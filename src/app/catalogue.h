// SPDX-License-Identifier: GPL-2.0-or-later
// The tests of the main menu, in menu order: the one list of tests. Each row is the test unit's
// own descriptor; everything else that goes by test (the menu's titles, the reset of the tests'
// state and retry counters, the start-up check, testmv-sim's list of tests) is derived from it.
#pragma once

#include <cstdint>

#include "console/menu.h"
#include "harness/descriptor.h"

namespace app {

using CatalogueRow = harness::TestDescriptor;

inline constexpr int16_t kCatalogueCount = 17;
extern const CatalogueRow* const testCatalogue[kCatalogueCount];
// The main menu's box ends above the banner rows.
static_assert(kCatalogueCount <= console::kMenuRoom, "the main menu would draw over the banner");

// The tests of the start-up check, run once before the card is initialised, in this order: T01's
// port enable is the run's first card access.
inline constexpr int16_t kStartUpCheckCount = 3;
extern const CatalogueRow* const startUpCheck[kStartUpCheckCount];

// The menu list: the rows' menu titles and a null entry.
const char* const* catalogueTitles();

// Every test's program-wide state and retry counters back to their start values.
void resetTestStates();

}  // namespace app
