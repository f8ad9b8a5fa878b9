// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>
#include <langinfo.h>

#include "devices/cp437.h"
#include "platform/text_screen.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace host {

static_assert(kCursesBlack == COLOR_BLACK && kCursesRed == COLOR_RED && kCursesGreen == COLOR_GREEN &&
                  kCursesYellow == COLOR_YELLOW && kCursesBlue == COLOR_BLUE &&
                  kCursesMagenta == COLOR_MAGENTA && kCursesCyan == COLOR_CYAN && kCursesWhite == COLOR_WHITE,
              "curses colour numbers are the ANSI order");

namespace {

// --- what a signal handler may use to put the terminal back ---
struct termios gSavedTermios;  // the modes as found, before curses changed them
bool gHaveSavedTermios = false;
char gResetSequence[512];
size_t gResetLength = 0;
char gTitlePop[16];            // the old title back, once it was pushed
size_t gTitlePopLength = 0;
volatile sig_atomic_t gTitlePushed = 0;
volatile sig_atomic_t gEmergencyArmed = 0;

// The terminal's size changed (SIGWINCH); the pipe wakes a blocked wait.
volatile sig_atomic_t gResized = 0;
int gResizePipe[2] = {-1, -1};

extern "C" void onResize(int) {
    const int savedErrno = errno;
    gResized = 1;
    if (gResizePipe[1] >= 0) {
        const char byte = 1;
        ssize_t rc = write(gResizePipe[1], &byte, 1);
        (void)rc;
    }
    errno = savedErrno;
}

// Curses keeps every cell of its screen a few times over, in 16-bit sizes: a terminal far larger
// than the page (a size of 32768 makes it crash, a few thousand takes gigabytes) is given to it
// as at most this. The page is drawn at the top left all the same.
constexpr int kCursesColumnsMax = 512;
constexpr int kCursesRowsMax = 256;

int cursesColumns(int columns) { return columns < kCursesColumnsMax ? columns : kCursesColumnsMax; }
int cursesRows(int rows) { return rows < kCursesRowsMax ? rows : kCursesRowsMax; }

// Curses takes its first size from LINES and COLUMNS when they are set: for the start on a huge
// terminal they say the size it may have, and are put back as they were.
class CursesStartSize {
public:
    CursesStartSize(int columns, int rows) {
        if (columns <= kCursesColumnsMax && rows <= kCursesRowsMax) return;
        set_ = true;
        save("COLUMNS", columns_, hadColumns_);
        save("LINES", lines_, hadLines_);
        setenv("COLUMNS", std::to_string(cursesColumns(columns)).c_str(), 1);
        setenv("LINES", std::to_string(cursesRows(rows)).c_str(), 1);
    }
    ~CursesStartSize() {
        if (!set_) return;
        restore("COLUMNS", columns_, hadColumns_);
        restore("LINES", lines_, hadLines_);
    }

private:
    static void save(const char* name, std::string& value, bool& had) {
        const char* v = std::getenv(name);
        had = v != nullptr;
        if (had) value = v;
    }
    static void restore(const char* name, const std::string& value, bool had) {
        if (had) setenv(name, value.c_str(), 1);
        else unsetenv(name);
    }
    bool set_ = false;
    bool hadColumns_ = false, hadLines_ = false;
    std::string columns_, lines_;
};

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A terminal database string as the terminal takes it: without its padding delays ("$<50>"
// in the VT100's clear), which only curses' own output would turn into waits.
std::string capability(const char* name) {
    const char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return std::string();
    std::string text;
    for (const char* p = s; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr && std::strspn(p + 2, "0123456789.*/") == size_t(end - p - 2)) {
                p = end;
                continue;
            }
        }
        text += *p;
    }
    return text;
}

void appendReset(const std::string& text) {
    if (gResetLength + text.size() > sizeof gResetSequence) return;
    std::memcpy(gResetSequence + gResetLength, text.data(), text.size());
    gResetLength += text.size();
}

