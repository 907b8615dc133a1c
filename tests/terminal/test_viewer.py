"""The analysis viewer as a user meets it: 'c' captures, 'a' opens the viewer over the whole
screen with the frame's header, address dump, control, PID and information in hexadecimal and
as characters, and the key legend; the cursor keys move through the frames, F5 leaves keeping
them and F3 releases them. Every byte of a frame reaches the terminal as a glyph."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import address, i_frame, rr_frame, u_frame, ui_frame
from tmuxlib import PtyLine, check, frame_faults, menu_faults, packet_window, run_test, start_talvex

BAR = "│"
# The glyphs of the PC character set for the codes a frame byte is shown as.
GLYPHS = {0x02: "☻", 0x1B: "←", 0x7F: "⌂", 0xFE: "■"}
LEGEND = "↑-Prec.  ↓-Seg.  Home-Inizio  End-Fine  F3-Esce  F5-Esce conservando il buffer"
LEGEND_BOLD = "H........H.....HHHHHH.......HHHHH.....HHHH.....HHHH" + "." * 27
INFO_20 = bytes([0x1B, 0x07, 0x0A, 0x0D, 0x00, 0x7F, 0x80, 0xFF]) + b"ABCDEFGHIJKL"
VIA_8 = tuple("DIGI%d-%d" % (n, n) for n in range(1, 9))


def shown_as(byte):
    """The character the viewer shows a frame byte as."""
    if byte <= 0x1A:
        return GLYPHS[0x02]
    if byte >= 0x80:
        return GLYPHS[0xFE]
    return GLYPHS.get(byte, chr(byte))


def hexes(data):
    return "".join("%02X " % b for b in data)


def address_line(groups):
    """One line of the address dump: a bar, then each group of 7 bytes followed by a bar."""
    return BAR + "".join(hexes(group)[:-1] + BAR for group in groups)


def address_rows(addresses):
    return [address_line(addresses[i:i + 2]) for i in range(0, len(addresses), 2)]


def ax25_addresses(destination, source, via=()):
    groups = [address(destination, high_bit=True), address(source, last=not via)]
    groups += [address(digi, last=index == len(via) - 1) for index, digi in enumerate(via)]
    return groups


def control_row(control, pid=None):
    text = "CAMPO CONTROLLO:    %02X" % control
    if pid is not None:
        text += " " * 35 + "CAMPO PID:     %02X" % pid
    return text


# A damaged frame: the source is not marked as the last address, and only 3 bytes follow it.
DAMAGED_BODY = address("N0CALL", high_bit=True) + address("N1CALL-5") + b"abc"
DAMAGED = bytes([0xC0, 0x00]) + DAMAGED_BODY + bytes([0xC0])

# (frame sent, header text, address groups, control row or None, label row text or None,
#  first information row, hexadecimal bytes, rows with the bar)
CASES = [
    (ui_frame("N1CALL-5", "N0CALL", info=b""),
     "PACCHETTO N.0001 DI 0003:   N1CALL-5 =>N0CALL    U   UI",
     ax25_addresses("N0CALL", "N1CALL-5"), control_row(0x03, 0xF0),
     " " * 30 + "CAMPO INFORMAZIONE:", 9, b"", 1),
    (rr_frame("N0CALL", "N1CALL-5", nr=3),
     "PACCHETTO N.0002 DI 0003:   N0CALL   =>N1CALL-5  S   RR   #RX: 3",
     ax25_addresses("N1CALL-5", "N0CALL"), control_row(0x61), None, None, None, 0),
    (u_frame("N1CALL-5", "N0CALL", 0x2F),
     "PACCHETTO N.0003 DI 0003:   N1CALL-5 =>N0CALL    U SABM",
     ax25_addresses("N0CALL", "N1CALL-5"), control_row(0x2F), None, None, None, 0),
    (i_frame("N1CALL-5", "N0CALL", ns=2, nr=5, info=INFO_20),
     "PACCHETTO N.0004 DI 0007:   N1CALL-5 =>N0CALL    I   #TX: 2   #RX: 5",
     ax25_addresses("N0CALL", "N1CALL-5"), control_row(0xA4, 0xF0),
     " " * 30 + "CAMPO INFORMAZIONE:", 9, INFO_20, 2),
    (i_frame("N1CALL-5", "N0CALL", ns=0, nr=0, pid=0xFF, info=b"\xf0ok"),
     "PACCHETTO N.0005 DI 0007:   N1CALL-5 =>N0CALL    I   #TX: 0   #RX: 0",
     ax25_addresses("N0CALL", "N1CALL-5"), control_row(0x00, 0xFF),
     " " * 30 + "CAMPO INFORMAZIONE:", 9, b"\xf0ok", 1),
    (ui_frame("N2CALL", "APRS", info=b"!ten", via=VIA_8),
     "PACCHETTO N.0006 DI 0007:   N2CALL   =>APRS      U   UI",
     ax25_addresses("APRS", "N2CALL", VIA_8), control_row(0x03, 0xF0),
     " " * 30 + "CAMPO INFORMAZIONE:", 13, b"!ten", 1),
    (DAMAGED,
     "PACCHETTO N.0007 DI 0007:   N1CALL-5 =>N0CALL    campo indirizzo senza fine",
     ax25_addresses("N0CALL", "N1CALL-5")[:1] + [address("N1CALL-5")], None,
     " " * 30 + "BYTE DEL PACCHETTO:", 9, b"\x00" + DAMAGED_BODY, 1),
]


def viewer_faults(screen, case):
    """Every row of the viewer's screen that is not as the case says; [] when all are."""
    _, header, groups, control, label, info_row, info, bar_rows = case
    expected = {1: header, 25: LEGEND}
    lines = address_rows(groups)
    for index, line in enumerate(lines):
        expected[3 + index] = "CAMPO INDIRIZZO:    " + line if index == 0 else " " * 20 + line
    k = len(lines) - 1
    if control is not None:
        expected[5 + k] = control
    if label is not None:
        expected[7 + k] = label
        for r in range(bar_rows):
            part = info[r * 20:r * 20 + 20]
            expected[info_row + r] = (hexes(part)[:59].ljust(59) + BAR + "".join(shown_as(b) for b in part)).rstrip()
    faults = []
    for row in range(1, 26):
        want = expected.get(row, "")
        if row == 3 and not lines:
            want = "CAMPO INDIRIZZO:"
        got = screen.row(row).rstrip()
        if got != want:
            faults.append("row %d: %r, expected %r" % (row, got, want))
    return faults


