// SPDX-License-Identifier: GPL-2.0-or-later
// The bus seam's cost, for the real-kernel check (run in its guest as root, on the empty slot):
// a register write and read back through the program's own writeRegister/readRegister on the host
// machine with the hardware card, against the same four port accesses made bare (outb, outb, outb,
// inb), each held to the cost model's floor of one bus cycle (1 us) when it is faster.
//   TESTMV_CARD=hardware MORAVEL='C:\CARD A2A0 I5' testmv_bus_bench [COUNT]
// The register is written with the value it reads, so a card in the slot keeps its setting.
// Then, for the card session's figures: a port read's round trip (bare inb, the median of rounds)
// and, where a T04 megabyte is granted and a card decodes its window there, T04's own moves
// (diagnostics::testBlock: the fill, the block move out and back, the compare) over 768 KB, as MB/s.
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
#include "card/registers.h"
#include "diagnostics/t04_framebuffer.h"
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
constexpr int kReadRounds = 9;
constexpr long kReadsPerRound = 2000;
constexpr uint8_t kT04Megabytes[] = {15, 12, 9, 5};  // the first granted one is measured
constexpr uint32_t kMegabyteBytes = 0x100000;
constexpr int kPatternsPerBlock = 2;  // 0x55 and 0xAA, as T04
constexpr int kWaysPerPattern = 2;    // out to the card and back
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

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

// Bare port reads of the index port: the round trip to whatever answers there.
void portReadRoundTrip(uint16_t base) {
    std::vector<double> rounds;
    unsigned sink = 0;
    for (int round = 0; round < kReadRounds; ++round) {
        const Clock::time_point start = Clock::now();
        for (long i = 0; i < kReadsPerRound; ++i) sink += inb(base);
        rounds.push_back(nsSince(start, kReadsPerRound));
    }
    std::printf("bus-bench: port read round trip: median %.2f us (rounds %.2f-%.2f us, %ld reads each) (%u)\n",
                median(rounds) / 1000, *std::min_element(rounds.begin(), rounds.end()) / 1000,
                *std::max_element(rounds.begin(), rounds.end()) / 1000, kReadsPerRound, sink & 1);
}

// T04's moves through the program's own path, the video frozen, at the first granted T04
// megabyte; the window and the acquisition are put back.
void windowCopyRate(uint16_t windowMegabytes) {
    uint8_t megabyte = 0;
    for (const uint8_t m : kT04Megabytes)
        if (megabyte == 0 && (windowMegabytes >> m & 1) != 0) megabyte = m;
    if (megabyte == 0) {
        std::printf("bus-bench: window copy: no T04 megabyte granted\n");
        return;
    }
    uint16_t segment = 0;
    if (!platform::pc().dosAllocate(diagnostics::t04BufferParagraphs, segment)) {
        std::printf("bus-bench: window copy: no buffer\n");
        return;
    }
    card::enableCardPort();
    card::writeRegister(card::registerAccessEnable, card::accessEnabled);
    const uint8_t window = card::readRegister(card::frameBufferWindow);
    const bool frozen = card::freezeVideo() == 0;
    card::writeRegister(card::frameBufferWindow,
                        uint8_t((window & card::frameBufferWindowOther) |
                                card::fieldPrep(card::frameBufferWindowMegabyte, megabyte)));
    const card::FarAddress buffer{segment, 0};
    int badBlocks = 0;
    const Clock::time_point start = Clock::now();
    for (int block = 0; block < diagnostics::t04BlocksPerWindow; ++block) {
        const uint32_t address = megabyte * kMegabyteBytes + uint32_t(block) * diagnostics::t04BlockBytes;
        const uint16_t bits = uint16_t(diagnostics::testBlock(buffer, address, diagnostics::t04BlockBytes, 0x55) |
                                       diagnostics::testBlock(buffer, address, diagnostics::t04BlockBytes, 0xAA));
        badBlocks += bits != 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    card::writeRegister(card::frameBufferWindow, window);
    card::unfreezeVideo();
    platform::pc().dosFree(segment);
    const double moved = double(diagnostics::t04BlocksPerWindow) * diagnostics::t04BlockBytes * kPatternsPerBlock * kWaysPerPattern;
    std::printf("bus-bench: window copy at %d MB: %.0f KB moved (T04's 768 KB, two patterns, out and back) in "
                "%.3f s: %.2f MB/s; %d blocks read back wrong; video %s\n",
                megabyte, moved / 1024, seconds, moved / kBytesPerMegabyte / seconds, badBlocks,
                frozen ? "frozen" : "not frozen");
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
    const double bareNs = median(bare);
    const double programNs = median(program);
    const double floorNs = kAccessesPerPair * std::max(bareNs / kAccessesPerPair, kBusCycleNs);
    std::printf("bus-bench: %d rounds of %ld write+read back, medians: %.0f ns through the card (%.0f ns of "
                "processor time; rounds %.0f-%.0f ns), bare %.0f ns (%.0f ns an access), floored %.0f ns: "
                "%.2fx (%u)\n",
                kRounds, perRound, programNs, median(programCpu), *std::min_element(program.begin(), program.end()),
                *std::max_element(program.begin(), program.end()), bareNs, bareNs / kAccessesPerPair, floorNs,
                programNs / floorNs, sink & 1);
    portReadRoundTrip(base);
    windowCopyRate(started.grant.windowMegabytes);
    platform::installPc(nullptr);
    return 0;
}
