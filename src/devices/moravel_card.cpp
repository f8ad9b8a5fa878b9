// The simulated Moravel card.
//
// Modelled:
// - Ports: 10-bit ISA decode; index port at base, data port at base + 1. The index port reads
//   back the last index. After power-on and reset the data port is closed (reads 0xFF, writes
//   lost) until the low byte of the base port is written to the index port.
// - Register access enable 0xFF (bits 1-0 stored; enabled when both are set, off at power-on).
//   While off, registers 0x00-0x5F and 0x80-0x83 read 0xFF and ignore writes; 0xFF itself stays
//   readable and writable.
// - Main file 0x00-0x5F: power-on values in kDefaultRegisters (stated apart from the program's
//   initialisation table on purpose). A register with
//   read/write bits named in the register map stores only those bits; the others read 0. 0x06
//   stores all eight bits (bits 7-4 have other uses and its default 0x1E needs bit 4). Registers
//   without named bits store all eight. 0x00 is read only: the low byte of the base port.
//   0x09: bits 1-0 field interrupt enables, bits 5-2 live signal levels, bits 7-6 read 0.
//   0x18: reads back as written; bit 0 drives SCL, bit 1 SDA of the I2C bus (moravel_i2c.h).
//   0x20: bits 7, 5-1 stored, bit 6 reads 0, bit 0 reads the acquisition state (below).
//   Indices 0x60-0x7F and 0x84-0xFE are no register: they read 0xFF and ignore writes.
// - 0x80/0x81: index and data of a 256-byte mixer file; 0x82 (bits 3-0) routes the card's
//   interrupt to IRQ 5, 10, 11, 12 (every selected line is driven); 0x83 bit 0 requests it.
// - Video timing: fields alternate even (field 0 at power-on) and odd at the field rate of the
//   decoder (0x8A): sub-address 0x06 bit 4 set = 50 Hz (PAL), clear = 59.94 Hz (NTSC). A new
//   standard takes effect from the next field. At each field start whose enable bit is set
//   (0x09 bit 0 even, bit 1 odd) the card latches a vertical-sync event; writing the enable bit
//   as 0 clears that field's latch. Interrupt output = request OR a latch.
// - Levels of 0x09, computed from the clock when read: bit 2 high for the first 0.5 ms of every
//   field, bit 3 the same for odd fields only, bit 4 high for 63.5 us (two lines) of every 70 Hz
//   VGA frame, bit 5 high for 3.8 us of every 31.5 kHz VGA line.
// - Acquisition (0x20): bit 0 written 1 = live; written 0 = freeze at the end of the current
//   field; bits 0 and 1 written 1 = capture one frame: stay live to the end of the current field
//   and the two fields after it, then freeze. A second freeze request never delays one pending.
//   While live the card keeps writing a 32 x 8 pixel moving grey picture (line pitch 1024
//   bytes, chroma 0) at the acquisition address (0x2A-0x2C, 20 bits, a byte offset). It is
//   painted lazily: whenever the frame buffer is reached or the acquisition state changes,
//   with the picture of the field in progress (or of the last field before the freeze).
// - Frame buffer: 1 MB at megabyte (0x06 & 0x0F) of the physical address space, decoded
//   whatever the access enable. Word = luma (low byte, bit 0 not stored) + chroma (high byte,
//   bits 3-0 not stored). With 0x01 bit 4 set a bus write changes only the luma bits of 0x07 and
//   the chroma bits of 0x08; acquisition writes are not masked.
// - Reset (0x84 in the index port, then a read of the index port): registers, access enable,
//   port enable, interrupt state, acquisition and both bus devices back to power-on. The mixer
//   file and the frame buffer keep their contents.
// - Without a video input (fault no-video) the timing generator runs free at the field rate:
//   freezes still complete at field ends, but there are no field interrupts, no picture and
//   bits 3-2 of 0x09 stay 0.
// - Faults (moravel_faults.h) are kept as one set always in force and one set for each
//   intermittent fault; the faults in force are their union, made afresh at each edge of an
//   intermittent fault's stretches (an event of the card, so that the machine is there on time).
//   reg-coupled: a write that reaches the first register sets the second register's bit to the
//   written bit, as a disturbed cell (no write of the second register: no freeze request, no
//   trace). fb-addr-*: the memory's word address lines (byte address bits 1-19; bit 0 is the byte
//   lane) carry a stuck level or the AND of two shorted lines, for the bus and acquisition alike,
//   so two words share one cell. fb-decay: each word keeps the time of its last write; a 1 in the
//   bit reads 0 once the delay has passed, and a masked write keeps it 0. irq-late: a field's
//   vertical-sync event reaches the latch that long after the field's start, if its enable bit
//   is set then and has stayed set since the field started (clearing it drops the events on
//   their way). Across a change of field rate the events on their way keep their times.
//   i2c-no-ack: the device hears its address but takes nothing (the acknowledge is not driven
//   in any case: see moravel_i2c.h).
// Not modelled: cropping, scaling, display, overlay, sound output.
#include "devices/moravel_card.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <type_traits>
#include <vector>

#include "devices/moravel_faults.h"
#include "devices/moravel_i2c.h"
#include "platform/pc.h"

