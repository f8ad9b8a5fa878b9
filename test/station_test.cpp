// SPDX-License-Identifier: GPL-2.0-or-later
// The program at a burn-in station: its exit status, the run report (TESTMV_REPORT), the end box's
// bounded wait (TESTMV_END_WAIT), --help and --version, and the word on standard error about a
// MORAVEL that is missing or wrong. All on the simulated machine.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/help_text.h"
#include "app/program.h"
#include "app/run_report.h"
#include "json_reader.h"
#include "run/run_record.h"
#include "schema_support.h"
#include "sim_fixture.h"

namespace {

using devices::TraceKind;
using testing_support::configuredCard;
using testing_support::JsonReader;
using testing_support::JsonValue;
using testing_support::makeMachine;
using testing_support::TempFolder;
using testing_support::TraceQuery;

using testing_support::ProgramRun;

ProgramRun runWith(const std::vector<std::string>& arguments, const std::string& keys,
                   const sim::SimConfig& config = configuredCard()) {
    return testing_support::runProgramWith(arguments, keys, config);
}

// Starts from the configured card, so MORAVEL is set unless a test overrides or erases it. The
// fault list replaces the configuration's own rather than adding to it.
sim::SimConfig cardWith(std::map<std::string, std::string> env, std::vector<std::string> faults = {}) {
    sim::SimConfig config = configuredCard();
    // Plain assignment, so an entry here wins over a variable the configured card already set,
    // MORAVEL included.
    for (const auto& [name, value] : env) config.env[name] = value;
    config.faults = std::move(faults);
    return config;
}

using testing_support::readAll;

// Judged from the trace rather than from the final screen: something drawn and then wiped when the
// screen is restored would still leave a Screen record and fail the check.
bool nothingDrawn(const sim::SimMachine& m) { return TraceQuery(m).of(TraceKind::Screen).empty(); }

// Counts line ends, not lines of text: a last line without its newline is not counted. A check for
// exactly 1 therefore also demands that the message is terminated.
size_t lineCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// Six failures of the start-up check without a card (T01, T02, T03's four lines) each wait for
// a key; then Esc at the main menu.
const char kAnswerSixFailuresThenEsc[] =
    "idle Enter idle Enter idle Enter idle Enter idle Enter idle Enter idle Esc";

// ---- Exit status ------------------------------------------------------------------------------

struct StatusCase {
    // Shown in failure messages through PrintTo. It is free text with blanks and commas, so it
    // cannot serve as the test's own name.
    const char* name;
    std::vector<std::string> arguments;
    const char* keys;
    std::vector<std::string> faults;
    // False removes MORAVEL from the environment altogether; an empty value would be a different
    // case.
    bool moravel;
    int status;
};
// GoogleTest finds this overload by argument type and prints the case's name instead of a dump of
// the structure's bytes. It must stay in the same namespace as the type to be found.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// The parameterized cases run under the suite name Runs/ExitStatus, while the plain TESTs below
// use ExitStatus alone. The two are separate suites, which is why one name can serve both TEST and
// TEST_P here; the same pattern returns further down.
class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, TellsWhatTheRunShowed) {
    // An end wait of 0 lets the run finish without a key for the end box. Without it the key
    // scripts below would run dry at the box and the status would be 125 instead of the one under
    // test.
    sim::SimConfig config = cardWith({{"TESTMV_END_WAIT", "0"}}, GetParam().faults);
    if (!GetParam().moravel) config.env.erase("MORAVEL");
    ProgramRun run = runWith(GetParam().arguments, GetParam().keys, config);
    EXPECT_EQ(run.status, GetParam().status);
}

