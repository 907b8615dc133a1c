"""pcap in and out of the real binary, checked with Wireshark's own tools.

- What `talvex -w` writes, tshark reads back: every field of every frame (the
  raw bytes, the lengths, the addresses and the via chain, control, PID, the
  time of reception) is what was sent, damaged frames included (tshark marks
  them malformed) and a KISS command that is no data frame left out.
- A pcap written by text2pcap (link types 3 and 202), converted by editcap to
  pcapng and to nanosecond pcap, is replayed by `talvex -n -d` with its
  recorded times: the lines carry them, and the pcap talvex writes back holds
  the same frames at the same times.
- A capture of another link type is refused with status 1 and a message that
  names the file and the type; -w naming the file being read is refused and
  the file left as it was.
- Times from 2038 on keep their year, read and written.
- A pcapng of several interfaces (mergecap's), AX.25, AX.25 with KISS and
  Ethernet, gives every AX.25 frame; pcapng files joined with cat give the
  frames of every one.
- -w goes on with the pcap it finds (a restarted service loses nothing, a torn
  last record is cut off), and refuses a file that is not an AX.25 pcap,
  leaving it as it was.
- A gzip'ed pcapng reads as the plain one, as a file and through a pipe; xz
  and bzip2 are refused by name. Records editcap cut to a snaplen are counted
  as cut by the capture, not as damaged. A pcapng whose first section holds
  only Ethernet is read on into its AX.25 section.
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "terminal"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
import ax25frames as ax  # noqa: E402
import pcaptools  # noqa: E402
from tmuxlib import Failure, Skip, check, run_test, talvex_binary  # noqa: E402

GOOD, TOO_SHORT, NO_FINAL_ADDRESS = pcaptools.GOOD_FRAMES, pcaptools.TOO_SHORT, pcaptools.NO_FINAL_ADDRESS
SENT = GOOD[:3] + [TOO_SHORT] + GOOD[3:5] + [NO_FINAL_ADDRESS] + GOOD[5:]
NOT_DATA = ax.kiss(GOOD[0], command=0x06)  # a TNC parameter, not channel traffic

START = 1714816800.0  # 2024-05-04 10:00:00 UTC
GAPS = [0.0, 0.25, 1.5, 0.001, 61.0, 3600.0, 0.5, 1.0, 0.2]  # between the recorded frames


def run_talvex(workdir, args, timeout=30):
    env = dict(os.environ, TZ="UTC")
    return subprocess.run([talvex_binary(), "-p", workdir + "/"] + args, cwd=workdir, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


def check_frames(sent, got, times):
    check(len(got) == len(sent), "tshark read %d frames, %d were sent" % (len(got), len(sent)))
    faults = []
    for number, (frame, read, (low, high)) in enumerate(zip(sent, got, times), 1):
        faults += pcaptools.frame_faults(number, frame, read, low, high)
    check(not faults, "\n".join(faults))


def check_written_frames_read_back(workdir):
    """A raw KISS recording with every kind of frame, damaged ones and a
    non-data command among them, through `talvex -n -d FILE -w OUT`."""
    stream = b"".join(ax.kiss(frame) for frame in SENT[:5]) + NOT_DATA + \
        b"".join(ax.kiss(frame) for frame in SENT[5:])
    recording = os.path.join(workdir, "channel.kiss")
    with open(recording, "wb") as out:
        out.write(stream)
    written = os.path.join(workdir, "written.pcap")
    before = time.time()
    done = run_talvex(workdir, ["-n", "-d", recording, "-w", written])
    after = time.time()
    check(done.returncode == 0, "talvex ended with %d: %s" % (done.returncode, done.stderr.decode()))
    info = pcaptools.file_info(written)
    check("Amateur Radio AX.25" in info, "the file is not of link type AX.25:\n" + info)
    # The frame's time is read from a coarse clock, which may lag a tick (a few ms).
    check_frames(SENT, pcaptools.tshark_frames(written), [(before - 0.02, after)] * len(SENT))
    check(b"3 frame scartati perche' danneggiati: 1 troppo corti, 1 senza fine degli indirizzi, "
          b"1 non di dati" in done.stderr, "no word of the damaged frames: %r" % done.stderr)


def recorded_times():
    times, at = [], START
    for gap in GAPS[:len(GOOD)]:
        at += gap
        times.append(round(at, 3))
    return times


def expected_line(when, frame):
    """The line talvex -n writes for one of the GOOD frames, heard at `when` (UTC)."""
    def text(address):
        call = "".join(chr(b >> 1) for b in address[:6]).rstrip()
        ssid = (address[6] >> 1) & 0x0F
        suffix = "   " if ssid == 0 else ("-%d " % ssid if ssid < 10 else "-%d" % ssid)
        return call.ljust(6) + suffix
    fields = pcaptools.fields_of(frame)
    control = fields["ctl"]
    if control & 0x01 == 0:
        tail = "I      %d %d" % ((control >> 1) & 7, control >> 5)
    elif control & 0x03 == 0x01:
        names = {0x01: "  RR", 0x05: " RNR", 0x09: " REJ", 0x0D: "SREJ"}
        tail = "S %s   %d" % (names[control & 0x0F], control >> 5)
    else:
        names = {0x03: "  UI", 0x2F: "SABM", 0x43: "DISC", 0x63: "  UA", 0x0F: "  DM"}
        tail = "U %s" % names[control & 0xEF]
    return "%s+00:00 %s->%s  %s" % (time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(int(when))),
                                    text(fields["src"]), text(fields["dst"]), tail)


def check_replay(workdir, link_type, file_format):
    name = "%s-%d" % (file_format, link_type)
    source = os.path.join(workdir, name + ".in")
    times = recorded_times()
    records = [(when, (b"\x00" if link_type == pcaptools.LINK_AX25_KISS else b"") + frame)
               for when, frame in zip(times, GOOD)]
    pcaptools.write_pcap(source, records, link_type, file_format)
    written = os.path.join(workdir, name + ".out.pcap")
    os.makedirs(os.path.join(workdir, name), exist_ok=True)
    started = time.monotonic()
    done = run_talvex(os.path.join(workdir, name), ["-n", "-d", source, "-w", written])
    elapsed = time.monotonic() - started
    check(done.returncode == 0, "%s: talvex ended with %d: %s" % (name, done.returncode, done.stderr.decode()))
    check(elapsed < 10, "%s: a recording of an hour took %.1f s without a screen" % (name, elapsed))
    lines = done.stdout.decode().splitlines()
    want = [expected_line(when, frame) for when, frame in zip(times, GOOD)]
    check(lines == want, "%s: the lines are\n%s\nexpected\n%s" % (name, "\n".join(lines), "\n".join(want)))
    check_frames(GOOD, pcaptools.tshark_frames(written), [(when, when) for when in times])


def check_recording_not_overwritten(workdir):
    """-w naming the pcap being read would empty it: refused, the file as it was."""
    source = os.path.join(workdir, "kept.pcap")
    pcaptools.write_pcap(source, [(START, GOOD[0])], pcaptools.LINK_AX25)
    with open(source, "rb") as f:
        before = f.read()
    done = run_talvex(workdir, ["-n", "-d", source, "-w", source])
    with open(source, "rb") as f:
        after = f.read()
    check(done.returncode == 1 and b"scriverebbe in" in done.stderr,
          "-w on the recording being read: status %d, %r" % (done.returncode, done.stderr))
    check(after == before, "the recording being read was changed")


def check_other_link_type_refused(workdir):
    source = os.path.join(workdir, "ethernet.pcap")
    pcaptools.write_pcap(source, [(START, bytes(14))], 1)
    done = run_talvex(workdir, ["-n", "-d", source])
    message = done.stderr.decode()
    check(done.returncode == 1, "status %d for a capture of link type 1, expected 1" % done.returncode)
    check(source in message and "1 (EN10MB)" in message and "AX.25" in message,
          "the message does not name the file and its link type: %r" % message)


def check_times_from_2038(workdir):
    """Guards against 32-bit seconds read as signed: 2040 replayed as 1901."""
    source = os.path.join(workdir, "in-2040.pcap")
    when = 2208988800.123  # 2040-01-01 00:00:00.123 UTC
    pcaptools.write_pcap(source, [(when, GOOD[0])], pcaptools.LINK_AX25)
    written = os.path.join(workdir, "out-2040.pcap")
    done = run_talvex(workdir, ["-n", "-d", source, "-w", written])
    lines = done.stdout.decode().splitlines()
    check(lines == [expected_line(when, GOOD[0])], "a frame of 2040 reads as %r" % lines)
    check_frames(GOOD[:1], pcaptools.tshark_frames(written), [(when, when)])


def talvex_lines(workdir, source):
    done = run_talvex(workdir, ["-n", "-d", source])
    check(done.returncode == 0, "%s: talvex ended with %d: %s" % (source, done.returncode, done.stderr.decode()))
    return done.stdout.decode().splitlines()


def check_every_interface_and_section(workdir):
    """Guards against a pcapng of more than one interface read as no frame, and
    files joined with cat read only to the end of the first."""
    times = recorded_times()
    ax25 = [(when, frame) for when, frame in zip(times[0::2], GOOD[0::2])]
    kiss = [(when, b"\x00" + frame) for when, frame in zip(times[1::2], GOOD[1::2])]
    ethernet = [(START + 0.1, bytes(14)), (START + 2.0, bytes(14))]
    want = [expected_line(when, frame) for when, frame in zip(times, GOOD)]
    both = os.path.join(workdir, "ax25-and-kiss.pcapng")
    pcaptools.write_pcapng_interfaces(both, [(pcaptools.LINK_AX25, ax25), (pcaptools.LINK_AX25_KISS, kiss)])
    lines = talvex_lines(workdir, both)
    check(lines == want, "types 3 and 202 in one pcapng give\n%s" % "\n".join(lines))
    with_ethernet = os.path.join(workdir, "ax25-and-ethernet.pcapng")
    pcaptools.write_pcapng_interfaces(with_ethernet, [(pcaptools.LINK_AX25, ax25), (1, ethernet)])
    lines = talvex_lines(workdir, with_ethernet)
    check(lines == want[0::2], "AX.25 and Ethernet in one pcapng give\n%s" % "\n".join(lines))
    joined = os.path.join(workdir, "joined.pcapng")
    with open(joined, "wb") as out:
        for part in (both, with_ethernet):
            with open(part, "rb") as f:
                out.write(f.read())
    lines = talvex_lines(workdir, joined)
    check(lines == want + want[0::2], "two pcapng files joined give\n%s" % "\n".join(lines))


def check_recording_continued(workdir):
    """Guards against every start of -w emptying the capture of the runs before."""
    stream = os.path.join(workdir, "run.kiss")
    with open(stream, "wb") as out:
        out.write(b"".join(ax.kiss(frame) for frame in GOOD))
    written = os.path.join(workdir, "continued.pcap")
    for _ in range(2):
        done = run_talvex(workdir, ["-n", "-d", stream, "-w", written])
        check(done.returncode == 0, "talvex -w ended with %d: %s" % (done.returncode, done.stderr.decode()))
    got = pcaptools.tshark_frames(written)
    check([frame["raw"] for frame in got] == GOOD + GOOD, "two runs left %d frames, not %d" % (len(got), 2 * len(GOOD)))
    # A run killed halfway through a record: the torn record is cut off, the next run goes on.
    with open(written, "r+b") as f:
        f.truncate(os.path.getsize(written) - 3)
    done = run_talvex(workdir, ["-n", "-d", stream, "-w", written])
    check(done.returncode == 0, "talvex -w on a torn file ended with %d: %s" % (done.returncode, done.stderr.decode()))
    got = pcaptools.tshark_frames(written)
    check([frame["raw"] for frame in got] == GOOD + GOOD[:-1] + GOOD,
          "after a torn record tshark reads %d frames" % len(got))


def check_other_files_not_continued(workdir):
    """-w refuses a file it cannot go on with, names the reason, leaves it alone."""
    stream = os.path.join(workdir, "one.kiss")
    with open(stream, "wb") as out:
        out.write(ax.kiss(GOOD[0]))
    ethernet = os.path.join(workdir, "ethernet-kept.pcap")
    pcaptools.write_pcap(ethernet, [(START, bytes(14))], 1)
    pcapng = os.path.join(workdir, "kept.pcapng")
    pcaptools.write_pcap(pcapng, [(START, GOOD[0])], pcaptools.LINK_AX25, "pcapng")
    text = os.path.join(workdir, "notes.txt")
    with open(text, "w") as out:
        out.write("notes of an earlier run\n")
    for path, reason in ((ethernet, "e' un pcap di tipo 1 (EN10MB)"), (pcapng, "e' un file pcapng"),
                         (text, "non e' un file pcap")):
        with open(path, "rb") as f:
            before = f.read()
        done = run_talvex(workdir, ["-n", "-d", stream, "-w", path])
        message = done.stderr.decode()
        with open(path, "rb") as f:
            after = f.read()
        check(done.returncode == 1 and path in message and reason in message,
              "-w %s: status %d, %r" % (path, done.returncode, message))
        check(after == before, "-w changed %s" % path)


def check_through_a_pipe(workdir):
    """Guards against a pcap through a pipe (`cat x.pcap |`, `tcpdump -w - |`) read as raw KISS:
    it gives the lines the file gives, with its recorded times, and ends at the pipe's end."""
    times = recorded_times()
    for file_format in ("pcap", "pcapng"):
        source = os.path.join(workdir, "piped." + file_format)
        pcaptools.write_pcap(source, list(zip(times, GOOD)), pcaptools.LINK_AX25, file_format)
        want = talvex_lines(workdir, source)
        with open(source, "rb") as recording:
            done = subprocess.run([talvex_binary(), "-p", workdir + "/", "-n", "-d", "/dev/stdin"], cwd=workdir,
                                  env=dict(os.environ, TZ="UTC"), stdin=recording, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=30)
        lines = done.stdout.decode().splitlines()
        check(done.returncode == 0, "%s through a pipe: status %d, %s" % (file_format, done.returncode,
                                                                          done.stderr.decode()))
        check(lines == want and len(lines) == len(GOOD), "%s through a pipe gives\n%s" % (file_format, "\n".join(lines)))


