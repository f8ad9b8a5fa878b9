// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/error_log.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim_fixture.h"

namespace {

using testing_support::readAll;

TEST(ErrorLog, LinesInDosTextFormWrittenThroughAtOnce) {
    auto m = testing_support::makeMachine();
    testing_support::TempFolder temp;
    std::string path = temp.file("errorlog_through.log");
    ASSERT_EQ(run::openErrorLog(path.c_str()), 0);
    run::logLine(" E0101 - Card not detected (21/12/95, 10:41)");
    // Nothing is held back in a buffer: the line is in the file before the log is closed.
    EXPECT_EQ(readAll(path),
              "21/12/95, 10:41: Error log opened.\r\n"
              "21/12/95, 10:41:  E0101 - Card not detected (21/12/95, 10:41)\r\n");
    run::closeErrorLog();
    EXPECT_EQ(readAll(path),
              "21/12/95, 10:41: Error log opened.\r\n"
              "21/12/95, 10:41:  E0101 - Card not detected (21/12/95, 10:41)\r\n"
              "21/12/95, 10:41: Error log closed.\r\n");
}

TEST(ErrorLog, AnExistingFileIsEmptied) {
    auto m = testing_support::makeMachine();
    testing_support::TempFolder temp;
    std::string path = temp.file("errorlog_existing.log");
    { std::ofstream(path) << "old contents\n"; }
    run::openErrorLog(path.c_str());
    run::closeErrorLog();
    EXPECT_EQ(readAll(path), "21/12/95, 10:41: Error log opened.\r\n21/12/95, 10:41: Error log closed.\r\n");
}

TEST(ErrorLog, UnopenableFileGivesNoLogAndNoMessage) {
    auto m = testing_support::makeMachine();
    EXPECT_EQ(run::openErrorLog("/nonexistent-directory/run.log"), 1);
    run::logLine("lost");
    run::closeErrorLog();
    EXPECT_TRUE(testing_support::TraceQuery(*m).of(devices::TraceKind::Log).empty());
    EXPECT_TRUE(m->standardOutput().empty());
}

TEST(ErrorLog, OverlongTextIsCutNotOverrun) {
    auto m = testing_support::makeMachine();
    testing_support::TempFolder temp;
    std::string path = temp.file("errorlog_long.log");
    run::openErrorLog(path.c_str());
    std::string text(500, 'x');
    run::logLine(text.c_str());
    run::closeErrorLog();
    std::string all = readAll(path);
    EXPECT_NE(all.find("xxxx\r\n"), std::string::npos);
    EXPECT_LT(all.size(), 300u);
}

// What the log's tally says after each kind of trouble: the lines it was to get, those that did
// not reach it, and why (the machine's own error number).
TEST(ErrorLog, CountsTheLinesThatDidNotReachTheFile) {
    auto m = testing_support::makeMachine();
    testing_support::TempFolder temp;
    const std::string path = temp.file("counted.log");
    ASSERT_EQ(run::openErrorLog(path.c_str()), 0);
    run::logLine(" E0101 - Card not detected (21/12/95, 10:41)");
    run::closeErrorLog();
    const run::ErrorLogTally& fine = run::errorLogTally();
    EXPECT_TRUE(fine.asked && fine.opened);
    EXPECT_EQ(fine.lines, 3u);
    EXPECT_EQ(fine.linesLost, 0u);
    EXPECT_EQ(fine.firstWriteError, 0);

    m = testing_support::makeMachine();  // a fresh run: a device that takes nothing
    ASSERT_EQ(run::openErrorLog("/dev/full"), 0);
    run::logLine(" E0101 - Card not detected (21/12/95, 10:41)");
    run::closeErrorLog();
    const run::ErrorLogTally& full = run::errorLogTally();
    EXPECT_TRUE(full.opened);
    EXPECT_EQ(full.lines, 3u);
    EXPECT_EQ(full.linesLost, 3u);
    EXPECT_EQ(full.firstWriteError, ENOSPC);

    m = testing_support::makeMachine();  // and one that cannot be opened: every line is missed
    EXPECT_EQ(run::openErrorLog("/nonexistent-directory/run.log"), 1);
    run::logLine(" E0101 - Card not detected (21/12/95, 10:41)");
    run::closeErrorLog();
    const run::ErrorLogTally& none = run::errorLogTally();
    EXPECT_TRUE(none.asked);
    EXPECT_FALSE(none.opened);
    EXPECT_EQ(none.openError, ENOENT);
    EXPECT_EQ(none.lines, 3u);
    EXPECT_EQ(none.linesLost, 3u);

    m = testing_support::makeMachine();  // no log asked for: nothing counted
    run::logLine("nothing");
    EXPECT_FALSE(run::errorLogTally().asked);
    EXPECT_EQ(run::errorLogTally().lines, 0u);
}

}  // namespace
