// SPDX-License-Identifier: GPL-2.0-or-later
// The testmv-sim command as outside checks use it: options, exit statuses, trace and screen files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "command_support.h"
#include "schema_support.h"
#include "small_disk.h"
#include "temp_folder.h"

namespace {

// What one run of the simulator gave back, with standard output and standard error mixed in one
// string. It suits checks that only look for a text or a status; where it matters which stream
// spoke, the tests use Streams and runSimApart instead.
struct Result {
    int status;
    std::string output;
};

// The arguments are pasted into a shell command as they are, so a caller has to quote blanks and
// backslashes itself. Because of the 2>&1, a comparison of the whole output also fails on a stray
// message on standard error.
Result runSim(const std::string& arguments) {
    const testing_support::CommandResult run =
        testing_support::runCommand(std::string(TESTMV_SIM_BINARY) + " " + arguments + " 2>&1");
    return Result{run.status, run.output};
}

using testing_support::readAll;

// The single quotes keep the value, which has blanks and a backslash, as one shell word. The blank
// at the end lets a test append its options directly.
const std::string kCard = "--env 'MORAVEL=C:\\CARD A2A0 I10' ";

TEST(TestmvSim, HelpAndFaultList) {
    Result help = runSim("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--trace-regs"), std::string::npos);
    Result faults = runSim("--list-faults");
    EXPECT_EQ(faults.status, 0);
    // A name ending in a colon is a fault that takes a value, as in reg-stuck:2C.0=0 further down;
    // only the part before the value is looked for.
    for (const char* name : {"absent", "reg-stuck:", "no-freeze", "fb-window-dead:", "move-fails", "dos-no-memory", "no-tick"})
        EXPECT_NE(faults.output.find(name), std::string::npos) << name;
}

TEST(TestmvSim, UsageRequestPassesTheProgramsStatusAndOutput) {
    Result r = runSim("-- /?");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Usage: TESTMV [ <hours> [ <logfile> ] ]\n");
}

// The script holds a single key and no Esc, so the program asks for another key when none is left.
// That ends the run with 125, and both files must still be complete: the trace up to its exit
// line, the screen with 25 rows that each end in a newline.
TEST(TestmvSim, ScriptUsedUpAtAKeyWaitEndsWith125AndWritesTraceAndScreen) {
    testing_support::TempFolder temp;
    std::string trace = temp.file("cli_trace.txt");
    std::string screen = temp.file("cli_screen.txt");
    Result r = runSim(kCard + "--keys 'wait:0.5 Down' --trace " + trace + " --screen " + screen);
    EXPECT_EQ(r.status, 125);
    std::string t = readAll(trace);
    EXPECT_NE(t.find(" screen 00 "), std::string::npos);
    EXPECT_NE(t.find(" key Down\n"), std::string::npos);
    EXPECT_NE(t.find(" exit 125\n"), std::string::npos);
    std::string s = readAll(screen);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 25);
    EXPECT_NE(s.find("Moravel TestP   Version 1.21"), std::string::npos);
}

TEST(TestmvSim, UntilEndsTheRunWith124) {
    // With "--trace -" the trace goes to standard output, so its exit line can be checked in the
    // output without a file. The hours are 0, a burn-in with no deadline, which leaves the time
    // limit to end it.
    Result r = runSim(kCard + "--until 5 --trace - -- 0");
    EXPECT_EQ(r.status, 124);
    EXPECT_NE(r.output.find(" exit 124"), std::string::npos);
}

// Four kinds of bad value: a fault, a key name and a clock that are unknown, and an option that
// does not exist. Only the status is checked here; the words for the fault and the option are
// checked by TestmvSimRefuses.
TEST(TestmvSim, BadOptionsAreRefusedWithStatus2) {
    EXPECT_EQ(runSim("--fault melted").status, 2);
    EXPECT_EQ(runSim("--keys 'Enter Nope'").status, 2);
    EXPECT_EQ(runSim("--clock yesterday").status, 2);
    EXPECT_EQ(runSim("--frobnicate").status, 2);
}

