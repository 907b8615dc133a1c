"""What `talvex -n -d RECORDING` prints stays byte for byte what it was.

A varied recording, made here from a fixed seed: the mixed channel's traffic
(sessions, APRS through digipeaters, NET/ROM, IP, links leaving the table, a
quiet stretch of hours), and among it frames with both KISS special bytes,
damaged frames, another KISS port, a KISS command that is no data, empty
records, a long frame and one with eight digipeaters. It is read as a pcap
of link type 202, as a nanosecond big-endian pcap of link type 3, and as a
pcapng of three interfaces (AX.25, AX.25 with KISS, Ethernet), in each output
format and with the options that add to what is shown. Everything the run
leaves (standard output and error, the status, log.pkt, the metrics file, the
-w recording) is compared with the digests in recorded_corpus.json, written
by the program as it was when reading recordings was made faster (the
metrics file's, without the lines that say when the run was, by the program
as it was once the metrics said the end of a run; json, the metrics and -v's
load line by the program as it was once the json line took the time's
milliseconds, "cr", null for no information and the link's quality, the
metrics the links' quality, and the minute's stations the digipeaters heard);
a change to any of them is a change in what users get.

    test_recorded_corpus.py --record   writes the digests from the binary at hand
"""

import hashlib
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
import ax25frames as ax  # noqa: E402
import make_channel  # noqa: E402
import pcaptools  # noqa: E402
from tmuxlib import check, run_test, talvex_binary  # noqa: E402

DIGESTS = os.path.join(HERE, "recorded_corpus.json")
FRAMES = 3000
EPOCH = 1714816800  # 2024-05-04 10:00:00 UTC

_LONG = ax.ax25_frame("IR0BBS", "N0CALL", ax.i_control(1, 2), ax.PID_NO_LAYER3, bytes(range(256)) * 4)
_EIGHT_HOPS = ax.ax25_frame("N0CALL-7", "APRS", ax.u_control("UI"), ax.PID_NO_LAYER3, b"!via all",
                            via=tuple("DIGI%d" % n for n in range(1, 9)), repeated=5)
_CONTROLS = ax.ax25_frame("N3CALL", "CQ", ax.u_control("UI"), ax.PID_NO_LAYER3, b"\x1b[2J\x07\x9b31m\r\n\x00end")
# (KISS command byte, frame) put among the channel's frames, one every ODD_EVERY.
ODD = [
    (0x00, pcaptools.GOOD_FRAMES[0]),           # FEND and FESC in the info field
    (0x00, pcaptools.TOO_SHORT),
    (0x00, pcaptools.NO_FINAL_ADDRESS),
    (0x06, pcaptools.GOOD_FRAMES[1]),           # a TNC parameter, no channel traffic
    (0x10, pcaptools.GOOD_FRAMES[3]),           # KISS port 1
    (0x30, pcaptools.GOOD_FRAMES[5]),           # KISS port 3
    (None, b""),                                # an empty 202 record: no command byte
    (0x00, b""),                                # the command byte alone
    (0x00, _LONG),
    (0x00, _EIGHT_HOPS),
    (0x00, _CONTROLS),
    (0x00, bytes([0xC0, 0xDB]) * 20),
]
ODD_EVERY = 97
QUIET_AT, QUIET_SECONDS = FRAMES // 2, 3 * 3600


def records():
    """(seconds since 1970, KISS command byte or None, frame) of the corpus."""
    out, odd = [], 0
    events = make_channel.corpus_events(FRAMES)
    for number, (begin, frame, _) in enumerate(events):
        when = EPOCH + begin + (QUIET_SECONDS if number >= QUIET_AT else 0)
        out.append((when, 0x00, frame))
        if number % ODD_EVERY == ODD_EVERY - 1:
            command, odd_frame = ODD[odd % len(ODD)]
            out.append((when + 0.0005, command, odd_frame))
            odd += 1
    return out


def pcap(link_type, big_endian=False, nanoseconds=False):
    order = ">" if big_endian else "<"
    magic = 0xA1B23C4D if nanoseconds else 0xA1B2C3D4
    out = bytearray(struct.pack(order + "IHHiIII", magic, 2, 4, 0, 0, 65535, link_type))
    for when, command, frame in records():
        if link_type == pcaptools.LINK_AX25 and command not in (0x00, None):
            continue  # type 3 holds data frames of port 0 only
        packet = frame if link_type == pcaptools.LINK_AX25 or command is None else bytes([command]) + frame
        units = 1_000_000_000 if nanoseconds else 1_000_000
        ticks = round(when * units)
        out += struct.pack(order + "IIII", ticks // units, ticks % units, len(packet), len(packet)) + packet
    return bytes(out)


def pcapng_block(kind, body):
    body += b"\0" * (-len(body) % 4)
    return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)


