"""A real AX.25 v2.2 session: two direwolf instances talk in connected mode (SABME, XID, I and
S frames numbered modulo 128 in two control bytes, DISC) over a simulated audio channel, and
talvex, fed every frame either of them heard, reads the connection modulo 128: its N(S) and
N(R) beyond 7 on the packet lines, its link counted without false collisions and without a
protocol read from the second control byte.

The channel: each direwolf sends its audio through ALSA's file plugin into a FIFO, and this
script plays it, at the real sample rate and with silence between transmissions, into the
other direwolf's standard input. Each direwolf's KISS TCP port gives the frames it received;
the script merges the two into the pty that talvex reads. A connection is made through
direwolf's AGW port, as a terminal program would. Like test_direwolf.py, the script runs
itself again inside private network and mount namespaces.
"""

import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "terminal"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
import private_namespace
from private_namespace import namespace_command, run_again_inside
from tmuxlib import (Failure, PtyLine, Skip, check, link_row, packet_window, start_talvex,
                     talvex_binary, wait_until)

INNER_FLAG = "TALVEX_DIREWOLF_V22_INNER"
SAMPLE_RATE = 44100
TICK_S = 0.01
STATIONS = {"a": ("N0AAA", 8010, 8011), "b": ("N0BBB", 8020, 8021)}
LINES_SENT = 20  # enough for N(S) to pass 7 and 15
FEND = 0xC0


def outer():
    for tool in ("direwolf", "tmux", "unshare", "ip"):
        if shutil.which(tool) is None:
            raise Skip("%s is not installed" % tool)
    talvex_binary()
    unshare, tried = namespace_command()
    if unshare is None:
        raise Skip("cannot make private network and mount namespaces (%s)" % "; ".join(tried))
    run_again_inside(unshare, __file__, INNER_FLAG, "talvex-direwolf-v22-", 180)


# --------------------------------------------------------------------------
# The channel between the two direwolf instances


