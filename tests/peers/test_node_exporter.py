"""-m as a monitoring system reads it: two monitors (two devices, one with a quote and a backslash
in its name) each write their file into one folder; `promtool check metrics` (Debian's
prometheus package) finds nothing to say about either; Debian's prometheus-node-exporter, on a
loopback port with that folder as its textfile directory and no other collector, serves both on
/metrics, each sample with its own port and device labels, and its figures are the channel's; the
files the ended monitors left say their lines are down, and their start times are served beside
node_exporter's own."""

import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "terminal"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from tmuxlib import Skip, check, free_tcp_port, run_test, talvex_binary  # noqa: E402
from ax25frames import i_frame, kiss, ax25_frame, u_control, ui_frame  # noqa: E402

EXPORTER_NAMES = ("prometheus-node-exporter", "node_exporter")
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def unescape(value):
    return re.sub(r'\\(.)', lambda m: "\n" if m.group(1) == "n" else m.group(1), value)


def samples(text):
    """(name, {label: value}, value) for every sample line of a text exposition."""
    found = []
    for line in text.splitlines():
        match = SAMPLE.match(line)
        if match is None or line.startswith("#"):
            continue
        labels = {k: unescape(v) for k, v in LABEL.findall(match.group(2) or "")}
        found.append((match.group(1), labels, float(match.group(3))))
    return found


def value_of(found, name, **labels):
    values = [v for n, l, v in found if n == name and all(l.get(k) == w for k, w in labels.items())]
    check(len(values) == 1, "%s %s: %d samples on /metrics" % (name, labels, len(values)))
    return values[0]


def channel(repeats):
    """A link opened with an I frame (sent `repeats` times: the repeats are collisions), a beacon
    from another station, and the link closed with a DISC."""
    frames = [i_frame("N0CALL", "N1CALL-5", 0, 0) for _ in range(repeats)]
    frames.append(ui_frame("N2CALL", "APRS", info=b"!4500.00N/00700.00E-"))
    frames.append(kiss(ax25_frame("N0CALL", "N1CALL-5", u_control("DISC"))))
    return b"".join(frames)


def write_metrics(workdir, textfiles, name, device_name, repeats):
    """One monitor without a screen over a recorded KISS file: it ends at the file's end, and its
    last figures are the file's."""
    device = os.path.join(workdir, device_name)
    with open(device, "wb") as f:
        f.write(channel(repeats))
    metrics = os.path.join(textfiles, name)
    done = subprocess.run([talvex_binary(), "-n", "-d", device, "-p", workdir + "/", "-m", metrics],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    check(done.returncode == 0, "talvex -m: status %d: %s" % (done.returncode, done.stderr.decode(errors="replace")))
    check(os.path.exists(metrics), "talvex -m wrote no %s" % metrics)
    return device, metrics


def promtool_check(metrics):
    promtool = shutil.which("promtool")
    if promtool is None:
        raise Skip("promtool is not installed (Debian's package prometheus)")
    with open(metrics, "rb") as f:
        done = subprocess.run([promtool, "check", "metrics"], stdin=f, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
    check(done.returncode == 0 and not done.stdout.strip(),
          "promtool check metrics on %s says: %s" % (os.path.basename(metrics), done.stdout.decode(errors="replace")))


def start_exporter(textfiles):
    exporter = next((shutil.which(name) for name in EXPORTER_NAMES if shutil.which(name)), None)
    if exporter is None:
        raise Skip("node_exporter is not installed (Debian's package prometheus-node-exporter)")
    port = free_tcp_port()
    process = subprocess.Popen([exporter, "--web.listen-address=127.0.0.1:%d" % port,
                                "--collector.disable-defaults", "--collector.textfile",
                                "--collector.textfile.directory=" + textfiles],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return process, "http://127.0.0.1:%d/metrics" % port


def scrape(process, url):
    """/metrics once node_exporter answers (10 s at most)."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Skip("node_exporter cannot run here: %s" % process.stderr.read().decode(errors="replace")[-300:])
        try:
            with urllib.request.urlopen(url, timeout=2) as answer:
                return answer.read().decode()
        except OSError:
            time.sleep(0.1)
    raise Skip("node_exporter did not answer on %s within 10 s" % url)


def body(workdir):
    textfiles = os.path.join(workdir, "textfiles")
    os.mkdir(textfiles)
    first, first_metrics = write_metrics(workdir, textfiles, "talvex-a.prom", "channel-a.kiss", 2)
    second, second_metrics = write_metrics(workdir, textfiles, "talvex-b.prom", 'odd "name" \\ b.kiss', 3)
    promtool_check(first_metrics)
    promtool_check(second_metrics)

    process, url = start_exporter(textfiles)
    try:
        found = samples(scrape(process, url))
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    check(value_of(found, "node_textfile_scrape_error") == 0, "node_exporter could not read the files")
    for device, repeats in ((first, 2), (second, 3)):
        labels = {"port": "all", "device": device}
        check(value_of(found, "talvex_frames_total", kind="I", **labels) == repeats, "I frames of %s" % device)
        check(value_of(found, "talvex_frames_total", kind="U", **labels) == 2, "U frames of %s" % device)
        check(value_of(found, "talvex_collisions_total", **labels) == repeats - 1, "collisions of %s" % device)
        check(value_of(found, "talvex_links_opened_total", **labels) == 1, "links opened on %s" % device)
        check(value_of(found, "talvex_links_closed_total", **labels) == 1, "links closed on %s" % device)
        check(value_of(found, "talvex_stations_heard", **labels) == 2, "stations heard on %s" % device)
        check(value_of(found, "talvex_channel_frames_recent", **labels) == repeats + 2, "frames of %s" % device)
        check(0 < value_of(found, "talvex_channel_busy_ratio", **labels) <= 1, "the load of %s" % device)
        check(value_of(found, "talvex_last_frame_timestamp_seconds", **labels) > 1e9, "last frame on %s" % device)
        check(value_of(found, "talvex_frames_damaged_total", cause="too_short", **labels) == 0, "damage on %s" % device)
        # The monitor has ended: its file says so, and when it started and was last written.
        check(value_of(found, "talvex_line_up", **labels) == 0, "the ended monitor of %s says its line is up" % device)
        started = value_of(found, "process_start_time_seconds", **labels)
        written = value_of(found, "talvex_metrics_written_timestamp_seconds", **labels)
        check(time.time() - 600 < started <= written <= time.time() + 1, "start %r and write %r of %s"
              % (started, written, device))
    # Beside node_exporter's own start time, which has no labels.
    check(any(n == "process_start_time_seconds" and not l for n, l, v in found),
          "node_exporter's own process_start_time_seconds is missing: the families clash")


run_test("-m: promtool finds the files right and node_exporter's textfile collector serves two monitors' "
         "figures with their labels", body)