// The page's end as the program leaves it, on every terminal: all rows blank, the cursor at
// row 2, column 0. After the alternate screen is left (where there is one) and after curses
// has put the cursor on its last row.
std::string blankScreenSequence() {
    std::string text = capability("sgr0") + capability("clear");
    const std::string cup = capability("cup");
    if (!cup.empty()) {
        const char* at = tiparm(cup.c_str(), 2, 0);
        if (at != nullptr) text += at;
    }
    return text;
}

// The terminal database's reader; curses' own header for it defines every capability name as
// a macro, which would clash with the names here.
extern "C" {
struct term;
int setupterm(const char* name, int fd, int* error);
struct term* set_curterm(struct term* terminal);
int del_curterm(struct term* terminal);
}

// Whether curses can drive the terminal TERM names: known to the terminal database, and able
// to put the cursor anywhere (a dumb terminal or a printer cannot draw the page). Nothing is
// sent to the terminal.
bool terminalCanAddress(std::string* why) {
    const char* term = std::getenv("TERM");
    const std::string name = term ? term : "";
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != 0) {
        *why = "testmv: cannot drive the terminal (TERM=" + name + ")";
        return false;
    }
    const bool addressable = !capability("cup").empty();
    del_curterm(set_curterm(nullptr));
    if (!addressable) {
        *why = "testmv: the terminal (TERM=" + name + ") cannot move its cursor";
        return false;
    }
    return true;
}

// The run's own terminal modes beside curses': flow control off (Ctrl+S would freeze the
// screen and with it every write of the run), and the quit and suspend characters no key at
// all (Ctrl+\ would end the run without its end, Ctrl+Z stop it as a freeze does). Ctrl+C
// stays SIGINT, an orderly end. The modes as found come back at the end.
void takeRunModes() {
    termios modes{};
    if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
    modes.c_iflag &= ~tcflag_t(IXON);
    modes.c_cc[VQUIT] = _POSIX_VDISABLE;
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0) def_prog_mode();  // curses keeps them
}

void writeOut(const std::string& text) {
    const char* data = text.data();
    size_t count = text.size();
    while (count > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        count -= size_t(n);
    }
}

}  // namespace

Terminal::~Terminal() { stop(); }

void Terminal::findTitleCapabilities() {
    // Only where the old title can be given back: xterm's title stack (push at the first title,
    // pop at the end), which xterm and its kind and tmux keep. A status line's "disable" would
    // blank the title, not restore it, so such terminals keep theirs untouched.
    titleStack_ = false;
    const char* term = std::getenv("TERM");
    const std::string name = term ? term : "";
    auto named = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    const bool insideTmux = std::getenv("TMUX") != nullptr && (named("screen") || named("tmux"));
    titleStack_ = named("xterm") || named("rxvt") || named("alacritty") || named("foot") || named("kitty") ||
                  named("tmux") || insideTmux;
}

bool Terminal::terminalSize(int& columns, int& rows) {
    winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 && ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

bool Terminal::usable(std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return fail("testmv: standard input and output must be a terminal");
    // Out of the terminal's foreground process group (as timeout puts its command) the first
    // write of the screen would stop the process for ever.
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground >= 0 && foreground != getpgrp()) {
        signal(SIGTTOU, SIG_IGN);  // the refusal gets out even where background writes stop
        return fail("testmv: outside the terminal's foreground group; use timeout --foreground");
    }
    int columns = 0, rows = 0;
    if (!terminalSize(columns, rows)) return fail("testmv: cannot read the terminal's size");
    if (columns < platform::kScreenColumns || rows < platform::kScreenRows)
        return fail("testmv: the terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
                    "; it needs at least 80 columns and 25 rows");

    std::string why;
    if (!terminalCanAddress(&why)) return fail(why);
    return true;
}

