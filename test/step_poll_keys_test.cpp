// SPDX-License-Identifier: GPL-2.0-or-later
// The step poll's keys as every test entry answers them, one table: a row names the entry (its
// catalogue row and sub-test), the keys, the action the entry returns and the steps it showed
// before the key took effect. Every row also holds the entry to no failure: its retry counters
// stay where they started and the bell never rings. What each entry gives back on the way out
// is its own file's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/catalogue.h"
#include "bringup_support.h"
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

namespace {

using namespace console;

// How an entry shows that it ran a step.
struct StepCount {
    const char* textPrefix = nullptr;  // a row-23 text starting with this, or else
    int writtenRegister = -1;          // a write to this register (-2: to any register)
    int writesAStep = 1;               // writes a step makes
    int writesBack = 0;                // writes of the way out, not steps
};

struct Entry {
    const char* name;  // the title's digits: "T0501"
    int16_t test;      // the catalogue's test number
    int16_t passes;
    ActionCode (*run)(int16_t passes, int16_t wait);
    StepCount steps;
    bringup::Boot boot = {};
    const char* keysFirst = "";  // keys before the row's own (a prompt's answer)
};

// clang-format off
const Entry kEntries[] = {
    {"T0501", 5, 2, [](int16_t p, int16_t w) { return diagnostics::maskSweepTest(p, w, 0); },
     {.writtenRegister = 0x08, .writesBack = 1}, {.untilSeconds = 600}},
    {"T0601", 6, 160, [](int16_t p, int16_t w) { return diagnostics::vsyncInterruptTest(p, w, 0); },
     {.textPrefix = "Testing:"}, {.untilSeconds = 3000}},
    {"T0701", 7, 2, [](int16_t p, int16_t w) { return diagnostics::freezeUnfreezeTest(p, w, 0); },
     {.writtenRegister = 0x20, .writesBack = 1}},
    {"T0801", 8, 2, [](int16_t p, int16_t w) { return diagnostics::cropEnableTest(p, w, 0); }, {.textPrefix = ""}},
    {"T0802", 8, 2, [](int16_t p, int16_t w) { return diagnostics::cropInsideOutsideTest(p, w, 1); },
     {.textPrefix = ""}},
    {"T0803", 8, 2, [](int16_t p, int16_t w) { return diagnostics::cropWindowTest(p, w, 2); }, {.textPrefix = ""}},
    {"T0901", 9, 2, [](int16_t p, int16_t w) { return diagnostics::scalingEnableTest(p, w, 0); },
     {.writtenRegister = -2, .writesBack = 1}, {.untilSeconds = 600}},
    {"T0902", 9, 2, [](int16_t p, int16_t w) { return diagnostics::scalingTest(p, w, 1); },
     {.writtenRegister = -2, .writesAStep = 3, .writesBack = 3}, {.untilSeconds = 600}},
    {"T1000", 10, 2, diagnostics::t10InputAcquisitionTest, {.textPrefix = "Acquisition address at"}},
    {"T1101", 11, 2, [](int16_t p, int16_t w) { return diagnostics::displayWindowTest(p, w, 0); },
     {.writtenRegister = 0x41, .writesBack = 1}, {.untilSeconds = 120}},
    {"T1102", 11, 2, [](int16_t p, int16_t w) { return diagnostics::colourKeyingTest(p, w, 1); },
     {.writtenRegister = 0x4E, .writesBack = 1}, {.untilSeconds = 120}},
    {"T1103", 11, 2, [](int16_t p, int16_t w) { return diagnostics::shiftClockTest(p, w, 2); },
     {.writtenRegister = 0x4C, .writesBack = 1}, {.untilSeconds = 120}},
    {"T1200", 12, 1, diagnostics::t12XyPanningTest, {.textPrefix = "Pan at"}},
    {"T1300", 13, 2, diagnostics::t13ZoomTest, {.textPrefix = "Zoom:"}},
    {"T1400", 14, 2, diagnostics::t14AudioTest, {.textPrefix = ""}, {.untilSeconds = 120}},
    {"T1501", 15, 2, [](int16_t p, int16_t w) { return diagnostics::changeSourceTest(p, w, 0); },
     {.textPrefix = "Source"}, {.traceRegs = false, .untilSeconds = 120}},
    {"T1601", 16, 1, [](int16_t p, int16_t w) { return diagnostics::readPortAddressTest(p, w, 0); },
     {.textPrefix = "Port address is at:"}, {.untilSeconds = 300}},
    {"T1602", 16, 1, [](int16_t p, int16_t w) { return diagnostics::signalTraceTest(p, w, 1); },
     {.textPrefix = ""}, {.untilSeconds = 300}},
    // The key after the reset's Space decides.
    {"T1700", 17, 1, diagnostics::t17CardResetTest, {.textPrefix = ""}, {.untilSeconds = 120},
     "wait:0.5 Space wait:0.5 "},
};
// clang-format on

const Entry& entryNamed(const std::string& name) {
    for (const Entry& e : kEntries)
        if (name == e.name) return e;
    ADD_FAILURE() << "no entry " << name;
    return kEntries[0];
}

struct Row {
    const char* entry;
    const char* keys;
    int action;    // what the entry returns (kWaitedForKey: it waits for a key still)
    size_t steps;  // steps shown
    int16_t wait = 20;
};
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.entry << " keys '" << r.keys << "' wait " << r.wait << ": action " << r.action << ", " << r.steps
        << " steps";
}

