// SPDX-License-Identifier: GPL-2.0-or-later
// Runs inside the VM check's guest (built statically): drives the emulated UART that stands for
// the card's interrupt source, holds a line the way another driver would, runs a command without
// root, and in the card session routes the card's field interrupts to line 5 and acknowledges them.
//   guest_helper uart-pulse BASE SECONDS    toggles the UART's transmit interrupt every 500 us,
//                                           for SECONDS or until SIGTERM
//   guest_helper hold-irq TTY LINE SECONDS  gives a serial port that line and keeps it open
//   guest_helper held-asserted BASE UIO     the UART's request held for 1 s, the line unmasked
//                                           once: the interrupts line 5 took meanwhile
//   guest_helper run-as UID GID COMMAND...  the command without root (no groups, no capabilities)
//   guest_helper card-fields BASE UIO SECONDS  the card at BASE enabled, its interrupt routed to
//                                           line 5 and both field interrupts on; each interrupt
//                                           UIO reports is acknowledged at once, for SECONDS or
//                                           until SIGTERM; then the card is left quiet
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <linux/serial.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_seconds(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int fail(const char *what)
{
	fprintf(stderr, "guest_helper: %s: %s\n", what, strerror(errno));
	return 1;
}

static volatile sig_atomic_t stop_pulsing;

static void on_term(int signal_number)
{
	(void)signal_number;
	stop_pulsing = 1;
}

static int uart_pulse(unsigned base, double seconds)
{
	signal(SIGTERM, on_term);
	if (ioperm(base, 8, 1) != 0)
		return fail("ioperm on the UART");
	outb(0x00, base + 3);	/* LCR: DLAB off */
	outb(0x08, base + 4);	/* MCR: OUT2 puts the UART's request on the bus */
	const struct timespec half = {0, 250000};
	const double end = now_seconds() + seconds;
	unsigned long edges = 0;
	while (!stop_pulsing && now_seconds() < end) {
		outb(0x00, base + 1);	/* IER off: the request drops */
		nanosleep(&half, NULL);
		outb(0x02, base + 1);	/* transmit-empty on: THR is empty, so it rises again */
		nanosleep(&half, NULL);
		++edges;
	}
	outb(0x00, base + 1);
	printf("uart-pulse: %lu edges\n", edges);
	return 0;
}

static int hold_irq(const char *tty, int line, int seconds)
{
	int fd = open(tty, O_RDWR | O_NOCTTY | O_NONBLOCK);
	if (fd < 0)
		return fail(tty);
	struct serial_struct ss;
	if (ioctl(fd, TIOCGSERIAL, &ss) != 0)
		return fail("TIOCGSERIAL");
	ss.irq = line;
	if (ioctl(fd, TIOCSSERIAL, &ss) != 0)
		return fail("TIOCSSERIAL");
	close(fd);
	fd = open(tty, O_RDWR | O_NOCTTY | O_NONBLOCK);	/* the open requests the line */
	if (fd < 0)
		return fail(tty);
	printf("hold-irq: %s holds line %d\n", tty, line);
	fflush(stdout);
	sleep((unsigned)seconds);
	return 0;
}

/* Line 5's count in /proc/interrupts (first processor), -1 when it is not there. */
static long line5_count(void)
{
	FILE *f = fopen("/proc/interrupts", "r");
	if (f == NULL)
		return -1;
	char row[512];
	long count = -1;
	while (fgets(row, sizeof row, f) != NULL) {
		int line = -1;
		long n = 0;
		if (sscanf(row, " %d: %ld", &line, &n) == 2 && line == 5) {
			count = n;
			break;
		}
	}
	fclose(f);
	return count;
}

static int held_asserted(unsigned base, const char *uio)
{
	int fd = open(uio, O_RDWR);
	if (fd < 0)
		return fail(uio);
	if (ioperm(base, 8, 1) != 0)
		return fail("ioperm on the UART");
	outb(0x00, base + 3);
	outb(0x08, base + 4);
	const long before = line5_count();
	outb(0x02, base + 1);	/* the request rises and stays: nobody serves the UART */
	const int one = 1;
	if (write(fd, &one, sizeof one) != (ssize_t)sizeof one)	/* unmask once */
		return fail("unmask");
	sleep(1);
	const long after = line5_count();
	outb(0x00, base + 1);
	if (write(fd, &one, sizeof one) != (ssize_t)sizeof one)	/* leave it unmasked and quiet */
		return fail("unmask");
	close(fd);
	printf("held-asserted: line 5 took %ld interrupts in 1 s\n", after - before);
	return 0;
}

/* The card's registers this helper writes (the program's own map is src/card/registers.h). */
enum {
	CARD_SYNC_CONTROL = 0x09,	/* bits 1-0: field interrupts, even and odd */
	CARD_IRQ_SELECT = 0x82,	/* 0x01 routes the card's interrupt to IRQ 5 */
	CARD_ACCESS_ENABLE = 0xFF,	/* 0x03: register file enabled */
	CARD_FIELDS_BOTH = 0x03,
	CARD_IRQ_LINE_5 = 0x01,
	CARD_ACCESS_ON = 0x03,
};

static void card_write(unsigned base, uint8_t index, uint8_t value)
{
	outb(index, base);
	outb(value, base + 1);
}

/*
 * The card latches a field's interrupt until its enable bit is written 0, so a line left alone
 * stays high and every unmask the dry run makes takes another interrupt at once. This helper
 * plays the program's handler: it waits on the line's UIO device at a real-time priority, so it
 * runs before the dry run that the same interrupt wakes, and clears the latch (enable off, then
 * on again for the next field) before the dry run can unmask. It never unmasks: the dry run does.
 */
static int card_fields(unsigned base, const char *uio, double seconds)
{
	signal(SIGTERM, on_term);
	if (ioperm(base, 2, 1) != 0)
		return fail("ioperm on the card");
	int fd = open(uio, O_RDONLY);
	if (fd < 0)
		return fail(uio);
	struct sched_param priority = {.sched_priority = 10};
	if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
		return fail("SCHED_FIFO");
	outb((uint8_t)(base & 0xFF), base);	/* the port enable: the base's low byte */
	card_write(base, CARD_ACCESS_ENABLE, CARD_ACCESS_ON);
	card_write(base, CARD_IRQ_SELECT, CARD_IRQ_LINE_5);
	card_write(base, CARD_SYNC_CONTROL, CARD_FIELDS_BOTH);
	printf("card-fields: line 5 routed, field interrupts on\n");
	fflush(stdout);
	const double end = now_seconds() + seconds;
	unsigned long acknowledged = 0;
	uint32_t count = 0;
	while (!stop_pulsing && now_seconds() < end) {
		struct pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 100) <= 0)
			continue;
		if (read(fd, &count, sizeof count) != (ssize_t)sizeof count)
			break;
		outb(CARD_SYNC_CONTROL, base);
		outb(0x00, base + 1);	/* the latches clear */
		outb(CARD_FIELDS_BOTH, base + 1);
		++acknowledged;
	}
	card_write(base, CARD_SYNC_CONTROL, 0x00);
	card_write(base, CARD_IRQ_SELECT, 0x00);
	close(fd);
	printf("card-fields: %lu interrupts acknowledged, UIO count %u\n", acknowledged, count);
	return 0;
}

