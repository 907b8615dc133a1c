"""A service started before its software TNC (Debian's direwolf.service is Type=simple, so
After=direwolf.service does not wait for its pty): without a screen, a -d path that is not there
yet is waited for as a KISS TCP server down at start is, said once on standard error; the pty that
then appears behind it is opened within its retry time and its frames are heard, and SIGTERM ends
the run with status 0. With a screen the same missing path is still refused at once."""

import os
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from tmuxlib import PtyLine, check, run_test, talvex_binary, wait_until  # noqa: E402
from ax25frames import ui_frame  # noqa: E402

WAITING = "talvex: Linea col TNC interrotta: attendo che torni...\n"
BACK = "talvex: Linea col TNC di nuovo attiva\n"


def text_of(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


def body(workdir):
    device = os.path.join(workdir, "kisstnc")
    out_path, err_path = os.path.join(workdir, "out"), os.path.join(workdir, "err")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        monitor = subprocess.Popen([talvex_binary(), "-n", "-d", device, "-p", workdir + "/"],
                                   stdout=out, stderr=err)
    pty = PtyLine()
    try:
        check(wait_until(lambda: WAITING in text_of(err_path), timeout=10),
              "the wait for %s is not said: %r" % (device, text_of(err_path)))
        check(monitor.poll() is None, "the monitor ended (status %s): %r" % (monitor.returncode, text_of(err_path)))
        os.symlink(pty.path, device)  # the TNC makes its pty

        def heard():
            pty.send(ui_frame("N0CALL", "BEACON"))
            return wait_until(lambda: "N0CALL" in text_of(out_path), timeout=0.5)
        check(wait_until(heard, timeout=15), "the frames of the pty that appeared are not heard: %r"
              % text_of(err_path))
        monitor.send_signal(signal.SIGTERM)
        status = monitor.wait(timeout=30)
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
        pty.close()
    said = text_of(err_path)
    check(status == 0, "status %d: %r" % (status, said))
    check(said.count(WAITING) == 1 and said.count(BACK) == 1, "standard error says: %r" % said)

    # With a screen the user is there to see a mistyped path: refused at once, as before.
    os.unlink(device)
    done = subprocess.run(["script", "-qec", "%s -h -d %s -p %s/" % (talvex_binary(), device, workdir), "/dev/null"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    check(done.returncode != 0 and ("impossibile aprire " + device).encode() in done.stdout,
          "with a screen: status %d: %r" % (done.returncode, done.stdout[-300:]))


run_test("Without a screen a pty that is not there yet is waited for, said once, and read when it appears",
         body)
