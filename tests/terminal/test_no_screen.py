"""-n as a user meets it, in tmux:

- on a live line (the TNC a pty), `talvex -n | tee FILE` puts every frame's
  line, with the date and time it was heard, in FILE at once, while the
  program runs; a frame of an unknown control field gets a marked line and
  the monitor goes on; a TNC that goes away is said on standard error; SIGTERM
  ends it with status 0 and every link in log.pkt;
- `talvex -n | head -n 2`: once head has gone, the next frame ends the
  program in order, status 0, every link in log.pkt;
- a recording (raw KISS, or pcap with its recorded times) is read as fast as
  it goes and the program ends at its end, every link written.
"""

import os
import re
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ax25frames import ax25_frame, i_frame, kiss  # noqa: E402
from tmuxlib import (LOG_HEADER, PtyLine, Session, check, end_process, read_file, run_test,  # noqa: E402
                     talvex_binary, wait_in_its_wait, wait_until)

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ISO = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"


def program_pid(folder):
    """The pid of the talvex process whose log path is `folder` (it runs in a pipeline)."""
    def find():
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            if words and words[0].endswith(b"talvex") and (folder + "/").encode() in words:
                return int(entry)
        return None
    pid = wait_until(find, timeout=5)
    check(pid is not None, "talvex did not start")
    return pid


def wait_for_line(pid, device):
    """Until the program holds the TNC's device open, and a moment more: what a
    TNC sends while the monitor starts is dropped, as its sign-on text."""
    def holds():
        try:
            return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == device for fd in os.listdir("/proc/%d/fd" % pid))
        except OSError:
            return False
    check(wait_until(holds, timeout=5), "talvex did not open %s" % device)
    wait_in_its_wait(pid, "talvex on %s" % device)


def start_pipeline(workdir, name, device, after):
    """bash -c 'talvex -n -p FOLDER/ -d DEVICE | AFTER; echo talvex's status > FOLDER/status'."""
    folder = os.path.join(workdir, name)
    os.mkdir(folder)
    session = Session(folder, name)
    command = "%s -n -p %s/ -d %s | %s; echo ${PIPESTATUS[0]} > %s/status" % (
        talvex_binary(), folder, device, after, folder)
    session.start(["bash", "-c", command], cwd=folder)
    return session, folder


def talvex_status(folder, timeout=10):
    path = os.path.join(folder, "status")
    wait_until(lambda: os.path.exists(path) and open(path).read().strip(), timeout=timeout)
    text = read_file(path)
    check(text is not None and text.strip(), "talvex did not end")
    return int(text)


def log_lines(folder):
    log = read_file(os.path.join(folder, "log.pkt"))
    check(log is not None and log.startswith(LOG_HEADER), "log.pkt lacks its header: %r" % log)
    return log[len(LOG_HEADER):].splitlines()


def check_live_line(workdir):
    line = PtyLine()
    session, folder = start_pipeline(workdir, "live", line.path, "tee lines.txt")
    pid = program_pid(folder)
    wait_for_line(pid, line.path)
    lines_path = os.path.join(folder, "lines.txt")
    wanted = [(i_frame("N0CALL", "N1CALL-5", 3, 1), "N0CALL   ->N1CALL-5   I      3 1"),
              (kiss(ax25_frame("N0CALL", "N1CALL-5", 0xC3)), "N0CALL   ->N1CALL-5   U   ?? controllo sconosciuto 0xC3"),
              (i_frame("N2CALL", "N3CALL", 0, 0), "N2CALL   ->N3CALL     I      0 0")]
    for count, (frame, text) in enumerate(wanted, 1):
        before = time.time()
        line.send(frame)
        got = wait_until(lambda: (read_file(lines_path) or "").count("\n") >= count, timeout=5)
        check(got, "the line of frame %d did not reach the pipe while the program runs: %r"
              % (count, read_file(lines_path)))
        last = read_file(lines_path).splitlines()[-1]
        check(re.fullmatch(ISO + " " + re.escape(text), last), "frame %d's line is %r" % (count, last))
        heard = time.mktime(time.strptime(last[:19], "%Y-%m-%dT%H:%M:%S"))
        check(int(before) - 1 <= heard <= time.time() + 1, "frame %d's time %s is not the time it was heard"
              % (count, last[:19]))
    check(session.capture().says(wanted[-1][1]), "the lines do not reach the terminal through tee")
    # What row 25 would say goes to standard error, here the terminal.
    line.close_master()
    session.wait_for(lambda s: s.says("talvex: Linea col TNC interrotta: attendo che torni..."),
                     "the line gone, said on standard error")
    end_process(pid)
    check(talvex_status(folder) == 0, "SIGTERM: talvex did not end with status 0")
    check(len(log_lines(folder)) == 2, "SIGTERM: the two links are not in log.pkt: %r" % log_lines(folder))
    session.close()
    line.close()


