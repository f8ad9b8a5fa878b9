// SPDX-License-Identifier: GPL-2.0-or-later
// The real card's side on the simulated machine: the hardware card device with its guards, and
// the simulated card behind the bus seam, on a machine built without its own card; a bus that
// records every access on its way to another.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "hardware/card_bus.h"
#include "hardware/hardware_card.h"
#include "hardware/simulated_bus.h"
#include "platform/card_settings.h"
#include "sim/sim_machine.h"
#include "sim_fixture.h"

namespace hardware_support {

// Every grant the start-up can give: megabytes 1 to 15 (T04 moves the window to 5, 9, 12 and 15,
// the card's own is at 14) and the four lines.
inline hardware::Grant fullGrant(uint16_t base = platform::kDefaultCardPort) {
    hardware::Grant grant;
    grant.basePort = base;
    grant.windowMegabytes = 0xFFFE;
    grant.lines = 1u << 5 | 1u << 10 | 1u << 11 | 1u << 12;
    return grant;
}

// One access as it reached the bus.
struct BusAccess {
    enum Kind { In8, Out8, Out16, ReadMemory, WriteMemory, Enable } kind;
    uint32_t where;  // port, physical address or line
    uint32_t value;  // the value, or the byte count
};

// Forwards everything to the bus behind it, keeps a record of it (while keep is set) and shows each
// access to watch (when set): a long run's billions of accesses are watched, not kept.
class RecordingBus final : public hardware::CardBus {
public:
    explicit RecordingBus(hardware::CardBus& inner) : inner_(inner) {}
    bool keep = true;
    std::function<void(const BusAccess&)> watch;

    uint8_t in8(uint16_t port) override {
        note({BusAccess::In8, port, 0});
        return inner_.in8(port);
    }
    void out8(uint16_t port, uint8_t value) override {
        note({BusAccess::Out8, port, value});
        inner_.out8(port, value);
    }
    void out16(uint16_t port, uint16_t value) override {
        note({BusAccess::Out16, port, value});
        inner_.out16(port, value);
    }
    void readPhysical(uint32_t address, uint8_t* data, uint32_t count) override {
        note({BusAccess::ReadMemory, address, count});
        inner_.readPhysical(address, data, count);
    }
    void writePhysical(uint32_t address, const uint8_t* data, uint32_t count) override {
        note({BusAccess::WriteMemory, address, count});
        inner_.writePhysical(address, data, count);
    }
    uint16_t firedLines() override { return inner_.firedLines(); }
    void enableLine(int line) override {
        note({BusAccess::Enable, uint32_t(line), 0});
        inner_.enableLine(line);
    }
    std::vector<int> waitDescriptors() const override { return inner_.waitDescriptors(); }
    bool linesFollowAccesses() const override { return inner_.linesFollowAccesses(); }
    uint64_t nextEventNs() const override { return inner_.nextEventNs(); }
    void advanceTo(uint64_t nowNs) override { inner_.advanceTo(nowNs); }

    std::vector<BusAccess> accesses;

private:
    void note(const BusAccess& access) {
        if (keep) accesses.push_back(access);
        if (watch) watch(access);
    }

    hardware::CardBus& inner_;
};

// A simulated machine whose card is the hardware card, the simulated card behind its bus (traced
// into the machine's trace as the board's own card would be). The machine is installed.
struct HardwareMachine {
    std::unique_ptr<hardware::SimulatedBus> bus;
    std::unique_ptr<RecordingBus> recorder;
    std::unique_ptr<hardware::HardwareCard> card;
    std::unique_ptr<sim::SimMachine> machine;  // goes first

    HardwareMachine() = default;
    HardwareMachine(HardwareMachine&&) = default;
    HardwareMachine& operator=(HardwareMachine&&) = default;
    ~HardwareMachine() {
        if (machine && platform::installedPc == machine.get()) platform::installPc(nullptr);
        machine.reset();
    }
};

inline HardwareMachine makeHardwareMachine(sim::SimConfig config, const hardware::Grant& grant,
                                           const std::vector<std::string>& cardFaults = {}) {
    HardwareMachine h;
    const uint16_t port = config.cardPort;
    config.cardFitted = false;
    h.machine = testing_support::makeMachine(config);
    if (!h.machine) return h;
    h.bus = std::make_unique<hardware::SimulatedBus>(*h.machine, h.machine.get(), port, grant.lines);
    for (const std::string& fault : cardFaults) {
        std::string why;
        EXPECT_TRUE(h.bus->card().addFault(fault, &why)) << fault << ": " << why;
    }
    h.recorder = std::make_unique<RecordingBus>(*h.bus);
    h.card = std::make_unique<hardware::HardwareCard>(*h.machine, *h.recorder, grant);
    h.machine->attachPortDevice(h.card.get(), h.card->ports());
    h.machine->attachMemoryDevice(h.card.get());
    return h;
}

}  // namespace hardware_support
