// SPDX-License-Identifier: GPL-2.0-or-later
// QEMU on a pseudo-terminal of its own, its serial console read through a terminal emulator, and
// the guest's steps cut out of what it printed ("@@begin NAME" ... "@@end NAME STATUS"): the part
// the real-kernel check (vm_check.cpp) and the card session (card_check.cpp) share.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#define TESTMV_HOST_BINARY "testmv"  // the drivers start no testmv of their own: only the screen is used
#include "../host_pty_support.h"

namespace vm_support {

using Clock = std::chrono::steady_clock;

struct Step {
    std::string output;
    int status = -1;
    bool ended = false;
};

// The console with carriage returns taken out, cut into steps.
inline std::map<std::string, Step> splitSteps(const std::string& console) {
    std::map<std::string, Step> steps;
    std::string text;
    for (char c : console)
        if (c != '\r') text += c;
    std::istringstream lines(text);
    std::string line, current;
    Step* open = nullptr;
    while (std::getline(lines, line)) {
        const size_t begin = line.find("@@begin ");
        const size_t end = line.find("@@end ");
        if (begin != std::string::npos) {
            current = line.substr(begin + 8);
            open = &steps[current];
            continue;
        }
        if (end != std::string::npos && open != nullptr) {
            if (end > 0) open->output += line.substr(0, end) + "\n";
            std::istringstream tail(line.substr(end + 6));
            std::string name;
            int status = -1;
            tail >> name >> status;
            if (name == current) {
                open->status = status;
                open->ended = true;
                open = nullptr;
            }
            continue;
        }
        if (open != nullptr) open->output += line + "\n";
    }
    return steps;
}

inline std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    return lines;
}

inline double secondsOf(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// QEMU started with args (args[0] the binary) on a pseudo-terminal of 80 x 25.
class GuestConsole {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    explicit GuestConsole(std::vector<std::string> args) : screen_(kColumns, kRows) {
        winsize ws{};
        ws.ws_col = kColumns;
        ws.ws_row = kRows;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a driver that dies leaves no guest running
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~GuestConsole() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            reap(0);
        }
        if (master_ >= 0) close(master_);
    }
    GuestConsole(const GuestConsole&) = delete;
    GuestConsole& operator=(const GuestConsole&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads until text shows after from, or ms pass, or QEMU ends.
    bool waitFor(const std::string& text, int ms, size_t from = 0) {
        return waitUntil([&] { return out_.find(text, from) != std::string::npos; }, ms);
    }
    // Reads until done() holds (asked after every read), or ms pass, or QEMU ends.
    bool waitUntil(const std::function<bool()>& done, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            const long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0 || !read(int(std::min(left, 200L)))) return done();
        }
        return true;
    }
    bool screenShows(const std::string& text) const {
        for (int r = 0; r < kRows; ++r)
            if (screen_.row(r).find(text) != std::string::npos) return true;
        return false;
    }
    std::string row(int r) const { return screen_.row(r); }
    std::vector<std::string> rows() const {
        std::vector<std::string> all;
        for (int r = 0; r < kRows; ++r) all.push_back(screen_.row(r));
        return all;
    }
    void type(const std::string& bytes) {
        if (write(master_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::perror("vm: write");
    }
    // True when QEMU ends within ms (the guest powers off).
    bool endsWithin(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            read(100);
            if (reap(WNOHANG)) {
                while (read(0)) {
                }
                return true;
            }
        }
        return false;
    }
    size_t size() const { return out_.size(); }
    const std::string& output() const { return out_; }
    // QEMU's processor time, user and system, once it has ended (0 before).
    double cpuSeconds() const { return cpuSeconds_; }

    // One read of what the console shows, waiting ms at most; false once QEMU ended.
    bool read(int ms) {
        pollfd fd = {master_, POLLIN, 0};
        if (poll(&fd, 1, ms) <= 0) return (fd.revents & (POLLHUP | POLLERR)) == 0;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        out_.append(buffer, size_t(n));
        screen_.feed(buffer, size_t(n));
        return true;
    }

private:
    bool reap(int options) {
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, options, &usage) != pid_) return false;
        ended_ = true;
        cpuSeconds_ = secondsOf(usage);
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    double cpuSeconds_ = 0;
    std::string out_;
    testing_support::TerminalScreen screen_;
};

}  // namespace vm_support
