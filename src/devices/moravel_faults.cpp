// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_faults.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "devices/moravel_card.h"
#include "devices/pc_board.h"
#include "platform/card_settings.h"

namespace devices {
namespace {

// The card's lines in the catalogue's words.
constexpr auto kIrqDeadMeaning = platform::joinTexts<80>(
    {"the card cannot raise IRQ line L (", platform::kCardIrqLinesText.view(), ")"});
constexpr auto kIrqNoisyMeaning = platform::joinTexts<80>(
    {"another device keeps raising IRQ line L (", platform::kCardIrqLinesText.view(), ")"});
static_assert(!kIrqDeadMeaning.clipped && !kIrqNoisyMeaning.clipped);

// The card faults, one row a kind: its syntax (the name before the colon is the kind's word, the
// one parseCardFault reads and cardFaultName writes) and its meaning.
struct CardFaultRow {
    CardFault::Kind kind;
    FaultInfo info;
};
using K = CardFault::Kind;
constexpr CardFaultRow kCardFaults[] = {
    {K::Absent, {"absent", "no card: every port of the card reads 0xFF"}},
    {K::RegisterStuck, {"reg-stuck:HEX.B=0|1", "bit B of register HEX always reads 0 / 1"}},
    {K::AccessEnableIgnored, {"access-enable-ignored", "registers stay readable and writable after 0xFF = 0x00"}},
    {K::IndexDead, {"index-dead", "the index port reads 0xFF"}},
    {K::MixerStuck, {"mixer-stuck:HEX.B=0|1", "bit B of mixer register HEX always reads 0 / 1"}},
    {K::NoFreeze, {"no-freeze", "a freeze request never takes effect"}},
    {K::NoSingleFrame, {"no-single-frame", "a single-frame capture never ends in a freeze; a plain freeze works"}},
    {K::IrqDead, {"irq-dead:L", kIrqDeadMeaning.c_str()}},
    {K::IrqNoisy, {"irq-noisy:L", kIrqNoisyMeaning.c_str()}},
    {K::NoVideo, {"no-video", "no video input: no vertical-sync interrupts, video sync levels stand still"}},
    {K::FrameBufferStuck, {"fb-stuck:B=0|1", "data bit B (0-15) of every frame buffer word always reads 0 / 1"}},
    {K::WindowDead, {"fb-window-dead:M", "the frame buffer window does not decode at megabyte M (0-15)"}},
    {K::RegisterCoupled,
     {"reg-coupled:HEX.B>HEX.B", "a write to the first register sets the second's bit B to the written bit B"}},
    {K::AddressStuck,
     {"fb-addr-stuck:A=0|1", "frame buffer address line A (1-19, a byte address bit) always 0 / 1: words alias"}},
    {K::AddressShort,
     {"fb-addr-short:A+B", "frame buffer address lines A and B (1-19) shorted: both carry the AND of the two"}},
    {K::FrameBufferDecay,
     {"fb-decay:B@MS", "a 1 in data bit B (0-15) of a frame buffer word reads 0 from MS ms after the word's write"}},
    {K::IrqLate,
     {"irq-late:US", "each vertical-sync interrupt comes US microseconds (1-10000000) after its field's start"}},
    {K::I2cNoAck, {"i2c-no-ack:DEV", "I2C device DEV (8A or 88) never acknowledges: it takes no byte"}},
    {K::Intermittent,
     {"intermittent:N:MS:SEED:FAULT", "FAULT (a card fault above) in force in one MS-ms stretch in N, drawn from SEED"}},
};
constexpr int kCardFaultCount = int(sizeof kCardFaults / sizeof kCardFaults[0]);

// Every kind has its row, and one only: a kind added to CardFault without its row stops the build.
constexpr bool everyKindOnce() {
    if (kCardFaultCount != kCardFaultKinds) return false;
    for (int kind = 0; kind < kCardFaultKinds; ++kind) {
        int rows = 0;
        for (const CardFaultRow& row : kCardFaults) rows += int(row.kind) == kind ? 1 : 0;
        if (rows != 1) return false;
    }
    return true;
}
static_assert(everyKindOnce(), "each card fault kind needs exactly one row in the catalogue");

// The machine faults, the catalogue's last rows: each sets one of the board's options.
struct MachineFaultRow {
    FaultInfo info;  // the syntax is the whole name: a machine fault takes no argument
    bool BoardOptions::*option;
};
constexpr MachineFaultRow kMachineFaults[] = {
    {{"move-fails", "machine fault: the BIOS block move returns with carry set"}, &BoardOptions::moveFails},
    {{"dos-no-memory", "machine fault: DOS memory allocation fails"}, &BoardOptions::dosNoMemory},
    {{"no-tick", "machine fault: the system timer never interrupts; the BIOS tick count stands still"},
     &BoardOptions::noTick},
};
constexpr int kMachineFaultCount = int(sizeof kMachineFaults / sizeof kMachineFaults[0]);

// The catalogue as it is listed: the card faults, then the machine faults.
constexpr std::array<FaultInfo, kCardFaultCount + kMachineFaultCount> kFaults = [] {
    std::array<FaultInfo, kCardFaultCount + kMachineFaultCount> all{};
    int n = 0;
    for (const CardFaultRow& row : kCardFaults) all[size_t(n++)] = row.info;
    for (const MachineFaultRow& row : kMachineFaults) all[size_t(n++)] = row.info;
    return all;
}();

// The kind's word: its syntax up to the colon.
std::string kindWord(CardFault::Kind kind) {
    for (const CardFaultRow& row : kCardFaults) {
        if (row.kind != kind) continue;
        const std::string syntax = row.info.syntax;
        return syntax.substr(0, syntax.find(':'));
    }
    return std::string();  // not reached: every kind has its row
}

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

// Decimal digits only, at most limit (and at most ten digits).
bool parseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > limit) return false;
    value = v;
    return true;
}