// ---- Statuses, settings and texts a burn-in station relies on ----------------------------------

// Standard output and standard error apart.
struct Streams {
    int status;
    std::string out;
    std::string err;
};

// Standard error goes through a file while standard output comes back from runCommand. The file is
// read inside the return expression, before temp is destroyed; reading it any later would be too
// late.
Streams runSimApart(const std::string& arguments) {
    testing_support::TempFolder temp;
    const std::string err = temp.file("stderr.txt");
    const testing_support::CommandResult run =
        testing_support::runCommand(std::string(TESTMV_SIM_BINARY) + " " + arguments + " 2>" + err);
    return Streams{run.status, run.output, readAll(err)};
}

TEST(TestmvSim, VersionBeforeTheProgramsWordsIsTheSimulatorsAfterThemTheProgramsOwn) {
    Streams own = runSimApart("--version");
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.out, "testmv-sim " TESTMV_VERSION "\n");
    Streams program = runSimApart("-- --version");
    EXPECT_EQ(program.status, 0);
    EXPECT_EQ(program.out, "testmv " TESTMV_VERSION "\n");
    Streams help = runSimApart("-- --help");
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
    // same form is used for the other "begins with" checks below.
    EXPECT_EQ(help.out.rfind("Usage: testmv [ <hours> [ <logfile> ] ]\n", 0), 0u);
    EXPECT_NE(help.out.find("TESTMV_END_WAIT"), std::string::npos);
    // The text looked for spans a line break of the help, so wrapping that paragraph differently
    // fails this check even when the words stay the same.
    EXPECT_NE(runSimApart("--help").out.find("3 a\nfailure shown"), std::string::npos);
}

struct CliStatusCase {
    std::string arguments;
    int status;
};
// GoogleTest finds PrintTo by the type's namespace and uses it to show a case in its messages, in
// place of a dump of the bytes. It has to stay in the namespace of the struct, as do the other
// PrintTo functions here.
void PrintTo(const CliStatusCase& c, std::ostream* os) { *os << c.arguments; }

// Adds nothing to the parameter; a suite class of its own is what ties a test body to its own
// table of cases.
class TestmvSimStatus : public ::testing::TestWithParam<CliStatusCase> {};

TEST_P(TestmvSimStatus, IsTheProgramsOwn) {
    // The 0 is set ahead of the case's own arguments. The case with TESTMV_END_WAIT=later sets the
    // variable a second time and expects 2, so it relies on the later --env being the one that
    // counts.
    EXPECT_EQ(runSimApart("--env TESTMV_END_WAIT=0 " + GetParam().arguments).status, GetParam().status);
}

// Used without kCard, so MORAVEL stays unset: six Enters for the questions that follow, then Esc
// to leave.
const std::string kSixAnswersThenEsc =
    "--keys 'idle Enter idle Enter idle Enter idle Enter idle Enter idle Enter idle Esc'";

// The cases cover each status the program gives by itself: 0 for a run left with Esc, 1 for the
// usage text, 2 for a refused setting and 3 for a run that showed a failure. 124 and 125 come from
// the simulator and are tested apart from these.
INSTANTIATE_TEST_SUITE_P(
    Cli, TestmvSimStatus,
    ::testing::Values(CliStatusCase{kCard + "--keys 'idle Esc'", 0},
                      CliStatusCase{kCard + "--fault reg-stuck:2C.0=0 --keys 'idle Enter idle Esc'", 3},
                      CliStatusCase{kSixAnswersThenEsc, 3},  // no MORAVEL: the start-up check fails
                      CliStatusCase{kCard + "-- /?", 1},
                      CliStatusCase{kCard + "--env TESTMV_END_WAIT=later --keys 'idle Esc'", 2}));

