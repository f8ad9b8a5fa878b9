// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated machine's counted polls: a run of steps answered at once, the steps around a
// moment at which anything could change what a step sees made one by one.
#include <algorithm>

#include "devices/adapter_status.h"
#include "devices/cost_model.h"
#include "sim/sim_machine.h"

namespace sim {
namespace {

// The times within one step of a counted poll, from the step's start, by the cost model.
struct PollStepTimes {
    uint64_t index = 0;  // to its index write (a register's)
    uint64_t read = 0;   // to its read (a register's data IN)
    uint64_t test = 0;   // to the end of its read (a step that stops there ends there)
    uint64_t whole = 0;  // the step that goes on, key look included
};

PollStepTimes pollStepTimes(const platform::CountedPoll& poll) {
    using namespace devices::cost;
    PollStepTimes t;
    switch (poll.source) {
    case platform::CountedPoll::Source::Port: t.read = t.test = kPortAccessNs; break;
    case platform::CountedPoll::Source::Register: {
        const uint64_t delay = uint64_t(poll.recoveryInstructions) * kInstructionNs;
        t.index = kFlagChangeNs + kPortAccessNs;
        t.read = t.index + delay + kPortAccessNs;
        t.test = t.read + delay + kFlagChangeNs;
        break;
    }
    case platform::CountedPoll::Source::Flag: break;
    }
    t.whole = t.test + (poll.keyboard == platform::KeyboardLook::Yes ? kBiosCallNs : 0);
    return t;
}

bool pollStopsAt(const platform::CountedPoll& poll, uint16_t value) {
    return ((value & poll.mask) == poll.expected) == (poll.test == platform::CountedPoll::Test::Equal);
}

// Folding is for the records of one counted poll: nothing outside it joins a run. A poll within
// a poll is a handler's: the outer poll's records after it join none of its records.
class FoldScope {
public:
    FoldScope(size_t& foldFrom, const size_t& records) : foldFrom_(foldFrom), records_(records), saved_(foldFrom) {
        foldFrom = records;
    }
    ~FoldScope() { foldFrom_ = saved_ == SIZE_MAX ? SIZE_MAX : records_; }
    FoldScope(const FoldScope&) = delete;
    FoldScope& operator=(const FoldScope&) = delete;

private:
    size_t& foldFrom_;
    const size_t& records_;
    size_t saved_;
};

}  // namespace

platform::PollResult SimMachine::countedPoll(const platform::CountedPoll& poll) {
    if (config_.plainPolls) return PcBoard::countedPoll(poll);
    // Returned whole, not written through a reference: the text writer makes millions of these.
    if (const platform::PollResult answered = statusPollAnswered(poll); answered.steps != 0) {
        if (!held_.empty() && foldFrom_ == SIZE_MAX) releaseHeld();
        return answered;
    }
    platform::PollResult result;
    {
        const FoldScope fold(foldFrom_, records_);
        result = countedPollSteps(poll);
    }
    // No record joins the poll's records now: a streamed trace may have them.
    if (!held_.empty() && foldFrom_ == SIZE_MAX) releaseHeld();
    return result;
}

platform::PollResult SimMachine::countedPollSteps(const platform::CountedPoll& poll) {
    platform::PollResult result;
    while (result.steps < poll.bound) {
        switch (quietPollSteps(poll, result)) {
        case Quiet::Stopped: return result;
        case Quiet::WentOn: break;
        case Quiet::None:
            // Something is due in the next step, or its read cannot be foreseen: it is made.
            if (pollStep(poll, result)) return result;
            break;
        }
    }
    result.stop = platform::PollStop::Bound;
    return result;
}

// The steps from now on that end before anything is due (a device event or the timer's tick,
// a script token, the time limit), with no interrupt waiting to be taken and no key or screen
// row for the key look to find, while their read answers the same: charged at once, the reads'
// trace and the devices left as the steps would leave them. A step that stops on its read is
// answered too.
SimMachine::Quiet SimMachine::quietPollSteps(const platform::CountedPoll& poll, platform::PollResult& result) {
    using Source = platform::CountedPoll::Source;
    const PollStepTimes times = pollStepTimes(poll);
    const uint32_t left = poll.bound - result.steps;
    const uint64_t start = nowNs();
    if (times.whole == 0) {
        // A flag polled with no platform call at all: nothing can set it meanwhile.
        result.value = uint16_t(*poll.flag);
        if (pollStopsAt(poll, result.value)) {
            ++result.steps;
            result.stop = platform::PollStop::Condition;
            return Quiet::Stopped;
        }
        result.steps += left;
        return Quiet::WentOn;
    }
    if (interruptDueInPoll(poll)) return Quiet::None;
    if (poll.keyboard == platform::KeyboardLook::Yes && (keysWaiting() > 0 || screenRowsWritten())) return Quiet::None;
    const uint64_t due = std::min(nextEventNs(), plainChargeBeforeNs_);
    if (due <= start) return Quiet::None;

    // What the next read sees, and until when every read sees the same.
    uint16_t value = 0xFF;
    uint64_t untilNs = devices::kNever;
    devices::CountedRegisterReads* reads = nullptr;  // the device's fast path
    bool unanswered = false;                         // no device decodes the ports
    const uint64_t firstRead = start + times.read;
    switch (poll.source) {
    case Source::Flag: value = uint16_t(*poll.flag); break;  // only a handler sets it
    case Source::Port: {
        const devices::PortDevice* device = portDevice(poll.port);
        if (device == adapterStatusDevice()) {
            value = devices::AdapterStatus::statusAt(firstRead);
            untilNs = devices::AdapterStatus::nextChangeNs(firstRead);
        } else if (device != nullptr) {
            return Quiet::None;
        } else {
            unanswered = true;
        }
        break;
    }
    case Source::Register: {
        uint16_t indexOffset = 0, dataOffset = 0;
        devices::PortDevice* index = portDevice(poll.indexPort, &indexOffset);
        devices::PortDevice* data = portDevice(poll.dataPort, &dataOffset);
        if (index == nullptr && data == nullptr) {  // nothing answers: 0xFF
            unanswered = true;
            break;
        }
        // A device without the fast path (one on a real bus) has its polls made as the loop.
        if (index != data || (reads = index->countedRegisterReads()) == nullptr) return Quiet::None;
        uint8_t answer = 0;
        if (!reads->steadyRegisterRead(indexOffset, dataOffset, poll.index, firstRead, answer, untilNs))
            return Quiet::None;
        value = answer;
        break;
    }
    }

    uint64_t steps = 0;
    uint64_t end = start;
    const bool stops = pollStopsAt(poll, value);
    if (stops) {
        end = start + times.test;
        if (end >= due) return Quiet::None;
        steps = 1;
    } else {
        steps = std::min<uint64_t>(left, (due - 1 - start) / times.whole);
        if (untilNs != devices::kNever) steps = std::min(steps, (untilNs - firstRead + times.whole - 1) / times.whole);
        if (steps == 0) return Quiet::None;
        end = start + steps * times.whole;
    }
    // Each record takes the time of its first access.
    if (reads != nullptr) {
        advanceClockTo(start + times.index);
        reads->repeatIndexWrite(poll.index, times.whole, uint32_t(steps));
        advanceClockTo(firstRead);
        reads->repeatRegisterRead(poll.index, firstRead, times.whole, uint32_t(steps));
    } else if (unanswered && tracing(devices::TraceKind::Port)) {
        if (poll.source == Source::Register) {
            advanceClockTo(start + times.index);
            event({.kind = devices::TraceKind::Port, .write = true, .value = poll.index, .count = uint32_t(steps),
                   .intervalNs = times.whole, .port = poll.indexPort});
        }
        advanceClockTo(firstRead);
        event({.kind = devices::TraceKind::Port, .value = 0xFF, .count = uint32_t(steps), .intervalNs = times.whole,
               .port = poll.source == Source::Register ? poll.dataPort : poll.port});
    }
    advanceClockTo(end);
    quietPollStepsMade(poll);
    result.steps += uint32_t(steps);
    result.value = value;
    if (!stops) return Quiet::WentOn;
    result.stop = platform::PollStop::Condition;
    return Quiet::Stopped;
}

// The text writer's wait before each character, a poll of the adapter status, most of all: when
// it stops before anything is due, the steps are reckoned from the status timing at once, with
// the clock, result and board as the quiet steps leave them (they make no record). Otherwise
// (a result of no steps) nothing is changed and the poll is made as any other.
platform::PollResult SimMachine::statusPollAnswered(const platform::CountedPoll& poll) {
    const platform::PollResult none{};
    if (poll.source != platform::CountedPoll::Source::Port || portDevice(poll.port) != adapterStatusDevice())
        return none;
    if (interruptDueInPoll(poll) || (poll.keyboard == platform::KeyboardLook::Yes && (keysWaiting() > 0 || screenRowsWritten()))) return none;
    const PollStepTimes times = pollStepTimes(poll);
    const uint64_t start = nowNs();
    const uint64_t due = std::min(nextEventNs(), plainChargeBeforeNs_);
    if (due <= start || times.whole == 0) return none;
    uint64_t steps = 0;  // those that went on
    while (steps < poll.bound) {
        const uint64_t stepStart = start + steps * times.whole;
        const uint64_t read = stepStart + times.read;
        const uint8_t value = devices::AdapterStatus::statusAt(read);
        if (pollStopsAt(poll, value)) {
            if (stepStart + times.test >= due) return none;
            advanceClockTo(stepStart + times.test);
            quietPollStepsMade(poll);
            return {uint32_t(steps + 1), platform::PollStop::Condition, value};
        }
        // Every read before the next change sees the same.
        steps += (devices::AdapterStatus::nextChangeNs(read) - read + times.whole - 1) / times.whole;
        if (start + steps * times.whole >= due) return none;
    }
    return none;
}

}  // namespace sim
