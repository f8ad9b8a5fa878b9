// SPDX-License-Identifier: GPL-2.0-or-later
// The host's terminal: a display adapter that draws the 80 x 25 text page with ncursesw, and an
// input adapter that hands on the keys the terminal's bytes make. This is the only unit that
// talks to curses; how cells look and how keys decode are in terminal_colours.h and
// terminal_keys.h, pure functions tested without a terminal.
#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/terminal_colours.h"
#include "host/terminal_keys.h"
#include "platform/text_screen.h"

namespace host {

// --- the terminal ---

class Terminal {
public:
    Terminal() = default;
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Checks that standard input and output are a terminal of at least 80 x 25 that can place its
    // cursor, and that this process is in its foreground process group, then starts curses with
    // the run's modes. On failure nothing has reached the terminal and error holds a one-line
    // reason.
    bool start(std::string* error);
    // The checks of start() alone, nothing sent to the terminal: false and a one-line reason.
    static bool usable(std::string* error);
    // Ends curses and gives the terminal back: its modes and title as found, the page blank and
    // the cursor at row 2 (as the program leaves the screen), with or without an alternate
    // screen. Safe to call more than once.
    void stop();
    bool active() const { return active_; }

    // Draws the rows flagged in dirtyRows (bit r for row r; everything after start or a resize)
    // of an 80 x 25 page of character/attribute pairs, only the cells that changed.
    void render(const uint8_t* page, uint32_t dirtyRows, uint16_t cursorShape, uint16_t cursorPosition);

    // The terminal's title shows text where the old one can be put back at stop (a terminal with
    // xterm's title stack); other terminals keep their title untouched.
    void setTitle(const std::string& text);

    // Takes the keys that have arrived, without waiting; returns how many BIOS codes went to out.
    int readKeys(uint16_t* out, int max);
    // Blocks until terminal input is ready, wakeFd becomes readable (-1: none) or timeoutNs
    // passes (negative: no limit). True when terminal input is ready.
    bool wait(int64_t timeoutNs, int wakeFd);
    // The terminal hung up: no key will ever come.
    bool inputClosed() const { return inputClosed_; }

private:
    static constexpr int kQueueSize = 64;
    // The size of the terminal on standard output (or input); false when neither is a terminal.
    static bool terminalSize(int& columns, int& rows);
    void takeInput();        // the bytes that came, decoded into the queue
    bool followResize();     // true when the size changed since the last look
    void findTitleCapabilities();
    void restoreTitle();

    bool active_ = false;
    bool fullRedraw_ = true;
    bool utf8_ = true;
    bool tooSmall_ = false;
    KeyDecoder decoder_;
    uint8_t unkeyed_[4] = {};  // the terminal's quit, suspend, stop and start characters as found
    int unkeyedCount_ = 0;
    uint16_t queue_[kQueueSize] = {};
    int queued_ = 0;
    struct sigaction savedResizeAction_ = {};
    std::string title_;
    std::string blankScreen_;  // the end's blank page and cursor at row 2
    bool titleStack_ = false;  // the terminal keeps a title stack: the old title comes back
    bool titleSet_ = false;
    bool inputClosed_ = false;
    int cursorVisibility_ = -1;
    int colours_ = 0;
    std::unique_ptr<ColourPairs> pairs_;
    uint8_t shown_[platform::kScreenRows * platform::kScreenColumns * 2] = {};
};

// Puts the terminal back from a signal handler, for when there is no time for an orderly stop:
// the modes as found, then the screen's end (the alternate screen left, the page blank, the
// cursor at row 2, the old title). Async-signal-safe, and it never waits on the terminal: what
// the terminal does not take at once (a terminal that stopped reading) is dropped.
void emergencyRestore();

// Writes what fd takes now without waiting for room (async-signal-safe); the rest is dropped.
void writeWithoutWaiting(int fd, const char* data, size_t count);

}  // namespace host