bool Terminal::start(std::string* error) {
    if (active_) return true;
    if (!usable(error)) return false;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    int columns = 0, rows = 0;
    terminalSize(columns, rows);

    // The user's locale decides: the code page's glyphs in UTF-8, else line drawing and ASCII.
    std::setlocale(LC_CTYPE, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    decoder_ = KeyDecoder(utf8_);
    queued_ = 0;

    // Our own resize handler, in place before curses looks (it then leaves SIGWINCH to us).
    if (gResizePipe[0] < 0 && pipe2(gResizePipe, O_NONBLOCK | O_CLOEXEC) != 0) gResizePipe[0] = gResizePipe[1] = -1;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, &savedResizeAction_);
    gResized = 1;  // the first render takes the size as it is

    gHaveSavedTermios = tcgetattr(STDIN_FILENO, &gSavedTermios) == 0;
    // The characters the run's modes turn off give no key either: a stray key cancels a menu's
    // auto-selection and would leave a burn-in waiting as a freeze does.
    unkeyedCount_ = 0;
    if (gHaveSavedTermios) {
        std::vector<int> off = {VQUIT, VSUSP};
        if (gSavedTermios.c_iflag & IXON) off.insert(off.end(), {VSTOP, VSTART});
        for (const int slot : off)
            if (gSavedTermios.c_cc[slot] != _POSIX_VDISABLE) unkeyed_[unkeyedCount_++] = gSavedTermios.c_cc[slot];
    }
    SCREEN* screen = nullptr;
    {
        CursesStartSize size(columns, rows);
        screen = newterm(nullptr, stdout, stdin);
    }
    if (screen == nullptr) {
        sigaction(SIGWINCH, &savedResizeAction_, nullptr);
        const char* term = std::getenv("TERM");
        return fail(std::string("testmv: cannot drive the terminal (TERM=") + (term ? term : "") + ")");
    }
    cbreak();  // not raw: Ctrl+C stays SIGINT
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);  // the bytes are decoded here, whatever the terminal's entry says
    nodelay(stdscr, TRUE);
    takeRunModes();
    colours_ = 0;
    if (has_colors() && start_color() == OK) {
        colours_ = COLORS;
        pairs_ = std::make_unique<ColourPairs>(COLOR_PAIRS);
    }

    findTitleCapabilities();

    blankScreen_ = blankScreenSequence();
    gResetLength = 0;
    appendReset(capability("sgr0") + capability("cnorm") + capability("rmkx") + capability("rmcup"));
    appendReset(blankScreen_);
    gTitlePushed = 0;
    gTitlePopLength = 0;
    gEmergencyArmed = 1;

    erase();
    active_ = true;
    fullRedraw_ = true;
    cursorVisibility_ = -1;
    return true;
}

void Terminal::stop() {
    if (!active_) return;
    active_ = false;
    curs_set(1);
    endwin();  // the modes as found, the alternate screen left where there is one
    std::fflush(stdout);
    writeOut(blankScreen_);
    restoreTitle();
    // Only now: a forced end while curses was still ending puts the terminal back itself.
    gEmergencyArmed = 0;
    sigaction(SIGWINCH, &savedResizeAction_, nullptr);
}

bool Terminal::followResize() {
    if (!gResized) return false;
    gResized = 0;
    if (gResizePipe[0] >= 0) {
        char buffer[64];
        while (read(gResizePipe[0], buffer, sizeof buffer) > 0) {
        }
    }
    int columns = 0, rows = 0;
    if (!terminalSize(columns, rows)) return false;
    if (cursesColumns(columns) != COLS || cursesRows(rows) != LINES) resizeterm(cursesRows(rows), cursesColumns(columns));
    tooSmall_ = columns < platform::kScreenColumns || rows < platform::kScreenRows;
    fullRedraw_ = true;
    clearok(curscr, TRUE);
    erase();
    return true;
}

