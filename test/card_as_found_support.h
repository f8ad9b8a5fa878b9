// SPDX-License-Identifier: GPL-2.0-or-later
// The card as found: a view of everything a test call may leave changed on the simulated
// machine (every card register, mixer register and I2C device register, the PIC masks, the
// interrupt vectors, DOS's blocks, the interrupt flag) and the comparison of two views, blind
// to the bits the program cannot see (a stuck bit, the live levels of register 0x09). The
// reference tables come from the card's description, apart from the program's own.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/moravel_card.h"
#include "devices/moravel_faults.h"
#include "platform/pc.h"
#include "sim/sim_machine.h"

namespace card_as_found {

inline constexpr int kDeviceRegisters = 16;
inline constexpr uint8_t kInputDevice = 0x8A;
inline constexpr uint8_t kColourDevice = 0x88;

// What initialisation loads into the two bus devices, and what the input source test reloads.
inline constexpr uint8_t kInputTable[kDeviceRegisters] = {0x64, 0x35, 0x0A, 0xF8, 0xCD, 0xFE, 0x22, 0x00,
                                                          0x77, 0xE0, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr uint8_t kColourTable[kDeviceRegisters] = {0x3F, 0x12, 0x16, 0x22, 0x20, 0x20, 0x20, 0x20,
                                                           0x20, 0x20, 0x3F, 0x00, 0x81, 0x10, 0x00, 0x00};

// The card's registers that hold state: the main file, the interrupt select and request, the
// access enable. The mixer index (0x80) is a selector every mixer access moves, as the index
// port is; 0x81 is the mixer file itself.
inline bool isStateRegister(int index) { return index < 0x60 || index == 0x82 || index == 0x83 || index == 0xFF; }

struct View {
    std::array<uint8_t, 256> regs{};   // as the card holds them (no fault applied)
    std::array<uint8_t, 256> mixer{};
    std::array<uint8_t, kDeviceRegisters> input{}, colour{};
    uint8_t picMask[2] = {};
    uint8_t picInService[2] = {};
    std::array<platform::InterruptHandler, 256> vectors{};
    size_t dosBlocks = 0;
    bool interruptsEnabled = true;
};

inline View viewOf(sim::SimMachine& m) {
    View v;
    if (devices::MoravelCard* card = m.card()) {
        for (int i = 0; i < 256; ++i) {
            v.regs[size_t(i)] = isStateRegister(i) ? card->peekRegister(uint8_t(i)) : 0;
            v.mixer[size_t(i)] = card->peekMixer(uint8_t(i));
        }
        for (int n = 0; n < kDeviceRegisters; ++n) {
            v.input[size_t(n)] = card->peekBusDevice(kInputDevice, uint8_t(n));
            v.colour[size_t(n)] = card->peekBusDevice(kColourDevice, uint8_t(n));
        }
    }
    v.picMask[0] = m.picMask(0);
    v.picMask[1] = m.picMask(1);
    v.picInService[0] = m.picInService(0);
    v.picInService[1] = m.picInService(1);
    for (int n = 0; n < 256; ++n) v.vectors[size_t(n)] = m.vectorAt(uint8_t(n));
    v.dosBlocks = m.dosBlocksAllocated();
    v.interruptsEnabled = m.interruptsEnabled();
    return v;
}

// A card of the same base port as it comes out of its reset: the registers, the interrupt
// routing and the bus devices the reset test's reset puts back.
inline View powerOnView(uint16_t basePort) {
    struct NoLines final : devices::IrqLines {
        void setIrqLine(int, bool) override {}
    } lines;
    devices::MachineClock clock;
    devices::MoravelCard card(clock, lines, nullptr, devices::MoravelCard::jumpersFor(basePort));
    View v;
    for (int i = 0; i < 256; ++i) {
        v.regs[size_t(i)] = isStateRegister(i) ? card.peekRegister(uint8_t(i)) : 0;
        v.mixer[size_t(i)] = card.peekMixer(uint8_t(i));
    }
    for (int n = 0; n < kDeviceRegisters; ++n) {
        v.input[size_t(n)] = card.peekBusDevice(kInputDevice, uint8_t(n));
        v.colour[size_t(n)] = card.peekBusDevice(kColourDevice, uint8_t(n));
    }
    return v;
}

// The bits the program cannot tell apart: they may differ between views.
struct Blind {
    std::array<uint8_t, 256> regs{};
    std::array<uint8_t, 256> mixer{};
    bool input = false;   // a bus device that takes no byte holds what it held
    bool colour = false;
};

// What a fault hides or moves: a stuck bit reads as it sticks, a coupled register's bit follows
// another register's writes, a silent bus device keeps its registers; an intermittent fault as
// the fault it wraps, which may be in force at any moment.
inline void addBlindOf(Blind& blind, const devices::CardFault& fault) {
    using Kind = devices::CardFault::Kind;
    switch (fault.kind) {
    case Kind::RegisterStuck: blind.regs[fault.index] |= uint8_t(1u << fault.bit); break;
    case Kind::MixerStuck: blind.mixer[fault.index] |= uint8_t(1u << fault.bit); break;
    case Kind::RegisterCoupled: blind.regs[fault.victimIndex] |= uint8_t(1u << fault.victimBit); break;
    case Kind::I2cNoAck: (fault.device == kInputDevice ? blind.input : blind.colour) = true; break;
    case Kind::Intermittent: {
        devices::CardFault inner;
        if (devices::parseCardFault(fault.inner, inner, nullptr)) addBlindOf(blind, inner);
        break;
    }
    default: break;
    }
}

inline Blind blindFor(const std::vector<std::string>& faults) {
    Blind blind;
    blind.regs[0x09] = 0x3C;  // the live signal levels follow the clock
    for (const std::string& name : faults) {
        devices::CardFault fault;
        if (devices::isMachineFault(name) || !devices::parseCardFault(name, fault, nullptr)) continue;
        addBlindOf(blind, fault);
    }
    return blind;
}

inline std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Every difference of the card between what it should hold and what it holds, one line each
// ("reg 21 is 0C, should be 0D (was 0D)"); before gives the value found before the call.
inline std::vector<std::string> cardDifferences(const View& expected, const View& actual, const View& before,
                                                const Blind& blind) {
    std::vector<std::string> out;
    auto report = [&](const std::string& what, unsigned is, unsigned should, unsigned was) {
        out.push_back(what + " is " + hexByte(is) + ", should be " + hexByte(should) + " (was " + hexByte(was) + ")");
    };
    for (int i = 0; i < 256; ++i) {
        const size_t n = size_t(i);
        if (isStateRegister(i) && ((expected.regs[n] ^ actual.regs[n]) & ~blind.regs[n]) != 0)
            report("reg " + hexByte(unsigned(i)), actual.regs[n], expected.regs[n], before.regs[n]);
        if (((expected.mixer[n] ^ actual.mixer[n]) & ~blind.mixer[n]) != 0)
            report("mixer " + hexByte(unsigned(i)), actual.mixer[n], expected.mixer[n], before.mixer[n]);
    }
    for (size_t n = 0; n < size_t(kDeviceRegisters); ++n) {
        if (!blind.input && expected.input[n] != actual.input[n])
            report("device 8A." + hexByte(unsigned(n)), actual.input[n], expected.input[n], before.input[n]);
        if (!blind.colour && expected.colour[n] != actual.colour[n])
            report("device 88." + hexByte(unsigned(n)), actual.colour[n], expected.colour[n], before.colour[n]);
    }
    return out;
}

// The machine around the card: the interrupt controllers' masks, the vectors, DOS's blocks and
// the interrupt flag, all as they were; no interrupt left in service (a handler's end of
// interrupt not sent).
inline std::vector<std::string> machineDifferences(const View& before, const View& after) {
    std::vector<std::string> out;
    for (int chip = 0; chip < 2; ++chip) {
        const std::string port = chip == 0 ? "21" : "A1";
        if (before.picMask[chip] != after.picMask[chip])
            out.push_back("PIC mask " + port + " is " + hexByte(after.picMask[chip]) + ", was " +
                          hexByte(before.picMask[chip]));
        if (after.picInService[chip] != 0)
            out.push_back("PIC " + port + " has lines in service: " + hexByte(after.picInService[chip]));
    }
    for (size_t n = 0; n < before.vectors.size(); ++n) {
        if (before.vectors[n] != after.vectors[n]) out.push_back("interrupt vector " + hexByte(unsigned(n)) + " changed");
    }
    if (before.dosBlocks != after.dosBlocks)
        out.push_back("DOS blocks allocated: " + std::to_string(after.dosBlocks) + ", were " +
                      std::to_string(before.dosBlocks));
    if (!after.interruptsEnabled) out.push_back("interrupts left disabled");
    return out;
}

}  // namespace card_as_found
