// SPDX-License-Identifier: GPL-2.0-or-later
// The console station as systemd runs it: testmv@.service's ExecStart on a pseudo-terminal, with
// the environment the unit gives (its Environment= lines, then its EnvironmentFile, which wins),
// against the built testmv; its dated log and report, and what its exit status means to the unit.
// Real time, every wait bounded.
#include <signal.h>

#include <filesystem>
#include <regex>
#include <set>

#include "host_pty_support.h"
#include "json_reader.h"
#include "platform/host_settings.h"
#include "temp_folder.h"

namespace {

using testing_support::HostOnPty;
using testing_support::JsonReader;
using testing_support::PtyStart;
using testing_support::readAll;
using testing_support::TempFolder;

const std::string kPackaging = std::string(TESTMV_SOURCE_DIR) + "/packaging/";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The unit's settings: every value of each key, in order, with the instance's name put in.
std::multimap<std::string, std::string> unitSettings(const std::string& instance) {
    std::multimap<std::string, std::string> settings;
    for (std::string line : linesOf(readAll(kPackaging + "testmv@.service"))) {
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        for (size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + instance.size()))
            if (at + 1 < line.size() && (line[at + 1] == 'i' || line[at + 1] == 'I')) line.replace(at, 2, instance);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) settings.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return settings;
}

std::string unitValue(const std::multimap<std::string, std::string>& unit, const std::string& key) {
    const auto found = unit.find(key);
    return found == unit.end() ? std::string() : found->second;
}

// NAME=VALUE as systemd reads an environment file: comments and blank lines skipped, a value in
// single or double quotes taken without them.
void readEnvironmentFile(const std::string& text, std::map<std::string, std::string>& env) {
    for (const std::string& line : linesOf(text)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        env[line.substr(0, equals)] = value;
    }
}

std::set<int> successStatuses(const std::multimap<std::string, std::string>& unit) {
    std::set<int> statuses = {0};
    std::istringstream words(unitValue(unit, "SuccessExitStatus"));
    for (std::string word; words >> word;) statuses.insert(std::stoi(word));
    return statuses;
}

// The files the station left, by name.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The station's ExecStart as systemd starts it: on a terminal, in a clean environment of the
// unit's lines and the packaged settings file with the test's own lines after it.
class Station {
public:
    Station(const TempFolder& folder, const std::vector<std::string>& settings, bool moravel = true)
        : results_(folder.file("results")) {
        const auto unit = unitSettings("tty2");
        std::map<std::string, std::string> env = {
            {"PATH", std::filesystem::path(TESTMV_HOST_BINARY).parent_path().string() + ":/usr/bin:/bin"},
            {"LANG", "C.UTF-8"}};
        for (auto [at, end] = unit.equal_range("Environment"); at != end; ++at)
            readEnvironmentFile(at->second, env);
        std::string file = readAll(kPackaging + "testmv.default");
        EXPECT_FALSE(file.empty());
        if (moravel) file += "MORAVEL='C:\\CARD A2A0 I10'\n";
        file += "STATION_HOURS=1\nSTATION_RESULTS=" + results_ + "\n";
        // The unit's RuntimeDirectory= stands in a folder of the test's own.
        file += "TESTMV_STATUS=" + folder.file("status.json") + "\n";
        for (const std::string& line : settings) file += line + "\n";
        readEnvironmentFile(file, env);
        std::vector<std::string> environment;
        for (const auto& [name, value] : env) environment.push_back(name + "=" + value);

        const std::string exec = unitValue(unit, "ExecStart");
        const std::string installed = "/usr/lib/testmv/";
        EXPECT_EQ(exec.rfind(installed, 0), 0u) << exec;
        host_ = std::make_unique<HostOnPty>(environment, folder.path(), PtyStart{},
                                            kPackaging + exec.substr(installed.size()), false);
        successes_ = successStatuses(unit);
    }

    HostOnPty& host() { return *host_; }
    const std::string& results() const { return results_; }
    bool successForSystemd() const { return successes_.count(host_->status()) == 1; }

    // Esc until the run ends: each test, the menu, then the end box.
    bool escapeToTheEnd() {
        for (int i = 0; i < 60 && host_->running(); ++i) {
            host_->type("\x1b");
            host_->endsWithin(500);
        }
        return !host_->running();
    }

private:
    std::string results_;
    std::unique_ptr<HostOnPty> host_;
    std::set<int> successes_;
};

// Every setting testmv reads has its line in the packaged settings file, and each is commented
// out: installed, the file changes nothing.
TEST(StationUnit, SettingsFileHasEverySettingCommentedOut) {
    const std::string file = readAll(kPackaging + "testmv.default");
    ASSERT_FALSE(file.empty());
    std::vector<std::string> names = {"MORAVEL", "STATION_HOURS", "STATION_RESULTS"};
    for (const platform::HostSetting& setting : platform::kHostSettings) names.push_back(setting.name);
    const std::vector<std::string> lines = linesOf(file);
    for (const std::string& name : names) {
        const size_t count = std::count_if(lines.begin(), lines.end(),
                                           [&](const std::string& line) { return line.rfind("#" + name + "=", 0) == 0; });
        EXPECT_EQ(count, 1u) << name;
    }
    std::map<std::string, std::string> env;
    readEnvironmentFile(file, env);
    EXPECT_TRUE(env.empty()) << env.begin()->first << " is set";
}

