// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/sim_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/card_slot.h"
#include "devices/moravel_faults.h"
#include "devices/cp437.h"
#include "platform/text_screen.h"

namespace sim {
namespace {

bool parseClock(const std::string& text, std::time_t& epoch) {
    int year, month, day, hour, minute, second = 0;
    char tail = 0;
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour,
                        &minute, &second, &tail);
    if (n == 5) {
        n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute,
                        &tail);
        if (n != 5) return false;
    } else if (n != 6) {
        return false;
    }
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59 || hour < 0 || minute < 0 || second < 0)
        return false;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    epoch = timegm(&t);
    std::tm check{};
    gmtime_r(&epoch, &check);
    return check.tm_mday == day && check.tm_mon == month - 1;  // no 31 February
}

// Every character byte's glyph as UTF-8, made once: a row's text is made at each change of it.
struct Utf8Glyphs {
    char bytes[256][4] = {};
    uint8_t length[256] = {};
    Utf8Glyphs() {
        for (int c = 0; c < 256; ++c) {
            const std::string glyph = devices::cp437ToUtf8(uint8_t(c));
            length[c] = uint8_t(std::min(glyph.size(), sizeof bytes[c]));
            std::memcpy(bytes[c], glyph.data(), length[c]);
        }
    }
};

const Utf8Glyphs& utf8Glyphs() {
    static const Utf8Glyphs glyphs;
    return glyphs;
}

// An access identical to a run of them, one interval after the run's last, joins it: a register
// or mixer read, or any access to a port no device decodes, to the card's index port or to an
// interrupt controller.
bool foldIntoRun(devices::TraceRecord& run, const devices::TraceRecord& read) {
    using devices::TraceKind;
    switch (read.kind) {
    case TraceKind::Reg:
    case TraceKind::Mixer:
        if (run.kind != read.kind || run.write || read.write || run.index != read.index || run.value != read.value)
            return false;
        break;
    case TraceKind::Port:
    case TraceKind::Index:
    case TraceKind::Pic:
        if (run.kind != read.kind || run.write != read.write || run.port != read.port || run.value != read.value)
            return false;
        break;
    default: return false;
    }
    const uint64_t last = run.timeNs + uint64_t(run.count - 1) * run.intervalNs;
    if (read.timeNs <= last || uint64_t(run.count) + read.count > UINT32_MAX) return false;
    const uint64_t gap = read.timeNs - last;
    if ((run.count > 1 && gap != run.intervalNs) || (read.count > 1 && gap != read.intervalNs)) return false;
    run.intervalNs = gap;
    run.count += read.count;
    return true;
}

// The records of a step that go with its read: its index write, which a counted poll's next step
// makes again between two reads. A record may join the run one before the last across one.
bool stepCompanion(devices::TraceKind kind) { return kind == devices::TraceKind::Port || kind == devices::TraceKind::Index; }

}  // namespace

std::unique_ptr<SimMachine> SimMachine::create(const SimConfig& config, std::string* error) {
    devices::BoardOptions board;
    board.monochrome = config.monochrome;
    devices::CardSlot slot{.basePort = config.cardPort, .faults = {}};
    devices::FaultRefusal refused;
    const bool faultsRead = devices::sortFaults(config.faults, board, slot, &refused);
    if (config.cardFitted && !platform::isCardBasePort(config.cardPort)) {
        char text[64];
        std::snprintf(text, sizeof text, "card port %X is no card port (%s hex)", unsigned(config.cardPort),
                      platform::kCardPortRangeText.c_str());
        if (error) *error = text;
        return nullptr;
    }
    std::time_t epoch;
    if (!parseClock(config.clock, epoch)) {
        if (error) *error = "bad clock \"" + config.clock + "\" (YYYY-MM-DD HH:MM[:SS])";
        return nullptr;
    }
    std::unique_ptr<SimMachine> machine(new SimMachine(config, board));
    machine->startEpoch_ = epoch;
    const auto cardFault = std::find_if_not(config.faults.begin(), config.faults.end(), devices::isMachineFault);
    if (!config.cardFitted && cardFault != config.faults.end()) {
        if (error) *error = "fault " + *cardFault + " needs a card";
        return nullptr;
    }
    if (config.cardFitted) {
        if (!faultsRead) {
            if (error) *error = refused.why.empty() ? "unknown fault " + refused.fault : refused.why;
            return nullptr;
        }
        machine->card_ = devices::fitCard(*machine, slot, machine.get());
    }
    machine->powerOn();
    // The power-on screen counts as written: the trace shows what the program changes.
    machine->takeDirtyRows();
    for (int row = 0; row < platform::kScreenRows; ++row) machine->keepRow(row);
    return machine;
}

