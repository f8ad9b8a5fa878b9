// SPDX-License-Identifier: GPL-2.0-or-later
// The built testmv in a pseudo-terminal of its own: the bytes terminals really send go in, and
// what comes out is read by a terminal emulator (libvterm), so tests ask for the screen's rows as
// a terminal shows them. Real time, but every wait is bounded and ends as soon as its condition
// holds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// The screen a terminal of rows x columns shows for the bytes fed to it.
class TerminalScreen {
public:
    TerminalScreen(int columns, int rows) : vt_(vterm_new(rows, columns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);  // as xterm: what a program leaves is not the shell's screen
        vterm_screen_reset(screen_, 1);
    }
    ~TerminalScreen() { vterm_free(vt_); }
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    void feed(const char* bytes, size_t count) { vterm_input_write(vt_, bytes, count); }
    // A smaller terminal forgets what lies outside it, as a real one does.
    void resize(int columns, int rows) { vterm_set_size(vt_, std::max(rows, 1), std::max(columns, 1)); }

    // Where the cursor stands: row and column from 0.
    void cursor(int& row, int& column) const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        row = pos.row;
        column = pos.col;
    }

    // Row r as UTF-8 text, one character a cell (a blank for an empty one).
    std::string row(int r) const {
        int rows = 0, columns = 0;
        vterm_get_size(vt_, &rows, &columns);
        std::string text;
        if (r < 0 || r >= rows) return text;
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
            appendUtf8(text, cell.chars[0] != 0 ? cell.chars[0] : ' ');
        }
        return text;
    }

private:
    static void appendUtf8(std::string& out, uint32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    VTerm* vt_;
    VTermScreen* screen_;
};

