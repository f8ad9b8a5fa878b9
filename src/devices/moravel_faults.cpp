// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_faults.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "devices/moravel_card.h"
#include "devices/moravel_fault_set.h"
#include "devices/moravel_i2c.h"
#include "devices/pc_board.h"
#include "platform/card_settings.h"
#include "platform/card_window.h"

namespace devices {
namespace {

// Arguments come in ms or us while the card's clock counts ns. Both factors are 64-bit because the
// products outgrow 32 bits: the longest decay, 3,600,000 ms, is 3,600,000,000,000 ns.
constexpr uint64_t kNsPerMs = 1'000'000, kNsPerUs = 1'000;

// The card's lines in the catalogue's words.
constexpr auto kIrqDeadMeaning = platform::joinTexts<80>(
    {"the card cannot raise IRQ line L (", platform::kCardIrqLinesText.view(), ")"});
constexpr auto kIrqNoisyMeaning = platform::joinTexts<80>(
    {"another device keeps raising IRQ line L (", platform::kCardIrqLinesText.view(), ")"});
// The {} stays in the joined text on purpose: expectedForm puts the kind's word there, so irq-dead
// and irq-noisy share this one refusal.
constexpr auto kCardLineExpected = platform::joinTexts<40>({"{}:L with L ", platform::kCardIrqLinesText.view()});
// joinTexts has a fixed capacity (80 or 40 characters here). A longer list of lines stops the
// build instead of being listed with its end cut off.
static_assert(!kIrqDeadMeaning.clipped && !kIrqNoisyMeaning.clipped && !kCardLineExpected.clipped);

// One or two hex digits in either case, so "2c" and "2C" both give 0x2C. Two digits cannot exceed
// 0xFF, so the final cast loses nothing. On a refusal value keeps what it held.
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
    // Ten digits reach 9,999,999,999 at most, which fits in 64 bits, so the sum cannot wrap before
    // it is compared with limit. Leading zeros count towards the ten.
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

// For short fields: at most two characters, so "07" is 7 but "007" is refused whatever the limit.
bool parseDecimal(const std::string& text, unsigned limit, unsigned& value) {
    uint64_t v = 0;
    if (text.size() > 2 || !parseNumber(text, limit, v)) return false;
    value = unsigned(v);
    return true;
}

// The bounds are inclusive. Callers pass a high that fits in 32 bits (the largest is
// kLargestSeed), which is what keeps the cast exact.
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
    // A dot at the very end, as in "2C.", leaves an empty bit text, which parseNumber refuses. A
    // false return may already have written index, so a caller must not use it then.
    return dot != std::string::npos && parseHexByte(text.substr(0, dot), index) &&
           parseDecimal(text.substr(dot + 1), 7, bit);
}

// These limits are also spelled out as plain text in the refusals of kShapes and in some meanings
// of kCardFaults. Changing one here means changing those texts as well.
constexpr unsigned kFirstAddressLine = 1, kLastAddressLine = 19;  // A0 is the byte lane, not a chip line
constexpr uint64_t kLongestDecayMs = 3'600'000;
constexpr uint64_t kLongestLateUs = 10'000'000;
constexpr uint64_t kMostOneIn = 1'000'000;
constexpr uint64_t kLongestStretchMs = 86'400'000;
constexpr uint64_t kLargestSeed = 4'294'967'295u;

// "B=0" or "B=1" with B at most limit.
bool parseBitLevel(const std::string& text, unsigned limit, unsigned& bit, bool& level) {
    size_t eq = text.find('=');
    // Exactly one character may follow the '=': in "3=1" eq is 1 and the size is 3. The test also
    // keeps the read of text[eq + 1] within the text.
    if (eq == std::string::npos || eq + 2 != text.size()) return false;
    char l = text[eq + 1];
    if (l != '0' && l != '1') return false;
    level = l == '1';
    return parseDecimal(text.substr(0, eq), limit, bit);
}

// Lets a refusal set its text and return false in one statement. error may be null:
// GivenFaults::add passes none when it reads an inner fault again.
bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

// The attribute has the compiler check the arguments against the format. Longer results are cut at
// 79 characters, so only short numeric forms go through here; an inner fault's name is appended
// outside.
__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...) {
    char text[80];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The forms a fault's argument takes. Each is read, written back in its plain form and named in
// a refusal in one place, whichever kinds share it.
enum class Shape {
    None,              // no argument
    RegisterBitLevel,  // HEX.B=0|1
    CardLine,          // L, one of the card's lines
    DataBitLevel,      // B=0|1, a frame buffer data bit
    Megabyte,          // M
    RegisterBitPair,   // HEX.B>HEX.B
    AddressLineLevel,  // A=0|1
    AddressLinePair,   // A+B
    BitDelay,          // B@MS
    Microseconds,      // US
    BusDevice,         // DEV
    // Has to stay the last shape: rowsComplete takes its value plus one as the number of rows
    // kShapes must have.
    Intermittent,      // N:MS:SEED:FAULT
};
// read and write are each other's inverse for a fault that was accepted: what write returns, read
// takes back into the same fields. The entries are plain function pointers, so the lambdas that
// fill them cannot capture anything.
struct ShapeRow {
    Shape shape;
    // Reads the argument into the fault's fields; false when it has not the form, with why set
    // only for a reason other than the form (an intermittent fault's inner one).
    bool (*read)(const std::string& arg, CardFault& fault, std::string* why);
    std::string (*write)(const CardFault& fault);  // the argument's plain form
    const char* expected;                          // what a refusal expects; {} is the kind's word
};
// Indexed by the shape's value (shapeOf), so the rows follow the order of Shape. For example
// "2c.0=0" is read as index 0x2C, bit 0, level 0 and written back as "2C.0=0".
constexpr ShapeRow kShapes[] = {
    {Shape::None, [](const std::string&, CardFault&, std::string*) { return true; },
     [](const CardFault&) { return std::string(); }, ""},
    {Shape::RegisterBitLevel,
     [](const std::string& arg, CardFault& f, std::string*) {
         // Split at the dot: "2C" is the register and "0=0" goes on to parseBitLevel. Registers
         // and mixer registers share this shape, so every index from 00 to FF is accepted, without
         // the isCardRegister test of a register pair.
         const size_t dot = arg.find('.');
         return dot != std::string::npos && parseHexByte(arg.substr(0, dot), f.index) &&
                parseBitLevel(arg.substr(dot + 1), 7, f.bit, f.level);
     },
     [](const CardFault& f) { return printed("%02X.%u=%d", unsigned(f.index), f.bit, int(f.level)); },
     "{}:HEX.B=0 or =1 (HEX register 00-FF, B bit 0-7)"},
    {Shape::CardLine,
     [](const std::string& arg, CardFault& f, std::string*) {
         // The limit of 99 only bounds the digits; cardIrqLinePosition decides whether the card
         // has the line. The irq-dead and irq-noisy rows shift by that position without testing
         // it, so a negative one must be refused here.
         unsigned line = 0;
         if (!parseDecimal(arg, 99, line) || cardIrqLinePosition(int(line)) < 0) return false;
         f.line = int(line);
         return true;
     },
     [](const CardFault& f) { return printed("%d", f.line); }, kCardLineExpected.c_str()},
    {Shape::DataBitLevel,
     [](const std::string& arg, CardFault& f, std::string*) { return parseBitLevel(arg, 15, f.bit, f.level); },
     [](const CardFault& f) { return printed("%u=%d", f.bit, int(f.level)); }, "{}:B=0 or =1 (B bit 0-15)"},
    {Shape::Megabyte,
     [](const std::string& arg, CardFault& f, std::string*) {
         return parseDecimal(arg, unsigned(platform::kBusMegabytes - 1), f.megabyte);
     },
     [](const CardFault& f) { return printed("%u", f.megabyte); }, "{}:M (M megabyte 0-15)"},
    {Shape::RegisterBitPair,
     [](const std::string& arg, CardFault& f, std::string*) {
         // Two bits of one register may be coupled ("2C.0>2C.1"), but not a bit with itself.
         // Register 00 cannot be the second one: it reads back the jumpers' port byte.
         const size_t arrow = arg.find('>');
         return arrow != std::string::npos && parseRegisterBit(arg.substr(0, arrow), f.index, f.bit) &&
                parseRegisterBit(arg.substr(arrow + 1), f.victimIndex, f.victimBit) && isCardRegister(f.index) &&
                isCardRegister(f.victimIndex) && f.victimIndex != 0x00 &&
                !(f.index == f.victimIndex && f.bit == f.victimBit);
     },
     [](const CardFault& f) {
         return printed("%02X.%u>%02X.%u", unsigned(f.index), f.bit, unsigned(f.victimIndex), f.victimBit);
     },
     "{}:HEX.B>HEX.B (registers 00-5F, 80-83 or FF, B bit 0-7; the second not 00, and not the first bit itself)"},
    {Shape::AddressLineLevel,
     [](const std::string& arg, CardFault& f, std::string*) {
         // parseBitLevel checks only the upper bound, so "0=1" parses and is then refused by the
         // comparison with kFirstAddressLine. That comparison must come second, as it uses the
         // line just read.
         return parseBitLevel(arg, kLastAddressLine, f.addressLine, f.level) && f.addressLine >= kFirstAddressLine;
     },
     [](const CardFault& f) { return printed("%u=%d", f.addressLine, int(f.level)); },
     "{}:A=0 or =1 (A address line 1-19)"},
    {Shape::AddressLinePair,
     [](const std::string& arg, CardFault& f, std::string*) {
         const size_t plus = arg.find('+');
         return plus != std::string::npos && parseDecimal(arg.substr(0, plus), kLastAddressLine, f.addressLine) &&
                parseDecimal(arg.substr(plus + 1), kLastAddressLine, f.otherAddressLine) &&
                f.addressLine >= kFirstAddressLine && f.otherAddressLine >= kFirstAddressLine &&
                f.addressLine != f.otherAddressLine;
     },
     [](const CardFault& f) { return printed("%u+%u", f.addressLine, f.otherAddressLine); },
     "{}:A+B (two address lines 1-19)"},
    {Shape::BitDelay,
     [](const std::string& arg, CardFault& f, std::string*) {
         // "4@200" is bit 4 with a delay of 200 ms. A delay of 0 is refused by the lower bound of
         // 1.
         const size_t at = arg.find('@');
         return at != std::string::npos && parseDecimal(arg.substr(0, at), 15, f.bit) &&
                parseRange(arg.substr(at + 1), 1, kLongestDecayMs, f.delayMs);
     },
     [](const CardFault& f) { return printed("%u@%u", f.bit, unsigned(f.delayMs)); },
     "{}:B@MS (B bit 0-15, MS 1-3600000)"},
    {Shape::Microseconds,
     [](const std::string& arg, CardFault& f, std::string*) { return parseRange(arg, 1, kLongestLateUs, f.delayUs); },
     [](const CardFault& f) { return printed("%u", unsigned(f.delayUs)); }, "{}:US (US microseconds 1-10000000)"},
    {Shape::BusDevice,
     [](const std::string& arg, CardFault& f, std::string*) {
         // Only these two addresses pass, and the i2c-no-ack row relies on it: it takes whatever
         // is not the decoder for the colour device.
         return parseHexByte(arg, f.device) && (f.device == 0x8A || f.device == 0x88);
     },
     [](const CardFault& f) { return printed("%02X", unsigned(f.device)); }, "{}:8A or {}:88"},
    {Shape::Intermittent,
     [](const std::string& arg, CardFault& f, std::string* why) {
         // N:MS:SEED:FAULT, the inner fault's own colons kept.
         const size_t c1 = arg.find(':');
         // A missing colon is carried on as npos, so testing c3 covers all three. Searching from
         // npos + 1 would wrap to 0 and find the first colon again. In "4:100:7:reg-stuck:2C.0=0"
         // the colons are at 1, 5 and 7, and the rest stays whole as the inner fault.
         const size_t c2 = c1 == std::string::npos ? c1 : arg.find(':', c1 + 1);
         const size_t c3 = c2 == std::string::npos ? c2 : arg.find(':', c2 + 1);
         // The lower bound of 1 on MS is needed beyond the form: Intermittent divides the time by
         // the stretch's length. An N of 1 is allowed and means always in force.
         if (c3 == std::string::npos || !parseRange(arg.substr(0, c1), 1, kMostOneIn, f.oneIn) ||
             !parseRange(arg.substr(c1 + 1, c2 - c1 - 1), 1, kLongestStretchMs, f.stretchMs) ||
             !parseRange(arg.substr(c2 + 1, c3 - c2 - 1), 0, kLargestSeed, f.seed))
             return false;
         // A separate fault, since parseCardFault clears the one it is given and would wipe the N,
         // MS and SEED just read into f. Its refusal goes to why, so the outer message carries the
         // inner reason, a machine fault's included.
         CardFault inner;
         if (!parseCardFault(arg.substr(c3 + 1), inner, why)) return false;
         // why is written without a null test: parseCardFault, which calls read, hands it a string
         // of its own.
         if (inner.kind == CardFault::Kind::Intermittent) {
             *why = "an intermittent fault cannot hold another";
             return false;
         }
         // GivenFaults::add parses this text again and does not look at the result, so it must be
         // a name that parseCardFault accepts.
         f.inner = cardFaultName(inner);  // its plain form: one fault, one name
         return true;
     },
     [](const CardFault& f) {
         return printed("%u:%u:%u:", unsigned(f.oneIn), unsigned(f.stretchMs), unsigned(f.seed)) + f.inner;
     },
     "{}:N:MS:SEED:FAULT (N 1-1000000, MS 1-86400000, SEED 0-4294967295, FAULT a card fault)"},
};

// The card faults, one row a kind, in the catalogue's order (the kinds' order): its syntax (the
// name before the colon is the kind's word, the one parseCardFault reads and cardFaultName
// writes), its meaning, the shape of its argument and what it adds to the faults in force.
struct CardFaultRow {
    // Must equal the row's position in kCardFaults, because rowOf uses the kind as an index.
    CardFault::Kind kind;
    FaultInfo info;
    Shape shape;
    // Adds one fault to a set that may already hold others, so it must combine with what is there
    // and not start the set afresh; GivenFaults::inForce clears it beforehand.
    void (*apply)(FaultSet& s, const CardFault& f);
};
using K = CardFault::Kind;
// A fault's way through the table: "reg-stuck:2C.0=0" matches its row by the word "reg-stuck", the
// row's shape fills index, bit and level, and apply later sets bit 0 of regForce0[0x2C]. A kind's
// row is all that parsing, naming, listing and applying need to know of it.
constexpr CardFaultRow kCardFaults[] = {
    {K::Absent, {"absent", "no card: every port of the card reads 0xFF"}, Shape::None,
     [](FaultSet& s, const CardFault&) { s.absent = true; }},
    {K::RegisterStuck, {"reg-stuck:HEX.B=0|1", "bit B of register HEX always reads 0 / 1"}, Shape::RegisterBitLevel,
     [](FaultSet& s, const CardFault& f) {
         // The mask is cast because stick deduces one type from both force bytes and the mask. Bit
         // 3 at level 1 gives the mask 0x08, set in regForce1 and cleared in regForce0, so the two
         // never claim the same bit.
         FaultSet::stick(s.regForce0[f.index], s.regForce1[f.index], uint8_t(1u << f.bit), f.level);
     }},
    {K::AccessEnableIgnored, {"access-enable-ignored", "registers stay readable and writable after 0xFF = 0x00"},
     Shape::None, [](FaultSet& s, const CardFault&) { s.accessEnableIgnored = true; }},
    {K::IndexDead, {"index-dead", "the index port reads 0xFF"}, Shape::None,
     [](FaultSet& s, const CardFault&) { s.indexDead = true; }},
    {K::MixerStuck, {"mixer-stuck:HEX.B=0|1", "bit B of mixer register HEX always reads 0 / 1"},
     Shape::RegisterBitLevel,
     [](FaultSet& s, const CardFault& f) {
         FaultSet::stick(s.mixerForce0[f.index], s.mixerForce1[f.index], uint8_t(1u << f.bit), f.level);
     }},
    {K::NoFreeze, {"no-freeze", "a freeze request never takes effect"}, Shape::None,
     [](FaultSet& s, const CardFault&) { s.noFreeze = true; }},
    {K::NoSingleFrame, {"no-single-frame", "a single-frame capture never ends in a freeze; a plain freeze works"},
     Shape::None, [](FaultSet& s, const CardFault&) { s.noSingleFrame = true; }},
    {K::IrqDead, {"irq-dead:L", kIrqDeadMeaning.c_str()}, Shape::CardLine,
     [](FaultSet& s, const CardFault& f) { s.irqDead |= uint8_t(1u << cardIrqLinePosition(f.line)); }},
    {K::IrqNoisy, {"irq-noisy:L", kIrqNoisyMeaning.c_str()}, Shape::CardLine,
     [](FaultSet& s, const CardFault& f) { s.irqNoisy |= uint8_t(1u << cardIrqLinePosition(f.line)); }},
    {K::NoVideo, {"no-video", "no video input: no vertical-sync interrupts, video sync levels stand still"},
     Shape::None, [](FaultSet& s, const CardFault&) { s.noVideo = true; }},
    {K::FrameBufferStuck, {"fb-stuck:B=0|1", "data bit B (0-15) of every frame buffer word always reads 0 / 1"},
     Shape::DataBitLevel,
     [](FaultSet& s, const CardFault& f) { FaultSet::stick(s.fbForce0, s.fbForce1, uint16_t(1u << f.bit), f.level); }},
    {K::WindowDead, {"fb-window-dead:M", "the frame buffer window does not decode at megabyte M (0-15)"},
     Shape::Megabyte, [](FaultSet& s, const CardFault& f) { s.windowDead |= uint16_t(1u << f.megabyte); }},
    {K::RegisterCoupled,
     {"reg-coupled:HEX.B>HEX.B", "a write to the first register sets the second's bit B to the written bit B"},
     Shape::RegisterBitPair,
     [](FaultSet& s, const CardFault& f) {
         // The values follow the order of Coupling's members: the register and bit written, then
         // the cell that follows. Couplings add up; a second one does not replace the first.
         s.couplings.push_back({f.index, uint8_t(f.bit), f.victimIndex, uint8_t(f.victimBit)});
     }},
    {K::AddressStuck,
     {"fb-addr-stuck:A=0|1", "frame buffer address line A (1-19, a byte address bit) always 0 / 1: words alias"},
     Shape::AddressLineLevel,
     [](FaultSet& s, const CardFault& f) {
         FaultSet::stick(s.addressForce0, s.addressForce1, uint32_t(1u << f.addressLine), f.level);
     }},
    {K::AddressShort,
     {"fb-addr-short:A+B", "frame buffer address lines A and B (1-19) shorted: both carry the AND of the two"},
     Shape::AddressLinePair,
     [](FaultSet& s, const CardFault& f) {
         s.addressShorts.push_back({uint8_t(f.addressLine), uint8_t(f.otherAddressLine)});
     }},
    {K::FrameBufferDecay,
     {"fb-decay:B@MS", "a 1 in data bit B (0-15) of a frame buffer word reads 0 from MS ms after the word's write"},
     Shape::BitDelay,
     [](FaultSet& s, const CardFault& f) {  // the shortest delay of a bit wins
         const uint64_t ns = uint64_t(f.delayMs) * kNsPerMs;
         // decayNs starts at 0, so without the test of decayBits that 0 would count as the
         // shortest delay and no delay would ever be stored. With 4@200 and 4@50 given, in either
         // order, bit 4 ends at 50,000,000 ns. The bit must be marked only after this test.
         if (!(s.decayBits & (1u << f.bit)) || ns < s.decayNs[f.bit]) s.decayNs[f.bit] = ns;
         s.decayBits = uint16_t(s.decayBits | (1u << f.bit));
     }},
    {K::IrqLate,
     {"irq-late:US", "each vertical-sync interrupt comes US microseconds (1-10000000) after its field's start"},
     Shape::Microseconds,
     [](FaultSet& s, const CardFault& f) { s.irqLateNs = std::max(s.irqLateNs, uint64_t(f.delayUs) * kNsPerUs); }},
    {K::I2cNoAck, {"i2c-no-ack:DEV", "I2C device DEV (8A or 88) never acknowledges: it takes no byte"},
     Shape::BusDevice,
     [](FaultSet& s, const CardFault& f) {
         (f.device == MoravelI2cBus::kDecoder ? s.decoderDeaf : s.colourDeaf) = true;
     }},
    {K::Intermittent,
     {"intermittent:N:MS:SEED:FAULT", "FAULT (a card fault above) in force in one MS-ms stretch in N, drawn from SEED"},
     Shape::Intermittent, [](FaultSet&, const CardFault&) {}},  // the card keeps those apart
};
constexpr int kCardFaultCount = int(sizeof kCardFaults / sizeof kCardFaults[0]);

// The kind's word: its syntax up to the colon.
constexpr std::string_view kindWord(const CardFaultRow& row) {
    // Without a colon find returns npos and substr keeps the whole text: "absent" stays "absent",
    // while "fb-decay:B@MS" gives "fb-decay".
    const std::string_view syntax = row.info.syntax;
    return syntax.substr(0, syntax.find(':'));
}

// Each kind has its row, in order, with what it does; the syntax has an argument when the shape
// takes one; each shape has its row, in order. A kind added without them stops the build.
constexpr bool rowsComplete() {
    // A kind added to the enumeration without a row, or a row without a kind, shows up here as a
    // difference in the counts.
    if (kCardFaultCount != kCardFaultKinds) return false;
    for (int k = 0; k < kCardFaultCount; ++k) {
        const CardFaultRow& row = kCardFaults[k];
        const bool takesArgument = row.shape != Shape::None;
        // The word is shorter than the syntax exactly when there is a colon: 8 against 10
        // characters for "irq-dead:L". That must agree with whether the shape reads an argument,
        // or the listed syntax would contradict the parser.
        if (int(row.kind) != k || row.apply == nullptr || kindWord(row).empty() ||
            (kindWord(row).size() != std::string_view(row.info.syntax).size()) != takesArgument)
            return false;
    }
    for (size_t n = 0; n < std::size(kShapes); ++n)
        if (size_t(kShapes[n].shape) != n || kShapes[n].read == nullptr || kShapes[n].write == nullptr) return false;
    return std::size(kShapes) == size_t(Shape::Intermittent) + 1;
}
static_assert(rowsComplete(), "each card fault kind needs its row, in the kinds' order, and each shape its row");

// Neither lookup checks its index; both rest on rowsComplete having proved that each row stands at
// its own value.
constexpr const CardFaultRow& rowOf(CardFault::Kind kind) { return kCardFaults[int(kind)]; }
constexpr const ShapeRow& shapeOf(Shape shape) { return kShapes[int(shape)]; }

// The shape's refusal for the kind's word.
std::string expectedForm(const CardFaultRow& row) {
    std::string text = shapeOf(row.shape).expected;
    const std::string word(kindWord(row));
    // Each search starts after the word just put in, so the inserted text is not searched again.
    // "{}:8A or {}:88" becomes "i2c-no-ack:8A or i2c-no-ack:88".
    for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + word.size()))
        text.replace(at, 2, word);
    return text;
}

