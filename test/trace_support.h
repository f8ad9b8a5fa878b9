// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the simulated machine's trace in tests: its typed records narrowed step by step, and
// gmock matchers over records. A record prints as its line of the text trace, so a failure shows
// what --trace would have shown.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "devices/device.h"
#include "sim/sim_machine.h"

namespace devices {
inline void PrintTo(const TraceRecord& record, std::ostream* os) { *os << sim::traceLine(record); }
}  // namespace devices

namespace testing_support {

using devices::TraceKind;
using devices::TraceRecord;
using Records = std::vector<TraceRecord>;

// A run of identical reads (one record with its count) as the reads it stands for, each at its
// own time: the trace as it would be without folding.
inline Records expanded(Records::const_iterator begin, Records::const_iterator end) {
    size_t total = 0;
    for (auto r = begin; r != end; ++r) total += r->count;
    Records out;
    out.reserve(total);
    bool inOrder = true;
    for (auto r = begin; r != end; ++r) {
        for (uint32_t n = 0; n < r->count; ++n) {
            const uint64_t timeNs = r->timeNs + uint64_t(n) * r->intervalNs;
            inOrder = inOrder && (out.empty() || out.back().timeNs <= timeNs);
            out.push_back(*r);
            out.back().timeNs = timeNs;
            out.back().count = 1;
            out.back().intervalNs = 0;
        }
    }
    if (inOrder) return out;
    // A poll's runs interleave (its index writes and its reads, each run one record): in time
    // order again, as the loop made them. The order is found on indices, so that each record,
    // strings and all, moves once.
    std::vector<uint32_t> order(out.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&out](uint32_t a, uint32_t b) { return out[a].timeNs < out[b].timeNs; });
    Records sorted;
    sorted.reserve(out.size());
    for (uint32_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}
inline Records expanded(const Records& records) { return expanded(records.begin(), records.end()); }

// Part of a trace: the records from a mark on, narrowed by kind, direction, index, row ...
//   TraceQuery(*m, mark).regWrites().to(0x20).values()
// Runs of reads count as the reads they stand for.
class TraceQuery {
public:
    explicit TraceQuery(const sim::SimMachine& m, size_t from = 0)
        : records_(expanded(m.trace().begin() + long(std::min(from, m.trace().size())), m.trace().end())) {}
    explicit TraceQuery(Records records) : records_(std::move(records)) {}

    template <class Keep>
    TraceQuery where(Keep keep) const {
        Records kept;
        for (const TraceRecord& r : records_)
            if (keep(r)) kept.push_back(r);
        return TraceQuery(std::move(kept));
    }
    TraceQuery of(TraceKind kind) const {
        return where([kind](const TraceRecord& r) { return r.kind == kind; });
    }
    TraceQuery regs() const { return of(TraceKind::Reg); }
    TraceQuery regWrites() const { return regs().writes(); }
    TraceQuery regReads() const { return regs().reads(); }
    TraceQuery mixer() const { return of(TraceKind::Mixer); }
    // Register and mixer accesses, by direction.
    TraceQuery writes() const {
        return where([](const TraceRecord& r) { return isAccess(r) && r.write; });
    }
    TraceQuery reads() const {
        return where([](const TraceRecord& r) { return isAccess(r) && !r.write; });
    }
    // Accesses to a register or mixer index, I2C writes to a subaddress.
    TraceQuery to(uint8_t index) const {
        return where([index](const TraceRecord& r) { return (isAccess(r) || r.kind == TraceKind::I2c) && r.index == index; });
    }
    TraceQuery screenRow(int row) const {
        return where([row](const TraceRecord& r) { return r.kind == TraceKind::Screen && r.row == row; });
    }
    // The records before the first one that matches.
    template <class Stop>
    TraceQuery before(Stop stop) const {
        auto end = std::find_if(records_.begin(), records_.end(), stop);
        return TraceQuery(Records(records_.begin(), end));
    }

    std::vector<uint8_t> values() const { return collect([](const TraceRecord& r) { return r.value; }); }
    std::vector<uint8_t> indices() const { return collect([](const TraceRecord& r) { return r.index; }); }
    std::vector<std::string> texts() const { return collect([](const TraceRecord& r) { return r.text; }); }
    std::vector<int> lines() const { return collect([](const TraceRecord& r) { return r.line; }); }
    std::vector<std::string> keyNames() const {
        return collect([](const TraceRecord& r) { return sim::keyNameForCode(r.key); });
    }
    std::vector<double> seconds() const { return collect([](const TraceRecord& r) { return secondsOf(r); }); }
    // The details as the text trace writes them ("W 20 21", "8A 06 5A").
    std::vector<std::string> details() const { return collect([](const TraceRecord& r) { return sim::traceDetails(r); }); }

    const Records& records() const { return records_; }
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    Records::const_iterator begin() const { return records_.begin(); }
    Records::const_iterator end() const { return records_.end(); }
    const TraceRecord& operator[](size_t n) const { return records_[n]; }
    const TraceRecord& front() const { return records_.front(); }
    const TraceRecord& back() const { return records_.back(); }

    static double secondsOf(const TraceRecord& r) { return double(r.timeNs) / 1e9; }
    static bool isAccess(const TraceRecord& r) { return r.kind == TraceKind::Reg || r.kind == TraceKind::Mixer; }

private:
    template <class Field>
    std::vector<std::invoke_result_t<Field, const TraceRecord&>> collect(Field field) const {
        std::vector<std::invoke_result_t<Field, const TraceRecord&>> out;
        for (const TraceRecord& r : records_) out.push_back(field(r));
        return out;
    }
    Records records_;
};

// Predicates for where() and before().
inline auto keyNamed(std::string name) {
    return [name](const TraceRecord& r) { return r.kind == TraceKind::Key && sim::keyNameForCode(r.key) == name; };
}

// Two hex digits, as the trace writes a byte.
inline std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}
inline std::vector<std::string> hex2(const std::vector<uint8_t>& values) {
    std::vector<std::string> out;
    for (uint8_t v : values) out.push_back(hex2(v));
    return out;
}

// The expected record as the trace would write it (without its time).
inline std::string describeAccess(TraceKind kind, bool write, unsigned index, unsigned value) {
    TraceRecord r{.kind = kind, .write = write, .index = uint8_t(index), .value = uint8_t(value)};
    return std::string(sim::traceKindName(kind)) + " " + sim::traceDetails(r);
}

// Matchers of one register or mixer access, described as the trace writes it: a write of this
// value ("reg W 20 21"), a read of any value ("reg R 21 ..").
MATCHER_P2(RegWrite, index, value, (negation ? "isn't " : "is ") + describeAccess(TraceKind::Reg, true, index, value)) {
    return arg.kind == TraceKind::Reg && arg.write && arg.index == index && arg.value == value;
}
MATCHER_P(RegRead, index, (negation ? "isn't reg R " : "is reg R ") + hex2(index) + " ..") {
    return arg.kind == TraceKind::Reg && !arg.write && arg.index == index;
}
MATCHER_P2(MixerWrite, index, value, (negation ? "isn't " : "is ") + describeAccess(TraceKind::Mixer, true, index, value)) {
    return arg.kind == TraceKind::Mixer && arg.write && arg.index == index && arg.value == value;
}
MATCHER_P(MixerRead, index, (negation ? "isn't mixer R " : "is mixer R ") + hex2(index) + " ..") {
    return arg.kind == TraceKind::Mixer && !arg.write && arg.index == index;
}

}  // namespace testing_support
