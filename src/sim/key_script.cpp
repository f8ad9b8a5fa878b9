// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/key_script.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "devices/bios_keys.h"
#include "devices/device.h"

namespace sim {

// Turns script words into tokens and releases their key codes against a clock the caller supplies.
// A script is parsed whole before it replaces the running one. take() folds waits into one due
// time, so it is repeated until false before nextNs() is relied on. An idle token halts it until
// idleEnds().
bool KeyScript::set(const std::string& script, uint64_t nowNs, std::string* error) {
    std::vector<Token> tokens;
    std::istringstream in(script);
    std::string word;
    while (in >> word) {
        Token token{Token::Key, 0, 0};
        if (word == "idle") {
            token.kind = Token::Idle;
        } else if (word.rfind("wait:", 0) == 0) {
            char* end = nullptr;
            double seconds = std::strtod(word.c_str() + 5, &end);
            // A bare "wait:" leaves end at the terminator, hence the size test; the negated
            // comparison also rejects NaN. The cap keeps the nanoseconds at 1e18, within llround's
            // range.
            if (word.size() == 5 || *end != 0 || !(seconds >= 0) || seconds > 1e9) {
                if (error) *error = "bad wait \"" + word + "\"";
                return false;
            }
            token.kind = Token::Wait;
            token.waitNs = uint64_t(std::llround(seconds * 1e9));
        } else if (!keyCodeForName(word, token.key)) {
            if (error) *error = "unknown key \"" + word + "\"";
            return false;
        }
        tokens.push_back(token);
    }
    tokens_ = std::move(tokens);
    pos_ = 0;
    dueNs_ = nowNs;
    waitingIdle_ = false;
    return true;
}

bool KeyScript::take(uint64_t nowNs, uint16_t& key) {
    while (pos_ < tokens_.size()) {
        const Token& token = tokens_[pos_];
        if (waitingIdle_) return false;
        if (token.kind == Token::Idle) {
            // The position moves past the token, so this flag alone holds the script back.
            waitingIdle_ = true;
            ++pos_;
            return false;
        }
        if (token.kind == Token::Wait) {
            dueNs_ += token.waitNs;
            ++pos_;
            continue;
        }
        if (nowNs < dueNs_) return false;
        key = token.key;
        // A following wait counts from the actual take: due at 2 s, taken at 2.5 s, wait:1 gives
        // 3.5 s.
        dueNs_ = nowNs;
        ++pos_;
        return true;
    }
    return false;
}

uint64_t KeyScript::nextNs() const {
    if (waitingIdle_ || pos_ >= tokens_.size()) return devices::kNever;
    return dueNs_;
}

bool KeyScript::idleEnds(uint64_t nowNs) {
    if (!waitingIdle_) return false;
    waitingIdle_ = false;
    dueNs_ = nowNs;
    return true;
}

bool keyCodeForName(const std::string& name, uint16_t& code) {
    if (devices::biosKeyForName(name, code)) return true;
    // Names go first; a zero code means no key, and code is overwritten even then.
    if (name.size() == 1) {
        code = devices::biosKeyForCharacter(name[0]);
        return code != 0;
    }
    return false;
}

std::string keyNameForCode(uint16_t code) { return devices::biosKeyName(code); }

}  // namespace sim
