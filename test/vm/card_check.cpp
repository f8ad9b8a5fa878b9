// SPDX-License-Identifier: GPL-2.0-or-later
// The card session's driver (tools/test-vm runs it): Debian's kernel in the QEMU that
// tools/build-qemu built, with the moravel-isa device answering from a testmv-card on the host, one
// boot for each card. The guest (tools/vm/init-card) runs testmv on its serial console; this
// driver reads the console through a terminal emulator and types the keys of each run when the
// screen shows what they wait for. The healthy card's boot proves the memory holes, the dry run's
// interrupt count, a burn-in over the pass/fail tests and prints the bus figures; each fault's boot
// runs a burn-in whose log must show what testmv-sim shows for the same fault and the same keys
// (the driver runs testmv-sim itself, its keys put where its screen shows the same thing).
//   testmv_vm_card_check --qemu QEMU --kernel VMLINUX --initrd INITRD --card TESTMV_CARD
//       --sim TESTMV_SIM [--fault FAULT[/TESTS]]... [--no-healthy] [--jobs N] [--moravel-line L]
//       [--transcripts DIR] [--results FILE] [gtest options]
//   testmv_vm_card_check --sim-only --sim TESTMV_SIM [--fault ...]   testmv-sim's side alone
// Without --fault the faults are the default set, one of each class T01-T07 catch. FAULT/TESTS
// runs the burn-in over TESTS (TESTMV_BURNIN_TESTS) and ends it after their first failure.
// --results writes one line a fault: name, the real path's codes, testmv-sim's, agreement.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../json_reader.h"
#include "guest_console.h"

