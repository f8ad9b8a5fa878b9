// The host's terminal: a display adapter that draws the 80 x 25 text page with ncursesw, and an
// input adapter that turns terminal keys into BIOS key codes. This is the only unit that talks to
// curses; the mappings it relies on are pure functions so they can be tested without a terminal.
#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/text_screen.h"

namespace host {

// --- pure mappings ---

// Curses colour numbers (the ANSI order curses uses); bright colours are these + 8.
inline constexpr short kCursesBlack = 0;
inline constexpr short kCursesRed = 1;
inline constexpr short kCursesGreen = 2;
inline constexpr short kCursesYellow = 3;
inline constexpr short kCursesBlue = 4;
inline constexpr short kCursesMagenta = 5;
inline constexpr short kCursesCyan = 6;
inline constexpr short kCursesWhite = 7;

// How one attribute byte is drawn on a terminal with `colours` colours (COLORS): foreground
// 0-15 from the low nibble, background 0-7 from bits 4-6 (bit 7, blink, is not shown). With
// fewer than 16 colours a bright foreground is its dark colour drawn bold.
struct CellColours {
    short foreground;
    short background;
    bool bold;
    bool operator==(const CellColours&) const = default;
};
CellColours cellColours(uint8_t attribute, int colours);

// PC colour 0-7 (black, blue, green, cyan, red, magenta, brown, light grey) as a curses colour.
short cursesColour(int pcColour);

// Colour pairs handed out as combinations appear. Light grey on black is pair 0 (curses' own
// default pair), so the 64 combinations of an 8-colour terminal fit its 64 pairs.
class ColourPairs {
public:
    explicit ColourPairs(int pairCount) : pairCount_(pairCount) {}
    // The pair for fg on bg; `fresh` is set when the caller must define it (init_pair). When the
    // terminal's pairs are used up the combination falls back to pair 0.
    int pairFor(short foreground, short background, bool& fresh);

private:
    static constexpr int kCombinations = 16 * 16;
    int pairCount_;
    int next_ = 1;
    short pairOf_[kCombinations] = {};  // 0: not allocated yet (or the default pair)
};

// How an attribute byte is told apart on a terminal without colours: the light backgrounds
// (green, cyan, brown, light grey: the title, legend and banner rows, the selected entry) in
// reverse video, bright foregrounds in bold, red text (failures) in bold and underlined.
struct MonoStyle {
    bool reverse;
    bool bold;
    bool underline;
    bool operator==(const MonoStyle&) const = default;
};
MonoStyle monoStyle(uint8_t attribute);

// A character byte where the locale is not UTF-8: a VT100 line-drawing character (ncurses'
// alternate character set key, e.g. 'l' for the upper left corner; 0 for none), else ASCII.
struct NarrowGlyph {
    char lineDrawing;
    char ascii;
};
NarrowGlyph narrowGlyph(uint8_t c);

// True when a BIOS cursor shape hides the cursor (bit 5 of the start line, e.g. 0x2020).
inline bool cursorHidden(uint16_t shape) { return (shape & 0x2000) != 0; }

// A terminal key as curses names it: a function key code (KEY_UP, KEY_F(1), ...) when
// functionKey is set, otherwise a character (Unicode; the decoder below hands them on). The BIOS key code: scan code in the high byte,
// character in the low byte, as a US keyboard gives it; 0 for keys the PC has no code for.
uint16_t biosKeyCode(bool functionKey, uint32_t code);

// The terminal's raw input bytes as BIOS key codes, whatever TERM says: the escape sequences of
// xterm (ESC O P, ESC [ 1 ; 2 P), the VT220 (ESC [ 11 ~), the Linux console (ESC [ [ A) and rxvt
// (ESC [ 7 ~, ESC [ 2 $) for the arrows, Home, End, PgUp, PgDn, Insert, Delete and F1 to F12.
// Only a lone Esc is Esc: an Esc followed by nothing for kEscapeDelayNs. A sequence it does not
// know, or an Esc before another key (Alt+key), is one key without meaning and gives no code.
class KeyDecoder {
public:
    static constexpr int64_t kEscapeDelayNs = 25000000;