// Tests are named by index because the case names hold characters GoogleTest does not accept, so a
// row inserted in the middle renumbers those after it. In the stuck-register row the Enter answers
// the one failure shown and Esc leaves the menu. The usage, help and version rows have no keys at
// all: they must end without asking for one.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExitStatus,
    ::testing::Values(
        StatusCase{"healthy card, Esc at the menu", {}, "idle Esc", {}, true, 0},
        StatusCase{"stuck register: the start-up check fails", {}, "idle Enter idle Esc", {"reg-stuck:2C.0=0"}, true, 3},
        StatusCase{"no MORAVEL: the start-up check finds no card", {}, kAnswerSixFailuresThenEsc, {}, false, 3},
        StatusCase{"usage line", {"/?"}, "", {}, true, 1},
        StatusCase{"help", {"--help"}, "", {}, true, 0},
        StatusCase{"version after hours", {"8", "--version"}, "", {}, true, 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ExitStatus, AFaultyBurnInEndsWith3) {
    TempFolder temp;
    // The empty key script is part of the check: with hours given, failures must not wait for a
    // key, or the run would end with 125 rather than 3. The log goes to the test's folder.
    ProgramRun run = runWith({"1", temp.file("burnin.log")}, "", cardWith({{"TESTMV_END_WAIT", "0"}}, {"reg-stuck:2C.0=0"}));
    EXPECT_EQ(run.status, 3);
}

// The machine said a signal ended the run (the host's main wires this to its signal handler).
struct SignalQuery {
    // Installs the query for the lifetime of the object. The query is program-wide state, so it is
    // tied to a scope instead of being set and cleared by hand.
    explicit SignalQuery(app::StopSignalQuery query) { app::setStopSignalQuery(query); }
    // Runs also when a failed ASSERT leaves the test early; otherwise later tests in the process
    // would still be told that a signal had arrived.
    ~SignalQuery() { app::setStopSignalQuery(nullptr); }
};

TEST(ExitStatus, AnOrderlyEndOnASignalIs128PlusItsNumberAndTheReportSaysSo) {
    TempFolder temp;
    const std::string report = temp.file("signal.json");
    // No signal is raised. The query simply answers SIGTERM whenever the program asks, and the run
    // still works through its whole key script.
    SignalQuery asked([] { return int(SIGTERM); });
    // Failures shown do not hide the signal.
    ProgramRun run = runWith({}, "idle Enter idle Esc",
                      cardWith({{"TESTMV_END_WAIT", "0"}, {"TESTMV_REPORT", report}}, {"reg-stuck:2C.0=0"}));
    // 128 + 15 for SIGTERM. The stuck register alone would have given 3, so this also shows that
    // the signal takes precedence over failures.
    EXPECT_EQ(run.status, 143);
    EXPECT_TRUE(testing_support::matchesSchema(report, "run-report"));
    JsonReader json(readAll(report));
    ASSERT_TRUE(json.ok()) << json.stoppedAt();
    EXPECT_EQ(json.root()["signal"].integer(), SIGTERM);
    EXPECT_EQ(json.root()["exitStatus"].integer(), 143);
    // The failure shown at start-up is still counted in the report, although the exit status no
    // longer tells of it.
    EXPECT_EQ(json.root()["failuresShown"].integer(), 1);
}

// ---- Settings refused at start -----------------------------------------------------------------

struct RefusedCase {
    // The one setting put into an otherwise valid configuration, so the refusal can come from
    // nothing else.
    const char* variable;
    const char* value;  // "@" stands for the test's own folder
    const char* said;   // the start of the one line on standard error
};
// Prints the row as an assignment, before "@" is replaced; since the tests are named by index,
// this is what identifies a failing row.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.variable << "=" << c.value; }

class RefusedSetting : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSetting, IsOneLineOnStandardErrorAndStatus2BeforeAnythingIsDrawn) {
    TempFolder temp;
    std::string value = GetParam().value;
    // A search with rfind at position 0 is a starts-with test. "@/missing/run.json" becomes a file
    // in a folder that does not exist, and "@" alone becomes the folder itself; both must be
    // refused as a place to write.
    if (value.rfind("@", 0) == 0) value = temp.path() + value.substr(1);
    // Hours are given and the key script is empty, so a setting that was accepted by mistake would
    // start a burn-in and end with another status than 2.
    ProgramRun run = runWith({"1"}, "", cardWith({{GetParam().variable, value}}));
    EXPECT_EQ(run.status, 2);
    const std::string& error = run.machine->standardError();
    EXPECT_EQ(lineCount(error), 1u) << error;
    // Compares the beginning of the line alone: each row pins the variable, the value as echoed
    // and the first words of the reason, and leaves the rest of the wording free to change.
    EXPECT_EQ(error.rfind(std::string("testmv: ") + GetParam().said, 0), 0u) << error;
    EXPECT_TRUE(nothingDrawn(*run.machine));
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));  // no report, no temporary file
}

