// SPDX-License-Identifier: GPL-2.0-or-later
// The host machine on a pseudo-terminal: the built testmv gets the bytes terminals really send,
// and its screen is read back from the terminal's output. Real time, but every wait is bounded
// and ends as soon as the expected text shows.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_pty_support.h"
#include "temp_folder.h"

namespace {

using testing_support::HostOnPty;
using testing_support::kNoCard;

std::vector<std::string> withTerm(const char* term, const char* lang, std::vector<std::string> more = {}) {
    more.push_back(std::string("TERM=") + term);
    more.push_back(std::string("LANG=") + lang);
    more.push_back(std::string("LC_ALL=") + lang);
    return more;
}

// Esc until the run ends (each test, then the menu; the end box does not wait with
// TESTMV_END_WAIT=0); false when it does not.
bool escapeToTheEnd(HostOnPty& host) {
    for (int i = 0; i < 20 && host.running(); ++i) {
        host.type("\x1b");
        host.endsWithin(500);
    }
    return !host.running();
}

// The modes a new terminal has (the kernel's own): what testmv must give back.
void expectModesAsFound(const termios& t, const char* when) {
    EXPECT_NE(t.c_lflag & ICANON, 0u) << when;
    EXPECT_NE(t.c_lflag & ECHO, 0u) << when;
    EXPECT_NE(t.c_iflag & IXON, 0u) << when << ": flow control";
    EXPECT_EQ(t.c_cc[VQUIT], 0x1C) << when << ": quit character";
    EXPECT_EQ(t.c_cc[VSUSP], 0x1A) << when << ": suspend character";
}

// Alt+x never ends the run (read as Esc, its x would answer the end box: it is no key at all);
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

// A named pipe as the log, with a reader or without, is refused before anything reaches the
// terminal: a reader that stops reading would stop the run, and none would let the run go on
// without its record. One line, status 2, the pipe left as it is.
class HostPtyPipeLog : public ::testing::TestWithParam<bool> {};

TEST_P(HostPtyPipeLog, IsRefusedBeforeTheScreen) {
    testing_support::TempFolder folder;
    const std::string fifo = folder.file("run.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = GetParam() ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (GetParam()) {
        ASSERT_GE(reader, 0);
    }
    HostOnPty host(withTerm("xterm", "C.UTF-8", {"TESTMV_END_WAIT=0"}), folder.path(), 80, 25, {"0", "run.fifo"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.endsWithin(8000)) << host.output();
    EXPECT_EQ(host.status(), 2);
    const std::string& said = host.output();
    EXPECT_NE(said.find("testmv: run.fifo: the log cannot be opened (it is a named pipe; "), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << "the screen reached the terminal";
    if (reader >= 0) {
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0) << "a line went down the pipe";
        close(reader);
    }
    struct stat info {};
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Readers, HostPtyPipeLog, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("WithAReader") : std::string("WithoutAReader"); });

// The end leaves every terminal as the program leaves its screen: all 25 rows blank (the menu
// and the end box gone, also without an alternate screen), the cursor at row 2, column 0 where
// the shell's next line goes, the shell's earlier lines gone too; the modes as found.
struct EndCase {
    const char* term;
    const char* lang;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.term << " " << c.lang; }

class HostPtyEnd : public ::testing::TestWithParam<EndCase> {};

// Blank but for the one line that says the card was simulated, then the cursor below it.
TEST_P(HostPtyEnd, LeavesTheScreenBlankButTheSimulatedCardsLineWithTheCursorBelowIt) {
    testing_support::TempFolder folder;
    HostOnPty host(withTerm(GetParam().term, GetParam().lang, {"TESTMV_END_WAIT=0"}), folder.path());
    ASSERT_TRUE(host.started());
    host.shownBefore("$ earlier shell line\r\n$ testmv\r\n");
    ASSERT_TRUE(host.waitFor("T0101", 8000)) << host.output();
    ASSERT_TRUE(host.waitUntil([&] { return host.row(0).find("Moravel TestP") != std::string::npos; }, 3000));
    ASSERT_TRUE(escapeToTheEnd(host)) << "the run did not end on Esc";
    EXPECT_EQ(host.status(), 0);
    host.quietFor(200, 2000);  // the last of the output
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(testing_support::trimmedText(host.row(r)), r == 2 ? "testmv: the card was simulated; no card was tested" : "")
            << "row " << r;
    }
    int row = -1, column = -1;
    host.cursor(row, column);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 0);
    termios after{};
    ASSERT_TRUE(host.modes(after));
    expectModesAsFound(after, "after the end");
}

