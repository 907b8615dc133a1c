"""A TNC line that goes away does not end the monitor: row 25 says so between the date and the
clock, a TCP line is connected again and frames flow once more; a replayed file that ends leaves
the monitor running."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import i_frame, ui_frame
from tmuxlib import (KissServer, PtyLine, check, file_read_to_its_end, menu_faults, packet_text, packet_window,
                     run_test, start_talvex, wait_in_its_wait, wait_until)

LINE_GONE = "Linea col TNC interrotta: attendo che torni..."


def gone_shown(screen):
    """True when row 25 shows the line-gone text between the date and the clock, both still there."""
    found = screen.find(LINE_GONE)
    return (found is not None and found[1] == 25 and found[0] > 11 and
            found[0] + len(LINE_GONE) <= 75 and screen.at(2, 25, 10).strip() != "" and
            screen.at(75, 25, 5).strip() != "")


def gone_cleared(screen):
    return not screen.contains(LINE_GONE) and screen.at(2, 25, 10).strip() != ""


def last_packet(source, destination, ns):
    expected = packet_text(source, destination, "I", "     %d 0" % ns)
    return lambda screen: packet_window(screen)[-1].rstrip() == expected


def keys_still_answer(session, what):
    session.keys("c")
    session.wait_for(lambda s: not menu_faults(s, capture="ON "), "%s: 'c' answered" % what)
    session.keys("c")
    session.wait_for(lambda s: not menu_faults(s, capture="OFF"), "%s: 'c' answered again" % what)
    check(session.exit_status() is None, "%s: the program ended" % what, session.capture())


def pty_unplugged(workdir):
    line = PtyLine()
    session = start_talvex(workdir, "ptygone", line.path)
    line.send(i_frame("N0CALL", "N1CALL", ns=0, nr=0))
    session.wait_for(last_packet("N0CALL", "N1CALL", 0), "pty: the first frame")
    check(not session.capture().contains(LINE_GONE), "pty: the line-gone text with the line up")
    line.close()
    session.wait_for(gone_shown, "pty: the line-gone text on row 25 between the date and the clock")
    keys_still_answer(session, "pty gone")
    session.close()


def tcp_peer_lost_and_back(workdir):
    server = KissServer()
    session = start_talvex(workdir, "tcpgone", server.address)
    server.accept()
    for turn in range(3):
        server.send(i_frame("N0CALL", "N1CALL", ns=turn, nr=0))
        session.wait_for(last_packet("N0CALL", "N1CALL", turn), "tcp: frame %d flows" % turn)
        check(gone_cleared(session.capture()), "tcp: the line-gone text while connected")
        server.drop_client()
        session.wait_for(gone_shown, "tcp: the line-gone text after the peer closed (turn %d)" % turn)
        if turn == 0:
            keys_still_answer(session, "tcp gone")
        server.accept(timeout=15)
        session.wait_for(gone_cleared, "tcp: the line-gone text cleared once connected again")
    server.send(i_frame("N0CALL", "N1CALL", ns=3, nr=0))
    session.wait_for(last_packet("N0CALL", "N1CALL", 3), "tcp: frames flow after the last reconnection")
    server.close()
    session.close()


def replay_ends(workdir):
    path = os.path.join(workdir, "channel.kiss")
    frames = [i_frame("N0CALL", "N1CALL", ns=n, nr=0) for n in range(3)]
    with open(path, "wb") as out:
        out.write(ui_frame("N9CALL", "APRS") + b"".join(frames))
    session = start_talvex(workdir, "replay", path, extra_args=("-s", "9600"))
    session.wait_for(last_packet("N0CALL", "N1CALL", 2), "file: the last recorded frame")
    pid = session.program_pid()
    check(wait_until(lambda: file_read_to_its_end(pid, path)), "file: not read to its end")
    wait_in_its_wait(pid, "file read to its end")
    keys_still_answer(session, "file ended")
    session.close()


def body(workdir):
    pty_unplugged(workdir)
    tcp_peer_lost_and_back(workdir)
    replay_ends(workdir)


run_test("Line gone: row 25 says so and the monitor runs on; TCP reconnects and frames flow; "
         "a replayed file that ends leaves the monitor up", body)
