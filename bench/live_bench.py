#!/usr/bin/env python3
"""live_bench: the real talvex binary on two ptys of our own, measured from outside.

One pty is the TNC line (talvex opens its slave with -d and sets it raw; we write
KISS frames on the master), the other is talvex's terminal (its stdin, stdout and
stderr, 80x25, TERM=xterm-256color, made its controlling terminal so a window
size change reaches it as SIGWINCH; we read everything it draws on the master).

    live_bench.py idle    TALVEX [--seconds 60]
    live_bench.py map     TALVEX [--seconds 60]   (the map up in a window on Xvfb)
    live_bench.py latency TALVEX [--samples 300]
    live_bench.py output  TALVEX --corpus FILE.kiss [--frames 300]

Each prints one JSON object on standard output. Python standard library only.
"""

import argparse
import fcntl
import glob
import json
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# --------------------------------------------------------------------------
# Frames

def address(call, ssid=0, last=False):
    call = call.ljust(6)[:6]
    return bytes(ord(c) << 1 for c in call) + bytes([0x60 | (ssid << 1) | (1 if last else 0)])


def ui_frame(source, info):
    """A KISS UI frame from `source` to BEACON: shown in the packet window,
    no link row (a UI frame is not link traffic)."""
    body = address("BEACON") + address(source, last=True) + bytes([0x03, 0xF0]) + info
    body = body.replace(bytes([FESC]), bytes([FESC, TFESC])).replace(bytes([FEND]), bytes([FESC, TFEND]))
    return bytes([FEND, 0x00]) + body + bytes([FEND])


def sample_callsign(i):
    """Six letters; consecutive samples differ in every position, so the whole
    callsign is new on the terminal's last packet row and is sent in one run."""
    return "".join(chr(ord("A") + (i * 7 + k * 5) % 26) for k in range(6))


def corpus_frames(path):
    """The KISS frames of a recorded stream, each with its opening and closing FEND."""
    data = open(path, "rb").read()
    frames, at = [], 0
    while True:
        start = data.find(bytes([FEND]), at)
        if start < 0:
            break
        body = start
        while body < len(data) and data[body] == FEND:
            body += 1
        end = data.find(bytes([FEND]), body)
        if end < 0:
            break
        frames.append(bytes([FEND]) + data[body:end + 1])
        at = end + 1
    return frames


# --------------------------------------------------------------------------
# The binary on its two ptys