// The machine faults, the catalogue's last rows: each sets one of the board's options.
struct MachineFaultRow {
    FaultInfo info;  // the syntax is the whole name: a machine fault takes no argument
    bool BoardOptions::*option;
};
// Each row names its option by a pointer to member, so a further machine fault needs only a row
// here and a flag in BoardOptions; the catalogue and both functions below pick it up.
constexpr MachineFaultRow kMachineFaults[] = {
    {{"move-fails", "machine fault: the BIOS block move returns with carry set"}, &BoardOptions::moveFails},
    {{"dos-no-memory", "machine fault: DOS memory allocation fails"}, &BoardOptions::dosNoMemory},
    {{"no-tick", "machine fault: the system timer never interrupts; the BIOS tick count stands still"},
     &BoardOptions::noTick},
};
constexpr int kMachineFaultCount = int(sizeof kMachineFaults / sizeof kMachineFaults[0]);

// The catalogue as it is listed: the card faults, then the machine faults.
constexpr std::array<FaultInfo, kCardFaultCount + kMachineFaultCount> kFaults = [] {
    // The size comes from the two tables' own counts, so the loops fill the array exactly.
    std::array<FaultInfo, kCardFaultCount + kMachineFaultCount> all{};
    int n = 0;
    for (const CardFaultRow& row : kCardFaults) all[size_t(n++)] = row.info;
    for (const MachineFaultRow& row : kMachineFaults) all[size_t(n++)] = row.info;
    return all;
}();

}  // namespace

// Reads a fault's full name into fault and returns whether it was accepted. fault is cleared
// before its argument is read, so after a refusal it may hold some of the argument's fields
// without its kind; use it only when the result is true. error is written only on a refusal.
bool parseCardFault(const std::string& text, CardFault& fault, std::string* error) {
    if (isMachineFault(text)) return fail(error, "\"" + text + "\" is a machine fault, not a card fault");
    const size_t colon = text.find(':');
    // Only the first colon splits the text, so an intermittent fault's argument keeps its own.
    // Without a colon the whole text is the name.
    const std::string name = text.substr(0, colon);
    // Kept apart from an empty argument: "absent:" has one, though empty, and is refused, while
    // "absent" is accepted.
    const bool hasArg = colon != std::string::npos;
    const std::string arg = hasArg ? text.substr(colon + 1) : std::string();
    fault = CardFault{};
    for (const CardFaultRow& row : kCardFaults) {
        if (name != kindWord(row)) continue;
        if (row.shape == Shape::None) {
            if (hasArg) return fail(error, "fault \"" + name + "\" takes no argument");
        } else {
            // Left empty by read when the argument merely has the wrong form; the message then
            // shows the expected form. A text in it, such as an inner fault's refusal, is shown
            // instead.
            std::string why;
            if (!hasArg || !shapeOf(row.shape).read(arg, fault, &why))
                return fail(error, "bad fault \"" + text + "\": " + (why.empty() ? "expected " + expectedForm(row) : why));
        }
        fault.kind = row.kind;
        return true;
    }
    return fail(error, "unknown fault \"" + text + "\"");
}

