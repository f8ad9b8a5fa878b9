// SPDX-License-Identifier: GPL-2.0-or-later
// The table of host settings: every setting the code names has a row, every row is in --help, the
// manual page and (with a key) the report's documentation, and the refusals the program and the
// host print are the rows' words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/help_text.h"
#include "app/settings.h"
#include "host/host_machine.h"
#include "platform/host_settings.h"

namespace {

using platform::SettingId;

// Reads in binary so the bytes come through unchanged. A file that cannot be opened gives an empty
// string, not an error, so a missing document shows up in the callers as a text that is not found.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A set holds a repeated name once, so two rows with the same name make it smaller than the table.
// The first test relies on this to find duplicates.
std::set<std::string> tableNames() {
    std::set<std::string> names;
    for (const platform::HostSetting& row : platform::kHostSettings) names.insert(row.name);
    return names;
}

TEST(HostSettingTable, NamesAreDistinctAndEveryNameTheProgramCodeWritesHasARow) {
    const std::set<std::string> names = tableNames();
    EXPECT_EQ(names.size(), platform::kHostSettingCount);
    // The build's version and the build options are no settings a run reads.
    const std::set<std::string> notSettings = {"TESTMV_VERSION"};
    // The match is greedy but has to end in a letter: "TESTMV_CARD_PORT=300" gives
    // TESTMV_CARD_PORT, and a trailing underscore is left out. Digits are not in the class, so a
    // name is cut at its first digit.
    const std::regex setting("TESTMV_[A-Z_]*[A-Z]");
    size_t seen = 0;
    // Walks subfolders too. The macro is joined to "/src" by the preprocessor's rules for adjacent
    // literals, so it has to expand to a string literal.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TESTMV_SOURCE_DIR "/src")) {
        if (!entry.is_regular_file()) continue;
        const std::string text = fileText(entry.path());
        // The iterator points into the text it searches, so the file's content has to stay in a
        // named variable for the whole loop. Comments and strings in the sources are searched like
        // code.
        for (auto m = std::sregex_iterator(text.begin(), text.end(), setting); m != std::sregex_iterator(); ++m) {
            const std::string name = m->str();
            ++seen;
            if (notSettings.count(name) == 0) {
                EXPECT_EQ(names.count(name), 1u) << name << " in " << entry.path() << " has no row in the settings table";
            }
        }
    }
    // Without a match the loop above would check nothing and pass. The count is of occurrences,
    // not of distinct names, and includes the exempt ones.
    EXPECT_GT(seen, platform::kHostSettingCount);  // the scan read the sources
}

TEST(HostSettingTable, EveryRowIsInTheHelpAndTheManualPage) {
    const std::string help = app::kHelpText;
    const std::string page = fileText(TESTMV_SOURCE_DIR "/doc/testmv.1");
    for (const platform::HostSetting& row : platform::kHostSettings) {
        // The line break searched for in front ties the match to the start of a help line, so a
        // mention in running text does not count. The "=" keeps TESTMV_CARD from matching the line
        // of TESTMV_CARD_PORT, and the closing space keeps a longer value from passing for this
        // one.
        const std::string line = std::string("  ") + row.name + "=" + std::string(row.helpValue) + " ";
        EXPECT_NE(help.find("\n" + line), std::string::npos) << row.name;
        EXPECT_NE(page.find(row.name), std::string::npos) << row.name << " is not in doc/testmv.1";
    }
}

TEST(HostSettingTable, EveryReportKeyIsDocumented) {
    const std::string doc = fileText(TESTMV_SOURCE_DIR "/doc/run-report.md");
    for (const platform::HostSetting& row : platform::kHostSettings) {
        // A row may have no report key. It has to be skipped before the key is joined to a string,
        // which a null pointer does not allow.
        if (row.reportKey == nullptr) continue;
        EXPECT_NE(doc.find(std::string("| `") + row.reportKey + "` |"), std::string::npos) << row.reportKey;
        // Only the opening backtick is asked for, so the document may write the name alone or with
        // a value after it.
        EXPECT_NE(doc.find(std::string("`") + row.name), std::string::npos) << row.name;
    }
}

struct RefusalCase {
    SettingId id;
    const char* value;
    // Empty where the expected text has no reason that varies with the value, as for Card and
    // EndWait.
    const char* why;
    // The whole expected text, without the "testmv: " that the host's own messages carry in front.
    const char* text;
};

