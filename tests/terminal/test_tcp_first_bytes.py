"""A KISS TCP server that sends frames the moment it accepts, as a software
TNC with traffic waiting does: `talvex -n -d HOST:PORT` (with and without
-m) prints every one of them, at the first connection and at the next one
after the server went away and came back. Guards against the frames of a
connection's first read being dropped as if they were a serial TNC's
sign-on text."""

import os
import socket
import subprocess
import sys
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxlib import check, end_process, run_test, talvex_binary, wait_until  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DEMO = os.path.join(SOURCE, "samples", "demo.kiss")


def frame_count(data):
    """Frames in a raw KISS stream: runs of bytes between FENDs."""
    return sum(1 for part in data.split(b"\xc0") if part)


def serve(listener, data, connections):
    """Accepts `connections` clients one after the other and sends each the whole stream at once."""
    for _ in range(connections):
        client, _ = listener.accept()
        client.sendall(data)
        client.close()


def lines_printed(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except OSError:
        return 0


def check_run(workdir, name, extra, data):
    folder = os.path.join(workdir, name)
    os.mkdir(folder)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    server = threading.Thread(target=serve, args=(listener, data, 2), daemon=True)
    server.start()
    out_path = os.path.join(folder, "out")
    with open(out_path, "wb") as out:
        program = subprocess.Popen([talvex_binary(), "-n", "-p", folder + "/"] + extra + ["-d", "127.0.0.1:%d" % port],
                                   stdout=out, stderr=subprocess.DEVNULL, cwd=folder)
    expected = 2 * frame_count(data)
    try:
        # The server closes after the first stream; the monitor connects again and gets it once more.
        wait_until(lambda: lines_printed(out_path) >= expected, timeout=20)
        printed = lines_printed(out_path)
    finally:
        end_process(program.pid)
        program.wait(timeout=10)
        listener.close()
    check(printed == expected, "%s: %d of %d lines printed" % (name, printed, expected))
    check(program.returncode == 0, "%s: status %s" % (name, program.returncode))


def body(workdir):
    with open(DEMO, "rb") as f:
        data = f.read()
    check_run(workdir, "plain", [], data)
    check_run(workdir, "metrics", ["-m", os.path.join(workdir, "x.prom")], data)


if __name__ == "__main__":
    run_test("the frames of a TCP connection's first read are kept", body)
