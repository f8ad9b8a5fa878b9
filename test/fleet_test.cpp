// SPDX-License-Identifier: GPL-2.0-or-later
// The program at a station of a fleet, on the simulated machine in virtual time: the run report's
// fleet keys (host, station, zone, times to the second, how the run ended, the settings as read),
// failures kept as records, the live status file (TESTMV_STATUS), the system log (TESTMV_SYSLOG)
// read back from a socket of the test's own, and the burn-in's test list (TESTMV_BURNIN_TESTS).
// Every report and status file written here is checked against its schema in doc/.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <set>
#include <thread>

#include "app/burnin_tests.h"
#include "app/help_text.h"
#include "app/program.h"
#include "app/run_watch.h"
#include "app/run_facts.h"
#include "app/system_log.h"
#include "json_reader.h"
#include "run/run_record.h"
#include "schema_support.h"
#include "sim_fixture.h"

namespace {

using testing_support::configuredCard;
using testing_support::JsonReader;
using testing_support::JsonValue;
using testing_support::matchesSchema;
using testing_support::ProgramRun;
using testing_support::readAll;
using testing_support::TempFolder;

// Starts from configuredCard() and lays env over it: a name already set there gets the new value,
// the others stay. The fault list is replaced as a whole, not added to. A test that needs a
// setting gone, such as MORAVEL, has to erase it from the returned config afterwards.
sim::SimConfig cardWith(std::map<std::string, std::string> env, std::vector<std::string> faults = {}) {
    sim::SimConfig config = configuredCard();
    for (const auto& [name, value] : env) config.env[name] = value;
    config.faults = std::move(faults);
    return config;
}

// Takes the arguments without the program's name, the key script and the machine. The result keeps
// the machine, so a test can still read its standard error or its trace after the program has
// returned.
ProgramRun runWith(const std::vector<std::string>& arguments, const std::string& keys, const sim::SimConfig& config) {
    return testing_support::runProgramWith(arguments, keys, config);
}

// A document the program wrote, checked against its schema and read.
struct Document {
    // The text is kept beside the reader so that a failed parse can be shown whole.
    std::string text;
    std::unique_ptr<JsonReader> reader;
    // Hands out references into the reader's tree, so the Document must outlive every JsonValue
    // reference or findTest pointer taken from it. It needs the reader that readDocument sets; a
    // default-built Document has none.
    const JsonValue& operator[](const std::string& key) const { return reader->root()[key]; }
};

// Uses EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. A document that breaks its schema therefore marks the test as failed and the caller's own
// checks still run.
Document readDocument(const std::string& path, const std::string& schema) {
    Document d;
    d.text = readAll(path);
    EXPECT_TRUE(matchesSchema(path, schema));
    d.reader = std::make_unique<JsonReader>(d.text);
    EXPECT_TRUE(d.reader->ok()) << d.text;
    return d;
}

// Compares the start of the name, so callers pass the number with its colon, such as "T01:". Null
// means that the report has no entry for that test, which some callers check for. The pointer is
// into the array it was given.
const JsonValue* findTest(const JsonValue& tests, const std::string& prefix) {
    for (const JsonValue& test : tests.array) {
        if (test["name"].string.rfind(prefix, 0) == 0) return &test;
    }
    return nullptr;
}

std::string thisHost() {
    // One byte more than HOST_NAME_MAX leaves room for the terminator, and the zero-filled buffer
    // gives an empty name if the call fails.
    char name[HOST_NAME_MAX + 1] = "";
    gethostname(name, sizeof name);
    return name;
}

// With no card found, the six start-up tests fail one after another and each waits for a key. The
// script answers each with Enter and then leaves the menu with Esc. A change in the number of
// failing start-up tests must be matched here.
const char kSixAnswersThenEsc[] = "idle Enter idle Enter idle Enter idle Enter idle Enter idle Enter idle Esc";

// The machine said a signal ended the run, and whether the terminal went with it (the host's
// main wires both to its machine).
struct StopQueries {
    // The queries are settings of the whole process. Tying them to the life of this object means
    // that a test which stops early at an ASSERT still takes them out again, so the next run is
    // not told of a signal.
    StopQueries(app::StopSignalQuery signal, app::TerminalLostQuery lost) {
        app::setStopSignalQuery(signal);
        app::setTerminalLostQuery(lost);
    }
    ~StopQueries() {
        app::setStopSignalQuery(nullptr);
        app::setTerminalLostQuery(nullptr);
    }
};

// ---- The report's fleet keys -------------------------------------------------------------------

TEST(FleetReport, AStationsBurnInSaysWhereWhenHowLongAndWithWhat) {
    // Two faults are set so that the report's fault list can be checked for content and order. A
    // burn-in of one hour with failures ends with status 3 by its deadline, which shows that the
    // way a run ended and its verdict are separate facts.
    TempFolder temp;
    const std::string report = temp.file("station.json");
    const std::string log = temp.file("run.log");
    ProgramRun run = runWith({"1", log}, "",
                             cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "5"},
                                       {"TESTMV_STATION", "bench 07 / slot 3"}},
                                      {"reg-stuck:2C.0=0", "move-fails"}));
    ASSERT_EQ(run.status, 3);
    const Document r = readDocument(report, "run-report");
    EXPECT_EQ(r["host"].string, thisHost());
    EXPECT_EQ(r["station"].string, "bench 07 / slot 3");
    EXPECT_EQ(r["zone"].string, "+00:00");  // the simulated clock is UTC
    // The clock starts at 10:41:00; the start-up check takes its seconds.
    EXPECT_EQ(r["start"]["time"].string.substr(0, 16), r["start"]["iso"].string);
    // In a time such as 1995-12-21T10:41:00+00:00 the first 16 characters reach to the minute, the
    // seconds end at character 19 and the zone follows. The iso key is thus the same moment cut to
    // the minute.
    EXPECT_EQ(r["start"]["time"].string.substr(19), "+00:00");
    EXPECT_EQ(r["end"]["time"].string.substr(0, 16), r["end"]["iso"].string);
    // From the start past the deadline minute (11:41) to the first return to the menu after it.
    EXPECT_GE(r["elapsedSeconds"].integer(), 3600 - 7);
    EXPECT_LE(r["elapsedSeconds"].integer(), 3600 + 120);
    EXPECT_EQ(r["endedBy"].string, "deadline");
    const JsonValue& s = r["settings"];
    EXPECT_EQ(s["hoursAsked"].integer(), 1);
    EXPECT_EQ(s["logFile"].string, log);
    EXPECT_EQ(s["cardPort"].string, "2A0");
    EXPECT_EQ(s["cardLine"].integer(), 10);
    EXPECT_EQ(s["machine"].string, "simulated");
    EXPECT_EQ(s["card"].string, "simulated");
    EXPECT_EQ(r["card"]["kind"].string, "simulated");
    EXPECT_EQ(s["simulatedCardPort"].string, "2A0");
    ASSERT_EQ(s["faults"].array.size(), 2u);
    EXPECT_EQ(s["faults"][0].string, "reg-stuck:2C.0=0");
    EXPECT_EQ(s["faults"][1].string, "move-fails");
    EXPECT_EQ(s["endWaitSeconds"].integer(), 5);
    // Settings that were not given are Null here, which sets them apart from a value such as the
    // end wait of 0 in the next test.
    EXPECT_EQ(s["status"].type, JsonValue::Null);
    EXPECT_EQ(s["syslog"].type, JsonValue::Null);
    EXPECT_EQ(s["burnInTests"].type, JsonValue::Null);
}

