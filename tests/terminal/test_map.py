"""'v' opens the network map in its own window when a desktop is there: the terminal keeps the
main screen with row 25 saying the map is open, frames are still counted, and ESC typed in the
terminal closes the window and gives back the text screen with the rows up to date. Without a
desktop, in a terminal that draws no sixel (tmux), 'v' changes nothing."""

import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import i_frame
from xvfb import start_xvfb
from tmuxlib import PtyLine, Skip, check, link_row, packet_window, run_test, start_talvex, wait_until

MAP_OPEN = "Mappa aperta nella sua finestra: ESC per tornare"
WINDOW_TITLE = "TALVEX - Vista grafica"


def start_desktop():
    if shutil.which("Xvfb") is None or shutil.which("xwininfo") is None:
        raise Skip("Xvfb or xwininfo is not installed")
    try:
        return start_xvfb()
    except RuntimeError as failure:
        raise Skip(str(failure))


def window_open(display):
    tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", display],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return WINDOW_TITLE in tree


def with_desktop(workdir, display):
    line = PtyLine()
    session = start_talvex(workdir, "map", line.path, env={"DISPLAY": display, "WAYLAND_DISPLAY": None})
    line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
    before = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "001", "the first link row")

    session.keys("v")
    screen = session.wait_for(lambda s: s.contains(MAP_OPEN), "row 25 saying the map is open")
    check(wait_until(lambda: window_open(display), timeout=30), "no window %r on the desktop" % WINDOW_TITLE)
    check(packet_window(screen) == packet_window(before), "the main screen changed under the map", screen)

    line.send(i_frame("N0CALL", "N1CALL-5", ns=1, nr=0))
    time.sleep(0.5)
    screen = session.capture()
    check(link_row(screen, 0)["i_frames"] == "001", "the terminal drew a frame while the map was up", screen)

    session.keys("Escape")
    screen = session.wait_for(lambda s: not s.contains(MAP_OPEN), "the text screen back after ESC")
    screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "002", "the link row up to date")
    check(all(not row.strip() for row in packet_window(screen)), "the packet window is not empty", screen)
    check(wait_until(lambda: not window_open(display), timeout=15), "the window stayed open after ESC")
    check(session.exit_status() is None, "the program ended", screen)


def without_desktop(workdir):
    line = PtyLine()
    session = start_talvex(workdir, "nomap", line.path, env={"DISPLAY": None, "WAYLAND_DISPLAY": None})
    line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
    session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "001", "the first link row")
    session.keys("v")
    time.sleep(1.0)
    line.send(i_frame("N0CALL", "N1CALL-5", ns=1, nr=0))
    screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "002",
                              "frames drawn as before: the main screen kept")
    check(not screen.contains(MAP_OPEN), "row 25 speaks of a map", screen)
    check(screen.has(43, 17, "(n) info sul link n"), "the menu is gone", screen)


def body(workdir):
    without_desktop(workdir)
    server, display = start_desktop()
    try:
        with_desktop(workdir, display)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    run_test(__doc__.split("\n")[0], body)
