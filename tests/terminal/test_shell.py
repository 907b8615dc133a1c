"""'d' runs $SHELL in the terminal and `exit` brings the same main screen back, with the frames
heard meanwhile; a $SHELL that cannot be started is named, and only F1 goes back."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import i_frame
from tmuxlib import (PtyLine, Session, check, link_row, main_screen_up, packet_text, packet_window, read_file,
                     run_test, start_talvex, talvex_binary)
import signal
import struct

BANNER = "Batti <exit> per tornare a TALVEX"


def without_clock(screen):
    """The screen's rows, the clock's five cells and the channel's load on row 15 left out
    (the minute may turn meanwhile, and the load moves on with it)."""
    lines = list(screen.lines)
    lines[24] = lines[24][:74] + lines[24][79:]
    lines[14] = ""
    return lines


def same_screen(before):
    return lambda screen: without_clock(screen) == without_clock(before)


def round_trip(session, line):
    before = session.capture()
    session.keys("d")
    screen = session.wait_text(BANNER)
    check(not screen.contains("connessione: diretta"), "the main screen stayed up under the shell", screen)
    session.type_text("echo shell-$((6*7))")
    session.keys("Enter")
    session.wait_text("shell-42")

    # A frame heard while the shell runs waits in the ring and is shown once back.
    line.send(i_frame("N2CALL", "N0CALL", ns=1, nr=0))
    session.type_text("exit")
    session.keys("Enter")
    heard = packet_text("N2CALL", "N0CALL", "I", "     1 0")
    screen = session.wait_for(lambda s: s.has(1, 1, "┌") and packet_window(s)[-1].rstrip() == heard,
                              "the main screen with the frame heard during the shell")
    check(not screen.contains(BANNER) and not screen.contains("shell-42"),
          "the shell's text stayed on the main screen", screen)
    expected = list(without_clock(before))
    got = without_clock(screen)
    # Everything but the new link row and the packet window (columns 2 to 35 of rows 18 to 22)
    # is as it was, the link information in the menu window included.
    for row in range(1, 26):
        if row == 5:
            continue
        first = 35 if 18 <= row <= 22 else 0
        check(got[row - 1][first:] == expected[row - 1][first:],
              "row %d changed across the shell:\n%r\nwas\n%r" % (row, got[row - 1], expected[row - 1]),
              screen)
    check(packet_window(screen)[:4] == packet_window(before)[1:],
          "the packet window did not scroll by one line", screen)
    check(link_row(screen, 1)["pair"].startswith("N2CALL"), "no link row for the frame heard", screen)
    check(session.exit_status() is None, "the program ended with the shell", screen)


def missing_shell(session):
    before = session.capture()
    session.keys("d")
    screen = session.wait_text("/nonexistent/shell non trovato.")
    check(screen.find("/nonexistent/shell non trovato.")[0] == 1 and
          screen.find("Premere F1 per proseguire") is not None and
          screen.find("Premere F1 per proseguire")[0] == 1,
          "the not-found message does not stand in lines from column 1", screen)
    for key in ("x", "Enter", "F2"):
        count = sum(line.count("non trovato.") for line in screen.lines)
        session.keys(key)
        screen = session.wait_for(lambda s: sum(l.count("non trovato.") for l in s.lines) > count,
                                  "the message once more after %s" % key)
    session.keys("F1")
    screen = session.wait_for(same_screen(before), "the main screen back after F1")
    check(session.exit_status() is None, "the program ended", screen)


def pcap_records(path):
    """How many records a classic pcap file holds."""
    with open(path, "rb") as f:
        data = f.read()
    count, at = 0, 24
    while at + 16 <= len(data):
        at += 16 + struct.unpack_from("<I", data, at + 8)[0]
        count += 1
    return count


def hang_up_during_the_shell(workdir):
    """The shell has the terminal for its errors too; closing the terminal window while it runs
    keeps every frame heard meanwhile: in log.pkt and in the -w recording."""
    folder = os.path.join(workdir, "hangup")
    os.mkdir(folder)
    line = PtyLine()
    session = Session(folder, "hangup")
    recording = os.path.join(folder, "channel.pcap")
    command = "exec %s -h -p %s/ -d %s -w %s 2> %s/errors.txt" % (talvex_binary(), folder, line.path, recording,
                                                                 folder)
    session.start(["sh", "-c", command], env={"SHELL": "/bin/sh", "ENV": None, "PS1": "$ "}, cwd=folder)
    session.wait_for(main_screen_up, "the main screen")
    line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
    session.wait_for(lambda s: link_row(s, 0)["number"] == "0:", "the first link row")
    session.keys("d")
    session.wait_text(BANNER)
    session.type_text("echo to-stderr-$((6*7)) >&2")
    session.keys("Enter")
    session.wait_text("to-stderr-42")
    for n in range(50):
        line.send(i_frame("N2CALL", "N0CALL", ns=n % 8, nr=0))
    line.wait_read()  # the frames are read while the shell runs
    os.kill(session.program_pid(), signal.SIGHUP)
    status = session.wait_exit()
    check(status == 0, "a hang-up during the shell: exit status %s, expected 0" % status, session.capture())
    logged = read_file(os.path.join(folder, "log.pkt"))
    check("N2CALL" in logged and "N0CALL" in logged, "log.pkt lacks the links:\n%s" % logged)
    check(pcap_records(recording) == 51, "the recording holds %d frames, not 51" % pcap_records(recording))
    session.close()
    line.close()


def body(workdir):
    hang_up_during_the_shell(workdir)
    line = PtyLine()
    session = start_talvex(workdir, "shell", line.path, env={"SHELL": "/bin/sh", "ENV": None, "PS1": "$ "})
    line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
    session.wait_for(lambda s: link_row(s, 0)["number"] == "0:", "the first link row")
    session.keys("0")
    session.wait_text("connessione: diretta")  # the shell brings the link information back too
    round_trip(session, line)
    session.close()

    session = start_talvex(workdir, "noshell", line.path, env={"SHELL": "/nonexistent/shell"})
    line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
    session.wait_for(lambda s: link_row(s, 0)["number"] == "0:", "the first link row")
    missing_shell(session)
    line.close()


run_test("DOS shell: $SHELL runs with the terminal for its errors too and `exit` restores the same screen; "
         "a hang-up meanwhile keeps every frame heard; a missing shell is named and F1 returns", body)
