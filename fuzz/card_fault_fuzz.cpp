// The fault names of testmv-sim's --fault (and TESTMV_FAULTS) with any text: a name the parser
// takes is one of the catalogue's, its arguments in their ranges, and it reads the same when
// written back in its plain form; a machine with the faults is made exactly when every name is
// known, and its card then answers every register and mixer access.
//
// Input: fault names separated by '\n' (each up to its first NUL), at most eight.
#include <cstdio>
#include <cstring>

#include "devices/moravel_card.h"
#include "devices/moravel_faults.h"
#include "fuzz_support.h"

namespace {

using Kind = devices::CardFault::Kind;

// The fault's name in its plain form, from its fields alone.
std::string plainName(const devices::CardFault& f) {
    char text[48];
    switch (f.kind) {
    case Kind::Absent: return "absent";
    case Kind::AccessEnableIgnored: return "access-enable-ignored";
    case Kind::IndexDead: return "index-dead";
    case Kind::NoFreeze: return "no-freeze";
    case Kind::NoSingleFrame: return "no-single-frame";
    case Kind::NoVideo: return "no-video";
    case Kind::RegisterStuck:
    case Kind::MixerStuck:
        std::snprintf(text, sizeof text, "%s:%02X.%u=%d", f.kind == Kind::RegisterStuck ? "reg-stuck" : "mixer-stuck",
                      unsigned(f.index), f.bit, int(f.level));
        return text;
    case Kind::IrqDead:
    case Kind::IrqNoisy:
        std::snprintf(text, sizeof text, "%s:%d", f.kind == Kind::IrqDead ? "irq-dead" : "irq-noisy", f.line);
        return text;
    case Kind::FrameBufferStuck:
        std::snprintf(text, sizeof text, "fb-stuck:%u=%d", f.bit, int(f.level));
        return text;
    case Kind::WindowDead:
        std::snprintf(text, sizeof text, "fb-window-dead:%u", f.megabyte);
        return text;
    }
    return "?";
}

bool sameFault(const devices::CardFault& a, const devices::CardFault& b) {
    return a.kind == b.kind && a.index == b.index && a.bit == b.bit && a.level == b.level && a.line == b.line &&
           a.megabyte == b.megabyte;
}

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
    switch (fault.kind) {
    case Kind::RegisterStuck:
    case Kind::MixerStuck: FUZZ_CHECK(fault.bit <= 7, "\"%s\": bit %u", name.c_str(), fault.bit); break;
    case Kind::FrameBufferStuck: FUZZ_CHECK(fault.bit <= 15, "\"%s\": bit %u", name.c_str(), fault.bit); break;
    case Kind::IrqDead:
    case Kind::IrqNoisy:
        FUZZ_CHECK(devices::cardIrqLinePosition(fault.line) >= 0, "\"%s\": line %d", name.c_str(), fault.line);
        break;
    case Kind::WindowDead: FUZZ_CHECK(fault.megabyte <= 15, "\"%s\": megabyte %u", name.c_str(), fault.megabyte); break;
    default: break;
    }
    const std::string plain = plainName(fault);
    devices::CardFault again;
    FUZZ_CHECK(devices::parseCardFault(plain, again, nullptr) && sameFault(fault, again),
               "\"%s\" written back as \"%s\" does not read the same", name.c_str(), plain.c_str());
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
