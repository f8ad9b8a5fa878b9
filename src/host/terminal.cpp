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


// --- what a signal handler may use to put the terminal back ---
struct termios gSavedTermios;
bool gHaveSavedTermios = false;
char gResetSequence[256];
size_t gResetLength = 0;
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

void appendCapability(const char* name) {
    const char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
    const size_t n = std::strlen(s);
    if (gResetLength + n >= sizeof gResetSequence) return;
    std::memcpy(gResetSequence + gResetLength, s, n);
    gResetLength += n;
}

std::string capability(const char* name) {
    const char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return std::string();
    return s;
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

MonoStyle monoStyle(uint8_t attribute) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    MonoStyle m;
    m.underline = (fg & 0x07) == 4 && bg != 4;  // red: a failure
    m.bold = (fg & 0x08) != 0 || m.underline;
    m.reverse = (bg & 0x02) != 0 && !m.underline;  // green, cyan, brown, light grey
    return m;
}

NarrowGlyph narrowGlyph(uint8_t c) {
    // 0xB3 to 0xDA, the code page's box drawing; double lines as the single ones.
    static constexpr char kLines[] = "xuuukkuxkjjjk" "mvwtqnttmlvwtqnv" "vwwmmllnnjl";
    static_assert(sizeof kLines == 0xDA - 0xB3 + 2, "one line-drawing key per box character");
    NarrowGlyph g;
    g.lineDrawing = c >= 0xB3 && c <= 0xDA ? kLines[c - 0xB3] : 0;
    g.ascii = devices::cp437Ascii(c);
    return g;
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

namespace {

constexpr uint8_t kEscByte = 0x1B;
constexpr uint16_t kKeypad5 = 0x4C00;
constexpr uint16_t kInsert = 0x5200;
constexpr uint16_t kDelete = 0x5300;
constexpr uint16_t kShiftTab = 0x0F00;

// Modifiers as the PC's function keys know them: 0 none, 1 Shift, 2 Ctrl, 3 Alt; -1 any other
// combination. From xterm's parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
int modifierOf(int xtermParameter) {
    switch (xtermParameter) {
    case 0: case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    case 3: return 3;
    default: return -1;
    }
}

// F1 to F12 (n) with a modifier, as the PC codes them.
uint16_t functionKey(int n, int modifier) {
    if (n < 1 || n > 12 || modifier < 0) return 0;
    static constexpr uint8_t kF1[4] = {0x3B, 0x54, 0x5E, 0x68};
    static constexpr uint8_t kF11[4] = {0x85, 0x87, 0x89, 0x8B};
    if (n <= 10) return uint16_t((kF1[modifier] + n - 1) << 8);
    return uint16_t((kF11[modifier] + n - 11) << 8);
}

// A named key (fkey 0) or a function key, with a modifier. A named key with a modifier has no
// meaning here: the program never reads one.
uint16_t keyWith(uint16_t plain, int fkey, int modifier) {
    if (fkey != 0) return functionKey(fkey, modifier);
    return modifier == 0 ? plain : 0;
}

// The letter finals that xterm's CSI and SS3 sequences share.
bool letterKey(uint8_t final, uint16_t& plain, int& fkey) {
    plain = 0;
    fkey = 0;
    switch (final) {
    case 'A': plain = platform::KeyUp; return true;
    case 'B': plain = platform::KeyDown; return true;
    case 'C': plain = platform::KeyRight; return true;
    case 'D': plain = platform::KeyLeft; return true;
    case 'H': plain = platform::KeyHome; return true;
    case 'F': plain = platform::KeyEnd; return true;
    case 'E': case 'G': plain = kKeypad5; return true;
    case 'P': fkey = 1; return true;
    case 'Q': fkey = 2; return true;
    case 'R': fkey = 3; return true;
    case 'S': fkey = 4; return true;
    default: return false;
    }
}

// ESC [ n ~ (VT220, rxvt, Linux console).
bool tildeKey(int n, uint16_t& plain, int& fkey) {
    plain = 0;
    fkey = 0;
    switch (n) {
    case 1: case 7: plain = platform::KeyHome; return true;  // Find on the VT220; rxvt's Home
    case 2: plain = kInsert; return true;
    case 3: plain = kDelete; return true;
    case 4: case 8: plain = platform::KeyEnd; return true;   // Select; rxvt's End
    case 5: plain = platform::KeyPgUp; return true;
    case 6: plain = platform::KeyPgDn; return true;
    case 23: fkey = 11; return true;
    case 24: fkey = 12; return true;
    default: break;
    }
    if (n >= 11 && n <= 15) { fkey = n - 10; return true; }
    if (n >= 17 && n <= 21) { fkey = n - 11; return true; }
    return false;
}

// One character: ASCII, or UTF-8 when utf8 is set.
size_t decodeCharacter(const uint8_t* b, size_t n, bool utf8, uint16_t& code) {
    code = 0;
    const uint8_t lead = b[0];
    if (lead < 0x80) {
        code = biosKeyCode(false, lead);
        return 1;
    }
    if (!utf8) return 1;
    size_t length = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead < 0xE0) { length = 2; cp = lead & 0x1F; }
    else if (lead >= 0xE0 && lead < 0xF0) { length = 3; cp = lead & 0x0F; }
    else if (lead >= 0xF0 && lead < 0xF5) { length = 4; cp = lead & 0x07; }
    else return 1;  // a stray continuation or a byte UTF-8 never uses
    for (size_t k = 1; k < length; ++k) {
        if (k >= n) return 0;
        if ((b[k] & 0xC0) != 0x80) return k;  // cut short: the byte starts the next key
        cp = (cp << 6) | (b[k] & 0x3F);
    }
    code = biosKeyCode(false, uint32_t(cp));
    return length;
}

// ESC [ ... : the bytes from index 2 on.
size_t decodeCsi(const uint8_t* b, size_t n, uint16_t& code) {
    code = 0;
    size_t i = 2;
    if (i >= n) return 0;
    if (b[i] == '[') {  // the Linux console's F1 to F5: ESC [ [ A .. E
        if (i + 1 >= n) return 0;
        if (b[i + 1] >= 'A' && b[i + 1] <= 'E') code = functionKey(b[i + 1] - 'A' + 1, 0);
        return i + 2;
    }
    int parameters[2] = {0, 0};
    int count = 0, current = 0;
    bool digits = false, marked = false, intermediate = false;
    for (; i < n; ++i) {
        const uint8_t c = b[i];
        if (c >= '0' && c <= '9') {
            if (current < 10000) current = current * 10 + (c - '0');
            digits = true;
        } else if (c == ';' || c == ':') {
            if (count < 2) parameters[count] = current;
            ++count;
            current = 0;
            digits = false;
        } else if (c >= 0x3C && c <= 0x3F) {
            marked = true;  // a private report, never a key
        } else if (c >= 0x20 && c <= 0x2F && c != '$') {
            intermediate = true;
        } else if ((c >= 0x40 && c <= 0x7E) || c == '$') {
            break;
        } else {
            return i;  // cut short by a control byte: that byte is the next key
        }
    }
    if (i >= n) return 0;
    if (digits || count > 0) {
        if (count < 2) parameters[count] = current;
        ++count;
    }
    const uint8_t final = b[i];
    size_t used = i + 1;
    if (final == 'M' && count == 0 && !marked && !intermediate) {
        // A mouse report (never asked for) carries three more bytes.
        if (n < used + 3) return 0;
        return used + 3;
    }
    if (marked || intermediate) return used;
    uint16_t plain = 0;
    int fkey = 0;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (count == 0 || !tildeKey(parameters[0], plain, fkey)) return used;
        int modifier = final == '~' ? modifierOf(count >= 2 ? parameters[1] : 1)
                       : final == '$' ? 1 : final == '^' ? 2 : -1;  // rxvt: Shift, Ctrl, both
        code = keyWith(plain, fkey, modifier);
        return used;
    }
    if (final == 'Z' && count == 0) {
        code = kShiftTab;
        return used;
    }
    if (!letterKey(final, plain, fkey)) return used;
    // ESC [ 1 ; 5 A, or the older ESC [ 5 A: the modifier is the last parameter.
    const int modifier = modifierOf(count >= 2 ? parameters[1] : count == 1 ? parameters[0] : 1);
    code = keyWith(plain, fkey, modifier);
    return used;
}

