// SPDX-License-Identifier: GPL-2.0-or-later
// The status as OpenMetrics text (TESTMV_METRICS), read back with a real parser (tools/check-metrics,
// Debian's python3-prometheus-client) from files that simulated runs wrote, and held against the
// status file and the report of the same run; the text itself; the setting's refusals.
#include <filesystem>
#include <map>

#include "app/metrics_file.h"
#include "command_support.h"
#include "json_reader.h"
#include "schema_support.h"
#include "sim_fixture.h"
#include "trace_support.h"

namespace {

using testing_support::configuredCard;
using testing_support::JsonReader;
using testing_support::JsonValue;
using testing_support::ProgramRun;
using testing_support::readAll;
using testing_support::TempFolder;

ProgramRun runWith(const std::vector<std::string>& arguments, const std::string& keys,
                   const std::map<std::string, std::string>& env, std::vector<std::string> faults = {},
                   double untilSeconds = 36000) {
    sim::SimConfig config = configuredCard();
    for (const auto& [name, value] : env) config.env[name] = value;
    config.faults = std::move(faults);
    config.untilSeconds = untilSeconds;
    return testing_support::runProgramWith(arguments, keys, config);
}

// One sample as the parser read it.
struct Sample {
    std::map<std::string, std::string> labels;
    double value = 0;
};

// The families the parser read: by name, their type and samples.
struct Metrics {
    bool parsed = false;
    std::string why;  // the parser's words when it refused
    std::map<std::string, std::string> types;
    std::map<std::string, std::vector<Sample>> samples;  // by sample name

