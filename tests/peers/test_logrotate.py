"""log.pkt under Debian's logrotate while the monitor runs without a screen, in each style an
operator uses (create; copytruncate; compress with delaycompress; and contrib/talvex.logrotate as
shipped), rotated twice in a run: every link is in exactly one of the files, each file opens with
the header, there is no NUL and no torn line, and a new log opened at the name is said once on
standard error for each move (none when the file was emptied in place)."""

import glob
import gzip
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
from tmuxlib import LOG_HEADER, KissServer, Skip, check, run_test, talvex_binary, wait_until  # noqa: E402
from ax25frames import i_frame, ui_frame  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(HERE, "..", "..")
SHIPPED = os.path.join(SOURCE, "contrib", "talvex.logrotate")
SHIPPED_PATH = "/var/lib/talvex/log.pkt"
LINE = re.compile(r"^(.{22})  .{6}  \d{3}  \d{3}<->\d{3}  \d{3}  \d\d:\d\d  \d\d:\d\d  \d{1,2}-\d{1,2}-\d{4}$")
REOPENED = "Log riaperto: "
TABLE_SLOTS = 10
LINKS_PER_ROUND = 15

STYLES = {
    "create": ("create", True),
    "copytruncate": ("copytruncate", False),
    "compress": ("compress\n    delaycompress", True),
}


def config_for(style, log):
    if style == "shipped":
        with open(SHIPPED) as f:
            text = f.read()
        check(SHIPPED_PATH in text, "contrib/talvex.logrotate does not rotate %s" % SHIPPED_PATH)
        return text.replace(SHIPPED_PATH, log)
    return "%s {\n    rotate 10\n    missingok\n    %s\n}\n" % (log, STYLES[style][0])


def read_logs(folder):
    """Every file the log is in now, by name, as text (a compressed one uncompressed)."""
    texts = {}
    for path in glob.glob(os.path.join(folder, "log.pkt*")):
        opener = gzip.open if path.endswith(".gz") else open
        try:
            with opener(path, "rb") as f:
                texts[os.path.basename(path)] = f.read().decode("latin-1")
        except (OSError, EOFError):
            return None  # being compressed right now
    return texts


def lines_of(texts):
    return [line for text in texts.values() for line in text[len(LOG_HEADER):].splitlines()]


def check_files(style, texts, sources):
    seen = []
    for name, text in sorted(texts.items()):
        check("\0" not in text, "%s: %s holds NUL bytes" % (style, name))
        check(text.startswith(LOG_HEADER), "%s: %s does not open with the header: %r" % (style, name, text[:80]))
        check(text.endswith("\n"), "%s: %s ends in a torn line" % (style, name))
        for line in text[len(LOG_HEADER):].splitlines():
            match = LINE.match(line)
            check(match is not None, "%s: %s holds a line that is not a link's: %r" % (style, name, line))
            seen.append(match.group(1).split("<==>")[0].strip())
    for source in sources:
        check(seen.count(source) == 1, "%s: the link of %s is in %d files' lines (%s)"
              % (style, source, seen.count(source), sorted(texts)))
    check(len(seen) == len(sources), "%s: %d lines for %d links" % (style, len(seen), len(sources)))


def rotate(logrotate, workdir, style, folder):
    conf = os.path.join(workdir, style + ".conf")
    with open(conf, "w") as f:
        f.write(config_for(style, os.path.join(folder, "log.pkt")))
    os.chmod(conf, 0o644)  # logrotate run as root refuses a configuration others may write
    done = subprocess.run([logrotate, "-f", "-s", os.path.join(workdir, style + ".state"), conf],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    check(done.returncode == 0, "%s: logrotate: %s" % (style, done.stdout.decode(errors="replace")))


def wait_until_listening(server, lines_path):
    """Beacons (no link's traffic) until the first one's line is written: what a TNC sends while
    the monitor starts is dropped."""
    def heard():
        server.send(ui_frame("PROBE", "BEACON"))
        return wait_until(lambda: os.path.getsize(lines_path) > 0, timeout=0.5)
    check(wait_until(heard, timeout=30), "the monitor wrote no line for the beacons")


def run_style(logrotate, workdir, style):
    folder = os.path.join(workdir, style)
    os.mkdir(folder)
    os.chmod(folder, 0o755)  # logrotate refuses a folder its group or others may write
    server = KissServer()
    errors_path = os.path.join(workdir, style + ".err")
    lines_path = os.path.join(workdir, style + ".lines")
    with open(errors_path, "wb") as errors, open(lines_path, "wb") as lines:
        monitor = subprocess.Popen([talvex_binary(), "-n", "-d", server.address, "-p", folder + "/"],
                                   stdout=lines, stderr=errors)
    sources = []
    try:
        server.accept()
        wait_until_listening(server, lines_path)
        for round_number in range(3):
            new = ["R%dS%02d" % (round_number, n) for n in range(LINKS_PER_ROUND)]
            server.send(b"".join(i_frame(source, "DEST", 0, 0) for source in new))
            sources += new
            pushed_out = len(sources) - TABLE_SLOTS
            found = wait_until(lambda: (lambda t: t is not None and len(lines_of(t)) == pushed_out and t)(
                read_logs(folder)), timeout=30)
            check(found, "%s: the %d links pushed out did not all reach the log: %s"
                  % (style, pushed_out, read_logs(folder)))
            if round_number < 2:
                rotate(logrotate, workdir, style, folder)
        monitor.send_signal(signal.SIGTERM)
        status = monitor.wait(timeout=30)
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
        server.close()
    with open(errors_path, "rb") as f:
        said = f.read().decode(errors="replace")
    check(status == 0, "%s: status %d: %s" % (style, status, said))
    check_files(style, read_logs(folder), sources)
    moves = 2 if style == "shipped" or STYLES[style][1] else 0
    check(said.count(REOPENED) == moves, "%s: the new log was said %d times, not %d: %r"
          % (style, said.count(REOPENED), moves, said))


def body(workdir):
    logrotate = shutil.which("logrotate") or ("/usr/sbin/logrotate" if os.path.exists("/usr/sbin/logrotate") else None)
    if logrotate is None:
        raise Skip("logrotate is not installed (Debian's package logrotate)")
    for style in list(STYLES) + ["shipped"]:
        run_style(logrotate, workdir, style)


run_test("log.pkt under logrotate (create, copytruncate, compress with delaycompress, the shipped file): "
         "every link in one file, whole, after a header", body)
