// SPDX-License-Identifier: GPL-2.0-or-later
// testmv-card: the card server driven from a fake moravel-isa device end over a socket pair, on a
// clock stepped by hand; and the program itself on a socket in a temporary folder.
#include "qemu_card/card_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "command_support.h"
#include "devices/moravel_registers.h"
#include "temp_folder.h"

namespace {

using namespace devices::moravel_registers;
using qemu_card::CardServer;
using qemu_card::Outcome;

constexpr uint16_t kBase = 0x2A0;
constexpr uint32_t kMegabyte = 0x100000;
constexpr uint8_t kWindowAt14 = 14;          // power-on: 0x06 = 0x1E
constexpr uint32_t kWindow14 = kWindowAt14 * kMegabyte;
constexpr uint8_t kLine5 = 0x01, kLine12 = 0x08;  // bits of mvw_state.lines
constexpr uint8_t kRouteLine5 = 0x01, kRouteLine12 = 0x08;  // register 0x82
constexpr uint8_t kAcqFreeze = 0x20;  // 0x20 with bit 0 clear (the rest as at power-on)
constexpr uint8_t kAcqLiveOn = 0x21;
constexpr int kReplyWaitMs = 5000;  // a bound on a reply that should be there already, not a pause
constexpr uint64_t kSecondNs = 1'000'000'000;

// Waits for fd to be readable, at most the bound: false when nothing came.
bool readable(int fd, int boundMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, boundMs) == 1 && (p.revents & POLLIN);
}

bool readWhole(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    for (size_t got = 0; got < size;) {
        if (!readable(fd, kReplyWaitMs)) return false;
        const ssize_t n = ::recv(fd, bytes + got, size - got, 0);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

mvw_request portRequest(uint8_t op, uint16_t offset, uint32_t value = 0, uint8_t size = 1) {
    mvw_request r{};
    r.op = op;
    r.size = size;
    r.offset = offset;
    r.value = value;
    return r;
}

mvw_request windowRequest(uint8_t op, uint32_t address, uint32_t valueOrCount, uint8_t size = 0) {
    mvw_request r{};
    r.op = op;
    r.size = size;
    r.address = address;
    r.value = valueOrCount;
    return r;
}

// The device's end of the wire: the connection, and what the card's hello hands over.
struct DeviceEnd {
    int fd = -1;
    int events = -1;
    int memoryFile = -1;
    uint8_t* memory = nullptr;

    DeviceEnd() = default;
    DeviceEnd(const DeviceEnd&) = delete;
    DeviceEnd& operator=(const DeviceEnd&) = delete;
    ~DeviceEnd() { close(); }
    void close() {
        if (memory != nullptr) ::munmap(memory, MVW_FRAME_BUFFER_SIZE);
        for (int d : {fd, events, memoryFile})
            if (d >= 0) ::close(d);
        memory = nullptr;
        fd = events = memoryFile = -1;
    }
    void sendHello(uint16_t version = MVW_VERSION, uint16_t iobase = kBase, uint32_t magic = MVW_MAGIC) const {
        mvw_hello hello{magic, version, iobase};
        ASSERT_EQ(::send(fd, &hello, sizeof hello, MSG_NOSIGNAL), ssize_t(sizeof hello));
    }
    // The card's hello and the descriptors that came with it (kept in events and memoryFile
    // when there are two).
    size_t receiveHello(mvw_hello& hello) {
        iovec part{&hello, sizeof hello};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (!readable(fd, kReplyWaitMs) || ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC) != ssize_t(sizeof hello)) return 0;
        std::vector<int> fds;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t k = 0; k < n; ++k) {
                int d;
                std::memcpy(&d, CMSG_DATA(c) + k * sizeof(int), sizeof d);
                fds.push_back(d);
            }
        }
        if (fds.size() == 2) {
            events = fds[0];
            memoryFile = fds[1];
            void* m = ::mmap(nullptr, MVW_FRAME_BUFFER_SIZE, PROT_READ, MAP_SHARED, memoryFile, 0);
            memory = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        } else {
            for (int d : fds) ::close(d);
        }
        return fds.size();
    }
    void send(const mvw_request& request, const std::vector<uint8_t>& data = {}) const {
        std::vector<uint8_t> bytes(sizeof request);
        std::memcpy(bytes.data(), &request, sizeof request);
        bytes.insert(bytes.end(), data.begin(), data.end());
        // Never waits: a server that stops reading fails the test instead of hanging it.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT), ssize_t(bytes.size()));
    }
    mvw_state receive() const {
        mvw_state state{};
        EXPECT_TRUE(readWhole(fd, &state, sizeof state)) << "no reply";
        return state;
    }
    bool eventWaiting() const { return readable(events, 0); }
    mvw_state receiveEvent() const {
        mvw_state state{};
        EXPECT_TRUE(readWhole(events, &state, sizeof state)) << "no event";
        return state;
    }
};

