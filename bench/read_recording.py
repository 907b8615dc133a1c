#!/usr/bin/env python3
"""read_recording.py BUILD_DIR [--frames N ...] [--runs R] [--talvex PATH] [--baseline PATH] [--formats F ...]

Reading a day's capture: `talvex -n -d FILE.pcap > out` (-f line, the default)
against the floor (BUILD_DIR/bench/pcap_fixed_line_floor: it reads the pcap
and writes a fixed line a record, nothing else) and `tshark -r FILE.pcap`
(its one-line summaries), each a whole process, its output to a file on the
disk in BUILD_DIR/bench-data/. The recording is the mixed channel of
tools/make_channel.py (about 70 station pairs, 12 busy, digipeaters, links
leaving the table) as a pcap of link type 202, made once per size.

The three run in turn, R times (talvex, floor, tshark, talvex, floor, ...),
so the machine's drift falls on all of them alike; each figure is the median
of its R runs (wall time, and CPU time of the process, user and system), and
the ratios are of medians taken in this same run. Every talvex run finds the
log.pkt a service would have, there already with its header; its end makes
the links it appended durable (fdatasync), which the floor does not do.
Goal: talvex at most 2x the floor at every size. With --formats json (or
tnc2) talvex is also run with -f json in the same turns, and its row gives
its ratio against -f line.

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
    """(wall seconds, CPU seconds) of one whole process, its standard output to out_path."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, cwd=cwd)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit("%s ended with status %d" % (" ".join(command), process.returncode))
    return elapsed, usage.ru_utime + usage.ru_stime


def measure(programs, runs, data, log_header):
    """{name: [(wall, cpu), ...]}, the programs run in turn `runs` times."""
    times = {name: [] for name, _ in programs}
    out = os.path.join(data, "read-recording.out")
    for _ in range(runs):
        for name, command in programs:
            # The log as a service has it: there already (its header made
            # durable once, long ago), the run's links appended to it.
            shutil.copyfile(log_header, os.path.join(data, "log.pkt"))
            times[name].append(timed(command, out, data))
    return times


def log_header(talvex, data):
    """A log.pkt holding its header alone, as a run that pushed no link out leaves it."""
    path = os.path.join(data, "log-header.pkt")
    if not os.path.exists(path):
        empty = os.path.join(data, "empty.pcap")
        with open(empty, "wb") as f:
            f.write(bytes.fromhex("d4c3b2a1020004000000000000000000ffff0000ca000000"))
        folder = os.path.join(data, "header")
        os.makedirs(folder, exist_ok=True)
        subprocess.run([talvex, "-n", "-p", folder + "/", "-d", empty], check=True, stdout=subprocess.DEVNULL)
        shutil.move(os.path.join(folder, "log.pkt"), path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--frames", type=int, nargs="+", default=[100000, 1000000])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--talvex", help="another talvex binary to measure (default: BUILD_DIR/talvex)")
    parser.add_argument("--baseline", metavar="TALVEX", help="another talvex measured in the same runs beside it "
                        "(an earlier build), on a row of its own")
    parser.add_argument("--formats", nargs="+", default=["line"], choices=["line", "tnc2", "json"],
                        help="the -f formats talvex (and the baseline) are run with, each in the same "
                        "interleaved runs; a row each, its ratio against -f line (default: line)")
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
    header = log_header(talvex, data)
    print("%-8s %-5s | %-31s | %-31s | %s" % ("", "", "wall (median)", "CPU (median)", "talvex/floor"))
    print("%-8s %-5s | %9s %9s %11s | %9s %9s %11s | %6s %6s %s" % (
        "frames", "-f", "talvex", "floor", "tshark -r", "talvex", "floor", "tshark -r", "wall", "CPU",
        "tshark/talvex (wall)"))
    for frames in args.frames:
        pcap = corpus(data, frames)
        programs = [("talvex", [talvex, "-n", "-p", data + "/", "-d", pcap]), ("floor", [floor, pcap])]
        if tshark:
            programs.append(("tshark", [tshark, "-r", pcap]))
        if args.baseline:
            programs.append(("before", [os.path.abspath(args.baseline), "-n", "-p", data + "/", "-d", pcap]))
        others = [f for f in args.formats if f != "line"]
        for f in others:
            programs.append(("talvex " + f, [talvex, "-n", "-f", f, "-p", data + "/", "-d", pcap]))
            if args.baseline:
                programs.append(("before " + f, [os.path.abspath(args.baseline), "-n", "-f", f, "-p", data + "/",
                                                 "-d", pcap]))
        figures = measure(programs, args.runs, data, header)
        wall = {name: statistics.median(t[0] for t in runs) for name, runs in figures.items()}
        cpu = {name: statistics.median(t[1] for t in runs) for name, runs in figures.items()}
        ms = lambda table, name: "%7.1fms" % (table[name] * 1e3) if name in table else "%9s" % "-"
        print("%-8d %-5s | %s %s %11s | %s %s %11s | %5.2fx %5.2fx %s" % (
            frames, "line", ms(wall, "talvex"), ms(wall, "floor"), ms(wall, "tshark"),
            ms(cpu, "talvex"), ms(cpu, "floor"), ms(cpu, "tshark"),
            wall["talvex"] / wall["floor"], cpu["talvex"] / cpu["floor"],
            "%.1fx" % (wall["tshark"] / wall["talvex"]) if "tshark" in wall else "-"))
        if args.baseline:
            print("%-8s %-5s | %s %9s %11s | %s %9s %11s | %5.2fx %5.2fx %s" % (
                "", "before", ms(wall, "before"), "", "", ms(cpu, "before"), "", "",
                wall["before"] / wall["floor"], cpu["before"] / cpu["floor"],
                "%.1fx" % (wall["tshark"] / wall["before"]) if "tshark" in wall else "-"))
        print("%-8s %-5s   wall ranges: %s" % ("", "", ", ".join(
            "%s %.1f-%.1f ms" % (name, min(t[0] for t in runs) * 1e3, max(t[0] for t in runs) * 1e3)
            for name, runs in figures.items())))
        for f in others:
            for who, line_name in (("talvex", "talvex"), ("before", "before")):
                name = who + " " + f
                if name not in wall:
                    continue
                print("%-8s %-5s | %s %9s %11s | %s %9s %11s | %5.2fx %5.2fx of -f line (%s)" % (
                    "", f if who == "talvex" else "b." + f, ms(wall, name), "", "", ms(cpu, name), "", "",
                    wall[name] / wall[line_name], cpu[name] / cpu[line_name], line_name))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
