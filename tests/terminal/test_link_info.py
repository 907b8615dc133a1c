"""A digit shows that link's senders and its path in the menu window; F5, '?' and 'c' bring the
menu back; a digit with no link behind it does nothing."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import i_frame
from tmuxlib import PtyLine, callsign_text, check, link_row, menu_faults, run_test, start_talvex

# Link 0 direct (3 frames from side A, 2 from side B), link 1 through three digipeaters,
# link 2 through one.
FRAMES = (
    [i_frame("N1CALL-5", "N0CALL", ns=n, nr=0) for n in range(3)]
    + [i_frame("N0CALL", "N1CALL-5", ns=n, nr=3) for n in range(2)]
    + [i_frame("N2CALL", "N3CALL", ns=0, nr=0, via=("RELAY1", "RELAY2-3", "RELAY3-11"))]
    + [i_frame("N4CALL-9", "N5CALL", ns=5, nr=0, via=("RELAY4",))]
)

# Per digit, the menu window's rows 1 to 7 (screen rows 17 to 23, columns 37 to 79).
MENU_WINDOW_OF = {
    "0": ["",
          "         %s ha inviato   3 I" % callsign_text("N1CALL-5"),
          "         %s ha inviato   2 I" % callsign_text("N0CALL"),
          "        connessione: diretta",
          "", "",
          "            Battere F5 per il menu"],
    "1": ["",
          "         %s ha inviato   1 I" % callsign_text("N2CALL"),
          "         %s ha inviato   0 I" % callsign_text("N3CALL"),
          "        connessione: via %s" % callsign_text("RELAY1"),
          "   " + " %s %s" % (callsign_text("RELAY2-3"), callsign_text("RELAY3-11")),
          "",
          "            Battere F5 per il menu"],
    "2": ["",
          "         %s ha inviato   1 I" % callsign_text("N4CALL-9"),
          "         %s ha inviato   0 I" % callsign_text("N5CALL"),
          "        connessione: via %s" % callsign_text("RELAY4"),
          "", "",
          "            Battere F5 per il menu"],
}


def menu_window(screen):
    return [screen.at(37, row, 43).rstrip() for row in range(17, 24)]


def shows_info(digit):
    wanted = [text.rstrip() for text in MENU_WINDOW_OF[digit]]
    return lambda screen: menu_window(screen) == wanted


def body(workdir):
    line = PtyLine()
    session = start_talvex(workdir, "info", line.path)
    for frame in FRAMES:
        line.send(frame)
    session.wait_for(lambda s: link_row(s, 2)["number"] == "2:", "three link rows")

    for digit in ("0", "1", "2", "0"):
        session.keys(digit)
        screen = session.wait_for(shows_info(digit), "the information of link %s" % digit, timeout=3)
        check(link_row(screen, 0)["pair"].startswith(callsign_text("N1CALL-5")),
              "the link table changed under the information", screen)

    # A digit with no link behind it and capitals change nothing; typed in one burst, the
    # last key of the burst still answers.
    session.keys("0")
    session.wait_for(shows_info("0"), "link 0 again")
    session.type_text("7CSE1")
    screen = session.wait_for(shows_info("1"), "link 1 after the burst of keys 7 C S E 1", timeout=3)

    for key, state in (("F5", "OFF"), ("c", "ON "), ("?", "ON "), ("c", "OFF")):
        session.keys("1")
        session.wait_for(shows_info("1"), "link 1 before %s" % key)
        session.keys(key)
        screen = session.wait_for(lambda s: not menu_faults(s, capture=state),
                                  "the menu after %s with capture %r" % (key, state))
    check(session.exit_status() is None, "the program ended", screen)


run_test("Link information: senders, direct or via digipeaters; F5, '?' and 'c' restore the menu",
         body)