namespace {

using vm_support::Clock;
using vm_support::nonEmptyLines;
using vm_support::Step;

constexpr int kLegendRow = 24;
constexpr int kLastMenuEntryRow = 19;
constexpr int kTitleRow = 22;
constexpr int kBannerRow = 23;
constexpr double kKeyAfterSeconds = 0.05;  // a key lands this long after what it waits for
constexpr int kBootLimitMs = 60000;
constexpr int kStepsLimitMs = 60000;
constexpr int kCardListenLimitMs = 5000;
constexpr useconds_t kListenPauseUs = 100000;
constexpr int kCardEndLimitMs = 10000;
constexpr uint32_t kMegabyte = 0x100000;
constexpr int kT04Megabytes[] = {5, 9, 12, 15};
constexpr int kHoleMegabytes[] = {5, 9, 12, 14, 15};
constexpr int kCardLines[] = {5, 10, 11, 12};
// T04: 24 blocks of 32 KB a megabyte, each written and read back with two patterns.
constexpr double kT04BytesMoved = 4.0 * 24 * 32768 * 2 * 2;

// ---- What a run's keys wait for ---------------------------------------------------------------

enum class Menu { Main, Sub, Any };

// One key step: once a row has begun with `after` (any row, since the step before), the keys go
// in when a menu of that kind shows. Keys are testmv-sim's key names.
struct KeyStep {
    std::string after;
    Menu menu;
    std::vector<std::string> keys;
};

bool menuShows(const std::vector<std::string>& rows, Menu kind) {
    if (rows.size() <= size_t(kLegendRow) || rows[kLegendRow].find(":Choose") == std::string::npos) return false;
    const bool main = rows[kLastMenuEntryRow].find("T17: Card reset") != std::string::npos;
    return kind == Menu::Any || (kind == Menu::Main) == main;
}

bool rowBegins(const std::vector<std::string>& rows, const std::string& text) {
    if (text.empty()) return true;
    for (const auto& row : rows)
        if (testing_support::trimmedText(row).rfind(text, 0) == 0) return true;
    return false;
}

// Follows a plan over screens in time order; the same for the guest's screen and testmv-sim's.
class PlanFollower {
public:
    explicit PlanFollower(std::vector<KeyStep> plan) : plan_(std::move(plan)) {}
    // The keys to type now, or none.
    const std::vector<std::string>* next(const std::vector<std::string>& rows) {
        if (done()) return nullptr;
        const KeyStep& step = plan_[at_];
        seen_ = seen_ || rowBegins(rows, step.after);
        if (!seen_ || !menuShows(rows, step.menu)) return nullptr;
        seen_ = false;
        return &plan_[at_++].keys;
    }
    bool done() const { return at_ >= plan_.size(); }
    size_t at() const { return at_; }
    void skipTo(size_t at) { at_ = at; }

private:
    std::vector<KeyStep> plan_;
    size_t at_ = 0;
    bool seen_ = false;
};

std::string keyBytes(const std::string& name) {
    static const std::map<std::string, std::string> bytes = {
        {"Esc", "\x1b"}, {"Enter", "\r"}, {"Space", " "}, {"Up", "\x1b[A"}, {"Down", "\x1b[B"},
        {"F3", "\x1bOR"}};
    auto it = bytes.find(name);
    return it == bytes.end() ? name : it->second;
}

// ---- The scenarios ----------------------------------------------------------------------------

struct Scenario {
    std::string name;       // the fault as testmv-card and testmv-sim take it; "healthy" for none
    std::string tests;      // TESTMV_BURNIN_TESTS
    std::vector<KeyStep> plan;
    int limitSeconds = 120; // the run's own bound, from its start
    // The live picture reaches T04's blocks (the freeze never comes): its error bits depend on
    // when a block was read, so the texts are compared up to them.
    bool livePicture = false;
    bool mustDetect = false;  // one of the default set: a run that shows nothing fails
};

const std::vector<KeyStep> kStartUpPlan = {{"", Menu::Main, {"Esc"}}};
// A whole cycle of the pass/fail tests: the main menu again after T07's last sub-test.
const std::vector<KeyStep> kCyclePlan = {{"T0702", Menu::Main, {"Esc"}}};

// Where the fault shows, which tests the burn-in runs and the keys that end it.
Scenario scenarioFor(const std::string& spec) {
    Scenario s;
    const size_t at = spec.rfind('/');  // no fault's name holds one
    s.name = spec.substr(0, at);
    std::string tests = at == std::string::npos ? "" : spec.substr(at + 1);
    const std::string family = s.name.substr(0, s.name.find(':'));
    if (tests.empty()) {
        if (family == "no-video" || family == "irq-late") tests = "6";
        else if (family == "no-single-frame") tests = "7";
        else if (family.rfind("fb-", 0) == 0 || family == "no-freeze") tests = "4";
        else tests = "1-3";  // the start-up check shows it
    }
    s.tests = tests;
    s.livePicture = family == "no-freeze" && tests == "4";
    if (tests.find(',') != std::string::npos) {
        s.plan = kCyclePlan;
        s.limitSeconds = 300;
    } else if (tests == "1-3") {
        s.plan = kStartUpPlan;
        s.limitSeconds = 90;
    } else if (tests == "4") {
        s.plan = {{"E04", Menu::Any, {"Esc"}}};
    } else {
        // A group: its sub-menu after the failure, then the main menu.
        const std::string code = "E0" + tests.substr(0, 1);
        s.plan = {{code, Menu::Sub, {"Esc"}}, {"", Menu::Main, {"Esc"}}};
        s.limitSeconds = tests == "7" ? 900 : 150;
    }
    return s;
}

Scenario healthyScenario() {
    Scenario s;
    s.name = "healthy";
    s.tests = "1-4,6,7";
    s.plan = kCyclePlan;
    s.limitSeconds = 300;
    return s;
}

// One of each class T01-T07 catch; no-freeze through T04 (T07's 2^24 freeze reads take minutes
// of port round trips).
const char* const kDefaultFaults[] = {"absent",      "index-dead", "reg-stuck:2C.0=0", "irq-dead:5",
                                      "no-video",    "no-freeze",  "fb-stuck:3=1",     "fb-window-dead:9"};

// ---- Options ----------------------------------------------------------------------------------

struct Options {
    std::string qemu, kernel, initrd, card, sim, transcripts, results;
    std::vector<std::string> faults;
    bool healthy = true;
    bool simOnly = false;  // testmv-sim's expectations alone, printed: no boot
    int jobs = 1;
    int line = 5;
};
Options options;

std::string moravel() { return "C:\\CARD A2A0 I" + std::to_string(options.line); }

// ---- Small helpers ----------------------------------------------------------------------------

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string safeName(const std::string& name) {
    std::string out;
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
    return out;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A child with standard output and error to a file; its processor time once reaped.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& outputFile) {
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
            }
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, STDIN_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            reap(0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    bool running() { return pid_ > 0 && !ended_ && !reap(WNOHANG); }
    // Waits ms at most for the end; the status then (-1 for a signal or still running).
    int waitEnd(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!ended_ && Clock::now() < end && !reap(WNOHANG)) usleep(20000);
        return ended_ ? status_ : -1;
    }
    double cpuSeconds() const { return cpuSeconds_; }

private:
    bool reap(int flags) {
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, flags, &usage) != pid_) return false;
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        cpuSeconds_ = vm_support::secondsOf(usage);
        return true;
    }
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
    double cpuSeconds_ = 0;
};

// True once a socket is bound at path. testmv-card listens right after its bind; the short pause
// after this covers the step between the two.
bool bound(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// ---- Log texts --------------------------------------------------------------------------------

// Digits from at, at least `least` and at most `most`; where they end, or npos.
size_t digits(const std::string& s, size_t at, size_t least, size_t most) {
    size_t n = 0;
    while (at + n < s.size() && n < most && std::isdigit(static_cast<unsigned char>(s[at + n]))) ++n;
    return n >= least ? at + n : std::string::npos;
}

// A time stamp at a line's start, "21/12/95, 10:41: " or "3/1/27, 11:47: ": its length, or 0.
size_t stampLength(const std::string& line) {
    size_t at = 0;
    for (const char* part : {"/", "/", ", ", ":", ": "}) {
        const bool year = std::strcmp(part, ", ") == 0;
        at = digits(line, at, year ? 2 : 1, 2);
        if (at == std::string::npos || line.compare(at, std::strlen(part), part) != 0) return 0;
        at += std::strlen(part);
    }
    return at;
}

// A log line without its time stamps: the one before it and a failure's own "(dd/mm/yy, hh:mm)".
std::string withoutStamps(std::string line, bool livePicture) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    line = line.substr(stampLength(line));
    const size_t open = line.rfind(" (");
    if (open != std::string::npos && line.back() == ')' &&
        stampLength(line.substr(open + 2, line.size() - open - 3) + ": ") == line.size() - open - 1)
        line = line.substr(0, open);
    const size_t bits = line.find("Error bits:");
    if (livePicture && bits != std::string::npos) line = line.substr(0, bits) + "Error bits: (the live picture's)";
    return line;
}