bool parseDecimal(const std::string& text, unsigned limit, unsigned& value) {
    uint64_t v = 0;
    if (text.size() > 2 || !parseNumber(text, limit, v)) return false;
    value = unsigned(v);
    return true;
}

bool parseRange(const std::string& text, unsigned low, uint64_t high, uint32_t& value) {
    uint64_t v = 0;
    if (!parseNumber(text, high, v) || v < low) return false;
    value = uint32_t(v);
    return true;
}

// A register the card stores bits in, or writes to: the main file, 0x80-0x83 and 0xFF.
bool isCardRegister(uint8_t index) { return index < 0x60 || (index >= 0x80 && index <= 0x83) || index == 0xFF; }

// "HEX.B" with B 0-7.
bool parseRegisterBit(const std::string& text, uint8_t& index, unsigned& bit) {
    const size_t dot = text.find('.');
    return dot != std::string::npos && parseHexByte(text.substr(0, dot), index) &&
           parseDecimal(text.substr(dot + 1), 7, bit);
}

constexpr unsigned kFirstAddressLine = 1, kLastAddressLine = 19;  // A0 is the byte lane, not a chip line
constexpr uint64_t kLongestDecayMs = 3'600'000;
constexpr uint64_t kLongestLateUs = 10'000'000;
constexpr uint64_t kMostOneIn = 1'000'000;
constexpr uint64_t kLongestStretchMs = 86'400'000;
constexpr uint64_t kLargestSeed = 4'294'967'295u;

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

    for (const CardFaultRow& row : kCardFaults) {  // the faults without arguments
        if (std::strchr(row.info.syntax, ':') != nullptr || name != row.info.syntax) continue;
        if (hasArg) return fail(error, "fault \"" + name + "\" takes no argument");
        fault.kind = row.kind;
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
            return fail(error, "bad fault \"" + text + "\": expected " + name + ":L with L " +
                                   platform::kCardIrqLinesText.c_str());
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
    if (name == "reg-coupled") {
        const size_t arrow = arg.find('>');
        if (!hasArg || arrow == std::string::npos ||
            !parseRegisterBit(arg.substr(0, arrow), fault.index, fault.bit) ||
            !parseRegisterBit(arg.substr(arrow + 1), fault.victimIndex, fault.victimBit) ||
            !isCardRegister(fault.index) || !isCardRegister(fault.victimIndex) || fault.victimIndex == 0x00 ||
            (fault.index == fault.victimIndex && fault.bit == fault.victimBit))
            return fail(error, "bad fault \"" + text +
                                   "\": expected reg-coupled:HEX.B>HEX.B (registers 00-5F, 80-83 or FF, B bit 0-7; "
                                   "the second not 00, and not the first bit itself)");
        fault.kind = CardFault::Kind::RegisterCoupled;
        return true;
    }
    if (name == "fb-addr-stuck") {
        if (!hasArg || !parseBitLevel(arg, kLastAddressLine, fault.addressLine, fault.level) ||
            fault.addressLine < kFirstAddressLine)
            return fail(error, "bad fault \"" + text + "\": expected fb-addr-stuck:A=0 or =1 (A address line 1-19)");
        fault.kind = CardFault::Kind::AddressStuck;
        return true;
    }
    if (name == "fb-addr-short") {
        const size_t plus = arg.find('+');
        if (!hasArg || plus == std::string::npos ||
            !parseDecimal(arg.substr(0, plus), kLastAddressLine, fault.addressLine) ||
            !parseDecimal(arg.substr(plus + 1), kLastAddressLine, fault.otherAddressLine) ||
            fault.addressLine < kFirstAddressLine || fault.otherAddressLine < kFirstAddressLine ||
            fault.addressLine == fault.otherAddressLine)
            return fail(error, "bad fault \"" + text + "\": expected fb-addr-short:A+B (two address lines 1-19)");
        fault.kind = CardFault::Kind::AddressShort;
        return true;
    }
    if (name == "fb-decay") {
        const size_t at = arg.find('@');
        if (!hasArg || at == std::string::npos || !parseDecimal(arg.substr(0, at), 15, fault.bit) ||
            !parseRange(arg.substr(at + 1), 1, kLongestDecayMs, fault.delayMs))
            return fail(error, "bad fault \"" + text + "\": expected fb-decay:B@MS (B bit 0-15, MS 1-3600000)");
        fault.kind = CardFault::Kind::FrameBufferDecay;
        return true;
    }
    if (name == "irq-late") {
        if (!hasArg || !parseRange(arg, 1, kLongestLateUs, fault.delayUs))
            return fail(error, "bad fault \"" + text + "\": expected irq-late:US (US microseconds 1-10000000)");
        fault.kind = CardFault::Kind::IrqLate;
        return true;
    }
    if (name == "i2c-no-ack") {
        if (!hasArg || !parseHexByte(arg, fault.device) || (fault.device != 0x8A && fault.device != 0x88))
            return fail(error, "bad fault \"" + text + "\": expected i2c-no-ack:8A or i2c-no-ack:88");
        fault.kind = CardFault::Kind::I2cNoAck;
        return true;
    }
    if (name == "intermittent") {
        // N:MS:SEED:FAULT, the inner fault's own colons kept.
        const size_t c1 = arg.find(':');
        const size_t c2 = c1 == std::string::npos ? c1 : arg.find(':', c1 + 1);
        const size_t c3 = c2 == std::string::npos ? c2 : arg.find(':', c2 + 1);
        if (!hasArg || c3 == std::string::npos || !parseRange(arg.substr(0, c1), 1, kMostOneIn, fault.oneIn) ||
            !parseRange(arg.substr(c1 + 1, c2 - c1 - 1), 1, kLongestStretchMs, fault.stretchMs) ||
            !parseRange(arg.substr(c2 + 1, c3 - c2 - 1), 0, kLargestSeed, fault.seed))
            return fail(error, "bad fault \"" + text +
                                   "\": expected intermittent:N:MS:SEED:FAULT (N 1-1000000, MS 1-86400000, "
                                   "SEED 0-4294967295, FAULT a card fault)");
        CardFault inner;
        std::string why;
        if (!parseCardFault(arg.substr(c3 + 1), inner, &why)) return fail(error, "bad fault \"" + text + "\": " + why);
        if (inner.kind == CardFault::Kind::Intermittent)
            return fail(error, "bad fault \"" + text + "\": an intermittent fault cannot hold another");
        fault.inner = cardFaultName(inner);  // its plain form: one fault, one name
        fault.kind = CardFault::Kind::Intermittent;
        return true;
    }
    return fail(error, "unknown fault \"" + text + "\"");
}

