// SPDX-License-Identifier: GPL-2.0-or-later
// T14: the card's audio mixer. The five channels in turn are stepped through a pattern of levels
// (both sides up, right down, a pan from left to right, left up, both down; the microphone only
// the first eight) while a panel shows every channel's level as read back from the mixer.
#pragma once

#include <cstdint>

#include "console/action.h"
#include "harness/descriptor.h"

namespace diagnostics {

inline constexpr int t14ChannelCount = 5;
inline constexpr int t14SweepSteps = 40;
inline constexpr int t14MonoSteps = 8;

struct MixerChannel {
    const char* name;
    uint8_t mixerRegister;
    bool stereo;
    uint8_t startLevel;
};

// In panel and test order.
extern const MixerChannel mixerChannels[t14ChannelCount];
extern const uint8_t levelSweep[t14SweepSteps];

console::ActionCode t14AudioTest(int16_t passes, int16_t wait);

void resetT14State();

// The test's row of the catalogue.
extern const harness::TestDescriptor t14Descriptor;

}  // namespace diagnostics
