#!/usr/bin/env python3
"""The bundled demo channel, samples/demo.kiss, read the way the monitor's
receive loop reads it: every frame the generator put in must come out whole,
the replay must last eight to ten minutes at 1200 baud, it must carry only
control values the monitor knows, enough station pairs early on to push
links out of the ten slots, collisions of both kinds, bytes that need KISS
escapes; and tools/make_channel.py must write the same bytes again.

Exit status: 0 pass, 1 fail (77 would be skip; nothing here needs a peer)."""

import importlib.util
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(HERE, "..", "..")
GENERATOR = os.path.join(SOURCE, "tools", "make_channel.py")
DEMO = os.path.join(SOURCE, "samples", "demo.kiss")

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD
BYTES_PER_SECOND = 120
MIN_FRAME = 7 + 7 + 1          # destination, source, control

KNOWN_S = {0x01: "RR", 0x05: "RNR", 0x09: "REJ", 0x0D: "SREJ"}
KNOWN_U = {0x03: "UI", 0x0F: "DM", 0x2F: "SABM", 0x43: "DISC", 0x63: "UA", 0x87: "FRMR",
           0x6F: "SABME", 0xAF: "XID", 0xE3: "TEST"}


# --- The receive loop, as the monitor runs it on the byte stream -----------

def receive_loop(stream):
    """-> ([(offset of the opening FEND, buffer from opening to closing FEND)],
    whether the stream ended inside a frame). Idle wait: bytes up to a FEND are
    dropped. The byte after it: a second FEND is taken as the opening one.
    Collection: bytes up to and including the next FEND."""
    buffers, i, n = [], 0, len(stream)
    while True:
        while i < n and stream[i] != FEND:
            i += 1
        if i >= n:
            return buffers, False
        opening = i
        i += 1
        if i >= n:
            return buffers, True
        buffer = bytearray([FEND])
        if stream[i] == FEND:
            opening = i
        else:
            buffer.append(stream[i])
        i += 1
        while i < n and stream[i] != FEND:
            buffer.append(stream[i])
            i += 1
        if i >= n:
            return buffers, True
        buffer.append(FEND)
        i += 1
        buffers.append((opening, bytes(buffer)))


def kiss_unescape(buffer):
    out, i = bytearray(), 0
    while i < len(buffer):
        pair = buffer[i:i + 2]
        if pair == bytes([FESC, TFEND]):
            out.append(FEND)
            i += 2
        elif pair == bytes([FESC, TFESC]):
            out.append(FESC)
            i += 2
        else:
            out.append(buffer[i])
            i += 1
    return bytes(out)


def frames_of(stream):
    """-> [(seconds into the replay, AX.25 frame)], the frames the loop
    collects and keeps (an empty KISS frame, silence, is dropped)."""
    buffers, cut = receive_loop(stream)
    frames, faults = [], []
    if cut:
        faults.append("the stream ends inside a frame")
    for opening, buffer in buffers:
        plain = kiss_unescape(buffer)
        if plain == bytes([FEND, FEND]):
            continue
        if plain[1] != 0x00 or len(plain) - 3 < MIN_FRAME:
            faults.append(f"damaged frame at byte {opening}: {plain[:24].hex()}")
            continue
        frames.append((opening / BYTES_PER_SECOND, plain[2:-1]))
    return frames, faults


# --- What the monitor decodes and counts ------------------------------------

def callsign(frame, at):
    call = bytes(b >> 1 for b in frame[at:at + 6]).decode("ascii").rstrip()
    ssid = (frame[at + 6] >> 1) & 0x0F
    return f"{call}-{ssid}" if ssid else call


def decode(frame):
    """-> dict(source, dest, kind, type, ns, nr, pf, pid), or a text naming
    what the monitor would stop on."""
    at = 7
    while not frame[at + 6] & 1:
        at += 7
        if at + 7 > len(frame):
            return "address field without an end"
    ctl_at = at + 7
    if ctl_at >= len(frame):
        return "no control byte"
    ctl = frame[ctl_at]
    d = {"source": callsign(frame, 7), "dest": callsign(frame, 0), "ctl": ctl, "pid": None,
         "ns": (ctl >> 1) & 7, "nr": ctl >> 5, "pf": bool(ctl & 0x10)}
    if ctl & 1 == 0:
        d["kind"], d["type"] = "I", "I"
    elif ctl & 3 == 1:
        d["kind"], d["type"] = "S", KNOWN_S.get(ctl & 0x0F)
    else:
        d["kind"], d["type"] = "U", KNOWN_U.get(ctl & 0xEF)
    if d["type"] is None:
        return f"control 0x{ctl:02X} that no AX.25 version defines"
    if d["type"] in ("I", "UI") and ctl_at + 1 < len(frame):
        d["pid"] = frame[ctl_at + 1]
    return d


def pair(d):
    return frozenset((d["source"], d["dest"]))


def counted(d):
    """Frames that open or refresh a link in the table."""
    return (d["kind"] == "I"
            or (d["type"] in ("RR", "RNR", "REJ") and not d["pf"])
            or (d["type"] == "UI" and d["pid"] == 0xCC))


