"""The heard list's file as the start finds it (heard.jsonl beside log.pkt),
as the seeds of its fuzz target: stations as the program writes them (APRS
with a path, a BBS, a digipeater that only repeats, every protocol), the
same file cut short, edited by hand, with Windows line ends, each field
wrong in turn, and lines that are no JSON at all.

    heard_seeds() -> {file name: bytes}
"""

import json

STATIONS = [
    {"call": "N0CALL-9", "first": "2026-12-20T10:20:00+01:00", "last": "2026-12-20T10:31:04+01:00",
     "frames": 12, "i": 0, "s": 0, "u": 12, "repeated": 0, "bytes": 840, "destination": "APZ010", "port": 0,
     "protocol": "AX-25", "path": ["WIDE1-1*", "WIDE2-1"], "text": "!4237.14N/07120."},
    {"call": "IR0BBS", "first": "2026-12-19T23:59:59-05:30", "last": "2026-12-20T00:00:01-05:30",
     "frames": 301, "i": 280, "s": 20, "u": 1, "repeated": 0, "bytes": 65536, "destination": "N2CALL-15",
     "port": 3, "protocol": "NETROM", "path": [], "text": ""},
    {"call": "IR0DIG-1", "first": "2026-12-20T10:20:00+00:00", "last": "2026-12-20T10:20:00+00:00",
     "frames": 0, "i": 0, "s": 0, "u": 0, "repeated": 57, "bytes": 0, "destination": "N0CALL", "port": 15,
     "protocol": "AX-25", "path": [], "text": ""},
    {"call": "IR0GW", "first": "2027-01-01T00:00:00+14:00", "last": "2027-01-01T00:00:00+14:00",
     "frames": 18446744073709551615, "i": 1, "s": 2, "u": 3, "repeated": 4, "bytes": 5, "destination": "N0 C-1",
     "port": 1, "protocol": "IP", "path": ["A-1", "B-2", "C-3", "D-4", "E-5", "F-6", "G-7", "H-8*"],
     "text": "x" * 40},
]


def line(station):
    return json.dumps(station, separators=(",", ":")).encode() + b"\n"


def changed(field, value):
    station = dict(STATIONS[0])
    if value is None:
        del station[field]
    else:
        station[field] = value
    return line(station)


def heard_seeds():
    whole = b"".join(line(s) for s in STATIONS)
    wrong = [("call", "N0CALL-16"), ("call", " N0CALL"), ("first", "2026-13-20T10:20:00+01:00"),
             ("last", "2026-12-20 10:31:04"), ("frames", -1), ("frames", 1.5), ("port", 16),
             ("protocol", "X25"), ("path", ["WIDE1-1*", "WIDE2-1*"]), ("path", ["A"] * 9),
             ("text", "bell\u0007"), ("text", "x" * 41), ("destination", None)]
    seeds = {
        "stations": whole,
        "stations_cut": whole[:-30],
        "crlf": whole.replace(b"\n", b"\r\n"),
        "blank_lines": b"\n\n" + whole.replace(b"\n", b"\n\n"),
        "no_last_line_end": whole[:-1],
        "same_station_twice": line(STATIONS[0]) + line(dict(STATIONS[0], frames=99, u=99)),
        "not_json": b"log.pkt\n{\n}{}\n[1,2]\n\"call\"\n" + line(STATIONS[1]),
        "not_utf8": line(dict(STATIONS[0], text="caf\u00e9")).replace(b"\\u00e9", b"\xe9"),
        "escapes": line(dict(STATIONS[0], text="\u0041\u00e9\ud83d\ude00")),
        "empty": b"",
        "digipeater_only": line(dict(STATIONS[2], destination="")),  # as the program writes one
    }
    for n, (field, value) in enumerate(wrong):
        seeds["wrong_%02d_%s" % (n, field)] = changed(field, value) + line(STATIONS[1])
    return seeds
