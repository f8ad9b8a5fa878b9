// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/catalogue.h"

#include <array>

#include "diagnostics/t01_port_address.h"
#include "diagnostics/t02_register_functionality.h"
#include "diagnostics/t03_interrupts.h"
#include "diagnostics/t04_framebuffer.h"
#include "diagnostics/t05_write_masks.h"
#include "diagnostics/t06_vsync_interrupts.h"
#include "diagnostics/t07_freeze_control.h"
#include "diagnostics/t08_input_cropping.h"
#include "diagnostics/t09_input_scaling.h"
#include "diagnostics/t10_input_acquisition.h"
#include "diagnostics/t11_display_control.h"
#include "diagnostics/t12_xy_panning.h"
#include "diagnostics/t13_zoom.h"
#include "diagnostics/t14_audio.h"
#include "diagnostics/t15_input_source.h"
#include "diagnostics/t16_miscellaneous.h"
#include "diagnostics/t17_card_reset.h"

namespace app {

// Ties the individual test units together: two constant tables point at the descriptors those
// units own, and two functions work from the full table. One function gathers menu titles into a
// null-ended list that is built once and then kept; the other walks the rows to put retry counters
// and test state back to their start. The tables hold pointers, not copies, so a row in both is
// the same object.
constexpr const CatalogueRow* testCatalogue[kCatalogueCount] = {
    &diagnostics::t01Descriptor, &diagnostics::t02Descriptor, &diagnostics::t03Descriptor, &diagnostics::t04Descriptor,
    &diagnostics::t05Descriptor, &diagnostics::t06Descriptor, &diagnostics::t07Descriptor, &diagnostics::t08Descriptor,
    &diagnostics::t09Descriptor, &diagnostics::t10Descriptor, &diagnostics::t11Descriptor, &diagnostics::t12Descriptor,
    &diagnostics::t13Descriptor, &diagnostics::t14Descriptor, &diagnostics::t15Descriptor, &diagnostics::t16Descriptor,
    &diagnostics::t17Descriptor,
};

// These rows are also in testCatalogue, so resetTestStates() reaches their state without walking
// this table.
constexpr const CatalogueRow* startUpCheck[kStartUpCheckCount] = {
    &diagnostics::t01Descriptor,
    &diagnostics::t02Descriptor,
    &diagnostics::t03Descriptor,
};

const char* const* catalogueTitles() {
    // The rows' titles live in the test units, so the list is made on first use.
    static const std::array<const char*, kCatalogueCount + 1> titles = [] {
        // The braces null all 18 slots; the loop fills 0 to 16, leaving slot 16 + 1 as the end
        // mark.
        std::array<const char*, kCatalogueCount + 1> list{};
        for (int16_t i = 0; i < kCatalogueCount; ++i) list[i] = testCatalogue[i]->menuTitle;
        return list;  // the last stays null
    }();
    return titles.data();
}

void resetTestStates() {
    for (const CatalogueRow* row : testCatalogue) {
        // A null slot in retries is skipped, but resetState is called unchecked, so each row must
        // supply one.
        for (harness::RetryCounter* counter : row->retries)
            if (counter != nullptr) *counter = harness::kRetryStart;
        row->resetState();
    }
}

}  // namespace app