def links_and_collisions(decoded):
    """-> (links opened, repeats, gaps): an I, S or IP UI frame between a pair
    with no open link opens one; DISC and DM close it; an I frame whose N(S)
    equals its side's previous one is a repeat, any other that is not the
    successor is a gap."""
    open_links, opened, repeats, gaps = {}, 0, 0, 0
    for d in decoded:
        p = pair(d)
        if d["type"] in ("DISC", "DM"):
            open_links.pop(p, None)
        elif counted(d):
            if p not in open_links:
                open_links[p] = {}
                opened += 1
            if d["kind"] == "I":
                last = open_links[p].get(d["source"])
                if last is not None and d["ns"] == last:
                    repeats += 1
                elif last is not None and d["ns"] != (last + 1) % 8:
                    gaps += 1
                open_links[p][d["source"]] = d["ns"]
    return opened, repeats, gaps


# --- Checks -----------------------------------------------------------------

def load_generator():
    found = importlib.util.spec_from_file_location("make_channel", GENERATOR)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def check_loop_model():
    """The model itself, on the framing cases of the receive loop."""
    f1, f2 = b"\x00" + b"A" * 16, b"\x00" + b"B" * 16
    cases = [
        (b"\xc0" + f1 + b"\xc0", [f1]),
        (b"\xc0\xc0" + f1 + b"\xc0", [f1]),
        (b"\xc0" + f1 + b"\xc0\xc0" + f2 + b"\xc0", [f1, f2]),
        # FENDs between frame 1 and frame 2, the closing one included:
        (b"\xc0" + f1 + b"\xc0" + f2 + b"\xc0", [f1]),                # 1: frame 2 is lost
        (b"\xc0" + f1 + b"\xc0" * 3 + f2 + b"\xc0", [f1, f2]),        # 3
        (b"\xc0" + f1 + b"\xc0" * 4 + f2 + b"\xc0", [f1]),            # 4: an empty frame eats three
        (b"\xc0" + f1 + b"\xc0" * 5 + f2 + b"\xc0", [f1, f2]),        # 5
        (b"noise\xc0" + f1 + b"\xc0", [f1]),
    ]
    faults = []
    for stream, want in cases:
        got = [b[1:-1] for _, b in receive_loop(stream)[0] if b != b"\xc0\xc0"]
        if got != want:
            faults.append(f"loop model on {stream!r}: {got!r}, want {want!r}")
    return faults


def check_demo(generator, stream):
    faults = []
    frames, framing = frames_of(stream)
    faults += framing
    want = [frame for _, frame, heard in generator.demo_events() if heard]
    got = [frame for _, frame in frames]
    if got != want:
        first = next((n for n, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
        faults.append(f"recovered {len(got)} frames of {len(want)}; first difference at frame {first}")

    minutes = len(stream) / BYTES_PER_SECOND / 60
    if not 8 <= minutes <= 10:
        faults.append(f"replay lasts {minutes:.1f} minutes at 1200 baud, not 8 to 10")

    decoded = []
    for t, frame in frames:
        d = decode(frame)
        if isinstance(d, str):
            faults.append(f"frame at {t:.1f} s: {d}")
        else:
            decoded.append((t, d))

    early = {pair(d) for t, d in decoded if t < 180 and counted(d)}
    if len(early) < 11:
        faults.append(f"{len(early)} station pairs counted in the first 3 minutes, want at least 11")
    opened, repeats, gaps = links_and_collisions(d for _, d in decoded)
    if opened < 14:
        faults.append(f"{opened} links opened, want at least 14")
    if repeats < 1 or gaps < 1:
        faults.append(f"collisions: {repeats} repeats and {gaps} gaps, want both")
    kinds = {d["type"] for _, d in decoded}
    for needed in ("SABM", "UA", "I", "RR", "RNR", "REJ", "DISC", "DM", "UI"):
        if needed not in kinds:
            faults.append(f"no {needed} frame in the demo")
    pids = {d["pid"] for _, d in decoded if d["kind"] == "I"}
    if not {0xF0, 0xCF, 0xCC} <= pids:
        faults.append(f"I frames carry PIDs {sorted(pids)}, want 0xF0, 0xCF and 0xCC")
    if bytes([FESC, TFEND]) not in stream or bytes([FESC, TFESC]) not in stream:
        faults.append("no frame needs both KISS escapes")
    return faults


def check_regenerates(committed):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "demo.kiss")
        subprocess.run([sys.executable, GENERATOR, "--demo", out], check=True, capture_output=True)
        with open(out, "rb") as f:
            again = f.read()
    if again != committed:
        return ["make_channel.py --demo writes other bytes than samples/demo.kiss; "
                "regenerate and commit it"]
    return []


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
    frames, faults = frames_of(stream)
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
    if len(frames) != count or [b"\x00" + f for _, f in frames] != packets:
        faults.append(f"corpus: {len(frames)} frames in KISS, {len(packets)} packets in pcap, want "
                      f"{count} equal ones")
    return faults


def main():
    if not os.path.exists(DEMO):
        print(f"FAIL: {DEMO} is missing")
        return 1
    with open(DEMO, "rb") as f:
        committed = f.read()
    generator = load_generator()
    faults = (check_loop_model() + check_demo(generator, committed)
              + check_regenerates(committed) + check_corpus_and_pcap())
    for fault in faults:
        print("FAIL:", fault)
    if faults:
        return 1
    print("demo channel and corpus: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