namespace devices {

namespace {

constexpr uint8_t kRegPortAddressLow = 0x00;
constexpr uint8_t kRegWriteMaskControl = 0x01;
constexpr uint8_t kRegFrameBufferWindow = 0x06;
constexpr uint8_t kRegLumaWriteMask = 0x07;
constexpr uint8_t kRegChromaWriteMask = 0x08;
constexpr uint8_t kRegSyncControl = 0x09;
constexpr uint8_t kRegI2cLines = 0x18;
constexpr uint8_t kRegAcquisitionControl = 0x20;
constexpr uint8_t kRegAcquisitionAddress0 = 0x2A;
constexpr uint8_t kRegAcquisitionAddress2 = 0x2C;
constexpr int kMainFileSize = 0x60;
constexpr uint8_t kRegMixerIndex = 0x80;
constexpr uint8_t kRegMixerData = 0x81;
constexpr uint8_t kRegIrqSelect = 0x82;
constexpr uint8_t kRegIrqRequest = 0x83;
constexpr uint8_t kRegAccessEnable = 0xFF;
constexpr uint8_t kResetIndex = 0x84;

constexpr uint8_t kWriteMasksOn = 0x10;       // 0x01 bit 4
constexpr uint8_t kSyncEnableEven = 0x01;     // 0x09 bit 0
constexpr uint8_t kSyncEnableMask = 0x03;
constexpr uint8_t kSyncVideo = 0x04;          // 0x09 bit 2
constexpr uint8_t kSyncVideoOdd = 0x08;       // 0x09 bit 3
constexpr uint8_t kSyncVgaVertical = 0x10;    // 0x09 bit 4
constexpr uint8_t kSyncVgaHorizontal = 0x20;  // 0x09 bit 5
constexpr uint8_t kAcqLive = 0x01;            // 0x20 bit 0
constexpr uint8_t kAcqSingleFrame = 0x02;     // 0x20 bit 1
constexpr uint8_t kAcqStored = 0xBE;
constexpr uint8_t kAccessEnabled = 0x03;
constexpr uint8_t kLumaStored = 0xFE;
constexpr uint8_t kChromaStored = 0xF0;

// Power-on values, stated apart from the program's initialisation table on purpose: the model
// is the reference the program is checked against.
constexpr uint8_t kDefaultRegisters[kMainFileSize] = {
    0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0x26, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x21, 0x0D, 0x10, 0x00, 0x20, 0x00, 0xBC, 0x02, 0xEC, 0x01, 0x00, 0xA2, 0x00, 0x2A, 0x28, 0x28,
    0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xA3, 0x32, 0x01, 0x4B, 0x00, 0xF1, 0x02, 0x6B, 0x01, 0xFE, 0xDD, 0x11, 0x12, 0x20, 0x01, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

struct WritableBits {
    uint8_t index, bits;
};
// Registers that store fewer than eight bits (0x09 and 0x20 are handled apart).
constexpr WritableBits kNarrowRegisters[] = {
    {0x00, 0x00}, {0x01, 0x10}, {0x09, 0x03}, {0x20, kAcqStored},
    {0x23, 0x03}, {0x25, 0x03}, {0x27, 0x03}, {0x29, 0x03}, {0x2C, 0x0F},
    {0x2D, 0x3F}, {0x2E, 0x3F}, {0x2F, 0x3F}, {0x30, 0x3F},
    {0x42, 0x03}, {0x44, 0x03}, {0x46, 0x03}, {0x48, 0x03},
    {0x4B, 0x11}, {0x4C, 0x7F}, {0x4D, 0x3F}, {0x50, 0x1F},
};

struct WritableTable {
    uint8_t bits[kMainFileSize];
    constexpr WritableTable() : bits() {
        for (int i = 0; i < kMainFileSize; ++i) bits[i] = 0xFF;
        for (const WritableBits& w : kNarrowRegisters) bits[w.index] = w.bits;
    }
};
constexpr WritableTable kWritable;

// Mixer levels at power-on (stereo master and FM at 6/6, the rest 0).
constexpr uint8_t kMixerMaster = 0x22, kMixerFm = 0x26, kMixerPowerOnLevel = 0xCC;

// Field periods as num/den nanoseconds.
constexpr uint64_t kPalNum = 20'000'000, kPalDen = 1;
constexpr uint64_t kNtscNum = 50'050'000, kNtscDen = 3;  // 1001/60000 s
constexpr uint8_t kDecoderFormat = 0x06;
constexpr uint8_t kDecoderFormat50Hz = 0x10;

constexpr uint64_t kVideoSyncPulseNs = 500'000;
// VGA: 70 Hz frames (period 1e8/7 ns), 31.5 kHz lines (period 2e6/63 ns).
constexpr uint64_t kVgaFrameScaled = 100'000'000, kVgaFrameScale = 7;
constexpr uint64_t kVgaFramePulseNs = 63'500;
constexpr uint64_t kVgaLineScaled = 2'000'000, kVgaLineScale = 63;
constexpr uint64_t kVgaLinePulseNs = 3'800;

// The other device on a noisy line: a 1 ms pulse every 50 ms.
constexpr uint64_t kNoisePeriodNs = 50'000'000, kNoiseWidthNs = 1'000'000, kNoiseOffsetNs = 5'000'000;

constexpr uint32_t kFrameBufferSize = 0x100000;
constexpr int kPictureWidth = 32, kPictureLines = 8;
constexpr uint32_t kPictureLinePitch = 1024;

constexpr uint64_t kNoField = UINT64_MAX;

constexpr uint64_t kNsPerMs = 1'000'000, kNsPerUs = 1'000;
// An intermittent fault's next edge is looked for this many stretches ahead at most; past them
// the card looks again (an edge that changes nothing).
constexpr uint64_t kEdgeSearchStretches = 1u << 20;

struct Coupling {
    uint8_t index, bit;              // the register written and the bit of the written value
    uint8_t victimIndex, victimBit;  // the cell that follows it
};
struct AddressShort {
    uint8_t a, b;  // byte address bits
};

// Faults of the card as they act; one set is in force at a time (the union of those in force).
struct FaultSet {
    bool absent = false, accessEnableIgnored = false, indexDead = false;
    bool noFreeze = false, noSingleFrame = false, noVideo = false;
    uint8_t regForce0[256] = {}, regForce1[256] = {};
    uint8_t mixerForce0[256] = {}, mixerForce1[256] = {};
    uint16_t fbForce0 = 0, fbForce1 = 0;
    uint16_t windowDead = 0;  // bit M
    uint8_t irqDead = 0, irqNoisy = 0;  // bit k: line kCardIrqLines[k]
    std::vector<Coupling> couplings;
    uint32_t addressForce0 = 0, addressForce1 = 0;  // byte address bits stuck at 0 / 1
    std::vector<AddressShort> addressShorts;
    uint16_t decayBits = 0;
    uint64_t decayNs[16] = {};  // for each bit of decayBits
    uint64_t irqLateNs = 0;
    bool decoderDeaf = false, colourDeaf = false;  // i2c-no-ack

    bool addressFaults() const { return addressForce0 != 0 || addressForce1 != 0 || !addressShorts.empty(); }

    // A bit stuck at level: a later fault on the same bit wins.
    template <typename T>
    static void stick(T& force0, T& force1, T mask, bool level) {
        force0 = T(level ? force0 & ~mask : force0 | mask);
        force1 = T(level ? force1 | mask : force1 & ~mask);
    }

    void add(const CardFault& fault) {
        switch (fault.kind) {
        case CardFault::Kind::Absent: absent = true; break;
        case CardFault::Kind::AccessEnableIgnored: accessEnableIgnored = true; break;
        case CardFault::Kind::IndexDead: indexDead = true; break;
        case CardFault::Kind::NoFreeze: noFreeze = true; break;
        case CardFault::Kind::NoSingleFrame: noSingleFrame = true; break;
        case CardFault::Kind::NoVideo: noVideo = true; break;
        case CardFault::Kind::RegisterStuck:
            stick(regForce0[fault.index], regForce1[fault.index], uint8_t(1u << fault.bit), fault.level);
            break;
        case CardFault::Kind::MixerStuck:
            stick(mixerForce0[fault.index], mixerForce1[fault.index], uint8_t(1u << fault.bit), fault.level);
            break;
        case CardFault::Kind::IrqDead: irqDead |= uint8_t(1u << cardIrqLinePosition(fault.line)); break;
        case CardFault::Kind::IrqNoisy: irqNoisy |= uint8_t(1u << cardIrqLinePosition(fault.line)); break;
        case CardFault::Kind::FrameBufferStuck: stick(fbForce0, fbForce1, uint16_t(1u << fault.bit), fault.level); break;
        case CardFault::Kind::WindowDead: windowDead |= uint16_t(1u << fault.megabyte); break;
        case CardFault::Kind::RegisterCoupled:
            couplings.push_back({fault.index, uint8_t(fault.bit), fault.victimIndex, uint8_t(fault.victimBit)});
            break;
        case CardFault::Kind::AddressStuck:
            stick(addressForce0, addressForce1, uint32_t(1u << fault.addressLine), fault.level);
            break;
        case CardFault::Kind::AddressShort:
            addressShorts.push_back({uint8_t(fault.addressLine), uint8_t(fault.otherAddressLine)});
            break;
        case CardFault::Kind::FrameBufferDecay: {
            const uint64_t ns = uint64_t(fault.delayMs) * kNsPerMs;
            if (!(decayBits & (1u << fault.bit)) || ns < decayNs[fault.bit]) decayNs[fault.bit] = ns;
            decayBits = uint16_t(decayBits | (1u << fault.bit));
            break;
        }
        case CardFault::Kind::IrqLate: irqLateNs = std::max(irqLateNs, uint64_t(fault.delayUs) * kNsPerUs); break;
        case CardFault::Kind::I2cNoAck:
            (fault.device == MoravelI2cBus::kDecoder ? decoderDeaf : colourDeaf) = true;
            break;
        case CardFault::Kind::Intermittent: break;  // the card keeps those apart
        }
    }

    // The faults of other added to these.
    void merge(const FaultSet& o) {
        absent |= o.absent;
        accessEnableIgnored |= o.accessEnableIgnored;
        indexDead |= o.indexDead;
        noFreeze |= o.noFreeze;
        noSingleFrame |= o.noSingleFrame;
        noVideo |= o.noVideo;
        auto mergeForce = [](auto& force0, auto& force1, auto o0, auto o1) {
            using T = std::remove_reference_t<decltype(force0)>;
            force0 = T((force0 & ~o1) | o0);
            force1 = T((force1 & ~o0) | o1);
        };
        for (int i = 0; i < 256; ++i) {
            mergeForce(regForce0[i], regForce1[i], o.regForce0[i], o.regForce1[i]);
            mergeForce(mixerForce0[i], mixerForce1[i], o.mixerForce0[i], o.mixerForce1[i]);
        }
        mergeForce(fbForce0, fbForce1, o.fbForce0, o.fbForce1);
        windowDead |= o.windowDead;
        irqDead |= o.irqDead;
        irqNoisy |= o.irqNoisy;
        couplings.insert(couplings.end(), o.couplings.begin(), o.couplings.end());
        mergeForce(addressForce0, addressForce1, o.addressForce0, o.addressForce1);
        addressShorts.insert(addressShorts.end(), o.addressShorts.begin(), o.addressShorts.end());
        for (int b = 0; b < 16; ++b) {
            if (!(o.decayBits & (1u << b))) continue;
            if (!(decayBits & (1u << b)) || o.decayNs[b] < decayNs[b]) decayNs[b] = o.decayNs[b];
        }
        decayBits |= o.decayBits;
        irqLateNs = std::max(irqLateNs, o.irqLateNs);
        decoderDeaf |= o.decoderDeaf;
        colourDeaf |= o.colourDeaf;
    }
};

// An intermittent fault: its own faults, in force in the stretches the seed draws.
struct Intermittent {
    uint32_t oneIn = 1;
    uint64_t stretchNs = 0;
    uint32_t seed = 0;
    FaultSet faults;
    bool inForce = false;
    uint64_t nextEdgeNs = kNever;

    bool inForceAt(uint64_t t) const { return intermittentInForce(seed, oneIn, t / stretchNs); }
    // The state at t and the first stretch start after t where it changes (or where the search stops).
    void settle(uint64_t t) {
        inForce = inForceAt(t);
        if (oneIn <= 1) {
            nextEdgeNs = kNever;
            return;
        }
        uint64_t stretch = t / stretchNs + 1;
        const uint64_t last = stretch + kEdgeSearchStretches;
        while (stretch < last && intermittentInForce(seed, oneIn, stretch) == inForce) ++stretch;
        nextEdgeNs = stretch * stretchNs;
    }
};

// A vertical-sync event on its way to the latch (irq-late).
struct LateEvent {
    uint64_t atNs;
    int parity;
};

}  // namespace

struct MoravelCard::State final : MoravelI2cBus::Listener {
    State(Clock& c, IrqLines& i, TraceSink* t, uint16_t b) : clock(c), irq(i), trace(t), base(b), bus(*this) {
        // A sink whose wishes never change is asked once; any other before each access.
        if (trace != nullptr && trace->wantsFixed()) {
            traceRegs = trace->wants(TraceKind::Reg);
            traceMixer = trace->wants(TraceKind::Mixer);
        } else {
            askTrace = trace != nullptr;
        }
    }

