"""Running the real talvex binary the way a user meets it.

A test script drives one or more tmux sessions (each on its own server socket,
so scripts run side by side), feeds KISS frames to the program through a pty or
a TCP connection that it holds itself, types keys with send-keys and reads the
screen back with capture-pane. Screen positions are 1-based (column, row), as
the program's own screen description gives them.

Exit codes follow CTest's convention for these scripts: 0 pass, 1 fail, 77
skipped (with the reason printed). Nothing here passes without having run.
"""

import fcntl
import os
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import struct
import tempfile
import termios
import time
import traceback
import tty

PASS, FAIL, SKIPPED = 0, 1, 77
COLUMNS, ROWS = 80, 25
DEFAULT_TIMEOUT = 10.0


class Skip(Exception):
    """The test cannot run here; the message says why."""


class Failure(Exception):
    """What the user would have seen wrong; the message says what."""


# --------------------------------------------------------------------------
# The binary and the script's frame


def talvex_binary():
    """Path of the talvex binary under test; skips when none was built."""
    path = os.environ.get("TALVEX_BIN")
    if path:
        if not os.access(path, os.X_OK):
            raise Failure("TALVEX_BIN names no executable: %s" % path)
        return path
    build = os.environ.get("TALVEX_BINARY_DIR")
    if build and os.access(os.path.join(build, "talvex"), os.X_OK):
        return os.path.join(build, "talvex")
    raise Skip("TALVEX_BIN is not set and no built talvex was found")


def require_tmux():
    if shutil.which("tmux") is None:
        raise Skip("tmux is not installed")


def run_test(title, body):
    """Runs body(workdir) with a private temp dir and exits with the test's status."""
    print(title)
    sys.stdout.flush()
    workdir = tempfile.mkdtemp(prefix="talvex-term-")
    status = PASS
    try:
        body(workdir)
        print("PASS")
    except Skip as reason:
        print("SKIP: %s" % reason)
        status = SKIPPED
    except Failure as what:
        print("FAIL: %s" % what)
        status = FAIL
    except Exception:  # a fault in the test itself still fails, with its trace
        traceback.print_exc()
        status = FAIL
    finally:
        for session in list(_open_sessions):
            session.close()
        shutil.rmtree(workdir, ignore_errors=True)
    sys.stdout.flush()
    sys.exit(status)


def check(condition, message, screen=None):
    """Fails with message (and the screen as the user saw it) unless condition holds."""
    if condition:
        return
    if screen is not None:
        message += "\n--- screen ---\n" + "\n".join(screen.rstrip_lines()) + "\n--------------"
    raise Failure(message)


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05):
    """Polls predicate until it gives a true value; returns it, or None after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def free_tcp_port():
    """A port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# --------------------------------------------------------------------------
# The screen as captured


class Screen:
    """One capture of the pane: `lines`, each padded with blanks to the pane's width."""

    def __init__(self, lines, width):
        self.lines = [line.ljust(width) for line in lines]
        self.width = width

    def row(self, row):
        """The whole text of a 1-based row, or '' below the last one."""
        return self.lines[row - 1] if 1 <= row <= len(self.lines) else ""

    def at(self, column, row, length=1):
        """The text that starts at (column, row), `length` characters long."""
        return self.row(row)[column - 1:column - 1 + length]

    def has(self, column, row, text):
        return self.at(column, row, len(text)) == text

    def find(self, text):
        """(column, row) of the first place that shows text, or None."""
        for index, line in enumerate(self.lines):
            found = line.find(text)
            if found >= 0:
                return (found + 1, index + 1)
        return None

    def contains(self, text):
        return self.find(text) is not None

    def says(self, text):
        """Whether text stands on the screen, also where the terminal wrapped it."""
        return text in "".join(self.lines)

    def rstrip_lines(self):
        return [line.rstrip() for line in self.lines]


# --------------------------------------------------------------------------
# tmux sessions

_open_sessions = []
SGR = re.compile(r"\x1b\[([0-9;]*)m")

TMUX_CONFIG = """\
set -g status off
set -g remain-on-exit on
set -g remain-on-exit-format ''
set -g default-shell /bin/sh
set -g default-terminal screen
set -g history-limit 0
set -sg escape-time 0
"""


