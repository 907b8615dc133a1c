#!/usr/bin/env python3
"""viewer_bench: the analysis viewer of the real talvex binary, measured from outside.

    viewer_bench.py keys  TALVEX [--frames 20]        terminal bytes for one Down key vs a full redraw
    viewer_bench.py quiet TALVEX [--seconds 60]       CPU with the viewer open on a quiet line,
                                                      beside the idle main screen
    viewer_bench.py paced TALVEX [--seconds 60]       CPU with the viewer open while frames arrive
                                                      at 9600 baud; then every frame accounted for

keys and quiet run talvex on two ptys of our own (bench/live_bench.py's Live: a TNC pty and
an 80x25 terminal pty, TERM=xterm-256color, everything talvex writes read back); paced runs
it in tmux at 80x25 as a user does, so the screen can be read after the run. Each prints one
JSON object. Python standard library only.
"""

import argparse
import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import ax25frames  # noqa: E402
import live_bench  # noqa: E402

DOWN = b"\x1bOB"  # the Down key of an xterm in keypad mode, as ncurses sets it
PAIRS = (("N1CALL-1", "N0CALL"), ("N2CALL-2", "N0CALL"), ("N3CALL-3", "N0CALL"), ("N4CALL-4", "N0CALL"))
INFO_BYTES = 200


def viewer_frames(count):
    """UI frames from different stations with information fields of different lengths."""
    return [ax25frames.ui_frame("S%dCALL" % (n % 10), "BEACON",
                                bytes((0x20 + (n * 7 + i) % 95) for i in range(10 + (n * 13) % 90)))
            for n in range(count)]


def open_viewer(live, frames):
    os.write(live.term_master, b"c")
    live.read_until_quiet(quiet=0.1, limit=2.0)
    for frame in frames:
        live.send(frame)
        live.read_until_quiet(quiet=0.02, limit=1.0)
    os.write(live.term_master, b"a")
    return len(live.read_until_quiet(quiet=0.3, limit=3.0))


def measure_keys(binary, count):
    live = live_bench.Live(binary)
    try:
        entered = open_viewer(live, viewer_frames(count))
        per_key = []
        for _ in range(count - 1):
            os.write(live.term_master, DOWN)
            per_key.append(len(live.read_until_quiet(quiet=0.1, limit=2.0)))
        # A full redraw, forced: the terminal grows by one column and shrinks back.
        live_bench.set_window(live.term_master, 81, 25)
        grown = len(live.read_until_quiet(quiet=0.3, limit=3.0))
        live_bench.set_window(live.term_master, 80, 25)
        shrunk = len(live.read_until_quiet(quiet=0.3, limit=3.0))
        full = max(grown, shrunk)
        mean = sum(per_key) / len(per_key)
        return {"keys": len(per_key), "bytes_per_down_key": round(mean, 1), "largest_down_key": max(per_key),
                "entering_viewer_bytes": entered, "full_redraw_bytes": full,
                "down_key_share_of_full_redraw": round(mean / full, 3)}
    finally:
        live.close()


def measure_quiet(binary, seconds):
    live = live_bench.Live(binary)
    try:
        open_viewer(live, viewer_frames(3))
        viewer = live_bench.idle_cpu(live, seconds)
    finally:
        live.close()
    return {"viewer_open": viewer, "main_screen_idle": live_bench.measure_idle(binary, seconds)}


def link_counts(screen_text):
    """(I frames, collisions) of every link row on the main screen."""
    rows = screen_text.split("\n")
    counts = []
    for row in rows[3:13]:
        row = row.ljust(80)
        if row[1:3].strip().rstrip(":").isdigit():
            counts.append((int(row[42:45]), int(row[53:56])))
    return counts


def paced_stream(seconds, baud):
    """I frames of the four links in turn, each link's N(S) in sequence, for `seconds` of the line."""
    frames, total, n = [], 0, 0
    budget = seconds * baud / 10.0
    while total < budget:
        source, destination = PAIRS[n % len(PAIRS)]
        frame = ax25frames.i_frame(source, destination, ns=(n // len(PAIRS)) % 8, nr=0,
                                   info=bytes(0x41 + (n + i) % 26 for i in range(INFO_BYTES)))
        frames.append(frame)
        total += len(frame)
        n += 1
    return frames


def measure_paced(binary, seconds, baud=9600):
    frames = paced_stream(seconds, baud)
    data = b"".join(frames)
    master, slave, path = live_bench.tnc_pty()
    folder = live_bench.bench_folder("viewer-paced")
    run = live_bench.TmuxRun(binary, ["-h", "-d", path], folder)
    try:
        run.tmux("send-keys", "c")
        first = ax25frames.ui_frame("FIRST", "BEACON", b"opens the viewer")
        os.write(master, first)
        live_bench.wait_for_screen(run, "FIRST", 5)
        run.tmux("send-keys", "a")
        live_bench.wait_for_screen(run, "PACCHETTO N.0001", 5)
        cpu0, ns0 = live_bench.process_cpu_seconds(run.pid), live_bench.process_run_ns(run.pid)
        byte_seconds = 10.0 / baud
        start = time.monotonic()
        for i in range(0, len(data), 16):  # 16 bytes at a time, on time
            pause = start + i * byte_seconds - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            os.write(master, data[i:i + 16])
        fed = time.monotonic() - start
        cpu1, ns1 = live_bench.process_cpu_seconds(run.pid), live_bench.process_run_ns(run.pid)
        time.sleep(33.0)  # the last hand-back: every frame worked off, the viewer back
        header = run.capture().split("\n")[0]
        run.tmux("send-keys", "F5")
        live_bench.wait_for_screen(run, "(n) info sul link n", 5)
        counts = link_counts(run.capture())
        counted = sum(i for i, _ in counts)
        return {"seconds": round(fed, 1), "baud": baud, "frames": len(frames), "bytes": len(data),
                "cpu_seconds": round(cpu1 - cpu0, 3), "percent_of_core": round(100.0 * (cpu1 - cpu0) / fed, 3),
                "cpu_us_per_frame": round((ns1 - ns0) / 1000.0 / len(frames), 1),
                "viewer_header_after": header.strip(), "links": len(counts),
                "i_frames_counted": counted, "collisions": sum(c for _, c in counts),
                "frames_lost": len(frames) - counted}
    finally:
        run.end()
        for fd in (master, slave):
            os.close(fd)
        shutil.rmtree(folder, ignore_errors=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["keys", "quiet", "paced"])
    parser.add_argument("talvex")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--frames", type=int, default=20)
    args = parser.parse_args(argv)
    args.talvex = os.path.abspath(args.talvex)
    if args.what == "keys":
        result = measure_keys(args.talvex, args.frames)
    elif args.what == "quiet":
        result = measure_quiet(args.talvex, args.seconds)
    else:
        result = measure_paced(args.talvex, args.seconds)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
