// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t14_audio.h"

#include <cstdio>

#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "console/screen.h"
#include "harness/protocol.h"

namespace diagnostics {

using namespace card;
using console::ActionCode;
using console::screenPos;

// Steps the mixer channels one at a time through levelSweep while a panel shows the levels of the
// whole table. t14AudioTest keeps the registers' values, sets the start levels, then at each step
// writes one level, redraws the panel from what the mixer reads back, and polls. An action other
// than none or pause ends the run early; the kept values are written back on that path too.
const MixerChannel mixerChannels[t14ChannelCount] = {
    {"Master", mixerMaster, true, 0xFF},
    {"Line", mixerLine, true, 0x44},
    {"FM", mixerFm, true, 0x44},
    {"Line2", mixerLine2, true, 0x44},
    {"Mic", mixerMic, false, 0xFF},
};

// The left side is the high half of a byte and the right side the low half, so 0xC2 is loud left
// and quiet right. Each row begins with the value the row before ended on, so the level does not
// jump between rows.
const uint8_t levelSweep[t14SweepSteps] = {
    0x00, 0x22, 0x44, 0x66, 0x88, 0xAA, 0xCC, 0xFF,  // both up
    0xFF, 0xFC, 0xFA, 0xF8, 0xF6, 0xF4, 0xF2, 0xF0,  // right down
    0xF0, 0xC2, 0xA4, 0x86, 0x68, 0x4A, 0x2C, 0x0F,  // pan left to right
    0x0F, 0x2F, 0x4F, 0x6F, 0x8F, 0xAF, 0xCF, 0xFF,  // left up
    0xFF, 0xCC, 0xAA, 0x88, 0x66, 0x44, 0x22, 0x00,  // both down
};

namespace {

constexpr int16_t kTestNumber = 14;

constexpr console::ScreenPos kPanelTopLeft = screenPos(3, 1);
constexpr console::ScreenPos kPanelBottomRight = screenPos(18, 26);
constexpr harness::MenuTitle kPanelTitle{kTestNumber, "Audio"};
constexpr uint8_t kFirstLineRow = 4;
constexpr uint8_t kLabelColumn = 2;
constexpr uint8_t kBarColumn = 13;
constexpr int kBarWidth = 8;
// Both kinds of channel get the same total: 40 steps of 1 tenth, or 8 steps of 5 tenths.
constexpr uint16_t kStereoPollTenths = 1;
constexpr uint16_t kMonoPollTenths = 5;

uint8_t kept[t14ChannelCount] = {};

// Builds label and bar in the same buffer, so the label is written out before the bar overwrites
// it. The label takes 11 characters for a name of up to six, which fills columns 2 to 12, right up
// to the bar.
void drawLine(uint8_t row, const char* name, char side, uint8_t level, uint8_t barAttribute) {
    std::snprintf(harness::messageLine, sizeof harness::messageLine, " %-6s %c: ", name, side);
    console::writeText(screenPos(row, kLabelColumn), harness::messageLine, console::AttrHighlight);
    int n = 0;
    // Level 0 still shows one star because of the <=; level 3 shows four, and 7 or more fills all
    // eight places.
    for (; n <= level && n < kBarWidth; ++n) harness::messageLine[n] = '*';
    // The blanks wipe out stars left by a longer bar.
    for (; n < kBarWidth; ++n) harness::messageLine[n] = ' ';
    harness::messageLine[kBarWidth] = '\0';
    console::writeText(screenPos(row, kBarColumn), harness::messageLine, barAttribute);
}

// Every channel's line(s) from the levels the mixer reads back; the stepped one's bars bright.
void drawPanel(int stepped) {
    // A stereo channel takes two rows and a mono one takes one, so this table fills rows 4 to 12.
    uint8_t row = kFirstLineRow;
    for (int k = 0; k < t14ChannelCount; ++k) {
        const MixerChannel& channel = mixerChannels[k];
        const uint8_t value = readMixer(channel.mixerRegister);
        const uint8_t bar = k == stepped ? console::AttrBannerText : console::AttrHighlight;
        if (channel.stereo) {
            drawLine(row++, channel.name, 'L', fieldGet(mixerLeftLevel, value), bar);
            drawLine(row++, " ", 'R', fieldGet(mixerRightLevel, value), bar);
        } else {
            drawLine(row++, channel.name, ' ', fieldGet(mixerMonoLevel, value), bar);
        }
    }
}

bool goesOn(ActionCode action) { return action == console::ActionNone || action == console::ActionPause; }

}  // namespace

ActionCode t14AudioTest(int16_t passes, int16_t) {
    // This is the result when passes is zero or less and no poll ever sets it.
    ActionCode action = console::ActionRepeat;
    console::clearLastBox(console::AttrWorkArea);
    console::drawFrame(kPanelTopLeft, kPanelBottomRight, kPanelTitle, console::AttrHighlight,
                       console::AttrHighlight);
    // Must come before the first mixer write, or the test's own levels would be put back at the
    // end.
    for (int k = 0; k < t14ChannelCount; ++k) kept[k] = readMixer(mixerChannels[k].mixerRegister);

    for (; passes > 0; --passes) {
        for (const MixerChannel& channel : mixerChannels)
            writeMixer(channel.mixerRegister, channel.startLevel);
        for (int ch = 0; ch < t14ChannelCount; ++ch) {
            const MixerChannel& channel = mixerChannels[ch];
            const int steps = channel.stereo ? t14SweepSteps : t14MonoSteps;
            const uint16_t tenths = channel.stereo ? kStereoPollTenths : kMonoPollTenths;
            for (int s = 0; s < steps; ++s) {
                writeMixer(channel.mixerRegister, levelSweep[s]);
                drawPanel(ch);
                action = harness::stepPoll(harness::PollKind::Timed, tenths);
                if (!goesOn(action)) break;
            }
            // Done before the stop check, so a channel interrupted in mid-sweep also leaves its
            // last test level.
            writeMixer(channel.mixerRegister, channel.startLevel);
            if (!goesOn(action)) break;
        }
        if (!goesOn(action)) break;
    }

    for (int k = 0; k < t14ChannelCount; ++k) writeMixer(mixerChannels[k].mixerRegister, kept[k]);
    return harness::returnedAction(action);
}

void resetT14State() {
    for (uint8_t& value : kept) value = 0;
}

constexpr harness::TestDescriptor t14Descriptor{
    .number = kTestNumber,
    .name = "Audio test",
    .bannerTitle = kPanelTitle,
    .passes = 2,
    .entry = t14AudioTest,
    .resetState = resetT14State,
    .retries = {},
};

}  // namespace diagnostics
