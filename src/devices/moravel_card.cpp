// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated Moravel card.
//
// Modelled:
// - Ports (offsets of the card's pair; the bus maps it with a 10-bit ISA decode): the index port
//   at 0, the data port at 1. The index port reads back the last index. After power-on and reset
//   the data port is closed (reads 0xFF, writes lost) until the low byte of the base port the
//   jumpers select is written to the index port.
// - Register access enable 0xFF (bits 1-0 stored; enabled when both are set, off at power-on).
//   While off, registers 0x00-0x5F and 0x80-0x83 read 0xFF and ignore writes; 0xFF itself stays
//   readable and writable.
// - The register file: the table in moravel_registers.h (one row a register: power-on value,
//   stored bits, access enable gate, read and write behaviour). Of note:
//   0x09: bits 1-0 field interrupt enables, bits 5-2 live signal levels, bits 7-6 read 0.
//   0x18: reads back as written; bit 0 drives SCL, bit 1 SDA of the I2C bus (moravel_i2c.h).
//   0x20: bits 7, 5-1 stored, bit 6 reads 0, bit 0 reads the acquisition state (below).
// - 0x80/0x81: index and data of a 256-byte mixer file; 0x82 (bits 3-0) routes the card's
//   interrupt to IRQ 5, 10, 11, 12 (every selected line is driven); 0x83 bit 0 requests it.
// - Video timing (moravel_field_timing.h): the field rate follows the decoder (0x8A): sub-address
//   0x06 bit 4 set = 50 Hz (PAL), clear = 59.94 Hz (NTSC), from the next field on. The field
//   starts latch vertical-sync events (moravel_sync_events.h). Interrupt output = request OR a
//   latch. The live levels of 0x09 are computed from the clock when read.
// - Acquisition (0x20; moravel_acquisition.h): live, a freeze at a field's end, a single frame;
//   while live a moving picture at the acquisition address (0x2A-0x2C), painted lazily.
// - Frame buffer (moravel_frame_buffer.h, with its memory's faults): 1 MB at the megabyte the
//   window register picks (moravel_window.h: the window on the bus and its write masks).
// - Reset (0x84 in the index port, then a read of the index port): registers, access enable,
//   port enable, interrupt state, acquisition and both bus devices back to power-on. The mixer
//   file and the frame buffer keep their contents.
// - Without a video input (fault no-video) the timing generator runs free at the field rate:
//   freezes still complete at field ends, but there are no field interrupts, no picture and
//   bits 3-2 of 0x09 stay 0.
// - Faults (moravel_faults.h by name, moravel_fault_set.h as they act) are kept as they were
//   given: those always in force and the intermittent ones; the set in force is made afresh from
//   them at each edge of an intermittent fault's stretches (an event of the card, so that the
//   machine is there on time).
//   reg-coupled: a write that reaches the first register sets the second register's bit to the
//   written bit, as a disturbed cell (no write of the second register: no freeze request, no
//   trace). i2c-no-ack: the device hears its address but takes nothing (the acknowledge is not
//   driven in any case: see moravel_i2c.h).
// - Counted polls: the card offers the fast path (CountedRegisterReads) for reads through its
//   own index and data port (offsets 0 and 1).
// Not modelled: cropping, scaling, display, overlay, sound output.
#include "devices/moravel_card.h"

#include <algorithm>
#include <vector>

#include "devices/moravel_acquisition.h"
#include "devices/moravel_fault_set.h"
#include "devices/moravel_faults.h"
#include "devices/moravel_field_timing.h"
#include "devices/moravel_frame_buffer.h"
#include "devices/moravel_i2c.h"
#include "devices/moravel_registers.h"
#include "devices/moravel_sync_events.h"
#include "devices/moravel_window.h"
#include "platform/pc.h"