class StepPollKeys : public bringup::InitialisedCard, public ::testing::WithParamInterface<Row> {
protected:
    size_t stepsShown(const StepCount& count) const {
        size_t n = 0;
        if (count.textPrefix != nullptr) {
            for (const std::string& text : shownOn(23))
                if (!text.empty() && text.rfind(count.textPrefix, 0) == 0) ++n;
            return n;
        }
        for (const devices::TraceRecord& w : trace().regWrites())
            if (count.writtenRegister == -2 || w.index == count.writtenRegister) ++n;
        return n < size_t(count.writesBack) ? 0 : (n - size_t(count.writesBack)) / size_t(count.writesAStep);
    }
};

TEST_P(StepPollKeys, ActionAndStepsShown) {
    const Row& row = GetParam();
    const Entry& entry = entryNamed(row.entry);
    boot(entry.boot);
    script(std::string(entry.keysFirst) + row.keys);
    const harness::TestDescriptor& descriptor = *app::testCatalogue[entry.test - 1];
    ASSERT_EQ(descriptor.number, entry.test);
    EXPECT_EQ(call([&] { return entry.run(entry.passes, row.wait); }), row.action);
    EXPECT_EQ(stepsShown(entry.steps), row.steps);
    for (const harness::RetryCounter* retries : descriptor.retries)
        if (retries != nullptr) {
            EXPECT_EQ(*retries, harness::kRetryStart);
        }
    EXPECT_EQ(m->bells(), 0);
}

constexpr int kWaits = bringup::kWaitedForKey;

