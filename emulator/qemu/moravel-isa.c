/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * Moravel video capture card on the ISA bus, answered by testmv-card
 *
 * The device is a thin bus adapter: every port access, and every window
 * access the shared memory cannot answer, is one synchronous request over
 * a Unix socket to testmv-card, the card model in a process of its own.
 * Each reply and each event carries the card's whole visible state: the
 * levels of its four interrupt lines and where its 1 MB window is decoded.
 * Nothing here knows what a register means; moravel-wire.h is the contract.
 *
 * The machine side: the megabytes where the window may be tested are
 * reserved in the e820 map (as a BIOS memory-hole setting does) and covered
 * by regions above RAM that read FF; the card's window appears over one of
 * them when the card decodes it there.
 *
 * This program is free software; you can redistribute it and/or
 * modify it under the terms of the GNU General Public License as
 * published by the Free Software Foundation; either version 2 or
 * (at your option) any later version.
 */

#include "qemu/osdep.h"
#include "qemu/units.h"
#include "qemu/bswap.h"
#include "qemu/main-loop.h"
#include "qemu/timer.h"
#include "qemu/error-report.h"
#include "qemu/module.h"
#include "qapi/error.h"
#include "exec/address-spaces.h"
#include "hw/isa/isa.h"
#include "hw/irq.h"
#include "hw/qdev-properties.h"
#include "hw/nvram/fw_cfg.h"
#include "hw/i386/e820_memory_layout.h"
#include "migration/vmstate.h"
#include "qom/object.h"
#include <sys/socket.h>
#include <sys/un.h>
#include "moravel-wire.h"

/* Puts a Moravel card on the guest's ISA bus by turning guest accesses into messages for
   testmv-card. Realize connects, exchanges hellos and only then maps ports, holes and window. From
   there the MemoryRegionOps callbacks funnel through moravel_request into moravel_transact, while
   events arrive on a second socket through the main loop. Both paths meet in moravel_apply, which
   orders them by sequence number and moves interrupt lines and window. Window writes may wait in
   pending, so port accesses and window reads flush them first. A broken conversation ends in
   moravel_pull, after which reads give all ones. */
#define TYPE_MORAVEL_ISA "moravel-isa"
OBJECT_DECLARE_SIMPLE_TYPE(MoravelISAState, MORAVEL_ISA)

#define MORAVEL_DEFAULT_IOBASE 0x2a0
#define MORAVEL_PORT_COUNT 2
#define MORAVEL_INDEX_PORT 0
#define MORAVEL_DATA_PORT 1
#define MORAVEL_MAX_IOBASE (0x10000 - MORAVEL_PORT_COUNT)
#define MORAVEL_WINDOW_SIZE MiB
#define MORAVEL_BYTE_BITS 8
#define MORAVEL_FLOATING_BYTE 0xff /* what a bus cycle nobody answers reads */

/* The hole regions sit above RAM; the card's window above the holes. */
#define MORAVEL_HOLE_PRIORITY 1
#define MORAVEL_WINDOW_PRIORITY 2

/* A model that answers nothing for this long counts as gone. */
#define MORAVEL_REPLY_TIMEOUT_S 5

/* Descriptors a hello may bring that are counted (two are right). */
#define MORAVEL_HELLO_FDS_ROOM 8

/*
 * Gathered window writes reach the card at the latest this long after the
 * first of them, so that a card left alone still stores them.
 */
#define MORAVEL_GATHER_MS 1

/* Event records read from the event channel in one go. */
#define MORAVEL_EVENT_BATCH 16

/* The megabytes reserved for the window: T04's four and the card's default. */
static const uint8_t moravel_holes[] = { 5, 9, 12, 14, 15 };
#define MORAVEL_HOLE_COUNT ARRAY_SIZE(moravel_holes)

/* Index k here is also the bit number in a state's lines byte and the index into irq[], so the
   order of the entries matters. */
static const uint8_t moravel_lines[MVW_LINE_COUNT] = MVW_LINES_INIT;

/* Instance memory starts zeroed, so flags, counts and pointers begin as false, 0 and NULL; only
   the two descriptors need another start value, which moravel_instance_init gives them. */
struct MoravelISAState {
    ISADevice parent_obj;

    /* Sent in the hello; the handshake fails unless the card answers with the same port. */
    uint32_t iobase;
    char *socket_path;

    /* Blocking, with a timeout in both directions; -1 when closed. */
    int request_fd;
    int event_fd;
    /* NULL until the handshake succeeds. It stays mapped after the card is pulled and is released
       only in finalize. */
    uint8_t *frame; /* the card's 1 MB, mapped read-only */

    MemoryRegion io;
    MemoryRegion holes[MORAVEL_HOLE_COUNT];
    MemoryRegion window;
    qemu_irq irq[MVW_LINE_COUNT];

    /* The last state applied. */
    bool have_state;
    /* Sequence number of the newest state applied; it means nothing until have_state is set. */
    uint64_t sequence;
    uint8_t levels;
    /* The megabyte the card last named, kept even when it is no hole; window_mapped tells whether
       the region is really shown there. */
    uint8_t window_mb;
    /* While set, reads may come straight from frame and writes may be gathered; otherwise each
       window access is a request of its own. */
    bool shared;
    bool window_mapped;

