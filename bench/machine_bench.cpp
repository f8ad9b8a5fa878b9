// SPDX-License-Identifier: GPL-2.0-or-later
// Wall time of the simulated machine's hot paths, seen through the program's own interface: a card
// port access, and a frame buffer window block move. Each benchmark reports "per_iteration", the
// accesses or bytes of one iteration, so that real_time / per_iteration is the cost of one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/pc.h"
#include "sim/sim_machine.h"

namespace {

constexpr uint16_t kBase = 0x2A0;
constexpr uint16_t kIndexPort = kBase;
constexpr uint16_t kDataPort = kBase + 1;
constexpr uint8_t kAccessEnable = 0xFF;
constexpr uint8_t kPlainRegister = 0x41;    // display X start: stored, nothing reacts to it
constexpr uint32_t kWindow = 0xE00000;      // the power-on window: megabyte 14
constexpr uint16_t kBufferSegment = 0x2000;  // conventional memory DOS would hand out
constexpr uint16_t kTableOffset = 0xF000;    // the move's descriptor table, in the data segment
constexpr uint16_t kMoveWords = 0x8000;      // the largest move: 64 KB

// A machine with the card's data port open and its registers enabled, installed as the PC.
// No time limit: a long benchmark passes many virtual hours.
std::unique_ptr<sim::SimMachine> openMachine() {
    sim::SimConfig config;
    config.untilSeconds = 1e9;
    std::string error;
    std::unique_ptr<sim::SimMachine> machine = sim::SimMachine::create(config, &error);
    if (!machine) {
        std::fprintf(stderr, "machine_bench: %s\n", error.c_str());
        std::exit(1);
    }
    platform::installPc(machine.get());
    platform::Pc& pc = platform::pc();
    pc.outPort(kIndexPort, uint8_t(kBase & 0xFF));
    pc.outPort(kIndexPort, kAccessEnable);
    pc.outPort(kDataPort, 0x03);
    pc.outPort(kIndexPort, kPlainRegister);
    return machine;
}

void finish(benchmark::State& state, double perIteration) {
    state.counters["per_iteration"] = perIteration;
    state.SetItemsProcessed(int64_t(double(state.iterations()) * perIteration));
    platform::installPc(nullptr);
}

void BM_CardPortRead(benchmark::State& state) {
    auto machine = openMachine();
    platform::Pc& pc = platform::pc();
    for (auto _ : state) benchmark::DoNotOptimize(pc.inPort(kDataPort));
    finish(state, 1);
}
BENCHMARK(BM_CardPortRead);

void BM_CardPortWrite(benchmark::State& state) {
    auto machine = openMachine();
    platform::Pc& pc = platform::pc();
    uint8_t value = 0;
    for (auto _ : state) pc.outPort(kDataPort, value++);
    finish(state, 1);
}
BENCHMARK(BM_CardPortWrite);

// As the program writes a register and reads it back: index, data, index, data.
void BM_CardRegisterWriteRead(benchmark::State& state) {
    auto machine = openMachine();
    platform::Pc& pc = platform::pc();
    uint8_t value = 0;
    for (auto _ : state) {
        pc.outPort(kIndexPort, kPlainRegister);
        pc.outPort(kDataPort, value++);
        pc.outPort(kIndexPort, kPlainRegister);
        benchmark::DoNotOptimize(pc.inPort(kDataPort));
    }
    finish(state, 4);
}
BENCHMARK(BM_CardRegisterWriteRead);

// The BIOS block move's table: descriptor 2 the source, 3 the destination (limit, 24-bit base,
// access byte 0x93).
void storeMoveTable(platform::Pc& pc, uint32_t source, uint32_t destination) {
    const uint16_t ds = pc.dataSegment();
    for (uint16_t n = 0; n < 0x30; ++n) pc.writeByte(ds, uint16_t(kTableOffset + n), 0);
    const uint32_t bases[2] = {source, destination};
    for (int d = 0; d < 2; ++d) {
        const uint16_t at = uint16_t(kTableOffset + 0x10 + 8 * d);
        pc.writeWord(ds, at, uint16_t(kMoveWords * 2 - 1));
        pc.writeByte(ds, uint16_t(at + 2), uint8_t(bases[d]));
        pc.writeByte(ds, uint16_t(at + 3), uint8_t(bases[d] >> 8));
        pc.writeByte(ds, uint16_t(at + 4), uint8_t(bases[d] >> 16));
        pc.writeByte(ds, uint16_t(at + 5), 0x93);
    }
}

void blockMoveBenchmark(benchmark::State& state, bool toCard) {
    auto machine = openMachine();
    platform::Pc& pc = platform::pc();
    const uint32_t buffer = uint32_t(kBufferSegment) << 4;
    storeMoveTable(pc, toCard ? buffer : kWindow, toCard ? kWindow : buffer);
    for (auto _ : state) {
        if (pc.biosBlockMove(kMoveWords, pc.dataSegment(), kTableOffset)) {
            state.SkipWithError("the block move failed");
            break;
        }
    }
    finish(state, kMoveWords * 2.0);
}

void BM_FrameBufferMoveToCard(benchmark::State& state) { blockMoveBenchmark(state, true); }
BENCHMARK(BM_FrameBufferMoveToCard);

void BM_FrameBufferMoveFromCard(benchmark::State& state) { blockMoveBenchmark(state, false); }
BENCHMARK(BM_FrameBufferMoveFromCard);

}  // namespace

BENCHMARK_MAIN();