    Clock& clock;
    IrqLines& irq;
    TraceSink* trace;
    uint16_t base;
    bool askTrace = false;  // ask trace->wants() at each access
    bool traceRegs = false, traceMixer = false;
    bool eventMoved = true;  // nextEvent() may have moved since the board last asked

    // Faults: those always in force, the intermittent ones, and the union of those in force now.
    FaultSet always;
    std::vector<Intermittent> intermittents;
    FaultSet f;
    uint64_t nextEdgeNs = kNever;  // the earliest edge of an intermittent fault
    // fb-decay, once any is given: the time of each word's last write (bus or acquisition).
    std::vector<uint64_t> wordWrittenNs;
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

    // Field timeline: field n >= epochField starts at epochNs + (n - epochField) * num / den;
    // field epochField - 1 (only after a change of standard) started at prevStartNs.
    uint64_t epochNs = 0, epochField = 0, prevStartNs = 0;
    uint64_t periodNum = kNtscNum, periodDen = kNtscDen;

    std::vector<uint8_t> frameBuffer = std::vector<uint8_t>(kFrameBufferSize, 0);
    MoravelI2cBus bus;
    bool driven[4] = {false, false, false, false};
    uint64_t lastSyncNs = 0;
    // The field lastSyncNs lies in: its number, start and end (the next one's start); none
    // while syncedFieldEndNs is 0. Reads inside it need no division.
    uint64_t syncedField = 0, syncedFieldStartNs = 0, syncedFieldEndNs = 0;

