// SPDX-License-Identifier: GPL-2.0-or-later
// The group shape on the simulated machine: a test-only group of three entries (the first two
// sharing one sub-test) whose sub-tests return scripted actions.
#include "harness/group.h"

#include <deque>

#include "bringup_support.h"
#include "console/boxes.h"
#include "console/menu.h"
#include "console/screen.h"
#include "harness/entry.h"

namespace {

using namespace console;

// Drives a three-entry group menu on the simulated machine and checks which sub-tests run, in what
// order, and what the group returns. Scripted keys and time-outs move the sub-menu along; each
// sub-test that gets called logs its arguments in the shared calls list and answers with the next
// action from the shared results queue. Both lists are globals, so the fixture empties them before
// each test, and a test must fill results and script its keys before it calls run().
struct SubCall {
    int which, passes, wait, index;
    bool operator==(const SubCall&) const = default;
};
std::vector<SubCall> calls;
// A test scripts only the leading actions that matter to it, because next() supplies ActionNext
// once the queue is empty.
std::deque<ActionCode> results;  // what the sub-tests return, in call order

ActionCode next() {
    if (results.empty()) return ActionNext;
    ActionCode a = results.front();
    results.pop_front();
    return a;
}
ActionCode sharedSubTest(int16_t passes, int16_t wait, int16_t index) {
    calls.push_back({0, passes, wait, index});
    return next();
}
ActionCode ownSubTest(int16_t passes, int16_t wait, int16_t index) {
    calls.push_back({1, passes, wait, index});
    return next();
}

const char* const entries[] = {" First entry            ", " Second entry           ",
                               " Third entry            ", nullptr};
// Runs parallel to entries. The first two slots hold the same function, so only the index argument
// tells those entries apart.
const harness::SubTestEntry subTests[] = {sharedSubTest, sharedSubTest, ownSubTest};
const harness::GroupMenu group{" T99: Fake group ", entries, subTests, 3, false};
// Differs from group only in the last flag: Esc or a sub-test's ActionExit comes back as
// ActionExit here, but as ActionRepeat from group.
const harness::GroupMenu exitGroup{" T99: Fake group ", entries, subTests, 3, true};

class Group : public bringup::BringUpMachine {
protected:
    void SetUp() override {
        BringUpMachine::SetUp();
        calls.clear();
        results.clear();
    }
    // Returns int rather than ActionCode because call() can also yield kWaitedForKey, when the
    // program wants a key that the script does not have.
    int run(const harness::GroupMenu& g = group, int16_t wait = 20) {
        return call([&] { return harness::groupEntry(g, 2, wait); });
    }
};

TEST_F(Group, ClearsTheMainMenuThenRunsEverySubTestInTurnByTheTimeOut) {
    // The first entry is 30 characters wide, so the box spans columns 1 to 32. The sub-menu's
    // 24-character entries end its box at column 26, which makes column 32 a spot that only the
    // main box could have drawn.
    const char* const mainEntries[] = {" A much wider main menu entry ", " B ", " C ", " D ", " E ", nullptr};
    drawListBox(mainEntries, kMenuCorner, " Main ", AttrWorkArea, BoxCornerAtPosition);
    EXPECT_EQ(run(), ActionNext);
    EXPECT_EQ(calls, (std::vector<SubCall>{{0, 2, 20, 0}, {0, 2, 20, 1}, {1, 2, 20, 2}}));
    // The sub-menu at row 2, column 1; the wider main box is gone beside and below it.
    EXPECT_NE(m->screenRow(2).find("T99: Fake group"), std::string::npos);
    EXPECT_EQ(m->characterAt(2, 1), 0xDA);
    EXPECT_EQ(m->characterAt(3, 3), 'F');
    EXPECT_EQ(m->characterAt(8, 10), ' ');
    EXPECT_EQ(m->attributeAt(8, 10), AttrWorkArea);
    EXPECT_EQ(m->characterAt(3, 32), ' ');
    EXPECT_EQ(m->attributeAt(3, 32), AttrWorkArea);
    // About 2 s of sub-menu before each sub-test.
    EXPECT_NEAR(m->seconds(), 3 * 2.0, 0.5);
}

struct GroupCase {
    const char* name;
    std::vector<ActionCode> results;
    const char* keys;
    bool exitPassesThrough;
    int expected;
    std::vector<int> indices;  // the entries run, in order
};

class GroupEdge : public Group, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupEdge, ReturnsAndRuns) {
    const GroupCase& c = GetParam();
    // Copied into the global queue because next() consumes it, while the parameter is const.
    results.assign(c.results.begin(), c.results.end());
    script(c.keys);
    EXPECT_EQ(run(c.exitPassesThrough ? exitGroup : group), c.expected);
    std::vector<int> indices;
    for (const SubCall& s : calls) indices.push_back(s.index);
    EXPECT_EQ(indices, c.indices);
}