// The server on one end of a socket pair, the test as the device on the other.
class CardServerTest : public ::testing::Test {
protected:
    devices::MachineClock clock;
    std::unique_ptr<CardServer> server;
    DeviceEnd device;
    int cardEnd = -1;
    std::string connectedLine;
    mvw_state first{};  // the state the card started in, sent as an event

    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        device.fd = pair[0];
        cardEnd = pair[1];
    }
    void TearDown() override {
        server.reset();
        if (cardEnd >= 0) ::close(cardEnd);
        cardEnd = -1;
        device.close();
    }
    // A fresh connection for the next case of a table.
    void restart() {
        TearDown();
        SetUp();
        first = mvw_state{};
    }

    // A greeted card; the event of its first state taken (when it differs from no card at all).
    void start(const std::vector<std::string>& faults = {}, uint16_t iobase = kBase) {
        server = std::make_unique<CardServer>(clock, faults);
        device.sendHello(MVW_VERSION, iobase);
        ASSERT_EQ(server->greet(cardEnd, -1, connectedLine), Outcome::Serving) << connectedLine;
        mvw_hello hello{};
        ASSERT_EQ(device.receiveHello(hello), 2u);
        ASSERT_NE(device.memory, nullptr);
        serveEvents();
        if (device.eventWaiting()) first = device.receiveEvent();
    }
    void serveEvents() {
        std::string why;
        ASSERT_EQ(server->serveEvents(why), Outcome::Serving) << why;
    }
    void step(uint64_t ns) { clock.advanceTo(clock.nowNs() + ns); }

    // One request and its reply (a long write may take the server more than one read).
    mvw_state request(const mvw_request& r, const std::vector<uint8_t>& data = {}) {
        device.send(r, data);
        constexpr int kReadsAtMost = 64;
        std::string why;
        for (int read = 0; read < kReadsAtMost && !readable(device.fd, 0); ++read)
            EXPECT_EQ(server->serveRequests(why), Outcome::Serving) << why;
        return device.receive();
    }
    mvw_state portRead(uint16_t offset) { return request(portRequest(MVW_PORT_READ, offset)); }
    mvw_state portWrite(uint16_t offset, uint8_t value) { return request(portRequest(MVW_PORT_WRITE, offset, value)); }
    mvw_state portWord(uint8_t index, uint8_t value) {
        return request(portRequest(MVW_PORT_WRITE, 0, uint32_t(index) | uint32_t(value) << 8, 2));
    }
    uint8_t readRegister(uint8_t index) {
        portWrite(0, index);
        return uint8_t(portRead(1).value);
    }
    mvw_state writeRegister(uint8_t index, uint8_t value) {
        portWrite(0, index);
        return portWrite(1, value);
    }
    // The port enable and register access enable, as the program's first accesses.
    void enable(uint16_t base = kBase) {
        portWrite(0, uint8_t(base & 0xFF));
        writeRegister(kAccessEnable, kAccessEnabled);
    }
    mvw_state windowRead(uint32_t address, uint8_t size) { return request(windowRequest(MVW_WINDOW_READ, address, 0, size)); }
    mvw_state windowWrite(uint32_t address, const std::vector<uint8_t>& data) {
        return request(windowRequest(MVW_WINDOW_WRITE, address, uint32_t(data.size())), data);
    }
    // A freeze request, and the clock past the field's end where it takes effect: the state then.
    mvw_state freeze() {
        writeRegister(kAcquisitionControl, kAcqFreeze);
        const uint64_t wake = server->nextWakeNs();
        step(wake != devices::kNever && wake > clock.nowNs() ? wake - clock.nowNs() : kSecondNs);
        serveEvents();
        while (device.eventWaiting()) device.receiveEvent();
        return portRead(0);
    }
};

// --- the hello ---

