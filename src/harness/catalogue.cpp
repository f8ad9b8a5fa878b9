/*
 * Holds the fixed table that ties each main menu title to the function that runs the test and to
 * its pass count, and derives from it the null-ended list of titles. Both arrays share one order,
 * so an index into the titles is also the index of the row to run. Nothing here runs a test or
 * changes at run time.
 */
#include "harness/catalogue.h"

#include "tests/t01_port_address.h"
#include "tests/t02_register_functionality.h"
#include "tests/t03_interrupts.h"
#include "tests/t04_framebuffer.h"
#include "tests/t05_write_masks.h"
#include "tests/t06_vsync_interrupts.h"
#include "tests/t07_freeze_control.h"
#include "tests/t08_input_cropping.h"
#include "tests/t09_input_scaling.h"
#include "tests/t10_input_acquisition.h"
#include "tests/t11_display_control.h"
#include "tests/t12_xy_panning.h"
#include "tests/t13_zoom.h"
#include "tests/t14_audio.h"
#include "tests/t15_input_source.h"
#include "tests/t16_miscellaneous.h"
#include "tests/t17_card_reset.h"

namespace harness {

// The position in the table is what ties a choice to a test, so moving a row renumbers the menu
// without changing the digits in its title. Pass counts are 1 or 2 except for T06, which gets 160.
const CatalogueRow testCatalogue[kCatalogueCount] = {
    {" T01: Port address test ", tests::t01PortAddressTest, 2},
    {" T02: Reg functionality ", tests::t02RegisterFunctionalityTest, 2},
    {" T03: Interrupts test ", tests::t03InterruptsTest, 2},
    {" T04: Framebuffer test ", tests::t04FramebufferTest, 1},
    {" T05: VRAM Write mask ", tests::t05WriteMasksTest, 2},
    {" T06: Video Sync Intr ", tests::t06VsyncInterruptsTest, 160},
    {" T07: Freeze Control ", tests::t07FreezeControlTest, 2},
    {" T08: Input Cropping ", tests::t08InputCroppingTest, 2},
    {" T09: Input Scaling ", tests::t09InputScalingTest, 2},
    {" T10: Input Acquisition ", tests::inputAcquisitionTest, 2},
    {" T11: Display control ", tests::displayControlTest, 2},
    {" T12: X-Y Panning ", tests::panningTest, 1},
    {" T13: Zoom test ", tests::zoomTest, 2},
    {" T14: Audio test ", tests::audioTest, 2},
    {" T15: Source test ", tests::t15InputSourceTest, 2},
    {" T16: Miscellaneous ", tests::miscellaneousTest, 2},
    {" T17: Card reset ", tests::cardResetTest, 1},
};

// The pointers are taken from the rows above, so a changed title needs no second edit. A new row
// does need its own element here: with the count raised and no element added, the null would come
// one place early and hide the last test.
const char* const catalogueTitles[kCatalogueCount + 1] = {
    testCatalogue[0].title,  testCatalogue[1].title,  testCatalogue[2].title,
    testCatalogue[3].title,  testCatalogue[4].title,  testCatalogue[5].title,
    testCatalogue[6].title,  testCatalogue[7].title,  testCatalogue[8].title,
    testCatalogue[9].title,  testCatalogue[10].title, testCatalogue[11].title,
    testCatalogue[12].title, testCatalogue[13].title, testCatalogue[14].title,
    testCatalogue[15].title, testCatalogue[16].title, nullptr,
};

}  // namespace harness