    /* Set once by moravel_pull and not cleared again: there is no reconnect. */
    bool gone;
    bool refusal_reported;

    /* Window writes gathered while the window is shared. */
    uint32_t pending_address;
    /* Zero means nothing is gathered, and pending_address is then stale. */
    uint32_t pending_count;
    uint8_t pending[MVW_WRITE_MAX];
    QEMUTimer *gather_timer;

    /* Holds whole records plus the start of one still arriving; event_len counts the bytes kept
       from one read to the next. */
    uint8_t event_buf[MORAVEL_EVENT_BATCH * sizeof(struct mvw_state)];
    size_t event_len;
};

/* Set at the end of a successful realize, so an attempt that failed does not block a later one. */
static bool moravel_present;

/* The value of an unanswered read of size bytes: size 2 gives 0xffff, size 8 gives all 64 bits. */
static uint64_t moravel_all_ones(unsigned size)
{
    return MAKE_64BIT_MASK(0, size * MORAVEL_BYTE_BITS);
}

static bool moravel_is_hole(uint8_t mb)
{
    for (size_t i = 0; i < MORAVEL_HOLE_COUNT; i++) {
        if (moravel_holes[i] == mb) {
            return true;
        }
    }
    return false;
}

static void moravel_close_fds(MoravelISAState *s)
{
    if (s->event_fd >= 0) {
        /* The handler goes before the close, or the main loop would go on polling a descriptor
           number that may since belong to something else. The -1 makes a second call harmless. */
        qemu_set_fd_handler(s->event_fd, NULL, NULL, NULL);
        close(s->event_fd);
        s->event_fd = -1;
    }
    if (s->request_fd >= 0) {
        close(s->request_fd);
        s->request_fd = -1;
    }
}

static void moravel_set_levels(MoravelISAState *s, uint8_t levels)
{
    for (int k = 0; k < MVW_LINE_COUNT; k++) {
        bool now = levels & BIT(k);
        if (now != !!(s->levels & BIT(k))) {
            qemu_set_irq(s->irq[k], now);
        }
    }
    s->levels = levels;
}

/* Show the window at its megabyte when that is a hole, else nowhere. */
static void moravel_place_window(MoravelISAState *s, uint8_t mb)
{
    /* A pulled card shows no window whatever megabyte is passed, which is why moravel_pull sets
       gone before it calls here. */
    bool mapped = !s->gone && moravel_is_hole(mb);

    /* No change to the memory map is needed when the window stays hidden or stays at the same
       megabyte. Going from 3 to 4, neither a hole, only records the number; going from 14 to 9
       takes the path below. */
    if (mapped == s->window_mapped && (!mapped || mb == s->window_mb)) {
        s->window_mb = mb;
        return;
    }
    /* The transaction makes the new address and the enable flag take effect together, with one
       rebuild of the memory map. */
    memory_region_transaction_begin();
    if (mapped) {
        memory_region_set_address(&s->window, (hwaddr)mb * MORAVEL_WINDOW_SIZE);
    }
    memory_region_set_enabled(&s->window, mapped);
    memory_region_transaction_commit();
    s->window_mb = mb;
    s->window_mapped = mapped;
}

/* The card is pulled: nothing answers, the lines fall, and QEMU says so. */
static void moravel_pull(MoravelISAState *s, const char *why)
{
    /* Failures can be noticed at several depths of one access; only the first one warns and tears
       down. */
    if (s->gone) {
        return;
    }
    s->gone = true;
    warn_report("moravel-isa: testmv-card went away (%s); "
                "the card reads as pulled", why);
    /* Gathered bytes have no receiver any more. Dropping them and the timer keeps a later flush
       from trying to send them. */
    s->pending_count = 0;
    timer_del(s->gather_timer);
    s->shared = false;
    moravel_set_levels(s, 0);
    moravel_place_window(s, 0);
    moravel_close_fds(s);
}

static void moravel_pull_errno(MoravelISAState *s, const char *what, int err)
{
    g_autofree char *why = g_strdup_printf("%s: %s", what, strerror(err));

    moravel_pull(s, why);
}

static void moravel_apply(MoravelISAState *s, const struct mvw_state *st)
{
    uint64_t sequence = le64_to_cpu(st->sequence);

    /* Replies and events travel on separate sockets, so an event can be read after a reply that is
       newer. If the reply numbered 8 is already applied, event 7 is dropped here. have_state lets
       the first state through even if its number is 0. */
    if (s->gone || (s->have_state && sequence <= s->sequence)) {
        return;
    }
    s->have_state = true;
    s->sequence = sequence;
    s->shared = st->flags & MVW_WINDOW_SHARED;
    moravel_set_levels(s, st->lines);
    moravel_place_window(s, st->window);
}

