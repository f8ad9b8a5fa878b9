// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t15_input_source.h"

#include <cstdio>
#include <cstring>

#include "card/card_init.h"
#include "card/frame_buffer.h"
#include "card/i2c.h"
#include "card/pattern.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "console/screen.h"
#include "harness/group.h"
#include "harness/protocol.h"
#include "platform/pc.h"

namespace diagnostics {

// Runs three demonstrations from one sub-menu: switching the input source, switching the input
// format, and stepping four colour controls over a band of colour bars. The first two hand a step
// function and a clean-up function to harness::runDemonstration, while the third runs its own
// loop. Settings go out over I2C, and the clean-up reloads them from the device tables rather than
// from values read beforehand. This array holds each colour control's current level as an index
// into kLevels and kSliders.
uint8_t colourLevelState[t15ColourControlCount] = {1, 1, 1, 1};

namespace {

using namespace card;
using console::ActionCode;
using console::screenPos;

constexpr int16_t kTestNumber = 15;

// ---- T1501 / T1502 ---------------------------------------------------------------------------

constexpr uint16_t kSourcePollTenths = 7;
constexpr uint8_t kSourceValues[] = {inputSource0, inputSource1, inputSource2};
// Counts entries only because each is a single byte.
constexpr int16_t kSourceCount = int16_t(sizeof kSourceValues);

struct Format {
    const char* name;
    uint8_t first;   // sub-address 0x06
    uint8_t second;  // sub-address 0x08
};
constexpr Format kFormats[] = {
    {"PAL", inputFormatPalA, inputFormatPalB},
    {"NTSC", inputFormatNtscA, inputFormatNtscB},
};
constexpr int16_t kFormatCount = int16_t(sizeof kFormats / sizeof kFormats[0]);

// The step number is fixed here, since both demonstrations keep their title as it is while they
// step.
harness::StepTitle sourceTitle{kTestNumber, 1, "Change Source"};
harness::StepTitle formatTitle{kTestNumber, 2, "PAL/NTSC Format"};

// The sub-address doubles as the index into the table, so it must lie within deviceTable8A.
void reloadInput(uint8_t subaddress) {
    i2cWriteRegister(i2cInputDevice, subaddress, deviceTable8A[subaddress]);
}

// Sets the source and leaves the text for this step in harness::messageLine; step must be below
// kSourceCount.
void programSource(int16_t step) {
    i2cWriteRegister(i2cInputDevice, inputSourceSub, kSourceValues[step]);
    std::snprintf(harness::messageLine, sizeof harness::messageLine, " Source %d ", int(step));
}

void restoreSource() { reloadInput(inputSourceSub); }

// A format is a pair of registers, and both are written at every step so that no half of the
// previous format stays behind.
void programFormat(int16_t step) {
    i2cWriteRegister(i2cInputDevice, inputFormatSubA, kFormats[step].first);
    i2cWriteRegister(i2cInputDevice, inputFormatSubB, kFormats[step].second);
    std::snprintf(harness::messageLine, sizeof harness::messageLine, " Input format: %s ",
                  kFormats[step].name);
}

// The source too, although the format steps never change it.
void restoreFormat() {
    reloadInput(inputFormatSubA);
    reloadInput(inputFormatSubB);
    reloadInput(inputSourceSub);
}

const harness::DemonstrationTest sourceTest{
    .title = sourceTitle,
    .number = kTestNumber,
    .stepCount = kSourceCount,
    .pollKind = harness::PollKind::Timed,
    .pollTenths = kSourcePollTenths,
    .titleStep = harness::kTitleAsIs,
    .program = programSource,
    .cleanUp = restoreSource,
};

const harness::DemonstrationTest formatTest{
    .title = formatTitle,
    .number = kTestNumber,
    .stepCount = kFormatCount,
    .pollKind = harness::PollKind::Timed,
    .pollTenths = kSourcePollTenths,
    .titleStep = harness::kTitleAsIs,
    .program = programFormat,
    .cleanUp = restoreFormat,
};

// ---- Colour band -----------------------------------------------------------------------------

struct ColourGroup {
    uint8_t bytes[8];
    // How many times the eight bytes are repeated: 15 repeats give 120 bytes, or 60 pixels.
    int repeats;
};
// Colour bars, four pixels a group, stored exactly as these bytes.
constexpr ColourGroup kBandGroups[] = {
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 15},  // white
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 10},  // black
    {{0x4C, 0x70, 0x4C, 0x70, 0x4C, 0x70, 0x4C, 0x70}, 10},  // red
    {{0x94, 0xA0, 0x94, 0xA0, 0x94, 0xA0, 0x94, 0xE0}, 10},  // green
    {{0xE2, 0x20, 0xE2, 0x20, 0xE2, 0x20, 0xE2, 0x00}, 10},  // yellow
    {{0x1C, 0xD0, 0x1C, 0xD0, 0x1C, 0xD0, 0x1C, 0x30}, 10},  // blue
    {{0x6A, 0x50, 0x6A, 0x50, 0x6A, 0x50, 0x6A, 0x50}, 10},  // magenta
    {{0xB2, 0xD0, 0xB2, 0xD0, 0xB2, 0xD0, 0xB2, 0xA0}, 10},  // cyan
    {{0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00}, 10},  // mid grey
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 15},  // white
};