// The rows sit on either side of the rules: 86401 is one more than the seconds in a day,
// 99999999999 does not fit in 32 bits, and the long station name is 65 characters against a limit
// of 64. The rows with control characters expect them spelled out, such as a backslash and n for a
// newline, since a raw newline would split the message in two and break the one-line check.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedSetting,
    ::testing::Values(RefusedCase{"TESTMV_END_WAIT", "soon", "TESTMV_END_WAIT=soon is not"},
                      RefusedCase{"TESTMV_END_WAIT", "-1", "TESTMV_END_WAIT=-1 is not"},
                      RefusedCase{"TESTMV_END_WAIT", "1.5", "TESTMV_END_WAIT=1.5 is not"},
                      RefusedCase{"TESTMV_END_WAIT", "5s", "TESTMV_END_WAIT=5s is not"},
                      RefusedCase{"TESTMV_END_WAIT", "86401", "TESTMV_END_WAIT=86401 is not"},
                      RefusedCase{"TESTMV_END_WAIT", "99999999999", "TESTMV_END_WAIT=99999999999 is not"},
                      RefusedCase{"TESTMV_REPORT", "@/missing/run.json", "TESTMV_REPORT="},
                      RefusedCase{"TESTMV_REPORT", "@", "TESTMV_REPORT="},
                      RefusedCase{"TESTMV_STATION", "0123456789012345678901234567890123456789012345678901234567890123X",
                                  "TESTMV_STATION is longer than 64"},
                      RefusedCase{"TESTMV_STATION", "bench\n07", "TESTMV_STATION holds a character"},
                      RefusedCase{"TESTMV_STATION", "bench\t07", "TESTMV_STATION holds a character"},
                      RefusedCase{"TESTMV_STATUS", "@/missing/status.json", "TESTMV_STATUS="},
                      RefusedCase{"TESTMV_STATUS", "@", "TESTMV_STATUS="},
                      // The rename would put a plain file where the device is.
                      RefusedCase{"TESTMV_STATUS", "/dev/null",
                                  "TESTMV_STATUS=/dev/null: the status file cannot be written there (is a character device"},
                      RefusedCase{"TESTMV_SYSLOG", "yes", "TESTMV_SYSLOG=yes is not 1 or a facility"},
                      RefusedCase{"TESTMV_SYSLOG", "2", "TESTMV_SYSLOG=2 is not"},
                      RefusedCase{"TESTMV_SYSLOG", "local8", "TESTMV_SYSLOG=local8 is not"},
                      RefusedCase{"TESTMV_BURNIN_TESTS", "0-7", "TESTMV_BURNIN_TESTS=0-7 names a test"},
                      RefusedCase{"TESTMV_BURNIN_TESTS", "1-7,18", "TESTMV_BURNIN_TESTS=1-7,18 names a test"},
                      RefusedCase{"TESTMV_BURNIN_TESTS", "7-1", "TESTMV_BURNIN_TESTS=7-1 has a range"},
                      RefusedCase{"TESTMV_BURNIN_TESTS", "all", "TESTMV_BURNIN_TESTS=all is not a list"},
                      // A value's control characters are shown, never obeyed: still one line.
                      RefusedCase{"TESTMV_BURNIN_TESTS", "1,\n2", "TESTMV_BURNIN_TESTS=1,\\n2 "},
                      RefusedCase{"TESTMV_BURNIN_TESTS", "1\r", "TESTMV_BURNIN_TESTS=1\\r "},
                      RefusedCase{"TESTMV_SYSLOG", "local3\x1b[2J", "TESTMV_SYSLOG=local3\\x1B[2J is not"},
                      RefusedCase{"TESTMV_END_WAIT", "5\n", "TESTMV_END_WAIT=5\\n is not"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(RefusedSetting, AReportInAFolderWithoutWriteAccessIsRefused) {
    // Permission bits do not hold root back, so the write would succeed and the refusal could not
    // be seen.
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    TempFolder temp;
    const std::string locked = temp.file("locked");
    std::filesystem::create_directory(locked);
    // Read and search without write: the folder can be entered and listed, but no file can be
    // created in it.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    ProgramRun run = runWith({}, "", cardWith({{"TESTMV_REPORT", locked + "/run.json"}}));
    // Given back straight after the run and before the checks, so the folder is writable again for
    // clean-up whatever they find.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(run.status, 2);
    // The system's own reason must reach the user, not just the fact that the path was refused.
    EXPECT_NE(run.machine->standardError().find("Permission denied"), std::string::npos);
}

// ---- Report paths that would replace another file ----------------------------------------------

// Every file of a folder (links as links) with its contents, to see that nothing changed.
std::map<std::string, std::string> folderState(const std::string& folder) {
    // Keyed by path, so two snapshots compare equal whatever order the directory was read in.
    std::map<std::string, std::string> state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Cuts the folder's own path off and keeps the slash after it: "sub" directly inside the
        // folder is stored as "/sub".
        const std::string name = entry.path().string().substr(folder.size());
        // Links are tested first because is_regular_file follows them: a link to the log would
        // otherwise be recorded as a copy of the log, and turning it into a real file would go
        // unnoticed. A named pipe ends up as "(other)" and is never opened, as reading it could
        // block the test.
        if (entry.is_symlink()) state[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) state[name] = readAll(entry.path().string());
        else state[name] = entry.is_directory() ? "(folder)" : "(other)";
    }
    return state;
}

// One report path that must be refused, with the log it may collide with. The markers are needed
// because the temporary folder's path is not known until the test runs.
struct ReportPathCase {
    const char* name;
    std::string report;  // "$T": the test's folder
    std::string log;     // "": no log
    std::string why;     // in the line's brackets ("$L": the log as given)
};
void PrintTo(const ReportPathCase& c, std::ostream* os) { *os << c.name; }

// Carries no state of its own; each case builds its folder afresh in the test body, so cases
// cannot affect one another.
class RefusedReportPath : public ::testing::TestWithParam<ReportPathCase> {};

// Each is one line naming the report path and the reason, status 2, before anything is drawn and
// before any file is made, emptied or removed: the rename at the end never puts the JSON in place
// of the log, or of a device or a pipe.
TEST_P(RefusedReportPath, IsRefusedBeforeAnyFileIsTouched) {
    TempFolder temp;
    // Takes the text by value and replaces every marker. The loop ends when none is left, which
    // relies on the folder's path not containing the marker itself.
    const auto in = [&](std::string text) {
        for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, temp.path());
        return text;
    };
    const std::string report = in(GetParam().report), log = in(GetParam().log);
    { std::ofstream(temp.file("same.log"), std::ios::binary) << "21/12/95, 10:41: Error log opened.\r\n"; }
    // Exists so that "sub/.." is a valid detour: "sub/../same.log" names the same file as
    // "same.log" although the two strings differ.
    std::filesystem::create_directory(temp.file("sub"));
    // A second name for the same file. Following links or tidying the path does not reveal this;
    // the two names have to be compared by the file they lead to.
    std::filesystem::create_hard_link(temp.file("same.log"), temp.file("hard.json"));
    std::filesystem::create_symlink(temp.file("same.log"), temp.file("soft.json"));
    // Points to a file that does not exist yet. Opening dangling.log for writing would create
    // later.json, which is the report path in that case, so the collision has to be seen before
    // either file is there.
    std::filesystem::create_symlink(temp.file("later.json"), temp.file("dangling.log"));
    // Opening a pipe for writing can block until someone reads it, so the refusal has to come from
    // the kind of file and not from trying to open it.
    ASSERT_EQ(::mkfifo(temp.file("fifo").c_str(), 0644), 0);
    // Taken after all the preparation and before the run, so any difference later is the program's
    // doing.
    const std::map<std::string, std::string> before = folderState(temp.path());

    std::vector<std::string> arguments = {"1"};
    // The log is the second argument, after the hours. Rows without a log pass the hours alone,
    // leaving the kind of file at the report path as the reason to refuse.
    if (!log.empty()) arguments.push_back(log);
    ProgramRun run = runWith(arguments, "", cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}}));
    EXPECT_EQ(run.status, 2);
    std::string why = GetParam().why;
    // The reason names the log as it was given on the command line, not the path it resolves to:
    // for dangling.log the line must say dangling.log.
    if (why.find("$L") != std::string::npos) why.replace(why.find("$L"), 2, log);
    // Compares all of standard error, final newline included, so an extra warning fails the test
    // as much as a wrong reason does.
    EXPECT_EQ(run.machine->standardError(),
              "testmv: TESTMV_REPORT=" + report + ": the report cannot be written there (" + why + ")\n");
    EXPECT_TRUE(nothingDrawn(*run.machine));
    // The maps are compared inside EXPECT_TRUE so that a failure prints this sentence instead of
    // both maps with the contents of every file.
    EXPECT_TRUE(folderState(temp.path()) == before) << "a file was made, emptied or removed";
    // The device lies outside the test's folder, so the snapshot does not cover it. With enough
    // rights a rename could put a plain file in its place, and the node's type shows whether that
    // happened.
    struct stat null;
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode)) << "/dev/null replaced";
}

