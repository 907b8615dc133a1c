"""'v' opens the network map in its own window when a desktop is there: the terminal keeps the
main screen live beside it (rows, packet window), row 25 saying the map is open, the map's keys
still the map's, and ESC typed in the terminal closes the window and gives the main screen back as every end of
the map does (the menu, an empty packet window, the link rows up to date). A desktop that
goes away under the window closes the map: the text screen comes back, row 25 says why, and the
monitor goes on with its table, which the exit saves whole to log.pkt. A display named but not
there, or none at all in a terminal that draws no sixel (tmux), leaves the main screen as it is,
row 25 saying why, and not a word of the libraries on the screen."""

import os
import itertools
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import i_frame
from xvfb import start_xvfb
from tmuxlib import (LOG_HEADER, PtyLine, Skip, check, child_of, link_row, main_screen_up, packet_window,
                     pair_text, process_state, read_file, run_test, start_talvex, wait_until)

MAP_OPEN = "Mappa aperta nella sua finestra: ESC per tornare"
MAP_LOST = "Mappa chiusa: persa la connessione col display"
NO_DESKTOP = "Vista grafica non disponibile: il display non risponde"
NO_SCREEN = "Vista grafica non disponibile: nessun display, niente sixel"
REFUSED = "Vista grafica non disponibile: accesso negato dal display"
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

    session.keys("v", "r")  # 'r' typed ahead, while the window opens: the map's, once it is up
    screen = session.wait_for(lambda s: s.contains(MAP_OPEN), "row 25 saying the map is open")
    check(wait_until(lambda: window_open(display), timeout=30), "no window %r on the desktop" % WINDOW_TITLE)
    check(packet_window(screen) == packet_window(before), "the main screen changed under the map", screen)

    # The main screen stays live beside the window: the link row and the packet window follow the
    # frame; the map's keys are still the map's ('s' would be the menu's exit).
    line.send(i_frame("N0CALL", "N1CALL-5", ns=1, nr=0))
    screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "002", "the link row drawn under the map")
    check(packet_window(screen) != packet_window(before), "no packet line for the frame heard under the map", screen)
    check(screen.contains(MAP_OPEN), "row 25 no longer says the map is open", screen)
    session.keys("s")
    line.send(i_frame("N0CALL", "N1CALL-5", ns=2, nr=0))
    screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "003", "the next frame drawn under the map")
    check(screen.contains(MAP_OPEN) and not screen.contains("Esco salvando"), "'s' reached the menu", screen)
    under_the_map = packet_window(screen)

    session.keys("Escape")
    screen = session.wait_for(lambda s: not s.contains(MAP_OPEN), "the text screen back after ESC")
    check(link_row(screen, 0)["i_frames"] == "003", "the link row changed at ESC", screen)
    check(under_the_map != packet_window(before) and all(not row.strip() for row in packet_window(screen)),
          "ESC did not give the main screen back with an empty packet window, as every end of the map does", screen)
    check(wait_until(lambda: not window_open(display), timeout=15), "the window stayed open after ESC")
    check(session.exit_status() is None, "the program ended", screen)


def library_text(screen):
    return [word for word in LIBRARY_WORDS if screen.contains(word)]


def map_unavailable(workdir, name, display, says, extra_env=None):
    """'v' where the map cannot be shown: the main screen stays, frames are drawn, row 25 says why."""
    line = PtyLine()
    env = {"DISPLAY": display, "WAYLAND_DISPLAY": None}
    env.update(extra_env or {})
    session = start_talvex(workdir, name, line.path, env=env)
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
    session.keys("v")  # no server at the display now: no window, and row 25 says so
    screen = session.wait_for(lambda s: s.contains(NO_DESKTOP), "row 25 saying why not")
    check(main_screen_up(screen), "the menu is gone", screen)
    # A server at the same display again: the map opens there.
    again = subprocess.Popen(["Xvfb", display, "-screen", "0", "1400x800x24", "-nolisten", "tcp", "-noreset"],
                             stderr=subprocess.DEVNULL)
    try:
        check(wait_until(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), timeout=10), "no second Xvfb")
        wait_until(lambda: subprocess.run(["xwininfo", "-root", "-display", display], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL).returncode == 0, timeout=10)
        session.keys("v")
        session.wait_for(lambda s: s.contains(MAP_OPEN), "the map open on the display that answers again")
        check(wait_until(lambda: window_open(display), timeout=30), "no window on the display that answers again")
        session.keys("Escape")
        session.wait_for(lambda s: not s.contains(MAP_OPEN), "the text screen back after ESC")
    finally:
        again.kill()
        again.wait()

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