namespace devices {

namespace {

using namespace moravel_registers;
using namespace field_timing;

// Mixer levels at power-on (stereo master and FM at 6/6, the rest 0).
constexpr uint8_t kMixerMaster = 0x22, kMixerFm = 0x26, kMixerPowerOnLevel = 0xCC;

// The decoder's format sub-address and its 50 Hz bit.
constexpr uint8_t kDecoderFormat = 0x06;
constexpr uint8_t kDecoderFormat50Hz = 0x10;

// What a register read is: a read on the bus, a look-ahead at the read a counted poll would make
// (its index write not yet made), or a peek that sees the register without the port enable,
// the access enable or a fault.
enum class Access { Bus, LookAhead, Peek };
// A read's value, and the time until which it answers the same while only time passes.
struct Answer {
    uint8_t value;
    uint64_t untilNs;
};

}  // namespace

struct MoravelCard::State final : MoravelI2cBus::Listener {
    State(Clock& c, IrqLines& i, TraceSink* t, CardJumpers j) : clock(c), irq(i), trace(t), jumpers(j), bus(*this) {
        // A sink whose wishes never change is asked once; any other before each access.
        if (trace != nullptr && trace->wantsFixed()) {
            traceRegs = trace->wants(TraceKind::Reg);
            traceMixer = trace->wants(TraceKind::Mixer);
            traceIndexPort = trace->wants(TraceKind::Index);
        } else {
            askTrace = trace != nullptr;
        }
        indexTraced = traceIndexPort || askTrace;
    }

    Clock& clock;
    IrqLines& irq;
    TraceSink* trace;
    const CardJumpers jumpers;
    bool askTrace = false;  // ask trace->wants() at each access
    bool traceRegs = false, traceMixer = false, traceIndexPort = false;
    bool indexTraced = false;  // the index port's accesses may be traced: traceIndex() decides
    bool eventMoved = true;  // nextEvent() may have moved since the board last asked

    // Faults: those given always in force, the intermittent ones, and the set in force now.
    GivenFaults given;
    FaultSet f;
    uint64_t nextEdgeNs = kNever;  // the earliest edge of an intermittent fault
    // sync() has nothing to do before this time but move the clock (and a noisy line): the end of
    // the synced field, the next intermittent edge, the next late event.
    uint64_t quietEndNs = 0;

    // Register file.
    uint8_t index = 0;
    bool portOpen = false;
    uint8_t accessEnable = 0;
    uint8_t regs[kMainFileSize] = {};
    uint8_t mixerIndex = 0;
    uint8_t mixer[256] = {};
    uint8_t irqSelect = 0;
    uint8_t irqRequest = 0;

    FieldTimeline fields;
    MoravelFrameBuffer frameBuffer{f};
    MoravelAcquisition acquisition{frameBuffer, f, fields, regs};
    MoravelSyncEvents syncEvents{fields, f};
    MoravelWindow window{frameBuffer, f, regs};
    MoravelI2cBus bus;
    bool driven[4] = {false, false, false, false};
    uint64_t lastSyncNs = 0;
    // The field lastSyncNs lies in: its number, start and end (the next one's start); none
    // while syncedFieldEndNs is 0. Reads inside it need no division.
    uint64_t syncedField = 0, syncedFieldStartNs = 0, syncedFieldEndNs = 0;

    // --- time ---
    uint64_t fieldAt(uint64_t t) const { return fields.fieldAt(t); }
    uint64_t fieldStart(uint64_t n) const { return fields.fieldStart(n); }
    bool liveAt(uint64_t t) const { return acquisition.liveAt(t, syncedField, syncedFieldEndNs); }
    void setFieldRate(uint64_t num, uint64_t den) {
        if (!fields.setPeriod(num, den, lastSyncNs)) return;
        eventMoved = true;
        forgetSyncedField();  // the fields are counted afresh
    }
    void updateFieldRate() {
        bool pal = bus.deviceRegister(MoravelI2cBus::kDecoder, kDecoderFormat) & kDecoderFormat50Hz;
        if (pal)
            setFieldRate(kPalNum, kPalDen);
        else
            setFieldRate(kNtscNum, kNtscDen);
    }

    // Brings the time-driven state up to now: field events, freeze completion, interrupt lines.
    // At every access, so the common case comes first: within the field of the last sync nothing
    // time-driven can happen (a freeze and a vertical-sync latch both wait for a field start), nor
    // can the interrupt output change, unless the other device on a noisy line pulses it, an
    // intermittent fault changes or a late event arrives (quietEndNs stops short of both).
    void sync(uint64_t now) {
        if (now > lastSyncNs && now < quietEndNs) {
            lastSyncNs = now;
            if (f.irqNoisy) updateIrq();
            return;
        }
        // The time before an intermittent edge passes with the faults as they were.
        while (nextEdgeNs <= now) {
            const uint64_t edge = nextEdgeNs;
            syncAcrossFields(edge);
            applyIntermittents(edge);
        }
        syncAcrossFields(now);
    }
    void syncAcrossFields(uint64_t now) {
        if (now < lastSyncNs) now = lastSyncNs;
        if (now > lastSyncNs) {
            uint64_t f0 = fieldAt(lastSyncNs), f1 = fieldAt(now);
            if (syncEvents.pass(f0, f1, now, regs[kSyncControl])) eventMoved = true;
            acquisition.reach(now);
            lastSyncNs = now;
            syncedField = f1;
            syncedFieldStartNs = fieldStart(f1);
            syncedFieldEndNs = fieldStart(f1 + 1);
        }
        updateIrq();
        quietEndNs = std::min(syncedFieldEndNs, nextEdgeNs);
        quietEndNs = std::min(quietEndNs, syncEvents.nextArrivalNs());
    }
    void syncNow() { sync(clock.nowNs()); }
    // The field count starts afresh (a new field rate, the card's reset): the next sync recounts.
    void forgetSyncedField() {
        syncedFieldEndNs = 0;
        quietEndNs = 0;
    }