// The first seven rows reach the log through the same path, a detour, a hard link or a symbolic
// link; the last three are refused for what already stands at the path. For the logs not made yet
// there is no file whose identity could be compared, so the paths themselves must be resolved.
INSTANTIATE_TEST_SUITE_P(
    ReportPaths, RefusedReportPath,
    ::testing::Values(
        ReportPathCase{"the log itself", "$T/same.log", "$T/same.log", "it is the log file $L"},
        ReportPathCase{"the log, not made yet", "$T/new.log", "$T/new.log", "it is the log file $L"},
        ReportPathCase{"the log by another way", "$T/sub/../same.log", "$T/same.log", "it is the log file $L"},
        ReportPathCase{"the log, not made yet, by another way", "$T/sub/../new.log", "$T/new.log",
                       "it is the log file $L"},
        ReportPathCase{"a hard link to the log", "$T/hard.json", "$T/same.log", "it is the log file $L"},
        ReportPathCase{"a link to the log", "$T/soft.json", "$T/same.log", "it is the log file $L"},
        ReportPathCase{"where a log's dangling link points", "$T/later.json", "$T/dangling.log",
                       "it is the log file $L"},
        ReportPathCase{"a character device", "/dev/null", "", "is a character device, not a regular file"},
        ReportPathCase{"a named pipe", "$T/fifo", "", "is a named pipe, not a regular file"},
        ReportPathCase{"a folder", "$T/sub", "", "is a folder"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A log named REPORT.tmp, beside the report REPORT, is left alone: the report goes through a
// temporary file of its own, and nothing but the report is left beside it.
TEST(RunReport, GoesThroughATemporaryFileOfItsOwn) {
    TempFolder temp;
    const std::string report = temp.file("r.json");
    // Exactly the name a temporary file would get by adding .tmp to the report's name. If the
    // report were written through it, the log would be overwritten and then renamed away.
    const std::string log = temp.file("r.json.tmp");
    ProgramRun run = runWith({"1", log}, "", cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}},
                                                      {"reg-stuck:2C.0=0"}));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.machine->standardError(), "");
    const std::string contents = readAll(log);
    // The opening line at the very start and the closing line further on show that the log kept
    // what was written to it while the report was made.
    EXPECT_EQ(contents.rfind("21/12/95, 10:41: Error log opened.\r\n", 0), 0u);
    EXPECT_NE(contents.find("Error log closed.\r\n"), std::string::npos);
    JsonReader reader(readAll(report));
    ASSERT_TRUE(reader.ok());
    // The program's own counter still holds this run's total here, because its state is reset when
    // the next machine is made and not when a run ends.
    EXPECT_EQ(reader.root()["failuresShown"].integer(), run::failuresShown());
    // A set, since a directory is listed in no particular order. It holds exactly two names, so a
    // leftover temporary file under any name fails the test.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"r.json", "r.json.tmp"}));
    // The modes any new file gets, though the temporary file is made for its owner alone.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info;
    ASSERT_EQ(::stat(report.c_str(), &info), 0);
    // With a mask of 022 this expects 0644. A report that kept its temporary file's owner-only
    // mode would fail here, and other users could not read it.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// ---- The end box's wait ------------------------------------------------------------------------

// Seconds from the end box's first showing to the end of the run; -1 when it never showed (no
// wait: the screen is restored before anyone could look).
double endBoxSeconds(const sim::SimMachine& m) {
    // Both are virtual times in nanoseconds from the trace. Zero in shown doubles as "not seen
    // yet".
    uint64_t shown = 0, exited = 0;
    for (const devices::TraceRecord& r : m.trace()) {
        // Takes the first Screen record with the box's text and ignores later ones, so a redraw of
        // the box does not shorten the measured wait.
        if (r.kind == TraceKind::Screen && shown == 0 && r.text.find("*** Finished") != std::string::npos)
            shown = r.timeNs;
        if (r.kind == TraceKind::Exit) exited = r.timeNs;
    }
    // A box first shown at 5,000,000,000 ns and an exit at 7,000,000,000 ns give 2.0. The -1
    // cannot be mistaken for a wait, as a real one is never negative.
    return shown == 0 ? -1 : double(exited - shown) / 1e9;
}

struct EndWaitCase {
    const char* setting;  // nullptr: not set
    const char* keys;
    int status;
    // For a box that must not appear at all this is -1, the value endBoxSeconds gives when it
    // finds no box.
    double seconds;  // from the box to the run's end
};
void PrintTo(const EndWaitCase& c, std::ostream* os) { *os << (c.setting ? c.setting : "(unset)") << " / " << c.keys; }