// ESC O ... (SS3): xterm's F1 to F4 and its application cursor and keypad keys.
size_t decodeSs3(const uint8_t* b, size_t n, uint16_t& code) {
    code = 0;
    size_t i = 2;
    int parameter = 1;
    for (; i < n && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';'); ++i)
        if (b[i] != ';' && b[i] - '0' > 1) parameter = b[i] - '0';  // ESC O 2 P: Shift+F1
    if (i >= n) return 0;
    const uint8_t final = b[i];
    if (final < 0x40 || final > 0x7E) return i;
    uint16_t plain = 0;
    int fkey = 0;
    const int modifier = modifierOf(parameter);
    if (letterKey(final, plain, fkey)) {
        code = keyWith(plain, fkey, modifier);
    } else if (final == 'M') {
        code = modifier == 0 ? platform::KeyEnter : 0;
    } else if (modifier == 0 && final >= 'j' && final <= 'y') {
        code = biosKeyCode(false, uint32_t("*+,-./0123456789"[final - 'j']));
    }
    return i + 1;
}

}  // namespace

size_t decodeOneKey(const uint8_t* b, size_t n, bool utf8, uint16_t& code) {
    code = 0;
    if (n == 0) return 0;
    if (b[0] != kEscByte) return decodeCharacter(b, n, utf8, code);
    if (n < 2) return 0;
    if (b[1] == '[') return decodeCsi(b, n, code);
    if (b[1] == 'O') return decodeSs3(b, n, code);
    // Alt+key: ESC and the key (ESC ESC [ A: Alt+Up) as one key without meaning.
    const size_t inner = decodeOneKey(b + 1, n - 1, utf8, code);
    code = 0;
    return inner == 0 ? 0 : inner + 1;
}

