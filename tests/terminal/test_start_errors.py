"""Start-up refusals: a wrong command line gives its message on standard error, naming the
argument at fault, and status 2; a usage that cannot be written, or a standard output that is
closed, is status 1 with its reason; no terminal, a
terminal that cannot be used, or a device that cannot be opened, gives a plain message naming
the cause and a non-zero status."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxlib import (PtyLine, Session, check, run_test, talvex_binary)

# (arguments, what the second line must name): the argument at fault, and the value refused.
WRONG_COMMAND_LINES = (
    (["-x"], "talvex: -x: "), (["-s"], "talvex: -s: "), (["-s", "-h"], "talvex: -s: "),
    (["-p"], "talvex: -p: "), (["-p", "-s"], "talvex: -p: "), (["-d"], "talvex: -d: "),
    (["-d", "-h"], "talvex: -d: "), (["-H"], "talvex: -H: "), (["-h", "extra"], "talvex: extra: "),
    (["-h", "-S", "2400"], "talvex: -S: "), (["-k", "16"], "talvex: -k 16: "), (["-k"], "talvex: -k: "),
)
WRONG_MESSAGE = "\nParametri sulla linea di comando errati\n"
STATUS_USAGE_ERROR = 2


def run_plain(argv, stdin, stdout=subprocess.PIPE):
    return subprocess.run(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, timeout=10)


def wrong_command_lines(binary):
    """Regression: every wrong command line was the same message on standard output and status
    0, so neither a script nor a service manager could tell it from a run that ended well."""
    seen = set()
    for args, named in WRONG_COMMAND_LINES:
        done = run_plain([binary] + args, subprocess.DEVNULL)
        said = done.stderr.decode()
        what = "talvex %s" % " ".join(args)
        check(done.returncode == STATUS_USAGE_ERROR, "%s: status %d, expected %d"
              % (what, done.returncode, STATUS_USAGE_ERROR))
        check(done.stdout == b"", "%s: the message went to standard output: %r" % (what, done.stdout.decode()))
        check(said.startswith(WRONG_MESSAGE), "%s: standard error %r does not begin with %r"
              % (what, said, WRONG_MESSAGE))
        check(said.splitlines()[2].startswith(named), "%s: standard error %r does not name %r"
              % (what, said, named))
        seen.add(said)
    check(len(seen) > 1, "every wrong command line gets the same text")


def unwritable_usage(binary):
    """Regression: --help and --version into a full disk ended with status 0, the text lost."""
    for option in ("--help", "--version"):
        with open("/dev/full", "w") as full:
            done = run_plain([binary, option], subprocess.DEVNULL, stdout=full)
        said = done.stderr.decode()
        check(done.returncode == 1, "talvex %s > /dev/full: status %d, expected 1" % (option, done.returncode))
        check("standard output" in said and os.strerror(28) in said,
              "talvex %s > /dev/full: standard error %r does not give the reason" % (option, said))


def without_terminal(binary, workdir):
    line = PtyLine()
    keyboard = PtyLine()  # a terminal for stdin alone, where stdout is not one
    argv = [binary, "-h", "-p", workdir + "/", "-d", line.path]
    for name, stdin in (("stdin from /dev/null", subprocess.DEVNULL),
                        ("stdout to a pipe", keyboard.slave)):
        done = run_plain(argv, stdin)
        said = done.stderr.decode(errors="replace") + done.stdout.decode(errors="replace")
        check(done.returncode != 0, "%s: status 0, expected a non-zero status" % name)
        check("termin" in said.lower(), "%s: the message does not say a terminal is needed: %r"
              % (name, said))
        check("\x1b" not in said, "%s: terminal control sequences in the message: %r" % (name, said))
    line.close()
    keyboard.close()


def unusable_devices(binary, workdir):
    """In a terminal: (log path, device, the name the message must give) that cannot be used."""
    line = PtyLine()
    good_log = workdir + "/"
    missing_dir = os.path.join(workdir, "no-such-dir") + "/"
    # A KISS TCP server down at start is no refusal: it is waited for, as one gone later is.
    cases = ((good_log, os.path.join(workdir, "no-such-tty"), os.path.join(workdir, "no-such-tty")),
             (good_log, "no-such-host.invalid:8001", None),
             (good_log, workdir, None),
             (missing_dir, line.path, missing_dir + "log.pkt"))
    for index, (log_path, device, named) in enumerate(cases):
        named = named or device
        what = "-p %s -d %s" % (log_path, device)
        session = Session(workdir, "device%d" % index)
        session.start([binary, "-h", "-p", log_path, "-d", device], cwd=workdir)
        status = session.wait_exit()
        screen = session.capture()
        check(status != 0, "%s: status %s, expected non-zero" % (what, status), screen)
        check(screen.says(named), "%s: the message does not name %s" % (what, named), screen)
        check(not screen.contains("┌"), "%s: the main screen is left on the terminal" % what, screen)
        session.close()
    line.close()


def unusable_terminals(binary, workdir):
    """A TERM that is not set, unknown, or cannot address the cursor: refused with the reason,
    and nothing left behind (no log.pkt created for a start that did not happen)."""
    line = PtyLine()
    cases = ((None, "TERM"), ("no-such-terminal-type", "no-such-terminal-type"), ("dumb", "dumb"))
    for index, (term, named) in enumerate(cases):
        case_dir = os.path.join(workdir, "term%d" % index)
        os.mkdir(case_dir)
        session = Session(case_dir, "term%d" % index)
        session.start([binary, "-h", "-d", line.path], env={"TERM": term}, cwd=case_dir)
        status = session.wait_exit()
        screen = session.capture()
        what = "TERM=%s" % term
        check(status != 0, "%s: status %s, expected non-zero" % (what, status), screen)
        check(screen.says(named), "%s: the message does not name %s" % (what, named), screen)
        check(not os.path.exists(os.path.join(case_dir, "log.pkt")),
              "%s: log.pkt was created by a start that was refused" % what, screen)
        session.close()
    line.close()


def closed_standard_output(binary, workdir):
    """Regression: `talvex -n ... >&-` ended with status 1 and "Invalid argument", the program's own
    descriptor having taken the place of standard output. It says standard output is closed, opens
    nothing (no log.pkt), in every mode, and a wrong command line is still a usage error."""
    recording = os.path.join(workdir, "closed.kiss")
    open(recording, "wb").close()
    cases = ((["-n", "-d", recording, "-p", workdir + "/closed-"], 1), (["--version"], 1),
             (["-h", "-d", recording, "-p", workdir + "/closed-"], 1), (["-x"], STATUS_USAGE_ERROR))
    for args, status in cases:
        what = "talvex %s >&-" % " ".join(args)
        done = subprocess.run([binary] + args, stdin=subprocess.DEVNULL, stdout=None, stderr=subprocess.PIPE,
                              timeout=10, close_fds=True, preexec_fn=lambda: os.close(1))
        said = done.stderr.decode(errors="replace")
        check(done.returncode == status, "%s: status %d, expected %d: %r" % (what, done.returncode, status, said))
        if status == 1:
            check("lo standard output e' chiuso" in said, "%s: standard error %r does not say so" % (what, said))
    check(not os.path.exists(workdir + "/closed-log.pkt"), "a start refused for a closed output made log.pkt")


def body(workdir):
    binary = talvex_binary()
    wrong_command_lines(binary)
    unwritable_usage(binary)
    closed_standard_output(binary, workdir)
    without_terminal(binary, workdir)
    unusable_devices(binary, workdir)
    unusable_terminals(binary, workdir)


run_test("Start-up refusals: wrong command line (status 2), usage not written (status 1), no terminal, "
         "a device that cannot be opened", body)
