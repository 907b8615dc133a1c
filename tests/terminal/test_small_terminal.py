"""A terminal smaller than 80x25 gets a one-line request to enlarge it; back at 80x25 the screen
returns, with the frames heard meanwhile."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import i_frame
from tmuxlib import (PtyLine, check, clock_faults, frame_faults, link_row, menu_faults, packet_text,
                     packet_window, run_test, start_talvex)

# Sizes that are too small in one direction or both.
SMALL_SIZES = ((60, 20), (79, 25), (80, 24))


def enlarge_request(screen):
    """The one text line shown when the terminal is too small, or None when it is not alone."""
    texts = [line.strip() for line in screen.lines if line.strip()]
    if len(texts) != 1 or "80x25" not in texts[0]:
        return None
    return texts[0]


def body(workdir):
    line = PtyLine()
    session = start_talvex(workdir, "small", line.path)
    line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
    session.wait_for(lambda s: link_row(s, 0)["number"] == "0:", "the first link row")

    for ns, (width, height) in enumerate(SMALL_SIZES, start=1):
        session.resize(width, height)
        screen = session.wait_for(lambda s: enlarge_request(s) is not None,
                                  "a lone request to enlarge at %dx%d" % (width, height))
        text = enlarge_request(screen)
        check(screen.find(text)[1] == 1, "the request is not on the first row", screen)
        check(len(text) <= width, "the request is wider than the terminal", screen)

        line.send(i_frame("N0CALL", "N1CALL-5", ns=ns, nr=0))  # heard while the screen is away
        session.resize(80, 25)
        expected = packet_text("N0CALL", "N1CALL-5", "I", "     %d 0" % ns)
        # The screen comes back as one update, which the terminal may take in more than one
        # read: the whole of it, the date and the clock on the last row included, is waited for.
        screen = session.wait_for(lambda s: not frame_faults(s) and not menu_faults(s) and
                                  packet_window(s)[-1].rstrip() == expected and
                                  not clock_faults(s),
                                  "the main screen, date and clock included, back at 80x25 after "
                                  "%dx%d" % (width, height))
        check(link_row(screen, 0)["i_frames"] == "%03d" % (ns + 1), "the link row is not up to date",
              screen)
    check(session.exit_status() is None, "the program ended", screen)


run_test("Small terminal: a one-line request to enlarge, and the screen returns at 80x25", body)