// A failure code at the start of a text (after blanks): "E0401".
std::string failureCode(const std::string& text) {
    const std::string t = testing_support::trimmedText(text);
    if (t.size() < 5 || t[0] != 'E') return "";
    for (int i = 1; i < 5; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return "";
    return t.substr(0, 5);
}

struct LogFacts {
    std::set<std::string> texts;
    std::set<std::string> codes;
    int failureLines = 0;
};

LogFacts readLog(const std::string& log, bool livePicture) {
    LogFacts facts;
    for (const std::string& line : nonEmptyLines(log)) {
        const std::string text = withoutStamps(line, livePicture);
        facts.texts.insert(text);
        const std::string code = failureCode(text);
        if (!code.empty()) {
            facts.codes.insert(code);
            ++facts.failureLines;
        }
    }
    return facts;
}

std::string joined(const std::set<std::string>& items, const char* separator = " ") {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// ---- testmv-sim's expectation -----------------------------------------------------------------

struct SimRun {
    std::string log, report, trace;
    int status = -1;
    std::vector<double> keyTimes;  // when each key went in
};

SimRun runSim(const Scenario& s, const std::string& keys, double until, const std::string& dir) {
    SimRun run;
    const std::string log = dir + "/LOG", report = dir + "/report.json", trace = dir + "/sim.trace";
    std::remove(log.c_str());
    std::remove(report.c_str());
    std::vector<std::string> args = {options.sim, "--env", "MORAVEL=" + moravel(), "--env", "TESTMV_END_WAIT=0",
                                     "--env", "TESTMV_BURNIN_TESTS=" + s.tests, "--env", "TESTMV_REPORT=" + report,
                                     "--keys", keys, "--until", std::to_string(int(until) + 1), "--trace", trace};
    if (s.name != "healthy") args.insert(args.end(), {"--fault", s.name});
    args.insert(args.end(), {"--", "0", log});
    Child sim(args, dir + "/sim.out");
    run.status = sim.waitEnd(600000);
    run.log = readFile(log);
    run.report = readFile(report);
    run.trace = readFile(trace);
    std::istringstream lines(run.trace);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos && line.compare(blank + 1, 4, "key ") == 0)
            run.keyTimes.push_back(std::atof(line.c_str()));
    }
    return run;
}

// The first time at which the follower types, replaying the trace's screens in time order (each
// time's rows all drawn) from the time of its keysBefore-th key line on (what that key drew may
// share its time), or -1.
double nextKeyTime(const std::string& trace, PlanFollower follower, size_t keysBefore) {
    std::vector<std::string> rows(vm_support::GuestConsole::kRows, std::string());
    std::istringstream lines(trace);
    std::string line, time;
    size_t keys = 0;
    auto settle = [&](const std::string& t) { return !t.empty() && keys >= keysBefore && follower.next(rows); };
    while (std::getline(lines, line)) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string t = line.substr(0, blank);
        if (t != time) {
            if (settle(time)) return std::atof(time.c_str());
            time = t;
        }
        if (line.compare(blank + 1, 4, "key ") == 0) ++keys;
        if (line.compare(blank + 1, 7, "screen ") == 0 && line.size() >= blank + 10) {
            const int r = std::atoi(line.c_str() + blank + 8);
            if (r >= 0 && r < int(rows.size())) rows[size_t(r)] = line.size() > blank + 11 ? line.substr(blank + 11) : "";
        }
    }
    return settle(time) ? std::atof(time.c_str()) : -1;
}

struct Expectation {
    SimRun run;
    std::string keys;
    std::string problem;
    double cpuSeconds = 0;
};

// testmv-sim runs the scenario again with each key step's keys added where its screen first
// shows what they wait for (a run is the same up to its next key, so each run finds one more).
Expectation expect(const Scenario& s, const std::string& dir) {
    Expectation e;
    const auto start = Clock::now();
    double planned = 0;  // when the last key was to go in
    size_t typed = 0;
    for (size_t k = 0;; ++k) {
        SimRun run = runSim(s, e.keys, planned + s.limitSeconds, dir);
        if (run.keyTimes.size() != typed) {
            e.problem = "testmv-sim took " + std::to_string(run.keyTimes.size()) + " of its " +
                        std::to_string(typed) + " keys (keys: " + e.keys + ")";
            e.run = std::move(run);
            break;
        }
        const double last = run.keyTimes.empty() ? 0 : run.keyTimes.back();
        if (k == s.plan.size()) {
            if (run.status != 0 && run.status != 3)
                e.problem = "testmv-sim ended with status " + std::to_string(run.status) + " (keys: " + e.keys + ")";
            e.run = std::move(run);
            break;
        }
        PlanFollower follower(s.plan);
        follower.skipTo(k);
        const double t = nextKeyTime(run.trace, follower, typed);
        if (t < 0) {
            e.problem = "testmv-sim never showed what key step " + std::to_string(k + 1) + " waits for (keys: " +
                        e.keys + ")";
            e.run = std::move(run);
            break;
        }
        // A wait counts from the key before it.
        char wait[32];
        std::snprintf(wait, sizeof wait, "wait:%.3f", t + kKeyAfterSeconds - last);
        e.keys += std::string(e.keys.empty() ? "" : " ") + wait;
        for (const auto& key : s.plan[k].keys) e.keys += " " + key;
        typed += s.plan[k].keys.size();
        planned = t + kKeyAfterSeconds;
    }
    e.cpuSeconds = since(start);
    return e;
}

