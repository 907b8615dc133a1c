"""The exit prompts ask before leaving and any other key cancels them; leaving asks the KISS
question, where only 'n' sends C0 FF C0 to the TNC; saving writes every link to log.pkt."""

import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import i_frame, u_frame
from tmuxlib import (LOG_HEADER, KissServer, PtyLine, check, link_row, menu_faults, pair_text,
                     read_file, run_test, start_talvex)

PROMPT_WITHOUT = "Esco senza salvare il log attuale (S/N)?"
PROMPT_SAVING = "Esco salvando il log attuale (S/N)?"
KISS_QUESTION = ("Lascio  il  TNC in KISS mode (K)", "o lo riporto in modo normale (N) ?")
KISS_EXIT = b"\xc0\xff\xc0"

FRAMES = (
    i_frame("N0CALL", "N1CALL-5", ns=0, nr=0),
    i_frame("N1CALL-5", "N0CALL", ns=0, nr=1),
    i_frame("N0CALL", "N1CALL-5", ns=1, nr=1),
    i_frame("N2CALL-12", "N3CALL", ns=4, nr=0),
    u_frame("N3CALL", "N2CALL-12", 0x43),
)
TIME = r"\d\d:\d\d"
LINK_LINES = (
    re.escape(pair_text("N0CALL", "N1CALL-5")) + r"   AX-25  003  002<->001  000  " + TIME
    + "  " + TIME + r"  \d{1,2}-\d{1,2}-\d{4}\n",
    re.escape(pair_text("N2CALL-12", "N3CALL")) + r"   AX-25  001  001<->000  000  " + TIME
    + "  " + TIME + r"  \d{1,2}-\d{1,2}-\d{4}\n",
)

# (line, exit key, answer to the KISS question, bytes the TNC must get, whether links are logged)
CASES = (
    ("pty", "s", "n", KISS_EXIT, True),
    ("pty", "e", "N", b"", False),
    ("pty", "e", "k", b"", False),
    ("pty", "s", "K", b"", True),
    ("tcp", "e", "n", KISS_EXIT, False),
    ("tcp", "s", "Enter", b"", True),
)


def prompt_shown(text):
    return lambda screen: screen.has(39, 19, text) and not screen.contains("(n) info sul link n")


def fill_table(line, session):
    for frame in FRAMES:
        line.send(frame)
    session.wait_for(lambda s: link_row(s, 1)["end"].strip() != "", "two link rows, the second closed")


def cancelled_prompts(session):
    """Every key but 's' at either prompt brings the menu back, capitals and F-keys too."""
    for exit_key, prompt in (("e", PROMPT_WITHOUT), ("s", PROMPT_SAVING)):
        for answer in ("x", "S", "N", "Enter", "F2"):
            session.keys(exit_key)
            session.wait_for(prompt_shown(prompt), "the prompt of %r" % exit_key, timeout=3)
            session.keys(answer)
            session.wait_for(lambda s: not menu_faults(s), "the menu after %r at the prompt of %r"
                             % (answer, exit_key), timeout=3)
    check(session.exit_status() is None, "a cancelled prompt ended the program", session.capture())


def kiss_exit_to_a_lost_peer(workdir):
    """With the TCP peer gone, 'n' still ends the program in a few seconds, with a notice."""
    server = KissServer()
    session = start_talvex(workdir, "lost", server.address)
    server.accept()
    fill_table(server, session)
    server.close()  # no one listens any more: the line cannot come back
    session.wait_text("Linea col TNC interrotta")
    session.keys("e")
    session.wait_for(prompt_shown(PROMPT_WITHOUT), "lost peer: the exit prompt")
    session.keys("s")
    session.wait_text(KISS_QUESTION[0])
    session.keys("n")
    status = session.wait_exit(timeout=15)
    screen = session.capture()
    check(status == 0, "lost peer: exit status %s, expected 0" % status, screen)
    check(screen.says("KISS"), "lost peer: no notice that the TNC did not get the request", screen)
    session.close()


def body(workdir):
    for index, (kind, exit_key, answer, sent, logged) in enumerate(CASES):
        case = "%s: %r then 's' then %r" % (kind, exit_key, answer)
        case_dir = os.path.join(workdir, "case%d" % index)
        os.mkdir(case_dir)
        if kind == "pty":
            line = PtyLine()
            session = start_talvex(case_dir, "exit%d" % index, line.path)
        else:
            line = KissServer()
            session = start_talvex(case_dir, "exit%d" % index, line.address)
            line.accept()
        fill_table(line, session)
        if index == 0:
            cancelled_prompts(session)
        line.read(timeout=0.1)  # nothing the program may have sent before

        session.keys(exit_key)
        session.wait_for(prompt_shown(PROMPT_SAVING if exit_key == "s" else PROMPT_WITHOUT),
                         "%s: the exit prompt" % case)
        session.keys("s")
        screen = session.wait_for(lambda s: s.has(39, 19, KISS_QUESTION[0]) and
                                  s.has(39, 21, KISS_QUESTION[1]), "%s: the KISS question" % case)
        check(session.exit_status() is None, "%s: the program ended before the answer" % case, screen)
        session.keys(answer)
        status = session.wait_exit()
        got = line.read(timeout=0.5)
        check(status == 0, "%s: exit status %s, expected 0" % (case, status), session.capture())
        check(got == sent, "%s: the TNC got %r, expected %r" % (case, got, sent))

        log = read_file(os.path.join(case_dir, "log.pkt"))
        check(log is not None, "%s: no log.pkt in the -p directory" % case)
        check(log.startswith(LOG_HEADER), "%s: log.pkt does not start with the header:\n%s" % (case, log))
        lines = log[len(LOG_HEADER):]
        expected = "".join(LINK_LINES) if logged else ""
        check(re.fullmatch(expected, lines) is not None,
              "%s: log.pkt after the header holds\n%r\nexpected the pattern\n%r" % (case, lines, expected))
        session.close()
        line.close()
    kiss_exit_to_a_lost_peer(workdir)


run_test("Exit prompts: other keys cancel; 's' leaves through the KISS question; only 'n' sends "
         "C0 FF C0; saving logs every link", body)
