// The faults the simulated card (and the machine) can be given by name, "reg-stuck:2C.0=0",
// "no-freeze", ...: the catalogue that lists them and the parser that reads a name into a fault.
#pragma once

#include <cstdint>
#include <string>

namespace devices {

// One card fault as read from its name.
struct CardFault {
    enum class Kind {
        Absent,               // absent
        AccessEnableIgnored,  // access-enable-ignored
        IndexDead,            // index-dead
        NoFreeze,             // no-freeze
        NoSingleFrame,        // no-single-frame
        NoVideo,              // no-video
        RegisterStuck,        // reg-stuck:HEX.B=0|1
        MixerStuck,           // mixer-stuck:HEX.B=0|1
        IrqDead,              // irq-dead:L
        IrqNoisy,             // irq-noisy:L
        FrameBufferStuck,     // fb-stuck:B=0|1
        WindowDead,           // fb-window-dead:M
    };
    Kind kind = Kind::Absent;
    uint8_t index = 0;  // register or mixer index (the stuck faults)
    unsigned bit = 0;   // the stuck bit (0-7 for registers, 0-15 for the frame buffer)
    bool level = false; // what the stuck bit reads
    int line = 0;       // one of the card's lines, kCardIrqLines (the irq faults)
    unsigned megabyte = 0;  // 0-15 (fb-window-dead)
};

// Reads a card fault's name; false and an error text (for the user) when the name or its
// arguments are not in the catalogue, or when it names a machine fault.
bool parseCardFault(const std::string& text, CardFault& fault, std::string* error);

// The fault catalogue: card faults and the machine faults (move-fails, dos-no-memory, no-tick).
struct FaultInfo {
    const char* syntax;   // "reg-stuck:HEX.B=0|1"
    const char* meaning;  // one line
};
const FaultInfo* faultCatalogue(int& count);
// True for the faults that belong to the machine rather than the card.
bool isMachineFault(const std::string& fault);

}  // namespace devices
