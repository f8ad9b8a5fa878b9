// SPDX-License-Identifier: GPL-2.0-or-later
// The boxed list with a moving highlight that the main menu and the group menus use, and the
// rule by which a caller moves its selection after a test returned an action code.
#pragma once

#include <cstdint>

#include "console/screen.h"

namespace console {

inline constexpr int16_t MenuChosen = 3;  // an entry was chosen; the selection names it
inline constexpr int16_t MenuLeft = 0;    // left with Esc; the selection is -1

inline constexpr ScreenPos kMenuCorner = screenPos(2, 1);
inline constexpr uint8_t kMenuFirstRow = 3;
inline constexpr uint8_t kMenuColumn = 2;
inline constexpr int16_t kMenuPageStep = 5;
// The entries a menu box at kMenuCorner holds with its bottom border above the banner rows.
inline constexpr int16_t kMenuRoom = kBannerTitleRow - kMenuFirstRow - 1;

// entries end with nullptr; timeout in tenths of a second, 0 (or below) for none. A selection
// beyond the list opens on its last entry; a negative one draws the menu and returns at once.
int16_t menuSelect(const char* title, const char* const* entries, int16_t& selection, int16_t timeout);
// Stores and returns the new selection; -1 when the move left the list.
int16_t moveSelection(int16_t action, int16_t& selection, int16_t count);

}  // namespace console
