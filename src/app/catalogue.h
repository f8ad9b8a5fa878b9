// The seventeen tests of the main menu, in menu order: the one list of tests. Everything else
// that goes by test (the menu's titles, the reset of the tests' own state) is derived from it.
#pragma once

#include <cstdint>

#include "harness/entry.h"

namespace app {

struct CatalogueRow {
    const char* title;
    harness::TestEntry entry;
    int16_t passes;
    void (*resetState)();  // the test's program-wide state back to its start value
};

inline constexpr int16_t kCatalogueCount = 17;
extern const CatalogueRow testCatalogue[kCatalogueCount];

// The menu list: the seventeen titles and a null entry.
const char* const* catalogueTitles();

// Every test's program-wide state back to its start value.
void resetTestStates();

}  // namespace app
