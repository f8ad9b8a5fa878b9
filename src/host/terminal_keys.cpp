// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal_keys.h"

#include <cstring>

#include "devices/bios_keys.h"
#include "devices/cp437.h"
#include "platform/bios_keys.h"

namespace host {

namespace {

// A character (Unicode) as the BIOS key code a US keyboard gives for it: scan code in the high
// byte, character in the low byte; 0 for a character the PC keyboard cannot give.
uint16_t characterKey(uint32_t code) {
    switch (code) {
    case 0x1B: return platform::KeyEsc;
    case '\r': case '\n': return platform::KeyEnter;
    case '\t': return platform::KeyTab;
    case 0x08: case 0x7F: return platform::KeyBackspace;  // terminals send either for Backspace
    case 0x00: return 0x0300;  // Ctrl+2
    case 0x1C: return 0x2B1C;  // Ctrl+backslash
    case 0x1D: return 0x1B1D;  // Ctrl+]
    case 0x1E: return 0x071E;  // Ctrl+6
    case 0x1F: return 0x0C1F;  // Ctrl+-
    default: break;
    }
    if (code >= 1 && code <= 26)  // Ctrl+letter: the letter's key, the control character
        return uint16_t((devices::biosKeyForCharacter(char('a' + code - 1)) & 0xFF00) | code);
    if (code < 0x80) return devices::biosKeyForCharacter(char(code));
    // Other characters arrive as the code page's byte with no scan code (as Alt+keypad gives).
    const char32_t* glyphs = devices::cp437ToUnicode();
    for (int b = 0x80; b < 0x100; ++b)
        if (glyphs[b] == char32_t(code)) return uint16_t(b);
    return 0;
}

constexpr uint8_t kEscByte = 0x1B;
constexpr uint16_t kKeypad5 = 0x4C00;
constexpr uint16_t kInsert = 0x5200;
constexpr uint16_t kDelete = 0x5300;
constexpr uint16_t kShiftTab = 0x0F00;

// Modifiers as the PC's function keys know them: 0 none, 1 Shift, 2 Ctrl, 3 Alt; -1 any other
// combination. From xterm's parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
int modifierOf(int xtermParameter) {
    switch (xtermParameter) {
    case 0: case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    case 3: return 3;
    default: return -1;
    }
}

// F1 to F12 (n) with a modifier, as the PC codes them.
uint16_t functionKey(int n, int modifier) {
    if (n < 1 || n > 12 || modifier < 0) return 0;
    static constexpr uint8_t kF1[4] = {0x3B, 0x54, 0x5E, 0x68};
    static constexpr uint8_t kF11[4] = {0x85, 0x87, 0x89, 0x8B};
    if (n <= 10) return uint16_t((kF1[modifier] + n - 1) << 8);
    return uint16_t((kF11[modifier] + n - 11) << 8);
}

// A named key (fkey 0) or a function key, with a modifier. A named key with a modifier has no
// meaning here: the program never reads one.
uint16_t keyWith(uint16_t plain, int fkey, int modifier) {
    if (fkey != 0) return functionKey(fkey, modifier);
    return modifier == 0 ? plain : 0;
}

// The letter finals that xterm's CSI and SS3 sequences share.
bool letterKey(uint8_t final, uint16_t& plain, int& fkey) {
    plain = 0;
    fkey = 0;
    switch (final) {
    case 'A': plain = platform::KeyUp; return true;
    case 'B': plain = platform::KeyDown; return true;
    case 'C': plain = platform::KeyRight; return true;
    case 'D': plain = platform::KeyLeft; return true;
    case 'H': plain = platform::KeyHome; return true;
    case 'F': plain = platform::KeyEnd; return true;
    case 'E': case 'G': plain = kKeypad5; return true;
    case 'P': fkey = 1; return true;
    case 'Q': fkey = 2; return true;
    case 'R': fkey = 3; return true;
    case 'S': fkey = 4; return true;
    default: return false;
    }
}

// ESC [ n ~ (VT220, rxvt, Linux console).
bool tildeKey(int n, uint16_t& plain, int& fkey) {
    plain = 0;
    fkey = 0;
    switch (n) {
    case 1: case 7: plain = platform::KeyHome; return true;  // Find on the VT220; rxvt's Home
    case 2: plain = kInsert; return true;
    case 3: plain = kDelete; return true;
    case 4: case 8: plain = platform::KeyEnd; return true;   // Select; rxvt's End
    case 5: plain = platform::KeyPgUp; return true;
    case 6: plain = platform::KeyPgDn; return true;
    case 23: fkey = 11; return true;
    case 24: fkey = 12; return true;
    default: break;
    }
    if (n >= 11 && n <= 15) { fkey = n - 10; return true; }
    if (n >= 17 && n <= 21) { fkey = n - 11; return true; }
    return false;
}

// One character: ASCII, or UTF-8 when utf8 is set.
size_t decodeCharacter(const uint8_t* b, size_t n, bool utf8, uint16_t& code) {
    code = 0;
    const uint8_t lead = b[0];
    if (lead < 0x80) {
        code = characterKey(lead);
        return 1;
    }
    if (!utf8) return 1;
    size_t length = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead < 0xE0) { length = 2; cp = lead & 0x1F; }
    else if (lead >= 0xE0 && lead < 0xF0) { length = 3; cp = lead & 0x0F; }
    else if (lead >= 0xF0 && lead < 0xF5) { length = 4; cp = lead & 0x07; }
    else return 1;  // a stray continuation or a byte UTF-8 never uses
    for (size_t k = 1; k < length; ++k) {
        if (k >= n) return 0;
        if ((b[k] & 0xC0) != 0x80) return k;  // cut short: the byte starts the next key
        cp = (cp << 6) | (b[k] & 0x3F);
    }
    code = characterKey(uint32_t(cp));
    return length;
}

// ESC [ ... : the bytes from index 2 on.
size_t decodeCsi(const uint8_t* b, size_t n, uint16_t& code) {
    code = 0;
    size_t i = 2;
    if (i >= n) return 0;
    if (b[i] == '[') {  // the Linux console's F1 to F5: ESC [ [ A .. E
        if (i + 1 >= n) return 0;
        if (b[i + 1] >= 'A' && b[i + 1] <= 'E') code = functionKey(b[i + 1] - 'A' + 1, 0);
        return i + 2;
    }
    int parameters[2] = {0, 0};
    int count = 0, current = 0;
    bool digits = false, marked = false, intermediate = false;
    for (; i < n; ++i) {
        const uint8_t c = b[i];
        if (c >= '0' && c <= '9') {
            if (current < 10000) current = current * 10 + (c - '0');
            digits = true;
        } else if (c == ';' || c == ':') {
            if (count < 2) parameters[count] = current;
            ++count;
            current = 0;
            digits = false;
        } else if (c >= 0x3C && c <= 0x3F) {
            marked = true;  // a private report, never a key
        } else if (c >= 0x20 && c <= 0x2F && c != '$') {
            intermediate = true;
        } else if ((c >= 0x40 && c <= 0x7E) || c == '$') {
            break;
        } else {
            return i;  // cut short by a control byte: that byte is the next key
        }
    }
    if (i >= n) return 0;
    if (digits || count > 0) {
        if (count < 2) parameters[count] = current;
        ++count;
    }
    const uint8_t final = b[i];
    size_t used = i + 1;
    if (final == 'M' && count == 0 && !marked && !intermediate) {
        // A mouse report (never asked for) carries three more bytes.
        if (n < used + 3) return 0;
        return used + 3;
    }
    if (marked || intermediate) return used;
    uint16_t plain = 0;
    int fkey = 0;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (count == 0 || !tildeKey(parameters[0], plain, fkey)) return used;
        int modifier = final == '~' ? modifierOf(count >= 2 ? parameters[1] : 1)
                       : final == '$' ? 1 : final == '^' ? 2 : -1;  // rxvt: Shift, Ctrl, both
        code = keyWith(plain, fkey, modifier);
        return used;
    }
    if (final == 'Z' && count == 0) {
        code = kShiftTab;
        return used;
    }
    if (!letterKey(final, plain, fkey)) return used;
    // ESC [ 1 ; 5 A, or the older ESC [ 5 A: the modifier is the last parameter.
    const int modifier = modifierOf(count >= 2 ? parameters[1] : count == 1 ? parameters[0] : 1);
    code = keyWith(plain, fkey, modifier);
    return used;
}