class Session:
    """A tmux server of its own with one 80x25 window running one command."""

    def __init__(self, workdir, name, width=COLUMNS, height=ROWS):
        require_tmux()
        self.socket = "talvex-%d-%s-%s" % (os.getpid(), name, os.urandom(3).hex())
        self.width = width
        self.height = height
        self.config = os.path.join(workdir, "%s.tmux.conf" % name)
        self.status_file = os.path.join(workdir, "%s.status" % name)
        with open(self.config, "w") as out:
            out.write(TMUX_CONFIG)
        # The tmux client and server run in a UTF-8 locale whatever the test gives
        # the program: the capture must show the box characters as they are.
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("LC_", "TMUX"))}
        self.env["LANG"] = "C.UTF-8"
        self.started = False
        self.pid = None
        _open_sessions.append(self)

    def tmux(self, *args, check_status=True):
        command = ["tmux", "-u", "-L", self.socket, "-f", self.config] + list(args)
        done = subprocess.run(command, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=20)
        if check_status and done.returncode != 0:
            raise Failure("tmux %s failed: %s" % (" ".join(args), done.stderr.strip()))
        return done.stdout

    def start(self, argv, env=None, cwd=None):
        """Runs argv in the window; env adds to (or with None values removes from) the environment.

        The command runs under a shell that stays after it, as a user's would: the terminal
        then keeps all the program wrote (tmux may lose the last output of a pane whose
        program ends at once), and the shell records the exit status in a file."""
        env = env or {}
        words = ["env"]
        for key in [key for key, value in env.items() if value is None]:
            words += ["-u", key]
        words += ["%s=%s" % (key, value) for key, value in env.items() if value is not None]
        words += list(argv)
        status = shlex.quote(self.status_file)
        command = "%s; echo $? > %s.new && mv %s.new %s; exec sleep 3600" % (
            " ".join(shlex.quote(word) for word in words), status, status, status)
        if cwd:
            command = "cd %s && %s" % (shlex.quote(cwd), command)
        self.tmux("new-session", "-d", "-s", "main", "-x", str(self.width), "-y",
                  str(self.height), command)
        self.started = True
        self.pid = None

    def capture(self):
        text = self.tmux("capture-pane", "-p", "-N", "-t", "main")
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        width = int(self.tmux("display-message", "-p", "-t", "main", "#{pane_width}").strip() or self.width)
        return Screen(lines, width)

    def bold_cells(self):
        """Per row, per column: whether the cell is shown bold (high video)."""
        text = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "main")
        rows = []
        for line in text.split("\n")[:self.height]:
            bold, cells, at = False, [], 0
            while at < len(line):
                match = SGR.match(line, at)
                if match:
                    for code in (match.group(1) or "0").split(";"):
                        if code in ("", "0", "22"):
                            bold = False
                        elif code == "1":
                            bold = True
                    at = match.end()
                    continue
                cells.append(bold)
                at += 1
            rows.append(cells + [False] * (self.width - len(cells)))
        return rows

    def wait_for(self, predicate, what, timeout=DEFAULT_TIMEOUT):
        """The first capture for which predicate(screen) holds; fails naming `what` otherwise."""
        last = [None]

        def probe():
            last[0] = self.capture()
            return predicate(last[0])

        if wait_until(probe, timeout):
            return last[0]
        check(False, "timed out waiting for %s" % what, last[0])

    def wait_text(self, text, timeout=DEFAULT_TIMEOUT):
        return self.wait_for(lambda screen: screen.contains(text), repr(text), timeout)

    def keys(self, *keys):
        """send-keys with tmux key names (F1, Enter) or single characters."""
        self.tmux("send-keys", "-t", "main", *keys)

    def type_text(self, text):
        self.tmux("send-keys", "-t", "main", "-l", text)

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "main", "-x", str(width), "-y", str(height))

    def program_pid(self):
        """The pid of the program the window runs (the child of the pane's shell)."""
        if self.pid is None:
            shell = int(self.tmux("display-message", "-p", "-t", "main", "#{pane_pid}").strip())
            self.pid = wait_until(lambda: child_of(shell), timeout=5)
            check(self.pid is not None, "the program did not start under the pane's shell")
        return self.pid

    def exit_status(self):
        """The exit status of the window's program as its shell saw it, None while it runs."""
        try:
            with open(self.status_file) as source:
                code = int(source.read().strip())
        except (OSError, ValueError):
            return None
        return code if code < 128 else "signal %d" % (code - 128)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """The program's exit status, once it has ended; fails when it does not end in time."""
        deadline = time.monotonic() + timeout
        while True:
            status = self.exit_status()
            if status is not None:
                return status
            if time.monotonic() >= deadline:
                shell = int(self.tmux("display-message", "-p", "-t", "main", "#{pane_pid}").strip())
                pid = self.pid or child_of(shell)
                state = process_state(pid) if pid else "no process under the pane's shell"
                check(False, "the program did not end (%s)" % state, self.capture())
            time.sleep(0.05)

    def close(self):
        if self in _open_sessions:
            _open_sessions.remove(self)
        if self.started:
            self.tmux("kill-server", check_status=False)
            self.started = False


