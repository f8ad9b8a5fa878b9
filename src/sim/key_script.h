// SPDX-License-Identifier: GPL-2.0-or-later
// The scripted keyboard: tokens separated by blanks, each a key name, one printable character,
// wait:S (the next key S seconds after the one before) or idle (the next key once the program
// waits for one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class KeyScript {
public:
    // Replaces the script, its first key due at nowNs. False and why on a bad token (the script
    // stays as it was).
    bool set(const std::string& script, uint64_t nowNs, std::string* error);
    // The next key due by nowNs, taken from the script; false when none is due.
    bool take(uint64_t nowNs, uint16_t& key);
    // When the next key is due; devices::kNever while an idle token waits or the script is over.
    uint64_t nextNs() const;
    // The program waits for a key: a waiting idle token ends, the next key due from nowNs. False
    // when no idle token waited.
    bool idleEnds(uint64_t nowNs);

private:
    struct Token {
        enum Kind { Key, Wait, Idle } kind;
        uint16_t key;
        uint64_t waitNs;
    };
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    uint64_t dueNs_ = 0;  // when the token at pos_ takes effect (if timed)
    bool waitingIdle_ = false;
};

// Key names of the script and of the trace, with their BIOS codes.
bool keyCodeForName(const std::string& name, uint16_t& code);
std::string keyNameForCode(uint16_t code);

}  // namespace sim