TEST(FleetReport, WithoutAStationOrACardItSaysSo) {
    TempFolder temp;
    const std::string report = temp.file("nocard.json");
    sim::SimConfig config = cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}});
    config.cardFitted = false;
    // Taking the card out and erasing MORAVEL are two separate things: the first empties the
    // simulated slot, the second removes the setting that would name a port and a line. The report
    // shows them under different keys, card and cardPort.
    config.env.erase("MORAVEL");
    ProgramRun run = runWith({}, kSixAnswersThenEsc, config);
    ASSERT_EQ(run.status, 3);
    const Document r = readDocument(report, "run-report");
    EXPECT_EQ(r["station"].type, JsonValue::Null);
    // Esc ended the run although failures had been shown. The status stays 3, so endedBy alone
    // tells this end from that of a healthy run.
    EXPECT_EQ(r["endedBy"].string, "escape");
    EXPECT_EQ(r["settings"]["card"].string, "none");
    EXPECT_EQ(r["card"]["kind"].string, "none");
    EXPECT_EQ(r["settings"]["simulatedCardPort"].type, JsonValue::Null);
    EXPECT_TRUE(r["settings"]["faults"].array.empty());
    EXPECT_EQ(r["settings"]["cardPort"].type, JsonValue::Null);
    EXPECT_EQ(r["settings"]["endWaitSeconds"].integer(), 0);
}

struct EndCase {
    const char* name;
    std::vector<std::string> arguments;  // "@log" is the test's log file
    const char* keys;
    int signal;         // what the machine says stopped the run (0: nothing)
    bool terminalLost;  // and that the terminal went with it
    const char* endedBy;
    int status;
};
// GoogleTest finds PrintTo by argument-dependent lookup and then shows a failing case by this text
// rather than as raw bytes. It has to stay in the namespace of its type; the same holds for the
// other PrintTo functions here.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class HowTheRunEnded : public ::testing::TestWithParam<EndCase> {};

// The queries given to StopQueries are lambdas without captures, so they cannot hold the case's
// values and read them from these two variables instead.
int askedSignal = 0;
bool askedLost = false;

// One case goes through the program and is then compared in three places: the status returned, the
// report's exitStatus, and the report's endedBy with its signal. The values for the queries are
// set before the run begins, and the StopQueries object keeps the queries in place until the test
// is over.
TEST_P(HowTheRunEnded, IsInTheReportWithItsSignalAndStatus) {
    const EndCase& c = GetParam();
    TempFolder temp;
    const std::string report = temp.file("end.json");
    // The arguments are copied because the parameter is const and the log's path is not known
    // until the temporary folder exists. The "@log" mark is exchanged for that path here.
    std::vector<std::string> arguments = c.arguments;
    for (std::string& a : arguments)
        if (a == "@log") a = temp.file("run.log");
    askedSignal = c.signal;
    askedLost = c.terminalLost;
    StopQueries asked([] { return askedSignal; }, [] { return askedLost; });
    ProgramRun run = runWith(arguments, c.keys, cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}}));
    EXPECT_EQ(run.status, c.status);
    const Document r = readDocument(report, "run-report");
    EXPECT_EQ(r["endedBy"].string, c.endedBy);
    // No signal must be Null in the report, not 0.
    if (c.signal == 0) EXPECT_EQ(r["signal"].type, JsonValue::Null);
    else EXPECT_EQ(r["signal"].integer(), c.signal);
    EXPECT_EQ(r["exitStatus"].integer(), c.status);
}

// A run stopped by a signal exits with 128 plus its number, as shells report it: SIGTERM is 15 and
// gives 143, SIGHUP is 1 and gives 129. Hangup and TerminalLost have the same signal and status,
// so the lost-terminal answer alone decides between "signal" and "terminal-lost". Both still have
// an Esc in their key script, which must not turn the end into "escape".
INSTANTIATE_TEST_SUITE_P(
    Ends, HowTheRunEnded,
    ::testing::Values(EndCase{"Escape", {}, "idle Esc", 0, false, "escape", 0},
                      EndCase{"Deadline", {"1", "@log"}, "", 0, false, "deadline", 0},
                      EndCase{"EscapeInABurnIn", {"1", "@log"}, "wait:30 Esc wait:1 Esc wait:1 Esc wait:1 Esc wait:1 Esc", 0, false,
                              "escape", 0},
                      EndCase{"Signal", {}, "idle Esc", SIGTERM, false, "signal", 128 + SIGTERM},
                      EndCase{"Hangup", {}, "idle Esc", SIGHUP, false, "signal", 128 + SIGHUP},
                      EndCase{"TerminalLost", {}, "idle Esc", SIGHUP, true, "terminal-lost", 128 + SIGHUP}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---- What the report says of MORAVEL is what the program decided -------------------------------

struct MoravelCase {
    const char* value;
    // What the report must say in card.configuration: "read", or the first part of the setting
    // that could not be used.
    const char* configuration;
    bool toldUnreadable;  // standard error says it could not be read
    bool cardFound = false;  // else every start-up test fails and waits for its key
};
void PrintTo(const MoravelCase& c, std::ostream* os) { *os << c.value; }

class ReportedCardSetting : public ::testing::TestWithParam<MoravelCase> {};

TEST_P(ReportedCardSetting, AgreesWithStandardError) {
    // The report and standard error are two accounts of one decision. This test runs each MORAVEL
    // value once and holds both accounts to the same case, so that neither can change without the
    // other.
    TempFolder temp;
    const std::string report = temp.file("moravel.json");
    sim::SimConfig config = cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}});
    config.env["MORAVEL"] = GetParam().value;
    // The key script has to fit the outcome. When the card is found the start-up check passes and
    // one Esc at the menu ends the run; otherwise six failures each wait for an answer first.
    ProgramRun run = runWith({}, GetParam().cardFound ? "idle Esc" : kSixAnswersThenEsc, config);
    ASSERT_NE(run.status, 125);
    const Document r = readDocument(report, "run-report");
    EXPECT_EQ(r["card"]["configuration"].string, GetParam().configuration);
    const std::string& error = run.machine->standardError();
    // Comparing two truth values checks both directions: the message must be there for an
    // unreadable setting and must be missing for a readable one.
    EXPECT_EQ(error.find("could not be read") != std::string::npos, GetParam().toldUnreadable) << error;
}

