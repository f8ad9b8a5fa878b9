// SPDX-License-Identifier: GPL-2.0-or-later
// The faults the simulated card (and the machine) can be given by name, "reg-stuck:2C.0=0",
// "no-freeze", ...: the catalogue that lists them and the parser that reads a name into a fault.
#pragma once

#include <cstdint>
#include <string>

namespace devices {

struct BoardOptions;
struct FaultSet;

// One card fault as read from its name.
struct CardFault {
    // In the catalogue's order: the table of kinds (moravel_faults.cpp) has one row each, in this
    // order.
    enum class Kind {
        Absent,               // absent
        RegisterStuck,        // reg-stuck:HEX.B=0|1
        AccessEnableIgnored,  // access-enable-ignored
        IndexDead,            // index-dead
        MixerStuck,           // mixer-stuck:HEX.B=0|1
        NoFreeze,             // no-freeze
        NoSingleFrame,        // no-single-frame
        IrqDead,              // irq-dead:L
        IrqNoisy,             // irq-noisy:L
        NoVideo,              // no-video
        FrameBufferStuck,     // fb-stuck:B=0|1
        WindowDead,           // fb-window-dead:M
        RegisterCoupled,      // reg-coupled:HEX.B>HEX.B
        AddressStuck,         // fb-addr-stuck:A=0|1
        AddressShort,         // fb-addr-short:A+B
        FrameBufferDecay,     // fb-decay:B@MS
        IrqLate,              // irq-late:US
        I2cNoAck,             // i2c-no-ack:DEV
        Intermittent,         // intermittent:N:MS:SEED:FAULT (the last: kCardFaultKinds counts to it)
    };
    Kind kind = Kind::Absent;
    uint8_t index = 0;  // register or mixer index (the stuck faults); the writing register (reg-coupled)
    unsigned bit = 0;   // the stuck bit (0-7 for registers, 0-15 for the frame buffer); the decaying
                        // bit; the written bit that couples (reg-coupled)
    bool level = false; // what the stuck bit or address line reads
    int line = 0;       // one of the card's lines, kCardIrqLines (the irq faults)
    unsigned megabyte = 0;  // 0-15 (fb-window-dead)
    uint8_t victimIndex = 0;  // reg-coupled: the register whose bit follows the write
    unsigned victimBit = 0;
    unsigned addressLine = 0;       // 1-19, a byte address bit within the 1 MB (fb-addr-*)
    unsigned otherAddressLine = 0;  // fb-addr-short: the line shorted to addressLine
    uint32_t delayMs = 0;           // fb-decay: from the word's last write until the bit reads 0
    uint32_t delayUs = 0;           // irq-late: from the field's start until its event
    uint8_t device = 0;             // i2c-no-ack: 0x8A or 0x88
    // intermittent: the inner fault is in force in one stretch of stretchMs in oneIn, the stretches
    // drawn from seed; inner is its name (a card fault, not itself intermittent).
    uint32_t oneIn = 0;
    uint32_t stretchMs = 0;
    uint32_t seed = 0;
    std::string inner{};  // in its plain form (cardFaultName)

    bool operator==(const CardFault&) const = default;
};
// The number of kinds: the catalogue has one row for each.
inline constexpr int kCardFaultKinds = int(CardFault::Kind::Intermittent) + 1;

// Reads a card fault's name; false and an error text (for the user) when the name or its
// arguments are not in the catalogue, or when it names a machine fault.
bool parseCardFault(const std::string& text, CardFault& fault, std::string* error);

// The fault's plain name, from its kind's catalogue row and its fields: parseCardFault reads it
// back as the same fault.
std::string cardFaultName(const CardFault& fault);

// What the fault does, as its kind's row says: added to the faults of set (a later fault on the
// same bit wins). An intermittent fault adds nothing: the card keeps those apart and adds its
// inner fault while it is in force.
void applyCardFault(const CardFault& fault, FaultSet& set);

// Whether an intermittent fault is in force in stretch number stretch (from virtual time 0):
// one stretch in oneIn, drawn from seed alone, so a run is the same every time.
bool intermittentInForce(uint32_t seed, uint32_t oneIn, uint64_t stretch);

// The fault catalogue: the card faults, then the machine faults (each sets one of the board's
// options).
struct FaultInfo {
    const char* syntax;   // "reg-stuck:HEX.B=0|1"
    const char* meaning;  // one line
};
const FaultInfo* faultCatalogue(int& count);
// The catalogue as --list-faults prints it (testmv-sim, testmv-card): a line a fault, its syntax
// in 24 columns, a blank and its meaning.
std::string faultCatalogueText();
// True for the faults that belong to the machine rather than the card.
bool isMachineFault(const std::string& fault);
// Sets the board option that the machine fault names; false, and nothing set, for a name that is
// no machine fault.
bool setMachineFault(const std::string& fault, BoardOptions& board);

}  // namespace devices