TEST_F(CardServerTest, HelloHandsOverTheEventChannelAndTheFrameBuffer) {
    server = std::make_unique<CardServer>(clock, std::vector<std::string>{});
    device.sendHello();
    std::string line;
    ASSERT_EQ(server->greet(cardEnd, -1, line), Outcome::Serving) << line;
    EXPECT_EQ(line, "QEMU connected (ports 2A0-2A1, faults: none)");
    mvw_hello hello{};
    ASSERT_EQ(device.receiveHello(hello), 2u);
    EXPECT_EQ(hello.magic, MVW_MAGIC);
    EXPECT_EQ(hello.version, MVW_VERSION);
    EXPECT_EQ(hello.iobase, kBase);
    struct stat info;
    ASSERT_EQ(::fstat(device.memoryFile, &info), 0);
    EXPECT_EQ(info.st_size, off_t(MVW_FRAME_BUFFER_SIZE));
    // Sealed: a device that shrank it would pull the card's memory away under it, and only the
    // card writes it.
    EXPECT_NE(::ftruncate(device.memoryFile, 4096), 0);
    EXPECT_EQ(::mmap(nullptr, MVW_FRAME_BUFFER_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, device.memoryFile, 0), MAP_FAILED);
    EXPECT_NE(::pwrite(device.memoryFile, "x", 1, 0), 1);
    ASSERT_EQ(::fstat(device.events, &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The first state goes out unasked: the window at 14 MB, not shared while acquisition paints.
    serveEvents();
    ASSERT_TRUE(device.eventWaiting());
    const mvw_state state = device.receiveEvent();
    EXPECT_EQ(state.kind, MVW_EVENT);
    EXPECT_EQ(state.sequence, 1u);
    EXPECT_EQ(state.window, kWindowAt14);
    EXPECT_EQ(state.flags, 0);
    EXPECT_EQ(state.lines, 0);
}

TEST_F(CardServerTest, ConnectedLineNamesThePortsAndTheFaults) {
    start({"no-video", "fb-stuck:3=1"}, 0x340);
    EXPECT_EQ(connectedLine, "QEMU connected (ports 340-341, faults: no-video, fb-stuck:3=1)");
}

TEST_F(CardServerTest, RefusedHellosGetTheCardsHelloAlone) {
    struct Case {
        uint32_t magic;
        uint16_t version, iobase;
        const char* line;
    } cases[] = {
        {MVW_MAGIC, 2, kBase, "QEMU's moravel-isa speaks wire version 2, this card 1; refused"},
        {0x12345678, 1, kBase, "the peer's hello is no moravel-isa hello (magic 12345678, not 3157564D); refused"},
        {MVW_MAGIC, 1, 0x20, "QEMU's moravel-isa has iobase 20, no card port (100 to FFFE); refused"},
    };
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        DeviceEnd qemu;
        qemu.fd = pair[0];
        CardServer refusing(clock, {});
        qemu.sendHello(c.version, c.iobase, c.magic);
        std::string line;
        EXPECT_EQ(refusing.greet(pair[1], -1, line), Outcome::Refused) << c.line;
        EXPECT_EQ(line, c.line);
        mvw_hello hello{};
        EXPECT_EQ(qemu.receiveHello(hello), 0u) << c.line;
        EXPECT_EQ(hello.version, MVW_VERSION);
        EXPECT_EQ(refusing.card(), nullptr);
        ::close(pair[1]);
    }
}

TEST_F(CardServerTest, HelloNeverComes) {
    CardServer waiting(clock, {});
    // QEMU goes before its hello.
    ::shutdown(device.fd, SHUT_WR);
    std::string line;
    EXPECT_EQ(waiting.greet(cardEnd, -1, line), Outcome::Disconnected);
    EXPECT_EQ(line, "QEMU closed the connection before its hello");
    // A signal while it waits.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    CardServer stopped(clock, {});
    EXPECT_EQ(stopped.greet(pair[1], stop[0], line), Outcome::Stopped);
    for (int d : {pair[0], pair[1], stop[0], stop[1]}) ::close(d);
}

// --- ports ---

// The device's iobase is the card's: register 0x00 and the port enable follow it.
TEST_F(CardServerTest, PortsReachTheCardAtTheDevicesBase) {
    for (const uint16_t base : {uint16_t(0x2A0), uint16_t(0x340)}) {
        SCOPED_TRACE(base);
        restart();
        start({}, base);
        // The index port reads back what was written.
        portWrite(0, 0x21);
        EXPECT_EQ(portRead(0).value, 0x21u);
        // Before the port enable the data port is closed.
        EXPECT_EQ(readRegister(0x21), 0xFF);
        portWrite(0, uint8_t(base & 0xFF));
        // Open, but the registers stay off until access enable; 0xFF itself answers.
        EXPECT_EQ(readRegister(0x21), 0xFF);
        EXPECT_EQ(readRegister(kAccessEnable), 0x00);
        writeRegister(kAccessEnable, kAccessEnabled);
        EXPECT_EQ(readRegister(0x21), 0x0D);  // its power-on value
        writeRegister(0x21, 0x5A);
        EXPECT_EQ(readRegister(0x21), 0x5A);
        EXPECT_EQ(readRegister(kPortAddressLow), uint8_t(base & 0xFF));
    }
}

TEST_F(CardServerTest, SixteenBitWriteIsIndexThenData) {
    start();
    enable();
    const mvw_state reply = portWord(kLumaWriteMask, 0x55);
    EXPECT_EQ(reply.kind, MVW_REPLY);
    EXPECT_EQ(portRead(0).value, kLumaWriteMask);  // the low byte went to the index port
    EXPECT_EQ(portRead(1).value, 0x55u);           // the high byte to the data port
}

// Route the card's interrupt to a line and request it: the replies carry the line's level.
TEST_F(CardServerTest, RepliesCarryTheLineLevels) {
    start();
    enable();
    EXPECT_EQ(portWord(kIrqSelect, kRouteLine5).lines, 0);
    EXPECT_EQ(portWord(kIrqRequest, kIrqRequested).lines, kLine5);
    EXPECT_EQ(portRead(0).lines, kLine5);
    EXPECT_EQ(portWord(kIrqRequest, 0).lines, 0);
    EXPECT_EQ(portWord(kIrqSelect, kRouteLine12).lines, 0);
    EXPECT_EQ(portWord(kIrqRequest, kIrqRequested).lines, kLine12);
    EXPECT_EQ(server->counts().interrupts, 2u);
}

// An even field's vertical-sync interrupt, enabled and routed: just before the field starts
// nothing is sent; at its start one event with the line high, newer than every reply.
TEST_F(CardServerTest, FieldInterruptIsSentAsAnEvent) {
    start();
    enable();
    portWord(kIrqSelect, kRouteLine5);
    const mvw_state enabled = writeRegister(kSyncControl, kSyncEnableEven);
    EXPECT_EQ(enabled.lines, 0);
    const uint64_t due = server->nextWakeNs();
    ASSERT_NE(due, devices::kNever);
    ASSERT_GT(due, clock.nowNs());
    step(due - clock.nowNs() - 1);
    serveEvents();
    EXPECT_FALSE(device.eventWaiting());
    step(1);
    serveEvents();
    ASSERT_TRUE(device.eventWaiting());
    const mvw_state event = device.receiveEvent();
    EXPECT_EQ(event.kind, MVW_EVENT);
    EXPECT_EQ(event.lines, kLine5);
    EXPECT_EQ(event.sequence, enabled.sequence + 1);
    EXPECT_EQ(event.window, kWindowAt14);
    // The handler's acknowledge (the enable cleared) lowers it in the reply.
    EXPECT_EQ(writeRegister(kSyncControl, 0).lines, 0);
    EXPECT_EQ(server->counts().interrupts, 1u);
}

// A device behind on its events never stalls the card: once the channel is full the newest
// state waits, and it goes when there is room again. The sequence keeps no gap.
TEST_F(CardServerTest, AFullEventChannelHoldsTheNewestStateBack) {
    start({"irq-noisy:5"});  // the other device on line 5: an edge every few milliseconds
    constexpr int kEdges = 4000;  // far more states than the channel holds
    for (int edge = 0; edge < kEdges; ++edge) {
        step(server->nextWakeNs() - clock.nowNs());
        serveEvents();
    }
    uint64_t expected = first.sequence + 1;
    int events = 0;
    auto drain = [&] {
        mvw_state last{};
        while (device.eventWaiting()) {
            last = device.receiveEvent();
            EXPECT_EQ(last.sequence, expected);
            ++expected;
            ++events;
        }
        return last;
    };
    drain();
    EXPECT_LT(events, kEdges);  // the channel was full
    serveEvents();
    const mvw_state newest = drain();
    const mvw_state now = portRead(0);
    EXPECT_EQ(now.sequence, expected);
    if (newest.sequence != 0) {
        EXPECT_EQ(newest.lines, now.lines);  // the device knew the state of now
    }
}

// --- the window and its flag ---

TEST_F(CardServerTest, WindowAndSharedFlagFollowTheRegisters) {
    start();
    enable();
    EXPECT_EQ(first.window, kWindowAt14);
    EXPECT_EQ(first.flags, 0);  // live acquisition paints
    // The freeze takes effect at the field's end: not before, and then as an event.
    EXPECT_EQ(writeRegister(kAcquisitionControl, kAcqFreeze).flags, 0);
    const uint64_t frozen = server->nextWakeNs();
    ASSERT_GT(frozen, clock.nowNs());
    step(frozen - clock.nowNs());
    serveEvents();
    ASSERT_TRUE(device.eventWaiting());
    const mvw_state event = device.receiveEvent();
    EXPECT_EQ(event.flags, MVW_WINDOW_SHARED);
    EXPECT_EQ(event.window, kWindowAt14);
    // The write masks do not end it: every write goes through the card.
    writeRegister(kWriteMaskControl, kWriteMasksOn);
    EXPECT_EQ(writeRegister(kLumaWriteMask, 0x0F).flags, MVW_WINDOW_SHARED);
    // The window moves with 0x06; at megabyte 0 it decodes nowhere.
    mvw_state moved = writeRegister(kFrameBufferWindow, 0x15);
    EXPECT_EQ(moved.window, 5);
    EXPECT_EQ(moved.flags, MVW_WINDOW_SHARED);
    moved = writeRegister(kFrameBufferWindow, 0x10);
    EXPECT_EQ(moved.window, 0);
    EXPECT_EQ(moved.flags, 0);
    writeRegister(kFrameBufferWindow, 0x1E);
    // Live again: painting.
    EXPECT_EQ(writeRegister(kAcquisitionControl, kAcqLiveOn).flags, 0);
    EXPECT_FALSE(device.eventWaiting());
}

// The flag before and after a freeze, and the window, with each kind of fault.
TEST_F(CardServerTest, SharedFlagUnderFaults) {
    struct Case {
        const char* fault;
        uint8_t window, flagsLive, flagsFrozen;
    } cases[] = {
        {"irq-dead:5", kWindowAt14, 0, MVW_WINDOW_SHARED},  // no frame buffer fault
        {"no-video", kWindowAt14, MVW_WINDOW_SHARED, MVW_WINDOW_SHARED},  // nothing paints
        {"fb-stuck:3=1", kWindowAt14, 0, 0},
        {"fb-addr-stuck:5=1", kWindowAt14, 0, 0},
        {"fb-addr-short:2+17", kWindowAt14, 0, 0},
        {"fb-decay:3@1", kWindowAt14, 0, 0},
        {"intermittent:1000000:10:1:fb-stuck:0=1", kWindowAt14, 0, 0},  // out of force nearly always
        {"fb-window-dead:14", 0, 0, 0},
        {"absent", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        restart();
        start({c.fault});
        enable();
        const mvw_state live = portRead(0);
        EXPECT_EQ(live.window, c.window);
        EXPECT_EQ(live.flags, c.flagsLive);
        const mvw_state frozen = freeze();
        EXPECT_EQ(frozen.window, c.window);
        EXPECT_EQ(frozen.flags, c.flagsFrozen);
    }
}

// The shared memory holds what the card stores: luma bit 0 and chroma bits 3-0 never, and under
// the write masks only the bits they let through change.
TEST_F(CardServerTest, WindowWritesLandInTheSharedMemoryAsStoredBits) {
    start();
    enable();
    ASSERT_EQ(freeze().flags, MVW_WINDOW_SHARED);
    const uint32_t at = 0x100;
    EXPECT_EQ(windowWrite(kWindow14 + at, {0xFF, 0xFF, 0xFF, 0xFF, 0x13, 0x37}).kind, MVW_REPLY);
    const std::vector<uint8_t> stored(device.memory + at, device.memory + at + 6);
    EXPECT_EQ(stored, (std::vector<uint8_t>{0xFE, 0xF0, 0xFE, 0xF0, 0x12, 0x30}));
    // A read answers what the memory holds, low byte first.
    EXPECT_EQ(windowRead(kWindow14 + at, 4).value, 0xF0FEF0FEu);
    EXPECT_EQ(windowRead(kWindow14 + at + 4, 2).value, 0x3012u);
    EXPECT_EQ(windowRead(kWindow14 + at, 1).value, 0xFEu);
    // Masks: luma bits 3-0 and no chroma bit may change.
    writeRegister(kWriteMaskControl, kWriteMasksOn);
    writeRegister(kLumaWriteMask, 0x0F);
    writeRegister(kChromaWriteMask, 0x00);
    windowWrite(kWindow14 + at, {0x00, 0x00});
    EXPECT_EQ(device.memory[at], 0xF0);
    EXPECT_EQ(device.memory[at + 1], 0xF0);
    // Outside the window nothing answers and nothing lands.
    EXPECT_EQ(windowRead(5 * kMegabyte + at, 2).value, 0xFFFFu);
    windowWrite(5 * kMegabyte + at + 2, {0x00});
    EXPECT_EQ(device.memory[at + 2], 0xFE);
}

// Each malformed request is refused, naming its field, and the card stays as it was: the index
// port still reads what it did and the memory holds what it did. The framing holds after them.
TEST_F(CardServerTest, MalformedRequestsAreRefusedAndChangeNothing) {
    start();
    enable();
    freeze();
    portWrite(0, 0x21);
    struct Case {
        const char* what;
        mvw_request request;
        std::vector<uint8_t> data;
        uint32_t field;
    } cases[] = {
        {"no operation", portRequest(0, 0), {}, 0},
        {"an unknown operation", portRequest(5, 0, 0x22), {}, 0},
        {"a 16-bit port read", portRequest(MVW_PORT_READ, 0, 0, 2), {}, 1},
        {"a port read at offset 2", portRequest(MVW_PORT_READ, 2), {}, 2},
        {"a 16-bit write at the data port", portRequest(MVW_PORT_WRITE, 1, 0x2233, 2), {}, 1},
        {"a 32-bit port write", portRequest(MVW_PORT_WRITE, 0, 0x22, 4), {}, 1},
        {"a port write at offset 7", portRequest(MVW_PORT_WRITE, 7, 0x22), {}, 2},
        {"a 3-byte window read", windowRequest(MVW_WINDOW_READ, kWindow14, 0, 3), {}, 1},
        {"a window write of no bytes", windowRequest(MVW_WINDOW_WRITE, kWindow14, 0), {}, 8},
        {"a window write of too many", windowRequest(MVW_WINDOW_WRITE, kWindow14, MVW_WRITE_MAX + 1), {}, 8},
        {"a window write across a megabyte", windowRequest(MVW_WINDOW_WRITE, kWindow14 + kMegabyte - 1, 2), {0x55, 0x55}, 8},
    };
    const std::vector<uint8_t> before(device.memory, device.memory + MVW_FRAME_BUFFER_SIZE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const mvw_state refused = request(c.request, c.data);
        EXPECT_EQ(refused.kind, MVW_REFUSED);
        EXPECT_EQ(refused.value, c.field);
        EXPECT_EQ(portRead(0).value, 0x21u);
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), device.memory));
    EXPECT_EQ(server->counts().refused, std::size(cases));
    // The largest write is no refusal.
    EXPECT_EQ(windowWrite(kWindow14, std::vector<uint8_t>(MVW_WRITE_MAX, 0x20)).kind, MVW_REPLY);
    EXPECT_EQ(device.memory[MVW_WRITE_MAX - 1], 0x20);
}

