// SPDX-License-Identifier: GPL-2.0-or-later
// Links on the way to the run's files: in a sticky world-writable folder only the follower's own
// links and the folder owner's are followed, so a run as root writes no file through a link that
// another user planted there (the log, the report, the status file), and the log is written
// through the descriptor checked at the start.
#include "app/record_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim_fixture.h"
#include "temp_folder.h"

namespace {

using app::LinkCheck;
using devices::TraceKind;
using testing_support::configuredCard;
using testing_support::ProgramRun;
using testing_support::runProgramWith;
using testing_support::TraceQuery;

constexpr uid_t kRoot = 0;
constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 65534;

struct DecisionCase {
    const char* name;
    uid_t linkOwner, folderOwner;
    mode_t folderMode;
    uid_t follower;
    bool followed;
};

TEST(LinkDecision, OnlyTheFollowersAndTheFolderOwnersLinksInASharedFolder) {
    const DecisionCase cases[] = {
        {"another user's link in /tmp, root follows", kOther, kRoot, 01777, kRoot, false},
        {"another user's link in /tmp, a user follows", kOther, kRoot, 01777, kUser, false},
        {"sticky, world-writable without group write", kOther, kRoot, 01703, kRoot, false},
        {"the follower's own link", kUser, kRoot, 01777, kUser, true},
        {"the folder owner's link", kRoot, kRoot, 01777, kUser, true},
        {"a user's shared folder, its owner's link", kUser, kUser, 01777, kRoot, true},
        {"world-writable, not sticky", kOther, kRoot, 0777, kRoot, true},
        {"sticky, not world-writable", kOther, kRoot, 01775, kRoot, true},
        {"a private folder", kOther, kOther, 0755, kRoot, true},
    };
    for (const DecisionCase& c : cases)
        EXPECT_EQ(app::linkMayBeFollowed(c.linkOwner, c.folderOwner, c.folderMode, c.follower), c.followed) << c.name;
}

// Without another user: what the walk says of a name, a link, a missing file and a loop.
TEST(LinkWalk, NamesLinksMissingFilesAndLoops) {
    testing_support::TempFolder temp;
    { std::ofstream(temp.file("file")) << "x"; }
    ASSERT_EQ(symlink("file", temp.file("link").c_str()), 0);
    ASSERT_EQ(symlink(temp.path().c_str(), temp.file("folder-link").c_str()), 0);
    ASSERT_EQ(symlink("loop-b", temp.file("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", temp.file("loop-b").c_str()), 0);
    std::string why;
    EXPECT_EQ(app::checkLinks(temp.file("file"), why), LinkCheck::NoLink);
    EXPECT_EQ(app::checkLinks(temp.file("missing"), why), LinkCheck::NoLink);
    EXPECT_EQ(app::checkLinks(temp.file("link"), why), LinkCheck::Link);
    EXPECT_EQ(app::checkLinks(temp.file("folder-link/file"), why), LinkCheck::NoLink);  // the last name is none
    EXPECT_EQ(app::checkLinks(temp.file("folder-link/link"), why), LinkCheck::Link);
    EXPECT_EQ(app::checkLinks(temp.file("loop-a"), why), LinkCheck::Refused);
    EXPECT_EQ(why, std::strerror(ELOOP));
}

// ---- another user's links, as root ------------------------------------------------------------

// A folder like /tmp (sticky, world-writable) with root's private file beside it, and links that
// another user (nobody) made there.
class PlantedLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user (lchown)";
        shared = temp.file("pub");
        rootFile = temp.file("rootfile");
        ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        { std::ofstream(rootFile) << "root's own\n"; }
        ASSERT_EQ(chmod(rootFile.c_str(), 0600), 0);
    }
    // A link at pub/name to target, owned by owner.
    std::string plant(const std::string& name, const std::string& target, uid_t owner) {
        const std::string at = shared + "/" + name;
        EXPECT_EQ(symlink(target.c_str(), at.c_str()), 0);
        EXPECT_EQ(lchown(at.c_str(), owner, owner), 0);
        return at;
    }
    std::string rootFileText() const {
        std::ifstream in(rootFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing_support::TempFolder temp;
    std::string shared, rootFile;
};

TEST_F(PlantedLinks, TheWalkRefusesThemWhereverTheyStand) {
    const std::string link = plant("burnin.log", rootFile, kOther);
    std::string why;
    EXPECT_EQ(app::checkLinks(link, why), LinkCheck::Refused);
    EXPECT_EQ(why, "it is a link that uid 65534 made in the sticky world-writable folder " + shared +
                       "; no other user's link is followed there");
    const std::string folder = plant("logs", temp.path(), kOther);  // a folder on the way
    EXPECT_EQ(app::checkLinks(folder + "/run.log", why), LinkCheck::Refused);
    EXPECT_EQ(why.rfind(folder + " is a link that uid 65534", 0), 0u) << why;
    const std::string chain = plant("chain.log", shared + "/burnin.log", kRoot);  // root's link to one
    EXPECT_EQ(app::checkLinks(chain, why), LinkCheck::Refused);
    EXPECT_EQ(app::checkLinks(plant("own.log", rootFile, kRoot), why), LinkCheck::Link);
}

struct PlantedCase {
    const char* name;
    const char* setting;  // nullptr: the log itself
    bool dangling;        // the link leads to a file not made yet
};
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedRecord : public PlantedLinks, public ::testing::WithParamInterface<PlantedCase> {};

// Each refusal is one line before the screen, status 2; root's file keeps its text and a
// dangling link's target is not made.
TEST_P(PlantedRecord, IsRefusedAndRootsFileIsUntouched) {
    const PlantedCase& c = GetParam();
    const std::string made = temp.file("not-made");
    const std::string link = plant("record", c.dangling ? made : rootFile, kOther);
    sim::SimConfig config = configuredCard();
    config.untilSeconds = 30;
    std::string log = temp.file("run.log");
    if (c.setting == nullptr) log = link;
    else config.env[c.setting] = link;
    const ProgramRun run = runProgramWith({"1", log}, "", config);
    EXPECT_EQ(run.status, 2);
    const std::string why = "it is a link that uid 65534 made in the sticky world-writable folder " + shared +
                            "; no other user's link is followed there";
    const std::string said = run.machine->standardError();
    if (c.setting == nullptr) EXPECT_EQ(said, "testmv: " + link + ": the log cannot be opened (" + why + ")\n");
    else EXPECT_NE(said.find(std::string(c.setting) + "=" + link + ": "), std::string::npos) << said;
    EXPECT_NE(said.find(why), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(rootFileText(), "root's own\n");
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_TRUE(TraceQuery(*run.machine).of(TraceKind::Screen).empty());
}

INSTANTIATE_TEST_SUITE_P(Records, PlantedRecord,
                         ::testing::Values(PlantedCase{"Log", nullptr, false}, PlantedCase{"DanglingLog", nullptr, true},
                                           PlantedCase{"Report", "TESTMV_REPORT", false},
                                           PlantedCase{"DanglingReport", "TESTMV_REPORT", true},
                                           PlantedCase{"Status", "TESTMV_STATUS", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root's own link there is followed as before: the log goes to its target.
TEST_F(PlantedLinks, RootsOwnLinkIsFollowed) {
    const std::string target = temp.file("target.log");
    const std::string link = plant("burnin.log", target, kRoot);
    sim::SimConfig config = configuredCard();
    config.faults = {"reg-stuck:2C.0=0"};
    config.untilSeconds = 30;
    const ProgramRun run = runProgramWith({"1", link}, "", config);
    EXPECT_EQ(run.status, 124);
    std::ifstream in(target);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("Error log opened."), std::string::npos) << text;
}

}  // namespace
