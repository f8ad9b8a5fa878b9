// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/host_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "devices/moravel_faults.h"
#include "platform/bios_keys.h"
#include "platform/fact_text.h"
#include "platform/host_settings.h"

namespace host {

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kPaceSlackNs = 1 * kMs;       // how far charged time may run ahead of the clock
constexpr uint64_t kSleepEarlyNs = 100000;      // a sleep's usual lateness
constexpr uint64_t kCheckClockEveryNs = 20000;   // of charged time: reading the clock costs too
constexpr uint64_t kLookIntervalNs = 5 * kMs;    // terminal service from keyboard looks
constexpr uint64_t kRenderIntervalNs = 40 * kMs; // screen refresh while the program is busy
constexpr uint64_t kLongestBlockNs = 1000 * kMs; // no block without a look at the clock
constexpr uint64_t kTitleIntervalNs = 1000 * kMs; // the title's time left counts in seconds
// Of charged time: how often the real card's interrupt devices are asked while the program is busy
// (a system call each time; a field lasts 20 ms).
constexpr uint64_t kHardwareLinesEveryNs = 100000;

// After a stop signal the run has this long to end in order: a loop that never looks at the
// keyboard would never see the stop.
constexpr unsigned kStopGraceSeconds = 3;
// What onStopOverdue says, the grace in its words (made here: a handler cannot format).
constexpr auto kGraceText = platform::FactText<8>{}.addNumber(kStopGraceSeconds, 10);
constexpr auto kOverdueAfterSignal = platform::joinTexts<96>(
    {"testmv: the run did not end within ", kGraceText.view(), " seconds of the signal; stopped at once\n"});
constexpr auto kOverdueAfterHangUp = platform::joinTexts<96>(
    {"testmv: the run did not end within ", kGraceText.view(), " seconds of the terminal's hang-up; stopped at once\n"});
static_assert(!kOverdueAfterSignal.clipped && !kOverdueAfterHangUp.clipped);

// Signal state; only what a handler may touch.
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gHungUp = 0;  // the terminal went away, with or without its signal
int gWakePipe[2] = {-1, -1};
HostMachine* gLiveMachine = nullptr;

extern "C" void onStopSignal(int signal) {
    // Asked again while ending: the orderly end is already on its way, and the forced end 3 s
    // after the first signal bounds it; ending now would lose the log's last line and the report.
    if (gStopSignal != 0) return;
    const int savedErrno = errno;
    gStopSignal = signal;
    alarm(kStopGraceSeconds);
    if (gWakePipe[1] >= 0) {
        const char byte = 1;
        ssize_t rc = write(gWakePipe[1], &byte, 1);
        (void)rc;
    }
    errno = savedErrno;
}

// The orderly end did not come in time: the terminal back, and the status it would have had.
// Every line the log showed is already written through.
extern "C" void onStopOverdue(int) {
    emergencyRestore();
    const bool signalled = gStopSignal != 0;
    const auto& said = signalled ? kOverdueAfterSignal : kOverdueAfterHangUp;
    // Standard error is most often the same terminal: no wait on it either.
    writeWithoutWaiting(STDERR_FILENO, said.chars, said.size);
    _exit(128 + (signalled ? int(gStopSignal) : SIGHUP));  // a hang-up is a SIGHUP's end
}

void installSignalHandlers() {
    if (gWakePipe[0] < 0 && pipe2(gWakePipe, O_NONBLOCK | O_CLOEXEC) != 0) gWakePipe[0] = gWakePipe[1] = -1;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaddset(&action.sa_mask, SIGQUIT);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = 0;  // no restart: a blocked wait wakes up
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);  // the terminal's quit key is off; from outside it is a stop
    action.sa_handler = onStopOverdue;
    sigaction(SIGALRM, &action, nullptr);
}

