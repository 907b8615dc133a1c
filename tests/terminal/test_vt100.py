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
                     menu_faults, packet_text, packet_window, pair_text, run_test, start_talvex,
                     wait_until)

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
    # The screen as it must stand once every frame is shown, the clock included; it is waited
    # for whole, as the terminal may take an update in more than one read.
    last = [None]

    def screen_faults():
        screen = last[0] = session.capture()
        faults = frame_faults(screen) + heading_faults(screen) + menu_faults(screen) + clock_faults(screen)
        if "$<" in "".join(screen.lines):
            faults.append("padding shown as text")
        first = link_row(screen, 0)
        if (first["pair"], first["i_frames"], first["collisions"]) != (
                pair_text("N0CALL", "N1CALL-5"), "003", "001"):
            faults.append("link 0 shows %r" % first)
        if link_row(screen, 1)["protocol"] != "NETROM":
            faults.append("link 1 shows %r" % link_row(screen, 1))
        if [row.rstrip() for row in packet_window(screen)] != [text.rstrip() for _, text in TRAFFIC[-5:]]:
            faults.append("the packet window is wrong")
        return faults

    wait_until(lambda: not screen_faults())
    faults = screen_faults()
    check(not faults, "the main screen is not whole: %s" % faults[:6], last[0])
    bold = session.bold_cells()
    check(all(bold[1][13:17]) and all(bold[24][74:79]),
          "the headings or the clock are not in high video")
    check(not any(bold[16][42:61]), "the menu is in high video")
    check(session.exit_status() is None, "the program ended", last[0])


run_test("VT100: padding never reaches the screen, and the main screen stays whole", body)
