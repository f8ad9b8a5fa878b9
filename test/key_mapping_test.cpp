// SPDX-License-Identifier: GPL-2.0-or-later
// The keys users press, as the bytes their terminals send, turned into the BIOS codes the
// program reads. testmv decodes the bytes itself (curses' keypad is off), so these go through
// the decoder the host machine runs.
#include "host/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The terminal database's reader (ncurses), declared here: its own header defines every
// capability name as a macro.
extern "C" {
struct term;
int setupterm(const char* name, int fd, int* error);
char* tigetstr(const char* capability);
struct term* set_curterm(struct term* terminal);
int del_curterm(struct term* terminal);
}

namespace {

// Bytes that arrive together and then nothing for longer than the escape delay.
std::vector<uint16_t> decodeAlone(const std::string& bytes, bool utf8 = true) {
    host::KeyDecoder decoder(utf8);
    uint16_t out[64];
    int n = decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, out, 64);
    n += decoder.expire(host::KeyDecoder::kEscapeDelayNs, out + n, 64 - n);
    EXPECT_FALSE(decoder.pending()) << bytes;
    return std::vector<uint16_t>(out, out + n);
}

using K = std::vector<uint16_t>;
constexpr uint16_t F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00, F6 = 0x4000, F7 = 0x4100,
                   F8 = 0x4200, F9 = 0x4300, F10 = 0x4400, F11 = 0x8500, F12 = 0x8600, Up = 0x4800,
                   Down = 0x5000, Left = 0x4B00, Right = 0x4D00, Home = 0x4700, End = 0x4F00, PgUp = 0x4900,
                   PgDn = 0x5100, Insert = 0x5200, Delete = 0x5300, Esc = 0x011B, Enter = 0x1C0D,
                   Backspace = 0x0E08, Tab = 0x0F09;

// Characters, as a US keyboard gives them: the scan code in the high byte.
struct CharacterCase {
    const char* what;
    const char* bytes;
    uint16_t bios;  // 0: no key at all (a 0 code would read as a waiting key)
};

const CharacterCase kCharacters[] = {
    {"Enter (CR)", "\r", Enter},
    {"Enter (LF)", "\n", Enter},
    {"Space", " ", 0x3920},
    {"Tab", "\t", Tab},
    {"Backspace (DEL)", "\x7f", Backspace},
    {"Backspace (BS)", "\x08", Backspace},
    // Letters and digits with their own scan codes, both cases, and shifted symbols.
    {"a", "a", 0x1E61},
    {"A", "A", 0x1E41},
    {"q", "q", 0x1071},
    {"z", "z", 0x2C7A},
    {"M", "M", 0x324D},
    {"1", "1", 0x0231},
    {"9", "9", 0x0A39},
    {"0", "0", 0x0B30},
    {"!", "!", 0x0221},
    {"/", "/", 0x352F},
    {"?", "?", 0x353F},
    {"~", "~", 0x297E},
    // Control characters keep the letter's key (the terminal itself drops its own stop, start,
    // quit and suspend characters, Ctrl+S, Ctrl+Q, Ctrl+\ and Ctrl+Z, before they get here).
    {"Ctrl+A", "\x01", 0x1E01},
    {"Ctrl+Q", "\x11", 0x1011},
    {"Ctrl+S", "\x13", 0x1F13},
    {"Ctrl+Z", "\x1a", 0x2C1A},
    {"Ctrl+\\", "\x1c", 0x2B1C},
    // A character of the code page's upper half arrives as its byte with no scan code.
    {"e acute", "\xc3\xa9", 0x0082},
    {"snowman", "\xe2\x98\x83", 0},
};

TEST(KeyMapping, CharactersToBiosCodes) {
    for (const CharacterCase& c : kCharacters) {
        EXPECT_EQ(decodeAlone(c.bytes), c.bios == 0 ? K{} : K{c.bios}) << c.what;
    }
}

// Every printable ASCII character has a key: its code is never 0, carries the character in the
// low byte and a scan code of the main block in the high byte.
TEST(KeyMapping, EveryPrintableCharacterHasAKey) {
    for (char c = 0x20; c < 0x7F; ++c) {
        const K keys = decodeAlone(std::string(1, c));
        ASSERT_EQ(keys.size(), 1u) << c;
        EXPECT_EQ(keys[0] & 0xFF, uint8_t(c)) << c;
        EXPECT_GE(keys[0] >> 8, 0x02) << c;
        EXPECT_LE(keys[0] >> 8, 0x39) << c;
    }
}