SimMachine::SimMachine(const SimConfig& config, const devices::BoardOptions& board)
    : PcBoard(board), config_(config), tracing_(config.keepTrace || config.traceStream != nullptr) {
    lookAtEveryKeyboardCall_ = false;
    setTrace(this);
    double until = config.untilSeconds < 0 ? 0 : config.untilSeconds;
    untilNs_ = until > 1.8e10 ? UINT64_MAX / 2 : uint64_t(until * 1e9);
    for (const std::string& fault : config.faults) faultNames_ += (faultNames_.empty() ? "" : ",") + fault;
}

platform::MachineFacts SimMachine::machineFacts() {
    platform::MachineFacts facts;
    facts.kind = "simulated";
    facts.simulatedCardPort = card_ ? config_.cardPort : 0;
    facts.faults = faultNames_.c_str();
    return facts;
}

SimMachine::~SimMachine() {
    if (platform::installedPc == this) platform::installPc(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Key script

bool SimMachine::setKeyScript(const std::string& script, std::string* error) {
    if (!script_.set(script, nowNs(), error)) return false;
    runScript();
    return true;
}

// The keys that are due go into the BIOS buffer (a full buffer drops one, as the BIOS does).
void SimMachine::runScript() {
    uint16_t key = 0;
    while (script_.take(nowNs(), key)) putKey(key);
    updateNextCheck();
}

// ---------------------------------------------------------------------------------------------
// Time

void SimMachine::checkUntil() {
    if (nowNs() > untilNs_) throw RunEnded{kUntilStatus};
}

// A charge that reaches the next check comes here (before it the board only moves the clock):
// one compare unless a script token or the time limit is due.
void SimMachine::charge(uint64_t ns) {
    advanceClockTo(nowNs() + ns);
    if (nowNs() < plainChargeBeforeNs_) return;
    runScript();
    if (nowNs() >= traceFlushNs_) flushTrace();
    checkUntil();
    updateNextCheck();
}

// Before it, a charge is the clock's advance alone (the board does not call charge()).
void SimMachine::updateNextCheck() { plainChargeBeforeNs_ = std::min({script_.nextNs(), untilNs_ + 1, traceFlushNs_}); }

void SimMachine::moveTo(uint64_t ns) {
    if (ns > untilNs_) ns = untilNs_ + 1;
    for (;;) {
        uint64_t next = std::min({nextEventNs(), script_.nextNs(), traceFlushNs_});
        if (next > ns) break;
        if (next <= nowNs()) next = nowNs() + 1;
        setTime(next);
        runScript();
        if (nowNs() >= traceFlushNs_) flushTrace();
        checkUntil();
    }
    setTime(ns);
    runScript();
    checkUntil();
}

void SimMachine::passTimeFlushingTo(uint64_t ns) {
    while (traceFlushNs_ < ns) {
        passTimeTo(std::max(traceFlushNs_, nowNs()), true);
        flushTrace();
    }
    passTimeTo(ns, true);
}

void SimMachine::advance(uint64_t ns) { moveTo(nowNs() + ns); }

void SimMachine::idlePoll(uint64_t nextEventNs) {
    uint64_t target = std::min(nextEventNs, script_.nextNs());
    // Nothing will ever come (no timer, no device, no key): the poll goes on to the time limit.
    if (target == devices::kNever) target = untilNs_ + 1;
    if (target <= nowNs()) return;
    moveTo(target);
}

void SimMachine::waitForKey() {
    // The BIOS waits with interrupts enabled.
    if (script_.idleEnds(nowNs())) {
        runScript();  // also re-arms the charge check
        if (keysWaiting()) return;
    }
    uint64_t due = script_.nextNs();
    if (due == devices::kNever) {
        flushScreen();
        throw RunEnded{125};
    }
    if (due > untilNs_) {
        passTimeFlushingTo(untilNs_ + 1);
        throw RunEnded{kUntilStatus};
    }
    passTimeFlushingTo(std::max(due, nowNs()));
    runScript();
}

std::tm SimMachine::wallClock(uint64_t nowNs) const {
    std::time_t t = startEpoch_ + std::time_t(nowNs / 1000000000u);
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Observation

void SimMachine::keyboardLook() { flushScreen(); }

void SimMachine::keyTaken(uint16_t key) { event({.kind = devices::TraceKind::Key, .key = key}); }

// Called at every keyboard look after a write to the page: most rows were written with what
// they already showed, so the cells are compared before any text is made.
void SimMachine::flushScreen() {
    uint32_t rows = takeDirtyRows();
    if (!tracing_ && config_.screens == nullptr) return;
    bool changed = false;
    for (int row = 0; row < platform::kScreenRows && rows; ++row) {
        if (!(rows & (1u << row))) continue;
        rows &= ~(1u << row);
        const uint8_t* cells = textPage() + row * platform::kScreenColumns * 2;
        uint8_t* last = lastCells_[row];
        if (std::memcmp(cells, last, sizeof lastCells_[row]) == 0) continue;
        changed = true;
        bool attributesChanged = false;
        for (int col = 0; col < platform::kScreenColumns && !attributesChanged; ++col)
            attributesChanged = cells[col * 2 + 1] != last[col * 2 + 1];
        std::memcpy(last, cells, sizeof lastCells_[row]);
        if (!tracing_) continue;
        std::string text = screenRow(row);
        const bool textChanged = text != lastRows_[row];
        // Only the attributes changed: a line only when the trace shows them.
        if (!textChanged && !(config_.traceAttrs && attributesChanged)) continue;
        if (textChanged) lastRows_[row] = text;
        devices::TraceRecord record{.kind = devices::TraceKind::Screen, .row = row, .text = std::move(text)};
        if (config_.traceAttrs) {
            record.attributes.resize(platform::kScreenColumns);
            for (int col = 0; col < platform::kScreenColumns; ++col) record.attributes[col] = char(cells[col * 2 + 1]);
        }
        event(std::move(record));
    }
    if (changed && config_.screens != nullptr) config_.screens->screenShown(nowNs(), textPage());
}

void SimMachine::keepRow(int row) {
    lastRows_[row] = screenRow(row);
    std::memcpy(lastCells_[row], textPage() + row * platform::kScreenColumns * 2, sizeof lastCells_[row]);
}

std::string SimMachine::screenRow(int row) const {
    if (row < 0 || row >= platform::kScreenRows) return std::string();
    const Utf8Glyphs& glyphs = utf8Glyphs();
    const uint8_t* page = textPage() + row * platform::kScreenColumns * 2;
    char text[platform::kScreenColumns * sizeof glyphs.bytes[0]];
    size_t length = 0;
    for (int col = 0; col < platform::kScreenColumns; ++col) {
        const uint8_t c = page[col * 2];
        std::memcpy(text + length, glyphs.bytes[c], sizeof glyphs.bytes[c]);
        length += glyphs.length[c];
    }
    return std::string(text, length);
}

std::string SimMachine::screenText() const {
    std::string text;
    for (int row = 0; row < platform::kScreenRows; ++row) text += screenRow(row) + "\n";
    return text;
}

uint8_t SimMachine::attributeAt(int row, int column) const {
    return textPage()[(row * platform::kScreenColumns + column) * 2 + 1];
}

uint8_t SimMachine::characterAt(int row, int column) const {
    return textPage()[(row * platform::kScreenColumns + column) * 2];
}

std::string SimMachine::traceText() const {
    std::string text;
    for (const devices::TraceRecord& record : trace_) text += traceLine(record) + "\n";
    return text;
}

std::vector<std::string> SimMachine::traceLines() const {
    std::vector<std::string> lines;
    lines.reserve(trace_.size());
    for (const devices::TraceRecord& record : trace_) lines.push_back(traceLine(record));
    return lines;
}

// Asked once, by the card as it is made.
bool SimMachine::wants(devices::TraceKind kind) const {
    if (!tracing_) return false;
    using devices::TraceKind;
    switch (kind) {
    case TraceKind::Reg:
    case TraceKind::Mixer: return config_.traceRegs;
    case TraceKind::Port:
    case TraceKind::Index:
    case TraceKind::Pic:
    case TraceKind::Vector:
    case TraceKind::Move: return config_.traceMachine;
    default: return true;
    }
}

void SimMachine::event(devices::TraceRecord record) {
    if (!tracing_) return;
    record.timeNs = nowNs();
    // An interrupt handler that runs within a counted poll makes lines of its own: its records
    // join no run, and the poll's records after it join none from before.
    const bool handlerInPoll = foldFrom_ != SIZE_MAX && inInterruptHandler();
    if (devices::TraceRecord* last = handlerInPoll ? nullptr : pollRecord(0)) {
        // Into the poll's last record, or across a step's index write into the one before it.
        size_t joined = SIZE_MAX;
        if (foldIntoRun(*last, record)) {
            joined = 0;
        } else if (stepCompanion(last->kind) || stepCompanion(record.kind)) {
            devices::TraceRecord* before = pollRecord(1);
            if (before != nullptr && foldIntoRun(*before, record)) joined = 1;
        }
        if (joined != SIZE_MAX) {
            // Kept and held back: the held copy follows the kept record.
            if (config_.keepTrace && held_.size() > joined) held_[held_.size() - 1 - joined] = *pollRecord(joined);
            return;
        }
    }
    ++records_;
    if (config_.traceStream == nullptr) {
        trace_.push_back(std::move(record));
    } else if (!config_.keepTrace) {
        streamRecord(std::move(record));
    } else {
        streamRecord(devices::TraceRecord(record));
        trace_.push_back(std::move(record));
    }
    if (handlerInPoll) foldFrom_ = records_;
}

// The record back records before the last one made, while it belongs to the running counted
// poll: kept, or held back from the stream; nullptr otherwise.
devices::TraceRecord* SimMachine::pollRecord(size_t back) {
    if (records_ <= foldFrom_ || records_ - foldFrom_ <= back) return nullptr;
    if (config_.keepTrace) return trace_.size() > back ? &trace_[trace_.size() - 1 - back] : nullptr;
    return held_.size() > back ? &held_[held_.size() - 1 - back] : nullptr;
}

// A record goes out once no later record can join it: at once outside a counted poll; within
// one, when the poll ends or the records after it leave no way to join it: the last record may
// be joined, and the one before it across a step's index write.
void SimMachine::streamRecord(devices::TraceRecord&& record) {
    if (foldFrom_ == SIZE_MAX) {
        releaseHeld();
        config_.traceStream->record(record);
    } else {
        held_.push_back(std::move(record));
        while (held_.size() > 2 ||
               (held_.size() == 2 && !stepCompanion(held_[0].kind) && !stepCompanion(held_[1].kind))) {
            config_.traceStream->record(held_.front());
            held_.erase(held_.begin());
        }
    }
    if (traceFlushNs_ == devices::kNever) {
        traceFlushNs_ = nowNs() + 1000000000ull;
        updateNextCheck();
    }
}

void SimMachine::releaseHeld() {
    for (const devices::TraceRecord& record : held_) config_.traceStream->record(record);
    held_.clear();
}

void SimMachine::flushTrace() {
    if (config_.traceStream == nullptr) return;
    if (foldFrom_ == SIZE_MAX) releaseHeld();
    config_.traceStream->flush();
    // A record still held back by its poll is looked at again a second later.
    traceFlushNs_ = !held_.empty() ? nowNs() + 1000000000ull : devices::kNever;
    updateNextCheck();
}

void SimMachine::recordExit(int status) {
    if (!outLine_.empty()) {
        event({.kind = devices::TraceKind::Out, .text = std::move(outLine_)});
        outLine_.clear();
    }
    event({.kind = devices::TraceKind::Exit, .status = status});
    flushTrace();
}

void SimMachine::writeStdout(const char* data, size_t count) {
    stdout_.append(data, count);
    for (size_t i = 0; i < count; ++i) {
        char c = data[i];
        if (c == 7) {
            ++bells_;
            event({.kind = devices::TraceKind::Bell});
        } else if (c == '\n') {
            event({.kind = devices::TraceKind::Out, .text = std::move(outLine_)});
            outLine_.clear();
        } else if (c != '\r') {
            outLine_ += c;
        }
    }
}

void SimMachine::writeStderr(const char* data, size_t count) { stderr_.append(data, count); }

const char* SimMachine::environment(const char* name) {
    auto it = config_.env.find(name);
    return it == config_.env.end() ? nullptr : it->second.c_str();
}

void SimMachine::fileWritten(int handle, const char* data, size_t count) {
    std::string& line = fileLines_[handle];
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            event({.kind = devices::TraceKind::Log, .text = std::move(line)});
            line.clear();
        } else {
            line += data[i];
        }
    }
}

void SimMachine::programInterrupt(int line) { event({.kind = devices::TraceKind::Irq, .line = line}); }

// ---------------------------------------------------------------------------------------------

int runProgram(SimMachine& machine, platform::ProgramMain program, const std::vector<std::string>& arguments) {
    platform::installPc(&machine);
    std::vector<std::string> words;
    words.push_back("TESTMV");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    int status;
    try {
        status = program(int(words.size()), argv.data());
    } catch (const RunEnded& ended) {
        status = ended.status;
    }
    machine.flushScreen();
    machine.recordExit(status);
    return status;
}

}  // namespace sim
