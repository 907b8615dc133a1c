"""AX.25 frames in KISS, built from readable parts: the one frame builder of
the Python side (terminal tests, fuzz seeds, benchmarks, tools/make_channel.py).

A station is named as text, 'N1CALL-5'. An AX.25 frame is what a KISS TNC
hands over (no flags, no FCS): destination, source, the digipeaters, control,
PID when the frame has one, information field. On the line each frame is FEND,
the KISS command byte, the frame with FEND and FESC escaped, FEND.

Python standard library only.
"""

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD
KISS_DATA_PORT0 = 0x00

PID_NO_LAYER3 = 0xF0
PID_NETROM = 0xCF
PID_IP = 0xCC
PID_ARP = 0xCD

S_TYPES = {"RR": 0x01, "RNR": 0x05, "REJ": 0x09, "SREJ": 0x0D}
# Only unnumbered types that some AX.25 version defines: any other value makes
# the monitor stop with its decoding-error screen.
U_TYPES = {"SABM": 0x2F, "SABME": 0x6F, "DISC": 0x43, "DM": 0x0F, "UA": 0x63,
           "UI": 0x03, "FRMR": 0x87, "XID": 0xAF, "TEST": 0xE3}
POLL_FINAL = 0x10


def parse_callsign(text):
    """'IK0XYZ-1' -> ('IK0XYZ', 1); rejects what no AX.25 address can hold (a
    blank inside, as in 'N0 C-1', is held: some stations send one)."""
    call, _, ssid = text.partition("-")
    number = int(ssid) if ssid else 0
    inside = call.strip(" ") == call and call.replace(" ", "").isalnum()
    if not (1 <= len(call) <= 6 and inside and call == call.upper()
            and 0 <= number <= 15):
        raise ValueError(f"not an AX.25 callsign: {text!r}")
    return call, number


def address(text, *, high_bit=False, last=False):
    """The 7 address bytes: the callsign shifted left by one and space-filled,
    then the SSID byte with both reserved bits set (as stations send them);
    high_bit is C/R for destination and source, has-been-repeated for a
    digipeater; last sets the extension bit that ends the address field."""
    call, ssid = parse_callsign(text)
    out = bytearray(ord(c) << 1 for c in call.ljust(6))
    out.append(0x60 | ssid << 1 | (0x80 if high_bit else 0) | (0x01 if last else 0))
    return bytes(out)


def i_control(ns, nr, poll=False):
    return (nr & 7) << 5 | (POLL_FINAL if poll else 0) | (ns & 7) << 1


def s_control(kind, nr, pf=False):
    return (nr & 7) << 5 | (POLL_FINAL if pf else 0) | S_TYPES[kind]


def u_control(kind, pf=False):
    return U_TYPES[kind] | (POLL_FINAL if pf else 0)


def ax25_frame(source, dest, control, pid=None, info=b"", via=(), *, repeated=0, command=True):
    """One AX.25 frame. An AX.25 v2 command has the destination's C bit set
    and the source's clear, a response the other way round. repeated: how many
    of the via digipeaters have already repeated the frame (their H bit)."""
    out = bytearray(address(dest, high_bit=command))
    out += address(source, high_bit=not command, last=not via)
    for n, digi in enumerate(via):
        out += address(digi, high_bit=n < repeated, last=n == len(via) - 1)
    out.append(control)
    if pid is not None:
        out.append(pid)
    return bytes(out + info)


def kiss_escape(data):
    return data.replace(bytes([FESC]), bytes([FESC, TFESC])).replace(
        bytes([FEND]), bytes([FESC, TFEND]))


def kiss_body(frame, command=KISS_DATA_PORT0):
    """What follows the opening FEND: command byte, escaped frame, closing FEND."""
    return bytes([command]) + kiss_escape(frame) + bytes([FEND])


def kiss(frame, command=KISS_DATA_PORT0):
    """The KISS frame of `frame`, escaped, between two FENDs."""
    return bytes([FEND]) + kiss_body(frame, command)


# --------------------------------------------------------------------------
# Whole frames on the line, as the tests send them

def i_frame(source, dest, ns, nr, pid=PID_NO_LAYER3, info=b"hello", via=()):
    return kiss(ax25_frame(source, dest, i_control(ns, nr), pid, info, via))


def ui_frame(source, dest, info=b"beacon", pid=PID_NO_LAYER3, via=()):
    return kiss(ax25_frame(source, dest, U_TYPES["UI"], pid, info, via))


def u_frame(source, dest, control, via=()):
    """An unnumbered frame without PID or info: SABM 0x2F, DISC 0x43, UA 0x63, DM 0x0F."""
    return kiss(ax25_frame(source, dest, control, via=via))


def rr_frame(source, dest, nr):
    return kiss(ax25_frame(source, dest, s_control("RR", nr)))