// splitmix64 of the seed and the stretch's number: any stretch is drawn without the ones before it.
bool intermittentInForce(uint32_t seed, uint32_t oneIn, uint64_t stretch) {
    // Also keeps a oneIn of 0 away from the remainder below. Intermittent::settle makes the same
    // test and then sets no edge, so the two must agree.
    if (oneIn <= 1) return true;
    // The shift binds tighter than the ^: the seed fills the upper 32 bits and the stretch's
    // number is mixed in below. The result depends on nothing else, so a run with the same seed
    // repeats exactly.
    uint64_t z = (uint64_t(seed) << 32 ^ stretch) + 0x9E3779B97F4A7C15ull;
    // The products are meant to wrap: unsigned 64-bit arithmetic is modulo 2^64.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // A draw for each stretch, not a fixed rhythm: with oneIn 4 about a quarter of the stretches
    // are in force, but two may follow each other or many may pass without one.
    return z % oneIn == 0;
}

// The table is a constant of the program, so the pointer stays valid and the caller frees nothing.
// count is set to the number of entries.
const FaultInfo* faultCatalogue(int& count) {
    count = int(kFaults.size());
    return kFaults.data();
}

std::string faultCatalogueText() {
    constexpr int kSyntaxColumns = 24;
    std::string text;
    for (const FaultInfo& info : kFaults) {
        std::string syntax = info.syntax;
        // Only shorter syntaxes are resized, as resize would cut a longer one.
        // "intermittent:N:MS:SEED:FAULT" has 28 characters, so it stays whole and its meaning
        // starts further right than the others.
        if (syntax.size() < size_t(kSyntaxColumns)) syntax.resize(size_t(kSyntaxColumns), ' ');
        text += syntax + " " + info.meaning + "\n";
    }
    return text;
}