// In EscAfterASubTest the first sub-menu times out after about 2 s and entry 0 runs, so the Esc at
// 3 s lands in the second sub-menu. In EnterChoosesAtOnce, Down and Enter pick entry 1, its
// ActionPrevious steps back to 0, and the default ActionNext then carries the run through 0, 1, 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupEdge,
    ::testing::Values(
        GroupCase{"LastNoneGoesOn", {ActionNext, ActionNext, ActionNone}, "", false, ActionNone, {0, 1, 2}},
        GroupCase{"FirstPreviousLeaves", {ActionPrevious}, "", false, ActionPrevious, {0}},
        GroupCase{"SecondPreviousGoesBack", {ActionNext, ActionPrevious}, "", false, ActionNext, {0, 1, 0, 1, 2}},
        GroupCase{"RepeatRunsTheSameAgain", {ActionRepeat, ActionNext}, "", false, ActionNext, {0, 0, 1, 2}},
        GroupCase{"PauseRunsTheSameAgain", {ActionNext, ActionPause}, "", false, ActionNext, {0, 1, 1, 2}},
        GroupCase{"EscInTheSubMenuRepeats", {}, "Esc", false, ActionRepeat, {}},
        GroupCase{"EscInTheSubMenuExitsWhereLetThrough", {}, "Esc", true, ActionExit, {}},
        GroupCase{"EscAfterASubTest", {ActionNext}, "wait:3 Esc", false, ActionRepeat, {0}},
        GroupCase{"SubTestExitRepeats", {ActionExit}, "", false, ActionRepeat, {0}},
        GroupCase{"SubTestExitLetThrough", {ActionExit}, "", true, ActionExit, {0}},
        GroupCase{"EnterChoosesAtOnce", {ActionPrevious}, "Down Enter", false, ActionNext, {1, 0, 1, 2}}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

// The loop alone (for an entry that does more around it) leaves the main menu's box to its
// caller and hands Esc back as it came.
TEST_F(Group, TheLoopAloneKeepsTheMainMenuBoxAndReturnsEscUnchanged) {
    const char* const mainEntries[] = {" A much wider main menu entry ", " B ", nullptr};
    drawListBox(mainEntries, kMenuCorner, " Main ", AttrWorkArea, BoxCornerAtPosition);
    results.assign({ActionNext});
    script("wait:3 Esc");
    // The group's flag is false, yet ActionExit comes back: turning it into ActionRepeat is
    // groupEntry's work, not the loop's.
    EXPECT_EQ(call([] { return harness::groupMenuLoop(group, 2, 20); }), ActionExit);
    EXPECT_EQ(calls, (std::vector<SubCall>{{0, 2, 20, 0}}));
    EXPECT_EQ(m->characterAt(3, 32), 0xB3);  // the wider main box's right edge still stands
}

TEST_F(Group, BannerRowsAreClearedBeforeEachSubMenu) {
    showBanner(" T0101 - Something ", " left over ", AttrFailure);
    // Esc ends the first sub-menu before any sub-test runs, so the clearing cannot come from a
    // sub-test.
    script("Esc");
    EXPECT_EQ(run(), ActionRepeat);
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
}

TEST_F(Group, WaitZeroLeavesTheSubMenuWaitingForAKey) {
    // A wait of 0 means no time-out, unlike the default 20 (about 2 s), and no key is scripted, so
    // the run stops at the first sub-menu.
    EXPECT_EQ(run(group, 0), bringup::kWaitedForKey);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Group, AShortTableNeverCallsPastItsSubTests) {
    // Four entries but only three sub-tests: choosing the fourth leaves the group.
    const char* const four[] = {" a ", " b ", " c ", " d ", nullptr};
    const harness::GroupMenu shortGroup{" T99: Short ", four, subTests, 3, false};
    // End moves to index 3, one past the last slot of subTests; the count of 3 in shortGroup is
    // what marks it as having no sub-test.
    script("End Enter");
    EXPECT_EQ(run(shortGroup), ActionRepeat);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