// ---- One boot ---------------------------------------------------------------------------------

struct Boot {
    explicit Boot(Scenario s) : scenario(std::move(s)) {}
    Scenario scenario;
    std::string console;
    std::map<std::string, Step> steps;
    std::vector<std::string> rowsSeen;          // rows 22 and 23 as they first showed, in order
    std::map<std::string, double> firstSeen;    // and when, in seconds from the run's start
    int keyStepsTyped = 0;
    std::string failure;
    double bootSeconds = 0, runSeconds = 0, wallSeconds = 0, qemuCpu = 0, cardCpu = 0;
    std::string cardOutput;
    int cardStatus = -1;
    Expectation expected;

    const Step& step(const std::string& name) const {
        static const Step none;
        auto it = steps.find(name);
        return it == steps.end() ? none : it->second;
    }
};

std::vector<std::string> qemuArgs(const std::string& socket, const Scenario& s) {
    const std::string session = s.name == "healthy" ? "healthy" : "fault";
    return {options.qemu, "-L", "/usr/share/qemu", "-machine", "pc", "-accel", "tcg", "-cpu", "max",
            "-m", "256", "-smp", "1", "-kernel", options.kernel, "-initrd", options.initrd,
            "-append", "console=ttyS0 quiet loglevel=3 panic=-1 i8042.noaux mvcard=" + session + " mvtests=" + s.tests +
                           " mvline=" + std::to_string(options.line),
            "-display", "none", "-vga", "none", "-nic", "none", "-monitor", "none", "-serial", "stdio",
            "-no-reboot", "-device", "moravel-isa,iobase=0x2a0,socket=" + socket};
}

// Types each key step's keys when the screen shows what it waits for, until the run ends.
void driveRun(vm_support::GuestConsole& qemu, Boot& boot, size_t from) {
    const auto start = Clock::now();
    PlanFollower follower(boot.scenario.plan);
    size_t typedAt = 0;  // output seen when the last keys went in: the next step needs newer
    auto watch = [&] {
        const std::vector<std::string> rows = qemu.rows();
        for (int r : {kTitleRow, kBannerRow}) {
            const std::string text = testing_support::trimmedText(rows[size_t(r)]);
            if (!text.empty() && boot.firstSeen.emplace(text, since(start)).second) boot.rowsSeen.push_back(text);
        }
        if (qemu.output().find("@@end run ", from) != std::string::npos) return true;
        if (qemu.size() > typedAt) {
            if (const auto* keys = follower.next(rows)) {
                for (const auto& key : *keys) qemu.type(keyBytes(key));
                ++boot.keyStepsTyped;
                typedAt = qemu.size();
            }
        }
        return false;
    };
    if (!qemu.waitUntil(watch, boot.scenario.limitSeconds * 1000))
        boot.failure = "the run did not end within " + std::to_string(boot.scenario.limitSeconds) + " s (" +
                       std::to_string(boot.keyStepsTyped) + " of " + std::to_string(boot.scenario.plan.size()) +
                       " key steps typed)";
    boot.runSeconds = since(start);
}

void runBoot(Boot& boot) {
    const auto start = Clock::now();
    char pattern[] = "/tmp/testmv-vm-card-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        boot.failure = "no temporary folder";
        return;
    }
    const std::string dir = made;
    boot.expected = expect(boot.scenario, dir);
    const std::string socket = dir + "/card.sock";
    std::vector<std::string> cardArgs = {options.card, "--socket", socket};
    if (boot.scenario.name != "healthy") cardArgs.insert(cardArgs.end(), {"--fault", boot.scenario.name});
    {
        Child card(cardArgs, dir + "/card.out");
        const auto listenEnd = Clock::now() + std::chrono::milliseconds(kCardListenLimitMs);
        while (!bound(socket) && card.running() && Clock::now() < listenEnd) usleep(10000);
        usleep(kListenPauseUs);
        if (!bound(socket)) {
            boot.failure = "testmv-card did not listen on " + socket;
        } else {
            vm_support::GuestConsole qemu(qemuArgs(socket, boot.scenario));
            if (!qemu.waitFor("@@guest ", kBootLimitMs)) {
                boot.failure = "the guest's init did not start within 60 s";
            } else {
                boot.bootSeconds = since(start);
                if (!qemu.waitFor("@@begin run", kStepsLimitMs)) boot.failure = "the guest did not reach the run";
                else driveRun(qemu, boot, qemu.size());
                if (!qemu.waitFor("@@done", kStepsLimitMs) && boot.failure.empty())
                    boot.failure = "the guest did not finish its steps";
            }
            if (!qemu.endsWithin(10000) && boot.failure.empty()) boot.failure = "the guest did not power off";
            boot.qemuCpu = qemu.cpuSeconds();
            boot.console = qemu.output();
        }
        boot.cardStatus = card.waitEnd(kCardEndLimitMs);
        boot.cardCpu = card.cpuSeconds();
    }
    boot.cardOutput = readFile(dir + "/card.out");
    boot.steps = vm_support::splitSteps(boot.console);
    boot.wallSeconds = since(start);
    if (!options.transcripts.empty()) {
        const std::string base = options.transcripts + "/" + safeName(boot.scenario.name);
        std::ofstream(base + ".console.log", std::ios::binary) << boot.console;
        std::ofstream(base + ".card.log") << boot.cardOutput;
        std::ofstream(base + ".sim-keys") << boot.expected.keys << "\n";
    }
    for (const char* f : {"/LOG", "/report.json", "/sim.trace", "/sim.out", "/card.out", "/card.sock"})
        std::remove((dir + f).c_str());
    rmdir(dir.c_str());
}

