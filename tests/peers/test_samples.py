#!/usr/bin/env python3
"""The bundled demo channel, samples/demo.kiss, as a file: it holds every
frame the generator put in, as KISS writes them; the replay lasts eight to ten
minutes at 1200 baud; some frames need both KISS escapes; and
tools/make_channel.py writes the same bytes again. samples/demo.pcap holds the
same frames as a pcap of link type 3, which tshark reads as AX.25 without a
malformed frame, at the times the demo has them. The benchmark corpus holds
the same frames in its KISS file and its pcap.

What the monitor makes of the demo (every frame decoded through the real
receive loop, none dropped, the links it opens) is checked by the program test
tests/control/demo_recording_test.cpp.

Exit status: 0 pass, 1 fail (77 would be skip; nothing here needs a peer)."""

import importlib.util
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(HERE, "..", "..")
GENERATOR = os.path.join(SOURCE, "tools", "make_channel.py")
DEMO = os.path.join(SOURCE, "samples", "demo.kiss")
DEMO_PCAP = os.path.join(SOURCE, "samples", "demo.pcap")

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD
BYTES_PER_SECOND = 120


def kiss_frames(stream):
    """The frames of a KISS stream, as the format defines them: each run of
    bytes between two FENDs that is not empty, unescaped (command byte first)."""
    pieces = stream.split(bytes([FEND]))
    whole = pieces[1:-1]  # the bytes before the first FEND and after the last are no frame
    return [piece.replace(bytes([FESC, TFEND]), bytes([FEND])).replace(bytes([FESC, TFESC]), bytes([FESC]))
            for piece in whole if piece]


# --- Checks -----------------------------------------------------------------

def load_generator():
    found = importlib.util.spec_from_file_location("make_channel", GENERATOR)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def check_demo(generator, stream):
    faults = []
    want = [bytes([0x00]) + frame for _, frame, heard in generator.demo_events() if heard]
    got = kiss_frames(stream)
    if got != want:
        first = next((n for n, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
        faults.append(f"the file holds {len(got)} frames of {len(want)}; first difference at frame {first}")
    minutes = len(stream) / BYTES_PER_SECOND / 60
    if not 8 <= minutes <= 10:
        faults.append(f"replay lasts {minutes:.1f} minutes at 1200 baud, not 8 to 10")
    if bytes([FESC, TFEND]) not in stream or bytes([FESC, TFESC]) not in stream:
        faults.append("no frame needs both KISS escapes")
    return faults


def check_regenerates(committed, committed_pcap):
    with tempfile.TemporaryDirectory() as tmp:
        out, pcap = os.path.join(tmp, "demo.kiss"), os.path.join(tmp, "demo.pcap")
        subprocess.run([sys.executable, GENERATOR, "--demo", out, "--pcap", pcap], check=True, capture_output=True)
        with open(out, "rb") as f:
            again = f.read()
        with open(pcap, "rb") as f:
            again_pcap = f.read()
    faults = []
    if again != committed:
        faults.append("make_channel.py --demo writes other bytes than samples/demo.kiss; regenerate and commit it")
    if again_pcap != committed_pcap:
        faults.append("make_channel.py --demo --pcap writes other bytes than samples/demo.pcap; "
                      "regenerate and commit it")
    return faults


def check_demo_pcap(generator):
    """tshark reads the sample as AX.25: the demo's frames, none malformed, at their times."""
    if shutil.which("tshark") is None:
        print("tshark is not installed: samples/demo.pcap is checked without it")
        return []
    done = subprocess.run(["tshark", "-r", DEMO_PCAP, "-T", "json", "-x"], capture_output=True)
    if done.returncode != 0:
        return ["tshark cannot read samples/demo.pcap: " + done.stderr.decode(errors="replace")]
    packets = json.loads(done.stdout)
    events = [(begin, frame) for begin, frame, heard in generator.demo_events() if heard]
    faults = []
    if len(packets) != len(events):
        faults.append(f"tshark reads {len(packets)} frames in samples/demo.pcap, the demo has {len(events)}")
    for number, (packet, (begin, frame)) in enumerate(zip(packets, events), 1):
        layers = packet["_source"]["layers"]
        if "_ws.malformed" in layers or layers["frame"]["frame.encap_type"] != "148":  # 148: AX.25
            faults.append(f"samples/demo.pcap frame {number}: not read as a whole AX.25 frame")
        if bytes.fromhex(layers["frame_raw"][0]) != frame:
            faults.append(f"samples/demo.pcap frame {number}: other bytes than the demo's")
        if abs(float(layers["frame"]["frame.time_epoch"]) - (generator.PCAP_EPOCH + begin)) > 1e-6:
            faults.append(f"samples/demo.pcap frame {number}: not at its time in the demo")
    return faults[:10]


def check_corpus_and_pcap():
    """The benchmark corpus: N frames, back to back, and the pcap holds the
    same frames behind the KISS command byte."""
    count = 300
    with tempfile.TemporaryDirectory() as tmp:
        kiss, pcap = os.path.join(tmp, "c.kiss"), os.path.join(tmp, "c.pcap")
        subprocess.run([sys.executable, GENERATOR, "--corpus", str(count), kiss, "--pcap", pcap],
                       check=True, capture_output=True)
        with open(kiss, "rb") as f:
            stream = f.read()
        with open(pcap, "rb") as f:
            capture = f.read()
    frames, faults = kiss_frames(stream), []
    if b"\xc0\xc0\xc0" in stream:
        faults.append("the corpus has silence in it")
    magic, _, _, _, _, _, linktype = struct.unpack_from("<IHHiIII", capture)
    if magic != 0xA1B2C3D4 or linktype != 202:
        faults.append(f"pcap header: magic {magic:#x}, link type {linktype}")
    packets, at = [], 24
    while at < len(capture):
        length = int.from_bytes(capture[at + 8:at + 12], "little")
        packets.append(capture[at + 16:at + 16 + length])
        at += 16 + length
    if len(frames) != count or frames != packets:
        faults.append(f"corpus: {len(frames)} frames in KISS, {len(packets)} packets in pcap, want "
                      f"{count} equal ones")
    return faults


def main():
    if not os.path.exists(DEMO):
        print(f"FAIL: {DEMO} is missing")
        return 1
    with open(DEMO, "rb") as f:
        committed = f.read()
    if not os.path.exists(DEMO_PCAP):
        print(f"FAIL: {DEMO_PCAP} is missing")
        return 1
    with open(DEMO_PCAP, "rb") as f:
        committed_pcap = f.read()
    generator = load_generator()
    faults = check_demo(generator, committed) + check_regenerates(committed, committed_pcap) + \
        check_demo_pcap(generator) + check_corpus_and_pcap()
    for fault in faults:
        print("FAIL:", fault)
    if faults:
        return 1
    print("demo channel and corpus: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
