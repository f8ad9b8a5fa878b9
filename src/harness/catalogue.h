// The seventeen tests of the main menu: title, entry and pass count of each, in menu order.
#pragma once

#include <cstdint>

#include "console/action.h"

namespace harness {

using TestEntry = console::ActionCode (*)(int16_t passes, int16_t wait);
using SubTestEntry = console::ActionCode (*)(int16_t passes, int16_t wait, int16_t index);

struct CatalogueRow {
    const char* title;
    TestEntry entry;
    int16_t passes;
};

inline constexpr int16_t kCatalogueCount = 17;
extern const CatalogueRow testCatalogue[kCatalogueCount];
// The menu list: the seventeen titles and a null entry.
extern const char* const catalogueTitles[kCatalogueCount + 1];

}  // namespace harness
