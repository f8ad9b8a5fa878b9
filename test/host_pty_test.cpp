// The host machine on a pseudo-terminal: the built testmv gets the bytes terminals really send,
// and its screen is read back from the terminal's output. Real time, but every wait is bounded
// and ends as soon as the expected text shows.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// testmv in a pseudo-terminal of its own.
class HostOnPty {
public:
    HostOnPty(const std::vector<std::string>& environment, const std::string& folder, int columns = 80,
              int rows = 25, std::vector<std::string> arguments = {}) {
        winsize ws{};
        ws.ws_col = uint16_t(columns);
        ws.ws_row = uint16_t(rows);
        std::vector<std::string> env = environment;
        env.push_back("MORAVEL=C:\\CARD A2A0 I10");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        arguments.insert(arguments.begin(), TESTMV_HOST_BINARY);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(126);
            execve(TESTMV_HOST_BINARY, argv.data(), envp.data());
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

    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Where the output read so far ends: later searches may start there.
    size_t mark() {
        readFor(0);
        return output_.size();
    }

    // True when text shows in the output after from, within ms.
    bool waitFor(const std::string& text, int ms, size_t from = 0) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (output_.find(text, from) != std::string::npos) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            if (!readFor(int(left))) return output_.find(text, from) != std::string::npos;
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

    void type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    void resize(int columns, int rows) {
        winsize ws{};
        ws.ws_col = uint16_t(columns);
        ws.ws_row = uint16_t(rows);
        ioctl(master_, TIOCSWINSZ, &ws);  // the terminal's process group gets SIGWINCH
    }

    bool running() {
        if (exited_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return !exited_;
    }

    // The exit status once the process has ended (-1 for a signal or while running).
    int status() const { return status_; }

    // True when the process ends within ms.
    bool endsWithin(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            readFor(20);
            if (!running()) return true;
        }
        return false;
    }

    const std::string& output() const { return output_; }

private:
    // Reads what comes within ms; false when the terminal is closed.
    bool readFor(int ms) {
        pollfd fd = {master_, POLLIN, 0};
        if (poll(&fd, 1, ms) <= 0) return true;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string output_;
};

// Without a card every start-up test fails and waits for a key: each key moves one test on.
const std::vector<std::string> kNoCard = {"TESTMV_CARD_PORT=300"};

std::vector<std::string> withTerm(const char* term, const char* lang, std::vector<std::string> more = {}) {
    more.push_back(std::string("TERM=") + term);
    more.push_back(std::string("LANG=") + lang);
    more.push_back(std::string("LC_ALL=") + lang);
    return more;
}

// Alt+x never ends the run (it used to read as Esc, and the x then answered the end box);
// function keys in the VT220, Linux console and xterm forms are one key each, whatever TERM
// says; a lone Esc is still Esc.
TEST(HostPty, AltKeyIsNoKeyAndEveryTerminalsSequenceIsOneKey) {
    testing_support::TempFolder folder;
    HostOnPty host(withTerm("xterm", "C.UTF-8", kNoCard), folder.path());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitFor("E0101", 8000)) << host.output();

    size_t from = host.mark();
    host.type("\x1bx");  // Alt+x: no key, the failure stays on show
    EXPECT_FALSE(host.waitFor("E0201", 700, from));
    ASSERT_TRUE(host.running());

    host.type("\x1b[13~");  // F3, VT220 form (not in xterm's entry)
    ASSERT_TRUE(host.waitFor("E0201", 5000, from));
    host.type("\x1b[[C");  // F3, Linux console form
    ASSERT_TRUE(host.waitFor("E0305", 5000, from));
    host.type("\x1bOR");  // F3, xterm form
    ASSERT_TRUE(host.waitFor("Main", 5000, from));

    from = host.mark();
    host.type("\x1bx");
    EXPECT_FALSE(host.waitFor("Finished", 700, from)) << "Alt+x ended the run";
    ASSERT_TRUE(host.running());
    host.type("\x1b");  // a lone Esc: the end box
    ASSERT_TRUE(host.waitFor("Finished", 3000, from));
    host.type(" ");
    EXPECT_TRUE(host.endsWithin(5000));
}

// F1 pauses a running test: the screen stands still until the next key. Each case sends an F1
// form its TERM's entry does not name (and one without colours, in a locale that is not UTF-8);
// read as Esc and characters, it would have ended the test and the next one would have started.
struct F1Case {
    const char* term;
    const char* lang;
    const char* f1;
};

class HostPtyF1 : public ::testing::TestWithParam<F1Case> {};

TEST_P(HostPtyF1, PausesTheRunningTest) {
    const F1Case& c = GetParam();
    testing_support::TempFolder folder;
    HostOnPty host(withTerm(c.term, c.lang), folder.path());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitFor("T0101", 8000)) << host.output();
    const size_t from = host.mark();
    host.type(c.f1);
    // The steps change every third of a second; a pause is a long stillness.
    EXPECT_TRUE(host.quietFor(2000, 8000)) << "no pause";
    EXPECT_EQ(host.output().find("T02", from), std::string::npos) << "the test did not pause";
    const size_t paused = host.mark();
    host.type(" ");
    EXPECT_TRUE(host.outputWithin(4000, paused)) << "the run did not go on";
}