class EndWait : public ::testing::TestWithParam<EndWaitCase> {};

TEST_P(EndWait, TheEndBoxWaitsAtMostThatLong) {
    sim::SimConfig config = configuredCard();
    // A null setting leaves the variable out, while an empty string is set as an empty value. The
    // table has a row for each, and both must wait for a key.
    if (GetParam().setting != nullptr) config.env["TESTMV_END_WAIT"] = GetParam().setting;
    ProgramRun run = runWith({}, GetParam().keys, config);
    EXPECT_EQ(run.status, GetParam().status);
    // One tick of the PC's timer at about 18.2 per second is 0.055 s. The allowance is just over
    // one tick, since a timed wait ends on a tick and not at the exact second.
    EXPECT_NEAR(endBoxSeconds(*run.machine), GetParam().seconds, 0.06);
    // The box stays up while the machine waits for a key that never comes (125); else restored.
    EXPECT_EQ(run.machine->screenText().find("Finished") != std::string::npos, run.status == 125);
}

// The rows ending with 125 measure 0.0 because the script is used up when the box asks for a key,
// and the machine then ends the run without letting time pass. The row of 30 with Enter after half
// a second shows that the setting is an upper limit, not a fixed delay.
INSTANTIATE_TEST_SUITE_P(
    Settings, EndWait,
    ::testing::Values(EndWaitCase{nullptr, "idle Esc", 125, 0.0},               // waits for ever, as always
                      EndWaitCase{nullptr, "idle Esc wait:3 Enter", 0, 3.0},
                      EndWaitCase{"2", "idle Esc", 0, 2.0},
                      EndWaitCase{" 7 ", "idle Esc", 0, 7.0},
                      EndWaitCase{"30", "idle Esc wait:0.5 Enter", 0, 0.5},  // a key still ends it
                      EndWaitCase{"0", "idle Esc", 0, -1},
                      EndWaitCase{"", "idle Esc", 125, 0.0}),                 // empty is not set
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- --help and --version ----------------------------------------------------------------------

class InformationRequest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(InformationRequest, PrintsAndExits0WithoutDrawingOrTakingItAsHours) {
    // No keys and no end wait setting: a word mistaken for hours or for a log name would start the
    // program proper and end with another status or leave drawing in the trace.
    ProgramRun run = runWith(GetParam(), "", configuredCard());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(nothingDrawn(*run.machine));
    // Version text is expected only when no help word is present, so help is taken to win if both
    // are given. None of the present rows has both.
    const bool version = std::find(GetParam().begin(), GetParam().end(), "--version") != GetParam().end() &&
                         std::find(GetParam().begin(), GetParam().end(), "--help") == GetParam().end() &&
                         std::find(GetParam().begin(), GetParam().end(), "-h") == GetParam().end();
    EXPECT_EQ(run.machine->standardOutput(), version ? "testmv " TESTMV_VERSION "\n" : app::kHelpText);
}

// The words stand alone and after other arguments, because a request must be recognised wherever
// it comes and not just in first place.
INSTANTIATE_TEST_SUITE_P(Words, InformationRequest,
                         ::testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                                           std::vector<std::string>{"8", "run.log", "--help"},
                                           std::vector<std::string>{"--version"},
                                           std::vector<std::string>{"1", "--version"}));