def two_links_and_the_map(case_dir, name, display, line, extra_env=None):
    env = {"DISPLAY": display, "WAYLAND_DISPLAY": None}
    env.update(extra_env or {})
    session = start_talvex(case_dir, name, line.path, env=env)
    line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
    line.send(i_frame("N2CALL-12", "N3CALL", ns=0, nr=0))
    session.wait_for(lambda s: link_row(s, 1)["i_frames"] == "001", "two link rows")
    session.keys("v")
    return session


def check_log(case_dir, expected):
    log = read_file(os.path.join(case_dir, "log.pkt")) or ""
    check(log.startswith(LOG_HEADER), "log.pkt does not start with the header:\n%s" % log)
    for pair, frames in expected:
        check(pair + "   AX-25  " + frames in log, "log.pkt lacks %s with %s frames:\n%s" % (pair, frames, log))


def frozen_desktop(workdir):
    """The X server stops (SIGSTOP) under the window: frames are still read, ESC closes the map, a
    second 'v' says the display does not answer within its bound, and SIGTERM ends the program in order."""
    server, display = start_desktop()
    case_dir = os.path.join(workdir, "frozen")
    os.makedirs(case_dir)
    line = PtyLine()
    try:
        session = two_links_and_the_map(case_dir, "frozen", display, line)
        session.wait_for(lambda s: s.contains(MAP_OPEN), "row 25 saying the map is open")
        check(wait_until(lambda: window_open(display), timeout=30), "no window %r on the desktop" % WINDOW_TITLE)
        server.send_signal(signal.SIGSTOP)
        for number in range(1, 21):  # each one flashes its sender on the frozen window
            line.send(i_frame("N0CALL", "N1CALL-5", ns=number % 8, nr=0))
        session.keys("Escape")
        screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "021",
                                  "the text screen back with every frame counted")
        session.keys("v")
        screen = session.wait_for(lambda s: s.contains(NO_DESKTOP), "row 25 saying the frozen display does not answer")
        check(main_screen_up(screen), "the menu is gone", screen)
        line.send(i_frame("N2CALL-12", "N3CALL", ns=1, nr=0))
        session.wait_for(lambda s: link_row(s, 1)["i_frames"] == "002", "the monitor going on")
        session.keys("v")  # and once more, with SIGTERM while it waits for the display
        os.kill(session.program_pid(), signal.SIGTERM)
        status = session.wait_exit()
        check(status == 0, "exit status %s, expected 0" % status, session.capture())
        check_log(case_dir, ((pair_text("N0CALL", "N1CALL-5"), "021"), (pair_text("N2CALL-12", "N3CALL"), "002")))
        session.close()
    finally:
        server.send_signal(signal.SIGCONT)
        server.kill()
        server.wait()


