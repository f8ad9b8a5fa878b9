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
//   0x06 bit 4 set = 50 Hz (PAL), clear = 59.94 Hz (NTSC), from the next field on. At each field
//   start whose enable bit is set (0x09 bit 0 even, bit 1 odd) the card latches a vertical-sync
//   event; writing the enable bit as 0 clears that field's latch. Interrupt output = request OR
//   a latch. The live levels of 0x09 are computed from the clock when read.
// - Acquisition (0x20): bit 0 written 1 = live; written 0 = freeze at the end of the current
//   field; bits 0 and 1 written 1 = capture one frame: stay live to the end of the current field
//   and the two fields after it, then freeze. A second freeze request never delays one pending.
//   While live the card keeps writing a 32 x 8 pixel moving grey picture (line pitch 1024
//   bytes, chroma 0) at the acquisition address (0x2A-0x2C, 20 bits, a byte offset). It is
//   painted lazily: whenever the frame buffer is reached or the acquisition state changes,
//   with the picture of the field in progress (or of the last field before the freeze).
// - Frame buffer (moravel_frame_buffer.h, with its memory's faults): 1 MB at megabyte
//   (0x06 & 0x0F) of the physical address space, decoded whatever the access enable. With 0x01
//   bit 4 set a bus write changes only the luma bits of 0x07 and the chroma bits of 0x08;
//   acquisition writes are not masked.
// - Reset (0x84 in the index port, then a read of the index port): registers, access enable,
//   port enable, interrupt state, acquisition and both bus devices back to power-on. The mixer
//   file and the frame buffer keep their contents.
// - Without a video input (fault no-video) the timing generator runs free at the field rate:
//   freezes still complete at field ends, but there are no field interrupts, no picture and
//   bits 3-2 of 0x09 stay 0.
// - Faults (moravel_faults.h by name, moravel_fault_set.h as they act) are kept as one set always
//   in force and one set for each intermittent fault; the faults in force are their union, made
//   afresh at each edge of an intermittent fault's stretches (an event of the card, so that the
//   machine is there on time).
//   reg-coupled: a write that reaches the first register sets the second register's bit to the
//   written bit, as a disturbed cell (no write of the second register: no freeze request, no
//   trace). irq-late: a field's vertical-sync event reaches the latch that long after the
//   field's start, if its enable bit is set then and has stayed set since the field started
//   (clearing it drops the events on their way). Across a change of field rate the events on
//   their way keep their times. i2c-no-ack: the device hears its address but takes nothing (the
//   acknowledge is not driven in any case: see moravel_i2c.h).
// - Counted polls: the card offers the fast path (CountedRegisterReads) for reads through its
//   own index and data port (offsets 0 and 1).
// Not modelled: cropping, scaling, display, overlay, sound output.
#include "devices/moravel_card.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "devices/moravel_fault_set.h"
#include "devices/moravel_faults.h"
#include "devices/moravel_field_timing.h"
#include "devices/moravel_frame_buffer.h"
#include "devices/moravel_i2c.h"
#include "devices/moravel_registers.h"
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

constexpr uint32_t kFrameBufferSize = MoravelFrameBuffer::kSize;
constexpr uint64_t kNoField = UINT64_MAX;
constexpr uint64_t kNsPerMs = 1'000'000;

// A vertical-sync event on its way to the latch (irq-late).
struct LateEvent {
    uint64_t atNs;
    int parity;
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

    // Faults: those always in force, the intermittent ones, and the union of those in force now.
    FaultSet always;
    std::vector<Intermittent> intermittents;
    FaultSet f;
    uint64_t nextEdgeNs = kNever;  // the earliest edge of an intermittent fault
    // irq-late: the events on their way, oldest first.
    std::deque<LateEvent> lateEvents;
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
    bool latch[2] = {false, false};  // vertical-sync event of the even / odd field

    // Acquisition.
    bool live = true;
    uint64_t freezeField = kNoField;  // acquisition stops at this field's start
    bool singleFramePending = false;
    uint64_t lastPaintNs = 0;
    bool painted = false;

    FieldTimeline fields;
    MoravelFrameBuffer frameBuffer{f};
    MoravelI2cBus bus;
    bool driven[4] = {false, false, false, false};
    uint64_t lastSyncNs = 0;
    // The field lastSyncNs lies in: its number, start and end (the next one's start); none
    // while syncedFieldEndNs is 0. Reads inside it need no division.
    uint64_t syncedField = 0, syncedFieldStartNs = 0, syncedFieldEndNs = 0;