// clang-format off
const Row kRows[] = {
    // The key in the fourth value's poll.
    {"T0501", "wait:1.0 Esc", ActionRepeat, 4},
    {"T0501", "wait:1.0 Space", ActionNext, 4},
    {"T0501", "wait:1.0 F3", ActionNext, 4},
    {"T0501", "wait:1.0 F4", ActionPrevious, 4},
    {"T0501", "wait:1.0 F2", ActionRepeat, 4},
    // Half a second: sixteen passes shown.
    {"T0601", "wait:0.5 Esc", ActionRepeat, 16},
    {"T0601", "wait:0.5 Space", ActionNext, 16},
    {"T0601", "wait:0.5 F3", ActionNext, 16},
    {"T0601", "wait:0.5 F4", ActionPrevious, 16},
    {"T0601", "wait:0.5 F2", ActionRepeat, 16},
    {"T0701", "wait:0.2 F2", ActionRepeat, 1},
    {"T0701", "wait:1.6 Esc", ActionRepeat, 3},
    {"T0701", "wait:0.2 Space", ActionNext, 1},
    {"T0701", "wait:0.2 F4", ActionPrevious, 1},
    {"T0701", "wait:0.2 x", ActionNone, 10},
    {"T0701", "wait:0.2 F1 wait:5 F2", ActionNone, 10},  // held until the next key, which is dropped
    {"T0701", "wait:6.6 F1 wait:1 x", ActionPause, 10},  // the last poll's pause is returned
    {"T0801", "wait:0.3 Esc", ActionRepeat, 1},
    {"T0801", "wait:1.6 Space", ActionNext, 3},
    {"T0801", "", ActionNone, 10},
    {"T0802", "wait:0.3 F4", ActionPrevious, 1},
    {"T0802", "wait:0.3 F2", ActionRepeat, 1},
    {"T0802", "wait:0.3 x", ActionNone, 10},
    {"T0803", "wait:5.8 Esc", ActionRepeat, 11},  // in the second pass
    {"T0803", "wait:0.3 F2", ActionRepeat, 1},
    {"T0803", "", ActionNone, 20},
    // The key in the third step's poll.
    {"T0901", "wait:1.8 Esc", ActionRepeat, 3},
    {"T0901", "wait:1.8 Space", ActionNext, 3},
    {"T0901", "wait:1.8 F4", ActionPrevious, 3},
    {"T0901", "wait:1.8 F2", ActionRepeat, 3},
    {"T0901", "wait:1.8 F1 wait:3 x", ActionNone, 10},
    {"T0901", "wait:1.8 a", ActionNone, 10},
    {"T0902", "wait:1.3 Esc", ActionRepeat, 3},
    {"T0902", "wait:1.3 F3", ActionNext, 3},
    {"T0902", "wait:1.3 F4", ActionPrevious, 3},
    {"T0902", "wait:1.3 F2", ActionRepeat, 3},
    {"T0902", "wait:1.3 F1 wait:3 x", ActionNone, 20},
    {"T0902", "wait:1.3 a", ActionNone, 20},
    // A key of the sweep waits for the first step's poll.
    {"T1000", "wait:0.01 Esc", ActionRepeat, 1},
    {"T1000", "wait:0.01 Space", ActionNext, 1},
    {"T1000", "wait:0.01 F3", ActionNext, 1},
    {"T1000", "wait:0.01 F4", ActionPrevious, 1},
    {"T1000", "wait:0.01 F2", ActionRepeat, 1},
    {"T1000", "wait:0.01 x", ActionNone, 32},
    {"T1000", "wait:0.01 F1 idle Esc", ActionNone, 32},
    {"T1101", "Esc", ActionRepeat, 1},
    {"T1101", "Space", ActionNext, 1},
    {"T1101", "x wait:0.2 F3", ActionNext, 2},
    {"T1101", "F4", ActionPrevious, 1},
    {"T1101", "F2", ActionRepeat, 1},
    {"T1101", "x", ActionNone, 32},
    {"T1101", "F1 wait:3 Esc", ActionNone, 32},
    {"T1102", "Esc", ActionRepeat, 1},
    {"T1102", "Space", ActionNext, 1},
    {"T1102", "x wait:0.2 F3", ActionNext, 2},
    {"T1102", "F4", ActionPrevious, 1},
    {"T1102", "F2", ActionRepeat, 1},
    {"T1102", "x", ActionNone, 32},
    {"T1102", "F1 wait:3 Esc", ActionNone, 32},
    {"T1103", "Esc", ActionRepeat, 1},
    {"T1103", "Space", ActionNext, 1},
    {"T1103", "x wait:0.2 F3", ActionNext, 2},
    {"T1103", "F4", ActionPrevious, 1},
    {"T1103", "F2", ActionRepeat, 1},
    {"T1103", "x", ActionNone, 32},
    {"T1103", "F1 wait:3 Esc", ActionNone, 32},
    // A key of the preparation waits for the first step's poll.
    {"T1200", "wait:0.01 Esc", ActionRepeat, 1},
    {"T1200", "wait:0.01 Space", ActionNext, 1},
    {"T1200", "wait:0.01 F3", ActionNext, 1},
    {"T1200", "wait:0.01 F4", ActionPrevious, 1},
    {"T1200", "wait:0.01 F2", ActionRepeat, 1},
    {"T1200", "wait:0.01 x", ActionNone, 64},
    {"T1200", "wait:0.01 F1 idle Esc", ActionNone, 64},
    {"T1300", "wait:0.01 Space", ActionNext, 1},
    {"T1300", "wait:0.01 F3", ActionNext, 1},
    {"T1300", "wait:0.01 F4", ActionPrevious, 1},
    {"T1300", "wait:0.01 F2", ActionRepeat, 1},
    {"T1300", "wait:0.01 x", ActionNone, 8},
    {"T1300", "wait:0.01 F1 idle Esc", ActionNone, 8},
    {"T1400", "Esc", ActionRepeat, 0},
    {"T1400", "Space", ActionNext, 0},
    {"T1400", "wait:6 F3", ActionNext, 0},
    {"T1400", "F4", ActionPrevious, 0},
    {"T1400", "F2", ActionRepeat, 0},
    {"T1400", "wait:19 Esc", ActionRepeat, 0},
    {"T1400", "x", ActionNone, 0},
    {"T1400", "F1 wait:3 Esc", ActionNone, 0},
    {"T1501", "wait:0.3 Esc", ActionRepeat, 1},
    {"T1501", "wait:0.3 Space", ActionNext, 1},
    {"T1501", "wait:0.3 F4", ActionPrevious, 1},
    {"T1501", "wait:1 F2", ActionRepeat, 2},
    {"T1501", "wait:1 F3", ActionNext, 2},
    {"T1501", "wait:0.3 x", ActionNone, 6},
    {"T1501", "wait:0.3 F1 wait:3 Esc", ActionNone, 6},
    {"T1501", "wait:4 F1 wait:1 x", ActionPause, 6},
    // One key wait with no pause handling: F1 returns pause.
    {"T1601", "", kWaits, 1, 0},  // no time limit
    {"T1601", "wait:30 x", ActionNone, 1, 0},
    {"T1601", "wait:1 F1", ActionPause, 1},
    {"T1601", "wait:1 Esc", ActionRepeat, 1},
    {"T1601", "wait:1 F4", ActionPrevious, 1},
    {"T1601", "wait:1 F2", ActionRepeat, 1},
    {"T1601", "", ActionNext, 1},
    // The action is set to none once only: a pause with nothing after it is returned.
    {"T1602", "wait:1 Esc", ActionRepeat, 0},
    {"T1602", "wait:1 Space", ActionNext, 0},
    {"T1602", "wait:1 F4", ActionPrevious, 0},
    {"T1602", "wait:1 F2", ActionRepeat, 0},
    {"T1602", "wait:1 x", ActionNone, 0},
    {"T1602", "wait:1 F1 wait:1 x", ActionPause, 0},
    // The prompt and the reset's message shown.
    {"T1700", "Esc", ActionRepeat, 2},
    {"T1700", "F4", ActionPrevious, 2},
    {"T1700", "F2", ActionRepeat, 2},
    {"T1700", "F1", ActionPause, 2},
    {"T1700", "Space", ActionNext, 2},
    {"T1700", "F3", ActionNext, 2},
    {"T1700", "Enter", ActionNone, 2},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, StepPollKeys, ::testing::ValuesIn(kRows), [](const auto& info) {
    std::string name = std::string(info.param.entry) + "_" + std::to_string(info.index);
    return name;
});

}  // namespace
