/*
 * Puts the harness and the tests back to their start values through one function that calls each
 * unit's own reset in turn. The state itself stays in those units, and this code only knows whom
 * to call.
 */
#include "harness/harness_state.h"

#include "harness/protocol.h"
#include "tests/register_snapshot.h"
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

// The protocol's texts and stamp, and every test's retry counter and saved state.
void resetHarnessState() {
    resetProtocolState();
    tests::resetRegisterSnapshot();
    // One call a test, in number order. Nothing checks that the list is complete, so a new test
    // with saved state needs its line here; without it, its counters would carry over past a
    // reset.
    tests::resetT01State();
    tests::resetT02State();
    tests::resetT03State();
    tests::resetT04State();
    tests::resetT05State();
    tests::resetT06State();
    tests::resetT07State();
    tests::resetT08State();
    tests::resetT09State();
    tests::resetT10State();
    tests::resetT11State();
    tests::resetT12State();
    tests::resetT13State();
    tests::resetT14State();
    tests::resetT15State();
    tests::resetT16State();
    tests::resetT17State();
}

}  // namespace harness
