// SPDX-License-Identifier: GPL-2.0-or-later
// The PC board as the program sees it: timer tick, PIC pair, memory, block move, DOS services.
#include "devices/pc_board.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim_fixture.h"

namespace {

using testing_support::kSecond;
using testing_support::makeMachine;

volatile int handlerRuns = 0;
void countingHandler() { handlerRuns = handlerRuns + 1; }
void acknowledgingHandler() {
    handlerRuns = handlerRuns + 1;
    platform::pc().outPort(0xA0, 0x20);
    platform::pc().outPort(0x20, 0x20);
}

sim::SimConfig noCard() {
    sim::SimConfig c;
    c.cardFitted = false;
    return c;
}

TEST(Timer, TickCountStartsAtTheTimeOfDayAndCounts18Point2PerSecond) {
    auto m = makeMachine(noCard());  // 10:41:00
    EXPECT_EQ(m->tickCount(), uint32_t(38460ull * 1193182ull / 65536ull));
    uint32_t start = m->tickCount();
    m->advance(10 * kSecond);
    EXPECT_NEAR(double(m->tickCount() - start), 182.0, 1.0);
}

// A dead timer (the no-tick machine fault): the BIOS count stands still while time passes, and
// the rest of the board goes on (the RTC counts).
TEST(Timer, NoTickFaultHoldsTheTickCount) {
    sim::SimConfig c = noCard();
    c.faults = {"no-tick"};
    auto m = makeMachine(c);
    const uint32_t start = m->tickCount();
    m->advance(120 * kSecond);
    EXPECT_EQ(m->tickCount(), start);
    EXPECT_EQ(platform::pc().biosReadRtcTime().minutes, 0x43);  // 10:41 + 2 minutes
}

TEST(Timer, WrapsAtMidnightAndSetsTheFlag) {
    sim::SimConfig c = noCard();
    c.clock = "1995-12-21 23:59:59";
    auto m = makeMachine(c);
    m->advance(2 * kSecond);
    EXPECT_LT(m->tickCount(), 30u);
    EXPECT_EQ(m->physicalByte(0x470), 1);
}

TEST(Timer, TicksWhileInterruptsAreDisabledAreHeldAndOnlyOneIsKept) {
    auto m = makeMachine(noCard());
    uint32_t start = m->tickCount();
    platform::pc().disableInterrupts();
    m->advance(kSecond / 5);  // about four ticks
    EXPECT_EQ(m->tickCount(), start);
    platform::pc().enableInterrupts();
    platform::pc().runInstructions(1);
    EXPECT_EQ(m->tickCount(), start + 1);
}

TEST(Pic, SlaveLineRunsItsVectorAtTheNextCallAndWaitsForEndOfInterrupt) {
    auto m = makeMachine(noCard());
    handlerRuns = 0;
    platform::pc().dosSetVector(0x72, countingHandler);
    platform::pc().outPort(0xA1, platform::pc().inPort(0xA1) & ~0x04);
    m->setIrqLine(10, true);
    EXPECT_EQ(handlerRuns, 0);
    platform::pc().runInstructions(1);
    EXPECT_EQ(handlerRuns, 1);
    // No end-of-interrupt yet: a new edge on the same line waits.
    m->setIrqLine(10, false);
    m->setIrqLine(10, true);
    platform::pc().runInstructions(1);
    EXPECT_EQ(handlerRuns, 1);
    platform::pc().outPort(0xA0, 0x20);
    platform::pc().outPort(0x20, 0x20);
    platform::pc().runInstructions(1);
    EXPECT_EQ(handlerRuns, 2);
    EXPECT_EQ(testing_support::TraceQuery(*m).of(devices::TraceKind::Irq).lines(), (std::vector<int>{10, 10}));
}

TEST(Pic, MaskedLineAndDisabledInterruptsHoldTheRequest) {
    auto m = makeMachine(noCard());
    handlerRuns = 0;
    platform::pc().dosSetVector(0x0D, acknowledgingHandler);
    m->setIrqLine(5, true);  // IRQ 5 is masked at power-on
    platform::pc().runInstructions(1);
    EXPECT_EQ(handlerRuns, 0);
    platform::pc().disableInterrupts();
    platform::pc().outPort(0x21, platform::pc().inPort(0x21) & ~0x20);
    EXPECT_EQ(handlerRuns, 0);
    platform::pc().enableInterrupts();
    platform::pc().runInstructions(1);
    EXPECT_EQ(handlerRuns, 1);
}

// The BIOS's timer vector is saved and put back as any handler: while the program's handler
// holds it the ticks are the program's (and traced), once it is back the BIOS counts again.
TEST(Pic, BiosTimerVectorIsSavedAndPutBackAsAnyHandler) {
    auto m = makeMachine(noCard());
    platform::Pc& pc = platform::pc();
    handlerRuns = 0;
    const platform::InterruptHandler bios = pc.dosGetVector(0x08);
    pc.dosSetVector(0x08, acknowledgingHandler);
    const uint32_t start = m->tickCount();
    m->advance(kSecond);
    EXPECT_EQ(m->tickCount(), start);
    EXPECT_NEAR(handlerRuns, 18, 1);
    const size_t irqs = testing_support::traceOf(*m, "irq").size();
    EXPECT_EQ(irqs, size_t(handlerRuns));
    pc.dosSetVector(0x08, bios);
    m->advance(kSecond);
    EXPECT_NEAR(double(m->tickCount() - start), 18.0, 1.0);
    EXPECT_EQ(testing_support::traceOf(*m, "irq").size(), irqs);  // the BIOS's own are not traced
}

TEST(BlockMove, MovesBetweenConventionalAndExtendedMemoryByDescriptorTable) {
    auto m = makeMachine(noCard());
    platform::Pc& pc = platform::pc();
    const uint16_t ds = pc.dataSegment();
    auto descriptor = [&](uint16_t at, uint32_t base, uint16_t limit) {
        pc.writeWord(ds, at, limit);
        pc.writeByte(ds, uint16_t(at + 2), uint8_t(base));
        pc.writeByte(ds, uint16_t(at + 3), uint8_t(base >> 8));
        pc.writeByte(ds, uint16_t(at + 4), uint8_t(base >> 16));
        pc.writeByte(ds, uint16_t(at + 5), 0x93);
    };
    for (uint16_t i = 0; i < 16; ++i) pc.writeByte(0x3000, i, uint8_t(0xA0 + i));
    descriptor(0x10, 0x30000, 16);
    descriptor(0x18, 0x200000, 16);
    EXPECT_FALSE(pc.biosBlockMove(8, ds, 0));
    EXPECT_EQ(m->physicalByte(0x200000), 0xA0);
    EXPECT_EQ(m->physicalByte(0x20000F), 0xAF);
    // A limit below the count faults; more than 32 K words is refused.
    descriptor(0x18, 0x200000, 14);
    EXPECT_TRUE(pc.biosBlockMove(8, ds, 0));
    EXPECT_TRUE(pc.biosBlockMove(0x8001, ds, 0));
    // Nothing answers above the memory: reads float high.
    descriptor(0x10, 0x900000, 16);
    descriptor(0x18, 0x30000, 16);
    EXPECT_FALSE(pc.biosBlockMove(8, ds, 0));
    EXPECT_EQ(pc.readByte(0x3000, 0), 0xFF);
}

TEST(BlockMove, MachineFaultSetsCarry) {
    sim::SimConfig c = noCard();
    c.faults = {"move-fails"};
    auto m = makeMachine(c);
    EXPECT_TRUE(platform::pc().biosBlockMove(1, platform::pc().dataSegment(), 0));
}

TEST(Dos, AllocatesDistinctBlocksAndFreesThem) {
    auto m = makeMachine(noCard());
    uint16_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(platform::pc().dosAllocate(0x800, a));
    ASSERT_TRUE(platform::pc().dosAllocate(0x800, b));
    EXPECT_GE(b, a + 0x800);
    EXPECT_TRUE(platform::pc().dosFree(a));
    EXPECT_FALSE(platform::pc().dosFree(a));
    ASSERT_TRUE(platform::pc().dosAllocate(0x400, c));
    EXPECT_EQ(c, a);
    EXPECT_FALSE(platform::pc().dosAllocate(0xFFFF, c));
}

TEST(Dos, NoMemoryFault) {
    sim::SimConfig c = noCard();
    c.faults = {"dos-no-memory"};
    auto m = makeMachine(c);
    uint16_t segment;
    EXPECT_FALSE(platform::pc().dosAllocate(0x800, segment));
}

// A named pipe as a file: without a reader the create fails at once (it must not wait for one);
// with a reader the lines go through; a reader that went away fails the write, and the process
// is not ended by SIGPIPE.
TEST(Dos, NamedPipeOpensOnlyWithAReaderAndALostReaderFailsTheWrite) {
    testing_support::TempFolder temp;
    const std::string fifo = temp.file("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto m = makeMachine(noCard());
    platform::Pc& pc = platform::pc();
    EXPECT_EQ(pc.dosCreateFile(fifo.c_str()), -1);

    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int handle = pc.dosCreateFile(fifo.c_str());
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(pc.dosWriteFile(handle, "line\r\n", 6));
    char buffer[16] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "line\r\n");

    close(reader);
    EXPECT_FALSE(pc.dosWriteFile(handle, "more\r\n", 6));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);  // taken back, not left for later
    EXPECT_TRUE(pc.dosCloseFile(handle));
}