// splitmix64 of the seed and the stretch's number: any stretch is drawn without the ones before it.
bool intermittentInForce(uint32_t seed, uint32_t oneIn, uint64_t stretch) {
    if (oneIn <= 1) return true;
    uint64_t z = (uint64_t(seed) << 32 ^ stretch) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z % oneIn == 0;
}

const FaultInfo* faultCatalogue(int& count) {
    count = int(kFaults.size());
    return kFaults.data();
}

std::string faultCatalogueText() {
    constexpr int kSyntaxColumns = 24;
    std::string text;
    for (const FaultInfo& info : kFaults) {
        std::string syntax = info.syntax;
        if (syntax.size() < size_t(kSyntaxColumns)) syntax.resize(size_t(kSyntaxColumns), ' ');
        text += syntax + " " + info.meaning + "\n";
    }
    return text;
}

bool isMachineFault(const std::string& fault) {
    for (const MachineFaultRow& row : kMachineFaults)
        if (fault == row.info.syntax) return true;
    return false;
}

bool setMachineFault(const std::string& fault, BoardOptions& board) {
    for (const MachineFaultRow& row : kMachineFaults) {
        if (fault != row.info.syntax) continue;
        board.*row.option = true;
        return true;
    }
    return false;
}

std::string cardFaultName(const CardFault& f) {
    char args[80] = "";
    switch (f.kind) {
    case K::Absent:
    case K::AccessEnableIgnored:
    case K::IndexDead:
    case K::NoFreeze:
    case K::NoSingleFrame:
    case K::NoVideo: return kindWord(f.kind);
    case K::RegisterStuck:
    case K::MixerStuck: std::snprintf(args, sizeof args, "%02X.%u=%d", unsigned(f.index), f.bit, int(f.level)); break;
    case K::IrqDead:
    case K::IrqNoisy: std::snprintf(args, sizeof args, "%d", f.line); break;
    case K::FrameBufferStuck: std::snprintf(args, sizeof args, "%u=%d", f.bit, int(f.level)); break;
    case K::WindowDead: std::snprintf(args, sizeof args, "%u", f.megabyte); break;
    case K::RegisterCoupled:
        std::snprintf(args, sizeof args, "%02X.%u>%02X.%u", unsigned(f.index), f.bit, unsigned(f.victimIndex),
                      f.victimBit);
        break;
    case K::AddressStuck: std::snprintf(args, sizeof args, "%u=%d", f.addressLine, int(f.level)); break;
    case K::AddressShort: std::snprintf(args, sizeof args, "%u+%u", f.addressLine, f.otherAddressLine); break;
    case K::FrameBufferDecay: std::snprintf(args, sizeof args, "%u@%u", f.bit, unsigned(f.delayMs)); break;
    case K::IrqLate: std::snprintf(args, sizeof args, "%u", unsigned(f.delayUs)); break;
    case K::I2cNoAck: std::snprintf(args, sizeof args, "%02X", unsigned(f.device)); break;
    case K::Intermittent:
        std::snprintf(args, sizeof args, "%u:%u:%u:", unsigned(f.oneIn), unsigned(f.stretchMs), unsigned(f.seed));
        return kindWord(f.kind) + ":" + args + f.inner;
    }
    return kindWord(f.kind) + ":" + args;
}

}  // namespace devices
