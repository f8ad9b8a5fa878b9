// SPDX-License-Identifier: GPL-2.0-or-later
// The fault names of testmv-sim's --fault (and TESTMV_FAULTS) with any text: a name the parser
// takes is one of the catalogue's, its arguments in their ranges, and it reads the same when
// written back in its plain form; a machine with the faults is made exactly when every name is
// known, and its card then answers every register and mixer access. The plain form is the
// catalogue's own (devices::cardFaultName), so a kind added to the catalogue is in the round trip.
//
// Input: fault names separated by '\n' (each up to its first NUL), at most eight.
#include <cstdio>
#include <cstring>

#include "devices/moravel_card.h"
#include "devices/moravel_faults.h"
#include "fuzz_support.h"

namespace {

using Kind = devices::CardFault::Kind;

bool inCatalogue(const std::string& name) {
    const std::string word = name.substr(0, name.find(':'));
    int count = 0;
    const devices::FaultInfo* faults = devices::faultCatalogue(count);
    for (int i = 0; i < count; ++i) {
        const std::string syntax = faults[i].syntax;
        if (syntax.substr(0, syntax.find(':')) == word) return true;
    }
    return false;
}

void checkOne(const std::string& name, bool& known) {
    devices::CardFault fault;
    std::string error;
    const bool machine = devices::isMachineFault(name);
    const bool taken = devices::parseCardFault(name, fault, &error);
    known = machine || taken;
    if (machine) {
        FUZZ_CHECK(!taken, "the machine fault \"%s\" was taken as a card fault", name.c_str());
        FUZZ_CHECK(inCatalogue(name), "the machine fault \"%s\" is not in the catalogue", name.c_str());
    }
    if (!taken) {
        FUZZ_CHECK(!error.empty(), "\"%s\" refused without a reason", name.c_str());
        return;
    }
    FUZZ_CHECK(inCatalogue(name), "\"%s\" was taken, but the catalogue has no such fault", name.c_str());
    // Every kind's arguments in their ranges (no default: a new kind is a -Wswitch warning here).
    const char* n = name.c_str();
    switch (fault.kind) {
    case Kind::Absent:
    case Kind::AccessEnableIgnored:
    case Kind::IndexDead:
    case Kind::NoFreeze:
    case Kind::NoSingleFrame:
    case Kind::NoVideo: FUZZ_CHECK(name.find(':') == std::string::npos, "\"%s\" has arguments", n); break;
    case Kind::RegisterStuck:
    case Kind::MixerStuck: FUZZ_CHECK(fault.bit <= 7, "\"%s\": bit %u", n, fault.bit); break;
    case Kind::FrameBufferStuck: FUZZ_CHECK(fault.bit <= 15, "\"%s\": bit %u", n, fault.bit); break;
    case Kind::IrqDead:
    case Kind::IrqNoisy: FUZZ_CHECK(devices::cardIrqLinePosition(fault.line) >= 0, "\"%s\": line %d", n, fault.line); break;
    case Kind::WindowDead: FUZZ_CHECK(fault.megabyte <= 15, "\"%s\": megabyte %u", n, fault.megabyte); break;
    case Kind::RegisterCoupled:
        FUZZ_CHECK(fault.bit <= 7 && fault.victimBit <= 7 && fault.victimIndex != 0x00 &&
                       (fault.index != fault.victimIndex || fault.bit != fault.victimBit),
                   "\"%s\": %02X.%u>%02X.%u", n, unsigned(fault.index), fault.bit, unsigned(fault.victimIndex),
                   fault.victimBit);
        break;
    case Kind::AddressStuck:
        FUZZ_CHECK(fault.addressLine >= 1 && fault.addressLine <= 19, "\"%s\": line %u", n, fault.addressLine);
        break;
    case Kind::AddressShort:
        FUZZ_CHECK(fault.addressLine >= 1 && fault.addressLine <= 19 && fault.otherAddressLine >= 1 &&
                       fault.otherAddressLine <= 19 && fault.addressLine != fault.otherAddressLine,
                   "\"%s\": lines %u and %u", n, fault.addressLine, fault.otherAddressLine);
        break;
    case Kind::FrameBufferDecay:
        FUZZ_CHECK(fault.bit <= 15 && fault.delayMs >= 1 && fault.delayMs <= 3600000, "\"%s\": bit %u after %u ms", n,
                   fault.bit, unsigned(fault.delayMs));
        break;
    case Kind::IrqLate:
        FUZZ_CHECK(fault.delayUs >= 1 && fault.delayUs <= 10000000, "\"%s\": %u us", n, unsigned(fault.delayUs));
        break;
    case Kind::I2cNoAck:
        FUZZ_CHECK(fault.device == 0x8A || fault.device == 0x88, "\"%s\": device %02X", n, unsigned(fault.device));
        break;
    case Kind::Intermittent: {
        devices::CardFault inner;
        FUZZ_CHECK(fault.oneIn >= 1 && fault.oneIn <= 1000000 && fault.stretchMs >= 1 && fault.stretchMs <= 86400000,
                   "\"%s\": one in %u, %u ms", n, unsigned(fault.oneIn), unsigned(fault.stretchMs));
        FUZZ_CHECK(devices::parseCardFault(fault.inner, inner, nullptr) && inner.kind != Kind::Intermittent,
                   "\"%s\": inner fault \"%s\"", n, fault.inner.c_str());
        break;
    }
    }
    // Written back by the catalogue's own writer, every field of every kind compared.
    const std::string plain = devices::cardFaultName(fault);
    FUZZ_CHECK(inCatalogue(plain) && plain.substr(0, plain.find(':')) == name.substr(0, name.find(':')),
               "\"%s\" written back as \"%s\", another kind", name.c_str(), plain.c_str());
    devices::CardFault again;
    FUZZ_CHECK(devices::parseCardFault(plain, again, nullptr) && again == fault,
               "\"%s\" written back as \"%s\" does not read the same", name.c_str(), plain.c_str());
    FUZZ_CHECK(devices::cardFaultName(again) == plain, "\"%s\" has two plain forms", plain.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    sim::SimConfig config;
    config.keepTrace = false;
    bool allKnown = true;
    while (!in.empty() && config.faults.size() < 8) {
        const std::string name = fuzz::cText(in.until('\n'));
        bool known = false;
        checkOne(name, known);
        allKnown = allKnown && known;
        config.faults.push_back(name);
    }

    std::string error;
    std::unique_ptr<sim::SimMachine> machine = sim::SimMachine::create(config, &error);
    FUZZ_CHECK((machine != nullptr) == allKnown, "a machine %s with these faults: %s", machine ? "made" : "refused",
               error.c_str());
    if (!machine) {
        FUZZ_CHECK(!error.empty(), "a machine refused without a reason");
        return 0;
    }
    // Every register and mixer register, read, written and read again through the card's ports.
    platform::installPc(machine.get());
    const uint16_t index = config.cardPort, dataPort = uint16_t(config.cardPort + 1);
    machine->outPort(index, uint8_t(config.cardPort));  // the data port opens
    machine->outPort(index, 0xFF);                      // and the registers with it
    machine->outPort(dataPort, 0x03);
    for (unsigned reg = 0; reg < 0x100; ++reg) {
        machine->outPort(index, uint8_t(reg));
        const uint8_t before = machine->inPort(dataPort);
        if (reg != 0xFF) machine->outPort(dataPort, uint8_t(~before));
        (void)machine->inPort(dataPort);
    }
    for (unsigned reg = 0; reg < 0x100; ++reg) {
        machine->outPort(index, 0x80);
        machine->outPort(dataPort, uint8_t(reg));
        machine->outPort(index, 0x81);
        machine->outPort(dataPort, uint8_t(reg * 7));
        (void)machine->inPort(dataPort);
    }
    machine->advance(50000000);  // a few fields: the video and interrupt faults at work
    platform::installPc(nullptr);
    return 0;
}
