// SPDX-License-Identifier: GPL-2.0-or-later
// Preloaded into testmv in the VM check's guest: writes every ioperm and iopl call to the file
// IOPERM_LOG names, then makes the call, so the check sees exactly which ports the program opened.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void note(const char *text)
{
	const char *path = getenv("IOPERM_LOG");
	if (path == NULL)
		return;
	FILE *f = fopen(path, "a");
	if (f == NULL)
		return;
	fputs(text, f);
	fclose(f);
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