// The port and the line are judged apart. With "A2A0 I7" the port is usable and the line is not,
// so the card is found all the same. "A300 I10" reads well but has no card behind it, so its
// start-up tests fail with no complaint on standard error. A setting without a drive does not find
// the card even though its port is the right one.
INSTANTIATE_TEST_SUITE_P(
    Values, ReportedCardSetting,
    ::testing::Values(MoravelCase{"C:\\CARD A20 I10", "no port", true}, MoravelCase{"C:\\CARD AFF I10", "no port", true},
                      MoravelCase{"C:\\CARD AFFFF I10", "no port", true},
                      MoravelCase{"C:\\CARD A12A00 I10", "no port", true},
                      MoravelCase{"C:\\CARD I10", "no port", true},
                      MoravelCase{"C:\\CARD A2A0 I7", "no line", true, true},
                      MoravelCase{"CARD A2A0 I10", "no drive", true},
                      MoravelCase{"C:\\CARD A300 I10", "read", false},  // a card port where no card answers
                      MoravelCase{"C:\\CARD A2A0 I10", "read", false, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- Runs, verdicts, passes --------------------------------------------------------------------

TEST(FleetReport, PassesNeverExceedVerdictsAndAGroupsEntryHoldsOneVerdictPerSubTest) {
    // A healthy burn-in is used because then the counts can be related exactly: a sub-test gives
    // at most one verdict a run, while a group's entry adds up those of its sub-tests and so can
    // have more verdicts than runs.
    TempFolder temp;
    const std::string report = temp.file("verdicts.json");
    ProgramRun run = runWith({"1", temp.file("run.log")}, "", cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}}));
    ASSERT_EQ(run.status, 0);
    const Document r = readDocument(report, "run-report");
    for (const JsonValue& test : r["tests"].array) {
        EXPECT_LE(test["passes"].integer(), test["verdicts"].integer()) << test["name"].string;
        long long subVerdicts = 0, subPasses = 0;
        for (const JsonValue& sub : test["subTests"].array) {
            EXPECT_LE(sub["passes"].integer(), sub["verdicts"].integer()) << sub["name"].string;
            EXPECT_LE(sub["verdicts"].integer(), sub["runs"].integer()) << sub["name"].string;
            subVerdicts += sub["verdicts"].integer();
            subPasses += sub["passes"].integer();
        }
        // The sums are checked for groups alone, since a test without sub-tests would be compared
        // with two zeros.
        if (!test["subTests"].array.empty()) {
            EXPECT_EQ(test["verdicts"].integer(), subVerdicts) << test["name"].string;
            EXPECT_EQ(test["passes"].integer(), subPasses) << test["name"].string;
        }
    }
    const JsonValue* t06 = findTest(r["tests"], "T06:");
    ASSERT_NE(t06, nullptr);
    // More than one run is needed to show that the verdicts grow with the runs. T06 has two
    // sub-tests, so 10 runs must give 20 verdicts, and on a healthy card 20 passes.
    EXPECT_GT((*t06)["runs"].integer(), 1);
    EXPECT_EQ((*t06)["verdicts"].integer(), 2 * (*t06)["runs"].integer());  // even and odd field
    EXPECT_EQ((*t06)["passes"].integer(), (*t06)["verdicts"].integer());
    const JsonValue* t05 = findTest(r["tests"], "T05:");  // demonstrations give no verdict
    ASSERT_NE(t05, nullptr);
    EXPECT_EQ((*t05)["verdicts"].integer(), 0);
}

// ---- Failures as records -----------------------------------------------------------------------

struct FailureTextCase {
    // The number goes into the code in decimal and the detail in hexadecimal, each with two
    // digits: test 17 with detail 0xAB becomes E17AB.
    int16_t test;
    uint8_t detail;
    const char* message;
    bool stamped;
    const char* code;
    const char* text;
};
void PrintTo(const FailureTextCase& c, std::ostream* os) { *os << c.text; }

class FailureRecordText : public ::testing::TestWithParam<FailureTextCase> {};

TEST_P(FailureRecordText, IsRenderedFromTheRecordAlone) {
    // The record is filled by hand, with no machine and no test run, so the code and the text can
    // come from nothing but its fields.
    run::Failure failure;
    failure.test = GetParam().test;
    failure.detail = GetParam().detail;
    std::snprintf(failure.message, sizeof failure.message, "%s", GetParam().message);
    if (GetParam().stamped)
        failure.stamp = run::ClockStamp{95, 12, 21, 10, 41, 19};
    else
        failure.stamp.reset();
    char code[run::kFailureCodeSize];
    run::formatFailureCode(failure, code, sizeof code);
    EXPECT_STREQ(code, GetParam().code);
    // Room for 80 characters and the terminator. The longest text of the cases, T04's with its
    // error bits, fits without being cut.
    char text[81];
    run::formatFailureText(failure, text, sizeof text);
    EXPECT_STREQ(text, GetParam().text);
}