// ESC O ... (SS3): xterm's F1 to F4 and its application cursor and keypad keys.
size_t decodeSs3(const uint8_t* b, size_t n, uint16_t& code) {
    code = 0;
    size_t i = 2;
    int parameter = 1;
    for (; i < n && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';'); ++i)
        if (b[i] != ';' && b[i] - '0' > 1) parameter = b[i] - '0';  // ESC O 2 P: Shift+F1
    if (i >= n) return 0;
    const uint8_t final = b[i];
    if (final < 0x40 || final > 0x7E) return i;
    uint16_t plain = 0;
    int fkey = 0;
    const int modifier = modifierOf(parameter);
    if (letterKey(final, plain, fkey)) {
        code = keyWith(plain, fkey, modifier);
    } else if (final == 'M') {
        code = modifier == 0 ? platform::KeyEnter : 0;
    } else if (modifier == 0 && final >= 'j' && final <= 'y') {
        code = characterKey(uint32_t("*+,-./0123456789"[final - 'j']));
    }
    return i + 1;
}

size_t decodeOneKey(const uint8_t* b, size_t n, bool utf8, uint16_t& code) {
    code = 0;
    if (n == 0) return 0;
    if (b[0] != kEscByte) return decodeCharacter(b, n, utf8, code);
    if (n < 2) return 0;
    if (b[1] == '[') return decodeCsi(b, n, code);
    if (b[1] == 'O') return decodeSs3(b, n, code);
    // Alt+key: ESC and the key (ESC ESC [ A: Alt+Up) as one key without meaning.
    const size_t inner = decodeOneKey(b + 1, n - 1, utf8, code);
    code = 0;
    return inner == 0 ? 0 : inner + 1;
}

}  // namespace