// A file handed to the board under a name is what the create of that name writes, emptied: a
// link put at the name since is not followed, and another name is opened as usual.
TEST(Dos, TheCreateWritesTheFileHandedForItsName) {
    testing_support::TempFolder temp;
    const std::string name = temp.file("run.log"), victim = temp.file("victim");
    { std::ofstream(name) << "last night's lines\n"; }
    { std::ofstream(victim) << "keep\n"; }
    const int held = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    ASSERT_GE(held, 0);
    auto m = makeMachine(noCard());
    platform::Pc& pc = platform::pc();
    pc.hostHandFile(name.c_str(), held);
    ASSERT_EQ(unlink(name.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    const int handle = pc.dosCreateFile(name.c_str());
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(pc.dosWriteFile(handle, "line\r\n", 6));
    EXPECT_TRUE(pc.dosCloseFile(handle));
    const std::string through = "/proc/self/fd/" + std::to_string(held);
    std::ifstream in(through);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line\r\n");
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep\n");
    close(held);

    const int other = pc.dosCreateFile(temp.file("other.log").c_str());  // nothing handed for it
    ASSERT_GE(other, 0);
    EXPECT_TRUE(pc.dosCloseFile(other));
    EXPECT_TRUE(std::filesystem::exists(temp.file("other.log")));
}

TEST(Keyboard, BufferHoldsFifteenKeys) {
    auto m = makeMachine(noCard());
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(m->pressKey(0x1E61));
    EXPECT_FALSE(m->pressKey(0x011B));
    uint16_t key = 0;
    EXPECT_TRUE(platform::pc().biosKeyStatus(key));
    EXPECT_EQ(key, 0x1E61);
    EXPECT_EQ(platform::pc().biosKeyRead(), 0x1E61);
    EXPECT_EQ(m->keysWaiting(), 14u);
}

TEST(Video, ScrollClearsTheWindowClippedToThePage) {
    auto m = makeMachine(noCard());
    platform::pc().biosScrollUp(0, 0x13, 0x1500, 0x30FF);  // bottom-right beyond the page
    EXPECT_EQ(m->attributeAt(21, 0), 0x13);
    EXPECT_EQ(m->attributeAt(24, 79), 0x13);
    EXPECT_EQ(m->attributeAt(20, 79), 0x07);
}

TEST(Video, StatusRegisterShowsBlankingAndRetrace) {
    auto m = makeMachine(noCard());
    int blank = 0, retrace = 0, polls = 20000;  // 20 ms: more than one 70 Hz frame
    for (int i = 0; i < polls; ++i) {
        uint8_t status = platform::pc().inPort(0x3DA);
        blank += status & 0x01;
        retrace += (status & 0x08) ? 1 : 0;
    }
    EXPECT_GT(blank, polls / 10);
    EXPECT_LT(blank, polls / 2);
    EXPECT_GT(retrace, 0);
    EXPECT_LT(retrace, polls / 50);
    EXPECT_EQ(platform::pc().inPort(0x3BA), 0xFF);  // no monochrome adapter fitted
}

TEST(Ports, UnclaimedPortsReadFF) {
    auto m = makeMachine(noCard());
    EXPECT_EQ(platform::pc().inPort(0x2A0), 0xFF);
    EXPECT_EQ(platform::pc().inPort(0x2A1), 0xFF);
}

// A device with nothing but the plain port calls (as one on a real bus): the board decodes it in
// the order attached, and asks for its next event after each of its writes, so an event a write
// sets comes on time.
class AlarmDevice final : public devices::PortDevice {
public:
    explicit AlarmDevice(const devices::Clock& clock) : clock_(clock) {}
    uint8_t readPort(uint16_t) override { return uint8_t(rings); }
    void writePort(uint16_t, uint8_t ms) override { dueNs = clock_.nowNs() + uint64_t(ms) * 1000000; }
    uint64_t nextEventNs() const override { return dueNs; }
    void advanceTo(uint64_t nowNs) override {
        if (nowNs < dueNs) return;
        ++rings;
        rangAtNs = nowNs;
        dueNs = devices::kNever;
    }
    uint64_t dueNs = devices::kNever, rangAtNs = 0;
    int rings = 0;

private:
    const devices::Clock& clock_;
};

TEST(Ports, APlainDeviceIsDecodedAndItsEventComesOnTime) {
    auto m = makeMachine(noCard());
    AlarmDevice alarm(*m), shadowed(*m);
    m->attachPortDevice(&alarm, {.base = 0x300});
    m->attachPortDevice(&shadowed, {.base = 0x300});  // the same port, attached later: never reached
    platform::pc().outPort(0x300, 5);
    const uint64_t due = alarm.dueNs;
    ASSERT_NE(due, devices::kNever);
    m->advance(10 * 1000000);
    EXPECT_EQ(alarm.rings, 1);
    EXPECT_EQ(alarm.rangAtNs, due);
    EXPECT_EQ(platform::pc().inPort(0x300), 1);
    EXPECT_EQ(shadowed.dueNs, devices::kNever);
    EXPECT_EQ(shadowed.rings, 0);
}

// --- the port map: offsets, the decode, the word split ---

// Records each access as (offset, value, word?), in order; answers reads with its offset.
class OffsetRecorder final : public devices::PortDevice {
public:
    struct Access {
        uint16_t offset;
        uint16_t value;
        bool word;
        bool operator==(const Access&) const = default;
    };
    uint8_t readPort(uint16_t offset) override { return uint8_t(0x40 + offset); }
    void writePort(uint16_t offset, uint8_t value) override { accesses.push_back({offset, value, false}); }
    bool writePortWordAt(uint16_t offset, uint16_t value, uint64_t) override {
        accesses.push_back({offset, value, true});
        return true;
    }
    std::vector<Access> accesses;
};

// A device sees offsets within its ports, at every alias its decode allows, and nothing else.
TEST(PortMap, AccessesReachTheDeviceAtTheirOffset) {
    struct Case {
        const char* what;
        devices::PortRange ports;
        uint16_t port;
        int offset;  // -1: the device is not reached (the bus floats)
    };
    const Case cases[] = {
        {"base", {.base = 0x2A0, .count = 2, .decode = devices::kIsaPortDecode}, 0x2A0, 0},
        {"base + 1", {.base = 0x2A0, .count = 2, .decode = devices::kIsaPortDecode}, 0x2A1, 1},
        {"past the pair", {.base = 0x2A0, .count = 2, .decode = devices::kIsaPortDecode}, 0x2A2, -1},
        {"below the base", {.base = 0x2A0, .count = 2, .decode = devices::kIsaPortDecode}, 0x29F, -1},
        {"ten-bit alias", {.base = 0x2A0, .count = 2, .decode = devices::kIsaPortDecode}, 0x6A1, 1},
        {"high alias", {.base = 0x2A0, .count = 2, .decode = devices::kIsaPortDecode}, 0xFEA0, 0},
        {"a base above 0x400 decodes as its alias", {.base = 0x12A0, .count = 2, .decode = devices::kIsaPortDecode},
         0x2A1, 1},
        {"a pair across 0x400 wraps", {.base = 0x3FF, .count = 2, .decode = devices::kIsaPortDecode}, 0x400, 1},
        {"wrapped: its alias at 0", {.base = 0x3FF, .count = 2, .decode = devices::kIsaPortDecode}, 0x000, 1},
        {"full decode: no alias", {.base = 0x2A0, .count = 2}, 0x6A0, -1},
        {"full decode: its own", {.base = 0x2A0, .count = 2}, 0x2A1, 1},
        {"no ports at all", {.base = 0x300, .count = 0}, 0x300, -1},
    };
    for (const Case& c : cases) {
        auto m = makeMachine(noCard());
        OffsetRecorder device;
        m->attachPortDevice(&device, c.ports);
        const uint8_t read = platform::pc().inPort(c.port);
        platform::pc().outPort(c.port, 0x5A);
        if (c.offset < 0) {
            EXPECT_EQ(read, 0xFF) << c.what;
            EXPECT_TRUE(device.accesses.empty()) << c.what;
        } else {
            EXPECT_EQ(read, 0x40 + c.offset) << c.what;
            EXPECT_EQ(device.accesses, (std::vector<OffsetRecorder::Access>{{uint16_t(c.offset), 0x5A, false}}))
                << c.what;
        }
    }
}

// A word goes out as one access to a device that takes words with both bytes its own; otherwise
// the board writes the low byte at the port, then the high byte at port + 1, each to its decoder.
TEST(PortMap, AWordIsSplitOnceLowByteFirst) {
    auto m = makeMachine(noCard());
    OffsetRecorder bytes, words, next;
    m->attachPortDevice(&bytes, {.base = 0x300, .count = 2});
    m->attachPortDevice(&next, {.base = 0x302, .count = 1});
    m->attachPortDevice(&words, {.base = 0x310, .count = 2, .wordAccess = true});
    using A = OffsetRecorder::Access;
    platform::pc().outPortWord(0x300, 0x1234);
    EXPECT_EQ(bytes.accesses, (std::vector<A>{{0, 0x34, false}, {1, 0x12, false}}));
    bytes.accesses.clear();
    platform::pc().outPortWord(0x301, 0x5678);  // the high byte is the next device's
    EXPECT_EQ(bytes.accesses, (std::vector<A>{{1, 0x78, false}}));
    EXPECT_EQ(next.accesses, (std::vector<A>{{0, 0x56, false}}));
    platform::pc().outPortWord(0x310, 0x9ABC);
    platform::pc().outPortWord(0x311, 0xDEF0);  // only the low byte is its own: split, high floats
    EXPECT_EQ(words.accesses, (std::vector<A>{{0, 0x9ABC, true}, {1, 0xF0, false}}));
    // The interrupt controllers take words as bytes too: both halves are the program's writes.
    const size_t before = m->picWrites().size();
    platform::pc().outPortWord(0x20, 0xFB20);
    ASSERT_EQ(m->picWrites().size(), before + 2);
    EXPECT_EQ(m->picWrites()[before], (std::pair<uint16_t, uint8_t>{0x20, 0x20}));
    EXPECT_EQ(m->picWrites()[before + 1], (std::pair<uint16_t, uint8_t>{0x21, 0xFB}));
    EXPECT_EQ(m->picMask(0), 0xFB);
}

}  // namespace