// The text begins with a blank, then comes the code, a dash and the message. A stamped record ends
// with the date and time in brackets; one without a stamp ends with a single blank, as T04's does.
// Detail 0x00 keeps both digits, so test 6 gives E0600.
INSTANTIATE_TEST_SUITE_P(
    Records, FailureRecordText,
    ::testing::Values(
        FailureTextCase{2, 0x2C, "Register failed", true, "E022C", " E022C - Register failed (21/12/95, 10:41)"},
        FailureTextCase{1, 0x05, "Card not detected", true, "E0105", " E0105 - Card not detected (21/12/95, 10:41)"},
        FailureTextCase{6, 0x00, "Even Sync Interrupt failed", true, "E0600",
                        " E0600 - Even Sync Interrupt failed (21/12/95, 10:41)"},
        FailureTextCase{4, 0x01, "Video buffer failed at 500000;    Error bits: 0000 0000 1111 1111", false, "E0401",
                        " E0401 - Video buffer failed at 500000;    Error bits: 0000 0000 1111 1111 "},
        FailureTextCase{17, 0xAB, "x", true, "E17AB", " E17AB - x (21/12/95, 10:41)"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FailureRecord, ItsCodeSurvivesAnyWordingOfItsText) {
    // The run record is shared by the whole process, so it is emptied before the test and again at
    // its end. Without that, counts left by an earlier run would break the expected sizes.
    run::resetRunRecord();
    run::Failure failure;
    failure.test = 5;
    failure.detail = 0x01;
    std::snprintf(failure.message, sizeof failure.message, "Mask failed");
    run::recordTestStart(" T05: VRAM Write mask ");
    // A text that reads like no code, and one that reads like another.
    run::recordFailureShown(failure, " Maske fehlgeschlagen ");
    // This text carries the code of another test on purpose. The tally must go by the record's
    // test 5 and detail 01, so both calls count under E0501, which ends with a count of 2 and no
    // entry for E0999.
    run::recordFailureShown(failure, " E0999 - Something else ");
    run::recordTestEnd();
    const run::RunRecord& r = run::runRecord();
    ASSERT_EQ(r.codes.size(), 1u);
    EXPECT_EQ(r.codes[0].code, "E0501");
    EXPECT_EQ(r.codes[0].count, 2u);
    EXPECT_EQ(r.codes[0].message, "Mask failed");
    ASSERT_EQ(r.tests.size(), 1u);
    ASSERT_EQ(r.tests[0].codes.size(), 1u);
    EXPECT_EQ(r.tests[0].codes[0].code, "E0501");
    // The wording last shown is kept as it was, without the blanks at its ends, even where it
    // disagrees with the code it is filed under.
    EXPECT_EQ(r.tests[0].codes[0].lastText, "E0999 - Something else");
    run::resetRunRecord();
}

// T04's failure, once written by hand, is a record like any other: in the log and the report alike.
TEST(FailureRecord, TheFrameBufferFailureIsReportedFromItsRecord) {
    TempFolder temp;
    const std::string report = temp.file("t04.json");
    const std::string log = temp.file("run.log");
    // With a list of 4 the cycle after the start-up check consists of T04 alone, so the stuck bit
    // is met again and again and the tally has a single code to hold.
    ProgramRun run = runWith({"1", log}, "",
                             cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}, {"TESTMV_BURNIN_TESTS", "4"}},
                                      {"fb-stuck:13=0"}));
    ASSERT_EQ(run.status, 3);
    const Document r = readDocument(report, "run-report");
    const JsonValue* t04 = findTest(r["tests"], "T04:");
    ASSERT_NE(t04, nullptr);
    ASSERT_EQ((*t04)["failureCodes"].array.size(), 1u);
    const JsonValue& code = (*t04)["failureCodes"][0];
    EXPECT_EQ(code["code"].string, "E0401");
    EXPECT_EQ(code["test"].integer(), 4);
    EXPECT_EQ(code["detail"].string, "01");
    // The error bits are written with bit 15 first. Bit 13 stuck at 0 therefore shows as 0010 in
    // the first group of four, with the other twelve bits 0.
    EXPECT_EQ(code["message"].string, "Video buffer failed at 500000;    Error bits: 0010 0000 0000 0000");
    EXPECT_EQ(code["lastText"].string, "E0401 - " + code["message"].string);
    // The log holds the very text the report tallied.
    EXPECT_NE(readAll(log).find(": " + std::string(" ") + code["lastText"].string + " \r\n"), std::string::npos);
    // T04 has just one code here, so that code's count must be the same as the test's failures.
    EXPECT_EQ(code["count"].integer(), (*t04)["failures"].integer());
}

// ---- The status file ---------------------------------------------------------------------------

// Seconds since the simulated clock's start (1995-12-21 10:41:00 UTC) of an ISO time.
long long secondsIntoRun(const std::string& iso) {
    // The structure is zeroed because strptime sets just the fields its format names. The format
    // ends at the seconds, so the zone after them is not read; that is right only because the
    // simulated clock is at +00:00. A text that cannot be parsed gives -1.
    std::tm t{};
    if (strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &t) == nullptr) return -1;
    std::tm start{};
    strptime("1995-12-21T10:41:00", "%Y-%m-%dT%H:%M:%S", &start);
    // timegm takes both times as UTC, so the result does not depend on the zone of the host that
    // runs the tests. As an example, 1995-12-21T10:55:58 gives 898.
    return (long long)(timegm(&t) - timegm(&start));
}

// Looks for leftovers of a rewrite: any file besides the status file and run.log makes it false.
// It does not ask that the status file be there, so callers read that first.
bool onlyTheStatusFileIn(const std::string& folder, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file != name && file != "run.log") return false;
    }
    return true;
}

// A burn-in cut short in its 15th minute (the machine's time limit): the status as the last
// rewrite left it shows the test running, the round, the failures by code, the time left.
TEST(StatusFile, ABurnInCutShortShowsWhereItStood) {
    TempFolder temp;
    const std::string status = temp.file("status.json");
    sim::SimConfig config = cardWith({{"TESTMV_STATUS", status}, {"TESTMV_STATION", "bench07"}, {"TESTMV_END_WAIT", "0"}},
                                     {"reg-stuck:2C.0=0"});
    // The hour asked for is cut off after 900 virtual seconds, so the program does not reach its
    // normal end and cannot write a last version. What is read below is the latest rewrite from
    // the middle of the run.
    config.untilSeconds = 900;
    ProgramRun run = runWith({"1", temp.file("run.log")}, "", config);
    ASSERT_EQ(run.status, 124);
    const Document s = readDocument(status, "run-status");
    EXPECT_EQ(s["host"].string, thisHost());
    EXPECT_EQ(s["station"].string, "bench07");
    EXPECT_EQ(s["zone"].string, "+00:00");
    EXPECT_EQ(s["state"].string, "running");
    EXPECT_EQ(s["started"].string, "1995-12-21T10:41:00+00:00");
    const long long written = secondsIntoRun(s["written"].string);
    // The last rewrite can be up to one period older than the cut, and a time in whole seconds can
    // lose one second more.
    EXPECT_GE(written, 900 - int(app::kStatusPeriodSeconds) - 1);
    EXPECT_LE(written, 900);
    EXPECT_GE(s["pass"].integer(), 1);
    // T02 fails again and again: it is the test running at nearly every moment.
    ASSERT_EQ(s["test"].type, JsonValue::Object);
    EXPECT_EQ(s["test"]["number"].integer(), 2);
    EXPECT_EQ(s["test"]["name"].string, "T02: Reg functionality");
    EXPECT_GT(s["test"]["run"].integer(), 50);
    EXPECT_GT(s["failuresShown"].integer(), 50);
    // The fault set here yields a single code, so its count has to equal the total of failures
    // shown.
    EXPECT_EQ(s["failuresByCode"]["E022C"].integer(), s["failuresShown"].integer());
    EXPECT_EQ(s["deadline"].string, "1995-12-21T11:41:00+00:00");
    // The time left runs to the end of the deadline's minute, not to its start: 3600 seconds to
    // 11:41:00 and 60 more. A status written 890 seconds into the run must say 2770.
    EXPECT_EQ(s["secondsLeft"].integer(), 3660 - written);
    EXPECT_EQ(s["ended"].type, JsonValue::Null);
    EXPECT_TRUE(onlyTheStatusFileIn(temp.path(), "status.json"));  // no temporary file left
}

