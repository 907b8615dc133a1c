"""Capture files of every kind the recording reader takes or refuses, as the
seeds of the capture targets: pcap in both byte orders and both time
resolutions, link types 3 and 202 and one it refuses, pcapng of several
sections and interfaces in both byte orders with the options that set the
times, the blocks it passes over, and files cut short or damaged where the
reader must stop; and gzip-compressed files, whole, joined, with every field
a gzip header may hold, and damaged. Written here byte by byte (no
Wireshark tool needed).

    capture_seeds() -> {file name: bytes}
    gzip_seeds() -> {file name: bytes}
"""

import gzip
import struct
import zlib

from ax25frames import PID_NO_LAYER3, ax25_frame, i_control, s_control, u_control

LINK_ETHERNET, LINK_AX25, LINK_AX25_KISS = 1, 3, 202
START = 1735689000  # 2024-12-31 23:50:00 UTC

FRAMES = [
    ax25_frame("N0CALL", "N1CALL-5", i_control(3, 1), PID_NO_LAYER3, b"hello \xc0\xdb", via=("WIDE1-1",)),
    ax25_frame("N1CALL-5", "N0CALL", s_control("RR", 4), command=False),
    ax25_frame("IR0BBS", "N2CALL-15", u_control("SABM", True)),
    ax25_frame("N0CALL-9", "APZ010", u_control("UI"), PID_NO_LAYER3, b"!4237.14N/07120.83W#",
               via=("WIDE2-2",), repeated=1),
    b"",  # a record with no byte at all
]
ETHERNET = bytes(12) + b"\x08\x00" + bytes(20)


def packed(big, fmt, *values):
    return struct.pack((">" if big else "<") + fmt, *values)


# ---- pcap

def pcap(records, *, big=False, nano=False, link=LINK_AX25, version=(2, 4), snaplen=65535):
    """A pcap file of (seconds, fraction, bytes) records."""
    magic = 0xA1B23C4D if nano else 0xA1B2C3D4
    out = packed(big, "IHHiIII", magic, version[0], version[1], 0, 0, snaplen, link)
    for seconds, fraction, data in records:
        out += packed(big, "IIII", seconds, fraction, len(data), len(data)) + data
    return out


