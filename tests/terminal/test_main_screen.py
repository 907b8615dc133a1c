"""The main screen shows its frame, headings, link rows, packet lines, menu, date and clock,
in a UTF-8 locale and in the C locale alike."""

import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import PID_NETROM, address, i_frame, kiss, rr_frame, u_frame, ui_frame
from tmuxlib import (Failure, PtyLine, check, clock_faults, frame_faults, heading_faults, link_row,
                     menu_faults, packet_text, packet_window, pair_text, run_test, start_talvex)

LOCALES = (
    ("UTF-8 locale", {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}),
    ("C locale", {"LANG": "C", "LC_ALL": "C"}),
)

# Frames in the order sent, and the packet-window row each leaves (screen column 2 on).
TRAFFIC = (
    (i_frame("N0CALL", "N1CALL-5", ns=3, nr=1), packet_text("N0CALL", "N1CALL-5", "I", "     3 1")),
    (i_frame("N1CALL-5", "N0CALL", ns=0, nr=4), packet_text("N1CALL-5", "N0CALL", "I", "     0 4")),
    (rr_frame("N0CALL", "N1CALL-5", nr=1), packet_text("N0CALL", "N1CALL-5", "S", "  RR   1")),
    (i_frame("N2CALL", "N3CALL-12", ns=0, nr=0, pid=PID_NETROM),
     packet_text("N2CALL", "N3CALL-12", "I", "     0 0")),
    (ui_frame("N4CALL", "APRS", via=("WIDE1-1",)), packet_text("N4CALL", "APRS", "U", "  UI")),
    (i_frame("N0CALL", "N1CALL-5", ns=3, nr=1), packet_text("N0CALL", "N1CALL-5", "I", "     3 1")),
    (u_frame("N3CALL-12", "N2CALL", 0x43), packet_text("N3CALL-12", "N2CALL", "U", "DISC")),
    # A source whose characters are control codes (ESC, BEL, BS, LF, CR, DEL): shown as the PC's
    # glyphs, never sent to the terminal as controls.
    (kiss(address("APRS", high_bit=True) + bytes(c << 1 for c in b"\x1b\x07\x08\x0a\x0d\x7f")
          + bytes([0x61, 0x03, 0xF0]) + b"odd"),
     " \u2190\u2022\u25d8\u25d9\u266a\u2302   ->APRS       U   UI"),
)


QUIET_LOAD = "Canale: 0% occupato  0 pkt/min  0 stazioni  0 ripetizioni/min"


def near_now(text):
    """hh:mm of the host clock within a minute either side."""
    return text in [time.strftime("%H:%M", time.localtime(time.time() + d)) for d in (-60, 0, 60)]


def check_empty_screen(screen, locale):
    faults = frame_faults(screen) + heading_faults(screen) + menu_faults(screen)
    check(not faults, "%s: the empty main screen is wrong at %s" % (locale, faults[:6]), screen)
    for row in range(3, 15):
        check(screen.at(2, row, 78).strip() == "",
              "%s: row %d of the empty link table is not blank" % (locale, row), screen)
    check(screen.at(2, 15, 78).rstrip() == QUIET_LOAD,
          "%s: row 15 of a quiet channel shows %r" % (locale, screen.at(2, 15, 78).rstrip()), screen)
    check(all(line.strip() == "" for line in packet_window(screen)),
          "%s: the packet window is not empty before any frame" % locale, screen)


def check_headings_bold(session, locale):
    bold = session.bold_cells()
    for column, text in ((14, "LINK"), (30, "PROTOC."), (73, "FINE")):
        check(all(bold[1][column - 1:column - 1 + len(text)]),
              "%s: heading %r is not in high video" % (locale, text))
    check(all(bold[24][1:11]) and all(bold[24][74:79]),
          "%s: the date and the clock are not in high video" % locale)
    check(not any(bold[16][42:61]), "%s: the menu is in high video" % locale)


def check_traffic_screen(screen, locale):
    faults = frame_faults(screen) + heading_faults(screen) + menu_faults(screen) + clock_faults(screen)
    check(not faults, "%s: after traffic the screen is wrong at %s" % (locale, faults[:6]), screen)

    first = link_row(screen, 0)
    expected_first = {"number": "0:", "pair": pair_text("N0CALL", "N1CALL-5"), "protocol": " AX-25",
                      "i_frames": "003", "collisions": "001", "end": "     "}
    second = link_row(screen, 1)
    expected_second = {"number": "1:", "pair": pair_text("N2CALL", "N3CALL-12"),
                       "protocol": "NETROM", "i_frames": "001", "collisions": "000"}
    for got, expected, name in ((first, expected_first, "active link 0"),
                                (second, expected_second, "closed link 1")):
        wrong = {k: got[k] for k, v in expected.items() if got[k] != v}
        check(not wrong, "%s: row of %s shows %s, expected %s" % (
            locale, name, wrong, {k: expected[k] for k in wrong}), screen)
    check(near_now(first["start"]), "%s: link 0 start time %r" % (locale, first["start"]), screen)
    check(near_now(second["end"]), "%s: closed link 1 shows no end time (%r)" % (locale, second["end"]),
          screen)
    check(screen.at(2, 6, 78).strip() == "", "%s: a third link row appeared" % locale, screen)

    expected_window = [text.ljust(34) for _, text in TRAFFIC[-5:]]
    got_window = packet_window(screen)
    check(got_window == expected_window,
          "%s: packet window (newest at the bottom) shows\n%s\nexpected\n%s" % (
              locale, "\n".join(got_window), "\n".join(expected_window)), screen)


def body(workdir):
    for index, (locale, env) in enumerate(LOCALES):
        line = PtyLine()
        session = start_talvex(workdir, "main%d" % index, line.path, env=env)
        screen = session.wait_for(lambda s: s.at(2, 25, 10).strip() != "", "%s: the date" % locale)
        check_empty_screen(screen, locale)
        check_headings_bold(session, locale)
        for frame, _ in TRAFFIC:
            line.send(frame)
        last = TRAFFIC[-1][1].ljust(34)
        screen = session.wait_for(lambda s: packet_window(s)[-1] == last and
                                  link_row(s, 1)["end"].strip() != "",
                                  "%s: the last frame's line on row 22" % locale)
        check_traffic_screen(screen, locale)
        # The channel's load: every frame sent is in the minute, the next second at the latest.
        session.wait_for(lambda s: s.at(2, 15, 78).startswith("Canale: ") and
                         " %d pkt/min " % len(TRAFFIC) in s.at(2, 15, 78),
                         "%s: row 15 counting the %d frames" % (locale, len(TRAFFIC)))
        if session.exit_status() is not None:
            raise Failure("%s: the program ended by itself" % locale)
        session.close()
        line.close()


run_test("Main screen: frame, headings, link rows, packet lines, menu, date and clock "
         "(UTF-8 and C locales)", body)