// What each terminal doc/terminals.md names sends for the keys the program reads, with its
// keypad in the mode testmv leaves it in (never switched to application mode).
struct TerminalKey {
    uint16_t bios;
    const char* bytes;
};
struct TerminalKeysCase {
    const char* terminal;
    std::vector<TerminalKey> keys;
};

const std::vector<TerminalKey> kXtermKeys = {
    {Esc, "\x1b"}, {Enter, "\r"}, {Backspace, "\x7f"}, {Tab, "\t"},
    {F1, "\x1bOP"}, {F2, "\x1bOQ"}, {F3, "\x1bOR"}, {F4, "\x1bOS"}, {F5, "\x1b[15~"}, {F6, "\x1b[17~"},
    {F7, "\x1b[18~"}, {F8, "\x1b[19~"}, {F9, "\x1b[20~"}, {F10, "\x1b[21~"}, {F11, "\x1b[23~"}, {F12, "\x1b[24~"},
    {Up, "\x1b[A"}, {Down, "\x1b[B"}, {Right, "\x1b[C"}, {Left, "\x1b[D"}, {Home, "\x1b[H"}, {End, "\x1b[F"},
    {PgUp, "\x1b[5~"}, {PgDn, "\x1b[6~"}, {Insert, "\x1b[2~"}, {Delete, "\x1b[3~"}, {0x5400, "\x1b[1;2P"}};
// tmux and screen as the terminal: xterm's keys, but Home and End in the VT220 form.
const std::vector<TerminalKey> kMultiplexerKeys = {
    {Esc, "\x1b"}, {Enter, "\r"}, {Backspace, "\x7f"}, {Tab, "\t"},
    {F1, "\x1bOP"}, {F2, "\x1bOQ"}, {F3, "\x1bOR"}, {F4, "\x1bOS"}, {F5, "\x1b[15~"}, {F10, "\x1b[21~"},
    {F12, "\x1b[24~"}, {Up, "\x1b[A"}, {Down, "\x1b[B"}, {Right, "\x1b[C"}, {Left, "\x1b[D"},
    {Home, "\x1b[1~"}, {End, "\x1b[4~"}, {PgUp, "\x1b[5~"}, {PgDn, "\x1b[6~"}, {Insert, "\x1b[2~"},
    {Delete, "\x1b[3~"}};

const TerminalKeysCase kTerminals[] = {
    {"xterm-256color", kXtermKeys},
    {"xterm", kXtermKeys},
    {"tmux-256color", kMultiplexerKeys},
    {"screen", kMultiplexerKeys},
    {"linux",
     {{Esc, "\x1b"}, {Enter, "\r"}, {Backspace, "\x7f"}, {Tab, "\t"},
      {F1, "\x1b[[A"}, {F2, "\x1b[[B"}, {F3, "\x1b[[C"}, {F4, "\x1b[[D"}, {F5, "\x1b[[E"}, {F6, "\x1b[17~"},
      {F10, "\x1b[21~"}, {F11, "\x1b[23~"}, {F12, "\x1b[24~"}, {Up, "\x1b[A"}, {Down, "\x1b[B"},
      {Right, "\x1b[C"}, {Left, "\x1b[D"}, {Home, "\x1b[1~"}, {End, "\x1b[4~"}, {PgUp, "\x1b[5~"},
      {PgDn, "\x1b[6~"}, {Insert, "\x1b[2~"}, {Delete, "\x1b[3~"}, {Enter, "\x1bOM"}}},
    // PF1 to PF4 are its F1 to F4; no Home, End or page keys.
    {"vt100",
     {{Esc, "\x1b"}, {Enter, "\r"}, {Backspace, "\x08"}, {Tab, "\t"}, {F1, "\x1bOP"}, {F2, "\x1bOQ"},
      {F3, "\x1bOR"}, {F4, "\x1bOS"}, {Up, "\x1b[A"}, {Down, "\x1b[B"}, {Right, "\x1b[C"}, {Left, "\x1b[D"}}},
    {"vt220",
     {{Esc, "\x1b"}, {Enter, "\r"}, {Backspace, "\x7f"}, {F1, "\x1bOP"}, {F4, "\x1bOS"}, {F6, "\x1b[17~"},
      {F10, "\x1b[21~"}, {Up, "\x1b[A"}, {Left, "\x1b[D"}, {Home, "\x1b[1~"}, {End, "\x1b[4~"},
      {PgUp, "\x1b[5~"}, {PgDn, "\x1b[6~"}}},
    {"rxvt",
     {{Esc, "\x1b"}, {Enter, "\r"}, {Backspace, "\x7f"}, {Tab, "\t"},
      {F1, "\x1b[11~"}, {F2, "\x1b[12~"}, {F3, "\x1b[13~"}, {F4, "\x1b[14~"}, {F5, "\x1b[15~"},
      {F10, "\x1b[21~"}, {F12, "\x1b[24~"}, {Up, "\x1b[A"}, {Down, "\x1b[B"}, {Right, "\x1b[C"},
      {Left, "\x1b[D"}, {Home, "\x1b[7~"}, {End, "\x1b[8~"}, {PgUp, "\x1b[5~"}, {PgDn, "\x1b[6~"},
      {Insert, "\x1b[2~"}, {Delete, "\x1b[3~"}, {0x5400, "\x1b[11$"}}},
};

