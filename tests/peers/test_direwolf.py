"""A real software TNC: direwolf, fed generated 1200 baud AFSK audio, hands its UI frames to
talvex over KISS TCP and over its KISS pty, and talvex shows them in the packet window; leaving
with 'n' at the KISS question reaches direwolf as the end of KISS mode on both lines.

direwolf's KISS port listens on every interface and its pty link is always /tmp/kisstnc, so the
script runs itself again inside `unshare -n -m` (with -r for a plain user): a network namespace
with only its own loopback, and a mount namespace with a private /tmp (the real one is reachable
inside it as /tmp/host). direwolf, the tmux server and talvex all run there.
"""

import os
import random
import shutil
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "terminal"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
import private_namespace
from private_namespace import namespace_command, run_again_inside
from tmuxlib import (Failure, Skip, check, packet_text, packet_window, start_talvex, wait_in_its_wait,
                     talvex_binary, wait_until)

INNER_FLAG = "TALVEX_DIREWOLF_INNER"
KISS_PTY = "/tmp/kisstnc"
SAMPLE_RATE = 44100
WAV_HEADER_BYTES = 44
END_KISS_REPORT = "end KISS mode"  # what direwolf prints when a client sends C0 FF C0

# Frames in the monitor format gen_packets reads, and the packet line each must leave.
MESSAGES = (
    ("N0CALL>N1CALL,WIDE1-1:hello from a real TNC", ("N0CALL", "N1CALL")),
    ("N2CALL-7>APRS,WIDE2-2:!4237.14N/07120.83W#", ("N2CALL-7", "APRS")),
    ("N3CALL-12>N4CALL-3:third frame", ("N3CALL-12", "N4CALL-3")),
)


def outer():
    """Checks what the namespace needs, then runs this script again inside one."""
    for tool in ("direwolf", "gen_packets", "tmux", "unshare", "ip"):
        if shutil.which(tool) is None:
            raise Skip("%s is not installed" % tool)
    talvex_binary()
    unshare, tried = namespace_command()
    if unshare is None:
        raise Skip("cannot make private network and mount namespaces (%s)" % "; ".join(tried))
    run_again_inside(unshare, __file__, INNER_FLAG, "talvex-direwolf-", 120)


def free_port():
    """A free port that direwolf takes (it refuses ports above 49151)."""
    for port in random.sample(range(20000, 49152), 200):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise Failure("no free port for direwolf's KISS TCP server")


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def make_audio(workdir):
    """Raw S16_LE mono PCM of the messages, with a second of silence before and after."""
    messages = os.path.join(workdir, "messages.txt")
    with open(messages, "w") as out:
        out.write("".join(text + "\n" for text, _ in MESSAGES))
    wav = os.path.join(workdir, "frames.wav")
    made = subprocess.run(["gen_packets", "-r", str(SAMPLE_RATE), "-o", wav, messages],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=30)
    check(made.returncode == 0 and os.path.exists(wav), "gen_packets failed: %s" % made.stdout)
    with open(wav, "rb") as source:
        pcm = source.read()[WAV_HEADER_BYTES:]
    silence = bytes(2 * SAMPLE_RATE)
    return silence + pcm + silence


def start_direwolf(workdir, port):
    config = os.path.join(workdir, "direwolf.conf")
    with open(config, "w") as out:
        out.write("ADEVICE stdin null\nCHANNEL 0\nMYCALL N0TEST\nMODEM 1200\n"
                  "AGWPORT 0\nKISSPORT %d\n" % port)
    log = open(os.path.join(workdir, "direwolf.out"), "wb")
    tnc = subprocess.Popen(["direwolf", "-t", "0", "-c", config, "-r", str(SAMPLE_RATE), "-p", "-"],
                           stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, cwd=workdir)
    log.close()
    ready = wait_until(lambda: tnc.poll() is not None or (port_open(port) and os.path.exists(KISS_PTY)),
                       timeout=20)
    if not ready or tnc.poll() is not None:
        raise Failure("direwolf did not come up with KISS port %d and %s:\n%s"
                      % (port, KISS_PTY, direwolf_output(workdir)))
    return tnc


def direwolf_output(workdir):
    try:
        with open(os.path.join(workdir, "direwolf.out"), "rb") as source:
            return source.read().decode(errors="replace")
    except OSError:
        return ""


def all_lines_shown(screen):
    wanted = [packet_text(source, destination, "U", "  UI") for _, (source, destination) in MESSAGES]
    rows = [row.rstrip() for row in packet_window(screen)]
    return rows[-len(wanted):] == wanted


def inner_body(workdir):
    port = free_port()
    audio = make_audio(workdir)
    tnc = start_direwolf(workdir, port)
    try:
        # Both lines at once: direwolf hands every frame heard to each KISS client.
        over_tcp = start_talvex(workdir, "dwtcp", "127.0.0.1:%d" % port)
        over_pty = start_talvex(workdir, "dwpty", KISS_PTY)
        # Past start-up (a pty's early bytes are dropped, as a serial TNC's sign-on text).
        for session in (over_tcp, over_pty):
            wait_in_its_wait(session.program_pid(), "talvex on direwolf")
        tnc.stdin.write(audio)
        tnc.stdin.flush()  # the pipe stays open: direwolf must not see the end of its input
        for name, session in (("KISS TCP", over_tcp), ("KISS pty", over_pty)):
            try:
                screen = session.wait_for(all_lines_shown, "%s: the three UI frames" % name, timeout=20)
            except Failure as what:
                raise Failure("%s\n--- direwolf ---\n%s" % (what, direwolf_output(workdir)[-3000:]))
            check(session.exit_status() is None, "%s: talvex ended" % name, screen)
            check(screen.at(2, 4, 78).strip() == "", "%s: UI frames opened a link" % name, screen)
        # Leaving with 'n' takes the TNC out of KISS mode: direwolf reports the command.
        for count, (name, session) in enumerate((("KISS TCP", over_tcp), ("KISS pty", over_pty)), 1):
            session.keys("e")
            session.wait_text("Esco senza salvare")
            session.keys("s")
            session.wait_text("Lascio  il  TNC in KISS mode (K)")
            session.keys("n")
            status = session.wait_exit()
            check(status == 0, "%s: exit status %s, expected 0" % (name, status), session.capture())
            told = wait_until(lambda: direwolf_output(workdir).count(END_KISS_REPORT) >= count, timeout=5)
            check(told, "%s: direwolf did not get the end of KISS mode:\n%s"
                  % (name, direwolf_output(workdir)))
    finally:
        tnc.stdin.close()
        tnc.terminate()
        try:
            tnc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            tnc.kill()
            tnc.wait()


if __name__ == "__main__":
    private_namespace.main(INNER_FLAG,
                           "Real TNC: direwolf's UI frames reach the packet window over KISS TCP and its pty",
                           inner_body, outer, "Real TNC: direwolf over KISS TCP and pty")
