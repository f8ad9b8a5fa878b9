// SPDX-License-Identifier: GPL-2.0-or-later
// Names and characters of BIOS key codes (platform/bios_keys.h), shared by the host's terminal
// input and the simulated machine's key script.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bios_keys.h"

namespace devices {

// The BIOS code of a printable ASCII character (0x20..0x7E); 0 for anything else.
uint16_t biosKeyForCharacter(char c);

// Named keys: "Esc", "Enter", "Space", "F1".."F4", "Up", "Down", "Left", "Right", "Home", "End",
// "PgUp", "PgDn", "Tab", "Backspace". False for other names.
bool biosKeyForName(const std::string& name, uint16_t& code);
// The name of a key code: a key name above, the character for printable keys, else "0xHHHH".
std::string biosKeyName(uint16_t code);

}  // namespace devices
