"""pcap files through Wireshark's own tools, for the tests of `talvex -w` and of
pcap replay: text2pcap and editcap write files from frames we made, mergecap
joins them into pcapng files of several interfaces, tshark reads files back
field by field, and every field of every frame is compared with the frame
that was sent.

Python standard library only; the tools are those of the tshark package.
"""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ax25frames  # noqa: E402

LINK_AX25 = 3
LINK_AX25_KISS = 202

# Frames of every kind, with both KISS special bytes in one, and two damaged
# ones: tshark dissects all of them without complaint but the damaged two.
_A = ax25frames
GOOD_FRAMES = [
    _A.ax25_frame("N0CALL", "N1CALL-5", _A.i_control(3, 1), _A.PID_NO_LAYER3, b"hello \xc0\xdb",
                  via=("WIDE1-1", "IR0DIG")),
    _A.ax25_frame("N1CALL-5", "N0CALL", _A.s_control("RR", 4), command=False),
    _A.ax25_frame("N1CALL-5", "N0CALL", _A.s_control("REJ", 2), command=False),
    _A.ax25_frame("IR0BBS", "N2CALL-15", _A.u_control("SABM", True)),
    _A.ax25_frame("N2CALL-15", "IR0BBS", _A.u_control("UA", True), command=False),
    _A.ax25_frame("N0CALL-9", "APZ010", _A.u_control("UI"), _A.PID_NO_LAYER3, b"!4237.14N/07120.83W#",
                  via=("WIDE2-2",), repeated=1),
    _A.ax25_frame("IR0BBS", "N2CALL-15", _A.u_control("DISC")),
]
TOO_SHORT = bytes([0x9C, 0x62, 0x01])
_UI = _A.ax25_frame("N0CALL", "N1CALL", _A.u_control("UI"), _A.PID_NO_LAYER3)
NO_FINAL_ADDRESS = _UI[:13] + bytes([_UI[13] & 0xFE]) + _UI[14:]  # the source is not marked last


class ToolMissing(Exception):
    """A Wireshark tool the test needs is not installed."""


def require_tools():
    for tool in ("tshark", "text2pcap", "editcap", "mergecap"):
        if shutil.which(tool) is None:
            raise ToolMissing("%s is not installed (it comes with the tshark package)" % tool)


def iso_time(seconds):
    """text2pcap's time text for a time given in seconds since 1970 (UTC), to the millisecond."""
    import time
    whole = int(seconds)
    millis = int(round((seconds - whole) * 1000))
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole)) + ".%03d" % millis


def write_pcap(path, records, link_type, file_format="pcap"):
    """A capture file made by text2pcap from (seconds, bytes) records, then, for
    another format ("pcapng", "nsecpcap"), converted by editcap."""
    dump = "".join("%s\n0000 %s\n" % (iso_time(when), " ".join("%02x" % b for b in data))
                   for when, data in records)
    source = path + ".txt"
    with open(source, "w") as out:
        out.write(dump)
    made = path if file_format == "pcap" else path + ".pcap"
    subprocess.run(["text2pcap", "-q", "-F", "pcap", "-l", str(link_type), "-t", "%Y-%m-%dT%H:%M:%S.%f",
                    source, made], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if file_format != "pcap":
        subprocess.run(["editcap", "-F", file_format, made, path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write_pcapng_interfaces(path, interfaces):
    """A pcapng file with one interface per (link type, records) of
    `interfaces`, its packets merged in time order by mergecap."""
    parts = []
    for number, (link_type, records) in enumerate(interfaces):
        part = "%s.%d.pcap" % (path, number)
        write_pcap(part, records, link_type)
        parts.append(part)
    subprocess.run(["mergecap", "-F", "pcapng", "-w", path] + parts, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def file_info(path):
    """capinfos' file type and encapsulation lines, for messages."""
    done = subprocess.run(["capinfos", "-t", "-E", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True)
    return done.stdout.strip()


def tshark_frames(path):
    """Every frame of a capture file as tshark reads it: time (seconds, a float),
    len, cap_len, the raw bytes, the AX.25 fields it dissected and whether it
    marked the frame malformed."""
    done = subprocess.run(["tshark", "-r", path, "-T", "json", "-x"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError("tshark -r %s failed: %s" % (path, done.stderr.decode(errors="replace")))
    frames = []
    for packet in json.loads(done.stdout.decode() or "[]"):
        layers = packet["_source"]["layers"]
        frame, ax25 = layers["frame"], layers.get("ax25", {})
        if not isinstance(ax25, dict):  # a frame too short for any field: the layer's name alone
            ax25 = {}
        control = ax25.get("ax25.ctl")
        frames.append({
            "time": float(frame["frame.time_epoch"]),
            "len": int(frame["frame.len"]),
            "cap_len": int(frame["frame.cap_len"]),
            "raw": bytes.fromhex(layers["frame_raw"][0]),
            "dst": address_bytes_of(ax25.get("ax25.dst")),
            "src": address_bytes_of(ax25.get("ax25.src")),
            "via": [address_bytes_of(ax25["ax25.via%d" % n]) for n in range(1, 9) if "ax25.via%d" % n in ax25],
            "ctl": int(control, 16) if control else None,
            "pid": int(ax25["ax25.pid"], 16) if "ax25.pid" in ax25 else None,
            "malformed": "_ws.malformed" in layers or "_ws.malformed" in ax25,
        })
    return frames


def address_bytes_of(text):
    """tshark gives an address as its seven bytes, "9c:60:86:82:98:98:60"."""
    return bytes.fromhex(text.replace(":", "")) if text else None


def fields_of(frame):
    """What tshark should find in an AX.25 frame we made: the addresses up to
    the one with the extension bit, the control byte, and the PID of an I or
    UI frame; None for a frame too short for its addresses (tshark marks it)."""
    addresses, at = [], 0
    while at + 7 <= len(frame):
        addresses.append(frame[at:at + 7])
        at += 7
        if addresses[-1][6] & 0x01:
            break
    else:
        return None
    if len(addresses) < 2 or at >= len(frame):
        return None
    control = frame[at]
    information = control & 0x01 == 0
    ui = control & 0xEF == 0x03
    pid = frame[at + 1] if (information or ui) and at + 1 < len(frame) else None
    return {"dst": addresses[0], "src": addresses[1], "via": addresses[2:], "ctl": control, "pid": pid}


def frame_faults(number, sent, got, time_low, time_high):
    """Every field of one frame tshark read that is not what was sent, at a time
    within [time_low, time_high] (seconds)."""
    faults = []

    def differs(what, expected, actual):
        if expected != actual:
            faults.append("frame %d: %s is %r, sent %r" % (number, what, actual, expected))

    differs("the raw bytes", sent, got["raw"])
    differs("frame.len", len(sent), got["len"])
    differs("frame.cap_len", len(sent), got["cap_len"])
    if not time_low - 0.0005 <= got["time"] <= time_high + 0.0005:
        faults.append("frame %d: time %.6f is outside [%.3f, %.3f]" % (number, got["time"], time_low, time_high))
    expected = fields_of(sent)
    if expected is None:
        differs("the malformed mark of a damaged frame", True, got["malformed"])
        return faults
    for key in ("dst", "src", "via", "ctl", "pid"):
        differs("ax25 " + key, expected[key], got[key])
    differs("the malformed mark", False, got["malformed"])
    return faults
