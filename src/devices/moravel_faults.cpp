#include "devices/moravel_faults.h"

#include "devices/moravel_card.h"

namespace devices {
namespace {

constexpr FaultInfo kFaults[] = {
    {"absent", "no card: every port of the card reads 0xFF"},
    {"reg-stuck:HEX.B=0|1", "bit B of register HEX always reads 0 / 1"},
    {"access-enable-ignored", "registers stay readable and writable after 0xFF = 0x00"},
    {"index-dead", "the index port reads 0xFF"},
    {"mixer-stuck:HEX.B=0|1", "bit B of mixer register HEX always reads 0 / 1"},
    {"no-freeze", "a freeze request never takes effect"},
    {"no-single-frame", "a single-frame capture never ends in a freeze; a plain freeze works"},
    {"irq-dead:L", "the card cannot raise IRQ line L (5, 10, 11 or 12)"},
    {"irq-noisy:L", "another device keeps raising IRQ line L (5, 10, 11 or 12)"},
    {"no-video", "no video input: no vertical-sync interrupts, video sync levels stand still"},
    {"fb-stuck:B=0|1", "data bit B (0-15) of every frame buffer word always reads 0 / 1"},
    {"fb-window-dead:M", "the frame buffer window does not decode at megabyte M (0-15)"},
    {"move-fails", "machine fault: the BIOS block move returns with carry set"},
    {"dos-no-memory", "machine fault: DOS memory allocation fails"},
    {"no-tick", "machine fault: the system timer never interrupts; the BIOS tick count stands still"},
};

// The faults without arguments.
struct Flag {
    const char* name;
    CardFault::Kind kind;
};
constexpr Flag kFlags[] = {
    {"absent", CardFault::Kind::Absent},
    {"access-enable-ignored", CardFault::Kind::AccessEnableIgnored},
    {"index-dead", CardFault::Kind::IndexDead},
    {"no-freeze", CardFault::Kind::NoFreeze},
    {"no-single-frame", CardFault::Kind::NoSingleFrame},
    {"no-video", CardFault::Kind::NoVideo},
};

bool parseHexByte(const std::string& text, uint8_t& value) {
    if (text.empty() || text.size() > 2) return false;
    unsigned v = 0;
    for (char c : text) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + unsigned(d);
    }
    value = uint8_t(v);
    return true;
}

bool parseDecimal(const std::string& text, unsigned limit, unsigned& value) {
    if (text.empty() || text.size() > 2) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > limit) return false;
    value = v;
    return true;
}

// "B=0" or "B=1" with B at most limit.
bool parseBitLevel(const std::string& text, unsigned limit, unsigned& bit, bool& level) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 2 != text.size()) return false;
    char l = text[eq + 1];
    if (l != '0' && l != '1') return false;
    level = l == '1';
    return parseDecimal(text.substr(0, eq), limit, bit);
}

bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

}  // namespace

bool parseCardFault(const std::string& text, CardFault& fault, std::string* error) {
    if (isMachineFault(text)) return fail(error, "\"" + text + "\" is a machine fault, not a card fault");
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const bool hasArg = colon != std::string::npos;
    fault = CardFault{};

    for (const Flag& f : kFlags) {
        if (name != f.name) continue;
        if (hasArg) return fail(error, "fault \"" + name + "\" takes no argument");
        fault.kind = f.kind;
        return true;
    }
    if (name == "reg-stuck" || name == "mixer-stuck") {
        const size_t dot = arg.find('.');
        if (!hasArg || dot == std::string::npos || !parseHexByte(arg.substr(0, dot), fault.index) ||
            !parseBitLevel(arg.substr(dot + 1), 7, fault.bit, fault.level))
            return fail(error, "bad fault \"" + text + "\": expected " + name +
                                   ":HEX.B=0 or =1 (HEX register 00-FF, B bit 0-7)");
        fault.kind = name == "reg-stuck" ? CardFault::Kind::RegisterStuck : CardFault::Kind::MixerStuck;
        return true;
    }
    if (name == "irq-dead" || name == "irq-noisy") {
        unsigned line = 0;
        if (!hasArg || !parseDecimal(arg, 99, line) || cardIrqLinePosition(int(line)) < 0)
            return fail(error, "bad fault \"" + text + "\": expected " + name + ":L with L 5, 10, 11 or 12");
        fault.kind = name == "irq-dead" ? CardFault::Kind::IrqDead : CardFault::Kind::IrqNoisy;
        fault.line = int(line);
        return true;
    }
    if (name == "fb-stuck") {
        if (!hasArg || !parseBitLevel(arg, 15, fault.bit, fault.level))
            return fail(error, "bad fault \"" + text + "\": expected fb-stuck:B=0 or =1 (B bit 0-15)");
        fault.kind = CardFault::Kind::FrameBufferStuck;
        return true;
    }
    if (name == "fb-window-dead") {
        if (!hasArg || !parseDecimal(arg, 15, fault.megabyte))
            return fail(error, "bad fault \"" + text + "\": expected fb-window-dead:M (M megabyte 0-15)");
        fault.kind = CardFault::Kind::WindowDead;
        return true;
    }
    return fail(error, "unknown fault \"" + text + "\"");
}

const FaultInfo* faultCatalogue(int& count) {
    count = int(sizeof kFaults / sizeof kFaults[0]);
    return kFaults;
}

bool isMachineFault(const std::string& fault) {
    return fault == "move-fails" || fault == "dos-no-memory" || fault == "no-tick";
}

}  // namespace devices