    void updateIrq() {
        const bool out = !f.absent && ((irqRequest & 1) || syncEvents.latched());  // a card away drives nothing
        for (int k = 0; k < 4; ++k) {
            bool level = out && (irqSelect & (1 << k)) && !(f.irqDead & (1 << k));
            if (f.irqNoisy & (1 << k)) level = level || noiseLevel(lastSyncNs);
            if (level != driven[k]) {
                driven[k] = level;
                irq.setIrqLine(kCardIrqLines[k], level);
            }
        }
    }

    // --- intermittent faults ---
    void rebuildFaults() {
        given.inForce(f);
        bus.setDeaf(MoravelI2cBus::kDecoder, f.decoderDeaf);
        bus.setDeaf(MoravelI2cBus::kColour, f.colourDeaf);
    }
    // At an edge (or when a fault is added): each intermittent fault's state at t, the faults in
    // force made afresh, and the lines driven by them.
    void applyIntermittents(uint64_t t) {
        nextEdgeNs = given.settle(t);
        rebuildFaults();
        eventMoved = true;
        updateIrq();
    }

    uint64_t nextEvent() const {
        uint64_t next = std::min(nextEdgeNs, syncEvents.nextLatchNs(lastSyncNs, regs[kSyncControl]));
        if (f.irqNoisy) {
            uint64_t t = nextNoiseEdge(lastSyncNs);
            if (t < next) next = t;
        }
        return next;
    }

    void writeSyncControl(uint8_t value) {
        uint8_t enables = value & kSyncEnableMask;
        eventMoved = true;
        syncEvents.enablesWritten(enables);
        regs[kSyncControl] = enables;
        updateIrq();
    }

    uint8_t syncLevels(uint64_t t) const {
        uint8_t v = 0;
        if (!f.noVideo) {
            uint64_t n = syncedField, start = syncedFieldStartNs;
            if (t < start || t >= syncedFieldEndNs) {
                n = fieldAt(t);
                start = fieldStart(n);
            }
            v = videoSyncLevels(n, start, t);
        }
        return uint8_t(v | vgaSyncLevels(t));
    }

    // --- register file ---
    bool accessOn() const { return f.accessEnableIgnored || accessEnable == kAccessEnabled; }
    static bool gatedByEnable(uint8_t i) { return registerAt(i).gated; }

    // What the card answers for register i, faults aside; false for an index that is no register.
    bool registerValue(uint8_t i, uint64_t now, uint8_t& value) const {
        switch (registerAt(i).read) {
        case Read::None: return false;
        case Read::Stored: value = regs[i]; return true;
        case Read::PortLow: value = jumpers.portLow; return true;
        case Read::SyncLevels: value = uint8_t(regs[i] | syncLevels(now)); return true;
        case Read::Acquisition: value = uint8_t(regs[i] | (liveAt(now) ? kAcqLive : 0)); return true;
        case Read::MixerIndex: value = mixerIndex; return true;
        case Read::MixerData: value = mixer[mixerIndex]; return true;
        case Read::IrqSelect: value = irqSelect; return true;
        case Read::IrqRequest: value = irqRequest; return true;
        case Read::AccessEnable: value = accessEnable; return true;
        }
        return false;
    }

