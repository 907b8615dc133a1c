#!/usr/bin/env python3
"""live_bench: the real talvex binary on two ptys of our own, measured from outside.

One pty is the TNC line (talvex opens its slave with -d and sets it raw; we write
KISS frames on the master), the other is talvex's terminal (its stdin, stdout and
stderr, 80x25, TERM=xterm-256color, made its controlling terminal so a window
size change reaches it as SIGWINCH; we read everything it draws on the master).

    live_bench.py idle    TALVEX [--seconds 60]
    live_bench.py map     TALVEX [--seconds 60]   (the map up in a window on Xvfb)
    live_bench.py map-load TALVEX [--seconds 60] [--rounds 1]
                                                  the text screen, the map's window and the sixel
                                                  map, each under the demo's frames at 1200 baud
    live_bench.py latency TALVEX [--samples 300]
    live_bench.py burst   TALVEX [--samples 300]   full-length frames back to back
    live_bench.py output  TALVEX --corpus FILE.kiss [--frames 300]

And as a user runs it, in tmux at 80x25, log.pkt in the current folder on the
disk (a folder under the build tree), the TNC a pty of ours:

    live_bench.py paced   TALVEX --corpus FILE.kiss [--frames 300]   CPU per frame at 9600 baud
    live_bench.py flood   TALVEX --corpus FILE.kiss                  the whole process, as fast as a pty goes
    live_bench.py replay  TALVEX --recording samples/demo.kiss [--seconds 60]   make run's CPU

Each prints one JSON object on standard output. Python standard library only.
"""

import argparse
import fcntl
import glob
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import ax25frames  # noqa: E402
from xvfb import start_xvfb  # noqa: E402
from ax25frames import FEND  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# --------------------------------------------------------------------------
# Frames

def ui_frame(source, info):
    """A KISS UI frame from `source` to BEACON: shown in the packet window,
    no link row (a UI frame is not link traffic)."""
    return ax25frames.ui_frame(source, "BEACON", info)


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

def read_until_quiet(terminal, quiet=0.2, limit=5.0):
    """Everything `terminal` (anything with read_available(timeout)) got until `quiet`
    seconds pass with nothing, or `limit` seconds in all."""
    out, deadline = bytearray(), time.monotonic() + limit
    while time.monotonic() < deadline:
        chunk = terminal.read_available(quiet)
        if not chunk:
            break
        out += chunk
    return bytes(out)


