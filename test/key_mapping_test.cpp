// Terminal keys as curses reports them, turned into the BIOS codes the program reads.
#include "host/terminal_keys.h"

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

// --- raw terminal bytes, whatever TERM says ---

namespace {

constexpr int64_t kMs = 1000000;

// Bytes that arrive together and then nothing for longer than the escape delay.
std::vector<uint16_t> decodeAlone(const std::string& bytes, bool utf8 = true) {
    host::KeyDecoder decoder(utf8);
    uint16_t out[64];
    int n = decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, out, 64);
    n += decoder.expire(host::KeyDecoder::kEscapeDelayNs, out + n, 64 - n);
    EXPECT_FALSE(decoder.pending()) << bytes;
    return std::vector<uint16_t>(out, out + n);
}

struct SequenceCase {
    const char* what;
    const char* bytes;
    std::vector<uint16_t> keys;
};

using K = std::vector<uint16_t>;
constexpr uint16_t F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, Up = 0x4800, Down = 0x5000,
                   Left = 0x4B00, Right = 0x4D00, Home = 0x4700, End = 0x4F00, PgUp = 0x4900, PgDn = 0x5100,
                   Esc = 0x011B, Enter = 0x1C0D;

const SequenceCase kSequences[] = {
    {"lone Esc", "\x1b", K{Esc}},
    {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", K{F1, F2, F3, F4}},
    {"xterm CSI F1-F4", "\x1b[P\x1b[Q\x1b[R\x1b[S", K{F1, F2, F3, F4}},
    {"xterm F1 with a plain modifier", "\x1b[1;1P", K{F1}},
    {"VT220 F1-F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", K{F1, F2, F3, F4}},
    {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", K{F1, F2, F3, F4, 0x3F00}},
    {"F5-F12", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", K{0x3F00, 0x4000, 0x4400, 0x8500, 0x8600}},
    {"arrows, normal mode", "\x1b[A\x1b[B\x1b[D\x1b[C", K{Up, Down, Left, Right}},
    {"arrows, application mode", "\x1bOA\x1bOB\x1bOD\x1bOC", K{Up, Down, Left, Right}},
    {"Home and End, xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", K{Home, End, Home, End}},
    {"Home and End, VT220 and Linux", "\x1b[1~\x1b[4~", K{Home, End}},
    {"Home and End, rxvt", "\x1b[7~\x1b[8~", K{Home, End}},
    {"PgUp, PgDn, Insert, Delete", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", K{PgUp, PgDn, 0x5200, 0x5300}},
    {"keypad Enter, application mode", "\x1bOM", K{Enter}},
    {"Shift+Tab", "\x1b[Z", K{0x0F00}},
    // Modified function keys are the PC's modified codes, never the plain key.
    {"Shift+F1, xterm", "\x1b[1;2P", K{0x5400}},
    {"Ctrl+F3, xterm", "\x1b[1;5R", K{0x6000}},
    {"Alt+F4, xterm", "\x1b[1;3S", K{0x6B00}},
    {"Shift+F1, old xterm", "\x1bO2P", K{0x5400}},
    {"Shift+F2, VT220 form", "\x1b[12;2~", K{0x5500}},
    {"Shift+F1, rxvt", "\x1b[11$", K{0x5400}},
    {"Ctrl+F1, rxvt", "\x1b[11^", K{0x5E00}},
    {"Shift+F12", "\x1b[24;2~", K{0x8800}},
    // Keys without meaning: one each, never Esc and never a second key.
    {"Alt+x", "\x1bx", K{}},
    {"Alt+x then y", "\x1bxy", K{0x1579}},
    {"Alt+Esc", "\x1b\x1b", K{}},
    {"Alt+Enter", "\x1b\r", K{}},
    {"Alt+[ (cut short)", "\x1b[", K{}},
    {"Alt+O (cut short)", "\x1bO", K{}},
    {"Alt+Up, rxvt", "\x1b\x1b[A", K{}},
    {"Ctrl+Up", "\x1b[1;5A", K{}},
    {"Shift+Right", "\x1b[1;2C", K{}},
    {"Ctrl+Left, rxvt", "\x1bOd", K{}},
    {"Ctrl+Alt+F1", "\x1b[1;7P", K{}},
    {"F13, VT220", "\x1b[25~", K{}},
    {"unknown tilde key", "\x1b[99~", K{}},
    {"unknown final", "\x1b[1;2y", K{}},
    {"private report", "\x1b[?1;2c", K{}},
    {"cursor report with many parameters", "\x1b[12;40;7R", K{}},
    {"mouse report", "\x1b[M !!", K{}},
    {"Alt+e acute", "\x1b\xc3\xa9", K{}},
    {"cut short sequence", "\x1b[1;", K{}},
    // A control byte cuts a sequence short and is its own key.
    {"sequence cut by Enter", "\x1b[1\r", K{Enter}},
    // Characters around sequences.
    {"text and keys", "a\x1bOPb\r", K{0x1E61, F1, 0x3062, Enter}},
    {"e acute in UTF-8", "\xc3\xa9", K{0x0082}},
    {"UTF-8 cut short", "\xc3", K{}},
    {"stray continuation", "\xa9x", K{0x2D78}},
    {"UTF-8 cut by ASCII", "\xe2\x96x", K{0x2D78}},
    {"snowman", "\xe2\x98\x83", K{}},
    {"Ctrl+A, DEL, Tab", "\x01\x7f\t", K{0x1E01, 0x0E08, 0x0F09}},
};

}  // namespace

TEST(KeyDecoder, SequencesOfCommonTerminals) {
    for (const SequenceCase& c : kSequences) {
        EXPECT_EQ(decodeAlone(c.bytes), c.keys) << c.what;
    }
}

// Without a UTF-8 locale a byte beyond ASCII is no key (its meaning depends on a code set we
// do not read), and a sequence is still one key.
TEST(KeyDecoder, BytesBeyondAsciiWithoutUtf8) {
    EXPECT_EQ(decodeAlone("\xe9", false), K{});
    EXPECT_EQ(decodeAlone("\xc3\xa9x", false), K{0x2D78});
    EXPECT_EQ(decodeAlone("\x1b\xe9", false), K{});
    EXPECT_EQ(decodeAlone("\x1bOP", false), K{F1});
}

// Split reads: a sequence may arrive a byte at a time within the delay; an Esc followed by
// nothing for the delay is Esc, and what comes after it is a key of its own.
TEST(KeyDecoder, EscapeDelayTellsLoneEscFromASequence) {
    uint16_t out[8];
    {
        host::KeyDecoder d;
        EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, 0, out, 8), 0);
        EXPECT_TRUE(d.pending());
        EXPECT_EQ(d.deadlineNs(), host::KeyDecoder::kEscapeDelayNs);
        EXPECT_EQ(d.expire(10 * kMs, out, 8), 0);  // not yet
        EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>("O"), 1, 12 * kMs, out, 8), 0);
        ASSERT_EQ(d.feed(reinterpret_cast<const uint8_t*>("P"), 1, 30 * kMs, out, 8), 1);
        EXPECT_EQ(out[0], F1);
        EXPECT_FALSE(d.pending());
    }
    {
        host::KeyDecoder d;
        EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, 0, out, 8), 0);
        EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>("x"), 1, 10 * kMs, out, 8), 0);  // Alt+x
        EXPECT_FALSE(d.pending());
    }
    {
        // Esc, then x well after the delay without an expire in between: still Esc, then x.
        host::KeyDecoder d;
        EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, 0, out, 8), 0);
        ASSERT_EQ(d.feed(reinterpret_cast<const uint8_t*>("x"), 1, 60 * kMs, out, 8), 2);
        EXPECT_EQ(out[0], Esc);
        EXPECT_EQ(out[1], 0x2D78);
    }
    {
        // A sequence cut off by silence is nothing, and the next byte starts afresh.
        host::KeyDecoder d;
        EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>("\x1b[1"), 3, 0, out, 8), 0);
        EXPECT_EQ(d.expire(30 * kMs, out, 8), 0);
        EXPECT_FALSE(d.pending());
        ASSERT_EQ(d.feed(reinterpret_cast<const uint8_t*>("A"), 1, 40 * kMs, out, 8), 1);
        EXPECT_EQ(out[0], 0x1E41);
    }
}

// A flood of bytes never writes past out, and an endless sequence is dropped, not kept.
TEST(KeyDecoder, LongInputStaysInBounds) {
    host::KeyDecoder d;
    uint16_t out[4] = {};
    const std::string many(100, 'a');
    EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>(many.data()), many.size(), 0, out, 3), 3);
    const std::string endless = "\x1b[" + std::string(200, '1');
    EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>(endless.data()), endless.size(), 0, out, 4), 0);
    EXPECT_EQ(d.feed(reinterpret_cast<const uint8_t*>("~b"), 2, 1 * kMs, out, 4), 1);  // '~' ends it
    EXPECT_EQ(out[0], 0x3062);
}