std::vector<Boot> boots;

// Each worker's boots on one processor of those the driver may use, taken in turn: QEMU's
// processor thread and testmv-card then hand each request over on one processor, which costs a
// fraction of a hand-over between two (a wake-up of another processor is most of a round trip).
void runBoots() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    std::atomic<size_t> next{0};
    auto worker = [&](int j) {
        if (!cpus.empty()) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpus[size_t(j) % cpus.size()], &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);  // the children inherit it
        }
        for (size_t i = next++; i < boots.size(); i = next++) runBoot(boots[i]);
    };
    std::vector<std::thread> pool;
    for (int j = 0; j < std::max(1, options.jobs); ++j) pool.emplace_back(worker, j);
    for (auto& t : pool) t.join();
}

const Boot* healthyBoot() {
    for (const Boot& b : boots)
        if (b.scenario.name == "healthy") return &b;
    return nullptr;
}

#define EXPECT_STEP(boot, name, expectedStatus)                                                       \
    do {                                                                                              \
        ASSERT_TRUE((boot).step(name).ended) << "step " << name << " did not run to its end";          \
        EXPECT_EQ((boot).step(name).status, expectedStatus) << "step " << name << ":\n" << (boot).step(name).output; \
    } while (0)

// ---- The healthy card -------------------------------------------------------------------------

// "windows 5, 9, 12, 14-15 MB (...)": the megabytes before " MB".
std::set<int> grantedMegabytes(const std::string& text) {
    std::set<int> megabytes;
    const size_t at = text.find("windows ");
    if (at == std::string::npos) return megabytes;
    const size_t end = text.find(" MB", at);
    std::string list = text.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
        const size_t dash = word.find('-');
        const int from = std::atoi(word.c_str());
        const int to = dash == std::string::npos ? from : std::atoi(word.c_str() + dash + 1);
        for (int m = from; m <= to && m > 0; ++m) megabytes.insert(m);
    }
    return megabytes;
}

// /proc/iomem's top-level entries named Reserved that cover a whole megabyte.
std::set<int> reservedMegabytes(const std::string& iomem) {
    std::set<int> megabytes;
    for (const std::string& line : nonEmptyLines(iomem)) {
        if (line[0] == ' ' || line.find(" : Reserved") == std::string::npos) continue;
        const unsigned long first = std::strtoul(line.c_str(), nullptr, 16);
        const unsigned long last = std::strtoul(line.c_str() + line.find('-') + 1, nullptr, 16);
        for (int m = 1; m < 16; ++m)
            if (first <= m * kMegabyte && last >= (m + 1) * kMegabyte - 1) megabytes.insert(m);
    }
    return megabytes;
}

// "line 5: 57 interrupts in 1 s" in the dry run's report; -1 when missing.
long probeCount(const std::string& report, int line) {
    const std::string key = "line " + std::to_string(line) + ": ";
    const size_t at = report.find(key);
    return at == std::string::npos ? -1 : std::atol(report.c_str() + at + key.size());
}

// /proc/interrupts' count of a line on its first processor; -1 when missing.
long interruptsOn(const std::string& text, int line) {
    const std::string key = std::to_string(line) + ":";
    for (const std::string& row : nonEmptyLines(text)) {
        const std::string t = testing_support::trimmedText(row);
        if (t.rfind(key, 0) == 0) return std::atol(t.c_str() + key.size());
    }
    return -1;
}

TEST(VmCard, HealthyBootRunsEveryStepAndTheCardServesIt) {
    const Boot* boot = healthyBoot();
    if (boot == nullptr) GTEST_SKIP() << "no healthy boot asked for";
    EXPECT_EQ(boot->failure, "");
    EXPECT_NE(boot->console.find("@@done"), std::string::npos);
    EXPECT_EQ(boot->cardStatus, 0) << boot->cardOutput;
    const auto lines = nonEmptyLines(boot->cardOutput);
    ASSERT_EQ(lines.size(), 2u) << boot->cardOutput;
    EXPECT_NE(lines[0].find("QEMU connected"), std::string::npos) << boot->cardOutput;
}

