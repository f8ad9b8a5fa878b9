#include "host/terminal.h"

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
#include <langinfo.h>

#include "devices/bios_keys.h"
#include "devices/cp437.h"
#include "platform/bios_keys.h"
#include "platform/text_screen.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>


namespace host {

static_assert(kCursesBlack == COLOR_BLACK && kCursesRed == COLOR_RED && kCursesGreen == COLOR_GREEN &&
                  kCursesYellow == COLOR_YELLOW && kCursesBlue == COLOR_BLUE &&
                  kCursesMagenta == COLOR_MAGENTA && kCursesCyan == COLOR_CYAN && kCursesWhite == COLOR_WHITE,
              "curses colour numbers are the ANSI order");

namespace {

constexpr int kEscapeDelayMs = 25;  // a lone Esc must come through well within 50 ms

// --- what a signal handler may use to put the terminal back ---
struct termios gSavedTermios;
bool gHaveSavedTermios = false;
char gResetSequence[256];
size_t gResetLength = 0;
volatile sig_atomic_t gEmergencyArmed = 0;

void appendCapability(const char* name) {
    const char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
    const size_t n = std::strlen(s);
    if (gResetLength + n >= sizeof gResetSequence) return;
    std::memcpy(gResetSequence + gResetLength, s, n);
    gResetLength += n;
}

uint16_t functionKeyCode(uint32_t key) {
    switch (key) {
    case KEY_UP: return platform::KeyUp;
    case KEY_DOWN: return platform::KeyDown;
    case KEY_LEFT: return platform::KeyLeft;
    case KEY_RIGHT: return platform::KeyRight;
    case KEY_HOME: case KEY_A1: case KEY_FIND: return platform::KeyHome;  // VT220 Find is Home
    case KEY_END: case KEY_C1: case KEY_SELECT: return platform::KeyEnd;  // and Select is End
    case KEY_PPAGE: case KEY_A3: return platform::KeyPgUp;
    case KEY_NPAGE: case KEY_C3: return platform::KeyPgDn;
    case KEY_B2: return 0x4C00;  // keypad 5
    case KEY_IC: return 0x5200;
    case KEY_DC: return 0x5300;
    case KEY_BACKSPACE: return platform::KeyBackspace;
    case KEY_ENTER: return platform::KeyEnter;
    case KEY_BTAB: return 0x0F00;  // Shift+Tab
    default: break;
    }
    if (key >= uint32_t(KEY_F(1)) && key <= uint32_t(KEY_F(10)))
        return uint16_t((0x3B + (key - KEY_F(1))) << 8);
    if (key == uint32_t(KEY_F(11))) return 0x8500;
    if (key == uint32_t(KEY_F(12))) return 0x8600;
    // Most terminals report shifted F1-F12 as F13-F24.
    if (key >= uint32_t(KEY_F(13)) && key <= uint32_t(KEY_F(22)))
        return uint16_t((0x54 + (key - KEY_F(13))) << 8);
    if (key == uint32_t(KEY_F(23))) return 0x8700;
    if (key == uint32_t(KEY_F(24))) return 0x8800;
    return 0;
}

}  // namespace

short cursesColour(int pcColour) {
    static constexpr short kMap[8] = {kCursesBlack, kCursesBlue,    kCursesGreen,  kCursesCyan,
                                      kCursesRed,   kCursesMagenta, kCursesYellow, kCursesWhite};
    return kMap[pcColour & 7];
}

CellColours cellColours(uint8_t attribute, int colours) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    const bool bright = (fg & 0x08) != 0;
    CellColours c;
    c.background = cursesColour(bg);
    c.foreground = short(cursesColour(fg) + (bright && colours >= 16 ? 8 : 0));
    c.bold = bright && colours < 16;
    return c;
}

int ColourPairs::pairFor(short foreground, short background, bool& fresh) {
    fresh = false;
    if (foreground == kCursesWhite && background == kCursesBlack) return 0;
    if (foreground < 0 || foreground > 15 || background < 0 || background > 15) return 0;
    short& slot = pairOf_[foreground * 16 + background];
    if (slot != 0) return slot;
    if (next_ >= pairCount_) return 0;
    slot = short(next_++);
    fresh = true;
    return slot;
}