/* Sends every byte of iov; returns 0 or the error. */
static int moravel_sendv(int fd, struct iovec *iov, int iovcnt)
{
    /* The vectors are advanced in place, so the caller's iov is used up afterwards. Each vector
       needs at least one byte: an empty one left at the end would not be stepped past. */
    struct msghdr msg = { .msg_iov = iov, .msg_iovlen = iovcnt };

    while (msg.msg_iovlen > 0) {
        /* MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would end QEMU. */
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        /* Steps over what a partial send took. With vectors of 10 and 100 bytes and n = 24, the
           first is finished, the second advances by 14, and the next sendmsg offers the remaining
           86. */
        while (n > 0 && msg.msg_iovlen > 0) {
            size_t step = MIN((size_t)n, msg.msg_iov->iov_len);
            msg.msg_iov->iov_base = (uint8_t *)msg.msg_iov->iov_base + step;
            msg.msg_iov->iov_len -= step;
            n -= step;
            if (msg.msg_iov->iov_len == 0) {
                msg.msg_iov++;
                msg.msg_iovlen--;
            }
        }
    }
    return 0;
}

static bool moravel_send_all(MoravelISAState *s, struct iovec *iov, int iovcnt)
{
    int err = moravel_sendv(s->request_fd, iov, iovcnt);

    if (err) {
        moravel_pull_errno(s, "send", err);
        return false;
    }
    return true;
}

static bool moravel_recv_all(MoravelISAState *s, void *buf, size_t len)
{
    size_t got = 0;

    while (got < len) {
        /* MSG_WAITALL normally brings everything in one call, but a signal can cut it short, so
           the loop continues from got. */
        ssize_t n = recv(s->request_fd, (uint8_t *)buf + got, len - got,
                         MSG_WAITALL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        /* The socket is blocking, so EAGAIN here means that the receive timeout set by
           moravel_set_timeout ran out. */
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            moravel_pull(s, "no reply in "
                         stringify(MORAVEL_REPLY_TIMEOUT_S) " s");
            return false;
        }
        if (n < 0) {
            moravel_pull_errno(s, "receive", errno);
            return false;
        }
        if (n == 0) {
            moravel_pull(s, "it closed the connection");
            return false;
        }
        got += n;
    }
    return true;
}

/*
 * One request and its reply. Returns true with the reply's value when the
 * card answered it; false when it refused it or is gone.
 */
static bool moravel_transact(MoravelISAState *s, const struct mvw_request *rq,
                             const uint8_t *data, uint32_t count,
                             uint32_t *value)
{
    struct iovec iov[2] = {
        { .iov_base = (void *)rq, .iov_len = sizeof(*rq) },
        { .iov_base = (void *)data, .iov_len = count },
    };
    struct mvw_state reply;

    if (s->gone) {
        return false;
    }
    /* The data vector is passed only when it holds bytes, as moravel_sendv requires. */
    if (!moravel_send_all(s, iov, count ? 2 : 1) ||
        !moravel_recv_all(s, &reply, sizeof(reply))) {
        return false;
    }
    /* Records carry no marker to find the next one by, so after an unknown kind the stream cannot
       be trusted to be in step, and the card is dropped. */
    if (reply.kind != MVW_REPLY && reply.kind != MVW_REFUSED) {
        g_autofree char *why = g_strdup_printf("a reply of kind %u",
                                               reply.kind);
        moravel_pull(s, why);
        return false;
    }
    /* A refusal carries the card's state too, so it is applied before the kind is examined. It
       also happens before the guest's access completes, so the guest finds interrupt lines and
       window already up to date. */
    moravel_apply(s, &reply);
    if (reply.kind == MVW_REFUSED) {
        /* One warning per device, or a guest repeating a refused access would flood the log. */
        if (!s->refusal_reported) {
            warn_report("moravel-isa: testmv-card refused request op %u "
                        "(field %" PRIu32 ")", rq->op,
                        le32_to_cpu(reply.value));
            s->refusal_reported = true;
        }
        return false;
    }
    /* Callers that write pass NULL, as they need no answer. */
    if (value) {
        *value = le32_to_cpu(reply.value);
    }
    return true;
}

static bool moravel_request(MoravelISAState *s, uint8_t op, uint8_t size,
                            uint16_t offset, uint32_t address, uint32_t value,
                            const uint8_t *data, uint32_t *answer)
{
    struct mvw_request rq = {
        .op = op,
        .size = size,
        .offset = cpu_to_le16(offset),
        .address = cpu_to_le32(address),
        .value = cpu_to_le32(value),
    };

    /* With data, value doubles as the byte count that follows the request: a flush of 64 bytes
       passes value 64. A port write passes data NULL, so its value is the number written and
       nothing follows. */
    return moravel_transact(s, &rq, data, data ? value : 0, answer);
}

/* The gathered window writes go out before anything else is asked. */
static void moravel_flush_writes(MoravelISAState *s)
{
    uint32_t count = s->pending_count;

    if (count == 0) {
        return;
    }
    /* Emptied before the request goes out. The bytes themselves stay in pending, which nothing
       refills until the synchronous request returns. */
    s->pending_count = 0;
    timer_del(s->gather_timer);
    moravel_request(s, MVW_WINDOW_WRITE, 0, 0, s->pending_address, count,
                    s->pending, NULL);
}

static void moravel_gather_expired(void *opaque)
{
    moravel_flush_writes(opaque);
}

static uint8_t moravel_port_read_byte(MoravelISAState *s, uint16_t offset)
{
    uint32_t value;

    if (!moravel_request(s, MVW_PORT_READ, 1, offset, 0, 0, NULL, &value)) {
        return MORAVEL_FLOATING_BYTE;
    }
    return value;
}

static uint64_t moravel_port_read(void *opaque, hwaddr addr, unsigned size)
{
    MoravelISAState *s = opaque;
    /* Starts as all ones, and each byte the card answers replaces its own eight bits. A 4-byte
       read at the index port that gets 0x12 and 0x34 returns 0xffff3412. */
    uint64_t value = moravel_all_ones(size);

    moravel_flush_writes(s);
    /*
     * A wider read is byte reads from the low port up; no port answers past
     * the data port.
     */
    for (unsigned i = 0; i < size && addr + i < MORAVEL_PORT_COUNT; i++) {
        uint64_t byte = moravel_port_read_byte(s, addr + i);
        value &= ~((uint64_t)MORAVEL_FLOATING_BYTE << (i * MORAVEL_BYTE_BITS));
        value |= byte << (i * MORAVEL_BYTE_BITS);
    }
    return value;
}

static void moravel_port_write(void *opaque, hwaddr addr, uint64_t value,
                               unsigned size)
{
    MoravelISAState *s = opaque;
    /*
     * A word at the index port is the card's one 16-bit cycle; wider writes
     * reach no port past the data port.
     */
    unsigned width = addr == MORAVEL_INDEX_PORT && size > 1 ? 2 : 1;
    /* Keeps only the bytes that reach the card: 0x11223344 written as 4 bytes at the index port
       goes out as 0x3344 with width 2. */
    uint32_t mask = MAKE_64BIT_MASK(0, width * MORAVEL_BYTE_BITS);

    moravel_flush_writes(s);
    moravel_request(s, MVW_PORT_WRITE, width, addr, 0, value & mask, NULL,
                    NULL);
}

/* The impl sizes equal the valid ones, so QEMU hands over a word or a doubleword whole. If it
   split them into bytes, moravel_port_write could not tell a 16-bit cycle from two 8-bit ones. */
static const MemoryRegionOps moravel_port_ops = {
    .read = moravel_port_read,
    .write = moravel_port_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    .valid = {
        .min_access_size = 1,
        .max_access_size = 4,
        .unaligned = false,
    },
    .impl = {
        .min_access_size = 1,
        .max_access_size = 4,
    },
};

static uint64_t moravel_hole_read(void *opaque, hwaddr addr, unsigned size)
{
    return moravel_all_ones(size);
}

/* Writes are dropped; a pattern stored in a hole reads back as FF, so the guest finds no memory
   there. */
static void moravel_hole_write(void *opaque, hwaddr addr, uint64_t value,
                               unsigned size)
{
}

static const MemoryRegionOps moravel_hole_ops = {
    .read = moravel_hole_read,
    .write = moravel_hole_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    .valid = {
        .min_access_size = 1,
        .max_access_size = 8,
        .unaligned = true,
    },
    .impl = {
        .min_access_size = 1,
        .max_access_size = 8,
        .unaligned = true,
    },
};

/* The shared memory answers only inside the megabyte the card decodes. */
static bool moravel_shared_holds(MoravelISAState *s, uint32_t address,
                                 unsigned size)
{
    uint32_t base = (uint32_t)s->window_mb * MORAVEL_WINDOW_SIZE;

    /* Both ends are checked. For megabyte 14 the window runs from 0xE00000 up to 0xF00000: a
       4-byte access at 0xEFFFFC fits, one at 0xEFFFFE would end at 0xF00002 and has to go to the
       card instead. */
    return s->shared && s->window_mapped && address >= base &&
           address + size <= base + MORAVEL_WINDOW_SIZE;
}

static uint64_t moravel_window_read(void *opaque, hwaddr addr, unsigned size)
{
    MoravelISAState *s = opaque;
    /* Computed before the flush, whose reply can move the window: the access keeps the address at
       which the guest made it. */
    uint32_t address = s->window_mb * MORAVEL_WINDOW_SIZE + addr;
    uint32_t value;

    /* The card stores gathered bytes first, so the memory holds them. */
    moravel_flush_writes(s);
    if (s->gone) {
        return moravel_all_ones(size);
    }
    /* Tested after the flush, against the window as it is now. If the window has just moved, the
       old address falls outside it and the card is asked instead. */
    if (moravel_shared_holds(s, address, size)) {
        uint32_t base = (uint32_t)s->window_mb * MORAVEL_WINDOW_SIZE;
        /* The mapping begins at the window's first byte, so with the window at megabyte 14 address
           0xE01234 is read at offset 0x1234. */
        return ldn_le_p(s->frame + (address - base), size);
    }
    if (!moravel_request(s, MVW_WINDOW_READ, size, 0, address, 0, NULL,
                         &value)) {
        return moravel_all_ones(size);
    }
    /* A 32-bit answer is enough because moravel_window_ops limits one call to 4 bytes. */
    return value;
}

static bool moravel_extends_pending(MoravelISAState *s, uint32_t address,
                                    unsigned size)
{
    uint32_t start = s->pending_address;

    /* True only for bytes that directly follow the gathered ones, still fit the buffer and stay in
       the same megabyte. With 6 bytes gathered from 0xE00000, a write at 0xE00006 joins them; one
       at 0xE00008, or again at 0xE00004, does not, which keeps the guest's order of writes. */
    return s->pending_count > 0 &&
           address == start + s->pending_count &&
           s->pending_count + size <= MVW_WRITE_MAX &&
           address / MORAVEL_WINDOW_SIZE ==
               (address + size - 1) / MORAVEL_WINDOW_SIZE &&
           start / MORAVEL_WINDOW_SIZE == address / MORAVEL_WINDOW_SIZE;
}

static void moravel_window_write(void *opaque, hwaddr addr, uint64_t value,
                                 unsigned size)
{
    MoravelISAState *s = opaque;
    uint32_t address = s->window_mb * MORAVEL_WINDOW_SIZE + addr;
    uint8_t bytes[sizeof(uint64_t)];

    if (s->shared && moravel_extends_pending(s, address, size)) {
        stn_le_p(s->pending + s->pending_count, size, value);
        s->pending_count += size;
        /* A full buffer can take nothing more, so it goes out without waiting for the timer. */
        if (s->pending_count == MVW_WRITE_MAX) {
            moravel_flush_writes(s);
        }
        return;
    }
    /* This write does not continue the gathered run, so the run goes first to keep the order. */
    moravel_flush_writes(s);
    if (s->gone) {
        return;
    }
    /* Checked again because the flush's reply may have ended sharing. Without it each write is
       sent at once, so its effects come back with the reply before the guest goes on. */
    if (!s->shared) {
        stn_le_p(bytes, size, value);
        moravel_request(s, MVW_WINDOW_WRITE, 0, 0, address, size, bytes, NULL);
        return;
    }
    s->pending_address = address;
    stn_le_p(s->pending, size, value);
    s->pending_count = size;
    /* Armed only here, where a run begins; writes that join the run leave the deadline alone, so a
       steady stream cannot put it off. The realtime clock also runs while the guest is stopped. */
    timer_mod(s->gather_timer,
              qemu_clock_get_ms(QEMU_CLOCK_REALTIME) + MORAVEL_GATHER_MS);
}

/* The guest may access up to 8 bytes, but QEMU splits that into calls of at most 4, the most a
   reply's value can carry. */
static const MemoryRegionOps moravel_window_ops = {
    .read = moravel_window_read,
    .write = moravel_window_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    .valid = {
        .min_access_size = 1,
        .max_access_size = 8,
        .unaligned = true,
    },
    .impl = {
        .min_access_size = 1,
        .max_access_size = 4,
        .unaligned = true,
    },
};

static void moravel_event(MoravelISAState *s, const struct mvw_state *st)
{
    /* True when the event would change the window's megabyte or its sharing, the two things
       gathered bytes depend on. */
    bool moves = st->window != s->window_mb ||
                 !!(st->flags & MVW_WINDOW_SHARED) != s->shared;

    if (st->kind != MVW_EVENT) {
        g_autofree char *why = g_strdup_printf("an event of kind %u",
                                               st->kind);
        moravel_pull(s, why);
        return;
    }
    /* moravel_apply makes the same test, but a stale event must be dropped before it can cause a
       flush for a move that is already out of date. */
    if (s->have_state && le64_to_cpu(st->sequence) <= s->sequence) {
        return;
    }
    /* Bytes gathered under the old window belong to it. */
    if (moves) {
        moravel_flush_writes(s);
    }
    /* The flush above may have brought a newer state. With state 19 applied and event 20 in hand,
       a flush reply numbered 21 is applied first, and event 20 is then ignored here. */
    moravel_apply(s, st);
}

static void moravel_event_readable(void *opaque)
{
    MoravelISAState *s = opaque;
    const size_t record = sizeof(struct mvw_state);

    /* Reads until the socket is empty. Handling a record can pull the card and close event_fd,
       hence the test of gone here and in the inner loop. */
    while (!s->gone) {
        /* MSG_DONTWAIT keeps the main loop from blocking here. The length is at least one byte,
           since less than one record is left over from the pass before, so a return of 0 can only
           mean that the peer closed. */
        ssize_t n = recv(s->event_fd, s->event_buf + s->event_len,
                         sizeof(s->event_buf) - s->event_len, MSG_DONTWAIT);
        size_t used = 0;

        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n < 0) {
            moravel_pull_errno(s, "event channel", errno);
            return;
        }
        if (n == 0) {
            moravel_pull(s, "it closed the event channel");
            return;
        }
        s->event_len += n;
        while (!s->gone && s->event_len - used >= record) {
            struct mvw_state st;
            memcpy(&st, s->event_buf + used, record);
            used += record;
            moravel_event(s, &st);
        }
        /* Moves an incomplete record to the front: after two and a half records, two are handled
           and the half waits for its rest. The areas may overlap, hence memmove. */
        memmove(s->event_buf, s->event_buf + used, s->event_len - used);
        s->event_len -= used;
    }
}

static int moravel_connect(const char *path, Error **errp)
{
    struct sockaddr_un addr = { .sun_family = AF_UNIX };
    int fd;

    /* The >= leaves room for the terminating zero that strcpy writes; where sun_path has 108
       bytes, 107 characters are the longest path. */
    if (strlen(path) >= sizeof(addr.sun_path)) {
        error_setg(errp, "moravel-isa: socket path %s is too long", path);
        return -1;
    }
    strcpy(addr.sun_path, path);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_setg_errno(errp, errno, "moravel-isa: cannot make a socket");
        return -1;
    }
    if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
        error_setg_errno(errp, errno,
                         "moravel-isa: cannot connect to testmv-card at %s",
                         path);
        close(fd);
        return -1;
    }
    return fd;
}

static bool moravel_set_timeout(int fd, Error **errp)
{
    struct timeval tv = { .tv_sec = MORAVEL_REPLY_TIMEOUT_S };

    /* Set before the handshake, so that waiting for the hello is limited as well. An expired
       timeout shows up as EAGAIN in the send and receive calls. */
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) < 0) {
        error_setg_errno(errp, errno, "moravel-isa: socket timeout");
        return false;
    }
    return true;
}

/*
 * Receives the card's hello and the descriptors that come with it.
 * Returns the number of descriptors (stored in fds, at most max) or -1.
 */
static int moravel_recv_hello(MoravelISAState *s, struct mvw_hello *hello,
                              int *fds, int max, Error **errp)
{
    /* The cmsghdr member is there only to align buf as the CMSG macros need. The buffer has room
       for more descriptors than are wanted, so that a wrong number can be counted and reported. */
    union {
        char buf[CMSG_SPACE(sizeof(int) * MORAVEL_HELLO_FDS_ROOM)];
        struct cmsghdr align;
    } control;
    size_t got = 0;
    int nfds = 0;

    /* A stream may deliver the hello in pieces; descriptors are gathered from whichever piece
       brings them. */
    while (got < sizeof(*hello)) {
        struct iovec iov = {
            .iov_base = (uint8_t *)hello + got,
            .iov_len = sizeof(*hello) - got,
        };
        struct msghdr msg = {
            .msg_iov = &iov,
            .msg_iovlen = 1,
            .msg_control = control.buf,
            .msg_controllen = sizeof(control.buf),
        };
        ssize_t n = recvmsg(s->request_fd, &msg, MSG_CMSG_CLOEXEC);

        if (n < 0 && errno == EINTR) {
            continue;
        }
        /* Descriptors are taken before the errors below are examined, so that the fail path can
           close them. After a failed recvmsg the loop does not run, which leaves errno intact for
           those checks. */
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); n >= 0 && c;
             c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
                continue;
            }
            /* cmsg_len includes the header; taking CMSG_LEN(0) off leaves the payload, so 8 bytes
               of it are two 4-byte descriptors. */
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; i++) {
                int fd;
                memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                /* Surplus descriptors are closed but still counted. With max 2 and three sent, two
                   are stored and 3 is returned, so the caller's message gives the true number. */
                if (nfds < max) {
                    fds[nfds] = fd;
                } else {
                    close(fd);
                }
                nfds++;
            }
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            error_setg(errp, "moravel-isa: no hello from testmv-card at %s "
                       "in " stringify(MORAVEL_REPLY_TIMEOUT_S) " s",
                       s->socket_path);
            goto fail;
        }
        if (n < 0) {
            error_setg_errno(errp, errno, "moravel-isa: no hello from "
                             "testmv-card at %s", s->socket_path);
            goto fail;
        }
        if (n == 0) {
            error_setg(errp, "moravel-isa: testmv-card at %s closed the "
                       "connection before its hello", s->socket_path);
            goto fail;
        }
        if (msg.msg_flags & MSG_CTRUNC) {
            error_setg(errp, "moravel-isa: testmv-card at %s sent more "
                       "descriptors than a hello has", s->socket_path);
            goto fail;
        }
        got += n;
    }
    return nfds;

fail:
    for (int i = 0; i < MIN(nfds, max); i++) {
        close(fds[i]);
    }
    return -1;
}

/*
 * The hello both ways; on success the event channel and the frame buffer
 * are the device's.
 */