TEST(InformationRequest, HelpNamesTheVariableTheSettingsAndTheStatuses) {
    // Checks the text itself without running a machine. Renaming a variable or adding a status
    // means changing the help and this list together.
    const std::string help = app::kHelpText;
    EXPECT_EQ(help.rfind("Usage: testmv [ <hours> [ <logfile> ] ]\n", 0), 0u);
    for (const char* text : {"MORAVEL='C:\\CARD A2A0 I10'", "TESTMV_CARD_PORT", "TESTMV_FAULTS", "TESTMV_REPORT",
                             "TESTMV_END_WAIT", "Exit status", "  0 ", "  1 ", "  2 ", "  3 ", "128+N", "143 SIGTERM",
                             "--version", "/h, /?", "log file that cannot be opened", "log file that another run holds",
                             "a refusal of the real card's start-up"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    // Finds the longest line, which must fit in 100 columns. The length is in bytes, which equals
    // columns as long as the text is plain ASCII.
    size_t longest = 0;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
    EXPECT_LE(longest, 100u);
    EXPECT_EQ(std::string(app::kVersionText), "testmv " TESTMV_VERSION "\n");
}

// ---- MORAVEL on standard error -----------------------------------------------------------------

struct MoravelCase {
    const char* value;  // nullptr: not set
    // Must match the number of failures this value causes: each one waits for a key before the
    // menu is reached.
    const char* keys;
    const char* said;   // "" for nothing said
};
void PrintTo(const MoravelCase& c, std::ostream* os) { *os << (c.value ? c.value : "(unset)"); }

class MoravelWord : public ::testing::TestWithParam<MoravelCase> {};

TEST_P(MoravelWord, OneLineAfterTheScreenIsRestoredWithACorrectExample) {
    sim::SimConfig config = cardWith({{"TESTMV_END_WAIT", "0"}});
    if (GetParam().value == nullptr) config.env.erase("MORAVEL");
    else config.env["MORAVEL"] = GetParam().value;
    ProgramRun run = runWith({}, GetParam().keys, config);
    // 125 means that the key script ran out at an unexpected prompt. The run would then not have
    // reached its normal end, and the checks below would tell nothing, so the test stops here.
    ASSERT_NE(run.status, 125);
    const std::string& error = run.machine->standardError();
    // Compares the first character, as said is a plain C string. For a good value standard error
    // must be wholly empty, not merely free of this message.
    if (*GetParam().said == '\0') {
        EXPECT_EQ(error, "");
        return;
    }
    EXPECT_EQ(lineCount(error), 1u) << error;
    EXPECT_EQ(error.rfind(GetParam().said, 0), 0u) << error;
    // The newline is part of the search, so the example must close the line and can be copied from
    // the terminal as it stands.
    EXPECT_NE(error.find("MORAVEL='C:\\CARD A2A0 I10'\n"), std::string::npos) << error;
    // The word belongs on standard error alone: it must be neither left on the restored screen nor
    // mixed into standard output.
    EXPECT_EQ(run.machine->screenText().find("MORAVEL"), std::string::npos);
    EXPECT_TRUE(run.machine->standardOutput().find("MORAVEL") == std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MoravelWord,
    ::testing::Values(MoravelCase{"C:\\CARD A2A0 I10", "idle Esc", ""},
                      MoravelCase{nullptr, kAnswerSixFailuresThenEsc, "testmv: MORAVEL is not set"},
                      MoravelCase{"C:\\CARD A2A0", "idle Esc", "testmv: MORAVEL='C:\\CARD A2A0' could not be read (no I"},
                      MoravelCase{"C:\\CARD AXYZ I10", kAnswerSixFailuresThenEsc,
                                  "testmv: MORAVEL='C:\\CARD AXYZ I10' could not be read (no card port"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- The run report ----------------------------------------------------------------------------

const JsonValue* findTest(const JsonValue& tests, const std::string& name) {
    // Searches by the trimmed menu text. The pointer returned leads into the tree passed in, so
    // the JsonReader that owns it has to outlive the pointer.
    for (const JsonValue& test : tests.array) {
        if (test["name"].string == name) return &test;
    }
    // Callers check for null with ASSERT before using the result, so a renamed test fails with a
    // message instead of a crash.
    return nullptr;
}

// One hour unattended with a log and register 0x2C bit 0 stuck at 0: T02 fails until its
// retries run out, is skipped, and the run goes on to the deadline.
TEST(RunReport, AShortFaultyBurnInIsReportedTestByTestAndAgreesWithTheLog) {
    TempFolder temp;
    const std::string report = temp.file("burnin.json");
    const std::string log = temp.file("burnin.log");
    // No end wait is set here, so the single Enter is for the end box. The failures before it take
    // no key, since a run with hours given is unattended.
    ProgramRun run = runWith({"1", log}, "idle Enter", cardWith({{"TESTMV_REPORT", report}}, {"reg-stuck:2C.0=0"}));
    ASSERT_EQ(run.status, 3);
    EXPECT_TRUE(testing_support::matchesSchema(report, "run-report"));
    const std::string text = readAll(report);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    JsonReader reader(text);
    ASSERT_TRUE(reader.ok()) << "not JSON from " << reader.stoppedAt() << ": " << text.substr(reader.stoppedAt(), 80);
    const JsonValue& r = reader.root();

    // Pins the order of the fields as well as their names. A new field in the report has to be
    // added here at its place.
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"schema", "program", "version", "state", "arguments", "start", "end",
                                                  "hoursAsked", "deadlineReached", "logFile", "logOpened",
                                                  "logError", "logLinesLost", "syslogLinesLost", "statusFile", "card", "failuresShown", "startUpFailures", "retrySkips", "tests",
                                                  "host", "station", "zone", "elapsedSeconds", "settings",
                                                  "endedBy", "signal", "exitStatus"}));
    EXPECT_EQ(r["schema"].integer(), app::kReportSchema);
    EXPECT_EQ(r["program"].string, "testmv");
    EXPECT_EQ(r["version"].string, TESTMV_VERSION);
    ASSERT_EQ(r["arguments"].array.size(), 2u);
    EXPECT_EQ(r["arguments"][1].string, log);
    EXPECT_EQ(r["start"]["iso"].string, "1995-12-21T10:41");
    EXPECT_EQ(r["start"]["screen"].string, "Start: 21/12/95, 10:41");
    // The deadline ends the run when the test running at 11:41 is over.
    EXPECT_EQ(r["end"]["iso"].string.rfind("1995-12-21T11:4", 0), 0u) << r["end"]["iso"].string;
    // "1995-12-21T" is 11 characters, so the rest is the time alone, such as 11:41. The two forms
    // of the end time must agree to the minute.
    EXPECT_EQ(r["end"]["screen"].string, "End: 21/12/95, " + r["end"]["iso"].string.substr(11));
    EXPECT_EQ(r["hoursAsked"].integer(), 1);
    EXPECT_TRUE(r["deadlineReached"].boolean);
    EXPECT_EQ(r["logFile"].string, log);
    EXPECT_TRUE(r["logOpened"].boolean);
    EXPECT_EQ(r["logError"].type, JsonValue::Null);  // every line reached the log
    EXPECT_EQ(r["logLinesLost"].integer(), 0);
    EXPECT_EQ(r["syslogLinesLost"].integer(), 0);  // no system log asked for
    EXPECT_EQ(r["card"]["port"].string, "2A0");
    EXPECT_EQ(r["card"]["line"].integer(), 10);
    EXPECT_EQ(r["card"]["moravel"].string, "C:\\CARD A2A0 I10");
    EXPECT_EQ(r["card"]["configuration"].string, "read");
    EXPECT_EQ(r["signal"].type, JsonValue::Null);
    EXPECT_EQ(r["exitStatus"].integer(), 3);

    // The log has one line per failure shown, one per skip.
    long long loggedFailures = 0, loggedSkips = 0;
    // The expected totals come from the log records in the machine's trace, counted apart from the
    // program's own tally, so a mistake in the tally cannot confirm itself.
    for (const std::string& line : TraceQuery(*run.machine).of(TraceKind::Log).texts()) {
        // Cuts off the stamp. The colon inside a time such as 10:41 is not followed by a blank, so
        // the first match is the end of the stamp.
        const std::string text = line.substr(line.find(": ") + 2);
        // Failure lines begin with a blank before their code. "Error log opened." also starts with
        // E but has no blank, so it is not counted.
        loggedFailures += text.rfind(" E", 0) == 0;
        loggedSkips += text == "Max retry count exceeded, skipping test";
    }
    // T02 alone brings at least 101 failures, and the start-up check adds one more, so the total
    // has to be above 101.
    EXPECT_GT(loggedFailures, 101);
    EXPECT_EQ(r["failuresShown"].integer(), loggedFailures);
    EXPECT_EQ(r["retrySkips"].integer(), loggedSkips);
    // The start-up check meets the stuck bit once. That failure is included in failuresShown and
    // is also counted separately here.
    EXPECT_EQ(r["startUpFailures"].integer(), 1);

    long long failures = 0, skips = 0;
    for (const JsonValue& test : r["tests"].array) {
        failures += test["failures"].integer();
        skips += test["retrySkips"].integer();
        // A failure's code is kept either with the test or with the sub-test that was open, while
        // the test's failures cover both. Adding up the two places must give the same number.
        long long coded = 0;
        for (const JsonValue& code : test["failureCodes"].array) coded += code["count"].integer();
        for (const JsonValue& sub : test["subTests"].array) {
            for (const JsonValue& code : sub["failureCodes"].array) coded += code["count"].integer();
        }
        EXPECT_EQ(coded, test["failures"].integer()) << test["name"].string;
    }
    // Holds because every failure of this run was shown inside some test; one shown outside would
    // count in failuresShown but in no test.
    EXPECT_EQ(failures, loggedFailures);
    EXPECT_EQ(skips, loggedSkips);

    const JsonValue* t02 = findTest(r["tests"], "T02: Reg functionality");
    ASSERT_NE(t02, nullptr);
    EXPECT_GE((*t02)["failures"].integer(), 101);
    EXPECT_GE((*t02)["retrySkips"].integer(), 1);
    // However often the register fails, its failures share one code and are gathered in one entry
    // with a count and the first and last text.
    ASSERT_EQ((*t02)["failureCodes"].array.size(), 1u);
    const JsonValue& code = (*t02)["failureCodes"][0];
    EXPECT_EQ(code["code"].string, "E022C");
    EXPECT_EQ(code["count"].integer(), (*t02)["failures"].integer());
    // Stamped with the minute the run started, which makes it the failure of the start-up check.
    // The last text may come from either hour, so below just the leading 1 of its time is
    // compared.
    EXPECT_EQ(code["firstText"].string, "E022C - Register failed (21/12/95, 10:41)");
    EXPECT_EQ(code["lastText"].string.rfind("E022C - Register failed (21/12/95, 1", 0), 0u);

    const JsonValue* t01 = findTest(r["tests"], "T01: Port address test");
    ASSERT_NE(t01, nullptr);
    // More than one run shows that the burn-in went round again after T02 had been skipped.
    EXPECT_GT((*t01)["runs"].integer(), 1);
    // Guards against failures being booked to the wrong test: the fault touches a single register,
    // and T01 must pass every time.
    EXPECT_EQ((*t01)["passes"].integer(), (*t01)["runs"].integer());
    EXPECT_EQ((*t01)["failures"].integer(), 0);

    // A group's sub-tests by their menu text; the group counts their runs.
    const JsonValue* t05 = findTest(r["tests"], "T05: VRAM Write mask");
    ASSERT_NE(t05, nullptr);
    const JsonValue& subs = (*t05)["subTests"];
    ASSERT_FALSE(subs.array.empty());
    EXPECT_EQ(subs[0]["name"].string, "Chrominance mask");
    EXPECT_GE(subs[0]["runs"].integer(), 1);

    // Nothing left under the temporary name.
    EXPECT_FALSE(std::filesystem::exists(report + ".tmp"));
}

TEST(RunReport, AMenuRunWithoutACardOrMoravelSaysSo) {
    TempFolder temp;
    const std::string report = temp.file("nocard.json");
    sim::SimConfig config = cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}});
    config.env.erase("MORAVEL");
    // The script answers each failure and then leaves the menu, so what the report holds comes
    // from the start-up check alone.
    ProgramRun run = runWith({}, kAnswerSixFailuresThenEsc, config);
    ASSERT_EQ(run.status, 3);
    EXPECT_TRUE(testing_support::matchesSchema(report, "run-report"));
    JsonReader reader(readAll(report));
    ASSERT_TRUE(reader.ok());
    const JsonValue& r = reader.root();
    // Null rather than a default port or line, so a reader of the report can tell an unknown card
    // from one at a usual address.
    EXPECT_EQ(r["card"]["port"].type, JsonValue::Null);
    EXPECT_EQ(r["card"]["line"].type, JsonValue::Null);
    EXPECT_EQ(r["card"]["moravel"].type, JsonValue::Null);
    EXPECT_EQ(r["card"]["configuration"].string, "not set");
    EXPECT_EQ(r["logFile"].type, JsonValue::Null);
    EXPECT_EQ(r["hoursAsked"].integer(), 0);
    EXPECT_FALSE(r["deadlineReached"].boolean);
    // One from T01, one from T02 and four from T03. All six belong to the start-up check, hence
    // the same number in startUpFailures.
    EXPECT_EQ(r["failuresShown"].integer(), 6);
    EXPECT_EQ(r["startUpFailures"].integer(), 6);
    const JsonValue* t03 = findTest(r["tests"], "T03: Interrupts test");
    ASSERT_NE(t03, nullptr);
    EXPECT_EQ((*t03)["failures"].integer(), 4);
    ASSERT_EQ((*t03)["failureCodes"].array.size(), 4u);  // one code per interrupt line
    EXPECT_EQ((*t03)["failureCodes"][0]["code"].string, "E0305");
}