    const std::vector<Sample>& of(const std::string& name) const {
        static const std::vector<Sample> none;
        const auto at = samples.find(name);
        return at == samples.end() ? none : at->second;
    }
    // The one sample of name; value -1 when there is not exactly one.
    Sample one(const std::string& name) const {
        const std::vector<Sample>& all = of(name);
        return all.size() == 1 ? all[0] : Sample{{}, -1};
    }
};

// Whether the parser is here: without python3 or its module the tests that need it say so and skip.
bool parserMissing(int status, const std::string& output) {
    return status == 126 || status == 127 || (status == 2 && output.find("is missing") != std::string::npos);
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Metrics parse(const std::string& path, bool& missing) {
    Metrics m;
    const testing_support::CommandResult result =
        testing_support::runCommand(quoted(TESTMV_SOURCE_DIR "/tools/check-metrics") + " " + quoted(path) + " 2>&1");
    missing = parserMissing(result.status, result.output);
    if (result.status != 0) {
        m.why = result.output;
        return m;
    }
    JsonReader reader(result.output);
    if (!reader.ok()) {
        m.why = "not JSON: " + result.output;
        return m;
    }
    m.parsed = true;
    for (const JsonValue& family : reader.root().array) {
        m.types[family["name"].string] = family["type"].string;
        for (const JsonValue& s : family["samples"].array) {
            Sample sample;
            for (const auto& [name, value] : s["labels"].object) sample.labels[name] = value.string;
            sample.value = s["value"].number;
            m.samples[s["name"].string].push_back(sample);
        }
    }
    return m;
}

#define PARSE_OR_SKIP(metrics, path)                                                             \
    bool missing_ = false;                                                                       \
    const Metrics metrics = parse(path, missing_);                                               \
    if (missing_) GTEST_SKIP() << "python3 or python3-prometheus-client is missing: " << metrics.why; \
    ASSERT_TRUE(metrics.parsed) << metrics.why << readAll(path)

JsonValue readJson(const std::string& path, const std::string& schema, std::unique_ptr<JsonReader>& keep) {
    EXPECT_TRUE(testing_support::matchesSchema(path, schema));
    keep = std::make_unique<JsonReader>(readAll(path));
    EXPECT_TRUE(keep->ok());
    return keep->root();
}

size_t filesIn(const std::string& folder) {
    return size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// ---- The text as a parser reads it ------------------------------------------------------------

// A burn-in cut short in its 15th minute: the last version, written at the status file's moment,
// says what the status file says; the station's quote and backslash come back as they were.
TEST(MetricsFile, ABurnInCutShortSaysWhatTheStatusFileSays) {
    TempFolder temp;
    const std::string status = temp.file("status.json");
    const std::string metrics = temp.file("testmv.prom");
    const std::string station = "bench \"07\" \\ slot 3";
    ProgramRun run = runWith({"1", temp.file("run.log")}, "",
                             {{"TESTMV_STATUS", status}, {"TESTMV_METRICS", metrics}, {"TESTMV_STATION", station},
                              {"TESTMV_END_WAIT", "0"}},
                             {"reg-stuck:2C.0=0"}, 900);
    ASSERT_EQ(run.status, 124);
    PARSE_OR_SKIP(m, metrics);
    std::unique_ptr<JsonReader> keep;
    const JsonValue s = readJson(status, "run-status", keep);
    ASSERT_EQ(s["state"].string, "running");

    const Sample info = m.one("testmv_info");
    EXPECT_EQ(info.value, 1);
    EXPECT_EQ(info.labels.at("station"), station);
    EXPECT_EQ(info.labels.at("card"), "simulated");
    EXPECT_EQ(info.labels.at("version"), TESTMV_VERSION);
    EXPECT_EQ(m.one("testmv_running").value, 1);
    const Sample test = m.one("testmv_test");
    EXPECT_EQ(test.value, 1);
    EXPECT_EQ(test.labels.at("number"), std::to_string(s["test"]["number"].integer()));
    EXPECT_EQ(test.labels.at("name"), s["test"]["name"].string);
    EXPECT_EQ(m.one("testmv_pass").value, double(s["pass"].integer()));
    EXPECT_EQ(m.one("testmv_hours_asked").value, 1);
    EXPECT_EQ(m.one("testmv_seconds_left").value, double(s["secondsLeft"].integer()));
    EXPECT_GT(m.one("testmv_seconds_left").value, 0);
    EXPECT_EQ(m.types.at("testmv_failures"), "counter");
    ASSERT_EQ(m.of("testmv_failures_total").size(), s["failuresByCode"].object.size());
    for (const Sample& code : m.of("testmv_failures_total"))
        EXPECT_EQ(code.value, double(s["failuresByCode"][code.labels.at("code")].integer())) << code.labels.at("code");
    EXPECT_GT(m.one("testmv_failures_total").value, 50);
    EXPECT_TRUE(m.of("testmv_exit_status").empty());
    // The rename leaves no temporary file: the two files and the log.
    EXPECT_EQ(filesIn(temp.path()), 3u);
}

struct EndedCase {
    const char* name;
    std::vector<std::string> arguments;  // "@log" is the test's log file
    const char* keys;
    std::vector<std::string> faults;
    const char* how;
    int status;
    bool withDeadline;
};
void PrintTo(const EndedCase& c, std::ostream* os) { *os << c.name; }

class EndedRun : public ::testing::TestWithParam<EndedCase> {};

// The end's version, written without a status file: the run is over, no test runs, the exit
// status and how the run ended, and failures by code that add up to the report's.
TEST_P(EndedRun, TheLastVersionSaysHowItEnded) {
    const EndedCase& c = GetParam();
    TempFolder temp;
    const std::string metrics = temp.file("testmv.prom");
    const std::string report = temp.file("r.json");
    std::vector<std::string> arguments = c.arguments;
    for (std::string& a : arguments)
        if (a == "@log") a = temp.file("run.log");
    ProgramRun run =
        runWith(arguments, c.keys, {{"TESTMV_METRICS", metrics}, {"TESTMV_REPORT", report}, {"TESTMV_END_WAIT", "0"}}, c.faults);
    ASSERT_EQ(run.status, c.status) << run.machine->standardError();
    EXPECT_EQ(run.machine->standardError().find("TESTMV_METRICS"), std::string::npos) << run.machine->standardError();
    PARSE_OR_SKIP(m, metrics);
    std::unique_ptr<JsonReader> keep;
    const JsonValue r = readJson(report, "run-report", keep);
    EXPECT_EQ(r["settings"]["metrics"].string, metrics);

    EXPECT_EQ(m.one("testmv_running").value, 0);
    EXPECT_TRUE(m.of("testmv_test").empty());
    const Sample ended = m.one("testmv_exit_status");
    EXPECT_EQ(ended.value, c.status);
    EXPECT_EQ(ended.labels.at("how"), c.how);
    EXPECT_EQ(ended.labels.at("how"), r["endedBy"].string);
    EXPECT_EQ(m.of("testmv_seconds_left").size(), c.withDeadline ? 1u : 0u);
    if (c.withDeadline) {
        EXPECT_EQ(m.one("testmv_seconds_left").value, 0);
    }
    double failures = 0;
    for (const Sample& code : m.of("testmv_failures_total")) failures += code.value;
    EXPECT_EQ(failures, double(r["failuresShown"].integer()));
    EXPECT_EQ(m.one("testmv_info").labels.at("station"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndedRun,
    ::testing::Values(EndedCase{"Deadline", {"1", "@log"}, "", {"irq-dead:10"}, "deadline", 3, true},
                      EndedCase{"EscapeWithoutFailures", {}, "idle Esc", {}, "escape", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused start (a test list that names no test): the metrics say the run did not go on.
TEST(MetricsFile, ARefusedStartSaysSo) {
    TempFolder temp;
    const std::string metrics = temp.file("testmv.prom");
    ProgramRun run = runWith({"1", temp.file("run.log")}, "",
                             {{"TESTMV_METRICS", metrics}, {"TESTMV_STATION", "bench07"}, {"TESTMV_BURNIN_TESTS", "18"}});
    ASSERT_EQ(run.status, 2);
    PARSE_OR_SKIP(m, metrics);
    EXPECT_EQ(m.one("testmv_running").value, 0);
    EXPECT_EQ(m.one("testmv_exit_status").labels.at("how"), "refused");
    EXPECT_EQ(m.one("testmv_exit_status").value, 2);
    EXPECT_EQ(m.one("testmv_info").labels.at("station"), "bench07");
    EXPECT_TRUE(m.of("testmv_failures_total").empty());
    EXPECT_EQ(filesIn(temp.path()), 1u);  // no log made
}

// ---- The text itself --------------------------------------------------------------------------

struct LabelCase {
    const char* text;
    const char* escaped;
};

TEST(MetricsFile, LabelValuesEscapeBackslashQuoteAndNewline) {
    const LabelCase cases[] = {{"bench07", "bench07"},
                               {"a\\b", "a\\\\b"},
                               {"say \"x\"", "say \\\"x\\\""},
                               {"two\nlines", "two\\nlines"},
                               {"\\\"\n", "\\\\\\\"\\n"},
                               {"", ""}};
    for (const LabelCase& c : cases) EXPECT_EQ(app::metricsLabel(c.text), c.escaped) << c.text;
}

// Every family has its HELP and TYPE before its samples, and the text ends in "# EOF".
TEST(MetricsFile, EveryFamilyIsDeclaredAndTheTextEndsInEof) {
    const std::vector<run::FailureCodeTally> codes = {{"E0401", 4, 1, 3, "", "", ""}, {"E022C", 2, 0x2C, 1, "", "", ""}};
    app::RunMetrics running;
    running.running = true;
    running.testNumber = 4;
    running.testName = "T04: Framebuffer test";
    running.deadline = true;
    running.secondsLeft = 120;
    running.codes = &codes;
    app::RunMetrics ended;
    ended.endedHow = "escape";
    for (const app::RunMetrics& m : {running, ended}) {
        const std::string text = app::metricsText(m);
        ASSERT_GE(text.size(), 6u);
        EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
        EXPECT_EQ(text.find("# EOF"), text.size() - 6);
        std::set<std::string> declared;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_FALSE(line.empty());
            if (line[0] == '#') {
                if (line.rfind("# TYPE ", 0) == 0) declared.insert(line.substr(7, line.find(' ', 7) - 7));
                continue;
            }
            std::string name = line.substr(0, line.find_first_of("{ "));
            if (name == "testmv_failures_total") name = "testmv_failures";
            EXPECT_EQ(declared.count(name), 1u) << line;
        }
    }
    EXPECT_NE(app::metricsText(running).find("testmv_test{number=\"4\",name=\"T04: Framebuffer test\"} 1\n"),
              std::string::npos);
    EXPECT_NE(app::metricsText(running).find("testmv_failures_total{code=\"E0401\"} 3\n"), std::string::npos);
    EXPECT_NE(app::metricsText(running).find("testmv_seconds_left 120\n"), std::string::npos);
    EXPECT_EQ(app::metricsText(ended).find("testmv_test{"), std::string::npos);
    EXPECT_NE(app::metricsText(ended).find("testmv_exit_status{how=\"escape\"} 0\n"), std::string::npos);
}

// ---- Refused at start -------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    const char* path;  // in the test's folder; "@log" the log, "@report" and "@status" theirs
    const char* reason;  // "" for the log's, which names it
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedMetricsPath : public ::testing::TestWithParam<RefusedCase> {};

// Refused before anything is drawn, as the status file is, and no log is made.
TEST_P(RefusedMetricsPath, IsOneLineAndStatusTwo) {
    const RefusedCase& c = GetParam();
    TempFolder temp;
    std::filesystem::create_directory(temp.file("folder"));
    const std::string log = temp.file("run.log");
    const std::string report = temp.file("r.json");
    const std::string status = temp.file("s.json");
    std::string path = temp.file(c.path);
    if (std::string(c.path) == "@log") path = log;
    if (std::string(c.path) == "@report") path = temp.path() + "/./r.json";
    if (std::string(c.path) == "@status") path = temp.path() + "/folder/../s.json";
    ProgramRun run = runWith({"1", log}, "",
                             {{"TESTMV_METRICS", path}, {"TESTMV_REPORT", report}, {"TESTMV_STATUS", status}});
    const std::string reason = std::string(c.path) == "@log" ? "it is the log file " + log : c.reason;
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.machine->standardError(),
              "testmv: TESTMV_METRICS=" + path + ": the metrics file cannot be written there (" + reason + ")\n");
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_TRUE(testing_support::TraceQuery(*run.machine).of(devices::TraceKind::Screen).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedMetricsPath,
    ::testing::Values(RefusedCase{"TheLog", "@log", ""},
                      RefusedCase{"TheReport", "@report", "it is the report's file"},
                      RefusedCase{"TheStatusFile", "@status", "it is the status file"},
                      RefusedCase{"AFolder", "folder", "is a folder"},
                      RefusedCase{"AMissingFolder", "none/testmv.prom", "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
