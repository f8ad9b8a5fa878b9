// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/bios_keys.h"

#include <cstdio>
#include <cstring>

namespace devices {
namespace {

// Scan codes of the main block, unshifted and shifted characters on the same key.
struct KeyCap {
    uint8_t scan;
    char plain;
    char shifted;
};
// Each character appears in one entry only, so the order of the rows doesn't affect a lookup;
// space has the same character in both columns.
constexpr KeyCap kKeyCaps[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'}, {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'}, {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'}, {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'}, {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'}, {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'}, {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'}, {0x39, ' ', ' '},
};

struct NamedKey {
    const char* name;
    uint16_t code;
};
using namespace platform;
// Searched both ways, by name and by code, so a key added here works in both directions; if two
// rows shared a code, the first would give the name.
constexpr NamedKey kNamedKeys[] = {
    {"Esc", KeyEsc},     {"Enter", KeyEnter}, {"Space", KeySpace}, {"F1", KeyF1},
    {"F2", KeyF2},       {"F3", KeyF3},       {"F4", KeyF4},       {"Up", KeyUp},
    {"Down", KeyDown},   {"Left", KeyLeft},   {"Right", KeyRight}, {"Home", KeyHome},
    {"End", KeyEnd},     {"PgUp", KeyPgUp},   {"PgDn", KeyPgDn},   {"Tab", KeyTab},
    {"Backspace", KeyBackspace},
};

}  // namespace

uint16_t biosKeyForCharacter(char c) {
    for (const KeyCap& cap : kKeyCaps) {
        // Scan code in the high byte, character in the low: 'a' gives 0x1E61 and 'A' 0x1E41, the
        // same key with a different low byte.
        if (cap.plain == c || cap.shifted == c) return uint16_t(cap.scan << 8 | uint8_t(c));
    }
    return 0;
}

// The match is exact, including case, and code is left untouched when the name is unknown.
bool biosKeyForName(const std::string& name, uint16_t& code) {
    for (const NamedKey& key : kNamedKeys) {
        if (name == key.name) {
            code = key.code;
            return true;
        }
    }
    return false;
}

std::string biosKeyName(uint16_t code) {
    for (const NamedKey& key : kNamedKeys) {
        if (key.code == code) return key.name;
    }
    char c = char(code & 0xFF);
    // The whole code must match, not just its low byte: 0x0231 gives "1", but 0x4F31, the same
    // character with another scan code, falls through to hex.
    if (c > 0x20 && c < 0x7F && biosKeyForCharacter(c) == code) return std::string(1, c);
    // Six characters and the terminator take 7 of the 8 bytes.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(code));
    return text;
}

}  // namespace devices
