"""An X server of the caller's own, for a desktop where there is none: Xvfb on a display
number it chooses itself. Used by the map's terminal test and its benchmark."""

import os
import select
import subprocess
import time


def read_display_number(read_end, deadline):
    """The number Xvfb writes, read up to its newline: Xvfb writes the number and the newline
    apart, and ends itself when the pipe is closed between the two."""
    told = b""
    while not told.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        piece = os.read(read_end, 16) if ready else b""
        if not piece:
            return ""
        told += piece
    return told.decode().strip()


def start_xvfb():
    """(process, ":N") of a fresh Xvfb; RuntimeError when it cannot start."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x800x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = read_display_number(read_end, deadline=time.monotonic() + 10)
    os.close(read_end)
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number