int KeyDecoder::decodePending(uint16_t* out, int max, int n) {
    size_t start = 0;
    while (start < length_) {
        uint16_t code = 0;
        const size_t used = decodeOneKey(pending_ + start, length_ - start, utf8_, code);
        if (used == 0) {
            if (length_ - start >= kLongest) {  // no key is this long: drop it to its end
                start = length_;
                discarding_ = true;
            }
            break;
        }
        if (code != 0 && n < max) out[n++] = code;
        start += used;
    }
    std::memmove(pending_, pending_ + start, length_ - start);
    length_ -= start;
    return n;
}

int KeyDecoder::feed(const uint8_t* bytes, size_t count, int64_t nowNs, uint16_t* out, int max) {
    if (count == 0) return 0;
    int n = expire(nowNs, out, max);
    for (size_t k = 0; k < count; ++k) {
        const uint8_t b = bytes[k];
        if (discarding_) {
            if (b >= 0x20 && b < 0x7F) {
                discarding_ = b < 0x40 && b != '$';  // until its final byte
                continue;
            }
            discarding_ = false;  // a control byte ends it and is a key
        }
        pending_[length_++] = b;
        n = decodePending(out, max, n);
    }
    lastByteNs_ = nowNs;
    return n;
}

int KeyDecoder::expire(int64_t nowNs, uint16_t* out, int max) {
    if (nowNs >= deadlineNs()) discarding_ = false;
    if (length_ == 0 || nowNs < deadlineNs()) return 0;
    const bool loneEsc = length_ == 1 && pending_[0] == kEscByte;
    length_ = 0;
    if (!loneEsc || max < 1) return 0;
    out[0] = platform::KeyEsc;
    return 1;
}

}  // namespace host
