// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/echo_text.h"

#include <cstdint>

namespace app {

namespace {

void appendByteEscape(std::string& out, uint8_t byte) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// The length of the valid UTF-8 sequence that starts at text[at] (2 to 4), 0 when none does:
// no overlong form, no surrogate, nothing past U+10FFFF.
size_t utf8Length(std::string_view text, size_t at) {
    const uint8_t lead = uint8_t(text[at]);
    size_t length = 0;
    uint32_t low = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, low = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = 0x10000;
    else return 0;
    if (at + length > text.size()) return 0;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = uint8_t(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string echoText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const uint8_t byte = uint8_t(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += char(byte);
            ++at;
        } else if (byte == '\n' || byte == '\r' || byte == '\t') {
            out += '\\';
            out += byte == '\n' ? 'n' : byte == '\r' ? 'r' : 't';
            ++at;
        } else if (const size_t length = byte >= 0x80 ? utf8Length(text, at) : 0;
                   length > 0 && !(byte == 0xC2 && uint8_t(text[at + 1]) < 0xA0)) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            // A control, a C1 control (both of its bytes) or a byte outside valid UTF-8.
            const size_t count = length > 0 ? length : 1;
            for (size_t i = 0; i < count; ++i) appendByteEscape(out, uint8_t(text[at + i]));
            at += count;
        }
    }
    return out;
}

}  // namespace app
