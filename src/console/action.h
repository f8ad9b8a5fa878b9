// SPDX-License-Identifier: GPL-2.0-or-later
// Action codes: what keys, menus and tests return to steer the run.
#pragma once

#include <cstdint>

namespace console {

using ActionCode = int16_t;

inline constexpr ActionCode ActionExit = 0;      // Esc
inline constexpr ActionCode ActionNext = 1;      // Space, F3, time-out
inline constexpr ActionCode ActionPrevious = 2;  // F4
inline constexpr ActionCode ActionRepeat = 3;    // F2
inline constexpr ActionCode ActionPause = 4;     // F1
inline constexpr ActionCode ActionNone = 5;      // no key, or a key without a meaning

}  // namespace console