def start_talvex(workdir, name, device, extra_args=(), env=None, width=COLUMNS, height=ROWS):
    """A session running `talvex -h -p WORKDIR/ -d device`, with the main screen up."""
    session = Session(workdir, name, width, height)
    argv = [talvex_binary(), "-h", "-p", workdir + "/", "-d", device] + list(extra_args)
    session.start(argv, env=env, cwd=workdir)
    session.wait_for(main_screen_up, "the main screen")
    return session


def main_screen_up(screen):
    return screen.has(1, 1, "┌") and screen.has(43, 17, "(n) info sul link n")


# --------------------------------------------------------------------------
# The TNC side: a pty, and a KISS TCP server


class PtyLine:
    """A pty whose slave the program opens as its TNC; the test holds the master."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)  # what the program sets anyway; no echo back to the master
        self.path = os.ttyname(self.slave)

    def send(self, data):
        view = memoryview(data)
        while view:
            written = os.write(self.master, view)
            view = view[written:]

    def read(self, timeout=1.0):
        """Every byte the program wrote to the TNC within timeout."""
        got = b""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return got
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                return got
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return got
            if not chunk:
                return got
            got += chunk

    def unread(self):
        """Bytes sent that the program has not read yet."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]

    def wait_read(self, timeout=DEFAULT_TIMEOUT):
        """Until the program has read every byte sent."""
        check(wait_until(lambda: self.unread() == 0, timeout=timeout), "the program did not read the line")

    def close_master(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

    def close(self):
        self.close_master()
        if self.slave >= 0:
            os.close(self.slave)
            self.slave = -1


class KissServer:
    """A one-client KISS TCP server on 127.0.0.1, as a software TNC offers it."""

    def __init__(self, port=None):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port or 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.client = None

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def accept(self, timeout=DEFAULT_TIMEOUT):
        self.listener.settimeout(timeout)
        try:
            self.client, _ = self.listener.accept()
        except socket.timeout:
            raise Failure("the program did not connect to %s" % self.address)
        return self.client

    def send(self, data):
        self.client.sendall(data)

    def read(self, timeout=1.0):
        """Every byte the program sent before closing or within timeout."""
        got = b""
        deadline = time.monotonic() + timeout
        while self.client is not None:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.client], [], [], left)
            if not ready:
                break
            chunk = self.client.recv(4096)
            if not chunk:
                break
            got += chunk
        return got

    def drop_client(self):
        if self.client is not None:
            self.client.close()
            self.client = None

    def close(self):
        self.drop_client()
        self.listener.close()


# --------------------------------------------------------------------------
# The texts the screen shows of a frame (the frames themselves: tests/support/ax25frames.py)


def packet_text(source, destination, kind, tail):
    """The bottom row of the packet window for a frame, from its column 1 (screen column 2)."""
    return " %s->%s  %s %s" % (callsign_text(source), callsign_text(destination), kind, tail)


def callsign_text(text):
    """The 9-character text the program shows for an address such as 'N1CALL-5'."""
    call, _, ssid = text.partition("-")
    suffix = "   "
    if ssid and int(ssid) != 0:
        number = int(ssid)
        suffix = "-%d " % number if number < 10 else "-1%d" % (number - 10)
    return call.upper().ljust(6) + suffix


def pair_text(side_a, side_b):
    return callsign_text(side_a) + "<==>" + callsign_text(side_b)


# --------------------------------------------------------------------------
# The main screen's fixed parts

HEADINGS = ((14, "LINK"), (30, "PROTOC."), (41, "#FRAME I"), (53, "#COLL."),
            (63, "INIZIO"), (73, "FINE"))

MENU_LINES = ((43, 17, "(n) info sul link n"), (43, 18, "(C)apture"),
              (43, 19, "(A)nalisi buffer"), (43, 20, "(D)os Shell"),
              (43, 21, "(V)ista grafica"), (43, 22, "Esce (S)alvando il log attuale"),
              (43, 23, "(E)sce senza salvare"))


def frame_faults(screen):
    """Every place where the box of the main screen is not as drawn; [] when it is whole."""
    expected = {}
    for column in range(2, 80):
        for row in (1, 16, 24):
            expected[(column, row)] = "─"
    for row in range(2, 24):
        expected[(1, row)] = "│"
        expected[(80, row)] = "│"
    for row in range(17, 24):
        expected[(36, row)] = "│"
    expected.update({(1, 1): "┌", (80, 1): "┐", (1, 16): "├", (80, 16): "┤",
                     (1, 24): "└", (80, 24): "┘", (36, 16): "┬", (36, 24): "┴"})
    return ["(%d,%d) %r not %r" % (c, r, screen.at(c, r), ch)
            for (c, r), ch in sorted(expected.items(), key=lambda item: (item[0][1], item[0][0]))
            if screen.at(c, r) != ch]