// Leading and trailing blanks off.
inline std::string trimmedText(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// How testmv is started besides its environment and folder.
struct PtyStart {
    int columns = 80;
    int rows = 25;
    std::vector<std::string> arguments;
    // Off: the pseudo-terminal is testmv's standard input and output but not its controlling
    // terminal, so closing it sends no SIGHUP (a program started apart from its terminal's session).
    bool controllingTerminal = true;
    // Off: testmv runs in a process group of its own, outside the terminal's foreground group
    // (as `timeout` starts its command); the process the test waits for is its parent, which
    // ends with testmv's status.
    bool foreground = true;
};

// testmv in a pseudo-terminal of its own.
class HostOnPty {
public:
    using Clock = std::chrono::steady_clock;

    HostOnPty(const std::vector<std::string>& environment, const std::string& folder, int columns = 80,
              int rows = 25, std::vector<std::string> arguments = {})
        : HostOnPty(environment, folder, PtyStart{columns, rows, std::move(arguments), true}) {}

    HostOnPty(const std::vector<std::string>& environment, const std::string& folder, PtyStart start)
        : HostOnPty(environment, folder, std::move(start), TESTMV_HOST_BINARY, true) {}

    // Another program than the built testmv (a script that starts it), with MORAVEL added to the
    // environment or not.
    HostOnPty(const std::vector<std::string>& environment, const std::string& folder, PtyStart start,
              std::string program, bool moravel)
        : screen_(std::min(start.columns, 80), std::min(start.rows, 25)) {
        winsize ws{};
        ws.ws_col = uint16_t(start.columns);
        ws.ws_row = uint16_t(start.rows);
        std::vector<std::string> env = environment;
        if (moravel) env.push_back("MORAVEL=C:\\CARD A2A0 I10");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        start.arguments.insert(start.arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : start.arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(126);
            if (!start.controllingTerminal) {
                // Giving the terminal up signals this process's own group: not this once.
                signal(SIGHUP, SIG_IGN);
                if (ioctl(STDIN_FILENO, TIOCNOTTY) != 0) _exit(125);
                signal(SIGHUP, SIG_DFL);
            }
            if (!start.foreground) {
                const pid_t apart = fork();
                if (apart < 0) _exit(124);
                if (apart > 0) {
                    int status = 0;
                    // Stopped (by SIGTTOU: it wrote to the terminal) it would stand for ever: 123.
                    while (waitpid(apart, &status, WUNTRACED) == apart && WIFSTOPPED(status)) kill(apart, SIGKILL);
                    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 123);
                }
                setpgid(0, 0);
            }
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }
    ~HostOnPty() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    HostOnPty(const HostOnPty&) = delete;
    HostOnPty& operator=(const HostOnPty&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }
    pid_t pid() const { return pid_; }

    // Where the output read so far ends: later searches may start there.
    size_t mark() {
        readFor(0);
        return output_.size();
    }

    // True when text shows in the output after from, within ms.
    bool waitFor(const std::string& text, int ms, size_t from = 0) {
        return waitUntil([&] { return output_.find(text, from) != std::string::npos; }, ms);
    }

    // True when done() holds within ms; it is asked after every piece of output, so a test can
    // act at the very moment something shows.
    bool waitUntil(const std::function<bool()>& done, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            if (!readFor(int(left))) return done();
        }
    }

    // True when any output comes after from within ms (curses sends only the cells that change).
    bool outputWithin(int ms, size_t from) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (output_.size() <= from && Clock::now() < end) readFor(20);
        return output_.size() > from;
    }

    // True when a stretch of quietMs without output comes within limitMs.
    bool quietFor(int quietMs, int limitMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (Clock::now() < end) {
            const size_t before = output_.size();
            readFor(quietMs);
            if (output_.size() == before) return true;
        }
        return false;
    }

    // Text the terminal showed before testmv drew anything (a shell's earlier lines); call it
    // before the first wait.
    void shownBefore(const std::string& bytes) { screen_.feed(bytes.data(), bytes.size()); }

    // The terminal's modes as they are now (also once testmv has ended); false when unreadable.
    bool modes(termios& now) const { return master_ >= 0 && tcgetattr(master_, &now) == 0; }
    // Changes the terminal's modes from outside, as stty in another shell would.
    bool setModes(const termios& modes) { return master_ >= 0 && tcsetattr(master_, TCSANOW, &modes) == 0; }

    void type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    void resize(int columns, int rows) {
        winsize ws{};
        ws.ws_col = uint16_t(columns);
        ws.ws_row = uint16_t(rows);
        ioctl(master_, TIOCSWINSZ, &ws);  // the terminal's process group gets SIGWINCH
        // The emulator stands for a terminal at most 80 x 25: a larger one keeps the page as it is.
        screen_.resize(std::min(columns, 80), std::min(rows, 25));
    }

    // The terminal goes away: its master side closed (the line hangs up).
    void closeTerminal() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    // Ends the process at once: no handler, no orderly end (SIGKILL).
    void killHard() {
        if (pid_ <= 0 || exited_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
    }

    bool running() {
        if (exited_) return false;
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            cpuSeconds_ = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
        return !exited_;
    }

    // The exit status once the process has ended (-1 for a signal or while running).
    int status() const { return status_; }

    // The processor time the process has used so far (user and system), while it runs; once it
    // has ended, all it used.
    double cpuSeconds() {
        if (!running()) return cpuSeconds_;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid_));
        FILE* f = std::fopen(path, "r");
        if (f == nullptr) return cpuSeconds_;
        char buffer[1024] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        const std::string stat(buffer, n);
        // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) return cpuSeconds_;
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < stat.size() && fields.size() < 13) {
            const size_t blank = stat.find(' ', at);
            fields.push_back(stat.substr(at, blank - at));
            if (blank == std::string::npos) break;
            at = blank + 1;
        }
        if (fields.size() < 13) return cpuSeconds_;
        const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
        return ticks / double(sysconf(_SC_CLK_TCK));
    }

    // The memory the process holds now (VmRSS), 0 once it has ended.
    long residentKilobytes() {
        if (!running()) return 0;
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
        return 0;
    }

    // True when the process ends within ms.
    bool endsWithin(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            readFor(20);
            if (!running()) return true;
        }
        return !running();
    }

    const std::string& output() const { return output_; }
    // Row r (0 to 24) of the screen as the terminal shows it now.
    std::string row(int r) const { return screen_.row(r); }
    void cursor(int& row, int& column) const { screen_.cursor(row, column); }

private:
    // Reads what comes within ms; false when the terminal is closed.
    bool readFor(int ms) {
        pollfd fd = {master_, POLLIN, 0};  // a closed terminal (-1): only the wait
        if (poll(&fd, 1, ms) <= 0 || master_ < 0) return master_ >= 0;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, size_t(n));
        screen_.feed(buffer, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    int status_ = -1;
    double cpuSeconds_ = 0;
    std::string output_;
    TerminalScreen screen_;
};

// Without a card every start-up test fails and waits for a key: each key moves one test on.
inline const std::vector<std::string> kNoCard = {"TESTMV_CARD_PORT=300"};

}  // namespace testing_support