void drainWakePipe() {
    if (gWakePipe[0] < 0) return;
    char buffer[64];
    while (read(gWakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

void restoreAtExit() {
    if (gLiveMachine != nullptr) gLiveMachine->restoreTerminal();
}

int64_t clockNs(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void writeAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        count -= size_t(n);
    }
}

void writeAll(const char* data, size_t count) { writeAll(STDOUT_FILENO, data, count); }

using platform::SettingId;

// A host setting's value from the environment; nullptr when it is unset.
const char* setting(SettingId id) { return std::getenv(platform::settingName(id)); }

// A refusal of a host setting, in its row's words.
std::string refusal(SettingId id, const std::string& value, const std::string& why) {
    return "testmv: " + platform::settingRefusal(id, value, why);
}
std::string refusedWithHardware(SettingId id) { return "testmv: " + platform::settingRefusedWithHardware(id); }

std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

}  // namespace

bool parseHostSettings(const char* cardPort, const char* faults, HostSettings& settings, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    settings = HostSettings();
    if (cardPort != nullptr && *cardPort != '\0') {
        std::string why;
        if (!devices::parseCardPort(cardPort, settings.card.basePort, &why))
            return fail(refusal(SettingId::CardPort, cardPort, why));
    }
    if (faults != nullptr) {
        const std::string all = faults;
        size_t begin = 0;
        while (begin <= all.size()) {
            size_t end = all.find(',', begin);
            if (end == std::string::npos) end = all.size();
            const std::string name = trimmed(all.substr(begin, end - begin));
            begin = end + 1;
            if (name.empty()) continue;
            settings.faultNames.push_back(name);
        }
    }
    devices::FaultRefusal refused;
    if (!devices::sortFaults(settings.faultNames, settings.board, settings.card, &refused))
        return fail(refusal(SettingId::Faults, refused.fault, refused.why.empty() ? "unknown fault" : refused.why));
    return true;
}

bool parseCardChoice(const char* card, const char* cardIrq, const char* faults, const char* cardPort,
                     CardChoice& choice, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    choice = CardChoice();
    const std::string which = card != nullptr ? trimmed(card) : std::string();
    if (which == "hardware") {
        choice.hardware = true;
    } else if (!which.empty() && which != "simulated") {
        return fail(refusal(SettingId::Card, card, ""));
    }
    const std::string irq = cardIrq != nullptr ? trimmed(cardIrq) : std::string();
    if (irq == "none") {
        choice.interruptsOff = true;
    } else if (!irq.empty()) {
        return fail(refusal(SettingId::CardIrq, cardIrq, ""));
    }
    if (!choice.hardware) return true;
    if (faults != nullptr && !trimmed(faults).empty())
        return fail(refusedWithHardware(SettingId::Faults));
    if (cardPort != nullptr && !trimmed(cardPort).empty())
        return fail(refusedWithHardware(SettingId::CardPort));
    return true;
}

std::unique_ptr<HostMachine> HostMachine::create(std::string* error) {
    CardChoice choice;
    const char* cardPort = setting(SettingId::CardPort);
    const char* faults = setting(SettingId::Faults);
    if (!parseCardChoice(setting(SettingId::Card), setting(SettingId::CardIrq), faults, cardPort, choice, error))
        return nullptr;
    HostSettings settings;
    if (!choice.hardware &&
        !parseHostSettings(cardPort, faults, settings, error))
        return nullptr;
    std::unique_ptr<HostMachine> machine(new HostMachine(settings, choice));
    if (!choice.hardware) machine->card_ = devices::fitCard(*machine, settings.card, nullptr);
    installSignalHandlers();
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        std::atexit(restoreAtExit);
        atExitRegistered = true;
    }
    gLiveMachine = machine.get();
    return machine;
}

std::unique_ptr<HostMachine> HostMachine::createForRecords() {
    return std::unique_ptr<HostMachine>(new HostMachine(HostSettings(), CardChoice()));
}

HostMachine::HostMachine(const HostSettings& settings, const CardChoice& choice)
    : devices::PcBoard(settings.board), cardChoice_(choice) {
    cardPort_ = settings.card.basePort;
    for (const std::string& fault : settings.faultNames) faultNames_ += (faultNames_.empty() ? "" : ",") + fault;
    startMonotonicNs_ = clockNs(CLOCK_MONOTONIC);
    startEpochNs_ = clockNs(CLOCK_REALTIME);
    powerOn();
}

HostMachine::~HostMachine() {
    restoreTerminal();
    if (gLiveMachine == this) gLiveMachine = nullptr;
    if (hardwareWake_ >= 0) close(hardwareWake_);
}

// --- the real card ---

hardware::HardwareCard& HostMachine::fitHardwareCard(std::unique_ptr<hardware::CardBus> bus, const hardware::Grant& grant) {
    hardwareBus_ = std::move(bus);
    hardwareCard_ = std::make_unique<hardware::HardwareCard>(*this, *hardwareBus_, grant);
    attachPortDevice(hardwareCard_.get(), hardwareCard_->ports());
    attachMemoryDevice(hardwareCard_.get());
    const std::vector<int> fds = hardwareBus_->waitDescriptors();
    if (!fds.empty()) {
        // One descriptor for the terminal's wait: readable when the wake pipe or a line is.
        hardwareWake_ = epoll_create1(EPOLL_CLOEXEC);
        if (hardwareWake_ >= 0) {
            std::vector<int> all = fds;
            if (gWakePipe[0] >= 0) all.push_back(gWakePipe[0]);
            for (const int fd : all) {
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.fd = fd;
                epoll_ctl(hardwareWake_, EPOLL_CTL_ADD, fd, &event);
            }
        }
    }
    return *hardwareCard_;
}