// Adds up the bytes of one band line at compile time: 110 groups of 8 bytes make 880, or 440
// pixels.
constexpr int bandBytes() {
    int total = 0;
    for (const ColourGroup& group : kBandGroups) total += group.repeats * int(sizeof group.bytes);
    return total;
}
// A change to the groups or their repeats must be matched in t15BandLineFilled, or the build stops
// here.
static_assert(bandBytes() == t15BandLineFilled);
// The last line starts t15BandLines - 1 pitches below the first, and its whole length must still
// fit in the frame buffer.
static_assert(t15BandOffset + uint32_t(t15BandLines - 1) * t15BandPitch + t15BandLineSize <=
              frameBufferSize);

// ---- T1503 -----------------------------------------------------------------------------------

struct ColourControl {
    const char* name;
    uint8_t subaddress;
};
constexpr ColourControl kControls[t15ColourControlCount] = {
    {"Brightness", brightnessSub},
    {"Red", redLevelSub},
    {"Green", greenLevelSub},
    {"Blue", blueLevelSub},
};

constexpr int kLevelCount = 3;
// writeColourControl drops the low two bits, so the device receives 0x00, 0x20 and 0x3F.
constexpr uint8_t kLevels[kLevelCount] = {0x00, 0x80, 0xFF};
// An index, not a level: it selects 0x80 and the slider with its cross in the middle.
constexpr uint8_t kRestingLevel = 1;
// Code page 437: a horizontal line with a cross at the level's place.
constexpr const char* kSliders[kLevelCount] = {
    "\xC5\xC4\xC4\xC4\xC4\xC4\xC4",
    "\xC4\xC4\xC4\xC5\xC4\xC4\xC4",
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC5",
};

constexpr uint16_t kColourPollTenths = 5;
constexpr console::ScreenPos kFrameTopLeft = screenPos(3, 1);
constexpr console::ScreenPos kFrameBottomRight = screenPos(18, 26);
constexpr uint8_t kControlColumn = 2;
// The label printed by colourControlTest takes 13 characters from column 2, so its slider starts
// at column 15 and drawSlider can overwrite just that part.
constexpr uint8_t kSliderColumn = 15;
constexpr harness::StepTitle kColourTitle{kTestNumber, 3, "Colour Control"};

// Every second row: the four controls stand on rows 4, 6, 8 and 10.
constexpr uint8_t controlRow(int control) { return uint8_t(4 + 2 * control); }

void drawSlider(int control, int level, uint8_t attribute) {
    std::snprintf(harness::messageLine, sizeof harness::messageLine, "%-7s", kSliders[level]);
    console::writeText(screenPos(controlRow(control), kSliderColumn), harness::messageLine, attribute);
}

// The control stepped through its three levels, left on the last one's slider; false when the
// poll stopped the test. The control goes back to rest either way.
bool stepControl(int control, ActionCode& action) {
    // Kept apart from action, which the caller needs unchanged for its return value.
    bool stopped = false;
    for (int level = 0; level < kLevelCount; ++level) {
        colourLevelState[control] = uint8_t(level);
        writeColourControl(kControls[control].subaddress, kLevels[level]);
        drawSlider(control, level, console::AttrWorkArea);
        action = harness::stepPoll(harness::PollKind::Timed, kColourPollTenths);
        if (harness::pollStops(action)) {
            stopped = true;
            break;
        }
    }
    // Only the state and the device go back to rest here; the slider on screen is redrawn when the
    // next control starts.
    colourLevelState[control] = kRestingLevel;
    writeColourControl(kControls[control].subaddress, kLevels[kRestingLevel]);
    return !stopped;
}

// ---- Group -----------------------------------------------------------------------------------

const char* const groupEntries[] = {" Source Switching       ", " Source format          ",
                                    " Input Colour           ", nullptr};
// Must stay in the order of groupEntries, and the count given to the group must match.
const harness::SubTestEntry groupSubTests[] = {changeSourceTest, sourceFormatTest,
                                               colourControlTest};
constexpr harness::MenuTitle kGroupTitle{kTestNumber, "Input Source"};
const harness::GroupMenu group{kGroupTitle, groupEntries, groupSubTests, 3};

}  // namespace

// Takes a level on a 0 to 255 scale and sends its upper six bits, so 0xFF goes out as 0x3F.
void writeColourControl(uint8_t subaddress, uint8_t level) {
    i2cWriteRegister(i2cColourDevice, subaddress, uint8_t(level >> 2));
}

