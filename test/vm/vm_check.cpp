// SPDX-License-Identifier: GPL-2.0-or-later
// The real-kernel check's driver (tools/test-vm runs it): boots Debian's kernel in QEMU (TCG) on
// a pseudo-terminal with the initramfs tools/test-vm built, reads the guest's serial console
// through a terminal emulator, types Esc into the one interactive step, then judges each step's
// output (the guest prints it between "@@begin NAME" and "@@end NAME STATUS") as GoogleTest cases.
//   testmv_vm_check [--qemu QEMU] --kernel VMLINUZ --initrd INITRD [--transcript FILE] [gtest options]
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../json_reader.h"
#include "guest_console.h"

namespace {

using vm_support::Clock;
using vm_support::nonEmptyLines;
using vm_support::Step;

// What the guest showed: its raw console bytes, each step, and the screen rows seen during the run.
struct GuestRun {
    std::string console;
    std::map<std::string, Step> steps;
    std::vector<std::string> runScreen;  // the rows when E0101 showed
    bool sawE0101OnScreen = false;
    bool finished = false;
    int escapesTyped = 0;
    double bootSeconds = 0;
    double totalSeconds = 0;
    std::string failure;  // why the run could not be driven to its end
};

GuestRun guest;

// QEMU, with a UART on line 5 as the card's stand-in interrupt source (nothing drives 10).
class Qemu : public vm_support::GuestConsole {
public:
    Qemu(const std::string& qemu, const std::string& kernel, const std::string& initrd)
        : GuestConsole({qemu, "-accel", "tcg", "-cpu", "max", "-m", "512", "-smp", "1",
                        "-kernel", kernel, "-initrd", initrd,
                        "-append", "console=ttyS0 quiet loglevel=3 panic=-1",
                        "-display", "none", "-vga", "none", "-nic", "none", "-monitor", "none", "-serial", "stdio",
                        "-device", "isa-serial,iobase=0x2e8,irq=5", "-no-reboot"}) {}
};

void driveGuest(const std::string& qemuBinary, const std::string& kernel, const std::string& initrd) {
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    Qemu qemu(qemuBinary, kernel, initrd);
    if (!qemu.started()) {
        guest.failure = "QEMU did not start";
        return;
    }
    if (!qemu.waitFor("@@guest ", 60000)) {
        guest.failure = "the guest's init did not start within 60 s";
    } else {
        guest.bootSeconds = seconds();
        if (!qemu.waitFor("@@begin run", 60000)) {
            guest.failure = "the guest did not reach the empty-slot run";
        } else {
            const size_t from = qemu.size();
            // The start-up check's first failure; then Esc ends each start-up test, and the run.
            const auto until = Clock::now() + std::chrono::seconds(30);
            while (!qemu.screenShows("E0101") && Clock::now() < until)
                if (qemu.waitFor("@@end run ", 100, from)) break;  // it ended by itself
            guest.sawE0101OnScreen = qemu.screenShows("E0101 - Card not detected");
            guest.runScreen = qemu.rows();
            for (int i = 0; i < 40 && !qemu.waitFor("@@end run ", 500, from); ++i) {
                qemu.type("\x1b");
                ++guest.escapesTyped;
            }
            if (!qemu.waitFor("@@end run ", 1000, from)) guest.failure = "the run did not end on Esc";
        }
        if (!qemu.waitFor("@@done", 60000)) {
            if (guest.failure.empty()) guest.failure = "the guest did not finish its steps";
        } else {
            guest.finished = true;
        }
        if (!qemu.endsWithin(10000) && guest.failure.empty()) guest.failure = "the guest did not power off";
    }
    guest.totalSeconds = seconds();
    guest.console = qemu.output();
    guest.steps = vm_support::splitSteps(guest.console);
}

const Step& step(const std::string& name) {
    static const Step none;
    auto it = guest.steps.find(name);
    return it == guest.steps.end() ? none : it->second;
}

#define EXPECT_STEP(name, expectedStatus)                                                          \
    do {                                                                                           \
        ASSERT_TRUE(step(name).ended) << "step " << name << " did not run to its end";             \
        EXPECT_EQ(step(name).status, expectedStatus) << "step " << name << ":\n" << step(name).output; \
    } while (0)

TEST(VmGuest, BootsAndRunsEveryStep) {
    EXPECT_EQ(guest.failure, "");
    EXPECT_TRUE(guest.finished);
    EXPECT_NE(guest.console.find("@@guest "), std::string::npos);
}

TEST(VmModule, LoadsForLine5AfterUioAndItsDeviceAppears) {
    EXPECT_STEP("insmod-uio", 0);
    EXPECT_STEP("insmod-moravel", 0);
    const std::string& devices = step("uio-devices").output;
    EXPECT_NE(devices.find("uio0 moravel_irq5 /dev/uio0"), std::string::npos) << devices;
    EXPECT_NE(devices.find("uio1 moravel_irq10 /dev/uio1"), std::string::npos) << devices;
    // Not shared: the line is the module's alone in /proc/interrupts.
    EXPECT_TRUE(std::regex_search(step("interrupts").output, std::regex(R"(^ *5:.* moravel_irq5\s*$)", std::regex::multiline)))
        << step("interrupts").output;
}

TEST(VmModule, LineHeldByAnotherDriverIsRefusedWithAClearMessage) {
    ASSERT_TRUE(step("held-line").ended);
    EXPECT_NE(step("held-line").status, 0) << step("held-line").output;
    EXPECT_NE(step("held-line").output.find("moravel_irq: line 5 is held by another driver"), std::string::npos)
        << step("held-line").output;
}

// Loads that must fail say why; unloading frees the lines and the devices.
TEST(VmModule, RefusesBadLinesAndUnloadsCleanly) {
    const std::string& out = step("bad-lines").output;
    EXPECT_EQ(out.find("loaded with"), std::string::npos) << out;
    for (const char* message : {"moravel_irq: no lines given: load with lines=5,10,11,12 or a subset",
                                "moravel_irq: line 7 is not one of the card's (5, 10, 11, 12); not loaded",
                                "moravel_irq: line 5 given twice; not loaded"})
        EXPECT_NE(out.find(message), std::string::npos) << message << " in\n" << out;
    EXPECT_STEP("unload", 0);
    EXPECT_NE(step("unload").output.find("devices: 0, in /proc/interrupts: 0"), std::string::npos)
        << step("unload").output;
}

// The count the UIO core keeps for a line, from /proc/interrupts' first processor column.
long interruptsOn(const std::string& text, int line) {
    std::smatch m;
    const std::regex re("(^|\\n) *" + std::to_string(line) + ": *([0-9]+)");
    return std::regex_search(text, m, re) ? std::stol(m[2]) : -1;
}

TEST(VmProbe, CountsTheDrivenLineAndNothingOnTheIdleOne) {
    EXPECT_STEP("probe-pulsed", 0);
    const long before5 = interruptsOn(step("interrupts").output, 5);
    const long after5 = interruptsOn(step("interrupts-after").output, 5);
    const long before10 = interruptsOn(step("interrupts").output, 10);
    const long after10 = interruptsOn(step("interrupts-after").output, 10);
    EXPECT_GT(after5, before5) << step("interrupts-after").output;
    EXPECT_EQ(after10, before10) << step("interrupts-after").output;
    // The dry run's own report: a count above zero on line 5, zero on line 10.
    const std::string& report = step("probe-pulsed").output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(line 5\D*([0-9]+) interrupt)"))) << report;
    EXPECT_GT(std::stol(m[1]), 0) << report;
    ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(line 10\D*([0-9]+) interrupt)"))) << report;
    EXPECT_EQ(std::stol(m[1]), 0) << report;
}

// A request held asserted costs one interrupt an unmask, not a storm: the handler masks the line.
TEST(VmModule, HeldRequestCannotStormTheKernel) {
    EXPECT_STEP("held-asserted", 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(step("held-asserted").output, m, std::regex(R"(took (-?[0-9]+) interrupts)")))
        << step("held-asserted").output;
    EXPECT_GE(std::stol(m[1]), 1) << step("held-asserted").output;
    EXPECT_LE(std::stol(m[1]), 3) << step("held-asserted").output;
}

// The dry run lists each check that fails, one line each (the interrupt device's line then says
// what this guest lacks), and then that the card cannot run: status 2, before any screen.
TEST(VmRefusals, WithoutTheModuleAndWithoutRootEachFailedCheckAndStatus2) {
    const std::string noRoot = "testmv: TESTMV_CARD=hardware needs root or CAP_SYS_RAWIO (run it with sudo)";
    const std::string noDevice =
        "testmv: TESTMV_CARD=hardware: no interrupt device (load moravel_irq, or set TESTMV_CARD_IRQ=none)";
    struct Case {
        const char* step;
        std::vector<std::string> lines;  // each failed check's line begins so
        const char* verdict;
    };
    const Case cases[] = {
        {"probe-no-module", {noDevice}, "testmv --probe: the card cannot run (1 check failed)"},
        {"probe-no-root", {noRoot, noDevice}, "testmv --probe: the card cannot run (2 checks failed)"},
        {"probe-no-root-module", {noRoot}, "testmv --probe: the card cannot run (1 check failed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_STEP(c.step, 2);
        const std::vector<std::string> lines = nonEmptyLines(step(c.step).output);
        ASSERT_EQ(lines.size(), c.lines.size() + 1) << step(c.step).output;
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        EXPECT_EQ(lines.back(), c.verdict);
    }
    // Without uio loaded there is no UIO class folder, and the module sits outside the kernel's
    // own module folder: both are said.
    const std::string said = nonEmptyLines(step("probe-no-module").output).front();
    EXPECT_NE(said.find("; no /sys/class/uio: the kernel has no UIO loaded (CONFIG_UIO)"), std::string::npos) << said;
    EXPECT_NE(said.find("(install linux-headers-"), std::string::npos) << said;
}

// Without the module but with TESTMV_CARD_IRQ=none the dry run goes on, and says what that costs.
TEST(VmRefusals, NoInterruptsAskedForIsNoRefusal) {
    EXPECT_STEP("probe-irq-none", 0);
    EXPECT_NE(step("probe-irq-none").output.find("lines none (TESTMV_CARD_IRQ=none: T03 and T06 will fail)"),
              std::string::npos)
        << step("probe-irq-none").output;
}

TEST(VmRun, EmptySlotFailsTheStartUpCheckAndEndsWithStatus3) {
    EXPECT_TRUE(guest.sawE0101OnScreen) << [] {
        std::string s;
        for (auto& r : guest.runScreen) s += r + "\n";
        return s;
    }();
    EXPECT_STEP("run", 3);
    const std::string& log = step("run-log").output;
    EXPECT_NE(log.find("Error log opened."), std::string::npos) << log;
    EXPECT_NE(log.find("E0101 - Card not detected"), std::string::npos) << log;
    EXPECT_NE(log.find("Error log closed."), std::string::npos) << log;
    size_t failureLines = 0;
    for (const auto& line : nonEmptyLines(log)) failureLines += line.find(":  E0") != std::string::npos;

    testing_support::JsonReader reader(step("run-report").output);
    ASSERT_TRUE(reader.ok()) << step("run-report").output;
    const auto& report = reader.root();
    EXPECT_EQ(report["exitStatus"].integer(), 3);
    EXPECT_GE(report["startUpFailures"].integer(), 1);
    EXPECT_EQ(report["failuresShown"].integer(), (long long)failureLines) << "every failure shown is logged";
    EXPECT_EQ(report["card"]["port"].string, "2A0");
    EXPECT_EQ(report["card"]["line"].integer(), 5);
    EXPECT_EQ(report["settings"]["card"].string, "hardware");
    EXPECT_EQ(report["logFile"].string, "LOG");
    bool e0101 = false;
    for (const auto& test : report["tests"].array)
        for (const auto& code : test["failureCodes"].array) e0101 |= code["code"].string == "E0101";
    EXPECT_TRUE(e0101) << step("run-report").output;
}

// Started as sudo starts it, the program drops to the invoking user once it holds the card: the
// log and the report are that user's, the log in a folder that only the user's bench group may
// write (the user's groups are kept), and the run still reached its ports and its line.
TEST(VmRun, DropsToTheInvokingUserAndKeepsTheCard) {
    EXPECT_STEP("run-owners", 0);
    EXPECT_EQ(nonEmptyLines(step("run-owners").output),
              (std::vector<std::string>{"/tmp/bench/LOG 1000 1000", "/tmp/report.json 1000 1000"}));
}

// A dry run while a run holds the card is refused at once: the lock is its one failed check.
TEST(VmRun, SecondRunBesideItIsRefused) {
    EXPECT_STEP("second-run", 0);
    EXPECT_EQ(nonEmptyLines(step("second-run").output),
              (std::vector<std::string>{"testmv: TESTMV_CARD=hardware: another run has the card (/run/testmv.lock)",
                                        "testmv --probe: the card cannot run (1 check failed)", "status 2"}));
}

// The megabytes a summary's "refused A-B MB: ..." groups name.
std::set<int> refusedMegabytes(const std::string& line) {
    std::set<int> megabytes;
    const size_t refused = line.find("refused ");
    if (refused == std::string::npos) return megabytes;
    const std::string rest = line.substr(refused);
    const std::regex range(R"((?:refused |; |, )([0-9]+)(?:-([0-9]+))? MB)");
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), range); it != std::sregex_iterator(); ++it) {
        const int from = std::stoi((*it)[1]);
        const int to = (*it)[2].matched ? std::stoi((*it)[2]) : from;
        for (int m = from; m <= to; ++m) megabytes.insert(m);
    }
    return megabytes;
}

