"""SIGTERM, SIGHUP, SIGINT (Ctrl-C) or SIGQUIT (Ctrl-\\) ends the monitor in order: status 0, the terminal given back, nothing sent to
the TNC, and every link in log.pkt (the pushed-out ones and the ten still held)."""

import os
import re
import signal
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import i_frame
from tmuxlib import (LOG_HEADER, PtyLine, check, end_process, packet_text, packet_window, pair_text,
                     read_file, run_test, start_talvex)

SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT)

# Twelve links: two are pushed out of the full table (which two, when all ended in the same
# minute, is the program's choice), ten stay in it.
STATIONS = [("N%dAA" % n, "N%dBB-%d" % (n % 10, n + 1)) for n in range(12)]


LINK_LINE = re.compile(r"(.{22})   AX-25  001  001<->000  000  \d\d:\d\d  \d\d:\d\d  "
                       r"\d{1,2}-\d{1,2}-\d{4}")


def body(workdir):
    for sig in SIGNALS:
        name = signal.Signals(sig).name
        case_dir = os.path.join(workdir, name)
        os.mkdir(case_dir)
        line = PtyLine()
        session = start_talvex(case_dir, name.lower(), line.path)
        for side_a, side_b in STATIONS:
            line.send(i_frame(side_a, side_b, ns=0, nr=0))
        last = packet_text(*STATIONS[-1], "I", "     0 0")
        session.wait_for(lambda s: packet_window(s)[-1].rstrip() == last, "%s: twelve links heard" % name)
        end_process(session.program_pid(), sig)
        status = session.wait_exit()
        screen = session.capture()
        check(status == 0, "%s: exit status %s, expected 0" % (name, status), screen)
        check(not screen.contains("┌"), "%s: the main screen was left on the terminal" % name, screen)
        check(line.read(timeout=0.3) == b"", "%s: bytes were sent to the TNC" % name)

        log = read_file(os.path.join(case_dir, "log.pkt"))
        check(log is not None and log.startswith(LOG_HEADER), "%s: log.pkt lacks its header: %r"
              % (name, log))
        lines = log[len(LOG_HEADER):].split("\n")
        check(lines[-1] == "", "%s: log.pkt does not end with a line end" % name)
        matches = [LINK_LINE.fullmatch(text) for text in lines[:-1]]
        logged = sorted(m.group(1) for m in matches if m)
        check(None not in matches and logged == sorted(pair_text(a, b) for a, b in STATIONS),
              "%s: log.pkt after the header holds\n%s\nexpected one line for each of the twelve links"
              % (name, "\n".join(lines)))
        session.close()
        line.close()


run_test("Signals: SIGTERM, SIGHUP, SIGINT and SIGQUIT end with status 0 and every link in log.pkt", body)
