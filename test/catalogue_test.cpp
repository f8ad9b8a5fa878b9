// SPDX-License-Identifier: GPL-2.0-or-later
// The catalogue: one descriptor a test, each from its test's own unit. Every row's number, the
// digits of its titles, its kind and its passes agree, and the titles' builders put the number
// and the step where the running test patches them; the menu list, the retry counters' reset,
// the start-up check and testmv-sim's list of tests are read from the rows; the menu's box stays
// above the banner.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.h"
#include "command_support.h"
#include "console/boxes.h"
#include "console/menu.h"
#include "console/screen.h"
#include "console_fixture.h"

namespace {

// What the main menu hands a test: twice, but for these.
const std::map<int16_t, int16_t> kPassesOtherThanTwo = {{4, 1}, {6, 160}, {12, 1}, {17, 1}};

// The two digits after " T" (" T01: ...", " T0100 - ...", " T05: ..."), or -1.
int titleNumber(const char* title) {
    int number = -1;
    char tail = 0;
    if (title == nullptr || std::sscanf(title, " T%2d%c", &number, &tail) != 2) return -1;
    return number;
}

std::string menuTitleOf(const app::CatalogueRow& row) {
    char text[64];
    std::snprintf(text, sizeof text, " T%02d: %s ", row.number, row.name);
    return text;
}

class CatalogueRowTest : public ::testing::TestWithParam<int> {};

TEST_P(CatalogueRowTest, NumberTitlesKindAndPassesAgree) {
    app::resetTestStates();  // the patched titles show their step digits as 00
    const int position = GetParam();
    const app::CatalogueRow* row = app::testCatalogue[position];
    ASSERT_NE(row, nullptr);
    SCOPED_TRACE(row->menuTitle.text);
    EXPECT_EQ(row->number, position + 1);  // the catalogue lists the rows in order
    EXPECT_EQ(std::string(row->menuTitle), menuTitleOf(*row));
    // A title built from another number than the row's shows here.
    EXPECT_EQ(titleNumber(row->bannerTitle), row->number) << row->bannerTitle;
    const auto passes = kPassesOtherThanTwo.find(row->number);
    EXPECT_EQ(row->passes, passes == kPassesOtherThanTwo.end() ? 2 : passes->second);
    EXPECT_NE(row->entry, nullptr);
    EXPECT_NE(row->resetState, nullptr);
    if (row->kind() == harness::TestKind::Single) return;
    const harness::GroupMenu& group = *row->group;
    EXPECT_EQ(std::string(group.title), row->bannerTitle);
    ASSERT_GT(group.count, 0);
    EXPECT_LE(group.count, console::kMenuRoom);
    for (int16_t k = 0; k < group.count; ++k) {
        EXPECT_NE(group.entries[k], nullptr) << "entry " << k;
        EXPECT_NE(group.subTests[k], nullptr) << "sub-test " << k;
    }
    EXPECT_EQ(group.entries[group.count], nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, CatalogueRowTest, ::testing::Range(0, int(app::kCatalogueCount)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "T%02d", info.param + 1);
                             return std::string(name);
                         });

// The titles' builders: the number as two digits, a step title's step as two more, the name
// between blanks; a name too long for the buffer is cut short and the text stays terminated.
TEST(NumberedTitle, DigitsComeFromTheNumberAndTheTextStaysInItsBuffer) {
    static_assert(std::string_view(harness::MenuTitle(7, "Freeze Control").text) == " T07: Freeze Control ");
    static_assert(std::string_view(harness::StepTitle(5, 3, "LumaChroma Mask Enable").text) ==
                  " T0503 - LumaChroma Mask Enable ");
    constexpr size_t kSize = harness::NumberedTitle::kSize;
    const std::string longName(100, 'x');
    struct {
        int16_t number;
        std::optional<int16_t> step;  // none: a menu title
        const char* name;
        std::string expected;
    } const cases[] = {
        {1, {}, "Port address test", " T01: Port address test "},
        {10, {}, "Input Acquisition", " T10: Input Acquisition "},
        {99, {}, "", " T99:  "},
        {17, {}, longName.c_str(), " T17: " + std::string(kSize - 8, 'x') + " "},
        {1, 0, "Port address test", " T0100 - Port address test "},
        {16, 4, "Display Interlace", " T1604 - Display Interlace "},
        {10, 12, "Input Acquisition", " T1012 - Input Acquisition "},
        {99, 99, "", " T9999 -  "},
        {17, 0, longName.c_str(), " T1700 - " + std::string(kSize - 11, 'x') + " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const harness::NumberedTitle title = c.step.has_value()
                                                 ? harness::NumberedTitle(harness::StepTitle(c.number, *c.step, c.name))
                                                 : harness::NumberedTitle(harness::MenuTitle(c.number, c.name));
        EXPECT_EQ(std::string(title), c.expected);
        EXPECT_EQ(title.text[kSize - 1], '\0');
    }
}

// What patchTestNumber writes as a test runs lands on the builder's digits: a step title patched
// with a test and a step is the title built with them.
TEST(NumberedTitle, PatchingGivesTheTitleBuiltWithTheTestAndStep) {
    struct {
        int16_t number, step;
        int16_t patchedNumber, patchedStep;
        const char* name;
    } const cases[] = {
        {1, 0, 1, 1, "Port address test"},
        {5, 1, 5, 2, "Chroma Mask Test"},
        {6, 1, 6, 2, "Odd VSync Intr"},
        {12, 0, 12, 99, "X-Y Panning"},
        {17, 3, 17, 0, "Reset card"},
        {5, 1, 7, 1, "Freeze/Unfreeze"},
    };
    for (const auto& c : cases) {
        harness::StepTitle title(c.number, c.step, c.name);
        console::patchTestNumber(title, c.patchedNumber, c.patchedStep);
        EXPECT_EQ(std::string(title), std::string(harness::StepTitle(c.patchedNumber, c.patchedStep, c.name)))
            << c.name;
    }
}

// A retry counter belongs to one row and starts every run at kRetryStart.
TEST(Catalogue, RetryCountersAreTheRowsOwnAndStartFresh) {
    std::set<const harness::RetryCounter*> seen;
    for (const app::CatalogueRow* row : app::testCatalogue)
        for (harness::RetryCounter* counter : row->retries)
            if (counter != nullptr) {
                EXPECT_TRUE(seen.insert(counter).second) << row->menuTitle.text << " shares a retry counter";
                *counter = 3;
            }
    EXPECT_EQ(seen.size(), 7u);  // T01-T04, T06, and T07's two sub-tests
    app::resetTestStates();
    for (const harness::RetryCounter* counter : seen) EXPECT_EQ(*counter, harness::kRetryStart);
}

TEST(Catalogue, TheMenuListIsTheRowsTitlesInOrder) {
    const char* const* titles = app::catalogueTitles();
    for (int16_t i = 0; i < app::kCatalogueCount; ++i)
        EXPECT_EQ(titles[i], static_cast<const char*>(app::testCatalogue[i]->menuTitle));
    EXPECT_EQ(titles[app::kCatalogueCount], nullptr);
}

TEST(Catalogue, TheStartUpCheckIsT01ToT03InOrder) {
    ASSERT_EQ(app::kStartUpCheckCount, 3);
    for (int16_t i = 0; i < app::kStartUpCheckCount; ++i) EXPECT_EQ(app::startUpCheck[i], app::testCatalogue[i]);
}

TEST(Catalogue, TestmvSimListsTheRows) {
    const testing_support::CommandResult list =
        testing_support::runCommand(std::string(TESTMV_SIM_BINARY) + " --list-tests");
    EXPECT_EQ(list.status, 0);
    std::string expected;
    for (const app::CatalogueRow* row : app::testCatalogue)
        expected += std::to_string(row->number) + (row->group != nullptr ? " group " : " single ") + row->name + "\n";
    EXPECT_EQ(list.output, expected);
}

// kMenuRoom entries end the box on the row above the banner; one more puts its bottom border on
// the banner's title row.
class MenuRoom : public console_test::ConsoleMachine {};

TEST_F(MenuRoom, TheBoxEndsAboveTheBannerUpToTheRoom) {
    for (const int16_t count : {console::kMenuRoom, int16_t(console::kMenuRoom + 1)}) {
        std::vector<std::string> texts(size_t(count), " entry ");
        std::vector<const char*> entries;
        for (const std::string& text : texts) entries.push_back(text.c_str());
        entries.push_back(nullptr);
        int16_t selection = -1;  // drawn, nothing chosen
        console::menuSelect(" Tests ", entries.data(), selection, 0);
        const int bottom = count == console::kMenuRoom ? console::kBannerTitleRow - 1 : console::kBannerTitleRow;
        EXPECT_EQ(m->characterAt(bottom, 1), 0xC0) << count << " entries";
    }
}

}  // namespace
