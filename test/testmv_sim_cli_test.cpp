// The testmv-sim command as outside checks use it: options, exit statuses, trace and screen files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_folder.h"

namespace {

struct Result {
    int status;
    std::string output;
};

Result runSim(const std::string& arguments) {
    std::string command = std::string(TESTMV_SIM_BINARY) + " " + arguments + " 2>&1";
    Result result{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kCard = "--env 'MORAVEL=C:\\CARD A2A0 I10' ";

TEST(TestmvSim, HelpAndFaultList) {
    Result help = runSim("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--trace-regs"), std::string::npos);
    Result faults = runSim("--list-faults");
    EXPECT_EQ(faults.status, 0);
    for (const char* name : {"absent", "reg-stuck:", "no-freeze", "fb-window-dead:", "move-fails", "dos-no-memory"})
        EXPECT_NE(faults.output.find(name), std::string::npos) << name;
}

TEST(TestmvSim, UsageRequestPassesTheProgramsStatusAndOutput) {
    Result r = runSim("-- /?");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Usage: TESTMV [ <hours> [ <logfile> ] ]\n");
}

TEST(TestmvSim, ScriptUsedUpAtAKeyWaitEndsWith125AndWritesTraceAndScreen) {
    testing_support::TempFolder temp;
    std::string trace = temp.file("cli_trace.txt");
    std::string screen = temp.file("cli_screen.txt");
    Result r = runSim(kCard + "--keys 'wait:0.5 Down' --trace " + trace + " --screen " + screen);
    EXPECT_EQ(r.status, 125);
    std::string t = readAll(trace);
    EXPECT_NE(t.find(" screen 00 "), std::string::npos);
    EXPECT_NE(t.find(" key Down\n"), std::string::npos);
    EXPECT_NE(t.find(" exit 125\n"), std::string::npos);
    std::string s = readAll(screen);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 25);
    EXPECT_NE(s.find("Moravel TestP   Version 1.21"), std::string::npos);
}

TEST(TestmvSim, UntilEndsTheRunWith124) {
    Result r = runSim(kCard + "--until 5 --trace - -- 0");
    EXPECT_EQ(r.status, 124);
    EXPECT_NE(r.output.find(" exit 124"), std::string::npos);
}

TEST(TestmvSim, BadOptionsAreRefusedWithStatus2) {
    EXPECT_EQ(runSim("--fault melted").status, 2);
    EXPECT_EQ(runSim("--keys 'Enter Nope'").status, 2);
    EXPECT_EQ(runSim("--clock yesterday").status, 2);
    EXPECT_EQ(runSim("--frobnicate").status, 2);
}

}  // namespace
