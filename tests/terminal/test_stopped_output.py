"""Ctrl-S stops the terminal's output (its own flow control, which the
program keeps): the monitor goes on reading the TNC meanwhile, pushing links
out to log.pkt as they are heard, and SIGTERM still ends it in order at once,
every link in log.pkt, though the terminal takes nothing. Ctrl-Q lets the
screen catch up with the table as it is then. Guards against the screen's
write blocking the whole program while output is stopped."""

import os
import re
import signal
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import i_frame  # noqa: E402
from tmuxlib import (LOG_HEADER, PtyLine, check, end_process, packet_text, packet_window, read_file,  # noqa: E402
                     run_test, start_talvex, wait_until)

PAIRS = [("N%dAA" % n, "N%dBB-%d" % (n % 10, n % 15 + 1)) for n in range(30)]
LINK_LINE = re.compile(r".{22}   AX-25  001  001<->000  000  \d\d:\d\d  \d\d:\d\d  \d{1,2}-\d{1,2}-\d{4}")


def logged_links(folder):
    log = read_file(os.path.join(folder, "log.pkt")) or ""
    if not log.startswith(LOG_HEADER):
        return 0
    return sum(1 for text in log[len(LOG_HEADER):].split("\n") if LINK_LINE.fullmatch(text))


def heard_while_stopped(workdir, name, pairs, end):
    folder = os.path.join(workdir, name)
    os.mkdir(folder)
    line = PtyLine()
    session = start_talvex(folder, name, line.path)
    session.keys("C-s")
    for side_a, side_b in pairs:
        line.send(i_frame(side_a, side_b, ns=0, nr=0))
    pushed_out = len(pairs) - 10
    check(wait_until(lambda: logged_links(folder) >= pushed_out, timeout=10),
          "%s: %d of %d links pushed out reached log.pkt while output was stopped"
          % (name, logged_links(folder), pushed_out))
    end(session, folder, pairs)
    session.close()
    line.close()


def end_by_signal(session, folder, pairs):
    started = time.monotonic()
    end_process(session.program_pid(), signal.SIGTERM)
    status = session.wait_exit(timeout=5)
    check(status == 0, "SIGTERM while stopped: status %s" % status)
    check(time.monotonic() - started < 5, "SIGTERM took %.1f s" % (time.monotonic() - started))
    check(logged_links(folder) == len(pairs), "SIGTERM while stopped: %d of %d links in log.pkt"
          % (logged_links(folder), len(pairs)))


def catch_up(session, folder, pairs):
    session.keys("C-q")
    last = packet_text(*pairs[-1], "I", "     0 0")
    session.wait_for(lambda s: packet_window(s)[-1].rstrip() == last, "the screen after Ctrl-Q")
    end_process(session.program_pid(), signal.SIGTERM)
    check(session.wait_exit() == 0, "the end after Ctrl-Q")


def body(workdir):
    heard_while_stopped(workdir, "signal", PAIRS, end_by_signal)
    heard_while_stopped(workdir, "resumed", PAIRS[:15], catch_up)


run_test("Output stopped with Ctrl-S holds neither the line nor the end", body)
