"""Every frame between two FENDs is read over a real pty: a FEND shared by two frames, and
runs of one to nine FENDs between them; bytes before the first FEND are dropped."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import FEND, ui_frame
from tmuxlib import PtyLine, check, packet_text, packet_window, run_test, start_talvex


def body_of(frame):
    """The command byte and the frame, without the FENDs around them."""
    return frame.strip(bytes([FEND]))


def batch(sources, first_run):
    """The frames one after another, the n-th behind a run of first_run + n FENDs."""
    stream = b""
    for n, source in enumerate(sources):
        stream += bytes([FEND]) * (first_run + n) + body_of(ui_frame(source, "BEACON"))
    return stream + bytes([FEND])


def expect_window(session, sources, what):
    wanted = [packet_text(source, "BEACON", "U", "  UI").rstrip() for source in sources]
    session.wait_for(lambda s: [line.rstrip() for line in packet_window(s)] == wanted, what)


def body(workdir):
    line = PtyLine()
    session = start_talvex(workdir, "fends", line.path)
    first = ["N%dAAA" % n for n in range(1, 6)]
    line.send(b"TNC sign-on noise " + batch(first, 1))
    expect_window(session, first, "the five frames behind runs of 1 to 5 FENDs")
    second = ["N%dBBB" % n for n in range(6, 10)]
    line.send(batch(second, 6))
    shared = bytes([FEND]) + body_of(ui_frame("N1SHA", "BEACON")) + bytes([FEND]) + \
        body_of(ui_frame("N2SHA", "BEACON")) + bytes([FEND])
    line.send(shared)
    expect_window(session, second[1:] + ["N1SHA", "N2SHA"],
                  "the frames behind runs of 6 to 9 FENDs, then two sharing one FEND")
    check(session.exit_status() is None, "the program ended")
    session.close()
    line.close()


run_test("FENDs: every frame between two of them, whatever the run of FENDs", body)