TEST(VmCard, HolesAreReservedAndTheDryRunGrantsThem) {
    const Boot* boot = healthyBoot();
    if (boot == nullptr) GTEST_SKIP() << "no healthy boot asked for";
    EXPECT_EQ(reservedMegabytes(boot->step("iomem").output), std::set<int>(std::begin(kHoleMegabytes), std::end(kHoleMegabytes)))
        << boot->step("iomem").output;
    EXPECT_STEP(*boot, "probe-fields", 0);
    const std::string& probe = boot->step("probe-fields").output;
    std::string summary;
    for (const auto& line : nonEmptyLines(probe))
        if (line.rfind("testmv --probe: ports 2A0-2A1; windows ", 0) == 0) summary = line;
    EXPECT_EQ(grantedMegabytes(summary), std::set<int>(std::begin(kHoleMegabytes), std::end(kHoleMegabytes))) << probe;
    EXPECT_NE(summary.find("; lines 5, 10, 11, 12"), std::string::npos) << probe;
    // The index port reads back the index the helper wrote last (its acknowledge of 0x09).
    EXPECT_NE(probe.find("testmv --probe: port 2A0 reads 09"), std::string::npos) << probe;
    // The holes the card's window is not at read FF.
    for (int m : {5, 9, 12, 15})
        EXPECT_NE(probe.find("window " + std::to_string(m) + " MB reads FFFF"), std::string::npos) << m << " MB\n" << probe;
}

TEST(VmCard, FieldInterruptsReachLine5AloneAtTheFieldRate) {
    const Boot* boot = healthyBoot();
    if (boot == nullptr) GTEST_SKIP() << "no healthy boot asked for";
    const std::string& probe = boot->step("probe-fields").output;
    const long line5 = probeCount(probe, 5);
    EXPECT_GE(line5, 45) << probe;
    EXPECT_LE(line5, 65) << probe;
    for (int line : {10, 11, 12}) EXPECT_EQ(probeCount(probe, line), 0) << line << "\n" << probe;
    const std::string& before = boot->step("interrupts").output;
    const std::string& after = boot->step("interrupts-after").output;
    EXPECT_GT(interruptsOn(after, 5), interruptsOn(before, 5)) << before << after;
    for (int line : {10, 11, 12}) EXPECT_EQ(interruptsOn(after, line), interruptsOn(before, line)) << line << "\n" << after;
}

TEST(VmCard, BurnInOverThePassFailTestsPassesWithAReportOfTheHardwareCard) {
    const Boot* boot = healthyBoot();
    if (boot == nullptr) GTEST_SKIP() << "no healthy boot asked for";
    EXPECT_STEP(*boot, "run", 0);
    EXPECT_EQ(nonEmptyLines(boot->step("run-log").output).size(), 2u) << boot->step("run-log").output;
    const LogFacts log = readLog(boot->step("run-log").output, false);
    EXPECT_EQ(log.texts, (std::set<std::string>{"Error log opened.", "Error log closed."})) << boot->step("run-log").output;
    const std::string& err = boot->step("run-stderr").output;
    EXPECT_NE(err.find("testmv: hardware card: ports 2A0-2A1; windows "), std::string::npos) << err;
    EXPECT_NE(err.find("testmv: hardware card: 0 line routings cleared, 0 block moves refused"), std::string::npos) << err;
    testing_support::JsonReader reader(boot->step("run-report").output);
    ASSERT_TRUE(reader.ok()) << boot->step("run-report").output;
    const auto& report = reader.root();
    EXPECT_EQ(report["exitStatus"].integer(), 0);
    EXPECT_EQ(report["failuresShown"].integer(), 0);
    EXPECT_EQ(report["endedBy"].string, "escape");
    // The hardware card: the host machine, no simulated card's port and no faults.
    EXPECT_EQ(report["settings"]["machine"].string, "host");
    EXPECT_EQ(report["settings"]["card"].string, "hardware");
    EXPECT_EQ(report["settings"]["simulatedCardPort"].type, testing_support::JsonValue::Null);
    EXPECT_EQ(report["settings"]["faults"].type, testing_support::JsonValue::Null);
    EXPECT_EQ(report["card"]["port"].string, "2A0");
    EXPECT_EQ(report["card"]["line"].integer(), options.line);
    std::map<std::string, long long> passes;
    for (const auto& test : report["tests"].array) passes[test["name"].string.substr(0, 3)] = test["passes"].integer();
    for (const char* t : {"T01", "T02", "T03"}) EXPECT_GE(passes[t], 2) << t << ": the start-up check and the cycle";
    for (const char* t : {"T04", "T06", "T07"}) EXPECT_GE(passes[t], 1) << t;
}

TEST(VmCard, T04PassesOnAllFourMegabytesAndT06AndT07Run) {
    const Boot* boot = healthyBoot();
    if (boot == nullptr) GTEST_SKIP() << "no healthy boot asked for";
    const auto& seen = boot->firstSeen;
    for (int m : kT04Megabytes) {
        char first[48], last[48];
        std::snprintf(first, sizeof first, "Testing framebuffer memory %X00000H", m);
        std::snprintf(last, sizeof last, "Testing framebuffer memory %XB8000H", m);
        EXPECT_TRUE(seen.count(first)) << first;
        EXPECT_TRUE(seen.count(last)) << last;
    }
    for (const char* title : {"T0301 - Interrupts test", "T0401 - Framebuffer test", "T0404 - Framebuffer test",
                              "T0601 - Even VSync Intr", "T0602 - Odd VSync Intr", "T0701 - Freeze/Unfreeze",
                              "T0702 - Single-frame capture", "Video Frozen", "Capturing single frame"})
        EXPECT_TRUE(seen.count(title)) << title;
    for (const auto& text : boot->rowsSeen) EXPECT_EQ(failureCode(text), "") << text;
}

