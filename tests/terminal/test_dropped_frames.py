"""On leaving, when frames were dropped as damaged, one line after the terminal
is given back says how many and why; runs of FEND between frames (a quiet line)
are no damage; without damaged frames nothing is said."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import ax25_frame, i_frame, kiss, u_control  # noqa: E402
from tmuxlib import PtyLine, check, packet_text, packet_window, run_test, start_talvex  # noqa: E402

SUMMARY = ("talvex: 3 frame scartati perche' danneggiati: 2 troppo corti, 1 non di dati (comando KISS) "
           "(controllare la velocita' della linea e il KISS mode del TNC)")


def leave(session):
    for key in ("e", "s", "k"):
        session.keys(key)
    status = session.wait_exit()
    return status, session.capture()


def body(workdir):
    for name, damaged, said in (("damaged", True, SUMMARY), ("clean", False, None)):
        folder = os.path.join(workdir, name)
        os.mkdir(folder)
        line = PtyLine()
        session = start_talvex(folder, name, line.path)
        line.send(b"\xc0" * 30)  # a quiet line's FEND fill
        if damaged:
            line.send(b"\xc0\x00\x01\xc0" + b"\xc0\x00\x9c\x62\x86\xc0")  # two too short
            line.send(kiss(ax25_frame("N0CALL", "N1CALL", u_control("UI"), 0xF0), command=0x06))  # TNC parameter
        line.send(i_frame("N0CALL", "N1CALL-5", 0, 0))
        session.wait_for(lambda s: packet_window(s)[-1].rstrip() == packet_text("N0CALL", "N1CALL-5", "I",
                                                                                "     0 0").rstrip(), "the frame")
        status, screen = leave(session)
        check(status == 0, "%s: exit status %s" % (name, status), screen)
        check(not screen.contains("┌"), "%s: the main screen was left on the terminal" % name, screen)
        if said:
            check(screen.says(said), "%s: the line about the dropped frames is not there" % name, screen)
        else:
            check(not screen.contains("scartati"), "%s: dropped frames said for a clean channel" % name, screen)
        session.close()
        line.close()


run_test("Leaving: the damaged frames are counted in one line after the screen is gone", body)