uint16_t biosKeyCode(bool functionKey, uint32_t code) {
    if (functionKey) return functionKeyCode(code);
    switch (code) {
    case 0x1B: return platform::KeyEsc;
    case '\r': case '\n': return platform::KeyEnter;
    case '\t': return platform::KeyTab;
    case 0x08: case 0x7F: return platform::KeyBackspace;  // terminals send either for Backspace
    case 0x00: return 0x0300;  // Ctrl+2
    case 0x1C: return 0x2B1C;  // Ctrl+backslash
    case 0x1D: return 0x1B1D;  // Ctrl+]
    case 0x1E: return 0x071E;  // Ctrl+6
    case 0x1F: return 0x0C1F;  // Ctrl+-
    default: break;
    }
    if (code >= 1 && code <= 26)  // Ctrl+letter: the letter's key, the control character
        return uint16_t((devices::biosKeyForCharacter(char('a' + code - 1)) & 0xFF00) | code);
    if (code < 0x80) return devices::biosKeyForCharacter(char(code));
    // Other characters arrive as the code page's byte with no scan code (as Alt+keypad gives).
    const char32_t* glyphs = devices::cp437ToUnicode();
    for (int b = 0x80; b < 0x100; ++b)
        if (glyphs[b] == char32_t(code)) return uint16_t(b);
    return 0;
}

Terminal::~Terminal() { stop(); }

bool Terminal::terminalSize(int& columns, int& rows) {
    winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 && ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

bool Terminal::start(std::string* error) {
    if (active_) return true;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return fail("testmv: standard input and output must be a terminal");
    int columns = 0, rows = 0;
    if (!terminalSize(columns, rows)) return fail("testmv: cannot read the terminal's size");
    if (columns < platform::kScreenColumns || rows < platform::kScreenRows)
        return fail("testmv: the terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
                    "; it needs at least 80 columns and 25 rows");

    // The glyphs are written as UTF-8: take the user's locale, or a UTF-8 one if it is not.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    gHaveSavedTermios = tcgetattr(STDIN_FILENO, &gSavedTermios) == 0;
    if (newterm(nullptr, stdout, stdin) == nullptr) {
        const char* term = std::getenv("TERM");
        return fail(std::string("testmv: cannot drive the terminal (TERM=") + (term ? term : "") + ")");
    }
    set_escdelay(kEscapeDelayMs);
    cbreak();  // not raw: Ctrl+C stays SIGINT
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    colours_ = 0;
    if (has_colors() && start_color() == OK) {
        colours_ = COLORS;
        pairs_ = std::make_unique<ColourPairs>(COLOR_PAIRS);
    }

    gResetLength = 0;
    appendCapability("sgr0");
    appendCapability("cnorm");
    appendCapability("rmkx");
    appendCapability("rmcup");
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
    gEmergencyArmed = 0;
    curs_set(1);
    endwin();
    std::fflush(stdout);
}

void Terminal::render(const uint8_t* page, uint32_t dirtyRows, uint16_t cursorShape, uint16_t cursorPosition) {
    if (!active_) return;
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
            const CellColours c = cellColours(at, colours_);
            attr_t attrs = c.bold ? A_BOLD : A_NORMAL;
            short pair = 0;
            if (pairs_) {
                bool fresh = false;
                pair = short(pairs_->pairFor(c.foreground, c.background, fresh));
                if (fresh) init_pair(pair, c.foreground, c.background);
            } else if (c.background != kCursesBlack) {
                attrs |= A_REVERSE;
            }
            wchar_t glyph[2] = {wchar_t(devices::cp437Glyph(ch)), 0};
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

int Terminal::readKeys(uint16_t* out, int max) {
    if (!active_) return 0;
    int n = 0;
    for (;;) {
        wint_t ch = 0;
        const int rc = get_wch(&ch);
        if (rc == ERR) break;
        if (rc == KEY_CODE_YES && ch == KEY_RESIZE) {
            fullRedraw_ = true;
            erase();
            continue;
        }
        const uint16_t code = biosKeyCode(rc == KEY_CODE_YES, uint32_t(ch));
        if (code != 0 && n < max) out[n++] = code;  // beyond max the keys are dropped, as a full buffer does
    }
    return n;
}

bool Terminal::wait(int64_t timeoutNs, int wakeFd) {
    // Before start (or after stop) only the wake descriptor and the time-out end the wait.
    pollfd fds[2] = {{active_ ? STDIN_FILENO : -1, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    timespec limit;
    timespec* limitPtr = nullptr;
    if (timeoutNs >= 0) {
        limit.tv_sec = time_t(timeoutNs / 1000000000);
        limit.tv_nsec = long(timeoutNs % 1000000000);
        limitPtr = &limit;
    }
    const int rc = ppoll(fds, count, limitPtr, nullptr);
    if (rc <= 0) return false;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The terminal went away: nothing will ever arrive; do not spin on it.
        inputClosed_ = true;
        return false;
    }
    return (fds[0].revents & POLLIN) != 0;
}

void emergencyRestore() {
    if (!gEmergencyArmed) return;
    gEmergencyArmed = 0;
    if (gResetLength > 0) {
        ssize_t rc = write(STDOUT_FILENO, gResetSequence, gResetLength);
        (void)rc;
    }
    if (gHaveSavedTermios) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
}

}  // namespace host
