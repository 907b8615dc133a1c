#!/usr/bin/env python3
"""The seed corpora of the fuzz targets, one folder of FOLDER for each kind
of input (a target names its kind on a line "// Seeds: KIND"; kiss when it
names none):

- kiss: valid KISS frames of every kind, one per file, the frames the decoder
  drops, and three whole streams (a busy channel, a v2.2 session numbered
  modulo 128, and one that ends on the decoding-error screen);
- capture: pcap and pcapng files of every kind the recording reader takes or
  refuses, and a few gzip-compressed ones (capture_seeds.py);
- gzip: gzip-compressed captures, whole, joined, with every header field,
  damaged, and files in the compressed formats the reader refuses;
- heard: the heard list's file as the start finds it (heard_seeds.py).

    make_seeds.py FOLDER
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from capture_seeds import capture_seeds, gzip_seeds  # noqa: E402
from heard_seeds import heard_seeds  # noqa: E402
from ax25frames import (FEND, PID_IP, PID_NETROM, PID_NO_LAYER3, address, ax25_frame,  # noqa: E402
                        i_control, kiss, s_control, u_control)

A, B = "N0CALL", "N1CALL-7"
APRS_VIA = ("WIDE1-1", "WIDE2-2", "RELAY", "IW2ABC-15")  # the first one repeated


def single_frames():
    """-> {file name: the bytes of one frame on the line}"""
    def info(pid, text):
        return dict(pid=pid, info=text)
    return {
        "i_frame": kiss(ax25_frame(A, B, i_control(2, 5), **info(PID_NO_LAYER3, b"Ciao a tutti\r"))),
        "i_escaped": kiss(ax25_frame(A, B, i_control(7, 0, poll=True),
                                     **info(PID_NO_LAYER3, b"\xc0\xdb\xc0\xdb\xdb\xdc"))),
        "i_netrom": kiss(ax25_frame(A, B, i_control(0, 0), **info(PID_NETROM, bytes(range(20))))),
        "i_pid_escape": kiss(ax25_frame(A, B, i_control(1, 1), **info(0xFF, b"\x08data"))),
        "rr": kiss(ax25_frame(B, A, s_control("RR", 3))),
        "rnr_poll": kiss(ax25_frame(B, A, s_control("RNR", 4, pf=True))),
        "rej": kiss(ax25_frame(B, A, s_control("REJ", 6))),
        "srej": kiss(ax25_frame(B, A, s_control("SREJ", 2))),
        "sabm": kiss(ax25_frame(A, B, u_control("SABM", pf=True))),
        "sabme": kiss(ax25_frame(A, B, u_control("SABME"))),
        "ua": kiss(ax25_frame(B, A, u_control("UA", pf=True), command=False)),
        "disc": kiss(ax25_frame(A, B, u_control("DISC", pf=True))),
        "dm": kiss(ax25_frame(B, A, u_control("DM", pf=True), command=False)),
        "frmr": kiss(ax25_frame(B, A, u_control("FRMR"), info=b"\x11\x22\x33")),
        "xid": kiss(ax25_frame(A, B, u_control("XID"), info=b"\x82\x80\x00")),
        "test": kiss(ax25_frame(A, B, u_control("TEST"), info=b"ping")),
        "ui_aprs_digis": kiss(ax25_frame("IK2XYZ-9", "APRS", u_control("UI"), via=APRS_VIA, repeated=1,
                                         **info(PID_NO_LAYER3, b"!4530.00N/00910.00E-PHG2360"))),
        "ui_poll": kiss(ax25_frame(A, "BEACON", u_control("UI", pf=True), **info(PID_NO_LAYER3, b"hello"))),
        "ui_ip": kiss(ax25_frame(A, B, u_control("UI"), **info(PID_IP, b"\x45\x00\x00\x14" + bytes(16)))),
        "ui_port_1": kiss(ax25_frame(A, "ID", u_control("UI"), **info(PID_NO_LAYER3, b"N0CALL")), command=0x10),
        "not_data": bytes([FEND, 0x01, 0x30, FEND]),
        "too_short": bytes([FEND, 0x00]) + address(B) + bytes([FEND]),
        "no_final_address": bytes([FEND, 0x00]) + address(B) + address(A) + address("DIGI-1") + bytes([FEND]),
    }


def channel():
    """Several sessions at once, more links than the table holds, noise before
    the first FEND, back-to-back FENDs, a frame cut short by silence."""
    stream = bytearray(b"cmd:KISS ON\r\n")
    for n in range(14):
        a, b = "IW%dAAA-%d" % (n % 10, n), "I%dBBB" % n
        stream += kiss(ax25_frame(a, b, u_control("SABM", pf=True)))
        stream += kiss(ax25_frame(b, a, u_control("UA", pf=True), command=False))
        for ns in range(3):
            stream += kiss(ax25_frame(a, b, i_control(ns, 0), PID_NO_LAYER3, b"line %d\r" % ns))
        stream += bytes([FEND]) + kiss(ax25_frame(b, a, s_control("RR", 3)))
        if n % 3 == 0:
            stream += kiss(ax25_frame(a, b, i_control(1, 0), PID_NO_LAYER3, b"repeat"))  # a collision
        if n % 4 == 0:
            stream += kiss(ax25_frame(a, b, u_control("DISC", pf=True)))
    stream += kiss(ax25_frame("IK2XYZ-9", "APRS", u_control("UI"), PID_NO_LAYER3, b">status",
                              via=APRS_VIA, repeated=1))
    stream += bytes([FEND, 0x00]) + address(B)  # stops in the middle
    return bytes(stream)


def v22_session():
    """An AX.25 v2.2 session numbered modulo 128 (two control bytes; the second
    is passed as `pid` here), each I frame heard direct and from a digipeater."""
    stream = bytearray(kiss(ax25_frame(A, B, u_control("SABME", pf=True))))
    stream += kiss(ax25_frame(B, A, u_control("UA", pf=True), command=False))
    for ns in range(0, 130, 9):
        for repeated in (0, 1):
            stream += kiss(ax25_frame(A, B, (ns % 128) << 1, (ns % 7) << 1, bytes([PID_NO_LAYER3]) + b"v2.2",
                                      via=("DIGI-1",), repeated=repeated))
        stream += kiss(ax25_frame(B, A, s_control("RR", 0), ((ns + 1) % 128) << 1 | 1, command=False))
    stream += kiss(ax25_frame(B, A, s_control("SREJ", 0), 5 << 1, command=False))
    stream += kiss(ax25_frame(A, B, u_control("DISC", pf=True)))
    return bytes(stream)


def unknown_control():
    """Ends with a control value no AX.25 version defines: the decoding-error screen."""
    return (kiss(ax25_frame(A, B, i_control(0, 0), PID_NO_LAYER3, b"x"))
            + kiss(ax25_frame(A, B, 0x27)))


def kiss_seeds():
    return dict(single_frames(), channel=channel(), v22_session=v22_session(), unknown_control=unknown_control())


SEEDS_OF_KIND = {"kiss": kiss_seeds, "capture": capture_seeds, "gzip": gzip_seeds, "heard": heard_seeds}


def main(folder):
    for kind, seeds in SEEDS_OF_KIND.items():
        os.makedirs(os.path.join(folder, kind), exist_ok=True)
        for name, data in seeds().items():
            with open(os.path.join(folder, kind, name), "wb") as out:
                out.write(data)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
