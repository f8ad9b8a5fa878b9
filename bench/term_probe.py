#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Drives build-bench/testmv in a pseudo-terminal of our own and measures what a person at the
terminal would see: CPU use while waiting, the length of timed waits, key-to-screen latency and
the bytes written to the terminal. Prints one tab-separated row per figure:
    figure <TAB> value <TAB> unit <TAB> how measured

The screen is followed by a small emulator of the xterm subset that ncurses sends for
TERM=xterm-256color, so every time stamp is that of the read that made the screen change.

Usage: term_probe.py --testmv PATH --sim PATH --tmp DIR [--quick]
"""

import argparse
import codecs
import fcntl
import os
import select
import signal
import statistics
import struct
import subprocess
import sys
import termios
import time

ROWS, COLS = 25, 80
TICK_S = 65536 / 1193182  # one 18.2 Hz BIOS timer tick
MORAVEL = "C:\\CARD A2A0 I10"

KEY_ESC = b"\x1b"
KEY_ENTER = b"\r"
KEY_F3 = b"\x1bOR"  # xterm-256color's kf3, kcuu1, kcud1, kend (keypad transmit mode)
KEY_UP = b"\x1bOA"
KEY_DOWN = b"\x1bOB"
KEY_END = b"\x1bOF"


class Failure(Exception):
    pass


def tenths_to_ticks(tenths):
    return tenths * 182 // 100


class Screen:
    """80 x 25 characters as an xterm would show them; attributes are dropped."""

    def __init__(self):
        self.cells = [[" "] * COLS for _ in range(ROWS)]
        self.r = self.c = 0
        self.pending_wrap = False
        self.top, self.bottom = 0, ROWS - 1
        self.saved = (0, 0)
        self.state = "ground"
        self.params = ""
        self.last = " "
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")

    def row(self, r):
        return "".join(self.cells[r])

    def text(self):
        return "\n".join(self.row(r) for r in range(ROWS))

    def feed(self, data):
        for ch in self.decoder.decode(data):
            self._char(ch)

    # --- cursor and region helpers ---
    def _clamp(self):
        self.r = max(0, min(ROWS - 1, self.r))
        self.c = max(0, min(COLS - 1, self.c))
        self.pending_wrap = False

    def _scroll_up(self, n=1, top=None):
        top = self.top if top is None else top
        for _ in range(n):
            del self.cells[top]
            self.cells.insert(self.bottom, [" "] * COLS)

    def _scroll_down(self, n=1, top=None):
        top = self.top if top is None else top
        for _ in range(n):
            del self.cells[self.bottom]
            self.cells.insert(top, [" "] * COLS)

    def _index(self):
        if self.r == self.bottom:
            self._scroll_up()
        elif self.r < ROWS - 1:
            self.r += 1

    def _put(self, ch):
        if self.pending_wrap:
            self.c = 0
            self._index()
            self.pending_wrap = False
        self.cells[self.r][self.c] = ch
        self.last = ch
        if self.c == COLS - 1:
            self.pending_wrap = True
        else:
            self.c += 1

    # --- the parser ---
    def _char(self, ch):
        state = self.state
        if state == "ground":
            if ch == "\x1b":
                self.state = "esc"
            elif ch == "\r":
                self.c = 0
                self.pending_wrap = False
            elif ch in "\n\x0b\x0c":
                self._index()
                self.pending_wrap = False
            elif ch == "\b":
                self.c = max(0, self.c - 1)
                self.pending_wrap = False
            elif ch == "\t":
                self.c = min(COLS - 1, (self.c // 8 + 1) * 8)
            elif ch >= " " and ch != "\x7f":
                self._put(ch)
        elif state == "esc":
            self.state = "ground"
            if ch == "[":
                self.state, self.params = "csi", ""
            elif ch == "]":
                self.state = "osc"
            elif ch in "()*+":
                self.state = "charset"
            elif ch == "7":
                self.saved = (self.r, self.c)
            elif ch == "8":
                self.r, self.c = self.saved
                self._clamp()
            elif ch == "M":
                if self.r == self.top:
                    self._scroll_down()
                else:
                    self.r = max(0, self.r - 1)
            elif ch == "D":
                self._index()
            elif ch == "E":
                self.c = 0
                self._index()
            elif ch == "c":
                self.__init__()
        elif state == "charset":
            self.state = "ground"
        elif state == "osc":
            if ch == "\x07":
                self.state = "ground"
            elif ch == "\x1b":
                self.state = "esc"  # ESC \ ends it; the backslash is then ignored
        elif state == "csi":
            if "\x20" <= ch <= "\x3f":
                self.params += ch
            else:
                self.state = "ground"
                self._csi(ch, self.params)

    def _csi(self, final, params):
        if params[:1] in ("?", ">", "=", "<", "!"):
            return  # modes and queries: nothing on the screen changes
        nums = []
        for part in params.split(";"):
            try:
                nums.append(int(part) if part else None)
            except ValueError:
                nums.append(None)

        def n(i=0, default=1):
            value = nums[i] if i < len(nums) else None
            return default if value is None or (value == 0 and default == 1) else value

        blank = " "
        if final in "Hf":
            self.r, self.c = n(0) - 1, n(1) - 1
            self._clamp()
        elif final == "A":
            self.r -= n()
            self._clamp()
        elif final == "B":
            self.r += n()
            self._clamp()
        elif final == "C":
            self.c += n()
            self._clamp()
        elif final == "D":
            self.c -= n()
            self._clamp()
        elif final == "E":
            self.r, self.c = self.r + n(), 0
            self._clamp()
        elif final == "F":
            self.r, self.c = self.r - n(), 0
            self._clamp()
        elif final in "G`":
            self.c = n() - 1
            self._clamp()
        elif final == "d":
            self.r = n() - 1
            self._clamp()
        elif final == "K":
            mode = n(0, 0)
            line = self.cells[self.r]
            lo, hi = {0: (self.c, COLS), 1: (0, self.c + 1)}.get(mode, (0, COLS))
            for i in range(lo, hi):
                line[i] = blank
        elif final == "J":
            mode = n(0, 0)
            if mode == 0:
                rows = [(self.r, self.c, COLS)] + [(r, 0, COLS) for r in range(self.r + 1, ROWS)]
            elif mode == 1:
                rows = [(r, 0, COLS) for r in range(self.r)] + [(self.r, 0, self.c + 1)]
            else:
                rows = [(r, 0, COLS) for r in range(ROWS)]
            for r, lo, hi in rows:
                for i in range(lo, hi):
                    self.cells[r][i] = blank
        elif final == "X":
            for i in range(self.c, min(COLS, self.c + n())):
                self.cells[self.r][i] = blank
        elif final == "@":
            line = self.cells[self.r]
            k = min(n(), COLS - self.c)
            line[self.c:] = [blank] * k + line[self.c:COLS - k]
        elif final == "P":
            line = self.cells[self.r]
            k = min(n(), COLS - self.c)
            line[self.c:] = line[self.c + k:] + [blank] * k
        elif final == "L":
            if self.top <= self.r <= self.bottom:
                self._scroll_down(min(n(), self.bottom - self.r + 1), top=self.r)
        elif final == "M":
            if self.top <= self.r <= self.bottom:
                self._scroll_up(min(n(), self.bottom - self.r + 1), top=self.r)
        elif final == "S":
            self._scroll_up(n())
        elif final == "T":
            self._scroll_down(n())
        elif final == "r":
            top, bottom = n(0) - 1, n(1, ROWS) - 1
            if 0 <= top < bottom < ROWS:
                self.top, self.bottom = top, bottom
            self.r = self.c = 0
            self.pending_wrap = False
        elif final == "b":
            for _ in range(n()):
                self._put(self.last)
        # m (attributes), t, n, c, q, ...: nothing to draw


def cpu_seconds(pid):
    """utime + stime, in the kernel's clock ticks (10 ms as a rule)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_seconds(pid):
    """The scheduler's own count of the time on a CPU, in nanoseconds: finer than utime + stime."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        return float("nan")


class Cpu:
    """CPU seconds per wall second over a stretch, from two (stat, schedstat) readings."""

    def __init__(self, before, after, wall):
        self.wall = wall
        self.ratio = (after[0] - before[0]) / wall
        self.fine = (after[1] - before[1]) / wall


class Session:
    """testmv on a pseudo-terminal of 80 x 25; every read is time-stamped and fed to a Screen."""

    def __init__(self, testmv, arguments=()):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        env = {k: v for k, v in os.environ.items() if not k.startswith("TESTMV_")}
        env.update(MORAVEL=MORAVEL, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.proc = subprocess.Popen([testmv, *arguments], stdin=slave, stdout=slave, stderr=slave,
                                     env=env, start_new_session=True, close_fds=True)
        os.close(slave)
        self.screen = Screen()
        self.bytes = 0
        self.raw_tail = b""
        self.eof = False
        self.last_read = time.monotonic()
        self.watchers = []

    def _read(self):
        try:
            data = os.read(self.master, 65536)
        except OSError:
            data = b""
        if not data:
            self.eof = True
            return False
        now = time.monotonic()
        self.last_read = now
        self.bytes += len(data)
        self.raw_tail = (self.raw_tail + data)[-2000:]
        self.screen.feed(data)
        for watch in self.watchers:
            watch(now, self.screen)
        return True

    def pump(self, seconds):
        """Takes the program's output for this long."""
        deadline = time.monotonic() + seconds
        while not self.eof:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self._read()

    def wait_for(self, predicate, timeout, what):
        """The time of the read after which predicate(screen) first held."""
        if predicate(self.screen):
            return time.monotonic()
        deadline = time.monotonic() + timeout
        while not self.eof:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if ready and self._read() and predicate(self.screen):
                return self.last_read
        raise Failure(f"testmv: no {what} within {timeout:.0f} s; the screen was:\n{self.screen.text()}")

    def send(self, keys):
        now = time.monotonic()
        os.write(self.master, keys)
        return now

    def cpu(self):
        return cpu_seconds(self.proc.pid), run_seconds(self.proc.pid)

    def close(self):
        """An orderly end (SIGTERM, as the program takes it), then the hard one."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            deadline = time.monotonic() + 15
            while self.proc.poll() is None and time.monotonic() < deadline:
                self.pump(0.1)
                if self.eof:
                    break
        if self.proc.poll() is None:
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        os.close(self.master)


def at_main_menu(screen):
    return "Main" in screen.row(2) and "Choose" in screen.row(ROWS - 1)


def start_at_menu(testmv):
    session = Session(testmv)
    session.wait_for(at_main_menu, 60, "main menu")
    session.pump(0.3)
    return session


def spinner():
    return subprocess.Popen([sys.executable, "-c", "while True: pass"])


def esc_latency(session):
    t0 = session.send(KEY_ESC)
    t1 = session.wait_for(lambda s: any("Finished" in s.row(r) for r in range(ROWS)), 10, "end box after Esc")
    session.send(b" ")  # "press any key"
    return t1 - t0


def measure_menu(testmv, window):
    """CPU at the main menu against a spinning loop over the same stretch; one Esc press."""
    session = start_at_menu(testmv)
    spin = spinner()
    try:
        time.sleep(0.5)
        c0, s0, t0 = session.cpu(), cpu_seconds(spin.pid), time.monotonic()
        session.pump(window)
        c1, s1, t1 = session.cpu(), cpu_seconds(spin.pid), time.monotonic()
    finally:
        spin.kill()
        spin.wait()
    esc = esc_latency(session)
    session.close()
    return Cpu(c0, c1, t1 - t0), (s1 - s0) / (t1 - t0), esc


def measure_t12(testmv, window, presses):
    """T12 X-Y panning: CPU and step lengths of its 3-tenths poll; then F3 (next test) presses,
    each just after a timed step, timed to the main menu's legend on row 24."""
    session = start_at_menu(testmv)
    changes = []

    def watch_row23(now, screen):
        text = screen.row(23)
        if "Pan at" in text and (not changes or changes[-1][1] != text):
            changes.append((now, text))

    def in_t12(screen):
        return "Pan at" in screen.row(23) and "Choose" not in screen.row(ROWS - 1)

    session.watchers.append(watch_row23)
    for _ in range(11):  # T01 to T12
        session.send(KEY_DOWN)
        session.pump(0.03)
    session.send(KEY_ENTER)
    session.wait_for(lambda s: "Pan at" in s.row(23), 60, "T12 step")
    c0, t0 = session.cpu(), time.monotonic()
    first = len(changes)
    session.pump(window)
    c1, t1 = session.cpu(), time.monotonic()
    cpu = Cpu(c0, c1, t1 - t0)
    steps = [b[0] - a[0] for a, b in zip(changes[first - 1:], changes[first:])]

    latencies = []
    for _ in range(4 * presses):
        if len(latencies) >= presses:
            break
        if not in_t12(session.screen):
            # Back from T12 (F3 or its own end): T13 is highlighted, so up to T12 again.
            session.wait_for(at_main_menu, 60, "main menu after T12")
            session.pump(0.3)
            session.send(KEY_UP)
            session.pump(0.1)
            session.send(KEY_ENTER)
            session.wait_for(in_t12, 60, "T12 step")
        seen = len(changes)
        session.wait_for(lambda s: len(changes) > seen or not in_t12(s), 5, "T12 step")
        session.pump(0.03)
        if not in_t12(session.screen):
            continue
        sent = session.send(KEY_F3)
        shown = session.wait_for(lambda s: "Choose" in s.row(ROWS - 1), 5, "main menu after F3")
        latencies.append(shown - sent)
    session.close()
    return cpu, steps, latencies


