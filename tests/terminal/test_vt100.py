"""On a VT100 (a serial console, `screen /dev/ttyUSB0`), whose terminfo strings carry padding
(`$<5>` after every cursor move), the main screen stays whole while frames arrive: the padding
becomes delay bytes or nothing, never text on the screen, and the top border never scrolls away."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import PID_NETROM, i_frame, rr_frame, ui_frame
from tmuxlib import (PtyLine, Skip, check, clock_faults, frame_faults, heading_faults, link_row,
                     menu_faults, packet_text, packet_window, pair_text, run_test, start_talvex)

# Frames that change link rows, the packet window and high-video fields, and the packet-window
# row each leaves.
TRAFFIC = (
    (i_frame("N0CALL", "N1CALL-5", ns=0, nr=0), packet_text("N0CALL", "N1CALL-5", "I", "     0 0")),
    (i_frame("N2CALL", "N3CALL-12", ns=0, nr=0, pid=PID_NETROM),
     packet_text("N2CALL", "N3CALL-12", "I", "     0 0")),
    (rr_frame("N1CALL-5", "N0CALL", nr=1), packet_text("N1CALL-5", "N0CALL", "S", "  RR   1")),
    (ui_frame("N4CALL", "APRS"), packet_text("N4CALL", "APRS", "U", "  UI")),
    (i_frame("N0CALL", "N1CALL-5", ns=1, nr=0), packet_text("N0CALL", "N1CALL-5", "I", "     1 0")),
    (i_frame("N0CALL", "N1CALL-5", ns=1, nr=0), packet_text("N0CALL", "N1CALL-5", "I", "     1 0")),
)


def has_vt100_entry():
    return any(os.path.exists(os.path.join(folder, "v", "vt100"))
               for folder in ("/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"))


def body(workdir):
    if not has_vt100_entry():
        raise Skip("no vt100 entry in terminfo")
    line = PtyLine()
    session = start_talvex(workdir, "vt100", line.path, env={"TERM": "vt100"})
    for frame, text in TRAFFIC:
        line.send(frame)
        session.wait_for(lambda s: packet_window(s)[-1].rstrip() == text.rstrip(),
                         "the packet line %r" % text.strip())
    screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "003" and
                              link_row(s, 0)["collisions"] == "001" and
                              not clock_faults(s), "the link rows up to date")

    check("$<" not in "".join(screen.lines), "padding shown as text", screen)
    faults = frame_faults(screen) + heading_faults(screen) + menu_faults(screen)
    check(not faults, "the main screen is not whole at %s" % faults[:6], screen)
    check(link_row(screen, 0)["pair"] == pair_text("N0CALL", "N1CALL-5"), "link 0 is wrong", screen)
    check(link_row(screen, 1)["protocol"] == "NETROM", "link 1 is wrong", screen)
    expected = [text.rstrip() for _, text in TRAFFIC[-5:]]
    check([row.rstrip() for row in packet_window(screen)] == expected, "the packet window is wrong",
          screen)
    bold = session.bold_cells()
    check(all(bold[1][13:17]) and all(bold[24][74:79]),
          "the headings or the clock are not in high video")
    check(not any(bold[16][42:61]), "the menu is in high video")
    check(session.exit_status() is None, "the program ended", screen)


run_test("VT100: padding never reaches the screen, and the main screen stays whole", body)