void HostMachine::takeHardwareInterrupts() {
    hardwareUncheckedNs_ = 0;
    if (hardwareCard_ && hardwareCard_->grant().lines != 0) hardwareCard_->takeInterrupts();
}

int HostMachine::wakeDescriptor() const { return hardwareWake_ >= 0 ? hardwareWake_ : gWakePipe[0]; }

bool HostMachine::terminalRefused(std::string* error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    return !Terminal::usable(error);
}

void HostMachine::restoreTerminal() {
    terminal_.stop();
    if (!heldBack_.empty()) {
        writeAll(heldBack_.data(), heldBack_.size());
        heldBack_.clear();
    }
    if (!heldBackErrors_.empty()) {
        writeAll(STDERR_FILENO, heldBackErrors_.data(), heldBackErrors_.size());
        heldBackErrors_.clear();
    }
    if (gStopSignal != 0 || gHungUp != 0) alarm(0);  // the orderly end has come
}

void HostMachine::watchHangUp() {
    if (gHungUp != 0 || !terminal_.inputClosed()) return;
    // No key will come, and a terminal that goes away without its signal (one that is not the
    // run's controlling terminal) sends none: the same grace as after a stop signal.
    gHungUp = 1;
    if (gStopSignal == 0) alarm(kStopGraceSeconds);
}

bool HostMachine::stopRequested() const { return gStopSignal != 0 || terminal_.inputClosed(); }

int HostMachine::stopSignal() const {
    if (gStopSignal != 0) return gStopSignal;
    return terminal_.inputClosed() ? SIGHUP : 0;
}