// The whole text is compared, so "no-tick:1" is no machine fault. parseCardFault asks this first
// to tell a misplaced machine fault from an unknown name.
bool isMachineFault(const std::string& fault) {
    for (const MachineFaultRow& row : kMachineFaults)
        if (fault == row.info.syntax) return true;
    return false;
}

// Options are only switched on, so several calls add up on one board. An unknown name returns
// false and leaves the board as it was.
bool setMachineFault(const std::string& fault, BoardOptions& board) {
    for (const MachineFaultRow& row : kMachineFaults) {
        if (fault != row.info.syntax) continue;
        board.*row.option = true;
        return true;
    }
    return false;
}

// The reverse of parseCardFault, in one spelling for each set of fields: "irq-late:0050" was read
// as 50 and comes back as "irq-late:50".
std::string cardFaultName(const CardFault& f) {
    const CardFaultRow& row = rowOf(f.kind);
    std::string name(kindWord(row));
    if (row.shape != Shape::None) name.append(":").append(shapeOf(row.shape).write(f));
    return name;
}

// Adds to set without clearing it. An intermittent fault given here changes nothing; its inner
// fault is what GivenFaults applies while it is in force.
void applyCardFault(const CardFault& fault, FaultSet& set) { rowOf(fault.kind).apply(set, fault); }

}  // namespace devices