// The program waits for a key at the start-up check's first failure (no card, no log): nothing
// happens for ten minutes, and the status is rewritten all the same.
TEST(StatusFile, IsRewrittenWhileTheProgramWaitsForAKey) {
    TempFolder temp;
    const std::string status = temp.file("status.json");
    sim::SimConfig config = cardWith({{"TESTMV_STATUS", status}});
    // Without MORAVEL the very first start-up test fails and waits for a key. The script's key
    // would come after 1000 seconds, well past the limit of 600, so the wait lasts to the end of
    // the run.
    config.env.erase("MORAVEL");
    config.untilSeconds = 600;
    ProgramRun run = runWith({}, "wait:1000 Enter", config);
    ASSERT_EQ(run.status, 124);
    const Document s = readDocument(status, "run-status");
    EXPECT_EQ(s["state"].string, "start-up check");
    // The failure came at the start, so a status written near second 600 can come only from a
    // rewrite made during the wait. The test below is still number 1 in its first run.
    EXPECT_GE(secondsIntoRun(s["written"].string), 600 - int(app::kStatusPeriodSeconds) - 1);
    EXPECT_EQ(s["test"]["number"].integer(), 1);
    EXPECT_EQ(s["test"]["name"].string, "T01: Port address test");
    EXPECT_EQ(s["test"]["run"].integer(), 1);
    EXPECT_EQ(s["failuresShown"].integer(), 1);
    EXPECT_EQ(s["failuresByCode"]["E0101"].integer(), 1);
    EXPECT_EQ(s["deadline"].type, JsonValue::Null);
    EXPECT_EQ(s["secondsLeft"].type, JsonValue::Null);
}

TEST(StatusFile, TheLastVersionSaysHowTheRunEnded) {
    TempFolder temp;
    const std::string status = temp.file("status.json");
    ProgramRun run = runWith({"1", temp.file("run.log")}, "",
                             cardWith({{"TESTMV_STATUS", status}, {"TESTMV_END_WAIT", "0"}}, {"irq-dead:10"}));
    ASSERT_EQ(run.status, 3);
    const Document s = readDocument(status, "run-status");
    EXPECT_EQ(s["state"].string, "ended");
    EXPECT_EQ(s["card"]["kind"].string, "simulated");
    // No test is running once the run has ended, so the test is Null, while the time left is 0 and
    // not Null because there was a deadline.
    EXPECT_EQ(s["test"].type, JsonValue::Null);
    EXPECT_EQ(s["ended"]["how"].string, "deadline");
    EXPECT_EQ(s["ended"]["signal"].type, JsonValue::Null);
    EXPECT_EQ(s["ended"]["exitStatus"].integer(), 3);
    EXPECT_EQ(s["secondsLeft"].integer(), 0);
    EXPECT_GE(s["pass"].integer(), 2);  // T03 fails until its retries run out, and on
    EXPECT_GT(s["failuresByCode"]["E030A"].integer(), 0);
    long long byCode = 0;
    for (const auto& [code, count] : s["failuresByCode"].object) byCode += count.integer();
    EXPECT_EQ(byCode, s["failuresShown"].integer());
    EXPECT_TRUE(onlyTheStatusFileIn(temp.path(), "status.json"));
}

// ---- The system log ----------------------------------------------------------------------------

// A datagram socket of the test's own, drained by a thread while the run goes (a full queue
// would lose messages); an empty datagram from the test itself ends the draining.
class LogSocket {
public:
    // The order matters: the socket is bound before the reader starts, and the program is pointed
    // at the path last, when there is already something to receive its messages. The thread is
    // started in the body, after all members have been built, so it can use messages_ although
    // that is declared after it. The path has to fit sun_path with its terminator.
    explicit LogSocket(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::snprintf(address_.sun_path, sizeof address_.sun_path, "%s", path.c_str());
        address_.sun_family = AF_UNIX;
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) == 0;
        if (bound_) reader_ = std::thread([this] { drain(); });
        app::setSystemLogSocket(path.c_str());
    }
    // The program is turned away from the socket first, then the reader is joined, and the
    // descriptor is closed last. Closing it while the reader still waits in recv would leave that
    // thread with a descriptor that is no longer its own.
    ~LogSocket() {
        app::setSystemLogSocket(nullptr);
        stop();
        if (fd_ >= 0) close(fd_);
    }
    bool bound() const { return bound_; }
    // Every message received, once the run is over.
    std::vector<std::string> messages() {
        // Joining the reader is what makes messages_ readable here without a lock. After this call
        // nothing is drained any more, so it belongs after the run; a second call returns the same
        // messages.
        stop();
        return messages_;
    }

private:
    // Blocks in recv until a datagram comes, and keeps one string for each datagram. A call
    // interrupted by a signal is tried again, while any other error ends the draining.
    void drain() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return;  // the end mark
            if (n > 0) messages_.emplace_back(buffer, size_t(n));
            else if (errno != EINTR) return;
        }
    }
    void stop() {
        // A reader already joined is not joinable, so the destructor can call this again after
        // messages() without harm.
        if (!reader_.joinable()) return;
        // The end mark goes through the socket itself and queues behind the messages already sent,
        // so the reader takes all of those before it sees the empty datagram and returns.
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        (void)sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
        close(fd);
        reader_.join();
    }
    std::string path_;
    sockaddr_un address_{};
    int fd_ = -1;
    bool bound_ = false;
    std::thread reader_;
    std::vector<std::string> messages_;
};

// "<PRI>Mmm dd hh:mm:ss testmv[pid]: text": the priority and the text.
struct LogMessage {
    // Stays -1 when the datagram does not have the expected form, which no priority compared
    // against below can equal.
    int priority = -1;
    std::string text;
};
LogMessage parse(const std::string& datagram) {
    LogMessage m;
    const size_t close = datagram.find('>');
    // The program runs inside the test's own process, so the number in brackets must be this
    // process's. A line with another name or number is not recognised, and the caller's comparison
    // then fails.
    const std::string ident = "testmv[" + std::to_string(getpid()) + "]: ";
    const size_t at = datagram.find(ident);
    if (datagram.empty() || datagram[0] != '<' || close == std::string::npos || at == std::string::npos) return m;
    m.priority = std::atoi(datagram.substr(1, close - 1).c_str());
    m.text = datagram.substr(at + ident.size());
    return m;
}

// A syslog priority is the facility times 8 with the severity in the low three bits. Facility
// local3 is 19, so 19 * 8 is 152, and an error sent to it arrives as <155>.
constexpr int kLocal3 = 19 * 8;
constexpr int kUser = 1 * 8;
constexpr int kErr = 3, kWarning = 4, kNotice = 5, kInfo = 6;