// A write whose data come in two parts is served once they are all there.
TEST_F(CardServerTest, WriteDataInPartsAreServedWhole) {
    start();
    enable();
    freeze();
    const mvw_request write = windowRequest(MVW_WINDOW_WRITE, kWindow14, 4);
    std::vector<uint8_t> bytes(sizeof write);
    std::memcpy(bytes.data(), &write, sizeof write);
    bytes.insert(bytes.end(), {0x10, 0x20});
    ASSERT_EQ(::send(device.fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    std::string why;
    ASSERT_EQ(server->serveRequests(why), Outcome::Serving);
    EXPECT_FALSE(readable(device.fd, 0));  // no reply yet
    const uint8_t rest[] = {0x30, 0x40};
    ASSERT_EQ(::send(device.fd, rest, sizeof rest, 0), ssize_t(sizeof rest));
    ASSERT_EQ(server->serveRequests(why), Outcome::Serving);
    EXPECT_EQ(device.receive().kind, MVW_REPLY);
    EXPECT_EQ(device.memory[3], 0x40);
}

TEST_F(CardServerTest, SummaryCountsWhatWasServed) {
    start();
    portWord(0xA0, 0);                            // one port access (the port enable)
    writeRegister(kAccessEnable, kAccessEnabled);  // three
    portWord(kIrqSelect, kRouteLine5);
    portWord(kIrqRequest, kIrqRequested);          // five, and the line rises
    windowRead(kWindow14, 2);
    windowWrite(kWindow14, {1, 2});
    request(portRequest(9, 0));
    const qemu_card::ServedCounts& counts = server->counts();
    EXPECT_EQ(counts.portAccesses, 5u);
    EXPECT_EQ(counts.windowAccesses, 2u);
    EXPECT_EQ(counts.interrupts, 1u);
    EXPECT_EQ(counts.refused, 1u);
    EXPECT_EQ(server->summary(), "5 port accesses, 2 window accesses, 1 interrupt sent, 1 request refused");
}

// --- the loop ---

TEST_F(CardServerTest, ServeAnswersUntilQemuDisconnects) {
    start();
    device.send(portRequest(MVW_PORT_WRITE, 0, 0x33));
    device.send(portRequest(MVW_PORT_READ, 0));
    ::shutdown(device.fd, SHUT_WR);
    std::string why;
    EXPECT_EQ(server->serve(-1, why), Outcome::Disconnected) << why;
    EXPECT_EQ(device.receive().kind, MVW_REPLY);
    const mvw_state read = device.receive();
    EXPECT_EQ(read.value, 0x33u);
    EXPECT_EQ(server->counts().portAccesses, 2u);
}

// The device's event channel gone is the device gone.
TEST_F(CardServerTest, ServeEndsWhenTheEventChannelCloses) {
    start();
    ::close(device.events);
    device.events = -1;
    std::string why;
    EXPECT_EQ(server->serve(-1, why), Outcome::Disconnected) << why;
}

TEST_F(CardServerTest, ServeEndsAtTheStopDescriptor) {
    start();
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    std::string why;
    EXPECT_EQ(server->serve(stop[0], why), Outcome::Stopped) << why;
    ::close(stop[0]);
    ::close(stop[1]);
}

// --- the program ---

std::string cardCommand(const std::string& arguments) { return std::string(TESTMV_CARD_BINARY) + " " + arguments; }

// testmv-card started on a socket in the folder; the socket there once it listens.
class SpawnedCard {
public:
    SpawnedCard(const testing_support::TempFolder& folder, const std::vector<std::string>& arguments)
        : socket_(folder.file("card.sock")), errors_(folder.file("card-errors.txt")) {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        // Renamed into place once it listens (bound in place: made).
        EXPECT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_MOVED_TO | IN_CREATE), 0);
        std::vector<std::string> words = {TESTMV_CARD_BINARY, "--socket", socket_};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        listening_ = waitForName(watch, "card.sock");
        ::close(watch);
    }
    ~SpawnedCard() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool listening() const { return listening_; }
    const std::string& socket() const { return socket_; }
    pid_t pid() const { return pid_; }
    // Its exit status (-1: it ended by a signal).
    int wait() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const { return testing_support::readAll(errors_); }
    // A connection to it, as QEMU's device makes it.
    int connect() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        return fd;
    }

