"""`talvex -n -f tnc2` writes each frame as Dire Wolf's own kissutil prints it: the same frames,
served to kissutil by a KISS TCP server of ours on the loopback and read by talvex from a raw
KISS file, give the same lines after talvex's date and time: the port in brackets, callsigns,
the '*' on the last repeated digipeater, the information with its control bytes (and a last
blank) as <0xNN>. Bytes above 0x7E are left out of the frames: kissutil passes them through as
they come (for UTF-8), where talvex writes them as <0xNN> too, so that no byte from the radio
reaches a terminal as a control code."""

import os
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "terminal"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from ax25frames import (PID_IP, PID_NETROM, PID_NO_LAYER3, ax25_frame, i_control, kiss, s_control,  # noqa: E402
                        u_control)
from tmuxlib import Skip, check, run_test, talvex_binary  # noqa: E402

# (KISS port, AX.25 frame): every kind, paths with and without repeated digipeaters, odd bytes.
FRAMES = (
    (0, ax25_frame("N0CALL-9", "APZ010", u_control("UI"), PID_NO_LAYER3, b"!4237.14N/07120.83W-PHG2360",
                   via=("WIDE1-1", "WIDE2-2"), repeated=1)),
    (0, ax25_frame("N0CALL-9", "APZ010", u_control("UI"), PID_NO_LAYER3, b"via three", via=("IR0A", "IR0B-3", "WIDE2"),
                   repeated=3)),
    (0, ax25_frame("N0CALL", "N1CALL-5", i_control(3, 1), PID_NO_LAYER3, b"hello\r\nworld\x1b[2J\x07\x7f\x00end")),
    (0, ax25_frame("N1CALL-5", "N0CALL", s_control("RR", 4), command=False)),
    (0, ax25_frame("N0CALL", "N1CALL-5", u_control("SABM", True))),
    (0, ax25_frame("N0CALL", "N1CALL-5", u_control("TEST"), None, b"test text")),
    (0, ax25_frame("IR0NOD-1", "NODES", u_control("UI"), PID_NETROM, b"\xffNODE  ")),
    (3, ax25_frame("N2CALL-15", "IR0GW", u_control("UI"), PID_IP, b"ends in a blank ")),
    (15, ax25_frame("N3CALL", "CQ", u_control("UI"), PID_NO_LAYER3, b"")),
    # A blank inside a callsign stays: N0 C-1 is not N0C-1.
    (0, ax25_frame("N0 C-1", "APZ010", u_control("UI"), PID_NO_LAYER3, b"blank inside", via=("IR0 A",), repeated=1)),
)


def serve(listener, stream, done):
    """One client: the whole stream, then a second for kissutil to print it, then the end."""
    client, _ = listener.accept()
    with client:
        client.sendall(stream)
        done.wait(10)


def printed(path):
    """The frame lines kissutil printed so far (each begins with its port in brackets)."""
    with open(path, "rb") as f:
        text = f.read().decode("ascii", errors="replace")
    return [line for line in text.splitlines() if line.startswith("[")]


def kissutil_lines(stream, workdir):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    done = threading.Event()
    threading.Thread(target=serve, args=(listener, stream, done), daemon=True).start()
    out_path = os.path.join(workdir, "kissutil.txt")
    with open(out_path, "wb") as out:
        # kissutil reads its standard input for frames to send: a pipe that stays open and says nothing.
        peer = subprocess.Popen(["stdbuf", "-o0", "kissutil", "-h", "127.0.0.1", "-p", str(listener.getsockname()[1])],
                                stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while time.time() < deadline and len(printed(out_path)) < len(FRAMES):
            time.sleep(0.05)
        done.set()
        peer.terminate()
        peer.wait(5)
    listener.close()
    return printed(out_path)


def body(workdir):
    if shutil.which("kissutil") is None:
        raise Skip("kissutil (Debian's direwolf) is not installed")
    if shutil.which("stdbuf") is None:
        raise Skip("stdbuf is not installed")
    binary = talvex_binary()
    stream = b"".join(kiss(frame, command=port << 4) for port, frame in FRAMES)
    theirs = kissutil_lines(stream, workdir)
    check(len(theirs) == len(FRAMES), "kissutil printed %d lines for %d frames: %r" % (len(theirs), len(FRAMES), theirs))

    recording = os.path.join(workdir, "frames.kiss")
    with open(recording, "wb") as f:
        f.write(stream)
    done = subprocess.run([binary, "-n", "-f", "tnc2", "-p", workdir + "/", "-d", recording],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    check(done.returncode == 0, "talvex -n -f tnc2: status %d: %s" % (done.returncode, done.stderr.decode()))
    ours = done.stdout.decode("ascii").splitlines()
    check(len(ours) == len(FRAMES), "talvex wrote %d lines for %d frames: %r" % (len(ours), len(FRAMES), ours))
    for mine, peer in zip(ours, theirs):
        time_text, _, rest = mine.partition(" ")
        check(len(time_text) == 25 and time_text[10] == "T", "no ISO time with its offset first: %r" % mine)
        check(rest == peer, "talvex wrote %r, kissutil %r" % (rest, peer))


run_test("-n -f tnc2 writes the lines Dire Wolf's kissutil prints for the same frames", body)