def mute_and_refusing_displays(workdir):
    """A display that takes the connection and never answers, and one that refuses the program: row 25
    says which, within the window's bound, and the frames heard meanwhile are counted."""
    listener = socket.socket()
    number = 50
    while True:
        try:
            listener.bind(("127.0.0.1", 6000 + number))
            break
        except OSError:
            number += 1
    listener.listen(4)
    try:
        line = PtyLine()
        session = start_talvex(workdir, "mute", line.path, env={"DISPLAY": "127.0.0.1:%d" % number,
                                                                "WAYLAND_DISPLAY": None})
        line.send(i_frame("N0CALL", "N1CALL-5", ns=0, nr=0))
        session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "001", "the first link row")
        session.keys("v")
        line.send(i_frame("N0CALL", "N1CALL-5", ns=1, nr=0))
        screen = session.wait_for(lambda s: s.contains(NO_DESKTOP), "row 25 saying the display does not answer")
        screen = session.wait_for(lambda s: link_row(s, 0)["i_frames"] == "002", "the frame heard meanwhile")
        check(session.exit_status() is None, "the program ended", screen)
        session.close()
    finally:
        listener.close()

    # An X server that wants a cookie, and a program that has none.
    number = 640
    while os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
        number += 1
    cookies = os.path.join(workdir, "cookies")
    subprocess.run(["xauth", "-f", cookies, "add", ":%d" % number, ".", os.urandom(16).hex()], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = subprocess.Popen(["Xvfb", ":%d" % number, "-auth", cookies, "-nolisten", "tcp", "-noreset"],
                              stderr=subprocess.DEVNULL)
    try:
        check(wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), timeout=10), "no Xvfb with cookies")
        map_unavailable(workdir, "refused", ":%d" % number, REFUSED, {"XAUTHORITY": os.path.join(workdir, "none")})
    finally:
        server.kill()
        server.wait()


def running(pid):
    """Is the process there and not a zombie waiting for its parent?"""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def busy_loops():
    """One busy loop of ours on every core, until ended."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]


# The hang-up trials' moments, each made by an event: the hang-up once the program
# has read both frames (the flashes about to begin) or once the second frame's
# count is on the screen (the present that showed it sent the flash too); the
# desktop ended right after the hang-up or right before it; by SIGTERM or SIGKILL.
HANG_UP_TRIALS = list(itertools.product((False, True), (False, True), ("terminate", "kill")))


def hang_up_as_the_desktop_ends(workdir):
    """Ten times on a loaded machine: the window up, a flash under way, the terminal hung up and the X
    server ended at once, in either order (HANG_UP_TRIALS). Each time the program ends within 5 s, its
    links in log.pkt, and its window's process with it."""
    loops = busy_loops()
    try:
        for trial in range(10):
            flash_shown, desktop_first, ending = HANG_UP_TRIALS[trial % len(HANG_UP_TRIALS)]
            server, display = start_desktop()
            case_dir = os.path.join(workdir, "hangup%d" % trial)
            os.makedirs(case_dir)
            line = PtyLine()
            try:
                session = two_links_and_the_map(case_dir, "hangup%d" % trial, display, line)
                session.wait_for(lambda s: s.contains(MAP_OPEN), "row 25 saying the map is open", timeout=30)
                check(wait_until(lambda: window_open(display), timeout=30), "no window on the desktop")
                program = session.program_pid()
                window_process = child_of(program)
                line.send(i_frame("N0CALL", "N1CALL-5", ns=1, nr=0))
                line.send(i_frame("N2CALL-12", "N3CALL", ns=1, nr=0))
                line.wait_read()
                if flash_shown:
                    session.wait_for(lambda s: link_row(s, 1)["i_frames"] == "002", "the second frames counted")
                end_desktop = getattr(server, ending)
                if desktop_first:
                    end_desktop()
                session.tmux("kill-server", check_status=False)  # the terminal emulator closed
                session.started = False
                if not desktop_first:
                    end_desktop()
                ended = wait_until(lambda: not running(program), timeout=5)
                check(ended, "trial %d: the program did not end within 5 s (%s)" % (trial, process_state(program)))
                check(window_process is None or wait_until(lambda: not running(window_process),
                                                           timeout=5),
                      "trial %d: the window's process outlived the program" % trial)
                check_log(case_dir, ((pair_text("N0CALL", "N1CALL-5"), "002"), (pair_text("N2CALL-12", "N3CALL"), "002")))
                session.close()
            finally:
                server.kill()
                server.wait()
                line.close()
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()


def body(workdir):
    map_unavailable(workdir, "nomap", None, NO_SCREEN)
    map_unavailable(workdir, "nodesktop", unused_display(), NO_DESKTOP)
    mute_and_refusing_displays(workdir)
    desktop_goes(workdir)
    frozen_desktop(workdir)
    hang_up_as_the_desktop_ends(workdir)
    server, display = start_desktop()
    try:
        with_desktop(workdir, display)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    run_test(__doc__.split("\n")[0], body)