def timed(frames, nano=False, kiss_byte=None):
    """The frames a quarter of a second apart; with kiss_byte, each behind its KISS command byte."""
    unit = 250000000 if nano else 250000
    head = b"" if kiss_byte is None else bytes([kiss_byte])
    return [(START + n // 4, n % 4 * unit, head + frame) for n, frame in enumerate(frames)]


def pcap_seeds():
    seeds = {
        "pcap_le_us_ax25": pcap(timed(FRAMES)),
        "pcap_be_us_ax25": pcap(timed(FRAMES), big=True),
        "pcap_le_ns_kiss": pcap(timed(FRAMES, True, 0x00) + [(START + 9, 0, b"")], nano=True, link=LINK_AX25_KISS),
        "pcap_be_ns_kiss_port": pcap(timed(FRAMES, True, 0x10), big=True, nano=True, link=LINK_AX25_KISS),
        "pcap_be_ns_ax25": pcap(timed(FRAMES, True), big=True, nano=True),  # what -w continues in nanoseconds
        "pcap_ethernet": pcap([(START, 0, ETHERNET)], link=LINK_ETHERNET),
        "pcap_fcs_bits": pcap(timed(FRAMES[:2]), link=0x10000000 | LINK_AX25),  # FCS length in the top bits
        "pcap_version_1": pcap(timed(FRAMES[:1]), version=(1, 0)),
        "pcap_version_2_3": pcap(timed(FRAMES[:1]), version=(2, 3)),
        "pcap_small_snaplen": pcap(timed(FRAMES[:1]), snaplen=96),
        "pcap_time_2106": pcap([(0xFFFFFFFF, 999999, FRAMES[1])]),
        "pcap_empty": pcap([]),
    }
    whole = seeds["pcap_le_us_ax25"]
    seeds.update({
        "pcap_header_cut": whole[:13],
        "pcap_record_header_cut": whole[:24 + 9],
        "pcap_last_record_torn": whole[:-5],
        "pcap_ns_ax25_torn": pcap(timed(FRAMES, True), nano=True)[:-9],
        "pcap_caplen_past_end": whole[:24] + packed(False, "IIII", START, 0, 4000, 4000) + FRAMES[0],
        "pcap_caplen_huge": whole[:24] + packed(False, "IIII", START, 0, 0x40001, 0x40001),
        "pcap_caplen_over_length": whole[:24] + packed(False, "IIII", START, 0, 30, 10) + bytes(30),
        "pcap_bad_fraction": pcap([(START, 1000000, FRAMES[1])]),
        "magic_only": whole[:4],
    })
    return seeds


# ---- pcapng

def block(big, kind, body):
    """A pcapng block: its type, total length, body padded to 32 bits, total length again."""
    body += bytes(-len(body) % 4)
    length = 12 + len(body)
    return packed(big, "II", kind, length) + body + packed(big, "I", length)


def options(big, pairs):
    out = b""
    for code, value in pairs:
        out += packed(big, "HH", code, len(value)) + value + bytes(-len(value) % 4)
    return out + packed(big, "HH", 0, 0) if pairs else out


def section(big, pairs=()):
    return block(big, 0x0A0D0D0A, packed(big, "IHHq", 0x1A2B3C4D, 1, 0, -1) + options(big, pairs))


def interface(big, link, snaplen=0, pairs=()):
    return block(big, 1, packed(big, "HHI", link, 0, snaplen) + options(big, pairs))


def enhanced(big, interface_id, time, data, pairs=()):
    body = packed(big, "IIIII", interface_id, time >> 32, time & 0xFFFFFFFF, len(data), len(data))
    return block(big, 6, body + data + bytes(-len(data) % 4) + options(big, pairs))


def obsolete(big, interface_id, time, data):
    body = packed(big, "HHIIII", interface_id, 0, time >> 32, time & 0xFFFFFFFF, len(data), len(data))
    return block(big, 2, body + data)


def simple(big, data, original=None):
    return block(big, 3, packed(big, "I", len(data) if original is None else original) + data)


def pcapng_section(big):
    """A section of four interfaces (AX.25 in microseconds; Ethernet; AX.25 with
    KISS in nanoseconds with an offset; AX.25 in 2^-10 s) and a packet of every kind."""
    us = START * 1000000
    out = section(big, [(1, b"seed section"), (4, b"talvex fuzz")])
    out += interface(big, LINK_AX25, 0, [(2, b"ax0")])
    out += interface(big, LINK_ETHERNET, 1514)
    out += interface(big, LINK_AX25_KISS, 0, [(9, bytes([9])), (14, packed(big, "q", -3600))])
    out += interface(big, LINK_AX25, 0, [(9, bytes([0x8A]))])
    out += enhanced(big, 0, us, FRAMES[0], [(1, b"a comment")])
    out += enhanced(big, 1, us + 1000, ETHERNET)
    out += enhanced(big, 2, (START + 3600) * 10 ** 9, b"\x00" + FRAMES[1])
    out += enhanced(big, 3, START << 10 | 512, FRAMES[2])
    out += block(big, 4, packed(big, "HH", 1, 9) + b"\x0a\x00\x00\x01node\x00" + bytes(3) +
                 packed(big, "HH", 0, 0))  # a name resolution block: passed over
    out += obsolete(big, 0, us + 2000000, FRAMES[3])
    out += block(big, 5, packed(big, "III", 0, START >> 22, 0))  # interface statistics: passed over
    return out


def pcapng_seeds():
    le, be = pcapng_section(False), pcapng_section(True)
    ethernet_only = section(False) + interface(False, LINK_ETHERNET) + enhanced(False, 0, 0, ETHERNET)
    simple_only = (section(True) + interface(True, LINK_AX25, 20) +  # packets cut to the snapshot length
                   simple(True, FRAMES[0][:20], len(FRAMES[0])) + simple(True, FRAMES[1]))
    return {
        "pcapng_le": le,
        "pcapng_be": be,
        "pcapng_sections_mixed_order": le + be + simple_only,
        "pcapng_ethernet_then_ax25": ethernet_only + le,
        "pcapng_ethernet_only": ethernet_only,
        "pcapng_simple_packets": simple_only,
        "pcapng_no_interface": section(False) + enhanced(False, 0, 0, FRAMES[0]),
        "pcapng_cut": le[:-7],
        "pcapng_section_cut": le[:10],
        "pcapng_trailer_wrong": le[:-1] + b"\x01",
        "pcapng_version_2": block(False, 0x0A0D0D0A, packed(False, "IHHq", 0x1A2B3C4D, 2, 0, -1)),
        "pcapng_bad_resolution": section(False) + interface(False, LINK_AX25, 0, [(9, bytes([20]))]),
        # blocks whose length is whole but short of their kind's fixed fields
        "pcapng_section_too_short": block(False, 0x0A0D0D0A, packed(False, "IHH", 0x1A2B3C4D, 1, 0)),
        "pcapng_interface_too_short": section(False) + block(False, 1, packed(False, "HH", 3, 0)),
        "pcapng_simple_too_short": section(False) + interface(False, LINK_AX25) + block(False, 3, b""),
        "pcapng_option_overruns": section(False) + block(False, 1, packed(False, "HHI", 3, 0, 0) +
                                                          packed(False, "HH", 9, 40) + b"\x06"),
    }


# ---- gzip

FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT = 1, 2, 4, 8, 16


def gzip_member(data, *, flags=0, level=6, crc=None, size=None):
    """One gzip member written field by field, so that every header field can be there."""
    header = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, flags, 0, 0, 3)
    if flags & FEXTRA:
        header += struct.pack("<H", 8) + b"TV" + struct.pack("<H", 4) + b"fuzz"
    if flags & FNAME:
        header += b"channel.pcap\0"
    if flags & FCOMMENT:
        header += b"seed\0"
    if flags & FHCRC:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    deflate = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    trailer = struct.pack("<II", zlib.crc32(data) if crc is None else crc, len(data) if size is None else size)
    return header + body + trailer


def gzip_seeds():
    plain = pcap_seeds()["pcap_le_us_ax25"]
    mixed = pcapng_seeds()["pcapng_sections_mixed_order"]
    whole = gzip_member(plain)
    return {
        "gz_pcap": gzip.compress(plain, mtime=0),
        "gz_pcapng": gzip.compress(mixed, mtime=0),
        "gz_pcap_be_ns": gzip.compress(pcap_seeds()["pcap_be_ns_kiss_port"], mtime=0),
        "gz_every_header_field": gzip_member(plain, flags=FTEXT | FHCRC | FEXTRA | FNAME | FCOMMENT),
        "gz_stored": gzip_member(mixed, level=0),
        "gz_two_members": gzip_member(plain[:40]) + gzip_member(plain[40:]),
        "gz_empty_member_first": gzip_member(b"") + whole,
        "gz_cut": whole[:-6],
        "gz_header_cut": whole[:12],
        "gz_wrong_crc": gzip_member(plain, crc=1),
        "gz_wrong_size": gzip_member(plain, size=3),
        "gz_trailing_garbage": whole + b"garbage",
        "gz_trailing_zeros": whole + bytes(8),
        "gz_of_garbage": gzip.compress(b"not a capture at all", mtime=0),
        "gz_pcap_cut_inside": gzip.compress(plain[:-5], mtime=0),
        "xz": bytes([0xFD]) + b"7zXZ\0" + bytes(26),
        "bzip2": b"BZh91AY&SY" + bytes(20),
        "zstd": bytes([0x28, 0xB5, 0x2F, 0xFD]) + bytes(20),
        "lz4": bytes([0x04, 0x22, 0x4D, 0x18]) + bytes(20),
    }


def capture_seeds():
    """Plain captures, and a few compressed ones (their reading through a pipe)."""
    compressed = gzip_seeds()
    picked = ("gz_pcap", "gz_pcapng", "gz_two_members", "gz_cut", "xz")
    return dict(pcap_seeds(), **pcapng_seeds(), **{name: compressed[name] for name in picked})