INSTANTIATE_TEST_SUITE_P(Terminals, HostPtyEnd,
                         ::testing::Values(EndCase{"xterm-256color", "C.UTF-8"}, EndCase{"linux", "C.UTF-8"},
                                           EndCase{"vt100", "C"}, EndCase{"screen", "C.UTF-8"}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             std::string name = info.param.term;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Ctrl+S, Ctrl+Q, Ctrl+\ and Ctrl+Z are no keys for the run: no frozen screen (flow control),
// no SIGQUIT, no stop, and no key either (the failure on show waits on); the next key still
// works and Ctrl+C still ends the run in order. The terminal's modes are the run's own
// meanwhile and as found afterwards.
TEST(HostPty, FlowControlQuitAndSuspendCharactersAreNoKeysForTheRun) {
    testing_support::TempFolder folder;
    HostOnPty host(withTerm("xterm-256color", "C.UTF-8", kNoCard), folder.path(),
                   testing_support::PtyStart{80, 25, {"1", "run.log"}, true});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitFor("E0101", 8000)) << host.output();
    termios during{};
    ASSERT_TRUE(host.modes(during));
    EXPECT_EQ(during.c_iflag & IXON, 0u) << "flow control on during the run";
    EXPECT_EQ(during.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(during.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl+C must stay SIGINT";

    const size_t from = host.mark();
    host.type("\x13\x11\x1c\x1a");  // Ctrl+S, Ctrl+Q, Ctrl+\, Ctrl+Z
    EXPECT_FALSE(host.waitFor("E0201", 700, from)) << "a control character was a key";
    ASSERT_TRUE(host.running()) << "ended: " << host.status();
    host.type("\x1bOR");  // F3: the run goes on
    ASSERT_TRUE(host.waitFor("E0201", 5000, from)) << "frozen, stopped or ended: " << host.status();
    ASSERT_TRUE(host.running());
    host.type("\x03");  // Ctrl+C
    ASSERT_TRUE(host.endsWithin(5000));
    EXPECT_EQ(host.status(), 128 + SIGINT);
    EXPECT_NE(testing_support::readAll(folder.file("run.log")).find("Error log closed."), std::string::npos);
    termios after{};
    ASSERT_TRUE(host.modes(after));
    expectModesAsFound(after, "after Ctrl+C");
}

// A terminal that cannot place its cursor (dumb), or one the terminal database does not know,
// is refused before anything reaches it and before the log is made: one line, status 2.
class HostPtyRefusedTerm : public ::testing::TestWithParam<const char*> {};

TEST_P(HostPtyRefusedTerm, WithOneLineAndStatus2) {
    testing_support::TempFolder folder;
    HostOnPty host(withTerm(GetParam(), "C.UTF-8"), folder.path(),
                   testing_support::PtyStart{80, 25, {"1", "run.log"}, true});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.endsWithin(5000));
    EXPECT_EQ(host.status(), 2);
    const std::string& said = host.output();
    EXPECT_EQ(said.rfind("testmv: ", 0), 0u) << said;
    EXPECT_NE(said.find(std::string("TERM=") + GetParam()), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << "the screen reached the terminal";
    struct stat info {};
    EXPECT_NE(stat(folder.file("run.log").c_str(), &info), 0) << "the log was made";
}

INSTANTIATE_TEST_SUITE_P(Terms, HostPtyRefusedTerm, ::testing::Values("dumb", "unknownterm"));

// Out of the terminal's foreground process group (as `timeout` starts its command) the first
// screen write would stop testmv for ever: it refuses at once, naming timeout --foreground.
TEST(HostPty, OutOfTheForegroundGroupIsRefusedNamingTimeoutForeground) {
    testing_support::TempFolder folder;
    testing_support::PtyStart apart{80, 25, {"1", "run.log"}, true};
    apart.foreground = false;
    HostOnPty host(withTerm("xterm", "C.UTF-8"), folder.path(), apart);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.endsWithin(5000)) << "stopped or running: " << host.output();
    EXPECT_EQ(host.status(), 2) << "123: it was stopped";
    const std::string& said = host.output();
    EXPECT_NE(said.find("timeout --foreground"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << "the screen reached the terminal";
    struct stat info {};
    EXPECT_NE(stat(folder.file("run.log").c_str(), &info), 0) << "the log was made";
}

// The burn-in's title goes only where the old one comes back: pushed on xterm's title stack
// before the first title and popped at the end; a terminal without that stack (screen's status
// line could only be blanked) keeps its own. Both run side by side, so the second has had the
// same time to set a title.
TEST(HostPty, TheTitleIsGivenBackAsItWas) {
    testing_support::TempFolder xtermFolder, screenFolder;
    const testing_support::PtyStart burnIn{80, 25, {"1", "run.log"}, true};
    HostOnPty xterm(withTerm("xterm-256color", "C.UTF-8", {"TESTMV_END_WAIT=0"}), xtermFolder.path(), burnIn);
    HostOnPty screen(withTerm("screen", "C.UTF-8", {"TESTMV_END_WAIT=0"}), screenFolder.path(), burnIn);
    ASSERT_TRUE(xterm.started() && screen.started());
    // The title follows the deadline, taken after the start-up check.
    ASSERT_TRUE(xterm.waitFor("\x1b]2;testmv burn-in: ", 30000)) << "no title on xterm";
    auto shows = [](HostOnPty& host, const char* text) {
        for (int r = 0; r < 25; ++r)
            if (host.row(r).find(text) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(screen.waitUntil([&] { return shows(screen, "Start:"); }, 30000)) << "the burn-in did not start";
    EXPECT_TRUE(screen.waitUntil([&] { return shows(screen, "T0102"); }, 30000)) << "the burn-in's first test did not go on";
    for (HostOnPty* host : {&xterm, &screen}) {
        kill(host->pid(), SIGTERM);
        ASSERT_TRUE(host->endsWithin(5000));
        EXPECT_EQ(host->status(), 128 + SIGTERM);
    }

    const std::string& out = xterm.output();
    const size_t push = out.find("\x1b[22;2t"), title = out.find("\x1b]2;testmv burn-in: "),
                 pop = out.rfind("\x1b[23;2t");
    ASSERT_NE(push, std::string::npos) << "the old title was not kept";
    EXPECT_LT(push, title);
    ASSERT_NE(pop, std::string::npos) << "the old title was not put back";
    EXPECT_GT(pop, out.rfind("\x1b]2;"));

    const std::string& plain = screen.output();
    EXPECT_EQ(plain.find("\x1b[22;2t"), std::string::npos);
    EXPECT_EQ(plain.find("testmv burn-in"), std::string::npos) << "a title on a terminal that cannot give the old one back";
}

}  // namespace