TEST(VmRun, StartUpSummaryRefusesEveryWindowOfRam) {
    ASSERT_NE(step("iomem").output.find("System RAM"), std::string::npos);
    const std::string& err = step("run-stderr").output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(testmv: hardware card: ports 2A0-2A1; windows none \(([^\n]*)\); lines 5\b[^\n]*)")))
        << err;
    const std::string line = m[0];
    EXPECT_NE(line.find("System RAM"), std::string::npos) << line;
    const std::set<int> refused = refusedMegabytes(line);
    for (int megabyte : {5, 9, 12, 15}) EXPECT_TRUE(refused.count(megabyte)) << megabyte << " MB in " << line;
    // And what was refused during the run, after the screen ended.
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(testmv: hardware card: [0-9]+ line routings cleared, [0-9]+ block moves refused)")))
        << err;
}

TEST(VmGuard, OnlyThePairIsOpenedAndAPortBesideItFaults) {
    // Every ioperm call the program made: the pair, nothing else, and no iopl.
    EXPECT_STEP("run-ioperm", 0);
    const auto calls = nonEmptyLines(step("run-ioperm").output);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ioperm 0x2A0 2 1"), calls.end()) << step("run-ioperm").output;
    std::map<std::string, std::string> ports;  // what a copy of the program at its end could reach
    for (const auto& call : calls) {
        EXPECT_EQ(call.rfind("iopl", 0), std::string::npos) << call;
        if (call.rfind("ioperm", 0) == 0 && call.back() == '1') {
            EXPECT_EQ(call, "ioperm 0x2A0 2 1");
        }
        std::smatch m;
        if (std::regex_match(call, m, std::regex(R"(port (0x[0-9A-F]+): (\S+))"))) ports[m[1]] = m[2];
    }
    const std::map<std::string, std::string> expected = {
        {"0x2A0", "open"},  {"0x2A1", "open"},  {"0x29F", "fault"}, {"0x2A2", "fault"},
        {"0x2A3", "fault"}, {"0x20", "fault"},  {"0x21", "fault"},  {"0xA0", "fault"},
        {"0xA1", "fault"},  {"0x3DA", "fault"}, {"0x80", "fault"}};
    EXPECT_EQ(ports, expected) << step("run-ioperm").output;
}