def head_running():
    """Is the pipeline's `head -n 2` still there?"""
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if f.read() == b"head\0-n\0002\0":
                    return True
        except OSError:
            continue
    return False


def check_closed_pipe(workdir):
    line = PtyLine()
    session, folder = start_pipeline(workdir, "pipe", line.path, "head -n 2")
    wait_for_line(program_pid(folder), line.path)
    for n in range(2):
        line.send(i_frame("N%dCALL" % n, "N9CALL", 0, 0))
    check(session.wait_for(lambda s: s.says("N1CALL   ->N9CALL"), "head's two lines"), "")
    check(wait_until(lambda: not head_running()), "head did not end after its two lines")
    line.send(i_frame("N2CALL", "N9CALL", 0, 0))
    check(talvex_status(folder) == 0, "a closed pipe: talvex did not end with status 0")
    check(len(log_lines(folder)) == 3, "a closed pipe: the links are not all in log.pkt: %r" % log_lines(folder))
    session.close()
    line.close()


def check_recording(workdir, name, env, last_line, last_log_line):
    folder = os.path.join(workdir, name)
    os.mkdir(folder)
    session = Session(folder, name)
    recording = os.path.join(SOURCE, "samples", name)
    started = time.monotonic()
    session.start([talvex_binary(), "-n", "-p", folder + "/", "-d", recording], env=env, cwd=folder)
    status = session.wait_exit(timeout=30)
    elapsed = time.monotonic() - started
    check(status == 0, "%s: exit status %s" % (name, status), session.capture())
    check(elapsed < 20, "%s: %.1f s, not as fast as it goes (the replay lasts minutes)" % (name, elapsed))
    logged = log_lines(folder)
    check(len(logged) == 20, "%s: %d links in log.pkt, the demo has 20" % (name, len(logged)))
    check(re.fullmatch(last_log_line, logged[-1]), "%s: the last link is %r" % (name, logged[-1]))
    shown = [text for text in session.capture().rstrip_lines() if text]
    check(shown and re.fullmatch(last_line, shown[-1]), "%s: the last line is not like %r" % (name, last_line),
          session.capture())
    session.close()


def body(workdir):
    talvex_binary()
    check_live_line(workdir)
    check_closed_pipe(workdir)
    # The raw stream has no times: the links get the time it was read.
    today = time.strftime("%Y-%m-%d")
    check_recording(workdir, "demo.kiss", {}, today + r"T\d\d:\d\d:\d\d[+-]\d\d:\d\d IR0GW    ->N3CALL-2   U   UI",
                    r".{22}  .{6}  \d{3}  \d{3}<->\d{3}  \d{3}  \d\d:\d\d  \d\d:\d\d  " + time.strftime("%-d-%-m-%Y"))
    # The pcap's links keep the times of the recording (2024-05-04 from 10:00 UTC).
    check_recording(workdir, "demo.pcap", {"TZ": "UTC"}, r"2024-05-04T10:08:58\+00:00 IR0GW    ->N3CALL-2   U   UI",
                    r".{22}  .{6}  \d{3}  \d{3}<->\d{3}  \d{3}  10:0\d  10:0\d  4-5-2024")


run_test("-n: a line per frame on standard output, line by line on a live line; a closed pipe and SIGTERM end "
         "in order; a recording is read to its end", body)