struct StationCase {
    const char* name;
    std::vector<std::string> settings;
    bool moravel;
    enum End { Escape, Stop, None } end;
    int status;
    bool success;  // what systemd makes of the status
};
void PrintTo(const StationCase& c, std::ostream* os) { *os << c.name; }

class StationRun : public ::testing::TestWithParam<StationCase> {};

TEST_P(StationRun, LeavesDatedResultsAndAStatusTheUnitReads) {
    const StationCase& c = GetParam();
    TempFolder folder;
    Station station(folder, c.settings, c.moravel);
    HostOnPty& host = station.host();
    ASSERT_TRUE(host.started());
    if (c.end == StationCase::Escape) {
        ASSERT_TRUE(host.waitFor("T01", 10000)) << host.output();
        EXPECT_TRUE(station.escapeToTheEnd()) << host.output();
    } else if (c.end == StationCase::Stop) {
        ASSERT_TRUE(host.waitFor("T01", 10000)) << host.output();
        kill(host.pid(), SIGTERM);  // systemctl stop
    }
    ASSERT_TRUE(host.endsWithin(15000)) << host.output();
    EXPECT_EQ(host.status(), c.status) << host.output();
    EXPECT_EQ(station.successForSystemd(), c.success) << host.status();

    const std::vector<std::string> files = filesIn(station.results());
    if (c.status == 2) {
        // No log; a start the program refused leaves its refused record at the report's path.
        for (const std::string& name : files) {
            ASSERT_TRUE(std::regex_match(name, std::regex(R"(testmv-\d{8}-\d{6}\.json)"))) << name;
            const JsonReader refused(readAll(station.results() + "/" + name));
            ASSERT_TRUE(refused.ok());
            EXPECT_EQ(refused.root()["state"].string, "refused");
        }
        return;
    }
    ASSERT_EQ(files.size(), 2u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(files[0], match, std::regex(R"(testmv-(\d{8}-\d{6})\.json)"))) << files[0];
    EXPECT_EQ(files[1], "testmv-" + match[1].str() + ".log");
    const JsonReader report(readAll(station.results() + "/" + files[0]));
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.root()["exitStatus"].integer(), c.status);
    EXPECT_NE(readAll(station.results() + "/" + files[1]).find("Error log closed."), std::string::npos);
    EXPECT_TRUE(JsonReader(readAll(folder.file("status.json"))).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StationRun,
    ::testing::Values(StationCase{"healthy_card_ended_by_esc", {"TESTMV_BURNIN_TESTS=1"}, true,
                                  StationCase::Escape, 0, true},
                      StationCase{"failures_logged", {"TESTMV_BURNIN_TESTS=1", "TESTMV_CARD_PORT=300"}, true,
                                  StationCase::Escape, 3, true},
                      StationCase{"stopped_by_systemd", {"TESTMV_BURNIN_TESTS=1"}, true, StationCase::Stop, 143,
                                  true},
                      StationCase{"no_moravel_refused", {}, false, StationCase::None, 2, false},
                      StationCase{"bad_setting_refused", {"TESTMV_END_WAIT=forever"}, true, StationCase::None, 2,
                                  false}),
    [](const ::testing::TestParamInfo<StationCase>& info) { return std::string(info.param.name); });

// The results of earlier runs of the same second (a restart, a clock set back) stay as they are:
// the new run takes the next free name.
TEST(StationUnit, NoRunOverwritesAnother) {
    TempFolder folder;
    std::filesystem::create_directory(folder.file("results"));
    std::vector<std::string> earlier;
    const time_t now = time(nullptr);
    for (time_t t = now; t < now + 4; ++t) {
        char stamp[32];
        tm local{};
        localtime_r(&t, &local);
        strftime(stamp, sizeof stamp, "testmv-%Y%m%d-%H%M%S", &local);
        for (const char* ending : {".log", ".json"}) {
            earlier.push_back(std::string(stamp) + ending);
            std::ofstream(folder.file("results/" + earlier.back())) << "an earlier run\n";
        }
    }
    Station station(folder, {"TESTMV_BURNIN_TESTS=1"});
    ASSERT_TRUE(station.host().waitFor("T01", 10000)) << station.host().output();
    kill(station.host().pid(), SIGTERM);
    ASSERT_TRUE(station.host().endsWithin(15000));
    EXPECT_EQ(station.host().status(), 143);
    for (const std::string& name : earlier) EXPECT_EQ(readAll(folder.file("results/" + name)), "an earlier run\n") << name;
    std::vector<std::string> added;
    for (const std::string& name : filesIn(station.results()))
        if (std::find(earlier.begin(), earlier.end(), name) == earlier.end()) added.push_back(name);
    ASSERT_EQ(added.size(), 2u) << ::testing::PrintToString(added);
    EXPECT_TRUE(std::regex_match(added[0], std::regex(R"(testmv-\d{8}-\d{6}-2\.json)"))) << added[0];
    EXPECT_EQ(added[1], added[0].substr(0, added[0].size() - 5) + ".log");
}

}  // namespace