// The figures for the README's table, measured in the guest and from the screen: no verdict.
TEST(VmCard, Figures) {
    const Boot* boot = healthyBoot();
    if (boot == nullptr) GTEST_SKIP() << "no healthy boot asked for";
    EXPECT_STEP(*boot, "bus-bench", 0);
    for (const auto& line : nonEmptyLines(boot->step("bus-bench").output))
        if (line.rfind("bus-bench:", 0) == 0) std::printf("card-check: %s\n", line.c_str());
    const auto& seen = boot->firstSeen;
    auto first = seen.find("T0401 - Framebuffer test");
    auto end = seen.end();
    for (auto it = seen.begin(); it != seen.end(); ++it)
        if (it->first.rfind("T0400", 0) == 0) end = it;
    if (first != seen.end() && end != seen.end() && end->second > first->second)
        std::printf("card-check: T04 on the screen: %.1f s from T0401 to T0400, %.2f MB/s moved (12 MB)\n",
                    end->second - first->second, kT04BytesMoved / 1048576.0 / (end->second - first->second));
}

// ---- Faults -----------------------------------------------------------------------------------

struct Comparison {
    LogFacts real, sim;
    std::set<std::string> reportCodes;
    bool same = false;
};

std::set<std::string> reportCodes(const std::string& json) {
    std::set<std::string> codes;
    testing_support::JsonReader reader(json);
    if (!reader.ok()) return codes;
    for (const auto& test : reader.root()["tests"].array) {
        for (const auto& code : test["failureCodes"].array) codes.insert(code["code"].string);
        for (const auto& sub : test["subTests"].array)
            for (const auto& code : sub["failureCodes"].array) codes.insert(code["code"].string);
    }
    return codes;
}

Comparison compare(const Boot& boot) {
    Comparison c;
    c.real = readLog(boot.step("run-log").output, boot.scenario.livePicture);
    c.sim = readLog(boot.expected.run.log, boot.scenario.livePicture);
    c.reportCodes = reportCodes(boot.step("run-report").output);
    c.same = c.real.texts == c.sim.texts && c.real.codes == c.sim.codes;
    return c;
}

// Each line a text: what one side has and the other not.
std::string difference(const std::set<std::string>& real, const std::set<std::string>& sim) {
    std::string out;
    for (const auto& t : real)
        if (!sim.count(t)) out += "  only through QEMU: " + t + "\n";
    for (const auto& t : sim)
        if (!real.count(t)) out += "  only in testmv-sim: " + t + "\n";
    return out;
}

void checkFault(const Boot& boot) {
    EXPECT_EQ(boot.failure, "");
    ASSERT_EQ(boot.expected.problem, "");
    EXPECT_EQ(boot.cardStatus, 0) << boot.cardOutput;
    EXPECT_NE(boot.cardOutput.find(boot.scenario.name), std::string::npos) << "the fault named on connecting\n"
                                                                          << boot.cardOutput;
    ASSERT_TRUE(boot.step("run").ended);
    EXPECT_EQ(boot.step("run").status, boot.expected.run.status) << boot.step("run-stderr").output;
    const Comparison c = compare(boot);
    if (boot.scenario.mustDetect) {
        EXPECT_FALSE(c.real.codes.empty()) << "the fault was not detected";
    }
    EXPECT_EQ(c.real.codes, c.sim.codes);
    EXPECT_EQ(c.real.texts, c.sim.texts) << difference(c.real.texts, c.sim.texts) << "testmv-sim's keys: "
                                         << boot.expected.keys;
    EXPECT_EQ(c.reportCodes, c.real.codes) << "the report's codes";
}

void registerFaultTests() {
    for (const Boot& boot : boots) {
        if (boot.scenario.name == "healthy") continue;
        const Boot* b = &boot;
        testing::RegisterTest("VmCardFault", safeName(boot.scenario.name).c_str(), nullptr, nullptr, __FILE__,
                              __LINE__, [b]() -> testing::Test* {
                                  struct FaultTest : testing::Test {
                                      const Boot* boot;
                                      explicit FaultTest(const Boot* x) : boot(x) {}
                                      void TestBody() override { checkFault(*boot); }
                                  };
                                  return new FaultTest(b);
                              });
    }
}

// The healthy run against testmv-sim's on the same keys.
TEST(VmCard, HealthyRunShowsWhatTestmvSimShows) {
    const Boot* boot = healthyBoot();
    if (boot == nullptr) GTEST_SKIP() << "no healthy boot asked for";
    ASSERT_EQ(boot->expected.problem, "");
    const Comparison c = compare(*boot);
    EXPECT_EQ(c.real.texts, c.sim.texts) << difference(c.real.texts, c.sim.texts);
    EXPECT_EQ(boot->step("run").status, boot->expected.run.status);
}

