"""-w as a user meets it, the monitor on its screen in tmux and the TNC a pty:

- every frame heard, damaged ones too, is in the pcap as soon as it was heard:
  tshark reads the file while the monitor runs and finds every field of every
  frame as it was sent, at the time it was sent;
- a write that fails (the file may not grow: `ulimit -f`) is said on row 25,
  the monitor goes on, the file still reads, and the end has status 1 (frames
  were not recorded);
- `-w -` puts the pcap on standard output and the screen on the terminal;
- a file that cannot be created ends the start with status 1, naming it and why.
"""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pcaptools  # noqa: E402
from ax25frames import i_frame, kiss  # noqa: E402
from tmuxlib import (PtyLine, Session, Skip, check, end_process, main_screen_up, packet_text,  # noqa: E402
                     packet_window, run_test, start_talvex, talvex_binary)

GOOD = pcaptools.GOOD_FRAMES
LAST_LINE = packet_text("IR0BBS", "N2CALL-15", "U", "DISC")  # the last of GOOD


def sent_times(line, session, frames, last_line):
    """Sends the frames; (before, after) around the moment the last one is on the screen."""
    before = time.time() - 0.02  # the monitor's clock is a coarse one: it may lag a tick
    for frame in frames:
        line.send(kiss(frame))
    session.wait_for(lambda s: packet_window(s)[-1].rstrip() == last_line.rstrip(), "the last frame")
    return before, time.time()


def check_read_back(path, sent, times):
    got = pcaptools.tshark_frames(path)
    check(len(got) == len(sent), "tshark reads %d frames in %s, %d were sent" % (len(got), path, len(sent)))
    faults = []
    for number, (frame, read, (low, high)) in enumerate(zip(sent, got, times), 1):
        faults += pcaptools.frame_faults(number, frame, read, low, high)
    check(not faults, "\n".join(faults))


def check_live_file(workdir):
    folder = os.path.join(workdir, "live")
    os.mkdir(folder)
    path = os.path.join(folder, "channel.pcap")
    line = PtyLine()
    session = start_talvex(folder, "live", line.path, ["-w", path])
    first = GOOD[:3] + [pcaptools.TOO_SHORT] + GOOD[3:5]
    window1 = sent_times(line, session, first, packet_text("N2CALL-15", "IR0BBS", "U", "  UA"))
    check_read_back(path, first, [window1] * len(first))  # read while the monitor runs
    rest = [pcaptools.NO_FINAL_ADDRESS] + GOOD[5:]
    window2 = sent_times(line, session, rest, LAST_LINE)
    check_read_back(path, first + rest, [window1] * len(first) + [window2] * len(rest))
    end_process(session.program_pid())
    check(session.wait_exit() == 0, "the monitor did not end with status 0")
    check_read_back(path, first + rest, [window1] * len(first) + [window2] * len(rest))
    session.close()
    line.close()


def check_failed_write(workdir):
    folder = os.path.join(workdir, "full")
    os.mkdir(folder)
    path = os.path.join(folder, "channel.pcap")
    with open(os.path.join(folder, "log.pkt"), "w") as log:  # a log of an earlier run: nothing written at start
        log.write("earlier run\n")
    line = PtyLine()
    session = Session(folder, "full")
    command = "trap '' XFSZ; ulimit -f 1; exec %s -h -p %s/ -d %s -w %s" % (talvex_binary(), folder, line.path,
                                                                          path)
    session.start(["sh", "-c", command], cwd=folder)
    session.wait_for(main_screen_up, "the main screen")
    frames = [i_frame("N0CALL", "N1CALL", n % 8, 0) for n in range(20)]  # more than 512 bytes of pcap
    for frame in frames:
        line.send(frame)
    last = packet_text("N0CALL", "N1CALL", "I", "     3 0")
    screen = session.wait_for(lambda s: s.says("Errore di scrittura su") and
                              packet_window(s)[-1].rstrip() == last.rstrip(), "the error on row 25")
    check(screen.row(25).find("Errore di scrittura su") > 0, "the error is not on row 25", screen)
    got = pcaptools.tshark_frames(path)
    check(0 < len(got) < len(frames) and not any(frame["malformed"] for frame in got),
          "the file does not hold whole frames only: %d frames read" % len(got))
    end_process(session.program_pid())
    check(session.wait_exit() == 1, "frames were not recorded: the monitor must end with status 1")
    session.close()
    line.close()


def check_standard_output(workdir):
    folder = os.path.join(workdir, "stdout")
    os.mkdir(folder)
    path = os.path.join(folder, "out.pcap")
    line = PtyLine()
    session = Session(folder, "stdout")
    command = "exec %s -h -p %s/ -d %s -w - > %s" % (talvex_binary(), folder, line.path, path)
    session.start(["sh", "-c", command], cwd=folder)
    session.wait_for(main_screen_up, "the main screen on the terminal, not in the pipe")
    window = sent_times(line, session, GOOD, LAST_LINE)
    check_read_back(path, GOOD, [window] * len(GOOD))
    end_process(session.program_pid())
    check(session.wait_exit() == 0, "the monitor did not end with status 0")
    session.close()
    line.close()


def check_cannot_create(workdir):
    missing = os.path.join(workdir, "missing", "channel.pcap")
    line = PtyLine()
    session = Session(workdir, "missing")
    session.start([talvex_binary(), "-h", "-p", workdir + "/", "-d", line.path, "-w", missing], cwd=workdir)
    status = session.wait_exit()
    screen = session.capture()
    check(status == 1, "exit status %s, expected 1" % status, screen)
    check(screen.says("talvex: impossibile scrivere il file pcap %s: No such file or directory" % missing),
          "the message does not name the file and the reason", screen)
    session.close()
    line.close()


def check_refused_onto_the_screen_or_the_lines(workdir):
    """A -w that is the terminal would put pcap bytes over the screen; with -n, one that is
    standard output would mix them into the lines: both are refused before anything is written."""
    line = PtyLine()
    session = Session(workdir, "onto-terminal")
    session.start([talvex_binary(), "-h", "-p", workdir + "/", "-d", line.path, "-w", "-"], cwd=workdir)
    status = session.wait_exit()
    screen = session.capture()
    check(status == 1, "-w - on a terminal: exit status %s, expected 1" % status, screen)
    check(screen.says("talvex: -w - scriverebbe il pcap sul terminale"), "-w - on a terminal: no reason", screen)
    session.close()
    lines = os.path.join(workdir, "lines.txt")
    with open(lines, "wb") as out:
        done = subprocess.run([talvex_binary(), "-n", "-p", workdir + "/", "-d", line.path, "-w", "/dev/stdout"],
                              stdout=out, stderr=subprocess.PIPE, timeout=20, cwd=workdir)
    check(done.returncode == 1 and b"scriverebbero entrambi sullo standard output" in done.stderr,
          "-n -w /dev/stdout: status %d, %r" % (done.returncode, done.stderr))
    check(os.path.getsize(lines) == 0, "-n -w /dev/stdout wrote into the lines")
    line.close()


def body(workdir):
    try:
        pcaptools.require_tools()
    except pcaptools.ToolMissing as missing:
        raise Skip(str(missing))
    check_live_file(workdir)
    check_failed_write(workdir)
    check_standard_output(workdir)
    check_cannot_create(workdir)
    check_refused_onto_the_screen_or_the_lines(workdir)


run_test("-w: the channel in a pcap that tshark reads while it grows; a failed write on row 25; -w -; "
         "a file that cannot be created; none onto the terminal or the -n lines", body)