    // --- time ---
    uint64_t fieldAt(uint64_t t) const { return fields.fieldAt(t); }
    uint64_t fieldStart(uint64_t n) const { return fields.fieldStart(n); }
    bool liveAt(uint64_t t) const {
        if (!live || freezeField == kNoField) return live;
        if (freezeField > syncedField && t < syncedFieldEndNs) return true;  // its field has not begun
        return fieldStart(freezeField) > t;
    }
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
            if (!lateEvents.empty() || f.irqLateNs != 0) {
                lateFieldEvents(f0, f1, now);
            } else if (f1 > f0 && !f.noVideo) {
                for (int p = 0; p < 2; ++p) {
                    bool fieldOfParity = (f1 - f0 >= 2) || int(f1 & 1) == p;
                    if (fieldOfParity) latchEvent(p);
                }
            }
            if (live && freezeField != kNoField && fieldStart(freezeField) <= now) {
                paint(freezeField - 1, fieldStart(freezeField));
                live = false;
                freezeField = kNoField;
                singleFramePending = false;
            }
            lastSyncNs = now;
            syncedField = f1;
            syncedFieldStartNs = fieldStart(f1);
            syncedFieldEndNs = fieldStart(f1 + 1);
        }
        updateIrq();
        quietEndNs = std::min(syncedFieldEndNs, nextEdgeNs);
        if (!lateEvents.empty()) quietEndNs = std::min(quietEndNs, lateEvents.front().atNs);
    }
    void syncNow() { sync(clock.nowNs()); }
    // The field count starts afresh (a new field rate, the card's reset): the next sync recounts.
    void forgetSyncedField() {
        syncedFieldEndNs = 0;
        quietEndNs = 0;
    }

    // A vertical-sync event of a field of parity p reaches the latch.
    void latchEvent(int p) {
        if ((regs[kSyncControl] & (kSyncEnableEven << p)) && !latch[p]) {
            latch[p] = true;
            eventMoved = true;
        }
    }
    // irq-late: the events that arrived by now, and the fields started since the last sync
    // (f0 + 1 to f1) sent on their way, each with its enable bit as it is at the field's start.
    void lateFieldEvents(uint64_t f0, uint64_t f1, uint64_t now) {
        while (!lateEvents.empty() && lateEvents.front().atNs <= now) {
            latchEvent(lateEvents.front().parity);
            lateEvents.pop_front();
        }
        if (f1 <= f0 || f.noVideo) return;
        // More fields than any delay covers (10 s is some 600 fields): the older ones have arrived.
        constexpr uint64_t kFieldsOnTheWay = 1024;
        uint64_t first = f0 + 1;
        if (f1 - f0 > kFieldsOnTheWay) {
            first = f1 - kFieldsOnTheWay + 1;
            latchEvent(0);
            latchEvent(1);
        }
        for (uint64_t n = first; n <= f1; ++n) {
            const int p = int(n & 1);
            if (!(regs[kSyncControl] & (kSyncEnableEven << p))) continue;
            const uint64_t at = fieldStart(n) + f.irqLateNs;
            if (at <= now) {
                latchEvent(p);
                continue;
            }
            auto place = lateEvents.end();  // in time order (a shorter delay may follow a longer one)
            while (place != lateEvents.begin() && std::prev(place)->atNs > at) --place;
            lateEvents.insert(place, LateEvent{at, p});
        }
    }

    void updateIrq() {
        const bool out = !f.absent && ((irqRequest & 1) || latch[0] || latch[1]);  // a card away drives nothing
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
        f = always;
        for (const Intermittent& i : intermittents)
            if (i.inForce) f.merge(i.faults);
        bus.setDeaf(MoravelI2cBus::kDecoder, f.decoderDeaf);
        bus.setDeaf(MoravelI2cBus::kColour, f.colourDeaf);
    }
    // At an edge (or when a fault is added): each intermittent fault's state at t, the faults in
    // force made afresh, and the lines driven by them.
    void applyIntermittents(uint64_t t) {
        nextEdgeNs = kNever;
        for (Intermittent& i : intermittents) {
            if (i.nextEdgeNs <= t || i.nextEdgeNs == kNever) i.settle(t);
            nextEdgeNs = std::min(nextEdgeNs, i.nextEdgeNs);
        }
        rebuildFaults();
        eventMoved = true;
        updateIrq();
    }

    uint64_t nextEvent() const {
        uint64_t next = nextEdgeNs;
        const uint64_t field = fieldAt(lastSyncNs);
        for (int p = 0; p < 2; ++p) {
            if (!(regs[kSyncControl] & (kSyncEnableEven << p)) || latch[p]) continue;
            for (const LateEvent& e : lateEvents) {
                if (e.parity != p) continue;
                next = std::min(next, e.atNs);
                break;
            }
            if (f.noVideo) continue;
            uint64_t n = (int((field + 1) & 1) == p) ? field + 1 : field + 2;
            uint64_t t = fieldStart(n) + f.irqLateNs;
            if (t < next) next = t;
        }
        if (f.irqNoisy) {
            uint64_t t = nextNoiseEdge(lastSyncNs);
            if (t < next) next = t;
        }
        return next;
    }

    // --- acquisition ---
    uint32_t acquisitionAddress() const {
        return (uint32_t(regs[kAcquisitionAddress0]) | uint32_t(regs[kAcquisitionAddress1]) << 8 |
                uint32_t(regs[kAcquisitionAddress2] & 0x0F) << 16) & ~1u;
    }
    // The picture of one field at the acquisition address.
    void paint(uint64_t field, uint64_t atNs) {
        lastPaintNs = atNs;
        painted = true;
        if (f.noVideo) return;
        frameBuffer.paintPicture(acquisitionAddress(), field, atNs);
    }
    // Live acquisition has written over the frame buffer since the last look.
    void paintIfLive() {
        if (!live) return;
        if (painted && lastPaintNs == lastSyncNs) return;
        paint(fieldAt(lastSyncNs), lastSyncNs);
    }

    void writeAcquisitionControl(uint8_t value) {
        paintIfLive();
        regs[kAcquisitionControl] = value & kAcqStored;
        uint64_t current = fieldAt(lastSyncNs);
        if (value & kAcqLive) {
            bool single = value & kAcqSingleFrame;
            if (single && live && singleFramePending) return;  // the capture already runs
            live = true;
            freezeField = kNoField;
            singleFramePending = false;
            if (single && !f.noFreeze && !f.noSingleFrame) {
                freezeField = current + 3;
                singleFramePending = true;
            }
        } else if (live && !f.noFreeze) {
            if (freezeField == kNoField || freezeField > current + 1) freezeField = current + 1;
        }
    }

    void writeSyncControl(uint8_t value) {
        uint8_t enables = value & kSyncEnableMask;
        eventMoved = true;
        for (int p = 0; p < 2; ++p)
            if (!(enables & (kSyncEnableEven << p))) latch[p] = false;
        // A late event whose enable bit is cleared on its way is lost.
        for (auto e = lateEvents.begin(); e != lateEvents.end();)
            e = (enables & (kSyncEnableEven << e->parity)) ? std::next(e) : lateEvents.erase(e);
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

    uint8_t readData() {
        uint8_t i = index;
        uint8_t value = 0xFF;
        bool open = portOpen && (accessOn() || !gatedByEnable(i));
        if (open && registerValue(i, lastSyncNs, value)) {
            if (i == kMixerData) {
                value = uint8_t((value & ~f.mixerForce0[mixerIndex]) | f.mixerForce1[mixerIndex]);
            }
            value = uint8_t((value & ~f.regForce0[i]) | f.regForce1[i]);
        }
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
        case Write::Acquisition: writeAcquisitionControl(value); break;
        case Write::I2cLines:
            regs[i] = value & r.writable;
            bus.setLines(value & kI2cScl, value & kI2cSda);
            break;
        case Write::AcquisitionAddress:
            paintIfLive();  // the old address got the picture up to now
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

    // A read of register i through the port pair at time t, as readData answers it after the
    // index write (which opens the port when it is the jumpers' port low byte).
    uint8_t pairReadAnswer(uint8_t i, uint64_t t) const {
        uint8_t value = 0xFF;
        const bool opened = portOpen || i == jumpers.portLow;
        if (opened && (accessOn() || !gatedByEnable(i)) && registerValue(i, t, value)) {
            if (i == kMixerData) value = uint8_t((value & ~f.mixerForce0[mixerIndex]) | f.mixerForce1[mixerIndex]);
            value = uint8_t((value & ~f.regForce0[i]) | f.regForce1[i]);
        }
        return value;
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
        paintIfLive();
        powerOn();
    }
    void powerOn() {
        eventMoved = true;
        forgetSyncedField();
        lateEvents.clear();
        index = 0;
        portOpen = false;
        accessEnable = 0;
        for (int i = 0; i < kMainFileSize; ++i) regs[i] = registerAt(uint8_t(i)).powerOn & registerAt(uint8_t(i)).writable;
        mixerIndex = 0;
        irqSelect = 0;
        irqRequest = 0;
        latch[0] = latch[1] = false;
        live = true;
        freezeField = kNoField;
        singleFramePending = false;
        bus.reset();
        updateFieldRate();
        updateIrq();
    }

    uint8_t windowMegabyte() const { return regs[kFrameBufferWindow] & 0x0F; }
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

bool MoravelCard::claimsAddress(uint32_t address) const {
    if (s_->f.absent || address >= 0x1000000) return false;
    uint8_t m = s_->windowMegabyte();
    return (address >> 20) == m && !(s_->f.windowDead & (1u << m));
}

uint32_t MoravelCard::claimEnd(uint32_t address) const {
    (void)address;
    return (uint32_t(s_->windowMegabyte()) + 1) << 20;
}

// Both bulk accesses decide the window once per run of addresses inside it.
void MoravelCard::readMemory(uint32_t address, uint8_t* data, uint32_t count) {
    s_->syncNow();
    s_->paintIfLive();
    for (uint32_t i = 0; i < count;) {
        uint32_t a = address + i;
        if (a < address || !claimsAddress(a)) {
            data[i++] = 0xFF;
            continue;
        }
        uint32_t span = std::min(count - i, claimEnd(a) - a);
        s_->frameBuffer.read(a & (kFrameBufferSize - 1), &data[i], span, s_->lastSyncNs);
        i += span;
    }
}

void MoravelCard::writeMemory(uint32_t address, const uint8_t* data, uint32_t count) {
    s_->syncNow();
    s_->paintIfLive();
    // The write masks are the same for the whole access.
    uint8_t laneMask[2] = {0xFF, 0xFF};
    if (s_->regs[kWriteMaskControl] & kWriteMasksOn) {
        laneMask[0] = s_->regs[kLumaWriteMask];
        laneMask[1] = s_->regs[kChromaWriteMask];
    }
    for (uint32_t i = 0; i < count;) {
        uint32_t a = address + i;
        if (a < address || !claimsAddress(a)) {
            ++i;
            continue;
        }
        uint32_t span = std::min(count - i, claimEnd(a) - a);
        s_->frameBuffer.write(a & (kFrameBufferSize - 1), &data[i], span, laneMask, s_->lastSyncNs);
        i += span;
    }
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
    value = s.pairReadAnswer(index, atNs);
    untilNs = s.nextEdgeNs;
    if (index == kAcquisitionControl && s.live && s.freezeField != kNoField) {
        const uint64_t freezeNs = s.fieldStart(s.freezeField);
        if (freezeNs > atNs) untilNs = std::min(untilNs, freezeNs);
    }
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
    const uint8_t value = s.pairReadAnswer(index, s.lastSyncNs);
    const bool mixer = index == kMixerData;
    const TraceKind kind = mixer ? TraceKind::Mixer : TraceKind::Reg;
    if (s.trace == nullptr || !s.trace->wants(kind)) return;
    s.trace->event({.kind = kind, .index = mixer ? s.mixerIndex : index, .value = value, .count = count,
                    .intervalNs = intervalNs});
}

uint8_t MoravelCard::peekRegister(uint8_t index) const {
    uint8_t value = 0xFF;
    s_->registerValue(index, s_->clock.nowNs() < s_->lastSyncNs ? s_->lastSyncNs : s_->clock.nowNs(), value);
    return value;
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
    State& s = *s_;
    s.syncNow();
    CardFault added = fault;
    if (fault.kind == CardFault::Kind::Intermittent) {
        if (!parseCardFault(fault.inner, added, error)) return false;
        Intermittent i;
        i.oneIn = fault.oneIn;
        i.stretchNs = uint64_t(fault.stretchMs) * kNsPerMs;
        i.seed = fault.seed;
        i.faults.add(added);
        s.intermittents.push_back(std::move(i));
    } else {
        s.always.add(fault);
    }
    // The write times are kept from the first decay fault on, in force or not.
    if (added.kind == CardFault::Kind::FrameBufferDecay) s.frameBuffer.keepWriteTimes();
    s.applyIntermittents(s.lastSyncNs);
    s.forgetSyncedField();
    return true;
}

// --- serving the card to another process ---

namespace {

// A fault of the frame buffer's memory among these: a read then answers other than the stored
// bits, or (decay) will.
bool hasFrameBufferFault(const FaultSet& f) {
    return f.fbForce0 != 0 || f.fbForce1 != 0 || f.addressFaults() || f.decayBits != 0;
}

}  // namespace

void MoravelCard::placeFrameBuffer(uint8_t* storage) { s_->frameBuffer.placeIn(storage); }

// Asked once a state the card shows another process, not on the machines' paths: the faults
// given, in force or not, are looked through each time.
bool MoravelCard::windowReadsStored() const {
    const State& s = *s_;
    if (s.f.absent || (s.live && !s.f.noVideo) || hasFrameBufferFault(s.always)) return false;
    for (const Intermittent& i : s.intermittents)
        if (hasFrameBufferFault(i.faults)) return false;
    return true;
}

uint64_t MoravelCard::freezeTakesEffectNs() const {
    const State& s = *s_;
    return s.live && s.freezeField != kNoField ? s.fieldStart(s.freezeField) : kNever;
}

}  // namespace devices