class Channel:
    """Plays each station's transmitted audio into the other's input, with silence between."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.pending = {name: bytearray() for name in STATIONS}
        self.lock = threading.Lock()
        self.procs = {}
        self.stopped = False
        with open(os.path.join(workdir, ".asoundrc"), "w") as out:
            for name in STATIONS:
                out.write('pcm.tx%s {\n type file\n slave.pcm "null"\n file "%s"\n format "raw"\n}\n'
                          % (name, self.fifo(name)))
        for name, (call, agw, kiss) in STATIONS.items():
            os.mkfifo(self.fifo(name))
            with open(os.path.join(workdir, name + ".conf"), "w") as out:
                out.write("ADEVICE stdin tx%s\nCHANNEL 0\nMYCALL %s\nMODEM 1200\nAGWPORT %d\n"
                          "KISSPORT %d\n" % (name, call, agw, kiss))

    def fifo(self, name):
        return os.path.join(self.workdir, name + ".tx")

    def start(self):
        env = dict(os.environ, HOME=self.workdir)  # ALSA reads the FIFO devices from ~/.asoundrc
        for name in STATIONS:
            log = open(os.path.join(self.workdir, name + ".log"), "wb")
            self.procs[name] = subprocess.Popen(
                ["direwolf", "-t", "0", "-c", name + ".conf", "-r", str(SAMPLE_RATE), "-"],
                stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, cwd=self.workdir, env=env)
            log.close()
            threading.Thread(target=self.take_audio, args=(name,), daemon=True).start()
        threading.Thread(target=self.play, daemon=True).start()
        for name, (_, agw, kiss) in STATIONS.items():
            up = wait_until(lambda: self.procs[name].poll() is not None or
                            (port_open(agw) and port_open(kiss)), timeout=20)
            if not up or self.procs[name].poll() is not None:
                raise Failure("direwolf %s did not come up:\n%s" % (name, self.output(name)))

    def take_audio(self, name):
        other = "b" if name == "a" else "a"
        with open(self.fifo(name), "rb", buffering=0) as source:
            while not self.stopped:
                chunk = source.read(8192)
                if not chunk:
                    return
                with self.lock:
                    self.pending[other].extend(chunk)

    def play(self):
        step = int(SAMPLE_RATE * TICK_S) * 2  # 16-bit mono samples
        due = time.monotonic()
        while not self.stopped:
            for name, proc in self.procs.items():
                with self.lock:
                    chunk = bytes(self.pending[name][:step])
                    del self.pending[name][:step]
                try:
                    proc.stdin.write(chunk + bytes(step - len(chunk)))
                    proc.stdin.flush()
                except (BrokenPipeError, ValueError):
                    return
            due += TICK_S
            time.sleep(max(0.0, due - time.monotonic()))

    def output(self, name):
        try:
            with open(os.path.join(self.workdir, name + ".log"), "rb") as source:
                return source.read().decode(errors="replace")[-3000:]
        except OSError:
            return ""

    def stop(self):
        self.stopped = True
        for proc in self.procs.values():
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


# --------------------------------------------------------------------------
# What talvex hears: both stations' received frames, merged whole into its pty


class Monitor:
    """Forwards every KISS frame either direwolf received to the pty, and keeps a copy."""

    def __init__(self, line):
        self.line = line
        self.sockets = [socket.create_connection(("127.0.0.1", kiss)) for _, _, kiss in STATIONS.values()]
        self.frames = []
        self.stopped = False
        threading.Thread(target=self.forward, daemon=True).start()

    def forward(self):
        buffers = {s: bytearray() for s in self.sockets}
        while not self.stopped:
            try:
                ready, _, _ = select.select(self.sockets, [], [], 0.1)
                chunks = [(s, s.recv(4096)) for s in ready]
            except (OSError, ValueError):  # closed by stop()
                return
            for s, chunk in chunks:
                if not chunk:
                    return
                buffers[s].extend(chunk)
                while buffers[s].count(FEND) >= 2:
                    start = buffers[s].index(FEND)
                    end = buffers[s].index(FEND, start + 1)
                    frame = bytes(buffers[s][start:end + 1])
                    del buffers[s][:end + 1]
                    if len(frame) > 2:
                        self.frames.append(unescape(frame[2:-1]))
                        self.line.send(frame)

    def stop(self):
        self.stopped = True
        for s in self.sockets:
            s.close()


def unescape(body):
    return body.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")


def reference_counts(frames):
    """What the link must count, read independently from the raw frames of the one connection:
    I frames, and collisions (an N(S) that is not the successor, modulo 128, per direction)."""
    i_frames, collisions, last, highest = 0, 0, {}, 0
    for frame in frames:
        control_at = 14
        while not frame[control_at - 1] & 1:
            control_at += 7
        control, source = frame[control_at], frame[7:13]
        if control & 1:
            continue
        ns = control >> 1
        highest = max(highest, ns)
        if source in last and (last[source] + 1) % 128 != ns:
            collisions += 1
        last[source] = ns
        i_frames += 1
    return i_frames, collisions, highest


# --------------------------------------------------------------------------
# A terminal program's side: direwolf's AGW port


def agw(kind, call_from=b"", call_to=b"", data=b"", pid=0):
    return struct.pack("<B3xBxBx10s10sII", 0, ord(kind), pid, call_from, call_to, len(data), 0) + data


def agw_read_until(sock, text, timeout=20):
    got = b""
    deadline = time.monotonic() + timeout
    while text not in got and time.monotonic() < deadline:
        sock.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        got += chunk
    return text in got


def inner_body(workdir):
    channel = Channel(workdir)
    line = PtyLine()
    monitor = None
    try:
        channel.start()
        session = start_talvex(workdir, "v22", line.path)
        monitor = Monitor(line)
        (call_a, agw_a, _), (call_b, agw_b, _) = STATIONS["a"], STATIONS["b"]
        side_a = socket.create_connection(("127.0.0.1", agw_a))
        side_b = socket.create_connection(("127.0.0.1", agw_b))
        side_a.sendall(agw("X", call_a.encode()))
        side_b.sendall(agw("X", call_b.encode()))
        side_a.sendall(agw("C", call_a.encode(), call_b.encode()))
        check(agw_read_until(side_b, b"*** CONNECTED"), "no connection:\n%s" % channel.output("a"))
        check(agw_read_until(side_a, b"*** CONNECTED"), "A was not told of the connection")
        for number in range(LINES_SENT):
            side_a.sendall(agw("D", call_a.encode(), call_b.encode(), b"line %d\r" % number, pid=0xF0))
        check(agw_read_until(side_b, b"line %d\r" % (LINES_SENT - 1), timeout=60),
              "the lines did not all arrive:\n%s" % channel.output("a"))
        side_b.sendall(agw("D", call_b.encode(), call_a.encode(), b"thanks\r", pid=0xF0))
        check(agw_read_until(side_a, b"thanks\r"), "the answer did not arrive")
        # B's answer carries N(S) 0 and N(R) 20 in the eight columns of the modulo-128 format.
        answer = re.compile(r"N0BBB +->N0AAA +I +0 +%d *$" % LINES_SENT)
        session.wait_for(lambda s: any(answer.search(row) for row in packet_window(s)),
                         "B's answer with N(R) %d in the packet window" % LINES_SENT)
        side_a.sendall(agw("d", call_a.encode(), call_b.encode()))
        check(agw_read_until(side_a, b"DISCONNECTED"), "no disconnection")
        i_frames, collisions, highest = reference_counts(list(monitor.frames))
        check(highest >= 8, "the session never numbered past 7 (highest N(S) %d)" % highest)
        row = session.wait_for(lambda s: link_row(s, 0)["end"].strip() != "", "the link closed by DISC")
        got = link_row(row, 0)
        expected = {"protocol": " AX-25", "i_frames": "%03d" % i_frames, "collisions": "%03d" % collisions}
        wrong = {k: got[k] for k, v in expected.items() if got[k] != v}
        check(not wrong, "link row shows %s, expected %s" % (wrong, {k: expected[k] for k in wrong}), row)
        check(sorted(got["pair"].split("<==>")) == sorted(["N0AAA    ", "N0BBB    "]),
              "link row pair %r" % got["pair"], row)
        check(row.at(2, 5, 78).strip() == "", "the session opened a second link", row)
        check(session.exit_status() is None, "talvex ended", row)
    finally:
        if monitor:
            monitor.stop()
        channel.stop()
        line.close()


if __name__ == "__main__":
    private_namespace.main(INNER_FLAG,
                           "Real AX.25 v2.2 session: two direwolf instances in connected mode, read modulo 128",
                           inner_body, outer, "Real AX.25 v2.2 session: two direwolf instances")
