/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * The wire between QEMU's moravel-isa device and testmv-card, the card model in its own process.
 * Both ends include this header; doc/hardware-interface.md describes it in words.
 *
 * One Unix stream socket, the device connecting to the path testmv-card listens on. The device
 * sends a hello; the card answers with its own and, as SCM_RIGHTS ancillary data on that answer,
 * two descriptors: the event channel (a connected stream socket) and the frame buffer (a 1 MB
 * memory file, mapped shared by both). Then the device sends requests, one at a time, and waits
 * for each reply; the card sends events on the event channel when its lines or its window change
 * by themselves (the field interrupts, a freeze that completes at a field's end).
 *
 * Every reply and every event carries the card's whole visible state (struct mvw_state): the
 * levels of its four interrupt lines, where its window is decoded, and whether the shared memory
 * holds exactly what a window read answers. The device applies a state only when its sequence is
 * newer than the last one it applied, so an event read late never undoes a reply.
 *
 * All fields are little-endian (both ends run on one host).
 */
#ifndef MORAVEL_WIRE_H
#define MORAVEL_WIRE_H

#include <stdint.h>

#define MVW_MAGIC 0x3157564Du /* "MVW1" */
#define MVW_VERSION 1u

/* The card's interrupt lines, bit k of mvw_state.lines: ISA lines 5, 10, 11 and 12. */
#define MVW_LINE_COUNT 4
#define MVW_LINES_INIT { 5, 10, 11, 12 }

#define MVW_FRAME_BUFFER_SIZE 0x100000u /* the shared memory file: the card's 1 MB */
#define MVW_WRITE_MAX 0x10000u          /* data bytes one window write carries at most */

/* Hello, both ways. The device names its I/O base (the card's index port; data at base + 1). */
struct mvw_hello {
    uint32_t magic;   /* MVW_MAGIC */
    uint16_t version; /* MVW_VERSION of the sender */
    uint16_t iobase;  /* from the device: its iobase property; from the card: the same, echoed */
};

enum mvw_op {
    MVW_PORT_READ = 1,    /* offset 0 or 1, size 1: reply value */
    MVW_PORT_WRITE = 2,   /* offset 0 or 1, size 1, value; or offset 0, size 2: the 16-bit form
                             (low byte at the index port, high byte at the data port) */
    MVW_WINDOW_READ = 3,  /* address (physical), size 1, 2 or 4: reply value */
    MVW_WINDOW_WRITE = 4, /* address (physical), value = count of data bytes that follow the
                             request (1 to MVW_WRITE_MAX, within one megabyte) */
};

struct mvw_request {
    uint8_t op;       /* enum mvw_op */
    uint8_t size;     /* bytes of the access (see enum mvw_op) */
    uint16_t offset;  /* port requests: 0 the index port, 1 the data port */
    uint32_t address; /* window requests: the physical address of the first byte */
    uint32_t value;   /* a port write's value; a window write's byte count */
    uint32_t reserved; /* 0 */
};

enum mvw_kind {
    MVW_REPLY = 1, /* on the request socket, one for each request */
    MVW_EVENT = 2, /* on the event channel, unasked */
    MVW_REFUSED = 3, /* on the request socket: the request was malformed and changed nothing;
                        value is the byte offset in mvw_request of the field at fault (0 op,
                        1 size, 2 offset, 8 value); a refused write's data bytes are taken
                        with it when its count is 1 to MVW_WRITE_MAX, and none otherwise */
};

/* mvw_state.flags */
#define MVW_WINDOW_SHARED 0x01u /* a read of the window answers the shared memory's byte at
                                   (address - window * 1 MB), and writes may be gathered into
                                   one MVW_WINDOW_WRITE until the next request of another kind */

struct mvw_state {
    uint8_t kind;      /* enum mvw_kind */
    uint8_t lines;     /* bit k: line k of MVW_LINES_INIT is high */
    uint8_t window;    /* the megabyte (1 to 15) where the card decodes its window; 0: nowhere */
    uint8_t flags;     /* MVW_WINDOW_SHARED */
    uint32_t value;    /* a read's answer (low bytes first); 0 otherwise */
    uint64_t sequence; /* counts up with every state the card sends, replies and events alike */
};

#ifdef __cplusplus
static_assert(sizeof(struct mvw_hello) == 8, "hello is 8 bytes");
static_assert(sizeof(struct mvw_request) == 16, "a request is 16 bytes");
static_assert(sizeof(struct mvw_state) == 16, "a state is 16 bytes");
#else
_Static_assert(sizeof(struct mvw_hello) == 8, "hello is 8 bytes");
_Static_assert(sizeof(struct mvw_request) == 16, "a request is 16 bytes");
_Static_assert(sizeof(struct mvw_state) == 16, "a state is 16 bytes");
#endif

#endif
