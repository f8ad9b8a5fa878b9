// SPDX-License-Identifier: GPL-2.0-or-later
// The run's records kept true however the run goes: a file another run holds (its log) is never
// replaced or removed, the report says "running" from the start and "refused" for a refused start,
// a name near the file system's limit still gets its report, names in UTF-8 read as written, a
// status file whose last version was lost is told, and the forced end waits for a record's write.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "app/log_lock.h"
#include "app/replace_file.h"
#include "app/run_report.h"
#include "json_reader.h"
#include "schema_support.h"
#include "sim_fixture.h"
#include "small_disk.h"

namespace {

using testing_support::JsonReader;
using testing_support::matchesSchema;
using testing_support::readAll;
using testing_support::TempFolder;

// Another run's log: the file, locked as that run holds it, for the test's lifetime.
class HeldLog {
public:
    HeldLog(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLog() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

size_t filesIn(const std::string& folder) {
    return size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

testing_support::ProgramRun runWith(const std::vector<std::string>& arguments, const std::string& keys,
                                    std::map<std::string, std::string> env, double untilSeconds = 36000) {
    sim::SimConfig config = testing_support::configuredCard();
    env["TESTMV_END_WAIT"] = "0";
    for (const auto& [name, value] : env) config.env[name] = value;
    config.untilSeconds = untilSeconds;
    return testing_support::runProgramWith(arguments, keys, config);
}

// ---- A file another run holds ------------------------------------------------------------------

TEST(HeldFile, IsNeitherReplacedNorRemoved) {
    TempFolder temp;
    const std::string path = temp.file("a.log");
    HeldLog other(path, "A's record\n");
    ASSERT_TRUE(other.held());
    EXPECT_TRUE(app::heldByAnotherRun(path));
    std::string why;
    EXPECT_EQ(app::replaceFile(path, "{}\n", why), app::Replaced::HeldByAnotherRun);
    EXPECT_EQ(why, app::kHeldByAnotherRun);
    EXPECT_FALSE(app::removeRegularFile(path));
    EXPECT_EQ(readAll(path), "A's record\n");
    EXPECT_EQ(filesIn(temp.path()), 1u) << "a temporary file was left";
}

TEST(HeldFile, AFreeFileIsReplacedAndItsLockIsNotKept) {
    TempFolder temp;
    const std::string path = temp.file("free.json");
    std::ofstream(path) << "old\n";
    EXPECT_FALSE(app::heldByAnotherRun(path));
    EXPECT_FALSE(app::heldByAnotherRun(temp.file("missing")));
    EXPECT_FALSE(app::heldByAnotherRun("/dev/null"));
    std::string why;
    EXPECT_EQ(app::replaceFile(path, "new\n", why), app::Replaced::Written) << why;
    EXPECT_EQ(readAll(path), "new\n");
    HeldLog after(path, "x");  // the look left no lock behind
    EXPECT_TRUE(after.held());
}

struct HeldPathCase {
    const char* setting;
    const char* refusal;  // after "testmv: SETTING=PATH: "
};
void PrintTo(const HeldPathCase& c, std::ostream* os) { *os << c.setting; }

class HeldPathAtStart : public ::testing::TestWithParam<HeldPathCase> {};

// Another run's log named as this run's report or status file: refused before anything is made
// or drawn, and that log stays as it was.
TEST_P(HeldPathAtStart, IsRefusedAndLeftAsItWas) {
    TempFolder temp;
    const std::string path = temp.file("a.log");
    HeldLog other(path, "A's record\n");
    ASSERT_TRUE(other.held());
    testing_support::ProgramRun run = runWith({"1", temp.file("b.log")}, "", {{GetParam().setting, path}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.machine->standardError(),
              std::string("testmv: ") + GetParam().setting + "=" + path + ": " + GetParam().refusal + "\n");
    EXPECT_EQ(readAll(path), "A's record\n");
    EXPECT_EQ(filesIn(temp.path()), 1u) << "the refused run made a file";
    EXPECT_FALSE(std::filesystem::exists(temp.file("b.log")));
}

INSTANTIATE_TEST_SUITE_P(
    Kept, HeldPathAtStart,
    ::testing::Values(
        HeldPathCase{"TESTMV_STATUS",
                     "the status file cannot be written there (another run holds the file: it is that run's log)"},
        HeldPathCase{"TESTMV_REPORT",
                     "the report cannot be written there (another run holds the file: it is that run's log)"},
        HeldPathCase{"TESTMV_METRICS",
                     "the metrics file cannot be written there (another run holds the file: it is that run's log)"}),
    [](const auto& info) { return std::string(info.param.setting).substr(7); });

// ---- The report from start to end -------------------------------------------------------------

// A run that never reaches its orderly end (here the simulated machine's time limit) leaves the
// start's record, not last night's clean report.
TEST(StartReport, SaysRunningUntilTheOrderlyEnd) {
    TempFolder temp;
    const std::string report = temp.file("r.json");
    std::ofstream(report) << "{\"schema\": 1, \"exitStatus\": 0}\n";  // last night's
    testing_support::ProgramRun run = runWith({"1", temp.file("run.log")}, "", {{"TESTMV_REPORT", report}}, 600);
    EXPECT_EQ(run.status, 124);
    EXPECT_TRUE(matchesSchema(report, "run-report"));
    JsonReader reader(readAll(report));
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader.root()["state"].string, "running");
    EXPECT_EQ(reader.root()["cardKind"].string, "simulated");
    ASSERT_EQ(reader.root()["arguments"].array.size(), 2u);
    EXPECT_FALSE(reader.root().has("exitStatus"));
    EXPECT_EQ(filesIn(temp.path()), 2u);  // the report and the log
}

// ---- Names ------------------------------------------------------------------------------------

// Up to the limit itself a name gets its report: only the temporary name is shortened.
TEST(LongName, UpToTheLimitGetsItsReport) {
    for (const size_t length : {size_t(NAME_MAX) - 8, size_t(NAME_MAX) - 7, size_t(NAME_MAX) - 1, size_t(NAME_MAX)}) {
        TempFolder temp;
        const std::string report = temp.path() + "/" + std::string(length - 5, 'r') + ".json";
        testing_support::ProgramRun run = runWith({}, "wait:8 Esc", {{"TESTMV_REPORT", report}});
        EXPECT_EQ(run.status, 0) << length << ": " << run.machine->standardError();
        EXPECT_TRUE(matchesSchema(report, "run-report")) << length;
        EXPECT_EQ(filesIn(temp.path()), 1u) << length;
    }
}

struct Utf8Case {
    const char* name;
    std::string text;
    std::string json;  // between the quotes
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class JsonText : public ::testing::TestWithParam<Utf8Case> {};

// Valid UTF-8 goes as it is; every byte of a malformed sequence is one escape.
TEST_P(JsonText, KeepsValidUtf8AndEscapesOtherBytes) {
    EXPECT_EQ(app::jsonString(GetParam().text), "\"" + GetParam().json + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Kept, JsonText,
    ::testing::Values(Utf8Case{"two_bytes", "caf\xC3\xA9.json", "caf\xC3\xA9.json"},
                      Utf8Case{"three_bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
                      Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      Utf8Case{"a_lead_alone", "\xC3", "\\u00C3"},
                      Utf8Case{"cut_short", "\xE2\x82x", "\\u00E2\\u0082x"},
                      Utf8Case{"overlong", "\xC0\xAF", "\\u00C0\\u00AF"},
                      Utf8Case{"overlong_three", "\xE0\x80\xAF", "\\u00E0\\u0080\\u00AF"},
                      Utf8Case{"surrogate", "\xED\xA0\x80", "\\u00ED\\u00A0\\u0080"},
                      Utf8Case{"past_the_last", "\xF4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},
                      Utf8Case{"latin1", "\xE9t\xE9", "\\u00E9t\\u00E9"},
                      Utf8Case{"delete", "\x7F", "\\u007F"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A status file whose versions are lost ----------------------------------------------------

// A full disk: every version is lost, the last too, and both standard error and the report say
// the file does not say how the run ended; so does standard error of the metrics file beside it.
TEST(StatusFileLost, ItsLastVersionIsToldOnStandardErrorAndInTheReport) {
    TempFolder temp;
    testing_support::SmallDisk disk(temp.file("disk"), 0);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.why() << ")";
    const std::string status = temp.file("disk/status.json");
    const std::string metrics = temp.file("disk/testmv.prom");
    const std::string report = temp.file("r.json");
    testing_support::ProgramRun run = runWith(
        {}, "wait:8 Esc", {{"TESTMV_STATUS", status}, {"TESTMV_METRICS", metrics}, {"TESTMV_REPORT", report}});
    EXPECT_EQ(run.status, 0);
    const std::string error = run.machine->standardError();
    for (const auto& [setting, path, what] : {std::tuple{"TESTMV_STATUS", status, "status"},
                                              std::tuple{"TESTMV_METRICS", metrics, "metrics"}}) {
        const std::string said = std::string("testmv: ") + setting + "=" + path + ": ";
        const size_t at = error.find(said);
        ASSERT_NE(at, std::string::npos) << error;
        const std::string first = error.substr(at, error.find('\n', at) - at);  // the count of lost versions
        EXPECT_NE(first.find(std::string(" ") + what +
                             " versions could not be written (the first: write failed: No space left on device)"),
                  std::string::npos)
            << first;
        EXPECT_NE(error.find(said + "its last version could not be written: the file does not say the run ended\n"),
                  std::string::npos)
            << error;
    }
    EXPECT_TRUE(matchesSchema(report, "run-report"));
    JsonReader reader(readAll(report));
    ASSERT_TRUE(reader.ok());
    const auto& tally = reader.root()["statusFile"];
    EXPECT_GT(tally["versionsLost"].integer(), 1);
    EXPECT_EQ(tally["leftAlone"].integer(), 0);
    EXPECT_FALSE(tally["lastWritten"].boolean);
    EXPECT_EQ(tally["error"].string, "write failed: No space left on device");
}

// ---- The forced end waits for a record ----------------------------------------------------------

volatile sig_atomic_t alarmsSeen = 0;
extern "C" void countAlarm(int) { alarmsSeen = alarmsSeen + 1; }

TEST(ForcedEnd, WaitsWhileARecordIsWritten) {
    struct sigaction action{}, before{};
    action.sa_handler = countAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &before), 0);
    alarmsSeen = 0;
    {
        const app::ForcedEndHeld outer;
        {
            const app::ForcedEndHeld inner;
            raise(SIGALRM);
        }
        EXPECT_EQ(alarmsSeen, 0) << "the inner hold let it through";
    }
    EXPECT_EQ(alarmsSeen, 1);
    sigaction(SIGALRM, &before, nullptr);
}

}  // namespace