int KeyDecoder::decodePending(uint16_t* out, int max, int n) {
    size_t start = 0;
    while (start < length_) {
        uint16_t code = 0;
        const size_t used = decodeOneKey(pending_ + start, length_ - start, utf8_, code);
        if (used == 0) {
            if (length_ - start >= kLongest) {  // no key is this long: drop it to its end
                start = length_;
                discarding_ = true;
            }
            break;
        }
        if (code != 0 && n < max) out[n++] = code;
        start += used;
    }
    std::memmove(pending_, pending_ + start, length_ - start);
    length_ -= start;
    return n;
}

int KeyDecoder::feed(const uint8_t* bytes, size_t count, int64_t nowNs, uint16_t* out, int max) {
    if (count == 0) return 0;
    int n = expire(nowNs, out, max);
    for (size_t k = 0; k < count; ++k) {
        const uint8_t b = bytes[k];
        if (discarding_) {
            if (b >= 0x20 && b < 0x7F) {
                discarding_ = b < 0x40 && b != '$';  // until its final byte
                continue;
            }
            discarding_ = false;  // a control byte ends it and is a key
        }
        pending_[length_++] = b;
        n = decodePending(out, max, n);
    }
    lastByteNs_ = nowNs;
    return n;
}

int KeyDecoder::expire(int64_t nowNs, uint16_t* out, int max) {
    if (nowNs >= deadlineNs()) discarding_ = false;
    if (length_ == 0 || nowNs < deadlineNs()) return 0;
    const bool loneEsc = length_ == 1 && pending_[0] == kEscByte;
    length_ = 0;
    if (!loneEsc || max < 1) return 0;
    out[0] = platform::KeyEsc;
    return 1;
}

Terminal::~Terminal() { stop(); }

void Terminal::findTitleCapabilities() {
    titleStart_.clear();
    titleEnd_.clear();
    titleRestore_.clear();
    xtermTitle_ = false;
    if (tigetflag(const_cast<char*>("hs")) > 0) {
        titleStart_ = capability("tsl");
        titleEnd_ = capability("fsl");
        titleRestore_ = capability("dsl");
        if (!titleStart_.empty()) return;
    }
    // xterm's own entries lack the status line, but all its kind take its title sequence.
    const char* term = std::getenv("TERM");
    const std::string name = term ? term : "";
    if (name.rfind("xterm", 0) == 0 || name.rfind("rxvt", 0) == 0 || name.rfind("alacritty", 0) == 0 ||
        name.rfind("foot", 0) == 0 || name.rfind("kitty", 0) == 0) {
        titleStart_ = "\033]2;";
        titleEnd_ = "\007";
        xtermTitle_ = true;
    }
}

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
    colours_ = 0;
    if (has_colors() && start_color() == OK) {
        colours_ = COLORS;
        pairs_ = std::make_unique<ColourPairs>(COLOR_PAIRS);
    }

    findTitleCapabilities();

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
    restoreTitle();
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
    if (!active_ || text.empty() || text == title_) return;
    if (titleStart_.empty()) return;
    std::string sequence;
    if (!titleSet_ && xtermTitle_) sequence += "\033[22;2t";  // keep the old title to put it back
    titleSet_ = true;
    title_ = text;
    sequence += titleStart_;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) sequence += c;  // no control byte ends it early
    sequence += titleEnd_;
    std::fflush(stdout);
    writeOut(sequence);
}

void Terminal::restoreTitle() {
    if (!titleSet_) return;
    titleSet_ = false;
    title_.clear();
    writeOut(xtermTitle_ ? std::string("\033[23;2t") : titleRestore_);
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
        queued_ += decoder_.feed(bytes, size_t(got), monotonicNs(), queue_ + queued_, kQueueSize - queued_);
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