INSTANTIATE_TEST_SUITE_P(Terminals, HostPtyF1,
                         ::testing::Values(F1Case{"vt100", "C", "\x1b[11~"},          // VT220 form
                                           F1Case{"linux", "C.UTF-8", "\x1bOP"},      // xterm form
                                           F1Case{"xterm", "C.UTF-8", "\x1b[[A"}),    // Linux console form
                         [](const ::testing::TestParamInfo<F1Case>& info) {
                             std::string name = info.param.term;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A terminal smaller than 80 x 25 shows one line asking for it; the run goes on meanwhile, and
// the screen is drawn in full once the terminal is large enough again.
TEST(HostPty, SmallTerminalAsksForRoomAndTheRunGoesOn) {
    testing_support::TempFolder folder;
    HostOnPty host(withTerm("xterm-256color", "C.UTF-8", kNoCard), folder.path());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitFor("E0101", 8000)) << host.output();

    size_t from = host.mark();
    host.resize(70, 20);
    ASSERT_TRUE(host.waitFor("80 x 25", 3000, from)) << host.output().substr(from);
    host.type("\x1bOR");  // the run goes on: the next test fails too
    EXPECT_FALSE(host.waitFor("E0201", 2000, from)) << "drawn on a terminal that is too small";

    from = host.mark();
    host.resize(80, 25);
    ASSERT_TRUE(host.waitFor("E0201", 3000, from)) << host.output().substr(from);
    EXPECT_NE(host.output().find("Version", from), std::string::npos) << "not redrawn in full";
    EXPECT_TRUE(host.running());
}

// A named pipe without a reader as the log cannot be opened: the run goes on without a log (the
// open used to wait for a reader before the first test) and ends as usual.
TEST(HostPty, NamedPipeWithoutAReaderAsTheLogDoesNotHoldTheRunUp) {
    testing_support::TempFolder folder;
    ASSERT_EQ(mkfifo(folder.file("run.fifo").c_str(), 0600), 0);
    HostOnPty host(withTerm("xterm", "C.UTF-8", {"TESTMV_END_WAIT=0"}), folder.path(), 80, 25, {"0", "run.fifo"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitFor("T0101", 8000)) << "the start-up check did not begin";
    // Esc ends each start-up test and then the run; the end box does not wait.
    for (int i = 0; i < 20 && host.running(); ++i) {
        host.type("\x1b");
        host.endsWithin(500);
    }
    ASSERT_FALSE(host.running()) << "the run did not end on Esc";
    EXPECT_EQ(host.status(), 0);
    struct stat info {};
    ASSERT_EQ(stat(folder.file("run.fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