    // utf8: characters beyond ASCII arrive UTF-8 encoded; otherwise such bytes give no key.
    explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

    // Bytes that arrived at nowNs (nanoseconds on any steady clock). The codes of the keys they
    // complete go to out, at most max (the rest are dropped); returns how many.
    int feed(const uint8_t* bytes, size_t count, int64_t nowNs, uint16_t* out, int max);
    // Ends what is pending when no byte came for the escape delay: a lone Esc gives Esc, a
    // sequence cut short nothing. Returns how many codes went to out (0 or 1).
    int expire(int64_t nowNs, uint16_t* out, int max);
    // Bytes wait for more, until deadlineNs().
    bool pending() const { return length_ > 0; }
    int64_t deadlineNs() const { return lastByteNs_ + kEscapeDelayNs; }

private:
    static constexpr size_t kLongest = 32;  // longer sequences are cut off as meaningless
    int decodePending(uint16_t* out, int max, int n);
    bool utf8_;
    uint8_t pending_[kLongest] = {};
    size_t length_ = 0;
    bool discarding_ = false;  // inside a sequence too long to be a key
    int64_t lastByteNs_ = 0;
};

// How many bytes one key takes at the start of bytes (count of them), and its BIOS code (0: a
// key without meaning). 0 when the bytes may still grow into a longer key.
size_t decodeOneKey(const uint8_t* bytes, size_t count, bool utf8, uint16_t& code);

// --- the terminal ---

class Terminal {
public:
    Terminal() = default;
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Checks that standard input and output are a terminal of at least 80 x 25 and starts curses.
    // On failure nothing on the screen has changed and error holds a one-line reason.
    bool start(std::string* error);
    // Ends curses and gives the terminal back as it was; safe to call more than once.
    void stop();
    bool active() const { return active_; }

    // Draws the rows flagged in dirtyRows (bit r for row r; everything after start or a resize)
    // of an 80 x 25 page of character/attribute pairs, only the cells that changed.
    void render(const uint8_t* page, uint32_t dirtyRows, uint16_t cursorShape, uint16_t cursorPosition);

    // The terminal's title (where it has one) shows text; the old one is put back at stop.
    void setTitle(const std::string& text);

    // Takes the keys that have arrived, without waiting; returns how many BIOS codes went to out.
    int readKeys(uint16_t* out, int max);
    // Blocks until terminal input is ready, wakeFd becomes readable (-1: none) or timeoutNs
    // passes (negative: no limit). True when terminal input is ready.
    bool wait(int64_t timeoutNs, int wakeFd);
    // The terminal hung up: no key will ever come.
    bool inputClosed() const { return inputClosed_; }

    // The size of the terminal on standard output (or input); false when neither is a terminal.
    static bool terminalSize(int& columns, int& rows);

private:
    static constexpr int kQueueSize = 64;
    void takeInput();        // the bytes that came, decoded into the queue
    bool followResize();     // true when the size changed since the last look
    void findTitleCapabilities();
    void restoreTitle();

    bool active_ = false;
    bool fullRedraw_ = true;
    bool utf8_ = true;
    bool tooSmall_ = false;
    KeyDecoder decoder_;
    uint16_t queue_[kQueueSize] = {};
    int queued_ = 0;
    struct sigaction savedResizeAction_ = {};
    std::string titleStart_, titleEnd_, titleRestore_, title_;
    bool xtermTitle_ = false;
    bool titleSet_ = false;
    bool inputClosed_ = false;
    int cursorVisibility_ = -1;
    int colours_ = 0;
    std::unique_ptr<ColourPairs> pairs_;
    uint8_t shown_[platform::kScreenRows * platform::kScreenColumns * 2] = {};
};

// Puts the terminal back from a signal handler (async-signal-safe: write and tcsetattr only),
// for when there is no time for an orderly stop.
void emergencyRestore();

}  // namespace host
