// SPDX-License-Identifier: GPL-2.0-or-later
// The project's scripts (tools/, bench/) refuse what they cannot work with, with a message and a
// non-zero status: a missing build folder or program, a bad argument, a run that did not end as
// it should. None of these cases gets as far as building, installing or measuring anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "command_support.h"
#include "temp_folder.h"

namespace {

struct Result {
    int status;
    std::string output;
};

// In the source folder, standard input closed, standard error with the output.
Result runScript(const std::string& command) {
    // The cd lets the cases name scripts relative to the source folder. A script that hangs is
    // ended after 60 seconds, and timeout then reports 124, a status no case expects. Because
    // timeout starts a program and not a shell line, a case that sets a variable has to go through
    // env, as in "env JOBS=0 tools/test".
    const testing_support::CommandResult run = testing_support::runCommand(
        "cd '" TESTMV_SOURCE_DIR "' && timeout 60 " + command + " </dev/null 2>&1");
    return Result{run.status, run.output};
}

struct ScriptCase {
    const char* what;
    const char* command;  // "{tmp}" is the test's temporary folder
    int status;
    const char* message;  // a part of what the script must print
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScriptCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.what; }

class ScriptRefuses : public ::testing::TestWithParam<ScriptCase> {
protected:
    testing_support::TempFolder temp;

    // A build folder whose testmv-sim is a stand-in that runs the given shell line.
    void standIn(const std::string& folder, const std::string& body) {
        const std::string dir = temp.path() + "/" + folder;
        mkdir(dir.c_str(), 0755);
        const std::string sim = dir + "/testmv-sim";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before it is made executable and run. The chmod is needed because a stream
        // creates files without the execute bit.
        std::ofstream(sim) << "#!/bin/sh\n" << body << "\n";
        chmod(sim.c_str(), 0755);
    }
};

// Every case gets the same set of folders, whichever it uses, so a table row can name any of them.
// {tmp}/nowhere is left out on purpose: it stands for a folder that does not exist.
TEST_P(ScriptRefuses, WithAMessageAndItsStatus) {
    const ScriptCase& c = GetParam();
    mkdir((temp.path() + "/empty").c_str(), 0755);
    standIn("sim-bad-option", "exit 2");
    standIn("sim-waits-for-a-key", "exit 125");
    standIn("sim-writes-no-log", "exit 0");
    std::string command = c.command;
    // Replaces each {tmp}, five characters long, until none is left. The search starts from the
    // front again every time, so it ends only because the folder's own path does not contain
    // {tmp}.
    for (size_t at; (at = command.find("{tmp}")) != std::string::npos;) command.replace(at, 5, temp.path());

    const Result r = runScript(command);
    EXPECT_EQ(r.status, c.status) << command << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << command << "\n" << r.output;
}

// In this table a wrong argument or JOBS value ends with 2, and a build folder that is absent or
// unusable with 1. Test names may hold only letters, digits and underscores, which the
// descriptions do not keep to, so the row's index makes the name: the third row is case2. A row
// inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Tools, ScriptRefuses,
    ::testing::Values(
        ScriptCase{"test: an unknown option", "tools/test --bogus", 2, "unknown option '--bogus'"},
        ScriptCase{"test: JOBS of 0", "env JOBS=0 tools/test", 2, "JOBS must be a number of jobs"},
        ScriptCase{"test: JOBS not a number", "env JOBS=four tools/test --quick", 2, "not 'four'"},
        ScriptCase{"check-layers: an argument", "tools/check-layers src", 2, "usage: tools/check-layers"},
        ScriptCase{"install-deps: an unknown set", "tools/install-deps everything", 2, "usage: tools/install-deps"},
        ScriptCase{"check-manpages: no build folder", "tools/check-manpages {tmp}/nowhere", 1, "no build folder"},
        ScriptCase{"check-manpages: nothing built", "tools/check-manpages {tmp}/empty", 1, "testmv was not built"},
        ScriptCase{"check-package: no build folder", "tools/check-package {tmp}/nowhere", 1, "no build folder"},
        ScriptCase{"check-package: not configured", "tools/check-package {tmp}/empty", 1,
                   "not a configured testmv build"},
        ScriptCase{"check-package: two folders", "tools/check-package build build", 2, "usage: tools/check-package"},
        ScriptCase{"screenshots: an option", "tools/screenshots --bogus", 2, "usage: tools/screenshots"},
        ScriptCase{"screenshots: two folders", "tools/screenshots a b", 2, "usage: tools/screenshots"}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return "case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    Bench, ScriptRefuses,
    ::testing::Values(
        ScriptCase{"burnin_speed: no build folder", "bench/burnin_speed.sh {tmp}/nowhere 1", 1, "no build folder"},
        ScriptCase{"burnin_speed: no testmv-sim", "bench/burnin_speed.sh {tmp}/empty 1", 1,
                   "testmv-sim is missing or not executable"},
        ScriptCase{"burnin_speed: hours not a number", "bench/burnin_speed.sh {tmp}/sim-writes-no-log many", 1,
                   "hours must be a whole number"},
        ScriptCase{"burnin_speed: testmv-sim refused its options", "bench/burnin_speed.sh {tmp}/sim-bad-option 1",
                   1, "ended with status 2"},
        ScriptCase{"burnin_speed: the run waited for a key", "bench/burnin_speed.sh {tmp}/sim-waits-for-a-key 1",
                   1, "ended with status 125"},
        ScriptCase{"burnin_speed: the run left no closed log", "bench/burnin_speed.sh {tmp}/sim-writes-no-log 1",
                   1, "log was not closed"},
        ScriptCase{"run: an unknown option", "bench/run --bogus", 2, "usage: bench/run"},
        ScriptCase{"run: jobs not a number", "bench/run --jobs some", 1, "needs a number of runs"},
        ScriptCase{"run: no time limit", "bench/run --timeout 0", 1, "--timeout needs whole seconds"},
        ScriptCase{"property-seeds: a seed not a number", "bench/property-seeds x", 2, "whole numbers only"},
        ScriptCase{"property-seeds: no seeds", "bench/property-seeds 1 0", 2, "must be at least 1"}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return "case" + std::to_string(info.index); });

// The terminal probe is Python; without python3 there is nothing to run it with.
TEST(TermProbe, RefusesProgramsThatAreNotThere) {
    if (runScript("python3 -c pass").status != 0) GTEST_SKIP() << "no python3";
    testing_support::TempFolder temp;
    // The temporary folder is empty, so neither program exists, and the message expected is the
    // one about --testmv. The -B option keeps Python from writing bytecode files into the source
    // folder.
    const Result r = runScript("python3 -B bench/term_probe.py --testmv " + temp.path() + "/testmv --sim " +
                               temp.path() + "/testmv-sim --tmp " + temp.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("--testmv " + temp.path() + "/testmv: no such program"), std::string::npos) << r.output;
    // Here --sim and --tmp are left out, which is a usage error with status 2, unlike the 1 for a
    // program that was named but is not there.
    const Result usage = runScript("python3 -B bench/term_probe.py --testmv x");
    EXPECT_EQ(usage.status, 2) << usage.output;
    EXPECT_NE(usage.output.find("required"), std::string::npos) << usage.output;
}

}  // namespace