def measure_burnin_menu(testmv, samples):
    """testmv 1 without a key: each display of the main menu auto-selects after 20 tenths. A
    display lasts from the menu (its box and legend) being shown to either being gone; a group's
    own menu, which follows with the same legend, ends it too."""
    session = Session(testmv, ["1"])
    shown = []
    state = {"menu": None, "since": 0.0}

    def menu_of(screen):
        if "Choose" not in screen.row(ROWS - 1) or "\u250c" not in screen.row(2):
            return None
        return screen.row(2)

    def watch_menu(now, screen):
        menu = menu_of(screen)
        if menu == state["menu"]:
            return
        if state["menu"] is not None and "Main" in state["menu"]:
            shown.append(now - state["since"])
        state["menu"], state["since"] = menu, now

    session.watchers.append(watch_menu)
    session.wait_for(lambda s: len(shown) >= samples, 60 + 30 * samples, "main menu time-outs")
    session.close()
    return shown


def sim_changes(sim, keys, tmp):
    """The simulated run of the same keys: for the T02 entry and the T16 trace, the screen
    changes and the bytes a full redraw at each would have written. A change is one flush of the
    simulated screen: screen lines with one time stamp and rising row numbers."""
    trace_path = os.path.join(tmp, "keys.trace")
    subprocess.run([sim, "--env", "MORAVEL=" + MORAVEL, "--keys", keys, "--trace", trace_path],
                   stdout=subprocess.DEVNULL, check=False)
    records = []
    with open(trace_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 3)
            if len(parts) >= 2:
                records.append(parts)
    os.remove(trace_path)
    enters = [i for i, p in enumerate(records) if p[1] == "key" and len(p) > 2 and p[2] == "Enter"]
    if len(enters) < 3:
        raise Failure("testmv-sim: the key script did not reach the T16 trace")

    def text(p):
        return (p[3] if len(p) > 3 else "").ljust(COLS)[:COLS]

    def redraw_bytes(rows):
        # 80 x 25 cells as UTF-8, and per row a cursor address and an attribute change.
        return sum(len(r.encode("utf-8")) for r in rows) + ROWS * len("\x1b[25;1H\x1b[0;37;44m")

    def t02_end(row, line, state):
        return row == 23 and "Test OK!" in line

    def t16_end(row, line, state):
        if row == 9 and "Video VSync" in line:
            state["shown"] = True
            return False
        return row == 9 and state.get("shown", False)

    results = []
    for start, is_end in ((enters[0], t02_end), (enters[2], t16_end)):
        rows = [" " * COLS] * ROWS
        for p in records[:start]:
            if p[1] == "screen":
                rows[int(p[2])] = text(p)
        changes, full, last_stamp, last_row, state = 0, 0, None, ROWS, {}
        for p in records[start + 1:]:
            if p[1] != "screen":
                last_stamp = None
                continue
            row = int(p[2])
            if p[0] != last_stamp or row <= last_row:
                if changes:
                    full += redraw_bytes(rows)  # the change before this one, complete
                changes += 1
            rows[row] = text(p)
            last_stamp, last_row = p[0], row
            if is_end(row, rows[row], state):
                break
        full += redraw_bytes(rows)
        results.append((changes, full))
    return results


