// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/trace_text.h"

#include <cstdio>

#include "sim/key_script.h"

namespace sim {

// Turns a trace record into one line of text. traceLine puts the line together from traceTime,
// traceKindName and traceDetails, and traceDetails chooses by kind which of the record's fields
// are written and in what form. The functions keep no state, so a line depends on its record
// alone. A new kind needs a word in traceKindName and, if it has fields to show, a case in
// traceDetails.
const char* traceKindName(devices::TraceKind kind) {
    using devices::TraceKind;
    switch (kind) {
    case TraceKind::Reg: return "reg";
    case TraceKind::Mixer: return "mixer";
    case TraceKind::I2c:
    case TraceKind::I2cBad: return "i2c";
    case TraceKind::Screen: return "screen";
    case TraceKind::Key: return "key";
    case TraceKind::Irq: return "irq";
    case TraceKind::Log: return "log";
    case TraceKind::Out: return "out";
    case TraceKind::Bell: return "bell";
    case TraceKind::Exit: return "exit";
    case TraceKind::Port: return "port";
    case TraceKind::Index: return "index";
    case TraceKind::Pic: return "pic";
    case TraceKind::Vector: return "vector";
    case TraceKind::Move: return "move";
    }
    // Reached only by a value that none of the cases names.
    return "?";
}

namespace {

// The kinds whose records a counted poll folds into runs.
bool runKind(devices::TraceKind kind) {
    using devices::TraceKind;
    // For other kinds traceDetails leaves the count out, even when it is above 1.
    return kind == TraceKind::Reg || kind == TraceKind::Mixer || kind == TraceKind::Port || kind == TraceKind::Index ||
           kind == TraceKind::Pic;
}

}  // namespace

std::string traceDetails(const devices::TraceRecord& r) {
    using devices::TraceKind;
    // Holds only the short formatted numbers; r.text has no fixed length and is joined on as a
    // string instead.
    char text[24];
    const char access = r.write ? 'W' : 'R';
    std::string details;
    switch (r.kind) {
    case TraceKind::Reg:
    case TraceKind::Mixer:
    case TraceKind::Pic:  // the controller's port where a register access has its index
        std::snprintf(text, sizeof text, "%c %02X %02X", access, unsigned(r.kind == TraceKind::Pic ? r.port : r.index),
                      unsigned(r.value));
        details = text;
        break;
    case TraceKind::I2c:
        std::snprintf(text, sizeof text, "%02X %02X %02X", unsigned(r.device), unsigned(r.index), unsigned(r.value));
        details = text;
        break;
    // Both I2C kinds share the word "i2c", so "bad" is what tells them apart in the line.
    case TraceKind::I2cBad: details = "bad " + r.text; break;
    case TraceKind::Screen:
        std::snprintf(text, sizeof text, "%02d ", r.row);
        details = text + r.text;
        if (!r.attributes.empty()) {
            static const char kHex[] = "0123456789ABCDEF";
            details += ' ';
            for (const char a : r.attributes) {
                // Without the cast, an attribute of 0x80 or more could be a negative char and
                // index outside kHex; 0x9F gives "9F".
                details += kHex[uint8_t(a) >> 4];
                details += kHex[uint8_t(a) & 0xF];
            }
        }
        break;
    case TraceKind::Key: details = keyNameForCode(r.key); break;
    case TraceKind::Irq: details = std::to_string(r.line); break;
    case TraceKind::Log:
    case TraceKind::Out: details = r.text; break;
    case TraceKind::Port:
        std::snprintf(text, sizeof text, "%c %04X %02X", access, unsigned(r.port), unsigned(r.value));
        details = text;
        break;
    case TraceKind::Index:
        std::snprintf(text, sizeof text, "%c %02X", access, unsigned(r.value));
        details = text;
        break;
    case TraceKind::Vector:
        std::snprintf(text, sizeof text, "%c %02X ", access, unsigned(r.index));
        details = text + r.text;
        break;
    case TraceKind::Move:
        // The masks hold each address to six digits, so even an eight-digit word count fits: 22
        // characters and the terminator.
        std::snprintf(text, sizeof text, "%04X %06X %06X", unsigned(r.words), unsigned(r.source & 0xFFFFFF),
                      unsigned(r.destination & 0xFFFFFF));
        details = text;
        if (r.status != 0) details += " failed";
        break;
    case TraceKind::Bell: break;
    case TraceKind::Exit: details = std::to_string(r.status); break;
    }
    // A run of identical accesses: its count.
    if (r.count > 1 && runKind(r.kind)) details += " x" + std::to_string(r.count);
    return details;
}

std::string traceTime(uint64_t timeNs) {
    char time[32];
    // The integer division drops the part below a millisecond before printf could round it:
    // 12345999999 ns becomes 12345, then "12.345".
    std::snprintf(time, sizeof time, "%.3f", double(timeNs / 1000000) / 1000.0);
    return time;
}

std::string traceLine(const devices::TraceRecord& record) {
    std::string line = traceTime(record.timeNs);
    line += ' ';
    line += traceKindName(record.kind);
    const std::string details = traceDetails(record);
    // A bell has no details, and its line must not end in a blank.
    if (!details.empty()) line += " " + details;
    return line;
}

}  // namespace sim
