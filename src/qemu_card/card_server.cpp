// SPDX-License-Identifier: GPL-2.0-or-later
#include "qemu_card/card_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "devices/card_slot.h"
#include "devices/moravel_faults.h"
#include "devices/moravel_frame_buffer.h"
#include "platform/card_settings.h"
#include "platform/card_window.h"

namespace qemu_card {
namespace {

using platform::kMegabyte;
constexpr uint8_t kFloatingBus = 0xFF;       // what a port reads where nothing answers
constexpr size_t kRequestSize = sizeof(mvw_request);
// The read buffer is sized once for a window write carrying MVW_WRITE_MAX bytes; every other
// request is kRequestSize alone. Raising the write limit raises this with it.
constexpr size_t kInputCapacity = kRequestSize + MVW_WRITE_MAX;  // the longest whole request
constexpr uint64_t kNsPerSecond = 1'000'000'000;
// A next event that is not ahead after the card was brought to now breaks the card's contract;
// rather than spin, look again this much later.
constexpr uint64_t kStalledEventWaitNs = 1'000'000;

// The wire's facts agree with the card's.
static_assert(MVW_FRAME_BUFFER_SIZE == devices::MoravelFrameBuffer::kSize);
static_assert(MVW_LINE_COUNT == platform::kCardIrqLineCount);
constexpr int kWireLines[MVW_LINE_COUNT] = MVW_LINES_INIT;
// Compares position by position, not just as a set, because bit k of a state's lines stands for
// the k-th entry of both tables. The same lines in another order would raise the wrong interrupt,
// so that stops the build.
constexpr bool wireLinesAreTheCards() {
    for (int k = 0; k < MVW_LINE_COUNT; ++k)
        if (kWireLines[k] != platform::kCardIrqLines[k]) return false;
    return true;
}
static_assert(wireLinesAreTheCards());

// A refusal's value: the byte offset of the field at fault within the request.
constexpr uint32_t kFieldOp = offsetof(mvw_request, op);
constexpr uint32_t kFieldSize = offsetof(mvw_request, size);
constexpr uint32_t kFieldOffset = offsetof(mvw_request, offset);
constexpr uint32_t kFieldValue = offsetof(mvw_request, value);

constexpr uint16_t kIndexOffset = devices::MoravelCard::kIndexOffset;
constexpr uint16_t kDataOffset = devices::MoravelCard::kDataOffset;
constexpr uint8_t kByteAccess = 1, kWordAccess = 2, kLongAccess = 4;

// A descriptor closed when it goes out of scope, unless taken.
struct OwnedFd {
    // -1 means nothing is held. A copy would close the same descriptor a second time, so functions
    // that fill one take it by reference.
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
    // Leaves -1 behind, so the destructor does nothing and the caller has to close what it got.
    int take() { return std::exchange(fd, -1); }
};

// Reads errno, so it belongs directly after the call that failed, before another call can
// overwrite it.
std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string hex(uint32_t value) {
    // Eight digits and the terminator are the most a 32-bit value needs; there is no 0x prefix, so
    // 768 gives "300".
    char text[12];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// Zero takes the plural: 1 gives "1 port access", 0 gives "0 port accesses".
std::string counted(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Zero is out of range too: the check for the last byte in malformed() computes address + count -
// 1, which needs at least one byte.
bool validWriteCount(uint32_t count) { return count >= 1 && count <= MVW_WRITE_MAX; }

// The bytes a request takes on the wire: a window write's data follow it (a count out of range
// carries none: the sender broke the framing, and the next bytes are read as a request).
size_t requestLength(const mvw_request& r) {
    // Depends on the count alone, not on the address. A write of 3 bytes that malformed() refuses
    // for crossing a megabyte still takes kRequestSize + 3, so its data are skipped and the next
    // request is read from the right place.
    return r.op == MVW_WINDOW_WRITE && validWriteCount(r.value) ? kRequestSize + r.value : kRequestSize;
}

// False when the request is well formed; true and the field at fault otherwise.
bool malformed(const mvw_request& r, uint32_t& field) {
    // The field is set even when the request turns out well formed, so it means something only
    // after a true result.
    switch (r.op) {
    case MVW_PORT_READ:
        // When offset and size are both wrong, the offset is the one reported.
        field = r.offset > kDataOffset ? kFieldOffset : kFieldSize;
        return r.offset > kDataOffset || r.size != kByteAccess;
    case MVW_PORT_WRITE: {
        field = r.offset > kDataOffset ? kFieldOffset : kFieldSize;
        // A word write puts its high byte at the next port up, so it is accepted at the index port
        // only, where that next port is still the card's.
        const bool fits = r.size == kByteAccess || (r.size == kWordAccess && r.offset == kIndexOffset);
        return r.offset > kDataOffset || !fits;
    }
    case MVW_WINDOW_READ:
        field = kFieldSize;
        return r.size != kByteAccess && r.size != kWordAccess && r.size != kLongAccess;
    case MVW_WINDOW_WRITE: {
        field = kFieldValue;
        if (!validWriteCount(r.value)) return true;
        // The sum is made in 64 bits so that a write near the top of the address space cannot wrap
        // to a low address and pass. With megabytes of 0x100000 bytes, 2 bytes at 0x0FFFFF end at
        // 0x100000, which is megabyte 1 against 0: refused. One byte there passes.
        const uint64_t last = uint64_t(r.address) + r.value - 1;
        return r.address / kMegabyte != last / kMegabyte;  // within one megabyte
    }
    default: field = kFieldOp; return true;
    }
}

bool writeWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
// EPIPE comes from sending to a closed peer. It arrives as an error and not as a SIGPIPE that ends
// the process because the sends here pass MSG_NOSIGNAL.
bool peerGone(int error) { return error == EPIPE || error == ECONNRESET; }

}  // namespace

bool checkCardFault(const std::string& name, std::string& why) {
    // Tested before parsing, so that a fault of the machine gets its own explanation. On success
    // why is left as it was.
    if (devices::isMachineFault(name)) {
        why = "\"" + name + "\" is a fault of the simulated machine, not of the card";
        return false;
    }
    devices::CardFault fault;
    std::string error;
    if (devices::parseCardFault(name, fault, &error)) return true;
    why = error + " (--list-faults names the faults)";
    return false;
}

// The frame buffer's shared memory.
struct CardServer::Mapping {
    // Stays null until mmap has succeeded, so a failed start has nothing to unmap.
    uint8_t* bytes = nullptr;
    ~Mapping() {
        if (bytes != nullptr) ::munmap(bytes, MVW_FRAME_BUFFER_SIZE);
    }
};

CardServer::CardServer(devices::Clock& hostClock, std::vector<std::string> faults)
    : host_(hostClock), faults_(std::move(faults)), input_(kInputCapacity) {
    // A constructor has no outcome to return, so a bad name only ends the loop: its message stays
    // in refusal_ and cardFaults_ stays shorter than faults_. With three names and the second one
    // bad, the sizes are 1 and 3, and startCard() fails on that difference.
    for (const std::string& name : faults_) {
        devices::CardFault fault;
        if (!devices::parseCardFault(name, fault, &refusal_)) break;
        cardFaults_.push_back(std::move(fault));
    }
}

CardServer::~CardServer() {
    card_.reset();  // before its memory goes (memory_ is declared first, so it would anyway)
    // Only the event channel is closed here; the connection passed to greet() remains the caller's
    // to close.
    if (events_ >= 0) ::close(events_);
}

// The card calls this through IrqLines. It only records the level; the device learns of it with
// the next reply or event. A line outside the card's table is ignored. At position 2 the bit is
// 0x04, so raising it turns 0x01 into 0x05 and lowering it gives 0x01 back.
void CardServer::setIrqLine(int line, bool level) {
    const int k = platform::cardIrqLinePosition(line);
    if (k < 0) return;
    const uint8_t bit = uint8_t(1u << k);
    lines_ = level ? uint8_t(lines_ | bit) : uint8_t(lines_ & ~bit);
}

// The host clock is read once and the card follows the card clock, so both stand at the same
// instant when a request is answered. Callers make sure that card_ is set.
void CardServer::advance() {
    cardClock_.advanceTo(host_.nowNs());
    card_->advanceTo(cardClock_.nowNs());
}

CardServer::Visible CardServer::visible() const {
    Visible v;
    v.lines = lines_;
    // The first megabyte the card claims, going upwards, is the one reported; 0 stands for no
    // window.
    for (int m = platform::kFirstWindowMegabyte; m <= platform::kLastWindowMegabyte; ++m) {
        if (card_->claimsAddress(platform::megabyteAddress(m))) {
            v.window = uint8_t(m);
            break;
        }
    }
    // Without a window there is nothing for the shared memory to answer.
    if (v.window != 0 && card_->windowReadsStored()) v.flags = MVW_WINDOW_SHARED;
    return v;
}

// Builds the state without committing it. sequence_ moves on only in sent(), so an event that
// could not go out uses up no number. Replies and events share the one numbering although they
// travel on different channels.
mvw_state CardServer::nextState(uint8_t kind, uint32_t value) {
    const Visible v = visible();
    mvw_state state{};
    state.kind = kind;
    state.lines = v.lines;
    state.window = v.window;
    state.flags = v.flags;
    state.value = value;
    state.sequence = sequence_ + 1;
    return state;
}

// A state went out: it is what the device knows now.
void CardServer::sent(const mvw_state& state) {
    // Counts the lines that are high now and were low in the last state sent: from 0x01 to 0x05
    // the difference is 0x04, one interrupt. A line that rose and fell between two states is not
    // counted, since the device was not told of it.
    counts_.interrupts += uint64_t(std::popcount(uint8_t(state.lines & ~sent_.lines)));
    sent_ = Visible{state.lines, state.window, state.flags};
    sequence_ = state.sequence;
}

// --- the hello ---

namespace {

// The device's hello, waiting on stopFd too.
Outcome readHello(int connection, int stopFd, mvw_hello& hello, std::string& line) {
    uint8_t bytes[sizeof(mvw_hello)];
    size_t got = 0;
    // A stream may deliver the hello in pieces. Each read asks only for what is still missing, so
    // a request sent right behind the hello stays in the socket for serveRequests().
    while (got < sizeof bytes) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // Without a stop descriptor (negative) only the first entry is passed.
        if (::poll(fds, stopFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            line = errorText("cannot wait for QEMU's hello");
            return Outcome::Failed;
        }
        // Looked at before the connection, so a stop wins when both are ready.
        if (stopFd >= 0 && (fds[1].revents & POLLIN)) return Outcome::Stopped;
        // MSG_DONTWAIT keeps the wait inside poll(), where stopFd is watched as well; a blocking
        // read could not be stopped.
        const ssize_t n = ::recv(connection, bytes + got, sizeof bytes - got, MSG_DONTWAIT);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || writeWouldBlock(errno))) continue;
        if (n == 0 || peerGone(errno)) {
            line = "QEMU closed the connection before its hello";
            return Outcome::Disconnected;
        }
        line = errorText("cannot read QEMU's hello");
        return Outcome::Failed;
    }
    std::memcpy(&hello, bytes, sizeof hello);
    return Outcome::Serving;
}

// Only for a hello that helloServed() turned down: the last message takes the port to be at fault
// because magic and version have passed. The magic comes first, as the other fields mean nothing
// without it.
std::string refusal(const mvw_hello& hello) {
    if (hello.magic != MVW_MAGIC)
        return "the peer's hello is no moravel-isa hello (magic " + hex(hello.magic) + ", not " + hex(MVW_MAGIC) +
               "); refused";
    if (hello.version != MVW_VERSION)
        return "QEMU's moravel-isa speaks wire version " + std::to_string(hello.version) + ", this card " +
               std::to_string(MVW_VERSION) + "; refused";
    return "QEMU's moravel-isa has iobase " + hex(hello.iobase) + ", no card port (" +
           std::string(platform::kCardPortRangeText.view()) + "); refused";
}

bool helloServed(const mvw_hello& hello) {
    return hello.magic == MVW_MAGIC && hello.version == MVW_VERSION && platform::isCardBasePort(hello.iobase);
}

// The card's hello, with the event channel's other end and the memory file when both are given.
Outcome sendHello(int connection, uint16_t iobase, int eventPeer, int memoryFile, std::string& why) {
    mvw_hello hello{};
    hello.magic = MVW_MAGIC;
    hello.version = MVW_VERSION;
    hello.iobase = iobase;
    iovec part{&hello, sizeof hello};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    constexpr int kDescriptors = 2;
    // Aligned as a cmsghdr because the header is written straight into it, and sized for exactly
    // two descriptors.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kDescriptors)] = {};
    // Both descriptors go or neither does; a refusal passes -1 for both and sends the plain hello.
    if (eventPeer >= 0 && memoryFile >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * kDescriptors);
        const int fds[kDescriptors] = {eventPeer, memoryFile};
        // The order is fixed: event channel first, memory file second. The receiver gets
        // duplicates, so this side may close its own copies afterwards.
        std::memcpy(CMSG_DATA(rights), fds, sizeof fds);
    }
    ssize_t n;
    do {
        n = ::sendmsg(connection, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // A hello sent in part counts as a failure and is not continued.
    if (n == ssize_t(sizeof hello)) return Outcome::Serving;
    if (n < 0 && peerGone(errno)) {
        why = "QEMU closed the connection before the card's hello";
        return Outcome::Disconnected;
    }
    why = n < 0 ? errorText("cannot send the card's hello") : "cannot send the card's hello: sent in part";
    return Outcome::Failed;
}

}  // namespace

Outcome CardServer::greet(int connection, int stopFd, std::string& line) {
    mvw_hello hello{};
    const Outcome heard = readHello(connection, stopFd, hello, line);
    if (heard != Outcome::Serving) return heard;
    // The refused device still gets this card's hello, with its own iobase echoed and no
    // descriptors.
    if (!helloServed(hello)) {
        line = refusal(hello);
        std::string ignored;  // the device may have gone already; the refusal stands either way
        sendHello(connection, hello.iobase, -1, -1, ignored);
        return Outcome::Refused;
    }
    // Set before startCard(), which sends the hello over it.
    connection_ = connection;
    return startCard(hello.iobase, line);
}

namespace {

// The frame buffer's memory file and the card's mapping of it. Sealed once mapped: at its size
// (a device that shrank it would take the card's memory away under it) and against every
// writer but this mapping (the device maps it to read; the card alone writes it).
bool makeFrameBufferMemory(OwnedFd& file, uint8_t*& bytes, std::string& why) {
    // MFD_ALLOW_SEALING is needed for the seals below; a memory file made without it refuses them.
    file.fd = ::memfd_create("moravel-frame-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file.fd < 0 || ::ftruncate(file.fd, MVW_FRAME_BUFFER_SIZE) != 0) {
        why = errorText("cannot make the frame buffer's memory file");
        return false;
    }
    // Has to come before the seals: F_SEAL_FUTURE_WRITE bars new writable shared mappings but
    // leaves an existing one working.
    void* mapped = ::mmap(nullptr, MVW_FRAME_BUFFER_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
    if (mapped == MAP_FAILED) {
        why = errorText("cannot map the frame buffer's memory file");
        return false;
    }
    // Handed over before sealing, so that the caller's Mapping unmaps it if the seals fail.
    bytes = static_cast<uint8_t*>(mapped);
    // F_SEAL_SEAL comes along so that the receiver of the file cannot add further seals.
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;
    if (::fcntl(file.fd, F_ADD_SEALS, kSeals) != 0) {
        why = errorText("cannot seal the frame buffer's memory file");
        return false;
    }
    return true;
}

// The event channel: this end non-blocking, so that a device behind on its events never stalls
// the replies.
bool makeEventChannel(OwnedFd& ours, OwnedFd& peer, std::string& why) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = errorText("cannot make the event channel");
        return false;
    }
    // Both ends get an owner before the next call that can fail, so an early return closes them.
    ours.fd = pair[0];
    peer.fd = pair[1];
    const int flags = ::fcntl(ours.fd, F_GETFL);
    // The flag goes on this end alone; the device's end keeps its blocking mode.
    if (flags < 0 || ::fcntl(ours.fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        why = errorText("cannot make the event channel");
        return false;
    }
    return true;
}

}  // namespace

Outcome CardServer::startCard(uint16_t iobase, std::string& line) {
    // The memory first: it outlives the card.
    auto memory = std::make_unique<Mapping>();
    // Everything is held in locals until the hello has gone out. A failure on the way releases it
    // all and leaves card_ null, which the serving methods test for.
    OwnedFd memoryFile, ours, peer;
    if (!makeFrameBufferMemory(memoryFile, memory->bytes, line) || !makeEventChannel(ours, peer, line))
        return Outcome::Failed;
    // Brings the card's clock to the present before the card is built on it.
    cardClock_.advanceTo(host_.nowNs());
    // Fewer parsed faults than names means that the constructor stopped at a bad one; its message
    // is the reason given.
    if (cardFaults_.size() < faults_.size()) {
        line = refusal_;
        return Outcome::Failed;
    }
    std::unique_ptr<devices::MoravelCard> card =
        devices::makeCard(devices::CardSlot{.basePort = iobase, .faults = cardFaults_}, cardClock_,
                          static_cast<devices::IrqLines&>(*this), nullptr);
    // Before the hello, so that the card already uses the shared memory when the device receives
    // the file.
    card->placeFrameBuffer(memory->bytes);
    const Outcome hello = sendHello(connection_, iobase, peer.fd, memoryFile.fd, line);
    if (hello != Outcome::Serving) return hello;

    memory_ = std::move(memory);
    card_ = std::move(card);
    base_ = iobase;
    // The channel now belongs to the server. The device's end and the memory file are closed on
    // return; with no copy of that end left here, the device closing its own shows as a hang-up in
    // serve().
    events_ = ours.take();
    line = "QEMU connected (ports " + hex(iobase) + "-" + hex(uint32_t(iobase) + 1) + ", faults: ";
    if (faults_.empty()) line += "none";
    for (size_t i = 0; i < faults_.size(); ++i) line += (i > 0 ? ", " : "") + faults_[i];
    line += ")";
    return Outcome::Serving;
}

// --- requests ---

Outcome CardServer::serveRequests(std::string& why) {
    if (card_ == nullptr) {
        why = "no card: the hello has not gone through";
        return Outcome::Failed;
    }
    // One read takes whatever has come; it never fills the buffer, which always has room for
    // the rest of the longest request.
    for (;;) {
        // Unfinished input is shorter than one whole request, so at least one byte is free here.
        // That matters: a read of length zero would return 0 and pass for a disconnect.
        const ssize_t n = ::recv(connection_, input_.data() + inputFill_, input_.size() - inputFill_, MSG_DONTWAIT);
        if (n > 0) {
            inputFill_ += size_t(n);
            break;
        }
        if (n == 0 || peerGone(errno)) return Outcome::Disconnected;
        if (errno == EINTR) continue;
        // Nothing has come after all; the loop below then finds no whole request and the call ends
        // normally.
        if (writeWouldBlock(errno)) break;
        why = errorText("cannot read QEMU's requests");
        return Outcome::Failed;
    }
    size_t at = 0;
    while (inputFill_ - at >= kRequestSize) {
        mvw_request request;
        // Copied out because a request that follows a write's data may start at any byte, not at
        // an aligned address.
        std::memcpy(&request, &input_[at], kRequestSize);
        const size_t length = requestLength(request);
        if (inputFill_ - at < length) break;  // a write's data still on their way
        const Outcome served = serveRequest(request, &input_[at + kRequestSize], why);
        if (served != Outcome::Serving) return served;
        at += length;
    }
    if (at > 0) {
        // The unfinished rest moves to the front for the next read to continue; memmove because
        // the two ranges may overlap.
        std::memmove(input_.data(), input_.data() + at, inputFill_ - at);
        inputFill_ -= at;
    }
    return Outcome::Serving;
}

Outcome CardServer::serveRequest(const mvw_request& request, const uint8_t* data, std::string& why) {
    // The card is brought to the present first, so that events due before this request take effect
    // before it.
    advance();
    uint32_t field = 0;
    if (malformed(request, field)) {
        ++counts_.refused;
        // A refusal is an answer too: the device gets one state for each request, here with the
        // offending field's offset as its value, and the connection goes on.
        return sendReply(nextState(MVW_REFUSED, field), why);
    }
    // The access comes before nextState(), so the reply carries the lines and window as the access
    // left them, and no separate event is needed for that change.
    const uint32_t value = answer(request, data);
    return sendReply(nextState(MVW_REPLY, value), why);
}

// A well-formed request done on the card at its time; a read's answer, low bytes first.
uint32_t CardServer::answer(const mvw_request& request, const uint8_t* data) {
    const uint64_t now = cardClock_.nowNs();
    const uint16_t offset = request.offset;
    switch (request.op) {
    case MVW_PORT_READ: {
        ++counts_.portAccesses;
        // Stands as the answer unless the card puts a value there.
        uint8_t value = kFloatingBus;
        card_->readPortAt(offset, now, value);
        return value;
    }
    case MVW_PORT_WRITE:
        ++counts_.portAccesses;
        if (request.size == kWordAccess)
            devices::writePortWordTo(*card_, devices::MoravelCard::portsAt(base_), offset, uint16_t(request.value),
                                     now);
        else
            card_->writePortAt(offset, uint8_t(request.value), now);
        return 0;
    case MVW_WINDOW_READ: {
        ++counts_.windowAccesses;
        uint8_t bytes[kLongAccess] = {};
        card_->readMemory(request.address, bytes, request.size);
        uint32_t value = 0;
        // Goes from the highest byte down: for a word with bytes 0x34, 0x12 the value is 0x12,
        // then 0x12 * 0x100 + 0x34 = 0x1234.
        for (int k = request.size - 1; k >= 0; --k) value = value * 0x100 + bytes[k];
        return value;
    }
    case MVW_WINDOW_WRITE: ++counts_.windowAccesses; card_->writeMemory(request.address, data, request.value); return 0;
    default: return 0;  // not reached: malformed() refused it
    }
}

Outcome CardServer::sendReply(const mvw_state& state, std::string& why) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&state);
    size_t done = 0;
    // A reply has to go out whole, so this loop waits as long as it takes, unlike an event, which
    // can be put off.
    while (done < sizeof state) {
        const ssize_t n = ::send(connection_, bytes + done, sizeof state - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && peerGone(errno)) return Outcome::Disconnected;
        if (n < 0 && writeWouldBlock(errno)) {  // a connection the caller made non-blocking
            pollfd out{connection_, POLLOUT, 0};
            if (::poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
        }
        why = errorText("cannot send a reply to QEMU");
        return Outcome::Failed;
    }
    // Only after the last byte, since sent_ must match what the device has been told.
    sent(state);
    return Outcome::Serving;
}

// --- events ---

Outcome CardServer::serveEvents(std::string& why) {
    if (card_ == nullptr) return Outcome::Serving;
    advance();
    // Compares with the last state sent on either channel, so a change that a reply already
    // carried brings no event. A change undone before it could be sent is dropped as well.
    if (visible() == sent_) {
        eventPending_ = false;  // back to what the device knows: nothing to tell
        return Outcome::Serving;
    }
    const mvw_state state = nextState(MVW_EVENT, 0);
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps a full channel from holding up the requests.
        n = ::send(events_, &state, sizeof state, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof state)) {
        eventPending_ = false;
        sent(state);
        return Outcome::Serving;
    }
    if (n < 0 && writeWouldBlock(errno)) {  // the device is behind: the state then current goes later
        // Makes serve() wait for room in the channel. The state itself is not stored; it is built
        // afresh on the next try, so several changes may merge into one event.
        eventPending_ = true;
        return Outcome::Serving;
    }
    if (n < 0 && peerGone(errno)) return Outcome::Disconnected;
    // After part of a state the stream no longer lines up with whole states, so this ends the
    // service.
    why = n < 0 ? errorText("cannot send an event to QEMU") : "the event channel took part of a state";
    return Outcome::Failed;
}

