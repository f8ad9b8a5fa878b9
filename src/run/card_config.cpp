// SPDX-License-Identifier: GPL-2.0-or-later
// MORAVEL: "<drive>:<path> ... A<hex port> ... I<decimal line>", letters in either case, the
// port and the line in either order after the path.
#include "run/card_config.h"

#include "platform/card_settings.h"
#include "platform/pc.h"

namespace run {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

const char* findLetter(const char* text, char letter) {
    for (; *text != '\0'; ++text)
        if (upper(*text) == letter) return text;
    return nullptr;
}

int digitValue(char c, unsigned base) {
    c = upper(c);
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return (value >= 0 && unsigned(value) < base) ? value : -1;
}

// Blanks, then digits in base. False when there are no digits or the number passes limit
// (an overflowing number counts as none, rather than wrapping).
bool readNumber(const char* text, unsigned base, unsigned limit, unsigned& number) {
    while (*text == ' ') ++text;
    unsigned value = 0;
    bool any = false;
    bool overflow = false;
    for (int digit; (digit = digitValue(*text, base)) >= 0; ++text) {
        any = true;
        if (!overflow) {
            value = value * base + unsigned(digit);
            if (value > limit) overflow = true;
        }
    }
    if (!any || overflow) return false;
    number = value;
    return true;
}

}  // namespace

int16_t readCardConfiguration(char* pathBuffer, int pathBufferSize) {
    cardBasePort = 0;
    cardIrq = 0;
    if (pathBuffer == nullptr || pathBufferSize <= 0) pathBuffer = nullptr;
    if (pathBuffer != nullptr) pathBuffer[0] = '\0';

    const char* value = platform::pc().dosGetEnvironment("MORAVEL");
    if (value == nullptr) return 1;

    while (*value == ' ' || *value == '\t') ++value;
    const char drive = upper(value[0]);
    if (drive < 'A' || drive > 'Z' || value[1] != ':') return 2;

    const char* pathEnd = value;
    while (*pathEnd != '\0' && *pathEnd != ' ') ++pathEnd;
    if (pathBuffer != nullptr) {
        int n = 0;
        for (const char* c = value; c < pathEnd && n < pathBufferSize - 1; ++c) pathBuffer[n++] = upper(*c);
        pathBuffer[n] = '\0';
    }
    const char* rest = (*pathEnd == ' ') ? pathEnd + 1 : pathEnd;

    const char* portLetter = findLetter(rest, 'A');
    if (portLetter == nullptr) return 3;
    unsigned number = 0;
    // A port on the system board's range would send the card's bytes to the interrupt
    // controllers or the timer: it counts as no port, as a missing number does.
    if (readNumber(portLetter + 1, 16, 0xFFFF, number) && platform::isCardBasePort(number))
        cardBasePort = uint16_t(number);

    const char* lineLetter = findLetter(rest, 'I');
    if (lineLetter == nullptr) return 4;
    if (readNumber(lineLetter + 1, 10, 0x7FFF, number)) cardIrq = int16_t(number);

    if (platform::isCardIrqLine(cardIrq)) return 0;
    cardIrq = 0;
    return 4;
}

void resetCardConfiguration() {
    cardBasePort = 0;
    cardIrq = 0;
}

}  // namespace run