void writeResults() {
    if (options.results.empty()) return;
    std::ofstream out(options.results);
    for (const Boot& boot : boots) {
        if (boot.scenario.name == "healthy") continue;
        const Comparison c = compare(boot);
        const bool ran = boot.failure.empty() && boot.expected.problem.empty() && boot.step("run").ended;
        out << boot.scenario.name << '\t' << boot.scenario.tests << '\t' << (ran ? joined(c.real.codes) : "-") << '\t'
            << joined(c.sim.codes) << '\t' << (!ran ? "not run: " + boot.failure + boot.expected.problem
                                                    : c.same ? "same" : "differs")
            << '\n';
    }
}

void printCosts() {
    double wall = 0, qemu = 0, card = 0, sim = 0;
    for (const Boot& b : boots) {
        std::printf("card-check: %s (tests %s): boot %.1f s, run %.1f s, all %.1f s; CPU: QEMU %.1f s, testmv-card "
                    "%.1f s, testmv-sim %.1f s%s%s\n",
                    b.scenario.name.c_str(), b.scenario.tests.c_str(), b.bootSeconds, b.runSeconds, b.wallSeconds,
                    b.qemuCpu, b.cardCpu, b.expected.cpuSeconds, b.failure.empty() ? "" : "; ", b.failure.c_str());
        wall += b.wallSeconds;
        qemu += b.qemuCpu;
        card += b.cardCpu;
        sim += b.expected.cpuSeconds;
    }
    std::printf("card-check: %zu boots, %.1f s of boots (%d side by side), CPU QEMU %.1f s, testmv-card %.1f s, "
                "testmv-sim at most %.1f s\n",
                boots.size(), wall, options.jobs, qemu, card, sim);
}

int printExpectations() {
    int status = 0;
    for (const Boot& b : boots) {
        char pattern[] = "/tmp/testmv-vm-card-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return 1;
        const Expectation e = expect(b.scenario, pattern);
        const LogFacts log = readLog(e.run.log, b.scenario.livePicture);
        std::printf("%s (tests %s): keys \"%s\", status %d, %.2f s%s%s\n", b.scenario.name.c_str(),
                    b.scenario.tests.c_str(), e.keys.c_str(), e.run.status, e.cpuSeconds,
                    e.problem.empty() ? "" : "; ", e.problem.c_str());
        for (const auto& text : log.texts) std::printf("    %s\n", text.c_str());
        status |= !e.problem.empty();
        for (const char* f : {"/LOG", "/report.json", "/sim.trace", "/sim.out"}) std::remove((std::string(pattern) + f).c_str());
        rmdir(pattern);
    }
    return status;
}

int usage() {
    std::fprintf(stderr,
                 "usage: testmv_vm_card_check --qemu QEMU --kernel VMLINUX --initrd INITRD --card TESTMV_CARD "
                 "--sim TESTMV_SIM [--fault FAULT[/TESTS]]... [--no-healthy] [--jobs N] [--moravel-line L] "
                 "[--transcripts DIR] [--results FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-healthy") {
            options.healthy = false;
            continue;
        }
        if (option == "--sim-only") {
            options.simOnly = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (option == "--qemu") options.qemu = value;
        else if (option == "--kernel") options.kernel = value;
        else if (option == "--initrd") options.initrd = value;
        else if (option == "--card") options.card = value;
        else if (option == "--sim") options.sim = value;
        else if (option == "--fault") options.faults.push_back(value);
        else if (option == "--jobs") options.jobs = std::atoi(value.c_str());
        else if (option == "--moravel-line") options.line = std::atoi(value.c_str());
        else if (option == "--transcripts") options.transcripts = value;
        else if (option == "--results") options.results = value;
        else {
            std::fprintf(stderr, "testmv_vm_card_check: unknown option %s\n", option.c_str());
            return usage();
        }
    }
    if (options.sim.empty() || options.jobs < 1 ||
        (!options.simOnly && (options.qemu.empty() || options.kernel.empty() || options.initrd.empty() ||
                              options.card.empty())))
        return usage();
    if (options.healthy) boots.emplace_back(healthyScenario());
    for (const auto& f : options.faults) boots.emplace_back(scenarioFor(f));
    if (options.faults.empty())
        for (const char* f : kDefaultFaults) {
            boots.emplace_back(scenarioFor(f));
            boots.back().scenario.mustDetect = true;
        }
    if (options.simOnly) return printExpectations();
    const auto start = Clock::now();
    runBoots();
    std::printf("card-check: %zu boots in %.1f s\n", boots.size(), since(start));
    printCosts();
    for (const Boot& b : boots)
        if (!b.failure.empty()) {
            const std::string& c = b.console;
            std::string tail;
            for (char ch : c.substr(c.size() > 3000 ? c.size() - 3000 : 0))
                if (ch != '\r') tail += ch;
            std::fprintf(stderr, "card-check: %s: %s; the console's end:\n%s\n", b.scenario.name.c_str(),
                         b.failure.c_str(), tail.c_str());
        }
    writeResults();
    registerFaultTests();
    return RUN_ALL_TESTS();
}