void Terminal::render(const uint8_t* page, uint32_t dirtyRows, uint16_t cursorShape, uint16_t cursorPosition) {
    if (!active_) return;
    takeInput();  // keys are timed as they come, also while the program does not look
    const bool resized = followResize();
    if (tooSmall_) {
        // The run goes on; the page is drawn in full once there is room for it again.
        if (resized) {
            const std::string ask = "testmv needs a terminal of 80 x 25 (this one is " + std::to_string(COLS) +
                                    " x " + std::to_string(LINES) + ")";
            mvaddnstr(0, 0, ask.c_str(), COLS);
            curs_set(0);
            cursorVisibility_ = 0;
            refresh();
        }
        return;
    }
    bool changed = false;
    for (int row = 0; row < platform::kScreenRows; ++row) {
        if (!fullRedraw_ && (dirtyRows & (1u << row)) == 0) continue;
        for (int column = 0; column < platform::kScreenColumns; ++column) {
            const int i = (row * platform::kScreenColumns + column) * 2;
            const uint8_t ch = page[i];
            const uint8_t at = page[i + 1];
            if (!fullRedraw_ && shown_[i] == ch && shown_[i + 1] == at) continue;
            shown_[i] = ch;
            shown_[i + 1] = at;
            attr_t attrs = A_NORMAL;
            short pair = 0;
            if (pairs_) {
                const CellColours c = cellColours(at, colours_);
                if (c.bold) attrs |= A_BOLD;
                bool fresh = false;
                pair = short(pairs_->pairFor(c.foreground, c.background, fresh));
                if (fresh) init_pair(pair, c.foreground, c.background);
            } else {
                const MonoStyle m = monoStyle(at);
                if (m.reverse) attrs |= A_REVERSE;
                if (m.bold) attrs |= A_BOLD;
                if (m.underline) attrs |= A_UNDERLINE;
            }
            wchar_t glyph[2] = {wchar_t(devices::cp437Glyph(ch)), 0};
            if (!utf8_) {
                const NarrowGlyph narrow = narrowGlyph(ch);
                if (narrow.lineDrawing != 0) {
                    // The terminal's line-drawing set, or curses' own ASCII for it.
                    const chtype acs = NCURSES_ACS(narrow.lineDrawing);
                    glyph[0] = wchar_t(acs & A_CHARTEXT);
                    attrs |= acs & A_ALTCHARSET;
                } else {
                    glyph[0] = wchar_t(narrow.ascii);
                }
            }
            cchar_t cell;
            setcchar(&cell, glyph, attrs, pair, nullptr);
            mvadd_wch(row, column, &cell);  // the last cell reports ERR but is drawn
            changed = true;
        }
    }
    fullRedraw_ = false;

    const int visibility = cursorHidden(cursorShape) ? 0 : 1;
    if (visibility != cursorVisibility_) {
        curs_set(visibility);
        cursorVisibility_ = visibility;
        changed = true;
    }
    if (visibility != 0) {
        int row = cursorPosition >> 8, column = cursorPosition & 0xFF;
        if (row >= platform::kScreenRows) row = platform::kScreenRows - 1;
        if (column >= platform::kScreenColumns) column = platform::kScreenColumns - 1;
        int y = 0, x = 0;
        getyx(stdscr, y, x);
        if (y != row || x != column || changed) {
            move(row, column);
            changed = true;
        }
    }
    if (changed) refresh();
}

void Terminal::setTitle(const std::string& text) {
    if (!active_ || text.empty() || text == title_ || !titleStack_) return;
    std::string sequence;
    if (!titleSet_) {
        sequence += "\033[22;2t";  // the old title kept, to be put back at the end
        static const char kPop[] = "\033[23;2t";
        std::memcpy(gTitlePop, kPop, sizeof kPop - 1);
        gTitlePopLength = sizeof kPop - 1;
        gTitlePushed = 1;
    }
    titleSet_ = true;
    title_ = text;
    sequence += "\033]2;";
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) sequence += c;  // no control byte ends it early
    sequence += "\007";
    std::fflush(stdout);
    writeOut(sequence);
}

void Terminal::restoreTitle() {
    if (!titleSet_) return;
    titleSet_ = false;
    title_.clear();
    gTitlePushed = 0;
    writeOut("\033[23;2t");
}