// Each key alone, and all of one terminal's keys in one read (as a fast typist or a paste sends
// them): every key once, in order.
TEST(KeyMapping, EachNamedTerminalsKeys) {
    for (const TerminalKeysCase& t : kTerminals) {
        std::string all;
        K expected;
        for (const TerminalKey& k : t.keys) {
            EXPECT_EQ(decodeAlone(k.bytes), K{k.bios}) << t.terminal << ": " << testing::PrintToString(k.bytes);
            // A lone Esc is Esc only when nothing follows it, so it stays out of the stream.
            if (k.bios == Esc) continue;
            all += k.bytes;
            expected.push_back(k.bios);
        }
        EXPECT_EQ(decodeAlone(all), expected) << t.terminal;
    }
}

// The terminal database's key strings of the same terminals (the forms they send once a program
// has switched their keypad to application mode, or their only forms) decode to the same keys.
// The entries come with ncurses itself; a missing one is a broken machine, not a skip.
TEST(KeyMapping, TerminalDatabaseKeysOfTheNamedTerminals) {
    struct Capability {
        const char* name;
        uint16_t bios;
    };
    const Capability kCapabilities[] = {
        {"kf1", F1},   {"kf2", F2},     {"kf3", F3},       {"kf4", F4},      {"kf5", F5},      {"kf6", F6},
        {"kf7", F7},   {"kf8", F8},     {"kf9", F9},       {"kf10", F10},    {"kf11", F11},    {"kf12", F12},
        {"kcuu1", Up}, {"kcud1", Down}, {"kcub1", Left},   {"kcuf1", Right}, {"khome", Home},  {"kend", End},
        {"kpp", PgUp}, {"knp", PgDn},   {"kich1", Insert}, {"kdch1", Delete}, {"kent", Enter}, {"kbs", Backspace},
    };
    for (const char* terminal : {"xterm-256color", "xterm", "tmux-256color", "screen", "linux", "vt100", "vt220", "rxvt"}) {
        int error = 0;
        ASSERT_EQ(setupterm(terminal, -1, &error), 0) << "no terminal database entry for " << terminal;
        int found = 0;
        for (const Capability& c : kCapabilities) {
            // The VT100 has PF1 to PF4 only: its entry's F5 to F10 are keypad keys (digits).
            if (std::string(terminal) == "vt100" && c.bios >= F5 && c.bios <= F10) continue;
            const char* bytes = tigetstr(c.name);
            if (bytes == nullptr || bytes == reinterpret_cast<const char*>(-1)) continue;
            ++found;
            EXPECT_EQ(decodeAlone(bytes), K{c.bios}) << terminal << " " << c.name << " = " << testing::PrintToString(bytes);
        }
        EXPECT_GE(found, 9) << terminal;  // at least F1-F4, the arrows and Backspace
        del_curterm(set_curterm(nullptr));
    }
}

}  // namespace

// --- raw terminal bytes, whatever TERM says ---

namespace {

constexpr int64_t kMs = 1000000;

struct SequenceCase {
    const char* what;
    const char* bytes;
    std::vector<uint16_t> keys;
};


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
