// BIOS keyboard codes (scan code in the high byte, character in the low byte) for a US layout,
// shared by the host's terminal input and the simulated machine's key script.
#pragma once

#include <cstdint>
#include <string>

namespace devices {

inline constexpr uint16_t kKeyEsc = 0x011B;
inline constexpr uint16_t kKeyBackspace = 0x0E08;
inline constexpr uint16_t kKeyTab = 0x0F09;
inline constexpr uint16_t kKeyEnter = 0x1C0D;
inline constexpr uint16_t kKeySpace = 0x3920;
inline constexpr uint16_t kKeyF1 = 0x3B00;
inline constexpr uint16_t kKeyF2 = 0x3C00;
inline constexpr uint16_t kKeyF3 = 0x3D00;
inline constexpr uint16_t kKeyF4 = 0x3E00;
inline constexpr uint16_t kKeyHome = 0x4700;
inline constexpr uint16_t kKeyUp = 0x4800;
inline constexpr uint16_t kKeyPgUp = 0x4900;
inline constexpr uint16_t kKeyLeft = 0x4B00;
inline constexpr uint16_t kKeyRight = 0x4D00;
inline constexpr uint16_t kKeyEnd = 0x4F00;
inline constexpr uint16_t kKeyDown = 0x5000;
inline constexpr uint16_t kKeyPgDn = 0x5100;

// The BIOS code of a printable ASCII character (0x20..0x7E); 0 for anything else.
uint16_t biosKeyForCharacter(char c);

// Named keys: "Esc", "Enter", "Space", "F1".."F4", "Up", "Down", "Left", "Right", "Home", "End",
// "PgUp", "PgDn", "Tab", "Backspace". False for other names.
bool biosKeyForName(const std::string& name, uint16_t& code);
// The name of a key code: a key name above, the character for printable keys, else "0xHHHH".
std::string biosKeyName(uint16_t code);

}  // namespace devices