def set_window(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Live:
    """talvex -h -d <TNC pty> on a terminal pty of ours."""

    def __init__(self, binary, columns=80, rows=25, display=None):
        self.folder = tempfile.TemporaryDirectory(prefix="talvex-live-")
        self.tnc_master, tnc_slave = os.openpty()
        tty.setraw(tnc_slave)
        self.tnc_path = os.ttyname(tnc_slave)
        self.tnc_slave = tnc_slave  # kept open so the line never sees a hang-up from our side
        self.term_master, term_slave = os.openpty()
        set_window(term_slave, columns, rows)
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display:
            env["DISPLAY"] = display

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(
            [binary, "-h", "-p", self.folder.name + "/", "-d", self.tnc_path],
            stdin=term_slave, stdout=term_slave, stderr=term_slave, cwd=self.folder.name,
            env=env, preexec_fn=controlling_terminal, close_fds=True)
        os.close(term_slave)
        self.first_screen = self.read_until_quiet(quiet=0.5, limit=10.0)
        if self.process.poll() is not None or not self.first_screen:
            raise RuntimeError("talvex did not start: %r" % self.first_screen[-400:])

    def read_available(self, timeout):
        """Whatever the terminal got within `timeout` seconds (b'' for none)."""
        ready, _, _ = select.select([self.term_master], [], [], timeout)
        if not ready:
            return b""
        try:
            return os.read(self.term_master, 65536)
        except OSError:
            return b""

    def read_until_quiet(self, quiet=0.2, limit=5.0):
        """Everything written to the terminal until `quiet` seconds pass with nothing."""
        out, deadline = bytearray(), time.monotonic() + limit
        while time.monotonic() < deadline:
            chunk = self.read_available(quiet)
            if not chunk:
                break
            out += chunk
        return bytes(out)

    def send(self, data):
        os.write(self.tnc_master, data)

    def cpu_seconds(self):
        """utime + stime of the whole process (all threads), from /proc/PID/stat."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def run_nanoseconds(self):
        """Time on a CPU of every thread, from schedstat (finer than clock ticks); None if absent."""
        total = 0
        for path in glob.glob("/proc/%d/task/*/schedstat" % self.process.pid):
            try:
                with open(path) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                return None
        return total

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)  # the orderly way out, no questions
            deadline = time.monotonic() + 5
            while self.process.poll() is None and time.monotonic() < deadline:
                self.read_available(0.05)
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        for fd in (self.term_master, self.tnc_master, self.tnc_slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.folder.cleanup()


# --------------------------------------------------------------------------
# The three measurements

def measure_idle(binary, seconds):
    live = Live(binary)
    try:
        return idle_cpu(live, seconds)
    finally:
        live.close()


def start_xvfb():
    """An X server of our own: (process, display)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x800x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    ready, _, _ = select.select([read_end], [], [], 10)
    number = os.read(read_end, 16).decode().strip() if ready else ""
    os.close(read_end)
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


def measure_map_idle(binary, seconds):
    """CPU while the map is up in its window and the channel is quiet."""
    server, display = start_xvfb()
    live = None
    try:
        live = Live(binary, display=display)
        # One link, so the map has two stations and a line to show.
        body = address("MAPB") + address("MAPA", last=True) + bytes([0x00, 0xF0]) + b"hello"
        live.send(bytes([FEND, 0x00]) + body + bytes([FEND]))
        live.read_until_quiet(quiet=0.3, limit=3.0)
        os.write(live.term_master, b"v")
        shown = live.read_until_quiet(quiet=0.5, limit=10.0)
        if b"Mappa aperta" not in shown:
            raise RuntimeError("the map did not open: %r" % shown[-300:])
        return idle_cpu(live, seconds)
    finally:
        if live:
            live.close()
        server.terminate()
        server.wait()


def idle_cpu(live, seconds):
    """CPU of the process over `seconds` of quiet, the terminal read meanwhile."""
    try:
        stop = threading.Event()

        def drain():  # the clock row changes once a minute; keep the terminal read
            while not stop.is_set():
                live.read_available(0.2)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        time.sleep(2.0)  # start-up is not idling
        cpu0, ns0, t0 = live.cpu_seconds(), live.run_nanoseconds(), time.monotonic()
        time.sleep(seconds)
        cpu1, ns1, t1 = live.cpu_seconds(), live.run_nanoseconds(), time.monotonic()
        stop.set()
        reader.join()
        wall = t1 - t0
        result = {"seconds": round(wall, 3), "cpu_seconds": round(cpu1 - cpu0, 3),
                  "percent_of_core": round(100.0 * (cpu1 - cpu0) / wall, 4)}
        if ns0 is not None and ns1 is not None:
            result["schedstat_cpu_microseconds"] = round((ns1 - ns0) / 1000.0, 1)
            result["schedstat_percent_of_core"] = round(100.0 * (ns1 - ns0) / 1e9 / wall, 5)
        return result
    finally:
        stop.set()


def percentile(sorted_values, p):
    index = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[index]


def measure_latency(binary, samples):
    live = Live(binary)
    try:
        for i in range(20):  # fill the packet window: the samples then scroll it
            live.send(ui_frame("WARM%02d" % i, b"warm-up"))
            live.read_until_quiet(quiet=0.02, limit=1.0)
        latencies, missed = [], 0
        for i in range(samples):
            call = sample_callsign(i).encode()
            frame = ui_frame(call.decode(), b"latency sample %d" % i)
            seen = bytearray()
            start = time.monotonic()
            live.send(frame)
            deadline = start + 1.0
            found = None
            while time.monotonic() < deadline:
                chunk = live.read_available(max(0.0, deadline - time.monotonic()))
                if chunk:
                    seen += chunk
                    if call in seen:
                        found = time.monotonic()
                        break
            if found is None:
                missed += 1
                if missed <= 3:
                    sys.stderr.write("latency: sample %d (%s) not seen; the terminal got %r\n"
                                     % (i, call.decode(), bytes(seen[-300:])))
            else:
                latencies.append((found - start) * 1000.0)
            live.read_until_quiet(quiet=0.005 + (i % 7) * 0.002, limit=0.5)  # the rest of the update
        latencies.sort()
        if not latencies:
            raise RuntimeError("no packet line ever appeared on the terminal")
        return {"samples": len(latencies), "missed": missed,
                "p50_ms": round(percentile(latencies, 50), 3), "p99_ms": round(percentile(latencies, 99), 3),
                "max_ms": round(latencies[-1], 3)}
    finally:
        live.close()


def measure_output(binary, corpus, frames):
    sequence = corpus_frames(corpus)
    warm = 40
    if len(sequence) < warm + frames:
        raise RuntimeError("the corpus holds %d frames, %d wanted" % (len(sequence), warm + frames))
    live = Live(binary)
    try:
        first_screen = len(live.first_screen)
        for frame in sequence[:warm]:  # links in the table, the packet window full
            live.send(frame)
            live.read_until_quiet(quiet=0.02, limit=1.0)
        total = 0
        for frame in sequence[warm:warm + frames]:
            live.send(frame)
            total += len(live.read_until_quiet(quiet=0.015, limit=1.0))
        # A full redraw, forced: the terminal grows by one column and shrinks back.
        set_window(live.term_master, 81, 25)
        grown = len(live.read_until_quiet(quiet=0.3, limit=3.0))
        set_window(live.term_master, 80, 25)
        shrunk = len(live.read_until_quiet(quiet=0.3, limit=3.0))
        return {"frames": frames, "bytes": total, "bytes_per_frame": round(total / frames, 1),
                "first_screen_bytes": first_screen, "redraw_after_resize_bytes": [grown, shrunk]}
    finally:
        live.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["idle", "map", "latency", "output"])
    parser.add_argument("talvex")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--samples", type=int, default=300)
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--corpus")
    args = parser.parse_args(argv)
    if args.what == "idle":
        result = measure_idle(args.talvex, args.seconds)
    elif args.what == "map":
        result = measure_map_idle(args.talvex, args.seconds)
    elif args.what == "latency":
        result = measure_latency(args.talvex, args.samples)
    else:
        if not args.corpus:
            parser.error("output needs --corpus")
        result = measure_output(args.talvex, args.corpus, args.frames)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