    // The one answer to a read of register i at t. Until: the faults in force change at the next
    // intermittent edge, 0x20's live bit at a pending freeze, 0x09's levels at any time.
    Answer answer(uint8_t i, uint64_t t, Access access) const {
        Answer a{0xFF, nextEdgeNs};
        const Read kind = registerAt(i).read;
        if (kind == Read::SyncLevels) {
            a.untilNs = t;
        } else if (kind == Read::Acquisition) {
            const uint64_t freezeNs = acquisition.freezeNs();  // kNever when none is pending
            if (freezeNs > t) a.untilNs = std::min(a.untilNs, freezeNs);
        }
        if (access == Access::Peek) {
            registerValue(i, t, a.value);
            return a;
        }
        const bool opened = portOpen || (access == Access::LookAhead && i == jumpers.portLow);
        if (!opened || !(accessOn() || !gatedByEnable(i)) || !registerValue(i, t, a.value)) return a;
        // The faults that act on a read: stuck bits of the mixer register behind 0x81, then of
        // the register itself (access-enable-ignored acts in accessOn).
        if (i == kMixerData) a.value = uint8_t((a.value & ~f.mixerForce0[mixerIndex]) | f.mixerForce1[mixerIndex]);
        a.value = uint8_t((a.value & ~f.regForce0[i]) | f.regForce1[i]);
        return a;
    }

    uint8_t readData() {
        const uint8_t i = index;
        const uint8_t value = answer(i, lastSyncNs, Access::Bus).value;
        if (i == kMixerData)
            traceAccess(TraceKind::Mixer, false, mixerIndex, value);
        else
            traceAccess(TraceKind::Reg, false, i, value);
        return value;
    }

    void writeData(uint8_t value) {
        uint8_t i = index;
        if (i == kMixerData)
            traceAccess(TraceKind::Mixer, true, mixerIndex, value);
        else
            traceAccess(TraceKind::Reg, true, i, value);
        if (!portOpen) return;
        if (gatedByEnable(i) && !accessOn()) return;
        storeData(i, value);
        for (const Coupling& c : f.couplings)
            if (c.index == i) setCell(c.victimIndex, c.victimBit, (value >> c.bit) & 1);
    }

    // A write that reached register i.
    void storeData(uint8_t i, uint8_t value) {
        const Register& r = registerAt(i);
        switch (r.write) {
        case Write::None: break;
        case Write::Stored: regs[i] = value & r.writable; break;
        case Write::SyncControl: writeSyncControl(value); break;
        case Write::Acquisition:
            regs[i] = value & kAcqStored;
            acquisition.control(value, lastSyncNs);
            break;
        case Write::I2cLines:
            regs[i] = value & r.writable;
            bus.setLines(value & kI2cScl, value & kI2cSda);
            break;
        case Write::AcquisitionAddress:
            acquisition.paintIfLive(lastSyncNs);  // the old address got the picture up to now
            regs[i] = value & r.writable;
            break;
        case Write::MixerIndex: mixerIndex = value; break;
        case Write::MixerData: mixer[mixerIndex] = value; break;
        case Write::IrqSelect:
            irqSelect = value & r.writable;
            updateIrq();
            break;
        case Write::IrqRequest:
            irqRequest = value & r.writable;
            updateIrq();
            break;
        case Write::AccessEnable: accessEnable = value & r.writable; break;
        }
    }
    // The bits register i holds now, as a write left them.
    uint8_t storedValue(uint8_t i) const {
        switch (registerAt(i).write) {
        case Write::MixerIndex: return mixerIndex;
        case Write::MixerData: return mixer[mixerIndex];
        case Write::IrqSelect: return irqSelect;
        case Write::IrqRequest: return irqRequest;
        case Write::AccessEnable: return accessEnable;
        default: return i < kMainFileSize ? regs[i] : 0;
        }
    }

    // reg-coupled: one cell of a register takes level, as a disturbed cell does: only a bit the
    // register stores, with what that cell drives (the enables, the I2C lines, the routing), and
    // without a write of the register (0x20's live bit, say, is no cell).
    void setCell(uint8_t i, unsigned bit, bool level) {
        const uint8_t m = uint8_t(1u << bit);
        const uint8_t v = storedValue(i);
        const uint8_t with = uint8_t(level ? v | m : v & ~m);
        if (registerAt(i).write == Write::Acquisition) {
            regs[i] = with & kAcqStored;
        } else {
            storeData(i, with);
        }
    }

    void traceAccess(TraceKind kind, bool write, uint8_t i, uint8_t value) {
        if (!(kind == TraceKind::Mixer ? traceMixer : traceRegs) && !(askTrace && trace->wants(kind))) return;
        trace->event({.kind = kind, .write = write, .index = i, .value = value});
    }
    // The index port: what was written to it, or what it answered.
    void traceIndex(bool write, uint8_t value, uint32_t count = 1, uint64_t intervalNs = 0) {
        if (!traceIndexPort && !(askTrace && trace->wants(TraceKind::Index))) return;
        trace->event({.kind = TraceKind::Index, .write = write, .value = value, .count = count, .intervalNs = intervalNs});
    }

