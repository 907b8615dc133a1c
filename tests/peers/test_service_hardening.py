"""contrib/talvex.service is hardened and still lets the monitor do its work. `systemd-analyze
security --offline=yes` rates the unit, alone and with its pty drop-in, at 2.0 or less; the unit
still reaches what the program needs: its serial device and a software TNC's pty (DeviceAllow=),
TCP to a TNC (RestrictAddressFamilies=), its log folder (StateDirectory=) and the folder of its
metrics (RuntimeDirectory=). And every system call the real program makes, reading a KISS TCP
server and a pty, writing its log and its metrics and ending on SIGTERM (traced with strace), is
one the unit's SystemCallFilter= allows, so the filter never takes a call from it."""

import os
import re
import shutil
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "terminal"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from tmuxlib import KissServer, PtyLine, Skip, check, run_test, talvex_binary, wait_until  # noqa: E402
from ax25frames import i_frame, ui_frame  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(HERE, "..", "..")
UNIT = os.path.join(SOURCE, "contrib", "talvex.service")
PTY_DROP_IN = os.path.join(SOURCE, "contrib", "talvex-pty.conf")
LIMIT = 2.0
OVERALL = re.compile(r"Overall exposure level for \S+: (\d+\.\d+)")
TRACED = re.compile(r"^\d+\s+(?:<\.\.\. )?([a-z_0-9]+)(?:\(| resumed>)")


def analyze(*args):
    return subprocess.run(["systemd-analyze"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)


def unit_lines(paths):
    """(key, value) for every setting of the unit and its drop-ins, in order, repeats kept."""
    found = []
    for path in paths:
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line and line[0] not in "#;[" and "=" in line:
                    key, value = (part.strip() for part in line.split("=", 1))
                    found.append((key, value))
    return found


def values_of(lines, key):
    return [value for k, value in lines if k == key]


def exposure(workdir, name, drop_ins):
    folder = os.path.join(workdir, "unit-" + name)
    os.makedirs(os.path.join(folder, "talvex.service.d"))
    shutil.copy(UNIT, os.path.join(folder, "talvex.service"))
    for path in drop_ins:
        shutil.copy(path, os.path.join(folder, "talvex.service.d", os.path.basename(path)))
    done = analyze("security", "--offline=yes", "--man=no", os.path.join(folder, "talvex.service"))
    match = OVERALL.search(done.stdout.decode(errors="replace"))
    check(match is not None, "%s: systemd-analyze security said: %s" % (name, done.stderr.decode(errors="replace")))
    return float(match.group(1))


def check_needs(lines):
    allowed_devices = " ".join(values_of(lines, "DeviceAllow"))
    for kind, device in (("char-ttyUSB", "/dev/ttyUSB0"), ("char-ttyACM", "/dev/ttyACM0"),
                         ("char-ttyS", "/dev/ttyS0"), ("char-pts", "a software TNC's pty")):
        check(kind + " rw" in allowed_devices, "the unit does not let the monitor open %s (%s)" % (device, kind))
    families = " ".join(values_of(lines, "RestrictAddressFamilies")).split()
    check("AF_INET" in families and "AF_INET6" in families, "the unit allows no TCP to a TNC: %s" % families)
    # The command line, with the options the unit gives it by default.
    command = " ".join(values_of(lines, "ExecStart")[-1:] + values_of(lines, "Environment"))
    check("-p /var/lib/talvex/" in command and "talvex" in values_of(lines, "StateDirectory"),
          "the log folder is not the unit's state folder: %s" % command)
    check("talvex" in values_of(lines, "RuntimeDirectory") and values_of(lines, "RuntimeDirectoryPreserve") == ["yes"],
          "no folder of the unit's own, kept when it stops, for the metrics file")


def filter_groups():
    """Every group of system calls systemd knows, as the names and @groups it lists."""
    done = analyze("syscall-filter")
    groups, current = {}, None
    for line in done.stdout.decode().splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), set())
        elif current is not None and line.startswith("    ") and not line.strip().startswith("#"):
            current.add(line.strip())
    return groups


def expand(names, groups):
    calls = set()
    for name in names:
        calls |= expand(groups.get(name, ()), groups) if name.startswith("@") else {name}
    return calls


def allowed_calls(lines):
    groups = filter_groups()
    allowed = set()
    for value in values_of(lines, "SystemCallFilter"):
        if value.startswith("~"):
            allowed -= expand(value[1:].split(), groups)
        else:
            allowed |= expand(value.split(), groups)
    check(allowed, "the unit sets no SystemCallFilter=")
    return allowed


def traced_run(workdir, name, device, feed):
    """The program without a screen under strace; `feed(lines_path)` sends frames once it listens.
    Ended with SIGTERM; the system calls it made."""
    folder = os.path.join(workdir, name)
    os.mkdir(folder)
    trace = os.path.join(folder, "trace")
    lines_path = os.path.join(folder, "lines")
    with open(lines_path, "wb") as lines:
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", trace, talvex_binary(), "-n", "-d", device,
                                   "-p", folder + "/", "-m", os.path.join(folder, "talvex.prom")],
                                  stdout=lines, stderr=subprocess.DEVNULL)
    try:
        feed(lines_path)
        # The program is strace's child: the signal goes to it, strace follows it to its end.
        with open(trace) as f:
            pid = int(f.readline().split()[0])
        os.kill(pid, signal.SIGTERM)
        tracer.wait(timeout=60)
    finally:
        if tracer.poll() is None:
            tracer.kill()
            tracer.wait()
    with open(trace) as f:
        calls = {m.group(1) for m in map(TRACED.match, f) if m}
    check("exit_group" in calls, "%s: the trace does not reach the program's end" % name)
    return calls


def until_heard(send, lines_path):
    def heard():
        send(ui_frame("PROBE", "BEACON"))
        return wait_until(lambda: os.path.getsize(lines_path) > 0, timeout=0.5)
    check(wait_until(heard, timeout=30), "the traced monitor wrote no line")
    send(b"".join(i_frame("S%02d" % n, "DEST", 0, 0) for n in range(12)))  # two links to the log
    check(wait_until(lambda: open(lines_path).read().count("\n") >= 13, timeout=30), "the frames were not heard")


def body(workdir):
    if shutil.which("systemd-analyze") is None:
        raise Skip("systemd-analyze is not installed (Debian's package systemd)")
    if shutil.which("strace") is None:
        raise Skip("strace is not installed")
    figures = {name: exposure(workdir, name, drop_ins) for name, drop_ins in (("serial", []), ("pty", [PTY_DROP_IN]))}
    print("exposure: %s (at most %.1f)" % (figures, LIMIT))
    for name, figure in figures.items():
        check(figure <= LIMIT, "%s: systemd-analyze security rates the unit %.1f, more than %.1f" % (name, figure, LIMIT))

    lines = unit_lines([UNIT])
    check_needs(lines)
    allowed = allowed_calls(lines)

    server = KissServer()
    try:
        def feed_tcp(lines_path):
            server.accept()
            until_heard(server.send, lines_path)
        calls = traced_run(workdir, "tcp", server.address, feed_tcp)
    finally:
        server.close()
    pty = PtyLine()
    try:
        calls |= traced_run(workdir, "pty", pty.path, lambda lines_path: until_heard(pty.send, lines_path))
    finally:
        pty.close()
    refused = sorted(calls - allowed)
    check(not refused, "the unit's SystemCallFilter= refuses system calls the monitor makes: %s" % refused)


run_test("The unit is rated 2.0 or less and keeps the devices, TCP, folders and system calls the monitor uses",
         body)
