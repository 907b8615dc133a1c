"""Where the monitor hears both a station and its digipeater, each frame's copy is shown in the
packet window but counted once; a frame sent again is still a collision; a station sending to
itself through a digipeater counts each frame once, on its first side."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import PID_NO_LAYER3, ax25_frame, i_control, kiss
from tmuxlib import PtyLine, check, link_row, packet_text, packet_window, run_test, start_talvex


def heard_twice(source, dest, ns):
    """The frame as the station sent it, then as the digipeater repeated it (H bit set)."""
    return b"".join(kiss(ax25_frame(source, dest, i_control(ns, 0), PID_NO_LAYER3, b"text",
                                    via=("IR0DIG",), repeated=repeated)) for repeated in (0, 1))


def body(workdir):
    line = PtyLine()
    session = start_talvex(workdir, "digi", line.path)
    for ns in range(4):
        line.send(heard_twice("IW0ABC", "IR0BBS", ns))
    last = packet_text("IW0ABC", "IR0BBS", "I", "     3 0").ljust(34)
    screen = session.wait_for(lambda s: packet_window(s)[-2:] == [last, last], "both copies of N(S) 3")
    row = link_row(screen, 0)
    check((row["i_frames"], row["collisions"]) == ("004", "000"),
          "four frames heard twice show #FRAME I %s, #COLL. %s" % (row["i_frames"], row["collisions"]), screen)

    line.send(heard_twice("IW0ABC", "IR0BBS", 3))  # sent again: a collision, its copy counts nothing
    screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "005", "the frame sent again")
    check(link_row(screen, 0)["collisions"] == "001", "the frame sent again is no collision", screen)

    for ns in range(3):
        line.send(kiss(ax25_frame("IW0ABC", "IW0ABC", i_control(ns, 0), PID_NO_LAYER3, b"test",
                                  via=("IR0DIG",))))
    screen = session.wait_for(lambda s: link_row(s, 1)["i_frames"] == "003", "the self link's three frames")
    check(link_row(screen, 1)["collisions"] == "000", "the self link counts collisions", screen)
    session.keys("1")
    screen = session.wait_text("ha inviato")
    sides = [screen.at(46, row, 24) for row in (18, 19)]
    check(sides == ["IW0ABC    ha inviato   3", "IW0ABC    ha inviato   0"],
          "link information shows %s" % sides, screen)
    check(session.exit_status() is None, "the program ended", screen)
    session.close()
    line.close()


run_test("Digipeated copies are shown but counted once; a station sending to itself counts once", body)
