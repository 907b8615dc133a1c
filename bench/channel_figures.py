#!/usr/bin/env python3
"""channel_figures.py BUILD_DIR [--quick] [--talvex PATH] [--idle-seconds S] [--json FILE]

The channel figures, side by side in one run: the real talvex, the floor
(BUILD_DIR/bench/floor_monitor: the least a screen monitor does) and the peers
(kissutil from Debian's direwolf, tshark -r), each a whole process.

Every screen program runs as a user runs it: in a tmux window of its own at
80x25, its TNC line a pty of ours (talvex -h -s 9600 -d <pty slave>; the floor
and kissutil on the same kind of pty at 9600), its log on the disk in a folder
under BUILD_DIR/bench-data. What the program writes to its terminal is copied
to us by tmux (pipe-pane) from its very first byte, and a frame is "on screen"
when its source callsign appears in those bytes.

  a. latency: closing FEND's write -> the frame's callsign on the terminal,
     a split burst (8 frames, the first 5 bytes 2 ms before the rest) and a
     100-byte frame in 16-byte chunks every 16 ms (a 9600-baud USB adapter);
  b. CPU per frame at 9600 baud, whole frames and 16-byte chunks, every
     program fed the same bytes at the same moments;
  c. the 100,000-frame flood through a pty, median of 10, against tshark -r;
  d. idle CPU, bytes written to the terminal per frame, peak memory.

Builds nothing; Python standard library only. See bench/README.md.
"""

import argparse
import importlib.machinery
import importlib.util
import json
import os
import platform
import select
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import live_bench  # noqa: E402
from live_bench import ui_frame, sample_callsign  # noqa: E402

BAUD = 9600
BYTE_SECONDS = 10.0 / BAUD  # 8N1: ten bit times a byte
SPLIT_HEAD_BYTES = 5        # the split burst: this many bytes first, then the rest
SPLIT_PAUSE_SECONDS = 0.002
SPLIT_FRAMES = 8
CHUNK_BYTES = 16            # a USB serial adapter's chunks at 9600 baud
CHUNK_PAUSE_SECONDS = 0.016
CHUNKED_FRAME_BYTES = 100   # FEND to FEND
FLOOD_RUNS = 10

GOALS = {"latency_p99_ms": 10.0, "cpu_ratio": 1.3, "flood_ratio": 5.0, "flood_spread": 1.5}
# The figures of the binary before the receive path was rewritten (the reader thread, commit 8a2ffb6),
# which the new one must not be worse than. Idle and bytes per frame are the ones live_bench gives it;
# its peak memory is this script's (the median VmHWM of ten floods, 6740 to 6912 KiB over the runs:
# one live_bench flood said 6.6 MiB).
TODAY = {"idle_percent": 0.0003, "bytes_per_frame": 169.0, "peak_mib": 6.7}


def load_run_all():
    """bench/run-all as a module, for the corpus it makes once per build folder."""
    path = os.path.join(HERE, "run-all")
    loader = importlib.machinery.SourceFileLoader("run_all", path)
    found = importlib.util.spec_from_loader("run_all", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


# --------------------------------------------------------------------------
# A program in tmux, its terminal's bytes copied to us

def file_system_of(path):
    """The type of the file system `path` is on, from /proc/mounts (the longest mount point that holds it)."""
    path, best, kind = os.path.realpath(path), "", "?"
    with open("/proc/mounts") as f:
        for line in f:
            fields = line.split()
            point = fields[1].replace("\\040", " ")
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) > len(best):
                best, kind = point, fields[2]
    return kind