uint64_t CardServer::nextWakeNs() const {
    if (card_ == nullptr) return devices::kNever;
    // The freeze is asked for separately, so the loop also wakes when it takes effect and not only
    // at the card's next event.
    return std::min(card_->nextEventNs(), card_->freezeTakesEffectNs());
}

// --- the loop ---

Outcome CardServer::serve(int stopFd, std::string& why) {
    if (card_ == nullptr) {
        why = "no card: the hello has not gone through";
        return Outcome::Failed;
    }
    enum { kRequests, kEvents, kStop };
    for (;;) {
        // First in each turn, so it covers both what the last requests changed and what the
        // passing of time did.
        Outcome outcome = serveEvents(why);
        if (outcome != Outcome::Serving) return outcome;
        uint64_t wake = nextWakeNs();
        // serveEvents() has just advanced the card, so a time not beyond the card clock would give
        // a wait of zero again and again.
        if (wake <= cardClock_.nowNs()) wake = cardClock_.nowNs() + kStalledEventWaitNs;
        timespec timeout{};
        const uint64_t now = host_.nowNs();
        // Time has passed since the card was advanced, so the wake time may already be behind; the
        // wait is then 0, as the unsigned difference would wrap to a huge one. A wait of
        // 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
        const uint64_t waitNs = wake > now ? wake - now : 0;
        timeout.tv_sec = time_t(waitNs / kNsPerSecond);
        timeout.tv_nsec = long(waitNs % kNsPerSecond);
        // Room in the event channel is asked for only while an event is pending; an idle channel
        // is writable nearly all the time and would end every wait at once. With no events asked
        // for, poll still reports a hang-up or an error.
        pollfd fds[3] = {{connection_, POLLIN, 0},
                         {events_, short(eventPending_ ? POLLOUT : 0), 0},
                         {stopFd, POLLIN, 0}};
        // With nothing due on the card, the null timeout waits until a descriptor is ready.
        const int ready = ::ppoll(fds, stopFd >= 0 ? 3 : 2, wake == devices::kNever ? nullptr : &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            why = errorText("cannot wait for QEMU's requests");
            return Outcome::Failed;
        }
        if (stopFd >= 0 && (fds[kStop].revents & POLLIN)) return Outcome::Stopped;
        // Any flag leads to a read, hang-up included: requests already received are still served,
        // and the read then reports the end.
        if (fds[kRequests].revents != 0) {
            outcome = serveRequests(why);
            if (outcome != Outcome::Serving) return outcome;
        }
        if (fds[kEvents].revents & (POLLHUP | POLLERR)) return Outcome::Disconnected;
    }
}

std::string CardServer::summary() const {
    std::string text = counted(counts_.portAccesses, "port access", "port accesses") + ", " +
                       counted(counts_.windowAccesses, "window access", "window accesses") + ", " +
                       counted(counts_.interrupts, "interrupt sent", "interrupts sent");
    // Refusals appear only when there were some; otherwise the text reads like "3 port accesses, 1
    // window access, 0 interrupts sent".
    if (counts_.refused > 0) text += ", " + counted(counts_.refused, "request refused", "requests refused");
    return text;
}

}  // namespace qemu_card