static bool moravel_handshake(MoravelISAState *s, Error **errp)
{
    /* The port fits 16 bits because realize has already checked it against MORAVEL_MAX_IOBASE. */
    struct mvw_hello mine = {
        .magic = cpu_to_le32(MVW_MAGIC),
        .version = cpu_to_le16(MVW_VERSION),
        .iobase = cpu_to_le16(s->iobase),
    };
    struct iovec iov = { .iov_base = &mine, .iov_len = sizeof(mine) };
    struct mvw_hello theirs;
    /* The order in which the card attaches its descriptors: event channel first, then frame
       buffer. HELLO_FDS comes out as their number, 2. */
    enum { EVENT_FD, FRAME_FD, HELLO_FDS };
    int fds[HELLO_FDS];
    struct stat st;
    int nfds;
    void *frame;

    int err = moravel_sendv(s->request_fd, &iov, 1);

    if (err) {
        error_setg_errno(errp, err, "moravel-isa: cannot send the hello to "
                         "testmv-card at %s", s->socket_path);
        return false;
    }
    nfds = moravel_recv_hello(s, &theirs, fds, HELLO_FDS, errp);
    if (nfds < 0) {
        return false;
    }
    /* Magic and version are compared first, since the remaining fields can be relied on only when
       both sides speak the same format. */
    if (le32_to_cpu(theirs.magic) != MVW_MAGIC) {
        error_setg(errp, "moravel-isa: %s is no testmv-card (its hello "
                   "begins 0x%08" PRIx32 ")", s->socket_path,
                   le32_to_cpu(theirs.magic));
        goto fail;
    }
    if (le16_to_cpu(theirs.version) != MVW_VERSION) {
        error_setg(errp, "moravel-isa: testmv-card at %s speaks wire version "
                   "%u, this device %u", s->socket_path,
                   le16_to_cpu(theirs.version), MVW_VERSION);
        goto fail;
    }
    /* Must come before fds[] is indexed: with fewer descriptors some entries would be
       uninitialised. */
    if (nfds != HELLO_FDS) {
        error_setg(errp, "moravel-isa: testmv-card at %s sent %d "
                   "descriptor%s with its hello, not %d (the event channel "
                   "and the frame buffer)", s->socket_path, nfds,
                   nfds == 1 ? "" : "s", HELLO_FDS);
        goto fail;
    }
    if (le16_to_cpu(theirs.iobase) != s->iobase) {
        error_setg(errp, "moravel-isa: testmv-card at %s answered for port "
                   "0x%x, this device is at 0x%x", s->socket_path,
                   le16_to_cpu(theirs.iobase), s->iobase);
        goto fail;
    }
    if (fstat(fds[EVENT_FD], &st) < 0 || !S_ISSOCK(st.st_mode)) {
        error_setg(errp, "moravel-isa: testmv-card at %s sent an event "
                   "channel that is no socket", s->socket_path);
        goto fail;
    }
    /* Touching a mapped page beyond the end of a file raises SIGBUS, so the size is checked before
       the mapping is made. */
    if (fstat(fds[FRAME_FD], &st) < 0 || st.st_size < MVW_FRAME_BUFFER_SIZE) {
        error_setg(errp, "moravel-isa: testmv-card at %s sent a frame buffer "
                   "smaller than 1 MB", s->socket_path);
        goto fail;
    }
    frame = mmap(NULL, MVW_FRAME_BUFFER_SIZE, PROT_READ, MAP_SHARED,
                 fds[FRAME_FD], 0);
    if (frame == MAP_FAILED) {
        error_setg_errno(errp, errno, "moravel-isa: cannot map the frame "
                         "buffer of testmv-card at %s", s->socket_path);
        goto fail;
    }
    /* The mapping stays valid without its descriptor. */
    close(fds[FRAME_FD]);
    s->frame = frame;
    /* Ownership passes to the device only now; until here the fail path closes both descriptors.
       The request socket is left to the caller in either case. */
    s->event_fd = fds[EVENT_FD];
    return true;

fail:
    for (int i = 0; i < MIN(nfds, HELLO_FDS); i++) {
        close(fds[i]);
    }
    return false;
}

/* Reserve the holes in the map the firmware hands the guest. */
static void moravel_reserve_holes(void)
{
    FWCfgState *fw_cfg = fw_cfg_find();

    for (size_t i = 0; i < MORAVEL_HOLE_COUNT; i++) {
        e820_add_entry((uint64_t)moravel_holes[i] * MORAVEL_WINDOW_SIZE,
                       MORAVEL_WINDOW_SIZE, E820_RESERVED);
    }
    /* The table grew after the machine gave it to fw_cfg: give it again. */
    if (fw_cfg) {
        /* Pointer and length are both passed anew, because adding entries can move the table as
           well as lengthen it. */
        fw_cfg_modify_file(fw_cfg, "etc/e820", e820_table,
                           sizeof(struct e820_entry) * e820_get_num_entries());
    }
}