class PaneRun:
    """COMMAND in a tmux window of its own server at 80x25, started in `folder`.

    The pane's shell waits on a FIFO until tmux's pipe-pane is copying the pane's
    output to a FIFO of ours, then execs the program: every byte the program writes
    to its terminal reaches read_available(), and the pane's pid is the program's."""

    def __init__(self, command, folder, line, ready_text=None):
        self.socket = "talvex-figures-%d-%s" % (os.getpid(), os.urandom(3).hex())
        self.line_master, self.line_slave, self.line_path = line
        self.ended_at = None
        go = os.path.join(folder, "go.fifo")
        watch = os.path.join(folder, "pane.fifo")
        os.mkfifo(go)
        os.mkfifo(watch)
        self.watch = os.open(watch, os.O_RDONLY | os.O_NONBLOCK)
        # Our own writer keeps the FIFO from reading as ended before cat opens it and after it goes.
        self.watch_holder = os.open(watch, os.O_WRONLY | os.O_NONBLOCK)
        shell = "exec 3<%s; exec 3<&-; exec %s" % (shlex.quote(go), " ".join(shlex.quote(a) for a in command))
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", folder, shell)
        self.tmux("set-option", "-g", "remain-on-exit", "on")  # a start that fails leaves its words
        self.pid = int(self.tmux("display-message", "-p", "#{pane_pid}").strip())
        self.tmux("pipe-pane", "-O", "exec cat > %s" % shlex.quote(watch))
        self.started = self.release(go)
        self.first_screen = self.wait_ready(ready_text)

    def tmux(self, *args):
        env = dict(os.environ, LANG="C.UTF-8", TERM="xterm-256color")
        env.pop("TMUX", None)
        done = subprocess.run(["tmux", "-u", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        return done.stdout.decode(errors="replace")

    def release(self, go):
        """Opens the pane's FIFO for writing, which lets its shell exec the program; the moment it did."""
        deadline = time.monotonic() + 10
        while True:
            try:
                fd = os.open(go, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:  # ENXIO until the pane's shell has it open for reading
                if time.monotonic() > deadline:
                    self.tmux("kill-server")
                    raise RuntimeError("the tmux pane never started")
                time.sleep(0.0005)
        started = time.monotonic()
        os.close(fd)
        return started

    def holds_line(self):
        """The program has the TNC line open (a look at /proc/PID/fd)."""
        try:
            for entry in os.listdir("/proc/%d/fd" % self.pid):
                try:
                    if os.readlink("/proc/%d/fd/%s" % (self.pid, entry)) == self.line_path:
                        return True
                except OSError:
                    pass
        except OSError:
            pass
        return False

    def wait_ready(self, ready_text):
        """What the program drew until `ready_text` was on its terminal and the line open."""
        seen, deadline = bytearray(), time.monotonic() + 10
        while time.monotonic() < deadline and self.alive():
            if (ready_text is None or ready_text in seen) and self.holds_line():
                return bytes(seen)
            seen += self.read_available(0.001)
        screen = self.tmux("capture-pane", "-p")
        self.end()
        raise RuntimeError("did not start: %r" % (screen.strip()[-300:] or bytes(seen[-300:])))

    def read_available(self, timeout):
        ready, _, _ = select.select([self.watch], [], [], timeout)
        if not ready:
            return b""
        try:
            return os.read(self.watch, 65536)
        except BlockingIOError:
            return b""

    def send(self, data):
        os.write(self.line_master, data)

    def alive(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def end(self):
        """SIGTERM (the orderly way out), the moment the process was gone; safe to call again."""
        if self.ended_at is not None:
            return self.ended_at
        try:
            exited = os.pidfd_open(self.pid)
        except OSError:
            exited = None
        if self.alive():
            os.kill(self.pid, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while self.alive() and time.monotonic() < deadline:
                if exited is not None:
                    select.select([exited], [], [], 0.05)
                else:
                    time.sleep(0.001)
        self.ended_at = time.monotonic()
        if exited is not None:
            os.close(exited)
        self.tmux("kill-server")
        for fd in (self.watch, self.watch_holder):
            os.close(fd)
        return self.ended_at


def talvex_command(binary):
    return lambda line, folder: [binary, "-h", "-s", str(BAUD), "-p", folder + "/", "-d", line]


def program_commands(talvex, floor, baseline=None):
    """Each screen program's command line for a TNC line and a log folder, with the text its first
    screen shows once it is up; a baseline talvex ("before") when given, kissutil where installed."""
    programs = {
        "talvex": (talvex_command(talvex), b"PROTOC."),
        "floor": (lambda line, folder: [floor, line, os.path.join(folder, "floor.log")], b"PROTOC."),
    }
    if baseline:
        programs["before"] = (talvex_command(baseline), b"PROTOC.")
    if shutil.which("kissutil"):
        programs["kissutil"] = (lambda line, folder: ["kissutil", "-p", line, "-s", str(BAUD)], None)
    return programs


def start(programs, name, base):
    """One program in tmux on a new TNC pty, its log folder under `base`; (run, folder)."""
    command, ready = programs[name]
    folder = tempfile.mkdtemp(prefix="talvex-figures-%s-" % name, dir=base)
    line = live_bench.tnc_pty()
    try:
        return PaneRun(command(line[2], folder), folder, line, ready), folder
    except Exception:
        close_line(line)
        shutil.rmtree(folder, ignore_errors=True)
        raise


def close_line(line):
    for fd in line[:2]:
        try:
            os.close(fd)
        except OSError:
            pass


def stop(run, folder):
    run.end()
    close_line((run.line_master, run.line_slave))
    shutil.rmtree(folder, ignore_errors=True)


class Drain:
    """Reads every running program's terminal bytes in a thread of ours and counts them."""

    def __init__(self, runs):
        self.runs, self.bytes, self.stopping = runs, {name: 0 for name in runs}, False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        by_fd = {run.watch: name for name, run in self.runs.items()}
        while not self.stopping:
            ready, _, _ = select.select(list(by_fd), [], [], 0.1)
            for fd in ready:
                try:
                    self.bytes[by_fd[fd]] += len(os.read(fd, 65536))
                except BlockingIOError:
                    pass

    def stop(self):
        self.stopping = True
        self.thread.join()


# --------------------------------------------------------------------------
# a. Latency

def hundred_byte_frame(call):
    """A UI frame of exactly CHUNKED_FRAME_BYTES from FEND to FEND."""
    frame = ui_frame(call, b"")
    info = bytes(0x61 + k % 26 for k in range(CHUNKED_FRAME_BYTES - len(frame)))
    frame = ui_frame(call, info)
    assert len(frame) == CHUNKED_FRAME_BYTES
    return frame


def split_burst_sample(run, index):
    """SPLIT_FRAMES frames, their first bytes SPLIT_PAUSE_SECONDS before the rest; ms until the last shows."""
    calls = [sample_callsign(index + k) for k in range(SPLIT_FRAMES)]
    burst = b"".join(ui_frame(call, b"split burst frame %d" % k) for k, call in enumerate(calls))
    run.send(burst[:SPLIT_HEAD_BYTES])
    time.sleep(SPLIT_PAUSE_SECONDS)
    taken, _ = live_bench.ms_until_shown(run, burst[SPLIT_HEAD_BYTES:], calls[-1].encode(), 2.0)
    return taken


def chunked_sample(run, index):
    """One 100-byte frame in 16-byte chunks every 16 ms; ms from the last chunk until it shows."""
    call = sample_callsign(index)
    frame = hundred_byte_frame(call)
    chunks = [frame[at:at + CHUNK_BYTES] for at in range(0, len(frame), CHUNK_BYTES)]
    begin = time.monotonic()
    for k, chunk in enumerate(chunks[:-1]):
        pause = begin + k * CHUNK_PAUSE_SECONDS - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        run.send(chunk)
    pause = begin + (len(chunks) - 1) * CHUNK_PAUSE_SECONDS - time.monotonic()
    if pause > 0:
        time.sleep(pause)
    taken, _ = live_bench.ms_until_shown(run, chunks[-1], call.encode(), 2.0)
    return taken


def latency_figures(values, missed):
    values = sorted(values)
    if not values:
        return {"samples": 0, "missed": missed}
    return {"samples": len(values), "missed": missed,
            "p50_ms": round(live_bench.percentile(values, 50), 3),
            "p99_ms": round(live_bench.percentile(values, 99), 3), "max_ms": round(values[-1], 3)}


def screen_figures(programs, name, base, corpus, samples, output_frames):
    """One program alone: the two latencies, then bytes to the terminal per corpus frame, then its VmHWM."""
    run, folder = start(programs, name, base)
    try:
        for i in range(20):  # the packet window full: every sample then scrolls it
            run.send(ui_frame("WARM%02d" % i, b"warm-up"))
            live_bench.read_until_quiet(run, 0.02, 1.0)
        result, index = {}, 0
        for kind, sample, step in (("split_burst", split_burst_sample, SPLIT_FRAMES), ("chunked", chunked_sample, 1)):
            taken, missed = [], 0
            for i in range(samples):
                ms = sample(run, index)
                index += step  # the next sample's callsigns differ in every letter from the ones shown
                if ms is None:
                    missed += 1
                else:
                    taken.append(ms)
                live_bench.read_until_quiet(run, 0.01 + (i % 7) * 0.002, 0.5)  # the rest of the update
            result[kind] = latency_figures(taken, missed)
        result["output"] = output_figures(run, corpus, output_frames)
        result["peak_kib"] = live_bench.process_peak_kib(run.pid)
        return result
    finally:
        stop(run, folder)


def output_figures(run, corpus, frames):
    """Bytes written to the terminal per corpus frame, each frame followed by 15 ms of quiet."""
    warm = 40
    for frame in corpus[:warm]:  # links in the table, the packet window full
        run.send(frame)
        live_bench.read_until_quiet(run, 0.02, 1.0)
    total = 0
    for frame in corpus[warm:warm + frames]:
        run.send(frame)
        total += len(live_bench.read_until_quiet(run, 0.015, 1.0))
    return {"frames": frames, "bytes": total, "bytes_per_frame": round(total / frames, 1)}


# --------------------------------------------------------------------------
# b. CPU per frame at 9600 baud, every program fed at once

def paced_writes(frames, chunked):
    """(seconds after the start, bytes) of every write: a whole frame when its last byte would have
    arrived at the line speed, or a 16-byte chunk every 16 byte times."""
    if not chunked:
        writes, sent = [], 0
        for frame in frames:
            sent += len(frame)
            writes.append((sent * BYTE_SECONDS, frame))
        return writes
    stream = b"".join(frames)
    return [((at + CHUNK_BYTES) * BYTE_SECONDS, stream[at:at + CHUNK_BYTES])
            for at in range(0, len(stream), CHUNK_BYTES)]


# The churning channel: I frames of CHURN_PAIRS station pairs in turn, so that
# every frame after the first ten opens a link and pushes the oldest out to
# the log, whose sync is then due 100 ms later: the case where a wait that
# judged a deadline on one clock and slept by another spun before every sync.
CHURN_PAIRS = 70


def churn_frames(count):
    frames = []
    for k in range(count):
        pair = k % CHURN_PAIRS
        source, destination = "C%dAA" % (pair % 10), "D%dBB-%d" % (pair // 10, pair % 15 + 1)
        frames.append(live_bench.ax25frames.i_frame(source, destination, k % 8, 0, info=b"churn %d" % k))
    return frames


def poll_counts(pids, seconds_cap):
    """strace -c on each process (poll, ppoll) until stopped; a function that stops them and gives the counts."""
    if shutil.which("strace") is None:
        return None
    tracers = {}
    for name, pid in pids.items():
        out = tempfile.NamedTemporaryFile(prefix="polls-%s-" % name, suffix=".txt", delete=False)
        out.close()
        tracers[name] = (subprocess.Popen(["strace", "-c", "-q", "-e", "trace=poll,ppoll", "-o", out.name,
                                           "-p", str(pid)], stderr=subprocess.DEVNULL), out.name)

    def stop():
        counts = {}
        for name, (tracer, path) in tracers.items():
            tracer.send_signal(signal.SIGINT)
            tracer.wait(timeout=seconds_cap)
            calls = 0
            with open(path) as f:
                for text in f:
                    words = text.split()
                    if len(words) >= 5 and words[-1] in ("poll", "ppoll") and words[3].isdigit():
                        calls += int(words[3])
            os.unlink(path)
            counts[name] = calls
        return counts
    return stop


def cpu_figures(programs, base, corpus, frames):
    """Every program on a pty of its own, fed the same writes at the same moments; CPU per frame,
    on the corpus and on a channel where every frame pushes a link out, and then (strace
    attached, so apart from the CPU figures) the wait's polls per frame on the churning channel."""
    sequence = corpus[:frames]
    churn = churn_frames(frames)
    runs, folders = {}, {}
    result = {"frames": len(sequence), "bytes": sum(map(len, sequence)), "churn_bytes": sum(map(len, churn))}
    try:
        for name in programs:
            runs[name], folders[name] = start(programs, name, base)
        drain = Drain(runs)
        time.sleep(1.0)  # start-up is not the figure
        names = list(runs)
        passes = (("whole", sequence, False), ("chunked", sequence, True),
                  ("churn_whole", churn, False), ("churn_chunked", churn, True), ("churn_polls", churn, False))
        for mode, frames_fed, chunked in passes:
            writes = paced_writes(frames_fed, chunked)
            stop_tracing = poll_counts({n: r.pid for n, r in runs.items()}, 10) if mode == "churn_polls" else None
            before = {name: (live_bench.process_run_ns(run.pid), live_bench.process_cpu_seconds(run.pid))
                      for name, run in runs.items()}
            begin = time.monotonic()
            for k, (due, data) in enumerate(writes):
                pause = begin + due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                for n in range(len(names)):  # the order turns, so no program is always first
                    os.write(runs[names[(k + n) % len(names)]].line_master, data)
            fed = time.monotonic() - begin
            time.sleep(1.0)  # the last frame worked off
            figures = {"seconds": round(fed, 2), "writes": len(writes)}
            polls = stop_tracing() if stop_tracing else None
            for name, run in runs.items():
                ns = live_bench.process_run_ns(run.pid) - before[name][0]
                ticks = live_bench.process_cpu_seconds(run.pid) - before[name][1]
                figures[name] = {"cpu_us_per_frame": round(ns / 1000.0 / len(frames_fed), 2),
                                 "ticks_cpu_us_per_frame": round(ticks * 1e6 / len(frames_fed), 1)}
                if polls is not None:
                    figures[name]["polls_per_frame"] = round(polls[name] / len(frames_fed), 2)
            result[mode] = figures
        drain.stop()
        return result
    finally:
        for name, run in runs.items():
            stop(run, folders[name])


def idle_figures(programs, base, seconds):
    """Every program at once on a quiet line: CPU over `seconds` as a share of one core."""
    runs, folders = {}, {}
    try:
        for name in programs:
            runs[name], folders[name] = start(programs, name, base)
        drain = Drain(runs)
        time.sleep(2.0)  # start-up is not idling
        before = {name: live_bench.process_run_ns(run.pid) for name, run in runs.items()}
        t0 = time.monotonic()
        time.sleep(seconds)
        wall = time.monotonic() - t0
        result = {"seconds": round(wall, 2)}
        for name, run in runs.items():
            ns = live_bench.process_run_ns(run.pid) - before[name]
            result[name] = {"cpu_us": round(ns / 1000.0, 1), "percent_of_core": 100.0 * ns / 1e9 / wall}
        drain.stop()
        return result
    finally:
        for name, run in runs.items():
            stop(run, folders[name])


# --------------------------------------------------------------------------
# c. The flood

def flood_sentinel(corpus):
    """A six-letter callsign sharing no letter in the same place with any corpus frame's source
    or destination, every letter different: wherever the terminal's rows held corpus frames, its
    packet line is written out whole, so it shows in the terminal's bytes in one piece."""
    used = [set() for _ in range(6)]
    for frame in corpus:
        for start_at in (2, 9):  # after FEND and the KISS command byte: destination, then source
            for k, byte in enumerate(frame[start_at:start_at + 6]):
                used[k].add(chr(byte >> 1))
    letters, taken = [], set()
    for k in range(6):
        letter = next(c for c in "ZQXJVWYKUFHGPOMLBDTSRNECAI" if c not in used[k] and c not in taken)
        letters.append(letter)
        taken.add(letter)
    return "".join(letters)


def flood_run(programs, name, base, data, sentinel):
    """One whole process: exec, the corpus through the pty as fast as it goes, the sentinel on the
    screen, SIGTERM and the end; wall times from the exec and from the first byte written."""
    run, folder = start(programs, name, base)
    try:
        writer = threading.Thread(target=live_bench.write_all, args=(run.line_master, data))
        first_byte = time.monotonic()
        writer.start()
        tail, shown, deadline = b"", None, time.monotonic() + 120
        while shown is None and time.monotonic() < deadline:
            chunk = run.read_available(0.05)
            if chunk:
                tail = tail[-len(sentinel):] + chunk
                if sentinel in tail:
                    shown = time.monotonic()
        writer.join()
        peak = live_bench.process_peak_kib(run.pid)
        ended = run.end()
        if shown is None:
            raise RuntimeError("%s: the last frame never reached the screen" % name)
        return {"whole_process_seconds": ended - run.started, "worked_off_seconds": shown - first_byte,
                "peak_kib": peak}
    finally:
        stop(run, folder)


def median_seconds(command, runs):
    """The median wall time of `runs` whole processes, standard output to /dev/null."""
    times = []
    for _ in range(runs):
        begin = time.monotonic()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - begin)
        if done.returncode != 0:
            raise RuntimeError("%s ended with status %d" % (" ".join(command), done.returncode))
    return statistics.median(times), times


def flood_figures(programs, base, corpus, pcap, one_frame_pcap, runs):
    sentinel = flood_sentinel(corpus)
    data = b"".join(corpus) + ui_frame(sentinel, b"the last frame")
    sentinel = sentinel.encode()
    result = {"frames": len(corpus), "sentinel": sentinel.decode(), "runs": runs}
    # kissutil is left out: it prints each frame as a line of text, reading the line a byte at a
    # time; its flood would time a text printer, not a screen monitor working a channel off.
    names = [n for n in programs if n != "kissutil"]
    # The runs are interleaved (talvex, floor, tshark, talvex, ...), so the machine's drift falls
    # on every program alike, not on whichever ran last.
    rounds = {name: [] for name in names}
    tshark_times = []
    for _ in range(runs):
        for name in names:
            rounds[name].append(flood_run(programs, name, base, data, sentinel))
        if shutil.which("tshark"):
            tshark_times.append(median_seconds(["tshark", "-r", pcap], 1)[0])
    for name in names:
        whole = sorted(r["whole_process_seconds"] for r in rounds[name])
        peaks = sorted(r["peak_kib"] or 0 for r in rounds[name])
        result[name] = {"whole_process_seconds": [round(s, 4) for s in whole],
                        "median_seconds": statistics.median(whole), "slowest_seconds": whole[-1],
                        "worked_off_median_seconds": statistics.median(r["worked_off_seconds"] for r in rounds[name]),
                        "peak_kib": statistics.median(peaks), "peak_kib_range": [peaks[0], peaks[-1]]}
    if tshark_times:
        result["tshark"] = {"median_seconds": statistics.median(tshark_times),
                            "seconds": [round(s, 4) for s in sorted(tshark_times)],
                            "start_up_median_seconds": median_seconds(["tshark", "-r", one_frame_pcap], 3)[0]}
    return result


# --------------------------------------------------------------------------
# The table

def ratio(a, b):
    return a / b if b else float("inf")


def verdict(ok):
    return "meets" if ok else "MISSES"


def no_worse(f, key_of, today_key, digits):
    """Whether talvex's figure is no worse than today's: the baseline's in this run when one was
    measured, else the figure of today's binary (TODAY), both at the precision TODAY states."""
    reference = key_of("before") if "before" in f["programs"] else None
    reference = TODAY[today_key] if reference is None else reference
    return round(key_of("talvex"), digits) <= round(reference, digits), reference


def print_table(f):
    names = f["programs"]
    peers = [n for n in names if n not in ("talvex", "floor")]
    print()
    print("Channel figures  (%s, %d cores, load average %s, %s)"
          % (platform.processor() or platform.machine(), os.cpu_count(), f.get("load_average", "?"),
             time.strftime("%Y-%m-%d %H:%M")))
    print("talvex: %s" % f["talvex"])
    if "before" in names:
        print("before: %s (the baseline, measured in the same run)" % f["before"])
    print("each program in tmux at 80x25 (TERM in the pane: tmux's), its TNC a pty at %d baud; logs on %s (%s)"
          % (BAUD, f["log_folder"], f["log_file_system"]))
    if "kissutil" not in names:
        print("kissutil: not installed (Debian's direwolf package), no column")
    print()
    head = "%-48s %12s %12s %8s" % ("", "talvex", "floor", "t/floor")
    for peer in peers:
        head += " %12s" % peer
    print(head + "   goal")

    def row(label, key_of, unit, fmt, goal_text="", ok=None, show_ratio=True):
        def cell(name):
            try:
                value = key_of(name)
            except (KeyError, TypeError):
                value = None
            return value, (" %12s" % ((fmt % value) + unit) if value is not None else " %12s" % "-")
        (t, t_text), (fl, fl_text) = cell("talvex"), cell("floor")
        line = "%-48s" % label + t_text + fl_text
        line += " %7.2fx" % ratio(t, fl) if show_ratio and t is not None and fl else " %8s" % ""
        for peer in peers:
            line += cell(peer)[1]
        if goal_text:
            line += "   " + goal_text + ("" if ok is None else ": " + verdict(ok))
        print(line)

    s = f["screen"]
    failed = [n for n in names if "error" in s[n]]
    for n in failed:
        print("a. %s on the screen: failed: %s" % (n, s[n]["error"]))
    if "talvex" not in failed and "floor" not in failed:
        print("a. closing FEND written -> callsign on the terminal, %d samples each" % f["samples"])
        for kind, label in (("split_burst", "split burst: 8 frames, 5 bytes 2 ms early"),
                            ("chunked", "100-byte frame, 16-byte chunks / 16 ms")):
            for p in ("p50", "p99"):
                talvex_p = s["talvex"][kind].get(p + "_ms")
                ok = talvex_p is not None and talvex_p <= GOALS["latency_p99_ms"] and s["talvex"][kind]["missed"] == 0
                row("   %-41s %s" % (label if p == "p50" else "", p), lambda n: s[n][kind][p + "_ms"], " ms",
                    "%.2f", "<= %.0f ms" % GOALS["latency_p99_ms"] if p == "p99" else "",
                    ok if p == "p99" else None, show_ratio=False)
            missed = {n: s[n][kind]["missed"] for n in names if n not in failed}
            if any(missed.values()):
                print("      not seen within 2 s: %s" % ", ".join("%s %d" % kv for kv in missed.items()))
    c = f["cpu"]
    print("b. CPU per frame at %d baud (schedstat: every thread's time on a CPU)" % BAUD)
    if "error" in c:
        print("   failed: " + c["error"])
    else:
        print("   %d corpus frames, %d bytes, %.0f s a pass, every program fed the same writes at the same moments"
              % (c["frames"], c["bytes"], c["whole"]["seconds"]))
        for mode, label in (("whole", "whole frames at the line speed"),
                            ("chunked", "16-byte chunks at the line speed"),
                            ("churn_whole", "links leaving: whole frames"),
                            ("churn_chunked", "links leaving: 16-byte chunks")):
            t, fl = c[mode]["talvex"]["cpu_us_per_frame"], c[mode]["floor"]["cpu_us_per_frame"]
            row("   " + label, lambda n: c[mode][n]["cpu_us_per_frame"], " us", "%.1f",
                "<= %.1fx floor" % GOALS["cpu_ratio"], ratio(t, fl) <= GOALS["cpu_ratio"])
        if "polls_per_frame" in c["churn_polls"]["talvex"]:
            row("   links leaving: polls per frame (strace, apart)", lambda n: c["churn_polls"][n]["polls_per_frame"],
                "", "%.2f")
    fl = f["flood"]
    print("c. %s frames through a pty as fast as it goes, whole process (exec to its end after the last "
          "frame shown), %s runs" % ("{:,}".format(fl.get("frames", 0)), fl.get("runs", "?")))
    if "error" in fl:
        print("   failed: " + fl["error"])
    else:
        t = fl["talvex"]["median_seconds"]
        tshark = fl["tshark"]["median_seconds"] if "tshark" in fl else None
        row("   median", lambda n: fl[n]["median_seconds"], " s", "%.3f",
            "tshark -r %.3f s / talvex >= %.0fx: %.1fx, %s" % (tshark, GOALS["flood_ratio"], ratio(tshark, t),
                                                            verdict(ratio(tshark, t) >= GOALS["flood_ratio"]))
            if tshark else "tshark not installed, no ratio")
        spread = ratio(fl["talvex"]["slowest_seconds"], t)
        row("   slowest / median", lambda n: ratio(fl[n]["slowest_seconds"], fl[n]["median_seconds"]), "", "%.2f",
            "<= %.1f" % GOALS["flood_spread"], spread <= GOALS["flood_spread"], show_ratio=False)
        row("   first byte -> last frame shown, median", lambda n: fl[n]["worked_off_median_seconds"], " s", "%.3f")
        for name in (n for n in names if n in fl):
            print("   %s's runs: %s s" % (name, ", ".join("%.3f" % v for v in fl[name]["whole_process_seconds"])))
        if tshark:
            print("   tshark -r corpus.pcap > /dev/null: %s s; its start-up (a one-frame pcap) %.3f s"
                  % (", ".join("%.3f" % v for v in fl["tshark"]["seconds"]), fl["tshark"]["start_up_median_seconds"]))
    i = f["idle"]
    print("d. the rest")
    if "error" in i:
        print("   idle: failed: " + i["error"])
    else:
        ok, reference = no_worse(f, lambda n: i[n]["percent_of_core"], "idle_percent", 4)
        row("   idle, %.0f s quiet, %% of one core" % i["seconds"], lambda n: i[n]["percent_of_core"], " %", "%.5f",
            "<= %.4f%% (today)" % reference, ok, show_ratio=False)
    if "talvex" not in failed:
        ok, reference = no_worse(f, lambda n: s[n]["output"]["bytes_per_frame"], "bytes_per_frame", 0)
        row("   bytes to the terminal per frame", lambda n: s[n]["output"]["bytes_per_frame"], " B", "%.1f",
            "<= %.0f B (today)" % reference, ok)
    if "error" not in fl:
        def peak(n):  # the flood's median for the monitors, the screen run's for kissutil
            return (fl[n]["peak_kib"] if n in fl else s[n]["peak_kib"]) / 1024.0
        ok, reference = no_worse(f, peak, "peak_mib", 1)
        row("   peak memory (VmHWM, median of the floods)", peak, " MiB", "%.1f",
            "<= %.1f MiB (today)" % reference, ok)
        low, high = fl["talvex"]["peak_kib_range"]
        print("   talvex's VmHWM over the floods: %d to %d KiB" % (low, high))
    print()


def guarded(function, *args):
    try:
        return function(*args)
    except Exception as error:  # one failed measurement must not hide the others
        traceback.print_exc(file=sys.stderr)
        return {"error": "%s: %s" % (type(error).__name__, error)}


def measure(build, talvex=None, quick=False, idle_seconds=None, baseline=None):
    """Every channel figure, in one run; a dict for print_table and JSON."""
    build = os.path.abspath(build)
    talvex = os.path.abspath(talvex or os.path.join(build, "talvex"))
    floor = os.path.join(build, "bench", "floor_monitor")
    for path in (talvex, floor):
        if not os.access(path, os.X_OK):
            raise RuntimeError("%s is missing; build first" % path)
    if shutil.which("tmux") is None:
        raise RuntimeError("tmux is needed (scripts/install-deps --test)")
    folder, kiss, pcap, one = load_run_all().make_corpus(build)
    base = tempfile.mkdtemp(prefix="channel-figures-", dir=folder)  # the logs on the disk, not tmpfs
    try:
        corpus = live_bench.corpus_frames(kiss)
        programs = program_commands(talvex, floor, baseline and os.path.abspath(baseline))
        samples = 20 if quick else 50
        figures = {"talvex": talvex, "programs": list(programs), "samples": samples, "log_folder": base,
                   "log_file_system": file_system_of(base),
                   "load_average": " ".join("%.1f" % v for v in os.getloadavg())}
        if baseline:
            figures["before"] = os.path.abspath(baseline)
        figures["screen"] = {name: guarded(screen_figures, programs, name, base, corpus, samples,
                                           100 if quick else 300) for name in programs}
        figures["cpu"] = guarded(cpu_figures, programs, base, corpus, 100 if quick else 400)
        figures["flood"] = guarded(flood_figures, programs, base, corpus, pcap, one, 3 if quick else FLOOD_RUNS)
        # A whole minute: talvex turns its clock over once a minute, so a shorter window holds one
        # wake or none and its figure is twice the real one or nothing.
        figures["idle"] = guarded(idle_figures, programs, base, idle_seconds or (5.0 if quick else 60.0))
        return figures
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--talvex", help="the binary to measure (default BUILD_DIR/talvex)")
    parser.add_argument("--quick", action="store_true", help="fewer samples, runs and seconds, to try it out")
    parser.add_argument("--baseline", metavar="TALVEX", help="another talvex measured in the same run beside it "
                        "(column 'before'); the 'no worse than today' figures are then judged against it")
    parser.add_argument("--idle-seconds", type=float)
    parser.add_argument("--json", metavar="FILE", help="also write every figure as JSON")
    args = parser.parse_args(argv)
    try:
        figures = measure(args.build, args.talvex, args.quick, args.idle_seconds, args.baseline)
    except RuntimeError as error:
        sys.exit("channel_figures: %s" % error)
    print_table(figures)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
