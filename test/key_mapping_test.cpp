// Terminal keys as curses reports them, turned into the BIOS codes the program reads.
#include "host/terminal.h"

#include <gtest/gtest.h>

#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace {

struct KeyCase {
    const char* what;
    bool functionKey;
    uint32_t code;
    uint16_t bios;
};

const KeyCase kKeys[] = {
    // The keys the program acts on.
    {"Esc", false, 0x1B, 0x011B},
    {"Enter (CR)", false, '\r', 0x1C0D},
    {"Enter (LF)", false, '\n', 0x1C0D},
    {"keypad Enter", true, KEY_ENTER, 0x1C0D},
    {"Space", false, ' ', 0x3920},
    {"F1", true, KEY_F(1), 0x3B00},
    {"F2", true, KEY_F(2), 0x3C00},
    {"F3", true, KEY_F(3), 0x3D00},
    {"F4", true, KEY_F(4), 0x3E00},
    {"F10", true, KEY_F(10), 0x4400},
    {"F11", true, KEY_F(11), 0x8500},
    {"F12", true, KEY_F(12), 0x8600},
    {"Shift+F1", true, KEY_F(13), 0x5400},
    {"Home", true, KEY_HOME, 0x4700},
    {"Home (Find)", true, KEY_FIND, 0x4700},
    {"Up", true, KEY_UP, 0x4800},
    {"PgUp", true, KEY_PPAGE, 0x4900},
    {"Left", true, KEY_LEFT, 0x4B00},
    {"Right", true, KEY_RIGHT, 0x4D00},
    {"End", true, KEY_END, 0x4F00},
    {"End (Select)", true, KEY_SELECT, 0x4F00},
    {"Down", true, KEY_DOWN, 0x5000},
    {"PgDn", true, KEY_NPAGE, 0x5100},
    {"Insert", true, KEY_IC, 0x5200},
    {"Delete", true, KEY_DC, 0x5300},
    {"Tab", false, '\t', 0x0F09},
    {"Shift+Tab", true, KEY_BTAB, 0x0F00},
    {"Backspace (DEL)", false, 0x7F, 0x0E08},
    {"Backspace (BS)", false, 0x08, 0x0E08},
    {"Backspace (key)", true, KEY_BACKSPACE, 0x0E08},
    // Letters and digits with their own scan codes, both cases, and shifted symbols.
    {"a", false, 'a', 0x1E61},
    {"A", false, 'A', 0x1E41},
    {"q", false, 'q', 0x1071},
    {"z", false, 'z', 0x2C7A},
    {"M", false, 'M', 0x324D},
    {"1", false, '1', 0x0231},
    {"9", false, '9', 0x0A39},
    {"0", false, '0', 0x0B30},
    {"!", false, '!', 0x0221},
    {"/", false, '/', 0x352F},
    {"?", false, '?', 0x353F},
    {"~", false, '~', 0x297E},
    // Control characters keep the letter's key.
    {"Ctrl+A", false, 0x01, 0x1E01},
    {"Ctrl+Z", false, 0x1A, 0x2C1A},
    // A character of the code page's upper half arrives as its byte with no scan code.
    {"e acute", false, 0xE9, 0x0082},
    // Nothing the PC keyboard can give: no key at all (a 0 code would read as a waiting key).
    {"snowman", false, 0x2603, 0},
    {"mouse", true, KEY_MOUSE, 0},
    {"resize", true, KEY_RESIZE, 0},
};

TEST(KeyMapping, TerminalKeysToBiosCodes) {
    for (const KeyCase& k : kKeys) {
        EXPECT_EQ(host::biosKeyCode(k.functionKey, k.code), k.bios)
            << k.what << std::hex << " (code 0x" << k.code << ")";
    }
}

// Every printable ASCII character has a key: its code is never 0, carries the character in the
// low byte and a scan code of the main block in the high byte.
TEST(KeyMapping, EveryPrintableCharacterHasAKey) {
    for (uint32_t c = 0x20; c < 0x7F; ++c) {
        const uint16_t bios = host::biosKeyCode(false, c);
        EXPECT_EQ(bios & 0xFF, c) << char(c);
        EXPECT_GE(bios >> 8, 0x02) << char(c);
        EXPECT_LE(bios >> 8, 0x39) << char(c);
    }
}

}  // namespace