TEST(SystemLog, StartEveryFailureAndTheEndComeBackFromTheSocket) {
    TempFolder temp;
    LogSocket socket(temp.file("log"));
    ASSERT_TRUE(socket.bound());
    const std::string report = temp.file("run.json");
    sim::SimConfig config = cardWith({{"TESTMV_SYSLOG", "local3"}, {"TESTMV_STATION", "bench 7"},
                                      {"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}});
    // Without the setting the start-up check gives six failures of different codes, enough to
    // compare the messages one by one with the report.
    config.env.erase("MORAVEL");
    ProgramRun run = runWith({}, kSixAnswersThenEsc, config);
    ASSERT_EQ(run.status, 3);
    const std::vector<std::string> datagrams = socket.messages();
    ASSERT_EQ(datagrams.size(), 8u);  // start, six failures, end
    // The time is the machine's own: the simulated clock.
    EXPECT_EQ(datagrams[0].substr(datagrams[0].find('>') + 1, 16), "Dec 21 10:41:00 ");

    const LogMessage start = parse(datagrams[0]);
    EXPECT_EQ(start.priority, kLocal3 | kInfo);
    // A value with a blank in it is put in quotes, as "bench 7" is here; bench07 in a later test
    // goes without. With no hours and no MORAVEL the line still has these keys, as hours=0,
    // card=none and line=none.
    EXPECT_EQ(start.text, "start station=\"bench 7\" host=" + thisHost() + " version=" TESTMV_VERSION
                          " hours=0 card=none line=none kind=simulated");

    // Each failure as the report tallied it: the record's code and test, the text shown.
    const Document r = readDocument(report, "run-report");
    std::vector<std::string> expected;
    for (const JsonValue& test : r["tests"].array) {
        for (const JsonValue& code : test["failureCodes"].array) {
            // The report holds tallies, the system log single events. They can be matched in order
            // only if no code came up twice, so a count above 1 has to stop the test here.
            ASSERT_EQ(code["count"].integer(), 1);
            expected.push_back("failure station=\"bench 7\" code=" + code["code"].string + " test=" +
                               std::to_string(code["test"].integer()) + " text=\"" + code["firstText"].string + "\"");
        }
    }
    ASSERT_EQ(expected.size(), 6u);
    for (size_t i = 0; i < expected.size(); ++i) {
        // The start message is at index 0, so failure i is at 1 + i, and the end message follows
        // the six at index 7.
        const LogMessage failure = parse(datagrams[1 + i]);
        EXPECT_EQ(failure.priority, kLocal3 | kErr);
        EXPECT_EQ(failure.text, expected[i]);
    }
    const LogMessage end = parse(datagrams[7]);
    // The severity of the end follows the result: a warning after failures, a notice after a run
    // without any.
    EXPECT_EQ(end.priority, kLocal3 | kWarning);
    EXPECT_EQ(end.text, "end station=\"bench 7\" how=escape failures=6 exit=3");
}

TEST(SystemLog, OneIsTheUserFacilityAndACleanEndIsANotice) {
    TempFolder temp;
    LogSocket socket(temp.file("log"));
    ASSERT_TRUE(socket.bound());
    ProgramRun run = runWith({"1", temp.file("run.log")}, "",
                             cardWith({{"TESTMV_SYSLOG", "1"}, {"TESTMV_END_WAIT", "0"}, {"TESTMV_BURNIN_TESTS", "1-3,17"}}));
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> datagrams = socket.messages();
    ASSERT_EQ(datagrams.size(), 2u);
    const LogMessage start = parse(datagrams[0]);
    EXPECT_EQ(start.priority, kUser | kInfo);
    EXPECT_EQ(start.text, "start host=" + thisHost() + " version=" TESTMV_VERSION " hours=1 log=" +
                              temp.file("run.log") + " card=2A0 line=10 kind=simulated tests=1-3,17");
    const LogMessage end = parse(datagrams[1]);
    EXPECT_EQ(end.priority, kUser | kNotice);
    EXPECT_EQ(end.text, "end how=deadline failures=0 exit=0");
}

// A refused start: one line to the system log, and a sound status path says so too.
TEST(SystemLog, ARefusedStartSendsOneLineAndTheStatusFileSaysItWasRefused) {
    // The list names test 18, which does not exist. The one refusal is then looked for in three
    // places: the system log, the status file and standard error, all with the same wording.
    TempFolder temp;
    LogSocket socket(temp.file("log"));
    ASSERT_TRUE(socket.bound());
    const std::string status = temp.file("status.json");
    ProgramRun run = runWith({"1", temp.file("run.log")}, "",
                             cardWith({{"TESTMV_SYSLOG", "local3"}, {"TESTMV_STATION", "bench07"},
                                       {"TESTMV_STATUS", status}, {"TESTMV_BURNIN_TESTS", "18"}}));
    ASSERT_EQ(run.status, 2);
    const std::string error = run.machine->standardError();
    const std::vector<std::string> datagrams = socket.messages();
    ASSERT_EQ(datagrams.size(), 1u);
    const LogMessage refused = parse(datagrams[0]);
    EXPECT_EQ(refused.priority, kLocal3 | kErr);
    // Standard error is "testmv: ", the reason and a line feed. The prefix has 8 characters and
    // the line feed is one more, so taking size - 9 characters from position 8 leaves the reason
    // alone.
    const std::string line = error.substr(std::string("testmv: ").size(), error.size() - 9);
    EXPECT_EQ(refused.text, "refused station=bench07 host=" + thisHost() + " version=" TESTMV_VERSION " reason=\"" +
                                line + "\"");
    const Document s = readDocument(status, "run-status");
    EXPECT_EQ(s["state"].string, "refused");
    EXPECT_EQ(s["station"].string, "bench07");
    EXPECT_EQ(s["reason"].string, line);
    // The refusal has to come before the log is opened, as opening it would empty a file already
    // there.
    EXPECT_FALSE(std::filesystem::exists(temp.file("run.log")));
}

TEST(SystemLog, WithoutTheSettingNothingIsSent) {
    TempFolder temp;
    LogSocket socket(temp.file("log"));
    ASSERT_TRUE(socket.bound());
    ProgramRun run = runWith({}, "idle Enter idle Esc", cardWith({{"TESTMV_END_WAIT", "0"}}, {"reg-stuck:2C.0=0"}));
    // The status shows that failures did occur, so there was something to send and the empty list
    // below is not just the mark of an uneventful run.
    ASSERT_EQ(run.status, 3);
    EXPECT_TRUE(socket.messages().empty());
}

// A dashboard reads the file while the run rewrites it, hundreds of times: every read is one
// whole version.
TEST(StatusFile, AReaderNeverSeesHalfAVersion) {
    TempFolder temp;
    const std::string status = temp.file("status.json");
    // The counters and the flag are shared by two threads and so are atomic. The set of versions
    // is a plain one: the reader alone touches it until it has been joined.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, broken{0};
    std::set<std::string> versions;
    std::thread reader([&] {
        while (!done) {
            const std::string text = readAll(status);
            if (text.empty()) continue;  // not written yet
            ++reads;
            // The line feed is asked for as well as sound JSON, because a text that lacks just its
            // last character would still parse.
            if (!JsonReader(text).ok() || text.back() != '\n') ++broken;
            else if (versions.size() < 1000) versions.insert(text);
        }
    });
    ProgramRun run = runWith({"1", temp.file("run.log")}, "",
                             cardWith({{"TESTMV_STATUS", status}, {"TESTMV_END_WAIT", "0"}}, {"reg-stuck:2C.0=0"}));
    // The flag is set once the program has returned, and the join comes before the checks, so the
    // counts are final and the set can be read here.
    done = true;
    reader.join();
    EXPECT_EQ(run.status, 3);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
    // Without a read, or with one version seen throughout, the count of broken reads would be 0
    // and prove nothing.
    EXPECT_GT(versions.size(), 1u);
    EXPECT_TRUE(onlyTheStatusFileIn(temp.path(), "status.json"));
}

// ---- The new settings cost the machine nothing -------------------------------------------------

TEST(FleetSettings, LeaveTheRunTheSameToTheNanosecond) {
    TempFolder temp;
    LogSocket socket(temp.file("log"));
    ASSERT_TRUE(socket.bound());
    // Takes the settings by value and adds the end wait, so both runs differ in nothing but the
    // settings passed in. The arguments, the fault and the log's path are the same, and register
    // accesses are traced as well.
    auto traceOf = [&](std::map<std::string, std::string> env) {
        env["TESTMV_END_WAIT"] = "0";
        sim::SimConfig config = cardWith(env, {"reg-stuck:2C.0=0"});
        config.traceRegs = true;
        ProgramRun run = runWith({"1", temp.file("run.log")}, "", config);
        EXPECT_EQ(run.status, 3);
        return run.machine->traceText();
    };
    const std::string plain = traceOf({});
    const std::string watched = traceOf({{"TESTMV_STATUS", temp.file("status.json")},
                                         {"TESTMV_METRICS", temp.file("testmv.prom")},
                                         {"TESTMV_STATION", "bench07"},
                                         {"TESTMV_SYSLOG", "local3"}});
    // Guards against two empty or very short traces, which would be equal without showing
    // anything.
    EXPECT_GT(plain.size(), 100000u);
    EXPECT_GT(socket.messages().size(), 100u);  // it did send
    // The texts are compared inside EXPECT_TRUE because EXPECT_EQ would print both in full when
    // they differ. The mismatch is given both ends, so it is well defined for traces of unequal
    // length, and its distance from the start is the first byte that differs.
    EXPECT_TRUE(plain == watched) << "the traces part at byte "
                                  << std::mismatch(plain.begin(), plain.end(), watched.begin(), watched.end()).first -
                                         plain.begin();
}

// ---- The burn-in's test list -------------------------------------------------------------------

struct ListCase {
    const char* text;
    bool good;
    app::TestSet tests;  // bit n - 1 for test n
    const char* why;     // the start of the reason
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class TestList : public ::testing::TestWithParam<ListCase> {};

TEST_P(TestList, IsReadOrRefusedWithItsReason) {
    // A value that no case expects is put in first, so the check after a refusal can tell a set
    // left alone from one that was cleared or half filled.
    app::TestSet tests = 0xDEAD;
    std::string why;
    EXPECT_EQ(app::parseTestList(GetParam().text, 17, tests, why), GetParam().good) << why;
    if (GetParam().good) {
        EXPECT_EQ(tests, GetParam().tests);
    } else {
        EXPECT_EQ(tests, 0xDEADu);  // left as it was
        // Only the start of the reason is compared, which leaves its ending free.
        EXPECT_EQ(why.rfind(GetParam().why, 0), 0u) << why;
    }
}

// Test n becomes bit n - 1, so bits({2, 3, 4}) is 0xE. Setting a bit twice changes nothing, so
// repeated numbers do no harm.
constexpr app::TestSet bits(std::initializer_list<int> numbers) {
    app::TestSet set = 0;
    for (int n : numbers) set |= app::TestSet(1) << (n - 1);
    return set;
}

// Blanks around an item are allowed and a repeated test counts once, so " 4 , 2-3 ,2 " gives tests
// 2, 3 and 4. A blank does not separate items, however: "1 2" is no list. Well-formed numbers
// outside 1 to 17 get a reason of their own, but 99999999999 is refused as no list at all, not as
// a missing test.
INSTANTIATE_TEST_SUITE_P(
    Lists, TestList,
    ::testing::Values(ListCase{"1-7,17", true, bits({1, 2, 3, 4, 5, 6, 7, 17}), ""},
                      ListCase{"17", true, bits({17}), ""},
                      ListCase{" 4 , 2-3 ,2 ", true, bits({2, 3, 4}), ""},
                      ListCase{"1-17", true, 0x1FFFF, ""},
                      ListCase{"05", true, bits({5}), ""},
                      ListCase{"3-3", true, bits({3}), ""},
                      ListCase{"0", false, 0, "names a test that does not exist"},
                      ListCase{"18", false, 0, "names a test that does not exist"},
                      ListCase{"1-18", false, 0, "names a test that does not exist"},
                      ListCase{"7-1", false, 0, "has a range that runs backwards"},
                      ListCase{"", false, 0, "is not a list"},
                      ListCase{"1,", false, 0, "is not a list"},
                      ListCase{",1", false, 0, "is not a list"},
                      ListCase{"1-", false, 0, "is not a list"},
                      ListCase{"1;2", false, 0, "is not a list"},
                      ListCase{"T01", false, 0, "is not a list"},
                      ListCase{"1 2", false, 0, "is not a list"},
                      ListCase{"-3", false, 0, "is not a list"},
                      ListCase{"99999999999", false, 0, "is not a list"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct MoveCase {
    app::TestSet tests;
    console::ActionCode direction;
    // Selections count from 0 while tests count from 1, so 3 stands for T04.
    int16_t from;  // where the program's move landed
    int16_t to;
    bool wrapped;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.from << " -> " << c.to; }

class NextListed : public ::testing::TestWithParam<MoveCase> {};

TEST_P(NextListed, GoesOnInTheDirectionOfTheMove) {
    // The selection goes in as the place where the move landed and is changed in place, while the
    // return value says whether the search had to start over from the first listed test.
    int16_t selection = GetParam().from;
    EXPECT_EQ(app::nextListed(GetParam().tests, 17, GetParam().direction, selection), GetParam().wrapped);
    EXPECT_EQ(selection, GetParam().to);
}

// A landing place that is listed is kept. Otherwise the search goes up for ActionNext and
// ActionNone and down for ActionPrevious. From 3 downward with T05 and T09 listed there is
// nothing, and the result is the first listed test, index 4, not the last. A start at -1 goes
// there too and counts as wrapped; an empty set leaves the selection as it was.
INSTANTIATE_TEST_SUITE_P(
    Moves, NextListed,
    ::testing::Values(MoveCase{bits({1, 2, 3, 17}), console::ActionNext, 3, 16, false},   // T04 -> T17
                      MoveCase{bits({1, 2, 3, 17}), console::ActionNext, 2, 2, false},    // T03 is listed
                      MoveCase{bits({2, 5}), console::ActionNext, 5, 1, true},           // past the last: the first
                      MoveCase{bits({2, 5}), console::ActionNone, 0, 1, false},
                      MoveCase{bits({2, 5}), console::ActionPrevious, 3, 1, false},      // back to T02
                      MoveCase{bits({5, 9}), console::ActionPrevious, 3, 4, true},       // none before: the first
                      MoveCase{bits({5, 9}), console::ActionNext, -1, 4, true},
                      MoveCase{0, console::ActionNext, 3, 3, false}),                    // no list: as it was
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The tests a run's report names, in the order first entered.
std::vector<std::string> testsRun(const Document& r) {
    // The first three characters of a name are its number, such as "T05", which is enough to
    // compare lists of tests.
    std::vector<std::string> names;
    for (const JsonValue& test : r["tests"].array) names.push_back(test["name"].string.substr(0, 3));
    return names;
}

TEST(BurnInTests, TheCycleRunsOnlyTheListedTestsInCatalogueOrder) {
    TempFolder temp;
    const std::string report = temp.file("list.json");
    const std::string status = temp.file("status.json");
    // The list is out of order on purpose: the tests must run in catalogue order, while the
    // report's settings give the text back as it was written.
    ProgramRun run = runWith({"1", temp.file("run.log")}, "",
                             cardWith({{"TESTMV_REPORT", report}, {"TESTMV_STATUS", status}, {"TESTMV_END_WAIT", "0"},
                                       {"TESTMV_BURNIN_TESTS", "17,2-3,5"}}));
    ASSERT_EQ(run.status, 0);
    const Document r = readDocument(report, "run-report");
    // The start-up check runs T01 to T03 as always; then the cycle: T02, T03, T05, T17, T02, ...
    EXPECT_EQ(testsRun(r), (std::vector<std::string>{"T01", "T02", "T03", "T05", "T17"}));
    const JsonValue* t01 = findTest(r["tests"], "T01:");
    const JsonValue* t02 = findTest(r["tests"], "T02:");
    const JsonValue* t05 = findTest(r["tests"], "T05:");
    const JsonValue* t17 = findTest(r["tests"], "T17:");
    ASSERT_TRUE(t01 && t02 && t05 && t17);
    EXPECT_EQ((*t01)["runs"].integer(), 1);  // the start-up check's alone
    // Round by round: T02 (after its start-up run), then T05, then T17; the deadline may cut the last.
    const long long t02Rounds = (*t02)["runs"].integer() - 1;
    // The listed tests run in turn, so their counts can differ by one round at most. If the
    // deadline falls after T05 in round 41, T02 and T05 have 41 runs and T17 has 40.
    const long long t05Runs = (*t05)["runs"].integer(), t17Runs = (*t17)["runs"].integer();
    EXPECT_GT(t17Runs, 10);
    EXPECT_GE(t02Rounds, t05Runs);
    EXPECT_GE(t05Runs, t17Runs);
    EXPECT_LE(t02Rounds, t17Runs + 1);
    EXPECT_EQ(r["settings"]["burnInTests"].string, "17,2-3,5");
    // Each wrap from T17 to T02 starts a new round.
    const Document s = readDocument(status, "run-status");
    // The pass goes up at the wrap from T17 to T02. After 40 runs of T17 it is 40 if the run ended
    // before the wrap and 41 if it ended after it.
    EXPECT_GE(s["pass"].integer(), (*t17)["runs"].integer());
    EXPECT_LE(s["pass"].integer(), (*t17)["runs"].integer() + 1);
}

TEST(BurnInTests, WithoutHoursTheMenuRunsWhatIsChosen) {
    TempFolder temp;
    const std::string report = temp.file("menu.json");
    // No hours are given, so this is a menu session and not a burn-in. Enter runs the entry
    // selected, T01, although the list names T05 alone.
    ProgramRun run = runWith({}, "idle Enter idle Esc",
                             cardWith({{"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}, {"TESTMV_BURNIN_TESTS", "5"}}));
    ASSERT_EQ(run.status, 0);
    const Document r = readDocument(report, "run-report");
    const JsonValue* t01 = findTest(r["tests"], "T01:");
    ASSERT_NE(t01, nullptr);
    EXPECT_EQ((*t01)["runs"].integer(), 2);  // the start-up check's and the one chosen with Enter
    // A listed test gets no entry in the report unless it is run, so the list must have had no
    // effect at all.
    EXPECT_EQ(findTest(r["tests"], "T05:"), nullptr);
}

// ---- Settings refused at start -----------------------------------------------------------------

// The status's rename would replace the log or the report: refused, and the log is not made.
TEST(RefusedFleetSetting, AStatusFileThatIsTheLogOrTheReport) {
    for (const char* other : {"log", "report"}) {
        TempFolder temp;
        const std::string shared = temp.file("shared");
        std::map<std::string, std::string> env = {{"TESTMV_STATUS", shared}};
        // The report names the same file by another spelling, with "/./" in it, so a plain
        // comparison of the two texts would miss that they are one file.
        if (std::string(other) == "report") env["TESTMV_REPORT"] = temp.path() + "/./shared";
        ProgramRun run = runWith({"1", std::string(other) == "log" ? shared : temp.file("run.log")}, "", cardWith(env));
        EXPECT_EQ(run.status, 2) << other;
        const std::string& error = run.machine->standardError();
        // The comparison stops at the words both cases share, since what follows names the log in
        // one and the report in the other.
        EXPECT_EQ(error.rfind("testmv: TESTMV_STATUS=" + shared + ": the status file cannot be written there (it is the", 0),
                  0u)
            << error;
        if (std::string(other) == "log") {
            // The folder must be empty: the refusal comes before the log is made, and no status is
            // written to a path that was refused.
            EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
        } else {
            // The report's path is sound: it holds the refusal, and nothing else is made.
            const Document r = readDocument(shared, "run-report");
            EXPECT_EQ(r["state"].string, "refused");
            // The report's reason is the line on standard error without the program's name and the
            // line feed, so the two are put together again for the comparison.
            EXPECT_EQ("testmv: " + r["reason"].string + "\n", error);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
        }
    }
}

}  // namespace

namespace {

// ---- --help, the manual page and the README name every new setting -----------------------------

TEST(FleetSettings, HelpManualPageAndReadmeNameThem) {
    const std::string help = app::kHelpText;
    const std::string page = readAll(TESTMV_SOURCE_DIR "/doc/testmv.1");
    const std::string readme = readAll(TESTMV_SOURCE_DIR "/README.md");
    // Each document is searched for the setting in its own form: two blanks before it in the help,
    // a .BI macro in the manual page, a table cell in the README. The "=" after the name keeps a
    // longer name with the same beginning from passing for it.
    for (const char* name : {"TESTMV_STATION", "TESTMV_STATUS", "TESTMV_SYSLOG", "TESTMV_BURNIN_TESTS"}) {
        EXPECT_NE(help.find(std::string("  ") + name + "="), std::string::npos) << name;
        EXPECT_NE(page.find(std::string(".BI ") + name + "="), std::string::npos) << name;
        EXPECT_NE(readme.find(std::string("| `") + name + "="), std::string::npos) << name;
    }
}

}  // namespace