def measure_bytes(testmv):
    """Bytes written to the terminal by the T02 entry (two passes) and by T16's signal trace."""
    session = start_at_menu(testmv)
    session.send(KEY_DOWN)
    session.pump(0.5)
    b0 = session.bytes
    session.send(KEY_ENTER)
    session.wait_for(lambda s: "Test OK!" in s.row(23), 60, "T02 result")
    t02 = session.bytes - b0
    session.wait_for(at_main_menu, 30, "main menu after T02")
    session.pump(0.3)
    session.send(KEY_END)
    session.pump(0.3)
    session.send(KEY_UP)
    session.pump(0.3)
    session.send(KEY_ENTER)
    session.wait_for(lambda s: "T16: Miscellaneous" in s.row(2), 30, "T16 group menu")
    session.send(KEY_DOWN)  # any key also stops the group menu's auto-selection
    session.pump(0.3)
    b0 = session.bytes
    session.send(KEY_ENTER)
    session.wait_for(lambda s: "Video VSync" in s.row(9), 30, "T16 signal trace")
    session.wait_for(lambda s: "Video VSync" not in s.row(9), 60, "end of the T16 signal trace")
    t16 = session.bytes - b0
    session.close()
    return t02, t16


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--testmv", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--tmp", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    for name, path in (("--testmv", args.testmv), ("--sim", args.sim)):
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            raise Failure(f"{name} {path}: no such program (build it first)")
    if not os.path.isdir(args.tmp):
        raise Failure(f"--tmp {args.tmp}: no such folder")
    window = 5.0 if args.quick else 20.0
    esc_count = 2 if args.quick else 5
    press_count = 3 if args.quick else 7
    menu_samples = 2 if args.quick else 5

    def row(figure, value, unit, how):
        print(f"{figure}\t{value}\t{unit}\t{how}", flush=True)

    menu, spin_ratio, esc = measure_menu(args.testmv, window)
    t12, steps, f3 = measure_t12(args.testmv, window, press_count)
    tick_ms = 1000 / os.sysconf("SC_CLK_TCK")
    row("4. host CPU at the main menu", f"{menu.ratio:.4f}", "CPU s / s",
        f"utime+stime of testmv ({tick_ms:.0f} ms ticks) in /proc/PID/stat over {menu.wall:.1f} s; "
        f"schedstat: {menu.fine:.5f}")
    row("4. host CPU in T12's 3-tenths step poll", f"{t12.ratio:.4f}", "CPU s / s",
        f"the same over {t12.wall:.1f} s of T12 X-Y panning; schedstat: {t12.fine:.5f}")
    row("4. spinning loop, for comparison", f"{spin_ratio:.4f}", "CPU s / s",
        "a busy loop (the DOS program's way to wait) over the menu's stretch")

    shown = measure_burnin_menu(args.testmv, menu_samples)
    def against_ticks(figure, seconds, tenths):
        ticks = tenths_to_ticks(tenths)
        row(figure, f"{seconds / TICK_S - ticks:+.2f}", "ticks",
            f"measured {seconds / TICK_S:.2f} ticks of 54.93 ms against the {ticks} that {tenths} tenths "
            f"compute ({ticks * TICK_S * 1000:.1f} ms); the wait ends at the first tick past them: +1 is exact")

    median_menu = statistics.median(shown)
    row("5. menu time-out, 20 tenths", f"{median_menu * 1000:.1f}", "ms",
        f"testmv 1, no key: main menu shown to gone, median of {len(shown)} "
        f"({min(shown) * 1000:.1f}-{max(shown) * 1000:.1f})")
    against_ticks("5. menu time-out against the tick count", median_menu, 20)
    if steps:
        median_step = statistics.median(steps)
        row("5. T12 step poll, 3 tenths", f"{median_step * 1000:.1f}", "ms",
            f"step to step on row 23, median of {len(steps)} ({min(steps) * 1000:.1f}-{max(steps) * 1000:.1f})")
        against_ticks("5. step poll against the tick count", median_step, 3)

    escs = [esc]
    for _ in range(esc_count - 1):
        session = start_at_menu(args.testmv)
        escs.append(esc_latency(session))
        session.close()
    row("6. Esc at the main menu to the end box", f"{statistics.median(escs) * 1000:.1f}", "ms",
        f"key written to the pty to the box drawn, median of {len(escs)} "
        f"({min(escs) * 1000:.1f}-{max(escs) * 1000:.1f})")
    if f3:
        row("6. F3 in T12 to the main menu", f"{statistics.median(f3) * 1000:.1f}", "ms",
            f"F3 (next test) 30 ms after a step, to the menu legend, median of {len(f3)} "
            f"({min(f3) * 1000:.1f}-{max(f3) * 1000:.1f})")

    t02, t16 = measure_bytes(args.testmv)
    keys = "idle Down Enter idle End Up Enter wait:0.5 Down Enter"
    (t02_changes, t02_full), (t16_changes, t16_full) = sim_changes(args.sim, keys, args.tmp)
    row("7. terminal bytes, T02 entry (2 passes)", str(t02), "bytes",
        f"pty bytes from Enter to \"Test OK!\"; per pass {t02 // 2}")
    row("7. full redraw at each change, T02", str(t02_full), "bytes",
        f"{t02_changes} screen changes (testmv-sim --trace, same keys), each a whole 80x25 screen as "
        f"UTF-8 + 18 bytes of escapes a row; {t02_full / max(t02, 1):.0f} x the host")
    row("7. terminal bytes, T16 signal trace", str(t16), "bytes",
        "pty bytes from Enter to the trace frame cleared (10 s)")
    row("7. full redraw at each change, T16", str(t16_full), "bytes",
        f"{t16_changes} screen changes, each redrawn whole as above; {t16_full / max(t16, 1):.0f} x the host")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"term_probe: {failure}", file=sys.stderr)
        sys.exit(1)