// The lines a bad value gets, as a shell script that starts runs reads them.
const RefusalCase kRefusals[] = {
    {SettingId::Card, "real", "", "TESTMV_CARD=real: simulated or hardware"},
    {SettingId::CardIrq, "5", "", "TESTMV_CARD_IRQ=5: none, or unset"},
    {SettingId::CardPort, "xyz", "is not a hexadecimal port", "TESTMV_CARD_PORT=xyz is not a hexadecimal port"},
    {SettingId::CardPortForce, "3F0", "is not MORAVEL's card port (3F2)",
     "TESTMV_CARD_PORT_FORCE=3F0 is not MORAVEL's card port (3F2)"},
    {SettingId::Faults, "no-such", "unknown fault", "TESTMV_FAULTS: no-such: unknown fault"},
    {SettingId::Report, "/x/r.json", "No such file or directory",
     "TESTMV_REPORT=/x/r.json: the report cannot be written there (No such file or directory)"},
    {SettingId::EndWait, "forever", "", "TESTMV_END_WAIT=forever is not a number of seconds from 0 to 86400"},
    {SettingId::Station, "\x01", "holds a character that is no printable ASCII",
     "TESTMV_STATION holds a character that is no printable ASCII"},
    {SettingId::Status, "/x/s.json", "it is the report's file",
     "TESTMV_STATUS=/x/s.json: the status file cannot be written there (it is the report's file)"},
    {SettingId::Syslog, "local9", "is not 1 or a facility (user, daemon, local0 to local7)",
     "TESTMV_SYSLOG=local9 is not 1 or a facility (user, daemon, local0 to local7)"},
    {SettingId::BurnInTests, "0", "names a test that does not exist (0)",
     "TESTMV_BURNIN_TESTS=0 names a test that does not exist (0)"},
    {SettingId::Metrics, "/x/m.prom", "it is the status file",
     "TESTMV_METRICS=/x/m.prom: the metrics file cannot be written there (it is the status file)"},
};

TEST(HostSettingTable, RefusalsAreTheRowsWords) {
    std::set<SettingId> covered;
    for (const RefusalCase& c : kRefusals) {
        EXPECT_EQ(app::refusalText(c.id, c.value, c.why), c.text);
        covered.insert(c.id);
    }
    // Ties the cases to the table: a new row without a case in kRefusals fails here, and a second
    // case for the same setting does not make up for it.
    EXPECT_EQ(covered.size(), platform::kHostSettingCount);
}

// The host machine's own refusals say what the rows say.
TEST(HostSettingTable, TheHostRefusesWithTheRowsWords) {
    host::CardChoice choice;
    std::string error;
    // A null argument stands for a setting that is not given, so each call has just the values
    // that lead to the refusal under test.
    EXPECT_FALSE(host::parseCardChoice("real", nullptr, nullptr, nullptr, choice, &error));
    EXPECT_EQ(error, "testmv: " + app::refusalText(SettingId::Card, "real", ""));
    EXPECT_FALSE(host::parseCardChoice(nullptr, "5", nullptr, nullptr, choice, &error));
    EXPECT_EQ(error, "testmv: " + app::refusalText(SettingId::CardIrq, "5", ""));
    for (const SettingId id : {SettingId::Faults, SettingId::CardPort}) {
        const platform::HostSetting& row = platform::hostSetting(id);
        const bool faults = id == SettingId::Faults;
        // Either the faults or the port is given along with "hardware", never both, so the message
        // can only be about the row of this round.
        EXPECT_FALSE(host::parseCardChoice("hardware", nullptr, faults ? "no-freeze" : nullptr, faults ? nullptr : "2A0",
                                           choice, &error));
        // The row's words follow the name directly, so withHardware has to bring its own space or
        // punctuation. The refused value is not part of the message.
        EXPECT_EQ(error, std::string("testmv: ") + row.name + std::string(row.withHardware));
    }
    host::HostSettings settings;
    EXPECT_FALSE(host::parseHostSettings("xyz", nullptr, settings, &error));
    const std::string prefix = "testmv: " + app::refusalText(SettingId::CardPort, "xyz", "");
    // With an empty reason refusalText gives just the row's own part, so this holds whatever words
    // the parser adds. An error shorter than the prefix fails the comparison and does not throw,
    // since substr starts at 0.
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_GT(error.size(), prefix.size());  // and the parser's reason
}

}  // namespace
