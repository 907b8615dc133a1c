"""A control field that no AX.25 version defines ends the program with status 1 (an abnormal end, as a service sees it) and leaves the
decoding-error screen on the terminal; the AX.25 2.2 frames (SABME, XID, TEST, SREJ) do not."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import ax25_frame, i_frame, kiss, u_frame
from tmuxlib import PtyLine, check, packet_text, packet_window, run_test, start_talvex

ERROR_LINES = (  # (rows below the first line, text at column 1)
    (0, "ERRORI DI DECODIFICA..."),
    (2, "Programma terminato in modo anomalo."),
    (4, "Probabilmente il TNC non e' in KISS mode (o comunque"),
    (5, "Qualche suo parametro e' male impostato),"),
    (6, "oppure la Tbaud TNC - Computer e' troppo elevata."),
    (7, "Controllare."),
)

# Frames of AX.25 2.2 that are traffic like any other, and the packet line each leaves.
VERSION_2_2 = (
    (u_frame("N0CALL", "N1CALL-5", 0x6F), packet_text("N0CALL", "N1CALL-5", "U", "SABME")),
    (u_frame("N1CALL-5", "N0CALL", 0xAF), packet_text("N1CALL-5", "N0CALL", "U", " XID")),
    (u_frame("N0CALL", "N1CALL-5", 0xF3), packet_text("N0CALL", "N1CALL-5", "U", "TEST")),
    # After the SABME the pair's S frames carry two control bytes: SREJ, then N(R) 2 in the second.
    (kiss(ax25_frame("N0CALL", "N1CALL-5", 0x0D, pid=2 << 1)),
     packet_text("N0CALL", "N1CALL-5", "S", "SREJ   2")),
)

UNDEFINED_CONTROLS = (0x27, 0xC3)


def error_faults(screen):
    first = screen.find(ERROR_LINES[0][1])
    if first is None or first[0] != 1:
        return ["no %r at column 1" % ERROR_LINES[0][1]]
    row = first[1]
    return ["row %d: %r" % (row + offset, text) for offset, text in ERROR_LINES
            if not screen.has(1, row + offset, text)]


def body(workdir):
    for control in UNDEFINED_CONTROLS:
        case = "control 0x%02X" % control
        line = PtyLine()
        session = start_talvex(workdir, "decode%02x" % control, line.path)
        line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
        for frame, _ in VERSION_2_2:
            line.send(frame)
        expected = [text.ljust(34) for _, text in VERSION_2_2]
        screen = session.wait_for(lambda s: packet_window(s)[1:] == expected,
                                  "%s: the AX.25 2.2 frames in the packet window" % case)
        check(session.exit_status() is None, "%s: an AX.25 2.2 frame ended the program" % case, screen)

        line.send(kiss(ax25_frame("N2CALL", "N3CALL", control)))
        status = session.wait_exit()
        check(status == 1, "%s: exit status %s, expected 1" % (case, status), session.capture())
        screen = session.capture()
        faults = error_faults(screen)
        check(not faults, "%s: after the end the terminal lacks %s" % (case, faults), screen)
        check(not screen.contains("Lascio"), "%s: the KISS question was asked" % case, screen)
        check(line.read(timeout=0.3) == b"", "%s: bytes were sent to the TNC" % case)
        session.close()
        line.close()


run_test("Decoding error: an undefined control field ends with status 1 and leaves the error "
         "screen; AX.25 2.2 frames are traffic", body)