static int run_as(const char *uid, const char *gid, char **command)
{
	if (setgroups(0, NULL) != 0 || setgid((gid_t)atoi(gid)) != 0 || setuid((uid_t)atoi(uid)) != 0)
		return fail("dropping root");
	execvp(command[0], command);
	return fail(command[0]);
}

int main(int argc, char **argv)
{
	if (argc >= 5 && strcmp(argv[1], "run-as") == 0)
		return run_as(argv[2], argv[3], argv + 4);
	if (argc == 4 && strcmp(argv[1], "uart-pulse") == 0)
		return uart_pulse((unsigned)strtoul(argv[2], NULL, 16), atof(argv[3]));
	if (argc == 5 && strcmp(argv[1], "hold-irq") == 0)
		return hold_irq(argv[2], atoi(argv[3]), atoi(argv[4]));
	if (argc == 4 && strcmp(argv[1], "held-asserted") == 0)
		return held_asserted((unsigned)strtoul(argv[2], NULL, 16), argv[3]);
	if (argc == 5 && strcmp(argv[1], "card-fields") == 0)
		return card_fields((unsigned)strtoul(argv[2], NULL, 16), argv[3], atof(argv[4]));
	fprintf(stderr, "usage: guest_helper uart-pulse BASE SECONDS | hold-irq TTY LINE SECONDS | "
			"held-asserted BASE UIO | run-as UID GID COMMAND... | card-fields BASE UIO SECONDS\n");
	return 2;
}