private:
    // Bounded: a program that never listens fails the test instead of hanging it.
    static bool waitForName(int watch, const std::string& name) {
        constexpr int kListenBoundMs = 10000;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            if (!readable(watch, kListenBoundMs)) return false;
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            if (n <= 0) return false;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name == event->name) return true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    std::string socket_, errors_;
    pid_t pid_ = -1;
    bool listening_ = false;
};

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

TEST(TestmvCard, BadArgumentsAreOneLineAndStatus2) {
    testing_support::TempFolder temp;
    const std::string sock = temp.file("card.sock");
    const std::string file = temp.file("plain-file");
    { std::ofstream(file) << "not a socket\n"; }
    const std::string tooLong = temp.path() + "/" + std::string(120, 's');
    const std::string cases[] = {
        "",
        "--fault no-video",
        "--frobnicate --socket " + sock,
        "-x --socket " + sock,
        "--socket",
        "--socket=",
        "--help=1",
        "--socket " + sock + " extra",
        "--socket " + sock + " --fault melted",
        "--socket " + sock + " --fault move-fails",
        "--socket " + sock + " --fault intermittent:2:10:1:no-tick",
        "--socket " + sock + " --fault",
        "--socket " + file,
        "--socket " + tooLong,
        "--socket " + temp.file("no-such-folder/card.sock"),
    };
    for (const std::string& arguments : cases) {
        SCOPED_TRACE(arguments);
        const testing_support::CommandResult r = testing_support::runCommand(cardCommand(arguments) + " 2>&1");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output.rfind("testmv-card: ", 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_FALSE(exists(sock));
    }
    EXPECT_EQ(testing_support::readAll(file), "not a socket\n");
}

TEST(TestmvCard, ListFaultsIsTestmvSims) {
    const testing_support::CommandResult card = testing_support::runCommand(cardCommand("--list-faults"));
    const testing_support::CommandResult sim =
        testing_support::runCommand(std::string(TESTMV_SIM_BINARY) + " --list-faults");
    EXPECT_EQ(card.status, 0);
    EXPECT_EQ(card.output, sim.output);
    EXPECT_NE(card.output.find("fb-stuck:"), std::string::npos);
    const testing_support::CommandResult version = testing_support::runCommand(cardCommand("--version"));
    EXPECT_EQ(version.output, "testmv-card " TESTMV_VERSION "\n");
    EXPECT_EQ(testing_support::runCommand(cardCommand("--help")).status, 0);
}

// QEMU connects, does a few accesses and goes: two lines, status 0, the socket gone.
TEST(TestmvCard, ServesOneConnection) {
    testing_support::TempFolder temp;
    SpawnedCard card(temp, {"--fault", "no-video"});
    ASSERT_TRUE(card.listening()) << card.errors();
    DeviceEnd qemu;
    qemu.fd = card.connect();
    qemu.sendHello();
    mvw_hello hello{};
    ASSERT_EQ(qemu.receiveHello(hello), 2u);
    qemu.send(portRequest(MVW_PORT_WRITE, 0, kBase & 0xFF));
    EXPECT_EQ(qemu.receive().kind, MVW_REPLY);
    qemu.send(portRequest(MVW_PORT_READ, 0));
    EXPECT_EQ(qemu.receive().value, uint32_t(kBase & 0xFF));
    qemu.send(windowRequest(MVW_WINDOW_READ, kWindow14, 0, 2));
    const mvw_state read = qemu.receive();
    EXPECT_EQ(read.window, kWindowAt14);
    EXPECT_EQ(read.flags, MVW_WINDOW_SHARED);  // no video: nothing paints
    ::close(qemu.fd);
    qemu.fd = -1;
    EXPECT_EQ(card.wait(), 0);
    EXPECT_EQ(card.errors(),
              "testmv-card: QEMU connected (ports 2A0-2A1, faults: no-video)\n"
              "testmv-card: QEMU disconnected after 2 port accesses, 1 window access, 0 interrupts sent\n");
    EXPECT_FALSE(exists(card.socket()));
}

TEST(TestmvCard, AnotherWireVersionIsRefused) {
    testing_support::TempFolder temp;
    SpawnedCard card(temp, {});
    ASSERT_TRUE(card.listening()) << card.errors();
    DeviceEnd qemu;
    qemu.fd = card.connect();
    qemu.sendHello(2);
    mvw_hello hello{};
    EXPECT_EQ(qemu.receiveHello(hello), 0u);
    EXPECT_EQ(hello.version, MVW_VERSION);
    EXPECT_EQ(card.wait(), 2);
    EXPECT_EQ(card.errors(), "testmv-card: QEMU's moravel-isa speaks wire version 2, this card 1; refused\n");
    EXPECT_FALSE(exists(card.socket()));
}

// SIGTERM while serving: the summary, the socket removed, 128 + 15. A stale socket is replaced.
TEST(TestmvCard, SigtermEndsInOrderAndAStaleSocketIsReplaced) {
    testing_support::TempFolder temp;
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, temp.file("card.sock").c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(stale);  // its file stays, with nobody listening
    }
    SpawnedCard card(temp, {});
    ASSERT_TRUE(card.listening()) << card.errors();
    DeviceEnd qemu;
    qemu.fd = card.connect();
    qemu.sendHello();
    mvw_hello hello{};
    ASSERT_EQ(qemu.receiveHello(hello), 2u);
    qemu.send(portRequest(MVW_PORT_READ, 0));
    qemu.receive();
    ASSERT_EQ(::kill(card.pid(), SIGTERM), 0);
    EXPECT_EQ(card.wait(), 128 + SIGTERM);
    EXPECT_EQ(card.errors(),
              "testmv-card: QEMU connected (ports 2A0-2A1, faults: none)\n"
              "testmv-card: ended by SIGTERM after 1 port access, 0 window accesses, 0 interrupts sent\n");
    EXPECT_FALSE(exists(card.socket()));
}

}  // namespace
