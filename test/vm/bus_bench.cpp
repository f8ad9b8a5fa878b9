// SPDX-License-Identifier: GPL-2.0-or-later
// The bus seam's cost, for the real-kernel check (run in its guest as root, on the empty slot):
// a register write and read back through the program's own writeRegister/readRegister on the host
// machine with the hardware card, against the same four port accesses made bare (outb, outb, outb,
// inb), each held to the cost model's floor of one bus cycle (1 us) when it is faster.
//   TESTMV_CARD=hardware MORAVEL='C:\CARD A2A0 I5' testmv_bus_bench [COUNT]
// The register is written with the value it reads, so a card in the slot keeps its setting.
#include <sys/io.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card/register_access.h"
#include "hardware/linux_bus.h"
#include "hardware/start_up.h"
#include "host/host_machine.h"
#include "platform/pc.h"
#include "run/card_config.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBusCycleNs = 1000;  // the cost model's port access
constexpr int kAccessesPerPair = 4;   // index, value, index, read
constexpr uint8_t kRegister = 0x10;
constexpr int kRounds = 9;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double nsSince(Clock::time_point start, long count) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(count);
}

double cpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// MORAVEL's port: "A" and hexadecimal digits.
uint16_t moravelPort() {
    const char* m = std::getenv("MORAVEL");
    const char* a = m != nullptr ? std::strstr(m, " A") : nullptr;
    return a != nullptr ? uint16_t(std::strtoul(a + 2, nullptr, 16)) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50000;
    const char* card = std::getenv("TESTMV_CARD");
    if (count <= 0 || card == nullptr || std::strcmp(card, "hardware") != 0 || moravelPort() == 0) {
        std::fprintf(stderr, "usage: TESTMV_CARD=hardware MORAVEL='C:\\CARD A2A0 I5' testmv_bus_bench [COUNT]\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<host::HostMachine> machine = host::HostMachine::create(&error);
    if (!machine) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // The program's own start-up checks and grants, and the real card on the board.
    const uint16_t base = moravelPort();
    hardware::CardRequest request;
    request.basePort = base;
    request.interrupts = !machine->cardChoice().interruptsOff;
    hardware::StartedCard started;
    const std::unique_ptr<hardware::System> system = hardware::linuxSystem();
    if (!hardware::startCard(*system, request, started, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    machine->fitHardwareCard(std::make_unique<hardware::LinuxBus>(started), started.grant);
    run::cardBasePort = base;
    platform::installPc(machine.get());

    // Rounds of each, alternating, and the median round: a busy host's pauses fall on a few.
    const uint8_t value = card::readRegister(kRegister);
    unsigned sink = 0;
    for (long i = 0; i < count / 10; ++i) sink += card::readRegister(kRegister);  // warm
    const long perRound = std::max(1L, count / kRounds);
    std::vector<double> bare, program, programCpu;
    for (int round = 0; round < kRounds; ++round) {
        // Bare: the port permission the start-up checks granted this process.
        Clock::time_point start = Clock::now();
        for (long i = 0; i < perRound; ++i) {
            outb(kRegister, base);
            outb(value, uint16_t(base + 1));
            outb(kRegister, base);
            sink += inb(uint16_t(base + 1));
        }
        bare.push_back(nsSince(start, perRound));
        start = Clock::now();
        const double cpuStart = cpuNs();
        for (long i = 0; i < perRound; ++i) {
            card::writeRegister(kRegister, value);
            sink += card::readRegister(kRegister);
        }
        program.push_back(nsSince(start, perRound));
        // The processor time of it: the seam's own work, without the pacing's sleeps.
        programCpu.push_back((cpuNs() - cpuStart) / double(perRound));
    }
    platform::installPc(nullptr);
    const double bareNs = median(bare);
    const double programNs = median(program);
    const double floorNs = kAccessesPerPair * std::max(bareNs / kAccessesPerPair, kBusCycleNs);
    std::printf("bus-bench: %d rounds of %ld write+read back, medians: %.0f ns through the card (%.0f ns of "
                "processor time; rounds %.0f-%.0f ns), bare %.0f ns (%.0f ns an access), floored %.0f ns: "
                "%.2fx (%u)\n",
                kRounds, perRound, programNs, median(programCpu), *std::min_element(program.begin(), program.end()),
                *std::max_element(program.begin(), program.end()), bareNs, bareNs / kAccessesPerPair, floorNs,
                programNs / floorNs, sink & 1);
    return 0;
}