def check_compressed(workdir):
    """Guards against a gzip'ed capture read as raw KISS (garbage lines, invented stations,
    status 0): a .gz gives the lines the plain file gives, as a file and through a pipe;
    xz and bzip2 are refused with their format named and status 1."""
    import bz2
    import gzip
    import lzma
    source = os.path.join(workdir, "plain.pcapng")
    pcaptools.write_pcap(source, list(zip(recorded_times(), GOOD)), pcaptools.LINK_AX25, "pcapng")
    want = talvex_lines(workdir, source)
    with open(source, "rb") as f:
        plain = f.read()
    packed = os.path.join(workdir, "packed.pcapng.gz")
    with open(packed, "wb") as out:
        out.write(gzip.compress(plain))
    lines = talvex_lines(workdir, packed)
    check(lines == want and len(lines) == len(GOOD), "the gzip'ed pcapng gives\n%s" % "\n".join(lines))
    with open(packed, "rb") as recording:
        done = subprocess.run([talvex_binary(), "-p", workdir + "/", "-n", "-d", "/dev/stdin"], cwd=workdir,
                              env=dict(os.environ, TZ="UTC"), stdin=recording, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30)
    check(done.returncode == 0 and done.stdout.decode().splitlines() == want,
          "gzip through a pipe: status %d, %s" % (done.returncode, done.stderr.decode()))
    for name, compress in (("xz", lzma.compress), ("bzip2", bz2.compress)):
        other = os.path.join(workdir, "packed.pcapng." + name)
        with open(other, "wb") as out:
            out.write(compress(plain))
        done = run_talvex(workdir, ["-n", "-d", other])
        check(done.returncode == 1 and ("e' compresso con %s" % name).encode() in done.stderr and not done.stdout,
              "%s: status %d, %r" % (name, done.returncode, done.stderr))