    void busWrite(uint8_t device, uint8_t subaddress, uint8_t value) override {
        if (trace != nullptr)
            trace->event({.kind = TraceKind::I2c, .device = device, .index = subaddress, .value = value});
        if (device == MoravelI2cBus::kDecoder && (subaddress & 0x0F) == kDecoderFormat) updateFieldRate();
    }
    void busBad(const char* what) override {
        if (trace != nullptr) trace->event({.kind = TraceKind::I2cBad, .text = what});
    }

    // The card's reset: live acquisition has painted up to now, then everything starts afresh.
    void resetCard() {
        acquisition.paintIfLive(lastSyncNs);
        powerOn();
    }
    void powerOn() {
        eventMoved = true;
        forgetSyncedField();
        syncEvents.reset();
        index = 0;
        portOpen = false;
        accessEnable = 0;
        for (int i = 0; i < kMainFileSize; ++i) regs[i] = registerAt(uint8_t(i)).powerOn & registerAt(uint8_t(i)).writable;
        mixerIndex = 0;
        irqSelect = 0;
        irqRequest = 0;
        acquisition.reset();
        bus.reset();
        updateFieldRate();
        updateIrq();
    }
};

MoravelCard::MoravelCard(Clock& clock, IrqLines& irq, TraceSink* trace, CardJumpers jumpers)
    : s_(std::make_unique<State>(clock, irq, trace, jumpers)) {
    s_->lastSyncNs = clock.nowNs();
    s_->mixer[kMixerMaster] = kMixerPowerOnLevel;
    s_->mixer[kMixerFm] = kMixerPowerOnLevel;
    s_->powerOn();
}

MoravelCard::~MoravelCard() = default;

void MoravelCard::reset() {
    s_->syncNow();
    s_->resetCard();
}

bool MoravelCard::answers() const { return !s_->f.absent; }

uint8_t MoravelCard::readPort(uint16_t offset) {
    uint8_t value = 0xFF;
    readPortAt(offset, s_->clock.nowNs(), value);
    return value;
}

void MoravelCard::writePort(uint16_t offset, uint8_t value) { writePortAt(offset, value, s_->clock.nowNs()); }

bool MoravelCard::readPortAt(uint16_t offset, uint64_t nowNs, uint8_t& value) {
    State& s = *s_;
    if (offset > kDataOffset) return false;
    s.sync(nowNs);  // an intermittent absent card may come or go with the time
    if (s.f.absent) return false;
    if (offset == kIndexOffset) {
        value = s.f.indexDead ? 0xFF : s.index;
        if (s.indexTraced) s.traceIndex(false, value);
        if (s.index == kResetIndex) s.resetCard();
    } else {
        value = s.readData();
    }
    return true;
}

bool MoravelCard::writePortAt(uint16_t offset, uint8_t value, uint64_t nowNs) {
    State& s = *s_;
    if (offset > kDataOffset) return false;
    s.sync(nowNs);  // an intermittent absent card may come or go with the time
    if (s.f.absent) return false;
    if (offset == kIndexOffset) {
        if (s.indexTraced) s.traceIndex(true, value);
        s.index = value;
        if (value == s.jumpers.portLow) s.portOpen = true;
    } else {
        s.writeData(value);
    }
    return true;
}

bool MoravelCard::takeEventMoved() {
    const bool moved = s_->eventMoved;
    s_->eventMoved = false;
    return moved;
}

uint64_t MoravelCard::nextEventNs() const {
    const State& s = *s_;
    if (!s.f.absent) return s.nextEvent();
    // Away, the card waits for its return (an intermittent absent card); a noisy line's other
    // device goes on.
    uint64_t next = s.nextEdgeNs;
    if (s.f.irqNoisy) next = std::min(next, nextNoiseEdge(s.lastSyncNs));
    return next;
}

void MoravelCard::advanceTo(uint64_t nowNs) { s_->sync(nowNs); }

bool MoravelCard::claimsAddress(uint32_t address) const { return s_->window.claims(address); }

uint32_t MoravelCard::claimEnd(uint32_t) const { return s_->window.claimEnd(); }

void MoravelCard::readMemory(uint32_t address, uint8_t* data, uint32_t count) {
    s_->syncNow();
    s_->acquisition.paintIfLive(s_->lastSyncNs);
    s_->window.read(address, data, count, s_->lastSyncNs);
}

void MoravelCard::writeMemory(uint32_t address, const uint8_t* data, uint32_t count) {
    s_->syncNow();
    s_->acquisition.paintIfLive(s_->lastSyncNs);
    s_->window.write(address, data, count, s_->lastSyncNs);
}

// The reads change nothing but the index, the port enable (both the same after the first) and the
// card's time; only register 0x20's live bit and 0x09's levels follow the clock, a freeze ends
// only at a field start, and the faults in force change only at an intermittent fault's edge.
bool MoravelCard::steadyRegisterRead(uint16_t indexOffset, uint16_t dataOffset, uint8_t index, uint64_t atNs,
                                     uint8_t& value, uint64_t& untilNs) const {
    const State& s = *s_;
    if (s.f.absent || index == kSyncControl) return false;
    if (indexOffset != kIndexOffset || dataOffset != kDataOffset) return false;
    if (atNs < s.lastSyncNs) atNs = s.lastSyncNs;
    if (atNs >= s.nextEdgeNs) return false;  // the faults of the read are not those of now
    const Answer a = s.answer(index, atNs, Access::LookAhead);
    value = a.value;
    untilNs = a.untilNs;
    return true;
}

void MoravelCard::repeatIndexWrite(uint8_t index, uint64_t intervalNs, uint32_t count) {
    State& s = *s_;
    if (count == 0 || s.f.absent || !s.indexTraced) return;
    s.traceIndex(true, index, count, intervalNs);
}

void MoravelCard::repeatRegisterRead(uint8_t index, uint64_t firstNs, uint64_t intervalNs, uint32_t count) {
    State& s = *s_;
    if (count == 0 || s.f.absent) return;
    s.sync(firstNs + uint64_t(count - 1) * intervalNs);  // the time of the last read
    s.index = index;
    if (index == s.jumpers.portLow) s.portOpen = true;
    const uint8_t value = s.answer(index, s.lastSyncNs, Access::Bus).value;
    const bool mixer = index == kMixerData;
    const TraceKind kind = mixer ? TraceKind::Mixer : TraceKind::Reg;
    if (s.trace == nullptr || !s.trace->wants(kind)) return;
    s.trace->event({.kind = kind, .index = mixer ? s.mixerIndex : index, .value = value, .count = count,
                    .intervalNs = intervalNs});
}

uint8_t MoravelCard::peekRegister(uint8_t index) const {
    const uint64_t now = s_->clock.nowNs();
    return s_->answer(index, now < s_->lastSyncNs ? s_->lastSyncNs : now, Access::Peek).value;
}

uint8_t MoravelCard::peekMixer(uint8_t index) const { return s_->mixer[index]; }

uint8_t MoravelCard::peekBusDevice(uint8_t address, uint8_t subaddress) const {
    return s_->bus.deviceRegister(address, subaddress);
}

uint16_t MoravelCard::peekFrameBufferWord(uint32_t byteOffset) const { return s_->frameBuffer.peekWord(byteOffset); }

bool MoravelCard::acquisitionFrozen() const {
    uint64_t now = s_->clock.nowNs();
    return !s_->liveAt(now < s_->lastSyncNs ? s_->lastSyncNs : now);
}

// --- faults ---

bool MoravelCard::addFault(const std::string& name, std::string* error) {
    CardFault fault;
    if (!parseCardFault(name, fault, error)) return false;
    addFault(fault);
    return true;
}

void MoravelCard::addFault(const CardFault& fault) {
    State& s = *s_;
    s.syncNow();
    // The write times are kept from the first decay fault on, in force or not.
    if (s.given.add(fault).kind == CardFault::Kind::FrameBufferDecay) s.frameBuffer.keepWriteTimes();
    s.applyIntermittents(s.lastSyncNs);
    s.forgetSyncedField();
}

// --- serving the card to another process ---

void MoravelCard::placeFrameBuffer(uint8_t* storage) { s_->frameBuffer.placeIn(storage); }

// Asked once a state the card shows another process, not on the machines' paths: the faults
// given, in force or not, are looked through each time.
bool MoravelCard::windowReadsStored() const {
    const State& s = *s_;
    return !s.f.absent && !(s.acquisition.live() && !s.f.noVideo) && !s.given.anyFrameBufferFault();
}

uint64_t MoravelCard::freezeTakesEffectNs() const {
    const State& s = *s_;
    return s.acquisition.freezeNs();
}

}  // namespace devices