TEST(TestmvSim, ReportAndStandardErrorOfAFaultyRun) {
    testing_support::TempFolder temp;
    const std::string report = temp.file("cli report.json");  // a blank in the name, as operators write them
    // The quotes stand around NAME=VALUE as a whole, so the blank in the report's name does not
    // split it into two words.
    Streams r = runSimApart(kCard + "--env TESTMV_END_WAIT=0 --env 'TESTMV_REPORT=" + report +
                            "' --fault reg-stuck:2C.0=0 --keys 'idle Enter idle Esc'");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(testing_support::matchesSchema(report, "run-report"));
    const std::string json = readAll(report);
    // The brace straight after the newline has no indentation, so exitStatus must be the last
    // member of the outermost object. Its value has to agree with the status of the process
    // checked above.
    EXPECT_NE(json.find("\"exitStatus\": 3\n}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"code\": \"E022C\""), std::string::npos) << json;

    // The folder no/such does not exist. The report's path is refused before anything is drawn:
    // standard output stays empty and standard error holds exactly one line.
    Streams refused = runSimApart(kCard + "--env TESTMV_REPORT=" + temp.file("no/such/folder.json"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind("testmv: TESTMV_REPORT=", 0), 0u) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
    EXPECT_EQ(refused.out, "");
}

TEST(TestmvSim, AMissingMoravelIsToldOnStandardErrorAtTheEnd) {
    Streams r = runSimApart("--env TESTMV_END_WAIT=0 " + kSixAnswersThenEsc);
    EXPECT_EQ(r.status, 3);
    // Standard error is compared whole, so the hint must come once and alone, although the run
    // itself went on and took all the keys.
    EXPECT_EQ(r.err, "testmv: MORAVEL is not set, so no card could be tested; set it like this: "
                     "MORAVEL='C:\\CARD A2A0 I10'\n");
}

// --card-port reads as TESTMV_CARD_PORT does (one parser): the system board's ports and FFFF are
// refused with the same words; a port in range carries the card there.
TEST(TestmvSim, CardPortIsRefusedAndAcceptedAsTheHostSettingIs) {
    // Ports are read as hexadecimal even without 0x. FF is the last port of the refused low range,
    // since 100 hex is accepted below. FFFF is a well-formed port but has none after it, while
    // 10000 is already one digit too long to be a port.
    struct {
        const char* port;
        const char* why;
    } refused[] = {{"50", "is in the system board's range (below 100 hex)"},
                   {"20", "is in the system board's range (below 100 hex)"},
                   {"FF", "is in the system board's range (below 100 hex)"},
                   {"FFFF", "leaves no room for the data port"},
                   {"10000", "is not a hexadecimal port"},
                   {"-300", "is not a hexadecimal port"},
                   {"2G0", "is not a hexadecimal port"}};
    for (const auto& c : refused) {
        // With a good port "/?" would end with status 1 and the usage text, so status 2 and empty
        // output show that the port was refused before the program had its turn. A value such as
        // -300 must reach the port's parser and not be taken for an option.
        Streams r = runSimApart(std::string("--card-port ") + c.port + " -- /?");
        EXPECT_EQ(r.status, 2) << c.port;
        EXPECT_EQ(r.out, "") << c.port;
        EXPECT_EQ(r.err, std::string("testmv-sim: --card-port ") + c.port + " " + c.why + " (see --help)\n");
    }
    // 100 hex is the lowest port outside the refused range, written here with the 0x prefix. The
    // A100 in MORAVEL has to name the same port as --card-port, or the program would look for the
    // card elsewhere.
    Streams moved = runSimApart("--env 'MORAVEL=C:\\CARD A100 I10' --card-port 0x100 --env TESTMV_END_WAIT=0 "
                                "--keys 'idle Esc'");
    EXPECT_EQ(moved.status, 0) << moved.err;
}

// ---- Options as Linux tools read them -----------------------------------------------------------

struct RefusedOption {
    std::string arguments;  // $T stands for the test's folder
    std::string says;       // in the one line on standard error
};
void PrintTo(const RefusedOption& c, std::ostream* os) { *os << c.arguments; }

// Replaces each $T before the shell sees it, as the shell would take it for a variable. The search
// goes on behind the inserted folder, so a $T in the folder's own name is not expanded again: with
// /tmp/x, "--tr $T/t.txt" is replaced at 5 and searched on from 11.
std::string inFolder(std::string text, const std::string& folder) {
    for (size_t at = text.find("$T"); at != std::string::npos; at = text.find("$T", at + folder.size()))
        text.replace(at, 2, folder);
    return text;
}

class TestmvSimRefuses : public ::testing::TestWithParam<RefusedOption> {};

// Refused before the run: status 2, one line naming what is wrong, nothing on standard output,
// and no trace or screen file made.
TEST_P(TestmvSimRefuses, WithOneLineAndStatus2BeforeTheRun) {
    testing_support::TempFolder temp;
    {
        std::ofstream nul(temp.file("nul.keys"), std::ios::binary);
        // The length is needed because a string made from the bare literal would stop at the NUL.
        // "idle Enter" takes bytes 0 to 9, the NUL is byte 10, as the refusal says, and Esc makes
        // it 14.
        nul << std::string("idle Enter\0Esc", 14);
    }
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the run. It serves the case that gives a plain file to --screens.
    std::ofstream(temp.file("a-file")) << "x";
    // --screen comes after the case's arguments, so a case ending in a bare "--trace" is in fact
    // followed by another option. That is why the expected text is only searched for in the line
    // and need not be all of it.
    Streams r = runSimApart(inFolder(kCard + GetParam().arguments + " --screen $T/screen.txt", temp.path()));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("testmv-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(inFolder(GetParam().says, temp.path())), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // A missing file and an empty one both pass; only a screen with content shows that the run
    // took place.
    std::ifstream screen(temp.file("screen.txt"));
    EXPECT_FALSE(screen.good() && screen.peek() != EOF) << "the run went on";
}

// "--tr" fits three options and is refused, and "--trace=" must not take the next word as its
// file. 1e400 is too big for a double yet is told as too many seconds, while inf, nan and 0x10,
// which strtod would accept, are no numbers here. In the printf case the shell makes a real
// newline, and the message must show it as backslash and n.
INSTANTIATE_TEST_SUITE_P(
    Cli, TestmvSimRefuses,
    ::testing::Values(
        // An unknown option, single or double dash, is no program argument.
        RefusedOption{"-V --trace -", "unknown option -V"},
        RefusedOption{"--frobnicate", "unknown option --frobnicate"},
        RefusedOption{"--frobnicate=3", "unknown option --frobnicate"},
        RefusedOption{"--tr $T/t.txt", "ambiguous option --tr (--trace, --trace-regs, --trace-attrs)"},
        RefusedOption{"--trace-regs=yes", "--trace-regs takes no value"},
        RefusedOption{"--trace", "--trace needs a file"},
        RefusedOption{"--trace= --trace-regs", "--trace needs a file"},
        RefusedOption{"--trace --trace-regs", "--trace needs a file, not the option --trace-regs"},
        RefusedOption{"--keys -- --help", "--keys needs a script, not the option --"},
        // Seconds that are no time limit.
        RefusedOption{"--until inf", "--until inf is not a number of seconds"},
        RefusedOption{"--until 1e400", "--until 1e400 is more than 1000000000 seconds"},
        RefusedOption{"--until 2e9", "--until 2e9 is more than 1000000000 seconds"},
        RefusedOption{"--until -5", "--until -5 is negative"},
        RefusedOption{"--until nan", "--until nan is not a number of seconds"},
        RefusedOption{"--until 0x10", "--until 0x10 is not a number of seconds"},
        RefusedOption{"--until=", "--until needs seconds"},
        // Key files that are no script.
        RefusedOption{"--keys-file $T", "--keys-file $T is a directory"},
        RefusedOption{"--keys-file $T/nul.keys", "--keys-file $T/nul.keys holds a NUL byte (at byte 10)"},
        RefusedOption{"--keys-file $T/missing.keys", "cannot read $T/missing.keys: No such file or directory"},
        RefusedOption{"--fault melted", "unknown fault \"melted\" (--list-faults names the faults)"},
        // A control character typed into a value is echoed escaped: the refusal stays one line.
        RefusedOption{"--fault \"$(printf 'mel\\nted')\"", "unknown fault \"mel\\nted\""},
        RefusedOption{"--card-port FFFF", "--card-port FFFF leaves no room for the data port"},
        RefusedOption{"--env NOEQUALS", "--env needs NAME=VALUE, not NOEQUALS"},
        // Outputs that cannot be written: refused before the run, not after it.
        RefusedOption{"--trace $T/no/trace.txt", "cannot write $T/no/trace.txt: No such file or directory"},
        RefusedOption{"--screen-png $T/no/s.png", "cannot write $T/no/s.png"},
        RefusedOption{"--screen-html $T/no/s.html", "cannot write $T/no/s.html"},
        RefusedOption{"--screens $T/a-file", "--screens $T/a-file is no folder"},
        RefusedOption{"--screens $T/no/frames", "cannot make the folder $T/no/frames"}));

TEST(TestmvSim, ScreenFileThatCannotBeWrittenIsRefusedBeforeTheRun) {
    testing_support::TempFolder temp;
    // The trace path is a good one, so the refusal is about --screen alone. Here the message is
    // compared whole, with the system's reason.
    Streams r = runSimApart(kCard + "--trace " + temp.file("t.txt") + " --screen " + temp.file("no/s.txt"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "testmv-sim: cannot write " + temp.file("no/s.txt") + ": No such file or directory\n");
}

struct AcceptedForm {
    std::string arguments;
    int status;
    std::string output;  // found on standard output
};
void PrintTo(const AcceptedForm& c, std::ostream* os) { *os << c.arguments; }

class TestmvSimAccepts : public ::testing::TestWithParam<AcceptedForm> {};

TEST_P(TestmvSimAccepts, TheUsualForms) {
    // kCard is not added here, unlike in the suites around this one: each case brings it if it
    // needs it, and "--vers" and "-h" do without.
    Streams r = runSimApart(GetParam().arguments);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    // Only the first 400 characters are shown on failure, as the output may be a whole trace.
    EXPECT_NE(r.out.find(GetParam().output), std::string::npos) << r.out.substr(0, 400);
}

// The first word that is no option starts the program's words. So "--trace - /h" gives the usage
// as an " out " line of the trace, while in "/h --trace x" the option belongs to the program and
// the usage comes plain. A -5 needs the "--" before it to get there. 1e1 is read as 10 seconds,
// seen in the trace as 10.000. The version is written out in the "--vers" case, so it has to
// change with TESTMV_VERSION.
INSTANTIATE_TEST_SUITE_P(
    Cli, TestmvSimAccepts,
    ::testing::Values(
        AcceptedForm{kCard + "--until=5 --trace=- -- 0", 124, " exit 124\n"},
        AcceptedForm{kCard + "--until 5 --trace - 0", 124, " exit 124\n"},  // the first word that is no option
        AcceptedForm{kCard + "--keys=idle\\ Esc --card-port=0x2A0 --env=TESTMV_END_WAIT=0 --trace -", 0, " key Esc\n"},
        AcceptedForm{kCard + "--trace - /h", 1, " out Usage: TESTMV [ <hours> [ <logfile> ] ]\n"},
        AcceptedForm{kCard + "/h --trace x", 1, "Usage: TESTMV [ <hours> [ <logfile> ] ]\n"},  // the program's words
        AcceptedForm{"--vers", 0, "testmv-sim 1.21\n"},  // an abbreviation that names one option
        AcceptedForm{"-h", 0, "--screen-png FILE"},
        AcceptedForm{kCard + "--until 0.5 --trace - -- -5", 124, " exit 124\n"},  // -5 is the program's
        AcceptedForm{kCard + "--until 1e1 --trace - 0", 124, "10.000 exit 124\n"}));

// ---- The time limit is told --------------------------------------------------------------------

struct LimitCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique there and hold only letters, digits and underscores.
    const char* name;
    std::string arguments;  // "@log": a log in the test's folder
    int status;
    std::string err;        // standard error, whole
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TestmvSimLimit : public ::testing::TestWithParam<LimitCase> {};

// The fixed beginnings of the two messages. Each case adds the rest itself, so the wording of the
// times is checked too: 900 seconds must read "15 minutes", 3600 "1 hour" and not "1 hours".
const std::string kEnded = "testmv-sim: the run reached --until (";
const std::string kWontEnd = "testmv-sim: a burn-in of ";

// One line at the start when the burn-in's hours reach the limit, one when the limit ended the
// run, neither for a run that ends within it; the trace has neither.
TEST_P(TestmvSimLimit, IsToldOnStandardErrorAndNotInTheTrace) {
    const LimitCase& c = GetParam();
    testing_support::TempFolder temp;
    const std::string trace = temp.file("t.txt");
    std::string arguments = c.arguments;
    // Works on a copy, since the parameter is const. Only the first "@log" is replaced; cases
    // without one, which write no log, pass unchanged.
    if (const size_t at = arguments.find("@log"); at != std::string::npos) arguments.replace(at, 4, temp.file("run.log"));
    // The case's text comes last because it may hold a "--", after which nothing would be read as
    // an option of the simulator.
    Streams r = runSimApart(kCard + "--env TESTMV_END_WAIT=0 --trace " + trace + " " + arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    const std::string t = readAll(trace);
    EXPECT_NE(t.find(" exit " + std::to_string(c.status) + "\n"), std::string::npos);
    EXPECT_EQ(t.find("reached --until"), std::string::npos);
    EXPECT_EQ(t.find("does not end within"), std::string::npos);
}

// Hours equal to the limit already count as too long: 1 hour under 3600 seconds is warned of,
// under 7200 it ends with 0 and silence. Zero hours have no end to compare, so only the closing
// line comes. Twelve hours with --help exceed 60 seconds on paper, but no burn-in starts and
// nothing is said.
INSTANTIATE_TEST_SUITE_P(
    Cli, TestmvSimLimit,
    ::testing::Values(
        // An integrator's twelve-hour rehearsal under the default limit.
        LimitCase{"TwelveHoursUnderTheDefault", "--no-card -- 12 @log", 124,
                  kWontEnd + "12 hours does not end within --until (10 hours of machine time): the run will be ended there\n" +
                      kEnded + "10 hours of machine time) and was ended there\n"},
        LimitCase{"AnHourUnderAQuarter", "--until 900 -- 1 @log", 124,
                  kWontEnd + "1 hour does not end within --until (15 minutes of machine time): the run will be ended there\n" +
                      kEnded + "15 minutes of machine time) and was ended there\n"},
        // The deadline minute and the way back to the menu come after the hours.
        LimitCase{"AsLongAsTheLimit", "--until 3600 -- 1 @log", 124,
                  kWontEnd + "1 hour does not end within --until (1 hour of machine time): the run will be ended there\n" +
                      kEnded + "1 hour of machine time) and was ended there\n"},
        LimitCase{"NoDeadline", "--until 5.5 -- 0", 124, kEnded + "5.5 seconds of machine time) and was ended there\n"},
        LimitCase{"WithinTheLimit", "--until 7200 -- 1 @log", 0, ""},
        LimitCase{"EndedByEsc", "--until 60 --keys 'idle Esc'", 0, ""},
        LimitCase{"HoursWithAHelpRequest", "--until 60 -- 12 --help", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A key script from a pipe, as a station's script may feed it.
TEST(TestmvSim, KeysFileMayBeAPipe) {
    // Built by hand because runSim puts the binary first and could not set a pipe before it. The
    // shell returns the status of the last command in the pipe, here the simulator's. printf adds
    // no newline, so the script also ends without one.
    const std::string command = "printf 'idle Esc' | " + std::string(TESTMV_SIM_BINARY) + " " + kCard +
                                "--env TESTMV_END_WAIT=0 --keys-file /dev/stdin --trace - 2>&1";
    const testing_support::CommandResult run = testing_support::runCommand(command);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(" key Esc\n"), std::string::npos);
}

struct FailingOutput {
    const char* name;
    std::string arguments;  // "$T": the test's folder
    std::string said;       // on standard error
    bool smallDisk;         // $T/disk is a full disk
};
void PrintTo(const FailingOutput& c, std::ostream* os) { *os << c.name; }

class TestmvSimOutputFails : public ::testing::TestWithParam<FailingOutput> {};

// An output that fails during the run (a full disk) is status 2 once the others are written (not
// the program's own 0): the program's status is still in the trace's exit line.
TEST_P(TestmvSimOutputFails, DuringTheRunIsStatus2) {
    testing_support::TempFolder temp;
    // Declared after temp so that it is destroyed first, while the folder that holds the disk is
    // still there.
    std::unique_ptr<testing_support::SmallDisk> disk;
    if (GetParam().smallDisk) {
        disk = std::make_unique<testing_support::SmallDisk>(temp.file("disk"), 0);
        // Mounting may not be allowed where the tests run, so this is a skip and not a failure.
        if (!disk->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk->why() << ")";
    }
    // Fills in the folder for both the arguments and the expected text. It searches from the start
    // each time, so it ends only if the folder's path has no $T in it.
    const auto in = [&](std::string text) {
        for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, temp.path());
        return text;
    };
    const std::string trace = temp.file("trace.txt");
    // True when the case names no trace of its own. The blank after --trace matters for the
    // search. In the case that sends the trace to /dev/full there is no readable trace, so the
    // exit line is not checked there.
    const bool traced = GetParam().arguments.find("--trace ") == std::string::npos;
    Streams r = runSimApart(kCard + "--keys 'idle Esc idle Esc' " + (traced ? "--trace " + trace + " " : "") +
                            in(GetParam().arguments));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(in(GetParam().said)), std::string::npos) << r.err;
    if (traced) {
        EXPECT_NE(readAll(trace).find(" exit 0\n"), std::string::npos) << "the program's own status";
    }
}

// /dev/full can be opened but every write to it fails for lack of space, so it passes a check made
// before the run and fails only when the output is written. The frames folder needs a real full
// disk, since a device cannot hold files.
INSTANTIATE_TEST_SUITE_P(
    Cli, TestmvSimOutputFails,
    ::testing::Values(FailingOutput{"trace", "--trace /dev/full", "testmv-sim: cannot write /dev/full: No space left", false},
                      FailingOutput{"screen", "--screen /dev/full", "testmv-sim: cannot write /dev/full: No space left", false},
                      FailingOutput{"png", "--screen-png /dev/full", "testmv-sim: cannot write /dev/full: No space left", false},
                      FailingOutput{"html", "--screen-html /dev/full", "testmv-sim: cannot write /dev/full: No space left", false},
                      FailingOutput{"screens", "--screens $T/disk/frames", "testmv-sim: ", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The clock's last hour: a one-hour burn-in's deadline falls in the year 10000, which the clock
// reads as 0000; the deadline still ends the run (it does not run to the time limit, 124).
TEST(TestmvSim, ABurnInOverTheYear9999EndsAtItsDeadline) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("run.log");
    // From 23:30 one hour leads to 00:30 of the next year. The limit of 30000 seconds lies far
    // behind that, so a deadline missed at the change of year would show as 124.
    Streams r = runSimApart(kCard + "--clock '9999-12-31 23:30' --env TESTMV_END_WAIT=0 --until 30000 --trace - -- 1 " + log);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t exit = r.out.rfind(" exit 0\n");
    ASSERT_NE(exit, std::string::npos);
    // Takes the time at the start of the exit line: from the last newline before it, or from 0 if
    // there is none, as npos + 1 wraps to 0. stod stops at the blank. The bound of 3720 seconds is
    // 00:32 on the clock, which leaves room for the log's closing at 00:31.
    EXPECT_LT(std::stod(r.out.substr(r.out.rfind('\n', exit) + 1)), 3600 + 120) << "not at the deadline";
    const std::string contents = readAll(log);
    // The log writes the year with two digits and day and month without leading zeros, so the
    // change from 9999 shows as 99 and then 00.
    EXPECT_EQ(contents.rfind("31/12/99, 23:30: Error log opened.\r\n", 0), 0u);
    EXPECT_NE(contents.find("1/1/00, 00:31: Error log closed.\r\n"), std::string::npos);
}

}  // namespace