def pcapng():
    """Interfaces 0: AX.25, 1: AX.25 with KISS, 2: Ethernet; packets spread over them."""
    out = pcapng_block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    for link_type in (3, 202, 1):
        out += pcapng_block(1, struct.pack("<HHI", link_type, 0, 0) + struct.pack("<HH", 0, 0))
    for number, (when, command, frame) in enumerate(records()):
        interface = 1 if command not in (0x00,) else number % 3
        packet = frame if interface != 1 or command is None else bytes([command]) + frame
        micros = round(when * 1_000_000)
        body = struct.pack("<IIIII", interface, micros >> 32, micros & 0xFFFFFFFF, len(packet), len(packet))
        out += pcapng_block(6, body + packet)
    return out


FILES = {
    "kiss.pcap": lambda: pcap(pcaptools.LINK_AX25_KISS),
    "ax25-ns-be.pcap": lambda: pcap(pcaptools.LINK_AX25, big_endian=True, nanoseconds=True),
    "mixed.pcapng": pcapng,
}
# (name, arguments after -n, files the run leaves that are compared)
RUNS = [
    ("line", ["-d", "kiss.pcap"], []),
    ("tnc2", ["-f", "tnc2", "-d", "kiss.pcap"], []),
    ("json", ["-f", "json", "-d", "kiss.pcap"], []),
    ("load", ["-v", "-m", "c.prom", "-r", "9600", "-d", "kiss.pcap"], ["c.prom"]),
    ("port1", ["-k", "1", "-d", "kiss.pcap"], []),
    ("recorded", ["-w", "out.pcap", "-d", "kiss.pcap"], ["out.pcap"]),
    ("type3", ["-d", "ax25-ns-be.pcap"], []),
    ("type3-json", ["-f", "json", "-d", "ax25-ns-be.pcap"], []),
    ("pcapng", ["-d", "mixed.pcapng"], []),
    ("pcapng-tnc2", ["-f", "tnc2", "-d", "mixed.pcapng"], []),
]


# Lines of the metrics file that say when the run was (the process's start,
# the file's writing): left out of its digest, so a run compares with a run.
RUN_TIMES = (b"process_start_time_seconds{", b"talvex_metrics_written_timestamp_seconds{")


def digest(data):
    return hashlib.sha256(data).hexdigest()


def without_run_times(data):
    return b"".join(line for line in data.splitlines(keepends=True) if not line.startswith(RUN_TIMES))


def run_once(workdir, name, args, left):
    folder = os.path.join(workdir, name)
    os.mkdir(folder)
    for file in FILES:
        os.symlink(os.path.join(workdir, file), os.path.join(folder, file))
    env = dict(os.environ, TZ="Europe/Rome", LANG="C.UTF-8")
    done = subprocess.run([talvex_binary(), "-n", "-p", folder + "/"] + args, cwd=folder, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    got = {"status": done.returncode, "stdout": digest(done.stdout), "stderr": digest(done.stderr),
           "lines": done.stdout.count(b"\n")}
    for file in ["log.pkt"] + left:
        path = os.path.join(folder, file)
        with open(path, "rb") as f:
            got[file] = digest(without_run_times(f.read()))
    return got


def outputs(workdir):
    for file, make in FILES.items():
        with open(os.path.join(workdir, file), "wb") as f:
            f.write(make())
    return {name: run_once(workdir, name, args, left) for name, args, left in RUNS}


def record(workdir):
    with open(DIGESTS, "w") as f:
        json.dump(outputs(workdir), f, indent=1, sort_keys=True)
        f.write("\n")
    print("written:", DIGESTS)


def test(workdir):
    with open(DIGESTS) as f:
        expected = json.load(f)
    got = outputs(workdir)
    faults = ["%s: %s is %s, was %s" % (name, what, got[name].get(what), value)
              for name in expected for what, value in expected[name].items() if got[name].get(what) != value]
    check(not faults, "what the recordings give changed:\n" + "\n".join(faults))


if __name__ == "__main__":
    run_test("a varied recording reads, in every format, exactly as it did",
             record if "--record" in sys.argv else test)