// A hang-up signal with the terminal gone is the terminal lost, too.
bool HostMachine::terminalLost() const {
    if (gStopSignal != 0 && gStopSignal != SIGHUP) return false;
    if (terminal_.inputClosed()) return true;
    // The hang-up may have ended the run before the terminal's end was read.
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return gStopSignal == SIGHUP && poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

platform::MachineFacts HostMachine::machineFacts() {
    platform::MachineFacts facts;
    facts.kind = "host";
    // The real card has no simulated port and no faults of its own.
    facts.simulatedCard = !cardChoice_.hardware;
    facts.simulatedCardPort = cardChoice_.hardware ? 0 : cardPort_;
    facts.faults = cardChoice_.hardware ? "" : faultNames_.c_str();
    return facts;
}

uint64_t HostMachine::realNs() const {
    const int64_t d = clockNs(CLOCK_MONOTONIC) - startMonotonicNs_;
    return d > 0 ? uint64_t(d) : 0;
}

// --- time ---

void HostMachine::charge(uint64_t ns) {
    paced_ += ns;
    uncheckedNs_ += ns;
    if (hardwareWake_ >= 0 && (hardwareUncheckedNs_ += ns) >= kHardwareLinesEveryNs) takeHardwareInterrupts();
    if (uncheckedNs_ >= kCheckClockEveryNs) {
        uncheckedNs_ = 0;
        pace();
    }
    advanceClockTo(paced_);  // the board runs the devices after each charge
    paced_ = nowNs();
}

void HostMachine::pace() {
    uint64_t real = realNs();
    if (paced_ > real + kPaceSlackNs) {
        // Ahead of the PC we stand for: wait for the clock. Waking a little early keeps the
        // sleep's own lateness from adding up into a slower machine.
        const uint64_t ahead = paced_ - real - kSleepEarlyNs;
        timespec ts{time_t(ahead / 1000000000), long(ahead % 1000000000)};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        real = realNs();
    }
    if (real > paced_) paced_ = real;  // behind: no debt is carried
    if (terminalStarted_ && real - lastRenderNs_ >= kRenderIntervalNs) {
        // A busy stretch without keyboard looks still shows its progress.
        lastRenderNs_ = real;
        draw(real);
    }
}

void HostMachine::catchUp(bool interruptsEnabled) {
    const uint64_t real = realNs();
    if (real > paced_) paced_ = real;
    if (paced_ < nowNs()) paced_ = nowNs();
    uncheckedNs_ = 0;
    // Event by event, so every tick that passed while blocked is counted.
    passTimeTo(paced_, interruptsEnabled);
}

// --- terminal ---

void HostMachine::ensureTerminal() {
    if (terminalStarted_) return;
    std::string error;
    if (!terminal_.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    terminalStarted_ = true;
}

int HostMachine::serviceTerminal() {
    const uint64_t real = realNs();
    lastServiceNs_ = real;
    lastRenderNs_ = real;
    serviced_ = true;
    draw(real);
    uint16_t keys[64];
    const int n = terminal_.readKeys(keys, 64);
    watchHangUp();
    const size_t before = keysWaiting();
    if (stopRequested()) {
        // Stopping: whatever was typed is dropped, and the keyboard only ever says Esc.
        injectStopKey();
    } else {
        for (int i = 0; i < n; ++i) putKey(keys[i]);
    }
    return int(keysWaiting() - before);
}

void HostMachine::draw(uint64_t real) {
    terminal_.render(textPage(), takeDirtyRows(), cursorShape(), cursorPosition());
    watchHangUp();
    if (titleSource_ && (!titleAsked_ || real - lastTitleNs_ >= kTitleIntervalNs)) {
        titleAsked_ = true;
        lastTitleNs_ = real;
        terminal_.setTitle(titleSource_());
    }
}

void HostMachine::injectStopKey() {
    if (stopRequested() && keysWaiting() == 0) putKey(platform::KeyEsc);
}

void HostMachine::blockUntil(uint64_t realDeadlineNs) {
    const uint64_t real = realNs();
    uint64_t wait = realDeadlineNs > real ? realDeadlineNs - real : 0;
    if (wait > kLongestBlockNs) wait = kLongestBlockNs;
    terminal_.wait(int64_t(wait), wakeDescriptor());
    watchHangUp();
    drainWakePipe();
    if (hardwareWake_ >= 0) takeHardwareInterrupts();
}

void HostMachine::keyboardLook() {
    ensureTerminal();
    if (!serviced_ || realNs() - lastServiceNs_ >= kLookIntervalNs) serviceTerminal();
    else injectStopKey();
}

void HostMachine::waitForKey() {
    ensureTerminal();
    for (;;) {
        serviceTerminal();
        if (keysWaiting() > 0) break;
        // Blocked on the terminal, but the tick count keeps counting.
        uint64_t next = nextEventNs();
        if (next <= nowNs()) next = nowNs() + kMs;  // never spin on an event that is already due
        blockUntil(next);
        catchUp(true);  // the BIOS waits with interrupts enabled
    }
    catchUp(true);
}

void HostMachine::idlePoll(uint64_t nextEventNs) {
    // Tick polls alone do not take the terminal over; without it this is a plain sleep. Keys
    // already in the buffer do not cut the wait short: the program has chosen not to look.
    if (serviceTerminal() == 0) {
        blockUntil(nextEventNs);
        // A key that came while blocked is in the buffer before the program looks again.
        serviceTerminal();
    }
    catchUp(false);
}

// --- the video services start the terminal ---

void HostMachine::biosSetVideoMode(uint8_t mode) {
    ensureTerminal();
    PcBoard::biosSetVideoMode(mode);
}

void HostMachine::biosSetCursorShape(uint16_t shape) {
    ensureTerminal();
    PcBoard::biosSetCursorShape(shape);
}

void HostMachine::biosSetCursorPosition(uint8_t page, uint16_t position) {
    ensureTerminal();
    PcBoard::biosSetCursorPosition(page, position);
}

uint16_t HostMachine::biosGetCursorShape(uint8_t page) {
    ensureTerminal();
    return PcBoard::biosGetCursorShape(page);
}

void HostMachine::biosScrollUp(uint8_t lines, uint8_t attribute, uint16_t topLeft, uint16_t bottomRight) {
    ensureTerminal();
    PcBoard::biosScrollUp(lines, attribute, topLeft, bottomRight);
}

// --- standard output, environment, clock ---

void HostMachine::writeStdout(const char* data, size_t count) {
    if (!terminal_.active()) {
        writeAll(data, count);
        return;
    }
    // Under curses only the bell goes out now; text waits for the terminal to be restored.
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == '\a') writeAll("\a", 1);
        else heldBack_ += data[i];
    }
}

void HostMachine::writeStderr(const char* data, size_t count) {
    if (!terminal_.active()) {
        writeAll(STDERR_FILENO, data, count);
        return;
    }
    heldBackErrors_.append(data, count);  // on the terminal it would land inside the screen
}

const char* HostMachine::environment(const char* name) { return std::getenv(name); }

std::tm HostMachine::wallClock(uint64_t nowNs) const {
    const int64_t epochNs = startEpochNs_ + int64_t(nowNs);
    const std::time_t seconds = std::time_t(epochNs / 1000000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

}  // namespace host
