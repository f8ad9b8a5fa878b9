// SPDX-License-Identifier: GPL-2.0-or-later
// The catalogue: seventeen descriptors, each from its test's own unit. Every row's number, the
// digits of both its titles and its passes agree; the menu list and the start-up check are read
// from the rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "app/catalogue.h"

namespace {

struct ExpectedRow {
    int16_t number;
    int16_t passes;  // what the main menu hands the test
};

// The main menu: every test runs twice, but T04, T12 and T17 once and T06 160 times.
constexpr ExpectedRow kExpected[app::kCatalogueCount] = {
    {1, 2},  {2, 2},  {3, 2},   {4, 1},  {5, 2},  {6, 160}, {7, 2},  {8, 2}, {9, 2},
    {10, 2}, {11, 2}, {12, 1},  {13, 2}, {14, 2}, {15, 2},  {16, 2}, {17, 1},
};

// The two digits after " T" (" T01: ...", " T0100 - ...", " T05: ..."), or -1.
int titleNumber(const char* title) {
    int number = -1;
    char tail = 0;
    if (title == nullptr || std::sscanf(title, " T%2d%c", &number, &tail) != 2) return -1;
    return number;
}

class CatalogueRowTest : public ::testing::TestWithParam<int> {};

TEST_P(CatalogueRowTest, NumberTitlesAndPassesAgree) {
    app::resetTestStates();  // the patched titles show their step digits as 00
    const int position = GetParam();
    const app::CatalogueRow* row = app::testCatalogue[position];
    ASSERT_NE(row, nullptr);
    const ExpectedRow& expected = kExpected[position];
    SCOPED_TRACE(row->menuTitle);
    EXPECT_EQ(row->number, expected.number);
    EXPECT_EQ(row->number, position + 1);  // the catalogue lists the rows in order
    EXPECT_EQ(titleNumber(row->menuTitle), row->number);
    EXPECT_EQ(titleNumber(row->bannerTitle), row->number) << row->bannerTitle;
    EXPECT_EQ(row->passes, expected.passes);
    char menuStart[16];
    std::snprintf(menuStart, sizeof menuStart, " T%02d: ", row->number);
    EXPECT_EQ(std::string(row->menuTitle).substr(0, 6), menuStart);
    EXPECT_NE(row->entry, nullptr);
    EXPECT_NE(row->resetState, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, CatalogueRowTest, ::testing::Range(0, int(app::kCatalogueCount)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "T%02d", info.param + 1);
                             return std::string(name);
                         });

// A retry counter belongs to one row and starts every run at kRetryStart.
TEST(Catalogue, RetryCountersAreTheRowsOwnAndStartFresh) {
    std::set<const harness::RetryCounter*> seen;
    for (const app::CatalogueRow* row : app::testCatalogue)
        for (harness::RetryCounter* counter : row->retries)
            if (counter != nullptr) {
                EXPECT_TRUE(seen.insert(counter).second) << row->menuTitle << " shares a retry counter";
                *counter = 3;
            }
    EXPECT_EQ(seen.size(), 7u);  // T01-T04, T06, and T07's two sub-tests
    app::resetTestStates();
    for (const harness::RetryCounter* counter : seen) EXPECT_EQ(*counter, harness::kRetryStart);
}

TEST(Catalogue, TheMenuListIsTheRowsTitlesInOrder) {
    const char* const* titles = app::catalogueTitles();
    for (int16_t i = 0; i < app::kCatalogueCount; ++i) EXPECT_EQ(titles[i], app::testCatalogue[i]->menuTitle);
    EXPECT_EQ(titles[app::kCatalogueCount], nullptr);
}

TEST(Catalogue, TheStartUpCheckIsT01ToT03InOrder) {
    ASSERT_EQ(app::kStartUpCheckCount, 3);
    for (int16_t i = 0; i < app::kStartUpCheckCount; ++i) EXPECT_EQ(app::startUpCheck[i], app::testCatalogue[i]);
}

}  // namespace
