#!/usr/bin/env python3
"""read_recording.py BUILD_DIR [--frames N ...] [--runs R] [--talvex PATH]

Reading a day's capture: `talvex -n -d FILE.pcap > out` (-f line, the default)
against the floor (BUILD_DIR/bench/pcap_fixed_line_floor: it reads the pcap
and writes a fixed line a record, nothing else) and `tshark -r FILE.pcap`
(its one-line summaries), each a whole process, its output to a file on the
disk in BUILD_DIR/bench-data/. The recording is the mixed channel of
tools/make_channel.py (about 70 station pairs, 12 busy, digipeaters, links
leaving the table) as a pcap of link type 202, made once per size.

The three run in turn, R times (talvex, floor, tshark, talvex, floor, ...),
so the machine's drift falls on all of them alike; each figure is the median
of its R runs, and the ratios are of medians taken in this same run. Goal:
talvex at most 2x the floor at every size.

Builds nothing; Python standard library only. See bench/README.md.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_CHANNEL = os.path.join(os.path.dirname(HERE), "tools", "make_channel.py")


def corpus(data, frames):
    """The pcap of `frames` frames of the mixed channel, made once."""
    path = os.path.join(data, "recording-%d.pcap" % frames)
    if not os.path.exists(path):
        kiss = os.path.join(data, "recording-%d.kiss" % frames)
        subprocess.run([sys.executable, MAKE_CHANNEL, "--corpus", str(frames), kiss, "--pcap", path],
                       check=True, stdout=subprocess.DEVNULL)
        os.unlink(kiss)
    return path


def timed(command, out_path, cwd):
    """Wall seconds of one whole process, its standard output to out_path."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        done = subprocess.run(command, stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, cwd=cwd)
        elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit("%s ended with status %d" % (" ".join(command), done.returncode))
    return elapsed


def measure(programs, runs, data):
    """{name: [seconds, ...]}, the programs run in turn `runs` times."""
    times = {name: [] for name, _ in programs}
    out = os.path.join(data, "read-recording.out")
    for _ in range(runs):
        for name, command in programs:
            log = os.path.join(data, "log.pkt")
            if os.path.exists(log):
                os.unlink(log)  # each run writes the links it pushes out anew
            times[name].append(timed(command, out, data))
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--frames", type=int, nargs="+", default=[100000, 1000000])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--talvex", help="another talvex binary to measure (default: BUILD_DIR/talvex)")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    talvex = os.path.abspath(args.talvex or os.path.join(build, "talvex"))
    floor = os.path.join(build, "bench", "pcap_fixed_line_floor")
    for needed in (talvex, floor):
        if not os.access(needed, os.X_OK):
            raise SystemExit("missing: %s (build it first)" % needed)
    tshark = shutil.which("tshark")
    data = os.path.join(build, "bench-data")
    os.makedirs(data, exist_ok=True)
    print("%-10s %-8s %10s %10s %10s %12s %12s" % ("frames", "format", "talvex", "floor", "tshark -r",
                                                     "talvex/floor", "tshark/talvex"))
    for frames in args.frames:
        pcap = corpus(data, frames)
        programs = [("talvex", [talvex, "-n", "-p", data + "/", "-d", pcap]), ("floor", [floor, pcap])]
        if tshark:
            programs.append(("tshark", [tshark, "-r", pcap]))
        medians = {name: statistics.median(seconds) for name, seconds in measure(programs, args.runs, data).items()}
        shark = medians.get("tshark")
        print("%-10d %-8s %8.1fms %8.1fms %10s %11.2fx %12s" % (
            frames, "line", medians["talvex"] * 1e3, medians["floor"] * 1e3,
            "%8.1fms" % (shark * 1e3) if shark else "-", medians["talvex"] / medians["floor"],
            "%11.1fx" % (shark / medians["talvex"]) if shark else "-"))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
