// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-day runs on the simulated machine. A healthy card's day takes ~7 s in a release build and
// minutes under the sanitizers: ctest labels this suite "long", and the sanitizer pass leaves it out.
#include <fstream>
#include <sstream>
#include <string>

#include "app/program.h"
#include "run/run_record.h"
#include "sim_fixture.h"

namespace {

using testing_support::kSecond;

using testing_support::readAll;

// A 24-hour burn-in of a healthy card shows no failure and logs nothing but its opening and
// closing lines; it ends at the first look at the deadline in the minute after it, a day on.
TEST(LongRun, AHealthyCardsDayLogsOnlyItsOpeningAndClosingLines) {
    testing_support::TempFolder temp;
    const std::string log = temp.file("day.log");
    sim::SimConfig config = testing_support::configuredCard();
    config.env["TESTMV_END_WAIT"] = "0";
    config.keepTrace = false;
    config.untilSeconds = 25 * 3600;
    auto m = testing_support::makeMachine(config);
    ASSERT_TRUE(m);
    EXPECT_EQ(sim::runProgram(*m, app::testmvMain, {"24", log}), 0);
    EXPECT_EQ(readAll(log), "21/12/95, 10:41: Error log opened.\r\n22/12/95, 10:42: Error log closed.\r\n");
    EXPECT_EQ(run::failuresShown(), 0u);
    EXPECT_GE(m->seconds(), 24 * 3600 + 60);
    EXPECT_LT(m->seconds(), 24 * 3600 + 120);
    EXPECT_EQ(m->bells(), 1) << "the deadline's bell alone";
}

}  // namespace