void Terminal::takeInput() {
    if (!active_ || inputClosed_) return;
    // A few reads at most: a flood of bytes must not hold the program up.
    for (int reads = 0; reads < 8; ++reads) {
        pollfd fd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0) break;
        if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            inputClosed_ = true;
            break;
        }
        uint8_t bytes[256];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got == 0) {
            inputClosed_ = true;
            break;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            inputClosed_ = true;
            break;
        }
        size_t kept = 0;
        for (ssize_t i = 0; i < got; ++i)
            if (std::memchr(unkeyed_, bytes[i], size_t(unkeyedCount_)) == nullptr) bytes[kept++] = bytes[i];
        queued_ += decoder_.feed(bytes, kept, monotonicNs(), queue_ + queued_, kQueueSize - queued_);
    }
}

int Terminal::readKeys(uint16_t* out, int max) {
    if (!active_) return 0;
    takeInput();
    if (decoder_.pending()) queued_ += decoder_.expire(monotonicNs(), queue_ + queued_, kQueueSize - queued_);
    // Beyond max the keys are dropped, as a full buffer does.
    const int n = queued_ < max ? queued_ : max;
    std::memcpy(out, queue_, size_t(n) * sizeof queue_[0]);
    queued_ = 0;
    return n;
}

bool Terminal::wait(int64_t timeoutNs, int wakeFd) {
    // Before start (or after stop) only the wake descriptor and the time-out end the wait.
    if (active_ && decoder_.pending()) {
        // An Esc waits for what may follow it only so long: then it is a key.
        int64_t untilDeadline = decoder_.deadlineNs() - monotonicNs();
        if (untilDeadline < 0) untilDeadline = 0;
        if (timeoutNs < 0 || untilDeadline < timeoutNs) timeoutNs = untilDeadline;
    }
    if (active_ && queued_ > 0) timeoutNs = 0;
    pollfd fds[3] = {{active_ && !inputClosed_ ? STDIN_FILENO : -1, POLLIN, 0},
                     {active_ ? gResizePipe[0] : -1, POLLIN, 0},
                     {wakeFd, POLLIN, 0}};
    const nfds_t count = 3;
    timespec limit;
    timespec* limitPtr = nullptr;
    if (timeoutNs >= 0) {
        limit.tv_sec = time_t(timeoutNs / 1000000000);
        limit.tv_nsec = long(timeoutNs % 1000000000);
        limitPtr = &limit;
    }
    const int rc = ppoll(fds, count, limitPtr, nullptr);
    if (active_ && queued_ > 0) return true;
    if (rc <= 0) return false;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The terminal went away: nothing will ever arrive; do not spin on it.
        inputClosed_ = true;
        return false;
    }
    return (fds[0].revents & POLLIN) != 0;
}

void writeWithoutWaiting(int fd, const char* data, size_t count) {
    const int flags = fcntl(fd, F_GETFL);
    const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (blocking) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // What the terminal takes now; a few tries for interrupted writes, never a wait.
    for (int tries = 0; count > 0 && tries < 8; ++tries) {
        const ssize_t n = write(fd, data, count);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) {
            data += n;
            count -= size_t(n);
        }
    }
    if (blocking) fcntl(fd, F_SETFL, flags);  // the descriptor is shared with the shell
}

void emergencyRestore() {
    if (!gEmergencyArmed) return;
    gEmergencyArmed = 0;
    const int savedErrno = errno;
    // From a background process group the terminal calls below would stop the process.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, nullptr);
    // The modes first: they need no room in the terminal's buffer.
    if (gHaveSavedTermios) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
    tcflow(STDOUT_FILENO, TCOON);  // output a flow-control stop held up flows again
    if (gResetLength > 0) writeWithoutWaiting(STDOUT_FILENO, gResetSequence, gResetLength);
    if (gTitlePushed && gTitlePopLength > 0) writeWithoutWaiting(STDOUT_FILENO, gTitlePop, gTitlePopLength);
    errno = savedErrno;
}

}  // namespace host