// Builds a single line in the PC's data segment and copies it to the card t15BandLines times, over
// a white background. Acquisition should be frozen first, or video could overwrite the picture.
void drawColourBand() {
    fillFrameBuffer(0xFF, 0xFF, 0xFF);

    platform::Pc& pc = platform::pc();
    // Offset of the next group within the data segment; it moves on by 8 bytes each time and ends
    // 880 bytes further.
    uint16_t at = t15BandLineOffset;
    for (const ColourGroup& colour : kBandGroups) {
        for (int n = 0; n < colour.repeats; ++n) {
            pc.writeBlock(pc.dataSegment(), at, colour.bytes, uint16_t(sizeof colour.bytes));
            at = uint16_t(at + sizeof colour.bytes);
        }
    }

    const FarAddress bandLine{pc.dataSegment(), t15BandLineOffset};
    uint32_t address = frameBufferBase() + t15BandOffset;
    for (int line = 0; line < t15BandLines; ++line) {
        // The copy length is t15BandLineSize, not the filled length; bytes beyond the filled part
        // are whatever the buffer already held, zeros after a reset.
        copyToCard(address, bandLine, t15BandLineSize);  // a failed move only spoils the picture
        address += t15BandPitch;
    }
}

ActionCode changeSourceTest(int16_t passes, int16_t, int16_t) {
    return harness::runDemonstration(sourceTest, passes);
}

ActionCode sourceFormatTest(int16_t passes, int16_t, int16_t) {
    return harness::runDemonstration(formatTest, passes);
}

// Puts all four controls at rest, then steps them in turn, each pass running from Brightness to
// Blue. A stopping poll ends both loops through going, and the clean-up below them runs in either
// case.
ActionCode colourControlTest(int16_t passes, int16_t, int16_t) {
    console::showKeyLegend(console::LegendRunning);
    freezeVideo();  // frozen to the end, so nothing captured overwrites the band; a failed freeze is ignored
    drawColourBand();
    console::clearLastBox(console::AttrWorkArea);  // the sub-menu
    console::drawFrame(kFrameTopLeft, kFrameBottomRight, kColourTitle, console::AttrHighlight,
                       console::AttrHighlight);

    // Each control starts from rest on the device, in the state array and on the screen, so the
    // three agree before the first step.
    for (int k = 0; k < t15ColourControlCount; ++k) {
        colourLevelState[k] = kRestingLevel;
        writeColourControl(kControls[k].subaddress, kLevels[kRestingLevel]);
        std::snprintf(harness::messageLine, sizeof harness::messageLine, " %-10s: %-7s ",
                      kControls[k].name, kSliders[kRestingLevel]);
        console::writeText(screenPos(controlRow(k), kControlColumn), harness::messageLine,
                           console::AttrHighlight);
    }

    ActionCode action = console::ActionNone;
    // No control has been stepped yet, so there is no slider to put back.
    int previous = -1;
    bool going = true;
    for (; passes > 0 && going; --passes) {
        for (int i = 0; i < t15ColourControlCount && going; ++i) {
            // stepControl left this slider bright at its last level; by now its state is at rest,
            // so the cross returns to the middle. On a new pass the previous control is Blue, from
            // the end of the last one.
            if (previous >= 0) drawSlider(previous, colourLevelState[previous], console::AttrHighlight);
            previous = i;
            going = stepControl(i, action);
        }
    }

    // Both devices back to their tables, one sub-address at a time.
    for (int n = 0; n < i2cDeviceRegisterCount; ++n) {
        i2cWriteRegister(i2cInputDevice, uint8_t(n), deviceTable8A[n]);
        i2cWriteRegister(i2cColourDevice, uint8_t(n), deviceTable88[n]);
    }
    // Comes after the tables are reloaded, so video resumes with the normal colour settings.
    unfreezeVideo();
    console::clearWindow(kFrameTopLeft, kFrameBottomRight, console::AttrWorkArea);
    harness::clearBanner();
    return harness::returnedAction(action);
}

ActionCode t15InputSourceTest(int16_t passes, int16_t wait) {
    return harness::groupEntry(group, passes, wait);
}

// The levels are always reset, but the band line only when a Pc is installed, as it lies in that
// machine's data segment.
void resetT15State() {
    for (uint8_t& level : colourLevelState) level = kRestingLevel;
    // The band line starts as zeros, as a static buffer does at load.
    if (platform::installedPc != nullptr) {
        static constexpr uint8_t zeros[t15BandLineSize] = {};
        platform::Pc& pc = platform::pc();
        pc.writeBlock(pc.dataSegment(), t15BandLineOffset, zeros, t15BandLineSize);
    }
}

constexpr harness::TestDescriptor t15Descriptor{
    .number = kTestNumber,
    .name = "Source test",
    .bannerTitle = kGroupTitle,
    .passes = 2,
    .entry = t15InputSourceTest,
    .resetState = resetT15State,
    .retries = {},
    .group = &group,
};

}  // namespace diagnostics