    // --- time ---
    uint64_t fieldAt(uint64_t t) const {
        if (t < epochNs) return epochField - 1;
        uint64_t d = t - epochNs;
        return epochField + ((d + 1) * periodDen - 1) / periodNum;
    }
    uint64_t fieldStart(uint64_t n) const {
        if (n < epochField) return prevStartNs;
        return epochNs + (n - epochField) * periodNum / periodDen;
    }
    bool liveAt(uint64_t t) const {
        if (!live || freezeField == kNoField) return live;
        if (freezeField > syncedField && t < syncedFieldEndNs) return true;  // its field has not begun
        return fieldStart(freezeField) > t;
    }
    static bool noiseLevel(uint64_t t) {
        return t >= kNoiseOffsetNs && (t - kNoiseOffsetNs) % kNoisePeriodNs < kNoiseWidthNs;
    }
    static uint64_t nextNoiseEdge(uint64_t t) {
        if (t < kNoiseOffsetNs) return kNoiseOffsetNs;
        uint64_t r = (t - kNoiseOffsetNs) % kNoisePeriodNs;
        uint64_t start = t - r;
        return r < kNoiseWidthNs ? start + kNoiseWidthNs : start + kNoisePeriodNs;
    }

    void setFieldRate(uint64_t num, uint64_t den) {
        if (num == periodNum && den == periodDen) return;
        eventMoved = true;
        forgetSyncedField();  // the fields are counted afresh
        uint64_t current = fieldAt(lastSyncNs);
        uint64_t next = fieldStart(current + 1);
        prevStartNs = fieldStart(current);
        epochField = current + 1;
        epochNs = next;
        periodNum = num;
        periodDen = den;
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
        if ((regs[kRegSyncControl] & (kSyncEnableEven << p)) && !latch[p]) {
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
            if (!(regs[kRegSyncControl] & (kSyncEnableEven << p))) continue;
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
            if (!(regs[kRegSyncControl] & (kSyncEnableEven << p)) || latch[p]) continue;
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
        return (uint32_t(regs[kRegAcquisitionAddress0]) | uint32_t(regs[kRegAcquisitionAddress0 + 1]) << 8 |
                uint32_t(regs[kRegAcquisitionAddress2] & 0x0F) << 16) & ~1u;
    }
    // The picture of one field: a grey ramp that moves two pixels a field.
    void paint(uint64_t field, uint64_t atNs) {
        lastPaintNs = atNs;
        painted = true;
        if (f.noVideo) return;
        uint32_t origin = acquisitionAddress();
        for (int y = 0; y < kPictureLines; ++y) {
            for (int x = 0; x < kPictureWidth; ++x) {
                uint32_t at = (origin + uint32_t(y) * kPictureLinePitch + uint32_t(x) * 2) % kFrameBufferSize;
                const uint8_t luma = uint8_t(((x + int(field % 32) * 2) * 8 + y * 16) & kLumaStored);
                if (plainFrameBuffer()) {
                    frameBuffer[at] = luma;
                    frameBuffer[at + 1] = 0;
                } else {
                    writeCell(cellOf(at), luma, atNs);
                    writeCell(cellOf(at + 1), 0, atNs);
                }
            }
        }
    }
    // Live acquisition has written over the frame buffer since the last look.
    void paintIfLive() {
        if (!live) return;
        if (painted && lastPaintNs == lastSyncNs) return;
        paint(fieldAt(lastSyncNs), lastSyncNs);
    }

    void writeAcquisitionControl(uint8_t value) {
        paintIfLive();
        regs[kRegAcquisitionControl] = value & kAcqStored;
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
        regs[kRegSyncControl] = enables;
        updateIrq();
    }

    uint8_t syncLevels(uint64_t t) const {
        uint8_t v = 0;
        if (!f.noVideo) {
            uint64_t f = syncedField, start = syncedFieldStartNs;
            if (t < start || t >= syncedFieldEndNs) {
                f = fieldAt(t);
                start = fieldStart(f);
            }
            if (t - start < kVideoSyncPulseNs) v |= (f & 1) ? (kSyncVideo | kSyncVideoOdd) : kSyncVideo;
        }
        if ((t * kVgaFrameScale) % kVgaFrameScaled < kVgaFramePulseNs * kVgaFrameScale) v |= kSyncVgaVertical;
        if ((t * kVgaLineScale) % kVgaLineScaled < kVgaLinePulseNs * kVgaLineScale) v |= kSyncVgaHorizontal;
        return v;
    }

    // --- register file ---
    // 10-bit ISA decode of the index and data ports.
    bool decodes(uint16_t port) const { return !f.absent && isCardPort(port); }
    bool isCardPort(uint16_t port) const {
        uint16_t p = port & 0x3FF;
        return p == (base & 0x3FF) || p == ((base + 1) & 0x3FF);
    }
    bool accessOn() const { return f.accessEnableIgnored || accessEnable == kAccessEnabled; }
    static bool gatedByEnable(uint8_t i) { return i < kMainFileSize || (i >= kRegMixerIndex && i <= kRegIrqRequest); }

    // What the card answers for register i, faults aside; false for an index that is no register.
    bool registerValue(uint8_t i, uint64_t now, uint8_t& value) const {
        if (i < kMainFileSize) {
            switch (i) {
            case kRegPortAddressLow: value = uint8_t(base & 0xFF); break;
            case kRegSyncControl: value = uint8_t(regs[i] | syncLevels(now)); break;
            case kRegAcquisitionControl: value = uint8_t(regs[i] | (liveAt(now) ? kAcqLive : 0)); break;
            default: value = regs[i]; break;
            }
            return true;
        }
        switch (i) {
        case kRegMixerIndex: value = mixerIndex; return true;
        case kRegMixerData: value = mixer[mixerIndex]; return true;
        case kRegIrqSelect: value = irqSelect; return true;
        case kRegIrqRequest: value = irqRequest; return true;
        case kRegAccessEnable: value = accessEnable; return true;
        default: return false;
        }
    }

    uint8_t readData() {
        uint8_t i = index;
        uint8_t value = 0xFF;
        bool open = portOpen && (accessOn() || !gatedByEnable(i));
        if (open && registerValue(i, lastSyncNs, value)) {
            if (i == kRegMixerData) {
                value = uint8_t((value & ~f.mixerForce0[mixerIndex]) | f.mixerForce1[mixerIndex]);
            }
            value = uint8_t((value & ~f.regForce0[i]) | f.regForce1[i]);
        }
        if (i == kRegMixerData)
            traceAccess(TraceKind::Mixer, false, mixerIndex, value);
        else
            traceAccess(TraceKind::Reg, false, i, value);
        return value;
    }

    void writeData(uint8_t value) {
        uint8_t i = index;
        if (i == kRegMixerData)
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
        if (i < kMainFileSize) {
            switch (i) {
            case kRegPortAddressLow: break;
            case kRegSyncControl: writeSyncControl(value); break;
            case kRegAcquisitionControl: writeAcquisitionControl(value); break;
            case kRegI2cLines:
                regs[i] = value;
                bus.setLines(value & 0x01, value & 0x02);
                break;
            case kRegAcquisitionAddress0:
            case kRegAcquisitionAddress0 + 1:
            case kRegAcquisitionAddress2:
                paintIfLive();  // the old address got the picture up to now
                regs[i] = value & kWritable.bits[i];
                break;
            default: regs[i] = value & kWritable.bits[i]; break;
            }
            return;
        }
        switch (i) {
        case kRegMixerIndex: mixerIndex = value; break;
        case kRegMixerData: mixer[mixerIndex] = value; break;
        case kRegIrqSelect: irqSelect = value & 0x0F; updateIrq(); break;
        case kRegIrqRequest: irqRequest = value & 0x01; updateIrq(); break;
        case kRegAccessEnable: accessEnable = value & kAccessEnabled; break;
        default: break;
        }
    }

    // reg-coupled: one cell of a register takes level, as a disturbed cell does: only a bit the
    // register stores, with what that cell drives (the enables, the I2C lines, the routing), and
    // without a write of the register (0x20's live bit, say, is no cell).
    void setCell(uint8_t i, unsigned bit, bool level) {
        const uint8_t m = uint8_t(1u << bit);
        auto with = [&](uint8_t v) { return uint8_t(level ? v | m : v & ~m); };
        if (i < kMainFileSize) {
            switch (i) {
            case kRegPortAddressLow: break;
            case kRegSyncControl: writeSyncControl(with(regs[i])); break;
            case kRegAcquisitionControl: regs[i] = with(regs[i]) & kAcqStored; break;
            case kRegI2cLines:
                regs[i] = with(regs[i]);
                bus.setLines(regs[i] & 0x01, regs[i] & 0x02);
                break;
            default: storeData(i, with(regs[i])); break;
            }
            return;
        }
        switch (i) {
        case kRegMixerIndex: mixerIndex = with(mixerIndex); break;
        case kRegMixerData: mixer[mixerIndex] = with(mixer[mixerIndex]); break;
        case kRegIrqSelect: storeData(i, with(irqSelect)); break;
        case kRegIrqRequest: storeData(i, with(irqRequest)); break;
        case kRegAccessEnable: storeData(i, with(accessEnable)); break;
        default: break;
        }
    }

    // A read of register i through the port pair at time t, as readData answers it after the
    // index write (which opens the port when it is the base's low byte).
    uint8_t pairReadAnswer(uint8_t i, uint64_t t) const {
        uint8_t value = 0xFF;
        const bool opened = portOpen || i == uint8_t(base & 0xFF);
        if (opened && (accessOn() || !gatedByEnable(i)) && registerValue(i, t, value)) {
            if (i == kRegMixerData) value = uint8_t((value & ~f.mixerForce0[mixerIndex]) | f.mixerForce1[mixerIndex]);
            value = uint8_t((value & ~f.regForce0[i]) | f.regForce1[i]);
        }
        return value;
    }

    void traceAccess(TraceKind kind, bool write, uint8_t i, uint8_t value) {
        if (!(kind == TraceKind::Mixer ? traceMixer : traceRegs) && !(askTrace && trace->wants(kind))) return;
        trace->event({.kind = kind, .write = write, .index = i, .value = value});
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
        for (int i = 0; i < kMainFileSize; ++i) regs[i] = kDefaultRegisters[i] & kWritable.bits[i];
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

    // --- frame buffer ---
    uint8_t windowMegabyte() const { return regs[kRegFrameBufferWindow] & 0x0F; }
    uint8_t storedByte(uint32_t offset, uint8_t old, uint8_t data) const {
        bool chroma = offset & 1;
        if (regs[kRegWriteMaskControl] & kWriteMasksOn) {
            uint8_t mask = chroma ? regs[kRegChromaWriteMask] : regs[kRegLumaWriteMask];
            data = uint8_t((old & ~mask) | (data & mask));
        }
        return uint8_t(data & (chroma ? kChromaStored : kLumaStored));
    }
    // The cell a byte offset reaches through the address lines (fb-addr-stuck, fb-addr-short).
    uint32_t cellOf(uint32_t offset) const {
        uint32_t a = offset;
        for (const AddressShort& s : f.addressShorts) {
            const uint32_t both = (1u << s.a) | (1u << s.b);
            if ((a & both) != both) a &= ~both;  // the AND of the two lines on both
        }
        return (a & ~f.addressForce0) | f.addressForce1;
    }
    // The cell's byte as it is now: a decayed 1 reads 0 (fb-decay in force).
    uint8_t decayedCell(uint32_t cell) const {
        uint8_t v = frameBuffer[cell];
        if (f.decayBits == 0) return v;
        const int lane = int(cell & 1);
        const uint8_t bits = uint8_t(f.decayBits >> (lane * 8));
        if ((v & bits) == 0) return v;
        const uint64_t written = wordWrittenNs[cell >> 1];
        const uint64_t age = lastSyncNs > written ? lastSyncNs - written : 0;
        for (int b = 0; b < 8; ++b) {
            if ((bits & (1u << b)) && age >= f.decayNs[lane * 8 + b]) v = uint8_t(v & ~(1u << b));
        }
        return v;
    }
    // A cell written at atNs (by the bus or by acquisition).
    void writeCell(uint32_t cell, uint8_t value, uint64_t atNs) {
        frameBuffer[cell] = value;
        if (!wordWrittenNs.empty()) wordWrittenNs[cell >> 1] = atNs;
    }
    // The plain paths (memcpy, eight bytes at a time) serve a frame buffer without address or
    // decay faults; otherwise each byte goes through the address lines and the write times.
    bool plainFrameBuffer() const { return !f.addressFaults() && wordWrittenNs.empty(); }
    uint8_t answeredByte(uint32_t offset) const {
        uint8_t v = plainFrameBuffer() ? frameBuffer[offset] : decayedCell(cellOf(offset));
        int shift = (offset & 1) ? 8 : 0;
        v = uint8_t((v & ~uint8_t(f.fbForce0 >> shift)) | uint8_t(f.fbForce1 >> shift));
        return v;
    }
};

bool parseCardPort(const std::string& text, uint16_t& port, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    std::string digits = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    if (digits.empty() || digits.size() > 4) return fail("is not a hexadecimal port");
    uint32_t value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return fail("is not a hexadecimal port");
        value = value * 16 + uint32_t(digit);
    }
    static constexpr auto kBelowFirst = platform::joinTexts<48>(
        {"is in the system board's range (below ", platform::kFirstCardPortText.view(), " hex)"});
    static_assert(!kBelowFirst.clipped);
    if (value < platform::kFirstCardPort) return fail(kBelowFirst.c_str());
    if (!platform::isCardBasePort(value)) return fail("leaves no room for the data port");
    port = uint16_t(value);
    return true;
}

MoravelCard::MoravelCard(Clock& clock, IrqLines& irq, TraceSink* trace, uint16_t basePort)
    : s_(std::make_unique<State>(clock, irq, trace, basePort)) {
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

bool MoravelCard::claimsPort(uint16_t port) const { return s_->decodes(port); }

uint8_t MoravelCard::readPort(uint16_t port) {
    uint8_t value = 0xFF;
    readPortAt(port, s_->clock.nowNs(), value);
    return value;
}

void MoravelCard::writePort(uint16_t port, uint8_t value) { writePortAt(port, value, s_->clock.nowNs()); }

void MoravelCard::writePortWord(uint16_t port, uint16_t value) {
    writePort(port, uint8_t(value));
    writePort(uint16_t(port + 1), uint8_t(value >> 8));
}

bool MoravelCard::readPortAt(uint16_t port, uint64_t nowNs, uint8_t& value) {
    State& s = *s_;
    if (!s.isCardPort(port)) return false;
    s.sync(nowNs);  // an intermittent absent card may come or go with the time
    if (s.f.absent) return false;
    if ((port & 0x3FF) == (s.base & 0x3FF)) {
        value = s.f.indexDead ? 0xFF : s.index;
        if (s.index == kResetIndex) s.resetCard();
    } else {
        value = s.readData();
    }
    return true;
}

bool MoravelCard::writePortAt(uint16_t port, uint8_t value, uint64_t nowNs) {
    State& s = *s_;
    if (!s.isCardPort(port)) return false;
    s.sync(nowNs);  // an intermittent absent card may come or go with the time
    if (s.f.absent) return false;
    if ((port & 0x3FF) == (s.base & 0x3FF)) {
        s.index = value;
        if (value == uint8_t(s.base & 0xFF)) s.portOpen = true;
    } else {
        s.writeData(value);
    }
    return true;
}

bool MoravelCard::writePortWordAt(uint16_t port, uint16_t value, uint64_t nowNs) {
    if (!writePortAt(port, uint8_t(value), nowNs)) return false;
    writePortAt(uint16_t(port + 1), uint8_t(value >> 8), nowNs);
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
    if (s.f.irqNoisy) next = std::min(next, State::nextNoiseEdge(s.lastSyncNs));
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
        uint32_t offset = a & (kFrameBufferSize - 1);
        if (s_->f.fbForce0 == 0 && s_->f.fbForce1 == 0 && s_->plainFrameBuffer()) {
            std::memcpy(&data[i], &s_->frameBuffer[offset], span);  // no stuck data bit
        } else {
            for (uint32_t k = 0; k < span; ++k) data[i + k] = s_->answeredByte(offset + k);
        }
        i += span;
    }
}

void MoravelCard::writeMemory(uint32_t address, const uint8_t* data, uint32_t count) {
    s_->syncNow();
    s_->paintIfLive();
    for (uint32_t i = 0; i < count;) {
        uint32_t a = address + i;
        if (a < address || !claimsAddress(a)) {
            ++i;
            continue;
        }
        uint32_t span = std::min(count - i, claimEnd(a) - a);
        uint32_t offset = a & (kFrameBufferSize - 1);
        // The byte lanes alternate luma (even) and chroma (odd); a lane's write mask and the bits
        // the memory stores are the same for the whole run.
        uint8_t laneMask[2] = {0xFF, 0xFF};
        if (s_->regs[kRegWriteMaskControl] & kWriteMasksOn) {
            laneMask[0] = s_->regs[kRegLumaWriteMask];
            laneMask[1] = s_->regs[kRegChromaWriteMask];
        }
        const uint8_t laneStored[2] = {kLumaStored, kChromaStored};
        if (!s_->plainFrameBuffer()) {
            for (uint32_t k = 0; k < span; ++k) {
                const uint32_t lane = (offset + k) & 1;
                const uint32_t cell = s_->cellOf(offset + k);
                const uint8_t old = s_->decayedCell(cell);
                s_->writeCell(cell, uint8_t(((old & ~laneMask[lane]) | (data[i + k] & laneMask[lane])) & laneStored[lane]),
                              s_->lastSyncNs);
            }
            i += span;
            continue;
        }
        uint8_t* cells = &s_->frameBuffer[offset];
        const uint8_t* in = &data[i];
        uint32_t k = 0;
        auto store = [&](uint32_t at) {
            const uint32_t lane = (offset + at) & 1;
            cells[at] = uint8_t(((cells[at] & ~laneMask[lane]) | (in[at] & laneMask[lane])) & laneStored[lane]);
        };
        if (offset & 1) store(k++);
        // Word by word from an even offset: lane 0 then lane 1; four words at a time where they can.
        const uint8_t keep0 = uint8_t(~laneMask[0]), keep1 = uint8_t(~laneMask[1]);
        const uint8_t take0 = uint8_t(laneMask[0] & kLumaStored), take1 = uint8_t(laneMask[1] & kChromaStored);
        uint8_t keepLanes[8], takeLanes[8];
        for (int b = 0; b < 8; b += 2) {
            keepLanes[b] = uint8_t(keep0 & kLumaStored);
            keepLanes[b + 1] = uint8_t(keep1 & kChromaStored);
            takeLanes[b] = take0;
            takeLanes[b + 1] = take1;
        }
        uint64_t keep8, take8;
        std::memcpy(&keep8, keepLanes, 8);
        std::memcpy(&take8, takeLanes, 8);
        for (; k + 8 <= span; k += 8) {
            uint64_t old8, in8;
            std::memcpy(&old8, &cells[k], 8);
            std::memcpy(&in8, &in[k], 8);
            old8 = (old8 & keep8) | (in8 & take8);
            std::memcpy(&cells[k], &old8, 8);
        }
        for (; k + 1 < span; k += 2) {
            cells[k] = uint8_t((cells[k] & keep0 & kLumaStored) | (in[k] & take0));
            cells[k + 1] = uint8_t((cells[k + 1] & keep1 & kChromaStored) | (in[k + 1] & take1));
        }
        if (k < span) store(k);
        i += span;
    }
}

// The reads change nothing but the index, the port enable (both the same after the first) and the
// card's time; only register 0x20's live bit and 0x09's levels follow the clock, a freeze ends
// only at a field start, and the faults in force change only at an intermittent fault's edge.
bool MoravelCard::steadyRegisterRead(uint8_t index, uint64_t atNs, uint8_t& value, uint64_t& untilNs) const {
    const State& s = *s_;
    if (s.f.absent || index == kRegSyncControl) return false;
    if (atNs < s.lastSyncNs) atNs = s.lastSyncNs;
    if (atNs >= s.nextEdgeNs) return false;  // the faults of the read are not those of now
    value = s.pairReadAnswer(index, atNs);
    untilNs = s.nextEdgeNs;
    if (index == kRegAcquisitionControl && s.live && s.freezeField != kNoField) {
        const uint64_t freezeNs = s.fieldStart(s.freezeField);
        if (freezeNs > atNs) untilNs = std::min(untilNs, freezeNs);
    }
    return true;
}

void MoravelCard::repeatRegisterRead(uint8_t index, uint64_t firstNs, uint64_t intervalNs, uint32_t count) {
    State& s = *s_;
    if (count == 0 || s.f.absent) return;
    s.sync(firstNs + uint64_t(count - 1) * intervalNs);  // the time of the last read
    s.index = index;
    if (index == uint8_t(s.base & 0xFF)) s.portOpen = true;
    const uint8_t value = s.pairReadAnswer(index, s.lastSyncNs);
    const bool mixer = index == kRegMixerData;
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

uint16_t MoravelCard::peekFrameBufferWord(uint32_t byteOffset) const {
    uint32_t o = byteOffset & (kFrameBufferSize - 2);
    return uint16_t(s_->frameBuffer[o] | (s_->frameBuffer[o + 1] << 8));
}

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
    if (added.kind == CardFault::Kind::FrameBufferDecay && s.wordWrittenNs.empty())
        s.wordWrittenNs.assign(kFrameBufferSize / 2, 0);
    s.applyIntermittents(s.lastSyncNs);
    s.forgetSyncedField();
    return true;
}

}  // namespace devices
