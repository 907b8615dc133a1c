"""Start-up refusals: a wrong command line gives its message and status 0; no terminal, or a
device that cannot be opened, gives a plain message naming the cause and a non-zero status."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxlib import (PtyLine, Session, check, free_tcp_port, run_test, talvex_binary)

WRONG_COMMAND_LINES = (
    ["-x"], ["-s"], ["-s", "-h"], ["-p"], ["-p", "-s"], ["-d"], ["-d", "-h"], ["-H"],
    ["-h", "extra"], ["-h", "-S", "2400"],
)
WRONG_MESSAGE = "\nParametri sulla linea di comando errati\n"


def run_plain(argv, stdin, stdout=subprocess.PIPE):
    return subprocess.run(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, timeout=10)


def wrong_command_lines(binary):
    for args in WRONG_COMMAND_LINES:
        done = run_plain([binary] + args, subprocess.DEVNULL)
        check(done.returncode == 0 and done.stdout.decode() == WRONG_MESSAGE,
              "talvex %s: status %d, output %r, expected status 0 and %r"
              % (" ".join(args), done.returncode, done.stdout.decode(), WRONG_MESSAGE))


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
    devices = (os.path.join(workdir, "no-such-tty"), "127.0.0.1:%d" % free_tcp_port(),
               "no-such-host.invalid:8001")
    for index, device in enumerate(devices):
        session = Session(workdir, "device%d" % index)
        session.start([binary, "-h", "-p", workdir + "/", "-d", device], cwd=workdir)
        status = session.wait_exit()
        screen = session.capture()
        check(status != 0 and status != "", "-d %s: status %s, expected non-zero" % (device, status),
              screen)
        check(screen.contains(device), "-d %s: the message does not name the device" % device, screen)
        check(not screen.contains("┌"), "-d %s: the main screen is left on the terminal" % device, screen)
        session.close()


def body(workdir):
    binary = talvex_binary()
    wrong_command_lines(binary)
    without_terminal(binary, workdir)
    unusable_devices(binary, workdir)


run_test("Start-up refusals: wrong command line, no terminal, a device that cannot be opened", body)
