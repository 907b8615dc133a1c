"""An X server of the caller's own, for a desktop where there is none: Xvfb on a display
number it chooses itself. Used by the map's terminal test and its benchmark."""

import os
import select
import subprocess


def start_xvfb():
    """(process, ":N") of a fresh Xvfb; RuntimeError when it cannot start."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x800x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    ready, _, _ = select.select([read_end], [], [], 10)
    number = os.read(read_end, 16).decode().strip() if ready else ""
    os.close(read_end)
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number
