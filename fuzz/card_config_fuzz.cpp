// SPDX-License-Identifier: GPL-2.0-or-later
// MORAVEL with any value, read into path buffers of any size: the result code, the base port,
// the interrupt line and the path are those that the value's own reading gives (a reading of
// the value, written here apart from the program's), and the path never passes its buffer.
//
// Input: the path buffer's size (0: no buffer), then the value up to its first NUL. An input of
// nothing at all leaves MORAVEL unset.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "run/card_config.h"

namespace {

struct Reading {
    int16_t result = 0;
    unsigned port = 0;  // as the digits after A give it; 0 without any or past 0xFFFF
    int irq = 0;
    std::string path;
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Blanks, then digits in base up to limit; no digits or a number past the limit is none.
bool number(const std::string& text, size_t at, unsigned base, unsigned limit, unsigned& value) {
    while (at < text.size() && text[at] == ' ') ++at;
    unsigned long long v = 0;
    size_t digits = 0;
    for (; at < text.size(); ++at, ++digits) {
        const char c = text[at];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0 || unsigned(d) >= base) break;
        if (v <= limit) v = v * base + unsigned(d);
    }
    if (digits == 0 || v > limit) return false;
    value = unsigned(v);
    return true;
}

Reading read(const std::string& raw) {
    Reading r;
    std::string value;
    size_t first = 0;
    while (first < raw.size() && (raw[first] == ' ' || raw[first] == '\t')) ++first;
    for (size_t i = first; i < raw.size(); ++i) value += upper(raw[i]);
    if (value.size() < 2 || value[0] < 'A' || value[0] > 'Z' || value[1] != ':') {
        r.result = 2;
        return r;
    }
    const size_t blank = value.find(' ');
    r.path = value.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : value.substr(blank + 1);
    const size_t a = rest.find('A');
    if (a == std::string::npos) {
        r.result = 3;
        return r;
    }
    unsigned port = 0;
    if (number(rest, a + 1, 16, 0xFFFF, port)) r.port = port;
    const size_t i = rest.find('I');
    unsigned line = 0;
    if (i != std::string::npos && number(rest, i + 1, 10, 0x7FFF, line)) r.irq = int(line);
    if (r.irq == 5 || r.irq == 10 || r.irq == 11 || r.irq == 12) {
        r.result = 0;
    } else {
        r.irq = 0;
        r.result = 4;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const bool set = size > 0;
    const int bufferSize = in.byte();
    const std::string value = fuzz::cText(in.rest());

    static fuzz::SharedMachine shared(fuzz::lastingMachine());
    fuzz::WatchedPc& pc = shared.begin();
    std::map<std::string, std::string> environment;
    if (set) environment["MORAVEL"] = value;
    pc.environment = &environment;

    // A buffer of exactly the size given, so that a write past it is one past an allocation.
    std::unique_ptr<char[]> buffer(bufferSize > 0 ? new char[size_t(bufferSize)] : nullptr);
    if (buffer) std::memset(buffer.get(), 0x5A, size_t(bufferSize));
    run::cardBasePort = 0x1234;
    run::cardIrq = 99;
    const int16_t result = run::readCardConfiguration(buffer.get(), bufferSize);

    if (!set) {
        FUZZ_CHECK(result == 1 && run::cardBasePort == 0 && run::cardIrq == 0, "unset MORAVEL gave %d, %X, %d", result,
                   unsigned(run::cardBasePort), run::cardIrq);
        FUZZ_CHECK(!buffer || buffer[0] == '\0', "unset MORAVEL left a path");
        return 0;
    }
    const Reading expected = read(value);
    FUZZ_CHECK(result == expected.result, "result %d, expected %d", result, expected.result);
    // A port in the system board's range (or one without room for the data port) is no card port.
    const bool noCardPort = expected.port < 0x100 || expected.port == 0xFFFF;
    const bool portMatches = run::cardBasePort == (noCardPort ? 0u : expected.port);
    if (expected.result == 2 || expected.result == 3) {
        FUZZ_CHECK(run::cardBasePort == 0 && run::cardIrq == 0, "result %d kept port %X, line %d", result,
                   unsigned(run::cardBasePort), run::cardIrq);
    } else {
        FUZZ_CHECK(portMatches, "port %X, expected %X", unsigned(run::cardBasePort), expected.port);
        FUZZ_CHECK(run::cardIrq == expected.irq, "line %d, expected %d", run::cardIrq, expected.irq);
    }
    if (buffer) {
        const void* end = std::memchr(buffer.get(), '\0', size_t(bufferSize));
        FUZZ_CHECK(end != nullptr, "the path is not ended within its buffer of %d", bufferSize);
        const std::string path = expected.result == 2 ? std::string() : expected.path.substr(0, size_t(bufferSize - 1));
        FUZZ_CHECK(std::string(buffer.get()) == path, "path \"%s\", expected \"%s\"", buffer.get(), path.c_str());
    }
    return 0;
}