TEST(RunReport, AnEarlierFileIsReplacedWhole) {
    TempFolder temp;
    const std::string report = temp.file("again.json");
    { std::ofstream(report) << std::string(100000, 'x'); }
    // The old file is 100,000 characters of x. Writing over its beginning without replacing it
    // would leave x after the JSON, and the reader below would stop there.
    ProgramRun run = runWith({}, "idle Esc", cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(testing_support::matchesSchema(report, "run-report"));
    JsonReader reader(readAll(report));
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader.root()["exitStatus"].integer(), 0);
    EXPECT_EQ(reader.root()["failuresShown"].integer(), 0);
}

TEST(RunReport, NoSettingNoFile) {
    TempFolder temp;
    ProgramRun run = runWith({}, "idle Esc", cardWith({{"TESTMV_END_WAIT", "0"}}));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(RunReport, JsonStringsEscapeWhatJsonMust) {
    EXPECT_EQ(app::jsonString("C:\\CARD \"A\"\n\t"), "\"C:\\\\CARD \\\"A\\\"\\n\\t\"");
    EXPECT_EQ(app::jsonString(std::string("\x01\x7F\xB3", 3)), "\"\\u0001\\u007F\\u00B3\"");
    EXPECT_EQ(app::jsonString(""), "\"\"");
}

// ---- The run record ----------------------------------------------------------------------------

TEST(RunRecord, FailuresGoToTheOpenSubTestAndCountInItsTest) {
    // The record is shared by the whole process, so counts left by an earlier test would otherwise
    // be added to these.
    run::resetRunRecord();
    run::Failure maskFailure;
    // Test 5 with detail 0x01 gives the code E0501, two digits for each part. Register 2C in test
    // 2 gives E022C the same way.
    maskFailure.test = 5;
    maskFailure.detail = 0x01;
    std::snprintf(maskFailure.message, sizeof maskFailure.message, "Mask failed");
    // Names come as the menu shows them, padded with blanks. The record keeps them trimmed, as the
    // comparisons below expect.
    run::recordTestStart(" T05: VRAM Write mask ");
    run::recordSubTestStart(" Chrominance mask       ");
    run::recordFailureShown(maskFailure, " E0501 - Mask failed (1/1/95, 10:00) ");
    run::recordFailureShown(maskFailure, " E0501 - Mask failed (1/1/95, 10:01) ");
    // The first argument counts as a pass, the second as a skip after too many retries. A pass is
    // accepted here after two failures: failures count how often one was shown, not how many runs
    // went wrong.
    run::recordVerdict(true, false);
    run::recordSubTestEnd();
    // The same sub-test again: it must join the entry already made, giving 2 runs in one tally and
    // not a second entry with the same name.
    run::recordSubTestStart(" Chrominance mask       ");
    run::recordVerdict(false, true);
    run::recordSubTestEnd();
    run::recordTestEnd();
    run::recordFailureShown(run::Failure{}, "no code at all");  // outside any test: counted, kept nowhere else

    const run::RunRecord& r = run::runRecord();
    // Two in the sub-test and one outside any test. The test's own count below is therefore 2 and
    // not 3.
    EXPECT_EQ(r.failuresShown, 3u);
    EXPECT_EQ(r.retrySkips, 1u);
    ASSERT_EQ(r.tests.size(), 1u);
    const run::TestTally& test = r.tests[0];
    EXPECT_EQ(test.name, "T05: VRAM Write mask");
    // One run of the group, though its sub-test ran twice: starting a sub-test does not count as a
    // run of its test.
    EXPECT_EQ(test.runs, 1u);
    EXPECT_EQ(test.failures, 2u);
    EXPECT_EQ(test.passes, 1u);
    EXPECT_EQ(test.retrySkips, 1u);
    // The codes stay with the sub-test that was open. Keeping them here as well would make a sum
    // over both levels count each failure twice.
    EXPECT_TRUE(test.codes.empty());
    ASSERT_EQ(test.subTests.size(), 1u);
    const run::TestTally& sub = test.subTests[0];
    EXPECT_EQ(sub.name, "Chrominance mask");
    EXPECT_EQ(sub.runs, 2u);
    EXPECT_EQ(sub.passes, 1u);
    ASSERT_EQ(sub.codes.size(), 1u);
    EXPECT_EQ(sub.codes[0].code, "E0501");
    EXPECT_EQ(sub.codes[0].count, 2u);
    EXPECT_EQ(sub.codes[0].firstText, "E0501 - Mask failed (1/1/95, 10:00)");
    EXPECT_EQ(sub.codes[0].lastText, "E0501 - Mask failed (1/1/95, 10:01)");
    // Leaves nothing behind for later tests, and the check after it shows that a reset clears the
    // total too.
    run::resetRunRecord();
    EXPECT_EQ(run::failuresShown(), 0u);
}

}  // namespace
