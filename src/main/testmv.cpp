// SPDX-License-Identifier: GPL-2.0-or-later
// testmv: the program on this computer's terminal, with the simulated Moravel card on the bus, or
// (TESTMV_CARD=hardware) the real one through src/hardware.
// The terminal is checked (at least 80 x 25) and taken over only when the program first draws, so
// "/h" and "/?" print their usage line on a plain standard output.
#include <poll.h>
#include <time.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/echo_text.h"
#include "app/help_text.h"
#include "app/program.h"
#include "hardware/linux_bus.h"
#include "hardware/start_up.h"
#include "host/host_machine.h"
#include "platform/card_window.h"
#include "platform/host_settings.h"
#include "platform/pc.h"
#include "run/card_config.h"
#include "run/clock.h"
#include "run/run_record.h"

namespace {

bool gBurnIn = false;

// The terminal's title while a burn-in runs: the time left and the failures so far. Read from
// the program's run state only (no machine call: it is asked while the screen is drawn).
std::string burnInTitle() {
    const run::ClockStamp& d = run::deadlineStamp;
    if (!gBurnIn || d.month == 0) return std::string();  // no deadline (yet)
    std::tm deadline{};
    deadline.tm_year = d.century * 100 + d.year - 1900;
    deadline.tm_mon = d.month - 1;
    deadline.tm_mday = d.day;
    deadline.tm_hour = d.hour;
    deadline.tm_min = d.minute;
    deadline.tm_isdst = -1;
    // The deadline has passed once its minute is over.
    const double left = std::difftime(std::mktime(&deadline), std::time(nullptr)) + 60;
    const long minutes = left > 0 ? long(left + 59) / 60 : 0;
    char text[64];
    std::snprintf(text, sizeof text, "testmv burn-in: %ld:%02ld left", minutes / 60, minutes % 60);
    std::string title = text;
    title += ", " + std::to_string(run::failuresShown()) + " failures so far";
    return title;
}

host::HostMachine* liveMachine = nullptr;

int machineStopSignal() { return liveMachine != nullptr ? liveMachine->stopSignal() : 0; }
bool machineTerminalLost() { return liveMachine != nullptr && liveMachine->terminalLost(); }

// --- the real card (TESTMV_CARD=hardware) ---

// A start refused before the program runs: its one line on standard error, status 2, and (for a
// run asked for) the refused record and system log line that the program's own refusals leave.
int refuseStart(platform::Pc& machine, int argc, char** argv, const std::string& line, bool record) {
    std::fprintf(stderr, "%s\n", app::echoText(line).c_str());
    if (record) {
        const std::string said = "testmv: ";
        platform::installPc(&machine);
        app::recordHostRefusal(argc, argv, line.rfind(said, 0) == 0 ? line.substr(said.size()) : line);
        platform::installPc(nullptr);
    }
    return 2;
}

// The start-up checks and grants, before the screen is touched (refusal: one line, status 2);
// then the card on the board in place of the simulated one. -1 to go on. The dry run lists every
// check that fails, then whether the card can run.
int startHardwareCard(host::HostMachine& machine, hardware::StartedCard& started, bool probe, int argc, char** argv) {
    // MORAVEL names the card's port pair, read as the program reads it.
    platform::installPc(&machine);
    run::readCardConfiguration();
    const uint16_t port = run::cardBasePort;
    run::resetCardConfiguration();
    platform::installPc(nullptr);
    hardware::CardRequest request;
    request.basePort = port;
    request.interrupts = !machine.cardChoice().interruptsOff;
    request.forcedPort = machine.hostSetting(platform::settingName(platform::SettingId::CardPortForce));
    const std::unique_ptr<hardware::System> system = hardware::linuxSystem();
    if (probe) {
        const std::vector<std::string> failures = hardware::checkCard(*system, request, started);
        for (const std::string& line : failures) std::fprintf(stderr, "%s\n", app::echoText(line).c_str());
        int status = 0;
        const std::string verdict = hardware::probeVerdict(failures.size(), status);
        if (status != 0) {
            std::fprintf(stderr, "%s\n", verdict.c_str());
            return status;
        }
    } else if (std::string refusal; !hardware::startCard(*system, request, started, &refusal)) {
        return refuseStart(machine, argc, argv, refusal, true);
    }
    std::fprintf(stderr, "%s\n", hardware::grantSummary(started).c_str());
    machine.fitHardwareCard(std::make_unique<hardware::LinuxBus>(started), started.grant);
    return -1;
}

// After the screen is given back: what the guards did.
void reportHardwareCard(host::HostMachine& machine, const hardware::StartedCard& started) {
    const hardware::HardwareCard* card = machine.hardwareCard();
    if (card == nullptr) return;
    std::fprintf(stderr, "%s\n", hardware::guardSummary(card->routingsCleared(), card->movesRefused()).c_str());
    if (started.interruptsOff) std::fprintf(stderr, "%s\n", hardware::kInterruptsOffAtExit);
}

uint64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// testmv --probe: reads each port and each granted window megabyte once, counts each granted
// line's interrupts for a second; writes nothing to the card.
int probeHardwareCard(hardware::StartedCard& started) {
    hardware::LinuxBus bus(started);
    const hardware::Grant& grant = started.grant;
    const std::string summary = hardware::grantSummary(started);
    const char* kSay = "testmv --probe:";
    std::printf("%s %s\n", kSay, summary.substr(std::strlen("testmv: hardware card: ")).c_str());
    for (int i = 0; i < 2; ++i) {
        const uint16_t port = uint16_t(grant.basePort + i);
        std::printf("%s port %X reads %02X\n", kSay, port, bus.in8(port));
    }
    for (int m = platform::kFirstWindowMegabyte; m <= platform::kLastWindowMegabyte; ++m) {
        if ((grant.windowMegabytes >> m & 1) == 0) continue;
        uint8_t word[2] = {0, 0};
        bus.readPhysical(platform::megabyteAddress(m), word, 2);
        std::printf("%s window %d MB reads %04X\n", kSay, m, unsigned(word[0] | word[1] << 8));
    }
    uint32_t interrupts[16] = {};
    uint32_t last[16] = {};
    bool seen[16] = {};
    const uint64_t end = monotonicNs() + 1000000000u;
    std::vector<pollfd> fds;
    std::vector<int> lines;
    for (int line = 0; line < 16; ++line) {
        if (started.lineDescriptor[line] < 0) continue;
        fds.push_back({started.lineDescriptor[line], POLLIN, 0});
        lines.push_back(line);
    }
    for (uint64_t now = monotonicNs(); !fds.empty() && now < end; now = monotonicNs()) {
        const int waitMs = int((end - now + 999999) / 1000000);
        if (poll(fds.data(), fds.size(), waitMs) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            const int line = lines[i];
            uint32_t count = 0;
            if ((fds[i].revents & POLLIN) == 0 || !bus.readCount(line, count)) continue;
            // The first count since the open stands for one: the line was masked after it.
            interrupts[line] += seen[line] ? count - last[line] : 1;
            seen[line] = true;
            last[line] = count;
            bus.enableLine(line);
        }
    }
    for (const int line : lines) std::printf("%s line %d: %u interrupts in 1 s\n", kSay, line, interrupts[line]);
    int status = 0;
    std::printf("%s\n", hardware::probeVerdict(0, status).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Output nobody reads any more (standard error on a pipe whose reader has gone) is lost
    // output, not the end of the run: the exit status stays the one the report gives.
    std::signal(SIGPIPE, SIG_IGN);
    // Help and version need no machine: a bad host setting does not hide them.
    if (const char* text = app::informationRequest(argc, argv)) {
        std::fputs(text, stdout);
        return 0;
    }
    const bool probe = argc == 2 && std::strcmp(argv[1], "--probe") == 0;
    // The usage line and the dry run are no run: a refusal of theirs leaves no record.
    const bool usage = !probe && app::usageRequest(argc, argv);
    const bool record = !probe && !usage;
    std::string error;
    std::unique_ptr<host::HostMachine> machine = host::HostMachine::create(&error);
    if (!machine) return refuseStart(*host::HostMachine::createForRecords(), argc, argv, error, record);
    hardware::StartedCard started;
    if (probe && !machine->cardChoice().hardware) {
        std::fprintf(stderr, "testmv: --probe is the real card's dry run: it needs %s\n", platform::kCardHardwareText.c_str());
        return 2;
    }
    // A terminal that is there but cannot take the run is refused before the program reads its
    // settings and takes its log (the usage line needs no terminal, the dry run none either).
    if (record && host::HostMachine::terminalRefused(&error)) return refuseStart(*machine, argc, argv, error, true);
    // Without a terminal the host exits when the screen would start: a log made by then goes again.
    std::atexit([] { app::dropUnopenedLog(); });
    // The real card is taken only for a run or the dry run, not for the usage line.
    if (machine->cardChoice().hardware && !usage) {
        if (const int status = startHardwareCard(*machine, started, probe, argc, argv); status >= 0) return status;
        if (probe) return probeHardwareCard(started);
    }
    // A number of hours above 0 is a burn-in (a non-number is none), read as the program reads it.
    gBurnIn = argc >= 2 && app::parseHours(argv[1]) > 0;
    machine->setTitleSource(burnInTitle);
    platform::installPc(machine.get());
    liveMachine = machine.get();
    app::setStopSignalQuery(machineStopSignal);
    app::setTerminalLostQuery(machineTerminalLost);
    const int status = app::testmvMain(argc, argv);
    machine->restoreTerminal();
    reportHardwareCard(*machine, started);
    // A run that drew its screens on the simulated card: its pass is no card's.
    if (!machine->cardChoice().hardware && !usage && status != 2)
        std::fputs("testmv: the card was simulated; no card was tested\n", stderr);
    app::setStopSignalQuery(nullptr);
    app::setTerminalLostQuery(nullptr);
    liveMachine = nullptr;
    platform::installPc(nullptr);
    return status;
}
