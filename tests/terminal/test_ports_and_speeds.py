"""Today's TNCs: -k keeps the frames of one KISS port of a multi-port TNC; -s sets the faster
speeds on the line, and a speed the line cannot be set to means 1200, said on row 25 for a few
seconds; a FIFO fed by socat is read as a stream, across writers that come and go."""

import os
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import ax25_frame, kiss
from tmuxlib import (KissServer, PtyLine, Skip, check, link_row, packet_text, packet_window, run_test,
                     start_talvex, wait_until)

NOTICE = "Velocita' 14400 non valida: uso 1200"
NOTICE_SECONDS = 5


def notice_on_row_25(screen):
    found = screen.find(NOTICE)
    return found is not None and found[1] == 25 and screen.at(75, 25, 5).strip() != ""


def port_frame(source, port):
    return kiss(ax25_frame(source, "N1CALL", 0x03, 0xF0, b"port %d" % port), command=port << 4)


def one_port_and_a_speed_not_accepted(workdir):
    line = PtyLine()
    session = start_talvex(workdir, "port", line.path, extra_args=["-k", "3", "-s", "14400"])
    started = time.monotonic()
    screen = session.wait_for(notice_on_row_25, "the speed notice on row 25")
    speed = termios.tcgetattr(line.slave)[4]
    check(speed == termios.B1200, "the line is at speed code %d, expected 1200 baud" % speed, screen)
    for port, source in ((0, "PORT0"), (3, "PORT3"), (1, "PORT1"), (15, "PORT15")):
        line.send(port_frame(source, port))
    line.send(port_frame("LAST3", 3))
    expected = [packet_text("PORT3", "N1CALL", "U", "  UI").ljust(34),
                packet_text("LAST3", "N1CALL", "U", "  UI").ljust(34)]
    screen = session.wait_for(lambda s: packet_window(s)[-2:] == expected, "the port-3 frames alone")
    check(all(row.strip() == "" for row in packet_window(screen)[:-2]),
          "frames of other ports were shown", screen)
    screen = session.wait_for(lambda s: not s.contains(NOTICE), "the notice to leave row 25",
                              timeout=NOTICE_SECONDS + 5)
    shown_for = time.monotonic() - started
    check(shown_for >= NOTICE_SECONDS - 1, "the notice left after %.1f s" % shown_for, screen)
    check(screen.at(2, 25, 10).strip() != "" and screen.at(75, 25, 5).strip() != "",
          "the date or the clock went with the notice", screen)
    session.close()
    line.close()


def faster_speed(workdir):
    line = PtyLine()
    session = start_talvex(workdir, "fast", line.path, extra_args=["-s", "115200"])
    session.wait_for(lambda s: s.at(75, 25, 5).strip() != "", "the clock")
    speed = termios.tcgetattr(line.slave)[4]
    check(speed == termios.B115200, "the line is at speed code %d, expected 115200 baud" % speed)
    # Row 25 is drawn in the pass that drew the clock: had the speed a notice, it would be there now.
    screen = session.capture()
    check(screen.at(14, 25, 59).strip() == "", "row 25 says %r" % screen.at(14, 25, 59), screen)
    session.close()
    line.close()


def fifo_fed_by_socat(workdir):
    """The recipe: socat -u TCP:HOST:PORT PIPE:FIFO, talvex -d FIFO; socat may stop and start."""
    if subprocess.run(["which", "socat"], stdout=subprocess.DEVNULL).returncode != 0:
        raise Skip("socat is not installed")
    fifo = os.path.join(workdir, "kiss.fifo")
    os.mkfifo(fifo)
    session = start_talvex(workdir, "fifo", fifo)  # no writer yet: the start does not wait
    server = KissServer()
    for turn in range(2):
        relay = subprocess.Popen(["socat", "-u", "TCP:%s" % server.address, "PIPE:%s" % fifo],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        server.accept()
        source = "FIFO%d" % turn
        server.send(kiss(ax25_frame(source, "N1CALL", turn << 1, 0xF0, b"via socat")))
        expected = packet_text(source, "N1CALL", "I", "     %d 0" % turn).ljust(34)
        screen = session.wait_for(lambda s: packet_window(s)[-1] == expected,
                                  "frame %d through socat and the FIFO" % turn)
        check(link_row(screen, turn)["pair"].startswith(source), "no link row for %s" % source, screen)
        server.drop_client()  # socat ends with its peer, as when the TNC's server restarts
        check(wait_until(lambda: relay.poll() is not None, timeout=5), "socat did not end")
        check(session.exit_status() is None, "the program ended when the writer left", screen)
        check(not session.capture().contains("Linea col TNC interrotta"),
              "a writer leaving was taken as the line gone", session.capture())
    # Leaving with 'n': nothing can go back to the TNC through a FIFO, and the program says so.
    session.keys("e")
    session.wait_text("Esco senza salvare")
    session.keys("s")
    session.wait_text("Lascio  il  TNC in KISS mode (K)")
    session.keys("n")
    status = session.wait_exit()
    check(status == 0, "exit status %s, expected 0" % status, session.capture())
    screen = session.wait_for(lambda s: s.says("non ha ricevuto la richiesta"),
                              "the note that the TNC got nothing")
    server.close()
    session.close()


def body(workdir):
    one_port_and_a_speed_not_accepted(workdir)
    faster_speed(workdir)
    fifo_fed_by_socat(workdir)


run_test("Ports and speeds: -k, -s 115200, a speed not accepted on row 25, a FIFO fed by socat", body)
