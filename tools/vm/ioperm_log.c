// SPDX-License-Identifier: GPL-2.0-or-later
// Preloaded into testmv in the VM check's guest: writes every ioperm and iopl call to the file
// IOPERM_LOG names, then makes the call; and when the program ends, a copy of it (fork keeps the
// port permissions) reads each port of a short list, so the log says which ones the program could
// reach: "port 0x2A1: open" or "port 0x2A2: fault".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/wait.h>
#include <unistd.h>

// Opened at the first note and kept: the program drops root after its ioperm call.
static int log_fd = -1;

static void note(const char *text)
{
	const char *path = getenv("IOPERM_LOG");
	if (path == NULL)
		return;
	if (log_fd < 0)
		log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (log_fd < 0)
		return;
	const size_t length = strlen(text);
	if (write(log_fd, text, length) != (ssize_t)length)
		return;
}

int ioperm(unsigned long from, unsigned long num, int turn_on)
{
	char line[96];
	snprintf(line, sizeof line, "ioperm 0x%lX %lu %d\n", from, num, turn_on);
	note(line);
	int (*real)(unsigned long, unsigned long, int) =
		(int (*)(unsigned long, unsigned long, int))dlsym(RTLD_NEXT, "ioperm");
	return real(from, num, turn_on);
}

int iopl(int level)
{
	char line[32];
	snprintf(line, sizeof line, "iopl %d\n", level);
	note(line);
	int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "iopl");
	return real(level);
}

// The card's pair, the ports beside it, and the board's own ports that the program models and
// must never reach: the interrupt controllers, the adapter status, the POST port. Reads only.
static const unsigned short kPorts[] = {0x2A0, 0x2A1, 0x29F, 0x2A2, 0x2A3, 0x20, 0x21, 0xA0, 0xA1, 0x3DA, 0x80};

__attribute__((destructor)) static void probe_ports(void)
{
	if (getenv("IOPERM_LOG") == NULL)
		return;
	for (size_t i = 0; i < sizeof kPorts / sizeof kPorts[0]; ++i) {
		const pid_t child = fork();
		if (child == 0) {
			signal(SIGSEGV, SIG_DFL);
			volatile unsigned char v = inb(kPorts[i]);
			(void)v;
			_exit(0);
		}
		if (child < 0)
			return;
		int status = 0;
		waitpid(child, &status, 0);
		char line[64];
		snprintf(line, sizeof line, "port 0x%X: %s\n", kPorts[i],
			 WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "open" :
			 WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV ? "fault" : "?");
		note(line);
	}
}
