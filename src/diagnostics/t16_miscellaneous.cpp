// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t16_miscellaneous.h"

#include <cstdio>
#include <cstring>

#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "harness/entry.h"
#include "harness/group.h"
#include "harness/protocol.h"
#include "platform/pc.h"

namespace diagnostics {

namespace {

using namespace card;
using console::ActionCode;
using console::screenPos;

// Runs four card checks from a group menu: t16MiscellaneousTest saves the colour key, paints the
// keyed work area and hands the group table to the harness loop, which reaches the checks through
// groupSubTests. The checks for palette skew and interlace save the register they change and write
// it back at the end, while the port address and the sync signals are only read. The trace lines
// and the kept interlace value live at file scope and outlast a call, so resetT16State sets them
// back to their starting values.
constexpr int16_t kTestNumber = 16;

constexpr uint16_t kStepPollTenths = 5;

ActionCode asReturned(ActionCode action) {
    return harness::returnedAction(action);
}

// Zero and negative waits both become 0. Without the test a wait of -1 would convert to 4294967295
// tenths.
uint32_t waitTenths(int16_t tenths) { return tenths > 0 ? uint32_t(tenths) : 0; }

// Row 22 back to the keyed background once the banner is cleared.
void rekeyBannerTitleRow() {
    console::clearWindow(screenPos(console::kBannerTitleRow, 0),
                         screenPos(console::kBannerTitleRow, console::kScreenColumns - 1),
                         t16KeyedArea);
}

// ---- T1601 -----------------------------------------------------------------------------------

constexpr harness::StepTitle kPortTitle{kTestNumber, 1, "Read Port Address"};

// ---- T1602 -----------------------------------------------------------------------------------

constexpr harness::StepTitle kTraceTitle{kTestNumber, 2, "Video & VGA Signals"};
constexpr console::ScreenPos kTraceFrameTopLeft = screenPos(8, 9);
constexpr console::ScreenPos kTraceFrameBottomRight = screenPos(16, 63);
constexpr uint8_t kTraceFirstRow = 9;
constexpr uint8_t kTraceColumn = 12;
constexpr uint32_t kTraceTenths = 100;
// The busy delay's loop body (decrement, compare, branch) in plain instructions an iteration.
constexpr uint32_t kDelayLoopInstructions = 3;

// One character more than the visible length leaves room for the terminating zero, which writeText
// and the memory moves below rely on staying in place.
struct TraceLines {
    char line[t16TraceLineCount][t16TraceLineLength + 1];
};
constexpr TraceLines kTraceLinesAtStart{{
    "Video VSync     :[                               ]",
    "Video VSync Odd :[                               ]",
    "VGA VSync       :[                               ]",
    "VGA HSync       :[                               ]",
}};
// With samples at 19 to 48, the opening bracket is at 17, a blank at 18 and the closing bracket at
// 49. The two checks fail the build if a label is edited to another length there, since shifted
// samples would then overwrite a bracket.
static_assert(kTraceLinesAtStart.line[0][t16TraceFirst - 2] == '[');
static_assert(kTraceLinesAtStart.line[3][t16TraceLineLength - 1] == ']');
// Source bit in register 0x09 of each line.
constexpr uint8_t kTraceSources[t16TraceLineCount] = {syncControlVideoVsync, syncControlVideoVsyncOdd,
                                                      syncControlVgaVsync, syncControlVgaHsync};

// Kept between calls. Only positions 19 to 48 of a line are ever written, so the labels and
// brackets survive from the starting copy.
TraceLines traces = kTraceLinesAtStart;
auto& traceLines = traces.line;

constexpr uint8_t traceRow(int line) { return uint8_t(kTraceFirstRow + 2 * line); }

// Each line's oldest sample drops out at the left; the new one goes in at the right.
void shiftInSample(uint8_t levels) {
    for (int line = t16TraceLineCount - 1; line >= 0; --line) {
        char* trace = traceLines[line];
        // Moves 29 bytes, positions 20 to 48 down to 19 to 47. Source and destination overlap,
        // which memmove allows and memcpy does not.
        std::memmove(trace + t16TraceFirst, trace + t16TraceFirst + 1, t16TraceLast - t16TraceFirst);
        // A set bit is drawn as the upper half block and a clear one as the lower, so a row of
        // samples reads like a scope trace.
        trace[t16TraceLast] = char((levels & kTraceSources[line]) != 0 ? t16TraceHigh : t16TraceLow);
    }
}

// An empty counted loop of 16675 iterations. It sets the sample rate and must stay; its cost is
// charged in one go (about three instructions an iteration) rather than one call an iteration.
void busyDelay() { platform::pc().runInstructions(t16TraceDelayLoops * kDelayLoopInstructions); }

// ---- T1603 -----------------------------------------------------------------------------------

constexpr harness::StepTitle kSkewTitle{kTestNumber, 3, "Palette Skew"};
constexpr console::ScreenPos kSkewBoxCentre = screenPos(10, 56);
constexpr uint8_t kSkewBoxAttribute = 0x75;
constexpr int kSkewCount = 4;

// ---- T1604 -----------------------------------------------------------------------------------

harness::StepTitle interlaceTitle{kTestNumber, 4, "Display Interlace"};
// The whole register as it was before the demonstration. It sits at file scope because the harness
// calls the prepare, program and cleanUp functions without passing it along.
uint8_t keptInterlace = 0;

void keepInterlace() { keptInterlace = readRegister(interlaceControl); }

// Step 0 off, step 1 on.
void programInterlace(int16_t step) {
    const uint8_t on = step == 0 ? 0 : 1;
    // Built from the kept value, not from a fresh read: only the interlace field differs between
    // the steps and the other bits stay as found.
    writeRegister(interlaceControl,
                  uint8_t((keptInterlace & ~interlaceControlOn) | fieldPrep(interlaceControlOn, on)));
    // The width of 3 pads ON to the length of OFF, so both messages cover the same cells and
    // neither leaves a stray character of the other.
    std::snprintf(harness::messageLine, sizeof harness::messageLine, " Display interlace: %3s ",
                  on ? "ON" : "OFF");
}

void restoreInterlace() { writeRegister(interlaceControl, keptInterlace); }

// keepInterlace has to run before the other two functions, because both compute what they write
// from keptInterlace.
const harness::DemonstrationTest interlaceDemonstration{
    .title = interlaceTitle,
    .number = kTestNumber,
    .stepCount = 2,
    .pollKind = harness::PollKind::Timed,
    .pollTenths = kStepPollTenths,
    .titleStep = harness::kTitleAsIs,
    .program = programInterlace,
    .prepare = keepInterlace,
    .cleanUp = restoreInterlace,
};

// ---- Group -----------------------------------------------------------------------------------

constexpr harness::MenuTitle kGroupTitle{kTestNumber, "Miscellaneous"};
// The texts and groupSubTests follow the same order, so an entry that moves must move in both. The
// assertion below counts the functions only; the null pointer marks the end of the texts.
const char* const groupEntries[] = {" Port address read      ", " VGA/Video Signals      ",
                                    " VGA Palette Skew       ", " Display interlace      ", nullptr};
const harness::SubTestEntry groupSubTests[] = {readPortAddressTest, signalTraceTest, paletteSkewTest,
                                               interlaceTest};
constexpr int16_t kGroupCount = 4;
static_assert(sizeof groupSubTests / sizeof groupSubTests[0] == kGroupCount);
const harness::GroupMenu group{kGroupTitle, groupEntries, groupSubTests, kGroupCount};

}  // namespace

// No passes and no pause: the wait bounds the one key wait, F1 simply returns.
ActionCode readPortAddressTest(int16_t, int16_t wait, int16_t) {
    console::showKeyLegend(console::LegendRunning);
    // The register supplies the low byte only and the 2A is fixed text: a reading of 0x0C is shown
    // as 2A0C.
    std::snprintf(harness::messageLine, sizeof harness::messageLine, " Port address is at: 2A%02X ",
                  unsigned(readRegister(portAddressLow)));
    console::showBanner(kPortTitle, harness::messageLine, console::AttrBannerText);
    const ActionCode action = console::keyToAction(console::waitKey(waitTenths(wait)));
    harness::clearBanner();
    rekeyBannerTitleRow();
    return asReturned(action);
}

// The screen shows the samples one loop late: each loop draws the traces, then samples into them.
// The action is set to none only once, so F1 and nothing else after it returns pause.
ActionCode signalTraceTest(int16_t, int16_t, int16_t) {
    ActionCode action = console::ActionNone;
    console::drawFrame(kTraceFrameTopLeft, kTraceFrameBottomRight, kTraceTitle,
                       console::AttrBannerText, console::AttrBannerText);
    for (int line = 0; line < t16TraceLineCount; ++line) {
        // Blanks all 30 sample cells, so that the samples of an earlier run do not show up in this
        // one.
        std::memset(traceLines[line] + t16TraceFirst, ' ', t16TraceLast - t16TraceFirst + 1);
        console::writeText(screenPos(traceRow(line), kTraceColumn), traceLines[line],
                           console::AttrBannerText);
    }

    console::startStopwatch();
    // Ends after 100 tenths, ten seconds, even when no key is pressed.
    while (console::stopwatchExpired(kTraceTenths) == 0) {
        for (int line = 0; line < t16TraceLineCount; ++line) {
            // Starts at column 12 + 19 = 31, so the label is not redrawn. The text runs to the end
            // of the line and therefore repeats the closing bracket.
            console::writeText(screenPos(traceRow(line), uint8_t(kTraceColumn + t16TraceFirst)),
                               traceLines[line] + t16TraceFirst, console::AttrBannerText);
        }
        // One read supplies all four levels, so the samples in a screen column belong to the same
        // moment.
        shiftInSample(readRegister(syncControl) & syncControlLevels);

        bool keyTaken = false;
        const ActionCode key = harness::stepPoll(harness::PollKind::Immediate, 0, &keyTaken);
        if (keyTaken) action = key;

        busyDelay();
        // Pause alone does not stop the trace; another action does. The test stands at the end of
        // the loop, after the sample has been taken and the delay spent.
        if (action != console::ActionNone && action != console::ActionPause) break;
    }
    console::clearWindow(kTraceFrameTopLeft, kTraceFrameBottomRight, t16KeyedArea);
    return asReturned(action);
}

ActionCode paletteSkewTest(int16_t passes, int16_t, int16_t) {
    // Serves both as the base for each step, which replaces only the skew field, and as the value
    // written back at the end. The step function captures its own copy.
    const uint8_t kept = readRegister(displayControl);
    console::showKeyLegend(console::LegendRunning);
    const ActionCode action = harness::demonstrationSteps(
        passes, kSkewCount, harness::PollKind::Timed, kStepPollTenths, [kept](int16_t skew) {
            writeRegister(displayControl, uint8_t((kept & ~displayControlPaletteSkew) |
                                                  fieldPrep(displayControlPaletteSkew, unsigned(skew))));
            std::snprintf(harness::messageLine, sizeof harness::messageLine, " Palette skew: %d ", skew);
            console::drawListBox(harness::messageBoxLines, kSkewBoxCentre, kSkewTitle, kSkewBoxAttribute,
                                 console::BoxCentreOnPosition | console::BoxTextCentred);
        });
    console::clearLastBox(t16KeyedArea);
    // Reached whichever action ended the steps, so the last skew shown does not stay in the card.
    writeRegister(displayControl, kept);
    return asReturned(action);
}

ActionCode interlaceTest(int16_t passes, int16_t, int16_t) {
    // The register is put back through the demonstration's cleanUp, which leaves only the banner's
    // title row to repaint here.
    const ActionCode action = harness::runDemonstration(interlaceDemonstration, passes);
    rekeyBannerTitleRow();
    return action;
}

// The group menu over the keyed work area; the colour key is the card's for the group's whole run.
ActionCode t16MiscellaneousTest(int16_t passes, int16_t wait) {
    const uint8_t keptKey = readRegister(colourKey);
    console::clearLastBox(console::AttrWorkArea);  // the main menu's box
    // The key has to match the background colour in t16KeyedArea: attribute 0x53 has background 5,
    // and the key is 5. Changing one without the other would stop the area from showing the video.
    writeRegister(colourKey, t16ColourKey);
    console::clearWindow(screenPos(1, 0), screenPos(console::kBannerTitleRow, console::kScreenColumns - 1),
                         t16KeyedArea);
    const ActionCode result = harness::groupMenuLoop(group, passes, wait);
    // Written back only after the menu loop has ended, because the sub-tests clear their boxes to
    // the keyed attribute and count on the key still being set.
    writeRegister(colourKey, keptKey);
    return asReturned(result);
}

void resetT16State() {
    traces = kTraceLinesAtStart;
    keptInterlace = 0;
}

constexpr harness::TestDescriptor t16Descriptor{
    .number = kTestNumber,
    .name = "Miscellaneous",
    .bannerTitle = kGroupTitle,
    .passes = 2,
    .entry = t16MiscellaneousTest,
    .resetState = resetT16State,
    .retries = {},
    .group = &group,
};

}  // namespace diagnostics
