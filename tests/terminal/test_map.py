"""'v' opens the network map in its own window when a desktop is there: the terminal keeps the
main screen with row 25 saying the map is open, frames are still counted, and ESC typed in the
terminal closes the window and gives back the text screen with the rows up to date. A desktop that
goes away under the window closes the map: the text screen comes back, row 25 says why, and the
monitor goes on with its table, which the exit saves whole to log.pkt. A display named but not
there, or none at all in a terminal that draws no sixel (tmux), leaves the main screen as it is,
row 25 saying why, and not a word of the libraries on the screen."""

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
from tmuxlib import (LOG_HEADER, PtyLine, Skip, check, link_row, main_screen_up, packet_window, pair_text,
                     read_file, run_test, start_talvex, wait_until)

MAP_OPEN = "Mappa aperta nella sua finestra: ESC per tornare"
MAP_LOST = "Mappa chiusa: persa la connessione col display"
NO_DESKTOP = "Vista grafica non disponibile: il display non risponde"
NO_SCREEN = "Vista grafica non disponibile: nessun display, niente sixel"
# What SDL and Xlib say of a display they cannot reach or lost, were it let onto the terminal.
LIBRARY_WORDS = ("X connection", "XIO", "x11", "SDL", "Xlib", "offscreen", "EGL")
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


def library_text(screen):
    return [word for word in LIBRARY_WORDS if screen.contains(word)]


def map_unavailable(workdir, name, display, says):
    """'v' where the map cannot be shown: the main screen stays, frames are drawn, row 25 says why."""
    line = PtyLine()
    session = start_talvex(workdir, name, line.path, env={"DISPLAY": display, "WAYLAND_DISPLAY": None})
    line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
    session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "001", "the first link row")
    session.keys("v")
    screen = session.wait_for(lambda s: s.contains(says), "row 25 saying %r" % says)
    line.send(i_frame("N0CALL", "N1CALL-5", ns=1, nr=0))
    screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "002",
                              "frames drawn as before: the main screen kept")
    check(not screen.contains(MAP_OPEN), "row 25 speaks of a map open", screen)
    check(main_screen_up(screen), "the menu is gone", screen)
    check(not library_text(screen), "library text on the screen: %s" % library_text(screen), screen)
    check(session.exit_status() is None, "the program ended", screen)
    session.close()


def desktop_goes(workdir):
    """The X server ends under the window: the program goes on and the exit saves the table whole."""
    server, display = start_desktop()
    case_dir = os.path.join(workdir, "gone")
    os.makedirs(case_dir)
    line = PtyLine()
    session = start_talvex(case_dir, "gone", line.path, env={"DISPLAY": display, "WAYLAND_DISPLAY": None})
    try:
        line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
        line.send(i_frame("N2CALL-12", "N3CALL", ns=0, nr=0))
        session.wait_for(lambda s: link_row(s, 1)["i_frames"] == "001", "two link rows")
        session.keys("v")
        session.wait_for(lambda s: s.contains(MAP_OPEN), "row 25 saying the map is open")
        check(wait_until(lambda: window_open(display), timeout=30), "no window %r on the desktop" % WINDOW_TITLE)
        line.send(i_frame("N0CALL", "N1CALL-5", ns=1, nr=0))
    finally:
        server.kill()
        server.wait()
    screen = session.wait_for(lambda s: s.contains(MAP_LOST), "row 25 saying the map closed", timeout=15)
    check(session.exit_status() is None, "the program ended with its display", screen)
    check(main_screen_up(screen), "the text screen is not back", screen)
    check(not library_text(screen), "library text on the screen: %s" % library_text(screen), screen)
    check(link_row(screen, 0)["i_frames"] == "002", "the frame heard under the map is not counted", screen)

    line.send(i_frame("N0CALL", "N1CALL-5", ns=2, nr=0))
    screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "003", "the monitor going on")
    session.keys("v")  # the X display is gone for this run: no window, and row 25 says so
    screen = session.wait_for(lambda s: s.contains("Vista grafica non disponibile"), "row 25 saying why not")
    check(main_screen_up(screen), "the menu is gone", screen)

    session.keys("s")
    session.wait_text("Esco salvando il log attuale (S/N)?")
    session.keys("s")
    session.wait_text("Lascio  il  TNC in KISS mode (K)")
    session.keys("k")
    status = session.wait_exit()
    check(status == 0, "exit status %s, expected 0" % status, session.capture())
    log = read_file(os.path.join(case_dir, "log.pkt")) or ""
    check(log.startswith(LOG_HEADER), "log.pkt does not start with the header:\n%s" % log)
    for pair, frames in ((pair_text("N0CALL", "N1CALL-5"), "003"), (pair_text("N2CALL-12", "N3CALL"), "001")):
        check(pair + "   AX-25  " + frames in log, "log.pkt lacks %s with %s frames:\n%s" % (pair, frames, log))
    session.close()


def unused_display():
    """A display number no X server listens on."""
    number = 937
    while os.path.exists("/tmp/.X11-unix/X%d" % number):
        number += 1
    return ":%d" % number


def body(workdir):
    map_unavailable(workdir, "nomap", None, NO_SCREEN)
    map_unavailable(workdir, "nodesktop", unused_display(), NO_DESKTOP)
    desktop_goes(workdir)
    server, display = start_desktop()
    try:
        with_desktop(workdir, display)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    run_test(__doc__.split("\n")[0], body)