def shows_case(case):
    return lambda screen: not viewer_faults(screen, case)


def bold_faults(session):
    bold = session.bold_cells()
    faults = []
    header = "".join("H" if b else "." for b in bold[0][:40])
    if header != "H" * 25 + "." * 15:
        faults.append("header video %s" % header)
    legend = "".join("H" if b else "." for b in bold[24][:78])
    if legend != LEGEND_BOLD:
        faults.append("legend video %s" % legend)
    labels = "".join("H" if b else "." for b in bold[2][:22])
    if labels != "H" * 16 + "." * 6:
        faults.append("address label video %s" % labels)
    return faults


def main_screen_back(screen):
    return not frame_faults(screen) and not menu_faults(screen, capture="ON ") and \
        all(not text.strip() for text in packet_window(screen))


def body(workdir):
    line = PtyLine()
    session = start_talvex(workdir, "viewer", line.path)
    session.keys("a")  # nothing captured: nothing happens
    session.keys("c")
    session.wait_for(lambda s: not menu_faults(s, capture="ON "), "capture on")
    for case in CASES[:3]:
        line.send(case[0])
    session.wait_for(lambda s: packet_window(s)[-1].strip().startswith("N1CALL-5"), "three packet lines")
    check(not frame_faults(session.capture()), "'a' with nothing captured changed the screen")

    session.keys("a")
    screen = session.wait_for(shows_case(CASES[0]), "the first frame as the example shows it")
    faults = bold_faults(session)
    check(not faults, "video: %s" % faults, screen)
    for key, index in (("Down", 1), ("Down", 2), ("Down", 2), ("Home", 0), ("End", 2), ("Up", 1),
                       ("x", 1), ("G", 0), ("P", 1)):
        session.keys(key)
        session.wait_for(shows_case(CASES[index]), "frame %d after %s" % (index + 1, key), timeout=3)

    session.keys("F5")
    session.wait_for(main_screen_back, "the main screen, renewed, after F5")
    for case in CASES[3:]:
        line.send(case[0])
    session.wait_for(lambda s: "N1CALL-5" in packet_window(s)[-1] or "APRS" in "".join(packet_window(s)),
                     "the new frames on the main screen")
    session.keys("a")
    first_of_seven = (CASES[0][0], CASES[0][1].replace("DI 0003", "DI 0007")) + CASES[0][2:]
    session.wait_for(shows_case(first_of_seven), "frame 1 of 7 after F5 and 'a' again")
    session.keys("End")
    for index in (6, 5, 4, 3):
        session.wait_for(shows_case(CASES[index]), "frame %d" % (index + 1), timeout=3)
        session.keys("Up")

    session.keys("F3")
    session.wait_for(main_screen_back, "the main screen after F3")
    session.keys("a")  # every copy released: nothing happens
    screen = session.capture()
    check(main_screen_back(screen), "'a' after F3 opened something", screen)
    check(session.exit_status() is None, "the program ended", screen)


run_test("Analysis viewer: header, addresses, fields, dumps and legend; keys; F5 keeps, F3 releases",
         body)