def set_window(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Live:
    """talvex -h -d <TNC pty> on a terminal pty of ours."""

    def __init__(self, binary, columns=80, rows=25, display=None, command=None):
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

        argv = (command(self.tnc_path, self.folder.name) if command else
                [os.path.abspath(binary), "-h", "-p", self.folder.name + "/", "-d", self.tnc_path])
        self.process = subprocess.Popen(
            argv,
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
        return read_until_quiet(self, quiet, limit)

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
# The binary as a user runs it: in tmux, log.pkt in the current folder

def process_cpu_seconds(pid):
    """utime + stime of every thread of `pid`, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def process_run_ns(pid):
    """Time on a CPU of every thread of `pid`, from schedstat (a nanosecond clock)."""
    total = 0
    for path in glob.glob("/proc/%d/task/*/schedstat" % pid):
        with open(path) as f:
            total += int(f.read().split()[0])
    return total


def descendants(pid):
    """Every process under `pid` (the map window's process), children first."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except OSError:
                pass
    found, queue = [], [pid]
    while queue:
        for child in parents.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def family_run_ns(pid):
    """process_run_ns of `pid` and of every process under it; a process that
    ended meanwhile counts for nothing."""
    total = 0
    for member in [pid] + descendants(pid):
        try:
            total += process_run_ns(member)
        except OSError:
            pass
    return total


def process_pss_kib(pid):
    """Pss now: the process's resident memory, pages shared with another counted in part."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def process_peak_kib(pid):
    """VmHWM: the most resident memory the process ever had."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


class TmuxRun:
    """talvex ARGS in a tmux window of its own server, 80x25, in `folder` (on the disk)."""

    def __init__(self, binary, args, folder, through_intro=False):
        self.socket = "talvex-bench-%d-%s" % (os.getpid(), os.urandom(3).hex())
        self.folder = folder
        self.started = time.monotonic()
        command = "exec %s %s" % (os.path.abspath(binary), " ".join(args))
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", folder, command)
        self.tmux("set-option", "-g", "remain-on-exit", "on")  # a start that fails leaves its words
        self.pid = int(self.tmux("display-message", "-p", "#{pane_pid}").strip())
        if through_intro:  # the user turns the introduction's page and starts the monitor
            deadline = time.monotonic() + 10
            while "PgDn" not in self.capture() and time.monotonic() < deadline:
                time.sleep(0.02)
            self.tmux("send-keys", "NPage")
            while "F1" not in self.capture() and time.monotonic() < deadline:
                time.sleep(0.02)
            self.tmux("send-keys", "F1")
        deadline = time.monotonic() + 10
        while "PROTOC." not in self.capture() and time.monotonic() < deadline:
            time.sleep(0.02)
        if not self.alive():
            screen = self.capture()
            self.tmux("kill-server")
            raise RuntimeError("talvex did not start: %r" % screen.strip()[-300:])

    def tmux(self, *args):
        env = dict(os.environ, LANG="C.UTF-8", TERM="xterm-256color")
        env.pop("TMUX", None)
        done = subprocess.run(["tmux", "-u", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        return done.stdout.decode(errors="replace")

    def capture(self):
        return self.tmux("capture-pane", "-p")

    def alive(self):
        """Still running: a zombie has ended, whenever tmux comes to reap it."""
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def end(self):
        """SIGTERM (the orderly way out, the table written), then wait for the process to go.
        Safe to call again: a talvex left running would reopen its pty's path every second and
        read the bytes of whatever run gets that pty next."""
        if getattr(self, "ended_at", None) is not None:
            return self.ended_at
        if self.alive():
            os.kill(self.pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while self.alive() and time.monotonic() < deadline:
            time.sleep(0.002)
        self.ended_at = time.monotonic()
        self.tmux("kill-server")
        return self.ended_at


def tnc_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def bench_folder(name):
    """A fresh folder for log.pkt on the disk: under the build tree's bench-data when known."""
    base = os.environ.get("TALVEX_BENCH_DIR") or tempfile.gettempdir()
    folder = tempfile.mkdtemp(prefix="talvex-%s-" % name, dir=base)
    return folder


def sentinel_frame():
    return ui_frame("ZZEND", b"the last frame")


def wait_for_screen(run, text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in run.capture():
            return True
        time.sleep(0.005)
    return False


def measure_paced(binary, corpus, frames, baud=9600):
    """CPU of talvex for every frame fed byte by byte at the line speed."""
    sequence = corpus_frames(corpus)[:frames]
    data = b"".join(sequence)
    master, slave, path = tnc_pty()
    folder = bench_folder("paced")
    run = TmuxRun(binary, ["-h", "-s", str(baud), "-d", path], folder)
    try:
        time.sleep(1.0)
        cpu0, ns0 = process_cpu_seconds(run.pid), process_run_ns(run.pid)
        byte_seconds = 10.0 / baud
        start = time.monotonic()
        for i in range(len(data)):
            due = start + i * byte_seconds
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            os.write(master, data[i:i + 1])
        fed = time.monotonic() - start
        time.sleep(1.0)
        cpu1, ns1 = process_cpu_seconds(run.pid), process_run_ns(run.pid)
        return {"frames": len(sequence), "bytes": len(data), "baud": baud, "seconds": round(fed, 2),
                "cpu_seconds": round(cpu1 - cpu0, 4),
                "cpu_us_per_frame": round((ns1 - ns0) / 1000.0 / len(sequence), 1),
                "ticks_cpu_us_per_frame": round((cpu1 - cpu0) * 1e6 / len(sequence), 1)}
    finally:
        run.end()
        for fd in (master, slave):
            os.close(fd)
        shutil.rmtree(folder, ignore_errors=True)


def measure_flood(binary, corpus):
    """The whole process: start, every frame of the corpus as fast as the pty takes
    them, the last one on the screen, then SIGTERM and the table written; wall time
    from the start to the end of the process."""
    sequence = corpus_frames(corpus)
    data = b"".join(sequence) + sentinel_frame()
    master, slave, path = tnc_pty()
    folder = bench_folder("flood")
    started = time.monotonic()
    run = TmuxRun(binary, ["-h", "-d", path], folder)
    try:
        up = time.monotonic()
        cpu0 = process_cpu_seconds(run.pid)
        writer = threading.Thread(target=write_all, args=(master, data))
        writer.start()
        seen = wait_for_screen(run, "ZZEND", 120)
        writer.join()
        done = time.monotonic()
        cpu1 = process_cpu_seconds(run.pid)
        peak = process_peak_kib(run.pid)
        ended = run.end()
        if not seen:
            raise RuntimeError("the last frame never reached the screen")
        log = os.path.join(folder, "log.pkt")
        return {"frames": len(sequence), "whole_process_seconds": round(ended - started, 4),
                "start_seconds": round(up - started, 4), "frames_seconds": round(done - up, 4),
                "whole_process_fps": len(sequence) / (ended - started),
                "cpu_seconds": round(cpu1 - cpu0, 4), "peak_rss_kib": peak,
                "log_lines": sum(1 for _ in open(log, errors="replace")) if os.path.exists(log) else 0}
    finally:
        run.end()
        for fd in (master, slave):
            os.close(fd)
        shutil.rmtree(folder, ignore_errors=True)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        written = os.write(fd, view[:65536])
        view = view[written:]


def measure_replay(binary, recording, seconds):
    """CPU of `make run`: the demo recording replayed at the line speed."""
    folder = bench_folder("replay")
    run = TmuxRun(binary, ["-d", os.path.abspath(recording)], folder, through_intro=True)
    try:
        time.sleep(1.0)
        ns0, t0 = process_run_ns(run.pid), time.monotonic()
        time.sleep(seconds)
        ns1, t1 = process_run_ns(run.pid), time.monotonic()
        peak = process_peak_kib(run.pid)
        cpu = (ns1 - ns0) / 1e9
        return {"seconds": round(t1 - t0, 2), "cpu_seconds": round(cpu, 4),
                "percent_of_core": round(100.0 * cpu / (t1 - t0), 4), "peak_rss_kib": peak}
    finally:
        run.end()
        shutil.rmtree(folder, ignore_errors=True)


# --------------------------------------------------------------------------
# The three measurements on a pty of our own

def measure_idle(binary, seconds):
    live = Live(binary)
    try:
        return idle_cpu(live, seconds)
    finally:
        live.close()


def measure_map_idle(binary, seconds):
    """CPU while the map is up in its window and the channel is quiet."""
    server, display = start_xvfb()
    live = None
    try:
        live = Live(binary, display=display)
        # One link, so the map has two stations and a line to show.
        live.send(ax25frames.i_frame("MAPA", "MAPB", ns=0, nr=0))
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


# The sixel map's terminal: our pty answers the cell size and attributes
# queries as a sixel terminal of 8x16 cells does (xterm -ti vt340).
SIXEL_QUERY = b"\x1b[16t\x1b[c"
SIXEL_REPLY = b"\x1b[6;16;8t\x1b[?63;1;2;4;6;9;15;22c"
LOAD_BAUD = 1200
MAP_OPEN_TEXT = {"window": b"Mappa aperta", "sixel": b"\x1bP"}  # row 25's notice; a sixel image's start


def paced_feed(live, frames, baud, stop, sent):
    """Writes `frames` one after the other, each when its last byte would have
    left a TNC at `baud` (10 bit times a byte), over and over until `stop`;
    sent[0] counts them."""
    start, sent_bytes = time.monotonic(), 0
    while not stop.is_set():
        frame = frames[sent[0] % len(frames)]
        sent_bytes += len(frame)
        wait = start + sent_bytes * 10.0 / baud - time.monotonic()
        if wait > 0 and stop.wait(wait):
            return
        live.send(frame)
        sent[0] += 1


def floor_command(binary, flash):
    """The floor program on the TNC pty: bench/floor_monitor, beside talvex in the build tree."""
    floor = os.path.join(os.path.dirname(os.path.abspath(binary)), "bench", "floor_monitor")
    return lambda line, folder: [floor] + (["--flash"] if flash else []) + [line, os.path.join(folder, "floor.log")]


def measure_map_load(binary, recording, seconds, shown_by):
    """CPU of the process over `seconds` while the demo's frames come at 1200 baud,
    with the text screen up (`shown_by` "text"), the map in a window on Xvfb
    ("window") or the map as sixel on our terminal ("sixel"); or the floor
    program, without a flash ("floor") and with the map's ("floor-flash")."""
    frames = corpus_frames(recording)
    server, display = start_xvfb() if shown_by == "window" else (None, None)
    live, stop, feeder, reader = None, threading.Event(), None, None
    command = floor_command(binary, shown_by == "floor-flash") if shown_by.startswith("floor") else None
    try:
        live = Live(binary, display=display, command=command)
        seen = bytearray()

        def drain():  # every byte drawn is read; the sixel query is answered
            while not stop.is_set():
                chunk = live.read_available(0.05)
                if not chunk:
                    continue
                seen.extend(chunk[-4096:])
                del seen[:-8192]
                if shown_by == "sixel" and SIXEL_QUERY in seen:
                    os.write(live.term_master, SIXEL_REPLY)
                    seen.clear()

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        sent = [0]
        feeder = threading.Thread(target=paced_feed, args=(live, frames, LOAD_BAUD, stop, sent), daemon=True)
        feeder.start()
        time.sleep(3.0)  # a few frames in the table first, so the map has links to draw
        if shown_by in MAP_OPEN_TEXT:
            os.write(live.term_master, b"v")
            deadline = time.monotonic() + 10
            while MAP_OPEN_TEXT[shown_by] not in seen and time.monotonic() < deadline:
                time.sleep(0.05)
            if MAP_OPEN_TEXT[shown_by] not in seen:
                raise RuntimeError("the map did not open as %s" % shown_by)
        time.sleep(1.0)  # the opening is not the load
        # The window's own process (the program forks it) counts with the program.
        own0 = process_run_ns(live.process.pid)
        ns0, t0, sent0 = family_run_ns(live.process.pid), time.monotonic(), sent[0]
        time.sleep(seconds)
        ns1, t1, sent1 = family_run_ns(live.process.pid), time.monotonic(), sent[0]
        own1 = process_run_ns(live.process.pid)
        if live.process.poll() is not None:
            raise RuntimeError("talvex ended during the measurement")
        wall = t1 - t0
        window_processes = descendants(live.process.pid)
        return {"shown_by": shown_by, "seconds": round(wall, 2), "frames": sent1 - sent0,
                "cpu_microseconds": round((ns1 - ns0) / 1000.0, 1),
                "percent_of_core": round(100.0 * (ns1 - ns0) / 1e9 / wall, 4),
                "window_process_cpu_microseconds": round(((ns1 - ns0) - (own1 - own0)) / 1000.0, 1),
                "peak_rss_kib": process_peak_kib(live.process.pid),
                "window_process_peak_rss_kib": sum(process_peak_kib(p) or 0 for p in window_processes),
                "window_process_pss_kib": sum(process_pss_kib(p) or 0 for p in window_processes),
                # The program and its window's process together, each page counted once.
                "family_pss_kib": sum(process_pss_kib(p) or 0 for p in [live.process.pid] + window_processes)}
    finally:
        stop.set()
        for thread in (feeder, reader):
            if thread:
                thread.join()
        if live:
            live.close()
        if server:
            server.terminate()
            server.wait()


def measure_map_loads(binary, recording, seconds, rounds=1):
    """The three, one after the other, with the map's costs as ratios of the text
    screen's; and the floor program without and with a flash, for what the
    flash's own wakes cost on this machine: the least any map that flashes
    each sender in six steps 50 ms apart adds to a frame. With `rounds` above
    one the five run in turn that many times, so the machine's drift falls on
    all alike: each round's ratios are given, and the ratios' medians."""
    names = ("text", "window", "sixel", "floor", "floor-flash")
    runs = [{name: measure_map_load(binary, recording, seconds, name) for name in names} for _ in range(rounds)]
    ratios = [map_load_ratios(run) for run in runs]
    result = dict(runs[-1]) if rounds == 1 else {"rounds": runs}
    for key in ratios[0]:
        values = sorted(r[key] for r in ratios)
        result[key] = values[len(values) // 2]
        if rounds > 1:
            result[key + "_each_round"] = [r[key] for r in ratios]
    return result


def map_load_ratios(run):
    """One round's figures of the map as ratios of the text screen's, per frame heard."""
    per_frame = {name: run[name]["cpu_microseconds"] / max(run[name]["frames"], 1) for name in run}
    text = per_frame["text"] or 1e-9
    flash_wakes = per_frame["floor-flash"] - per_frame["floor"]
    return {"window_over_text": round(per_frame["window"] / text, 2),
            "sixel_over_text": round(per_frame["sixel"] / text, 2),
            "flash_wakes_us_per_frame": round(flash_wakes, 1),
            # The text screen with only the flash's wakes added: no map that wakes for each step can be cheaper.
            "least_map_over_text": round((per_frame["text"] + flash_wakes) / text, 2)}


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
        cpu0, ns0, t0 = live.cpu_seconds(), family_run_ns(live.process.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, ns1, t1 = live.cpu_seconds(), family_run_ns(live.process.pid), time.monotonic()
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


def ms_until_shown(live, data, text, timeout):
    """Sends `data` to the TNC pty and reads the terminal until `text` shows: the
    milliseconds it took (None when it did not within `timeout` s), and what was read.
    `live` is anything with send(data) and read_available(timeout)."""
    seen = bytearray()
    start = time.monotonic()
    live.send(data)
    deadline = start + timeout
    while time.monotonic() < deadline:
        chunk = live.read_available(max(0.0, deadline - time.monotonic()))
        if chunk:
            seen += chunk
            if text in seen:
                return (time.monotonic() - start) * 1000.0, seen
    return None, seen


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
            taken, seen = ms_until_shown(live, frame, call, 1.0)
            if taken is None:
                missed += 1
                if missed <= 3:
                    sys.stderr.write("latency: sample %d (%s) not seen; the terminal got %r\n"
                                     % (i, call.decode(), bytes(seen[-300:])))
            else:
                latencies.append(taken)
            live.read_until_quiet(quiet=0.005 + (i % 7) * 0.002, limit=0.5)  # the rest of the update
        latencies.sort()
        if not latencies:
            raise RuntimeError("no packet line ever appeared on the terminal")
        return {"samples": len(latencies), "missed": missed,
                "p50_ms": round(percentile(latencies, 50), 3), "p99_ms": round(percentile(latencies, 99), 3),
                "max_ms": round(latencies[-1], 3)}
    finally:
        live.close()


# The longest frame the monitor takes: FEND, command byte, addresses, control,
# PID and information up to FRAME_BUFFER_SIZE - 1 bytes before the closing FEND.
FULL_LENGTH_INFO = 1005
BURST_FRAMES = 8


def measure_latency_burst(binary, samples):
    """BURST_FRAMES full-length frames back to back in one write; the time from the
    write to the last frame's packet line on the terminal."""
    live = Live(binary)
    try:
        latencies, missed = [], 0
        info = bytes(0x41 + (k % 26) for k in range(FULL_LENGTH_INFO))
        for i in range(samples):
            calls = [sample_callsign(i * BURST_FRAMES + k) for k in range(BURST_FRAMES)]
            burst = b"".join(ui_frame(call, info) for call in calls)
            last = calls[-1].encode()
            taken, _ = ms_until_shown(live, burst, last, 2.0)
            if taken is None:
                missed += 1
            else:
                latencies.append(taken)
            live.read_until_quiet(quiet=0.01, limit=0.5)
        latencies.sort()
        if not latencies:
            raise RuntimeError("no burst's last packet line ever appeared on the terminal")
        return {"samples": len(latencies), "missed": missed, "frames_per_burst": BURST_FRAMES,
                "frame_bytes": len(ui_frame(calls[0], info)),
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
    parser.add_argument("what", choices=["idle", "map", "map-load", "latency", "burst", "output", "paced", "flood",
                                         "replay"])
    parser.add_argument("talvex")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--samples", type=int, default=300)
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--corpus")
    parser.add_argument("--recording")
    args = parser.parse_args(argv)
    if args.what in ("paced", "flood") and not args.corpus:
        parser.error(args.what + " needs --corpus")
    if args.what == "idle":
        result = measure_idle(args.talvex, args.seconds)
    elif args.what == "map":
        result = measure_map_idle(args.talvex, args.seconds)
    elif args.what == "map-load":
        demo = args.recording or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples", "demo.kiss")
        result = measure_map_loads(args.talvex, demo, args.seconds, args.rounds)
    elif args.what == "latency":
        result = measure_latency(args.talvex, args.samples)
    elif args.what == "burst":
        result = measure_latency_burst(args.talvex, args.samples)
    elif args.what == "paced":
        result = measure_paced(args.talvex, args.corpus, args.frames)
    elif args.what == "flood":
        result = measure_flood(args.talvex, args.corpus)
    elif args.what == "replay":
        result = measure_replay(args.talvex, args.recording, args.seconds)
    else:
        if not args.corpus:
            parser.error("output needs --corpus")
        result = measure_output(args.talvex, args.corpus, args.frames)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