def check_cut_by_the_capture(workdir):
    """Guards against records cut by a snaplen (editcap -s) taken for frames damaged on the line
    and blamed on the line's speed and the TNC."""
    source = os.path.join(workdir, "whole.pcap")
    pcaptools.write_pcap(source, list(zip(recorded_times(), GOOD)), pcaptools.LINK_AX25)
    cut = os.path.join(workdir, "cut.pcap")
    subprocess.run(["editcap", "-s", "20", source, cut], check=True, stdout=subprocess.DEVNULL)
    long_frames = sum(1 for frame in GOOD if len(frame) > 20)
    done = run_talvex(workdir, ["-n", "-d", cut])
    check(done.returncode == 0, "status %d: %s" % (done.returncode, done.stderr.decode()))
    check(len(done.stdout.decode().splitlines()) == len(GOOD) - long_frames, "lines:\n" + done.stdout.decode())
    check(("%d frame tagliati dalla cattura" % long_frames).encode() in done.stderr and
          b"danneggiati" not in done.stderr, "what the end says: %r" % done.stderr)


def check_first_section_of_other_interfaces(workdir):
    """Guards against a pcapng refused because its first section holds only Ethernet, though the
    next holds AX.25 (tshark shows its frames)."""
    ethernet = os.path.join(workdir, "ethernet.pcapng")
    pcaptools.write_pcap(ethernet, [(START, bytes(14))], 1, "pcapng")
    ax25 = os.path.join(workdir, "ax25.pcapng")
    pcaptools.write_pcap(ax25, list(zip(recorded_times(), GOOD)), pcaptools.LINK_AX25, "pcapng")
    joined = os.path.join(workdir, "ethernet-then-ax25.pcapng")
    with open(joined, "wb") as out:
        for part in (ethernet, ax25):
            with open(part, "rb") as f:
                out.write(f.read())
    check(talvex_lines(workdir, joined) == talvex_lines(workdir, ax25), "the AX.25 section's frames are not all read")


def body(workdir):
    try:
        pcaptools.require_tools()
    except pcaptools.ToolMissing as missing:
        raise Skip(str(missing))
    talvex_binary()
    check_written_frames_read_back(workdir)
    for link_type in (pcaptools.LINK_AX25, pcaptools.LINK_AX25_KISS):
        for file_format in ("pcap", "pcapng", "nsecpcap"):
            check_replay(workdir, link_type, file_format)
    check_other_link_type_refused(workdir)
    check_recording_not_overwritten(workdir)
    check_times_from_2038(workdir)
    check_every_interface_and_section(workdir)
    check_recording_continued(workdir)
    check_other_files_not_continued(workdir)
    check_through_a_pipe(workdir)
    check_compressed(workdir)
    check_cut_by_the_capture(workdir)
    check_first_section_of_other_interfaces(workdir)


run_test("pcap: what -w writes tshark reads back field by field and the next run goes on with it; "
         "text2pcap's, editcap's and mergecap's files replay with their recorded times, every interface "
         "and section, through a pipe too", body)