static void moravel_map_memory(MoravelISAState *s)
{
    MemoryRegion *system = get_system_memory();

    for (size_t i = 0; i < MORAVEL_HOLE_COUNT; i++) {
        g_autofree char *name = g_strdup_printf("moravel-hole-%umb",
                                                moravel_holes[i]);
        memory_region_init_io(&s->holes[i], OBJECT(s), &moravel_hole_ops, s,
                              name, MORAVEL_WINDOW_SIZE);
        memory_region_add_subregion_overlap(system,
            (hwaddr)moravel_holes[i] * MORAVEL_WINDOW_SIZE, &s->holes[i],
            MORAVEL_HOLE_PRIORITY);
    }
    memory_region_init_io(&s->window, OBJECT(s), &moravel_window_ops, s,
                          "moravel-window", MORAVEL_WINDOW_SIZE);
    /* Added once, hidden, at address 0; moravel_place_window later moves and enables it. Until a
       first state names a hole, the guest sees only the holes. */
    memory_region_set_enabled(&s->window, false);
    memory_region_add_subregion_overlap(system, 0, &s->window,
                                        MORAVEL_WINDOW_PRIORITY);
}

static void moravel_realize(DeviceState *dev, Error **errp)
{
    ISADevice *isadev = ISA_DEVICE(dev);
    MoravelISAState *s = MORAVEL_ISA(dev);

    if (moravel_present) {
        error_setg(errp, "moravel-isa: the machine has a Moravel card already");
        return;
    }
    if (!s->socket_path || !*s->socket_path) {
        error_setg(errp, "moravel-isa: socket=PATH (testmv-card's) is needed");
        return;
    }
    if (s->iobase > MORAVEL_MAX_IOBASE) {
        error_setg(errp, "moravel-isa: iobase 0x%x leaves no room for the "
                   "data port", s->iobase);
        return;
    }
    /* Everything that can fail comes before the machine is changed, so a failure has only the
       descriptors to undo. */
    s->request_fd = moravel_connect(s->socket_path, errp);
    if (s->request_fd < 0) {
        return;
    }
    if (!moravel_set_timeout(s->request_fd, errp) ||
        !moravel_handshake(s, errp)) {
        moravel_close_fds(s);
        return;
    }

    for (int k = 0; k < MVW_LINE_COUNT; k++) {
        s->irq[k] = isa_get_irq(isadev, moravel_lines[k]);
    }
    memory_region_init_io(&s->io, OBJECT(s), &moravel_port_ops, s,
                          TYPE_MORAVEL_ISA, MORAVEL_PORT_COUNT);
    isa_register_ioport(isadev, &s->io, s->iobase);
    s->gather_timer = timer_new_ms(QEMU_CLOCK_REALTIME, moravel_gather_expired,
                                   s);
    moravel_reserve_holes();
    moravel_map_memory(s);
    /* Registered after lines, window and timer exist, since the first event may use all of them.
       Events sent earlier wait in the socket. */
    qemu_set_fd_handler(s->event_fd, moravel_event_readable, NULL, s);
    moravel_present = true;
}

static void moravel_instance_init(Object *obj)
{
    MoravelISAState *s = MORAVEL_ISA(obj);

    /* Zero is a valid descriptor, so without these a device that was never realized would close
       descriptor 0 in finalize. */
    s->request_fd = -1;
    s->event_fd = -1;
}

/* Also runs for a device whose realize failed or never ran, so each resource is checked before it
   is released. */
static void moravel_instance_finalize(Object *obj)
{
    MoravelISAState *s = MORAVEL_ISA(obj);

    moravel_close_fds(s);
    if (s->frame) {
        munmap(s->frame, MVW_FRAME_BUFFER_SIZE);
        s->frame = NULL;
    }
    if (s->gather_timer) {
        timer_free(s->gather_timer);
        s->gather_timer = NULL;
    }
}

/* The card's state lives in testmv-card, out of reach of a migration. */
static const VMStateDescription vmstate_moravel_isa = {
    .name = TYPE_MORAVEL_ISA,
    .unmigratable = 1,
};

/* The socket property has no default; realize rejects a device created without it. */
static Property moravel_properties[] = {
    DEFINE_PROP_UINT32("iobase", MoravelISAState, iobase,
                       MORAVEL_DEFAULT_IOBASE),
    DEFINE_PROP_STRING("socket", MoravelISAState, socket_path),
    DEFINE_PROP_END_OF_LIST(),
};

static void moravel_class_init(ObjectClass *klass, void *data)
{
    DeviceClass *dc = DEVICE_CLASS(klass);

    dc->realize = moravel_realize;
    dc->vmsd = &vmstate_moravel_isa;
    dc->desc = "Moravel video capture card (answered by testmv-card)";
    device_class_set_props(dc, moravel_properties);
    set_bit(DEVICE_CATEGORY_MISC, dc->categories);
}

static const TypeInfo moravel_info = {
    .name = TYPE_MORAVEL_ISA,
    .parent = TYPE_ISA_DEVICE,
    .instance_size = sizeof(MoravelISAState),
    .instance_init = moravel_instance_init,
    .instance_finalize = moravel_instance_finalize,
    .class_init = moravel_class_init,
};

/* type_init below arranges for this to run at startup, before devices are created, so the type can
   be found by name. */
static void moravel_register_types(void)
{
    type_register_static(&moravel_info);
}

type_init(moravel_register_types)