def menu_faults(screen, capture="OFF"):
    """Every menu line that is not in its place, the capture state ("ON " or "OFF") included."""
    lines = MENU_LINES + ((57, 18, capture),)
    return ["(%d,%d) %r" % (c, r, text) for c, r, text in lines if not screen.has(c, r, text)]


def heading_faults(screen):
    return ["(%d,2) %r" % (c, text) for c, text in HEADINGS if not screen.has(c, 2, text)]


def packet_window(screen):
    """The five rows of the packet window, oldest first (screen columns 2 to 35, rows 18 to 22)."""
    return [screen.at(2, row, 34) for row in range(18, 23)]


def clock_faults(screen):
    """The date at (2, 25) as dd-mm-yyyy and the time at (75, 25) as hh:mm, against the host clock."""
    faults = []
    date = screen.at(2, 25, 10)
    today = [time.strftime("%d-%m-%Y", time.localtime(t)) for t in (time.time() - 60, time.time())]
    if date not in today:
        faults.append("date %r, expected %r" % (date, today[-1]))
    clock = screen.at(75, 25, 5)
    now = [time.strftime("%H:%M", time.localtime(time.time() + delta)) for delta in (-60, 0, 60)]
    if clock not in now:
        faults.append("clock %r, expected about %r" % (clock, now[1]))
    return faults


def link_row(screen, slot):
    """The fields of the link row of slot (0..9), by the columns where each starts."""
    row = slot + 4
    return {"number": screen.at(2, row, 2), "pair": screen.at(5, row, 22),
            "protocol": screen.at(30, row, 6), "i_frames": screen.at(43, row, 3),
            "collisions": screen.at(54, row, 3), "start": screen.at(63, row, 5),
            "end": screen.at(73, row, 5)}


def read_file(path):
    try:
        with open(path, "rb") as source:
            return source.read().decode("latin-1")
    except FileNotFoundError:
        return None


LOG_HEADER = (
    "Questo file, generato da TALVEX.EXE, contiene per ogni riga, nell'ordine,"
    " le seguenti informazioni:\n\n"
    "Nominativi del link;\n"
    "Nome del protocollo del piu' alto livello esistente;\n"
    "Numero totale dei pacchetti informativi scambiati\n"
    "  (Compresi quelli per i quali e' stata riscontrata"
    " collisione);\n"
    "Numero pacchetti inviati dall'uno all'altro lato del link;\n"
    "Numero collisioni rilevate;\n"
    "Ora inizio invio pacchetti I sul link;\n"
    "Ora e data termine invio pacchetti I sul link.\n\n\n")


# The system calls a process sleeps in when it waits for what comes next
# (poll, ppoll), by machine: /proc/PID/syscall names the one it is in.
WAIT_SYSCALLS = {"x86_64": {"7", "271"}, "aarch64": {"73"}}


def in_its_wait(pid):
    """Is the process asleep in its one wait (past its start, nothing left to do)?"""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            number = f.read().split()[0]
        with open("/proc/%d/wchan" % pid) as f:
            wchan = f.read()
    except (OSError, IndexError):
        return False
    return number in WAIT_SYSCALLS.get(os.uname().machine, set()) or "poll" in wchan


def wait_in_its_wait(pid, what="the program's wait", timeout=DEFAULT_TIMEOUT):
    check(wait_until(lambda: in_its_wait(pid), timeout=timeout), "%s: it never slept in its wait" % what)


def file_read_to_its_end(pid, path):
    """Has the process read its descriptor of `path` up to the file's end?"""
    size = os.path.getsize(path)
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) != path:
                continue
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                if int(f.readline().split()[1]) >= size:
                    return True
    except OSError:
        return False
    return False


def child_of(parent):
    """The pid of a child process of parent, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent:
            return int(entry)
    return None


def process_state(pid):
    """A short account of a process and its threads, for a failure message."""
    try:
        tasks = sorted(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return "process %d is gone" % pid
    states = []
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open("/proc/%d/task/%s/wchan" % (pid, task)) as wchan:
                where = wchan.read().strip()
            states.append("thread %s state %s in %s" % (task, fields[0], where or "-"))
        except OSError:
            states.append("thread %s gone" % task)
    return "process %d: %s" % (pid, "; ".join(states) or "no threads")


def end_process(pid, sig=signal.SIGTERM):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass
