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

constexpr CatalogueRow testCatalogue[kCatalogueCount] = {
    {" T01: Port address test ", tests::t01PortAddressTest, 2, tests::resetT01State},
    {" T02: Reg functionality ", tests::t02RegisterFunctionalityTest, 2, tests::resetT02State},
    {" T03: Interrupts test ", tests::t03InterruptsTest, 2, tests::resetT03State},
    {" T04: Framebuffer test ", tests::t04FramebufferTest, 1, tests::resetT04State},
    {" T05: VRAM Write mask ", tests::t05WriteMasksTest, 2, tests::resetT05State},
    {" T06: Video Sync Intr ", tests::t06VsyncInterruptsTest, 160, tests::resetT06State},
    {" T07: Freeze Control ", tests::t07FreezeControlTest, 2, tests::resetT07State},
    {" T08: Input Cropping ", tests::t08InputCroppingTest, 2, tests::resetT08State},
    {" T09: Input Scaling ", tests::t09InputScalingTest, 2, tests::resetT09State},
    {" T10: Input Acquisition ", tests::t10InputAcquisitionTest, 2, tests::resetT10State},
    {" T11: Display control ", tests::t11DisplayControlTest, 2, tests::resetT11State},
    {" T12: X-Y Panning ", tests::t12XyPanningTest, 1, tests::resetT12State},
    {" T13: Zoom test ", tests::t13ZoomTest, 2, tests::resetT13State},
    {" T14: Audio test ", tests::t14AudioTest, 2, tests::resetT14State},
    {" T15: Source test ", tests::t15InputSourceTest, 2, tests::resetT15State},
    {" T16: Miscellaneous ", tests::t16MiscellaneousTest, 2, tests::resetT16State},
    {" T17: Card reset ", tests::t17CardResetTest, 1, tests::resetT17State},
};
static_assert(testCatalogue[kCatalogueCount - 1].passes > 0, "a row is missing");

namespace {

constexpr std::array<const char*, kCatalogueCount + 1> kTitles = [] {
    std::array<const char*, kCatalogueCount + 1> titles{};
    for (int16_t i = 0; i < kCatalogueCount; ++i) titles[i] = testCatalogue[i].title;
    return titles;  // the last stays null
}();

}  // namespace

const char* const* catalogueTitles() { return kTitles.data(); }

void resetTestStates() {
    for (const CatalogueRow& row : testCatalogue) row.resetState();
}

}  // namespace app
