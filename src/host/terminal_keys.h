// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal's keys as BIOS key codes: the bytes terminals send, decoded whatever TERM says.
// Pure functions, tested without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// The terminal's raw input bytes as BIOS key codes, whatever TERM says: the escape sequences of
// xterm (ESC O P, ESC [ 1 ; 2 P), the VT220 (ESC [ 11 ~), the Linux console (ESC [ [ A) and rxvt
// (ESC [ 7 ~, ESC [ 2 $) for the arrows, Home, End, PgUp, PgDn, Insert, Delete and F1 to F12.
// Only a lone Esc is Esc: an Esc followed by nothing for kEscapeDelayNs. A sequence it does not
// know, or an Esc before another key (Alt+key), is one key without meaning and gives no code.
class KeyDecoder {
public:
    static constexpr int64_t kEscapeDelayNs = 25000000;

    // utf8: characters beyond ASCII arrive UTF-8 encoded; otherwise such bytes give no key.
    explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

    // Bytes that arrived at nowNs (nanoseconds on any steady clock). The codes of the keys they
    // complete go to out, at most max (the rest are dropped); returns how many.
    int feed(const uint8_t* bytes, size_t count, int64_t nowNs, uint16_t* out, int max);
    // Ends what is pending when no byte came for the escape delay: a lone Esc gives Esc, a
    // sequence cut short nothing. Returns how many codes went to out (0 or 1).
    int expire(int64_t nowNs, uint16_t* out, int max);
    // Bytes wait for more, until deadlineNs().
    bool pending() const { return length_ > 0; }
    int64_t deadlineNs() const { return lastByteNs_ + kEscapeDelayNs; }

private:
    static constexpr size_t kLongest = 32;  // longer sequences are cut off as meaningless
    int decodePending(uint16_t* out, int max, int n);
    bool utf8_;
    uint8_t pending_[kLongest] = {};
    size_t length_ = 0;
    bool discarding_ = false;  // inside a sequence too long to be a key
    int64_t lastByteNs_ = 0;
};

}  // namespace host