// A figure, not a verdict: the ratio is printed for the README's table.
TEST(VmBench, SeamCostAgainstBarePortAccesses) {
    EXPECT_STEP("bus-bench", 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(step("bus-bench").output, m, std::regex(R"(bus-bench: [^\n]*)")))
        << step("bus-bench").output;
    std::printf("%s\n", std::string(m[0]).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string qemu = "qemu-system-x86_64", kernel, initrd, transcript;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--qemu") qemu = argv[i + 1];
        else if (option == "--kernel") kernel = argv[i + 1];
        else if (option == "--initrd") initrd = argv[i + 1];
        else if (option == "--transcript") transcript = argv[i + 1];
        else {
            std::fprintf(stderr, "testmv_vm_check: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (kernel.empty() || initrd.empty()) {
        std::fprintf(stderr, "usage: testmv_vm_check [--qemu QEMU] --kernel VMLINUZ --initrd INITRD [--transcript FILE]\n");
        return 2;
    }
    driveGuest(qemu, kernel, initrd);
    if (!transcript.empty()) std::ofstream(transcript, std::ios::binary) << guest.console;
    std::printf("vm_check: guest at init after %.1f s, done after %.1f s, %d Esc typed\n", guest.bootSeconds,
                guest.totalSeconds, guest.escapesTyped);
    if (!guest.failure.empty()) {
        // The end of what the guest showed, for the reader of a failed check.
        std::string tail;
        for (char c : guest.console.substr(guest.console.size() > 3000 ? guest.console.size() - 3000 : 0))
            if (c != '\r') tail += c;
        std::fprintf(stderr, "vm_check: %s; the console's end:\n%s\n", guest.failure.c_str(), tail.c_str());
    }
    const int result = RUN_ALL_TESTS();
    return result;
}
