#!/usr/bin/env python3
"""make_channel: recorded packet-radio channels for TALVEX.

A recording is what a TNC in KISS mode sends down its serial line, byte for
byte: every frame heard is FEND, the data command 0x00, the AX.25 frame with
FEND and FESC escaped, FEND. TALVEX replays a regular file given with -d at the
line speed (1200 baud, 8N1: 120 bytes a second), so a byte's place in the file
is its time on the channel. Silence is written as runs of FEND, that is empty
KISS frames, which every receiver passes over.

    make_channel.py --demo OUT [--pcap P]      the demo channel of samples/;
                                               P holds the same frames as a
                                               pcap of link type 3 (AX.25),
                                               the kind `talvex -w` writes
    make_channel.py --corpus N OUT [--pcap P]  N frames back to back, for
                                               benchmarks; P holds the same
                                               frames as a pcap of link type
                                               202 (AX.25 with a KISS header)

The output depends on nothing but the fixed seed. Python standard library only.

AX.25 frames and their KISS encoding come from tests/support/ax25frames.py,
the frame builder the tests use too. Layout of this file, bottom-up: the
payloads (APRS, NET/ROM, IP), the session simulator, the activities of the
demo channel, the scheduler that merges them into one timeline, the writers.
"""

import argparse
import heapq
import random
import os
import struct
import sys
from dataclasses import dataclass, field

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from ax25frames import (FEND, KISS_DATA_PORT0, PID_ARP, PID_IP, PID_NETROM,  # noqa: E402
                        PID_NO_LAYER3, address, ax25_frame, i_control, kiss_body,
                        s_control, u_control)

SEED = 1990
BYTES_PER_SECOND = 120          # 1200 baud, 8 data bits, 1 start and 1 stop bit

# --------------------------------------------------------------------------
# Time on the line


def airtime(frame):
    """Seconds the frame takes on the line, the same bytes as kiss_body writes."""
    return (len(kiss_body(frame)) + 1) / BYTES_PER_SECOND


# --------------------------------------------------------------------------
# Payloads

def text(s):
    """Info text as the stations' 8-bit terminals send it (Latin-1, CR lines)."""
    return s.replace("\n", "\r").encode("latin-1")


def aprs_path_frames(source, tocall, info, path, hops):
    """A beacon as heard on the channel: the original (path unused) and then
    the copy of each digipeater hop, in order. hops: the digipeater calls that
    take the WIDEn-N steps; a digi puts its call in front of the step it used
    and marks it repeated (WIDE1-1 is used up, WIDE2-2 becomes WIDE2-1)."""
    frames = [ax25_frame(source, tocall, u_control("UI"), via=path,
                          pid=PID_NO_LAYER3, info=text(info))]
    used, rest = [], list(path)
    for digi in hops:
        step = rest.pop(0)
        name, n = step.split("-") if "-" in step else (step, "0")
        left = int(n) - 1
        used.append(digi)
        if left > 0:
            rest.insert(0, f"{name}-{left}")
        via = used + rest
        frames.append(ax25_frame(source, tocall, u_control("UI"), via=via,
                                  repeated=len(used), pid=PID_NO_LAYER3, info=text(info)))
    return frames


def netrom_nodes(alias, routes):
    """A NODES broadcast: the 0xFF signature, the sender's alias, then one
    21-byte entry per destination (call, alias, best neighbour, quality)."""
    info = bytearray(b"\xff" + alias.ljust(6).encode())
    for dest, dest_alias, neighbour, quality in routes:
        info += address(dest) + dest_alias.ljust(6).encode()
        info += address(neighbour) + bytes([quality])
    return bytes(info)


NETROM_INFO, NETROM_INFO_ACK = 5, 6          # transport opcodes


def netrom_packet(origin, dest, circuit, tx_seq, rx_seq, opcode, data=b"", ttl=7):
    """A NET/ROM network header (origin, destination, time to live) and the
    transport header (circuit index and id, sequence numbers, opcode)."""
    index, ident = circuit
    return (address(origin) + address(dest, last=True)
            + bytes([ttl, index, ident, tx_seq, rx_seq, opcode]) + data)


def internet_checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip_address(dotted):
    return bytes(int(part) for part in dotted.split("."))


def ipv4(src, dst, protocol, payload, ident, ttl=64):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0,
                         ttl, protocol, 0, ip_address(src), ip_address(dst))
    checksum = internet_checksum(header)
    return header[:10] + struct.pack("!H", checksum) + header[12:] + payload


def icmp_echo(src, dst, *, reply, ident, seq, data, ip_id):
    message = struct.pack("!BBHHH", 0 if reply else 8, 0, 0, ident, seq) + data
    checksum = internet_checksum(message)
    message = message[:2] + struct.pack("!H", checksum) + message[4:]
    return ipv4(src, dst, 1, message, ip_id)


TCP_FIN, TCP_SYN, TCP_PSH, TCP_ACK = 0x01, 0x02, 0x08, 0x10


@dataclass
class TcpFlow:
    """One TCP connection between two AMPRNet hosts; keeps the sequence
    numbers so that the segments it makes follow each other."""
    hosts: tuple            # (address of side A, address of side B)
    ports: tuple
    seq: list               # next sequence number of each side
    ip_id: list


def tcp_segment(flow, side, flags, data=b""):
    peer = 1 - side
    src, dst = flow.hosts[side], flow.hosts[peer]
    ack = flow.seq[peer] if flags & TCP_ACK else 0
    header = struct.pack("!HHIIBBHHH", flow.ports[side], flow.ports[peer],
                         flow.seq[side], ack, 5 << 4, flags, 2048, 0, 0)
    pseudo = ip_address(src) + ip_address(dst) + struct.pack("!BBH", 0, 6, len(header) + len(data))
    checksum = internet_checksum(pseudo + header + data)
    segment = header[:16] + struct.pack("!H", checksum) + header[18:] + data
    flow.seq[side] = (flow.seq[side] + len(data) + (1 if flags & (TCP_SYN | TCP_FIN) else 0)) & 0xFFFFFFFF
    flow.ip_id[side] += 1
    return ipv4(src, dst, 6, segment, flow.ip_id[side])


def arp_packet(*, reply, sender, sender_ip, target, target_ip):
    """ARP over AX.25: hardware type 3, 7-byte hardware addresses."""
    target_hw = address(target) if target else bytes(7)
    return (struct.pack("!HHBBH", 3, 0x0800, 7, 4, 2 if reply else 1)
            + address(sender) + ip_address(sender_ip)
            + target_hw + ip_address(target_ip))


# --------------------------------------------------------------------------
# Transmissions and the session simulator
#
# An activity is a generator of Tx records. delay is the time from the end of
# the activity's previous transmission (or from the activity's start) to this
# one; a delay of at most BURST_GAP continues the same transmission. A frame
# that was sent but not heard by the monitor (a hidden station, a collision
# at the monitor's antenna) has heard False: it takes its time on the channel
# and leaves silence in the recording.

@dataclass
class Tx:
    delay: float
    frame: bytes
    heard: bool = True


BURST_GAP = 0.03
MAXFRAME = 4
PIGGYBACK_WITHIN = 2.0      # a reply sooner than this carries the acknowledgement
A, B = 0, 1


@dataclass
class Session:
    """A connected-mode link between side A (who connects) and side B."""
    calls: tuple
    via: tuple = ()
    pid: int = PID_NO_LAYER3
    vs: list = field(default_factory=lambda: [0, 0])      # next N(S) of each side
    vr: list = field(default_factory=lambda: [0, 0])      # next N(S) each side expects
    owes_ack: list = field(default_factory=lambda: [False, False])
    sent: list = field(default_factory=lambda: [{}, {}])  # N(S) -> (info, pid), for resending
    hidden: int = None      # the side out of the monitor's reach, if any


def session_frame(s, side, control, *, command, pid=None, info=b""):
    """A frame of the session as the monitor hears it: after every digipeater,
    so all of them have repeated it (the monitor is out of the stations' reach)."""
    via = s.via if side == A else tuple(reversed(s.via))
    return ax25_frame(s.calls[side], s.calls[1 - side], control, via=via,
                       repeated=len(via), command=command, pid=pid, info=info)


def s_frame(s, side, kind, delay, *, pf=False, command=False):
    return Tx(delay, session_frame(s, side, s_control(kind, s.vr[side], pf), command=command),
              side != s.hidden)


def u_frame(s, side, kind, delay, *, pf, command):
    return Tx(delay, session_frame(s, side, u_control(kind, pf), command=command), side != s.hidden)


def i_frame(s, side, ns, delay, *, poll=False, heard=True):
    info, pid = s.sent[side][ns]
    return Tx(delay, session_frame(s, side, i_control(ns, s.vr[side], poll), command=True,
                                   pid=pid, info=info), heard and side != s.hidden)


def receive(s, side, ns, lost):
    """The peer of side takes an I frame, in sequence or not at all."""
    peer = 1 - side
    if not lost and ns == s.vr[peer]:
        s.vr[peer] = (ns + 1) % 8


def connect(s, rng, *, side=A, unanswered=0, extended_first=False):
    """SABM (or a refused SABME first), possibly repeated after T1, then UA."""
    peer = 1 - side
    if extended_first:
        yield u_frame(s, side, "SABME", rng.uniform(0.5, 2.0), pf=True, command=True)
        yield u_frame(s, peer, "DM", rng.uniform(0.3, 0.8), pf=True, command=False)
    yield u_frame(s, side, "SABM", rng.uniform(0.5, 2.0), pf=True, command=True)
    for _ in range(unanswered):
        yield u_frame(s, side, "SABM", rng.uniform(3.0, 6.0), pf=True, command=True)
    yield u_frame(s, peer, "UA", rng.uniform(0.3, 0.8), pf=True, command=False)
    s.vs, s.vr, s.owes_ack = [0, 0], [0, 0], [False, False]


def refused(s, rng, *, side=A):
    """A connect request that the called station turns down (busy)."""
    yield u_frame(s, side, "SABM", rng.uniform(0.5, 2.0), pf=True, command=True)
    yield u_frame(s, 1 - side, "DM", rng.uniform(0.3, 0.8), pf=True, command=False)


def acknowledge(s, rng, side):
    """side sends RR for what it has received, if it owes that."""
    if s.owes_ack[side]:
        s.owes_ack[side] = False
        yield s_frame(s, side, "RR", rng.uniform(0.5, 1.8))


def burst(s, side, infos, delay, *, pid, lost=(), unheard=()):
    """Up to MAXFRAME I frames in one transmission."""
    for n, info in enumerate(infos):
        ns = s.vs[side]
        s.vs[side] = (ns + 1) % 8
        s.sent[side][ns] = (info, pid)
        yield i_frame(s, side, ns, delay if n == 0 else BURST_GAP, heard=n not in unheard)
        receive(s, side, ns, n in lost)


def resend(s, side, delay, *, poll):
    """Sends again everything the peer has not taken, from its V(R) on."""
    peer = 1 - side
    ns, first = s.vr[peer], True
    while ns != s.vs[side]:
        last = (ns + 1) % 8 == s.vs[side]
        yield i_frame(s, side, ns, delay if first else BURST_GAP, poll=poll and last)
        receive(s, side, ns, False)
        ns, first = (ns + 1) % 8, False


def say(s, rng, side, infos, *, think, fault=None, pid=None):
    """side sends infos as I frames think seconds after the activity's last
    frame. fault is what goes wrong on the first burst:
      'gap'     the monitor misses one frame (a later N(S) jumps),
      'repeat'  the peer misses the last frame; after T1 it is sent again
                with the poll bit (the same N(S) twice on the channel),
      'rej'     the peer misses the second frame and asks with REJ for it
                and what followed,
      'rnr'     the peer is busy for a while (RNR, then RR)."""
    peer = 1 - side
    pid = s.pid if pid is None else pid
    infos = [text(i) if isinstance(i, str) else i for i in infos]
    yield from acknowledge(s, rng, peer)
    if s.owes_ack[side] and think > PIGGYBACK_WITHIN:
        yield from acknowledge(s, rng, side)
        think = max(0.5, think - 1.5)
    s.owes_ack[side] = False
    for start in range(0, len(infos), MAXFRAME):
        chunk = infos[start:start + MAXFRAME]
        first = start == 0
        if not first:
            yield from acknowledge(s, rng, peer)
        delay = think if first else rng.uniform(0.2, 0.6)
        yield from faulty_burst(s, rng, side, chunk, delay, pid=pid, fault=fault if first else None)


def faulty_burst(s, rng, side, chunk, delay, *, pid, fault):
    peer = 1 - side
    if fault is None:
        yield from burst(s, side, chunk, delay, pid=pid)
        s.owes_ack[peer] = True
    elif fault == "gap":
        assert len(chunk) >= 2, "a gap shows only when a later frame follows"
        yield from burst(s, side, chunk, delay, pid=pid, unheard={len(chunk) - 2})
        s.owes_ack[peer] = True
    elif fault == "repeat":
        yield from burst(s, side, chunk, delay, pid=pid, lost={len(chunk) - 1})
        if len(chunk) > 1:
            yield s_frame(s, peer, "RR", rng.uniform(0.5, 1.2))
        yield from resend(s, side, rng.uniform(5.0, 8.0), poll=True)
        yield s_frame(s, peer, "RR", rng.uniform(0.3, 0.8), pf=True)
        s.owes_ack[peer] = False
    elif fault == "rej":
        assert len(chunk) >= 3, "REJ needs frames after the missed one"
        yield from burst(s, side, chunk, delay, pid=pid, lost={1})
        yield s_frame(s, peer, "REJ", rng.uniform(0.3, 1.0))
        yield from resend(s, side, rng.uniform(0.3, 0.8), poll=False)
        s.owes_ack[peer] = True
    elif fault == "rnr":
        yield from burst(s, side, chunk, delay, pid=pid)
        yield s_frame(s, peer, "RNR", rng.uniform(0.5, 1.2))
        yield s_frame(s, peer, "RR", rng.uniform(6.0, 12.0))
        s.owes_ack[peer] = False
    else:
        raise ValueError(f"unknown fault {fault!r}")


def keepalive(s, rng, side, *, quiet, answer="RR"):
    """T3 ran out after quiet seconds: side polls with RR; the peer answers
    RR with the final bit, or DM when it has lost the link meanwhile."""
    for who in (A, B):
        yield from acknowledge(s, rng, who)
    yield s_frame(s, side, "RR", quiet, pf=True, command=True)
    if answer == "RR":
        yield s_frame(s, 1 - side, "RR", rng.uniform(0.3, 0.8), pf=True)
    else:
        yield u_frame(s, 1 - side, "DM", rng.uniform(0.3, 0.8), pf=True, command=False)


def disconnect(s, rng, side, *, think=None):
    """DISC with the poll bit and the peer's UA, after the pending acks."""
    for who in (A, B):
        yield from acknowledge(s, rng, who)
    yield u_frame(s, side, "DISC", think if think is not None else rng.uniform(1.0, 4.0),
                  pf=True, command=True)
    yield u_frame(s, 1 - side, "UA", rng.uniform(0.3, 0.8), pf=True, command=False)


def conversation(s, rng, lines, *, pace=1.0):
    """Runs a table of (side, think seconds, infos[, fault]) rows; pace
    stretches the think times (operators typing take longer than a BBS)."""
    for row in lines:
        side, think, infos = row[:3]
        fault = row[3] if len(row) > 3 else None
        yield from say(s, rng, side, infos, think=think * pace * rng.uniform(0.8, 1.2), fault=fault)


# --------------------------------------------------------------------------
# The stations of the demo channel (test and made-up calls)

BBS, NODE, NODE2, GATEWAY = "IR0BBS", "IR0NOD-1", "IQ0NET-3", "IR0GW"
DIGI, DIGI2 = "IR0DIG-1", "IQ0DIG"
APRS_PATH = ("WIDE1-1", "WIDE2-2")

HOSTS = {GATEWAY: "44.134.10.1", "N1CALL-2": "44.134.10.2", "N4CALL-1": "44.134.10.14",
         "N3CALL-2": "44.134.10.23"}


def bbs_listing(user):
    return [
        f"[FBB-7.00-AB1FHMRX$]\nBenvenuto su IR0BBS, {user}.\nUltimo messaggio: 1234\n",
        "Msg#  TSLD  Size To     From   Date  Subject\n"
        "1234  B      612 ALL    IW0TST 0504 Contest VHF di maggio\n",
        "1233  PN     301 " + user.ljust(6) + " IK0XYZ 0504 Re: sked 145.525\n"
        "1232  B     1840 TECH   N2CALL 0503 Antenna J-pole per i 2 m\n",
        "1231  B      420 ITA    I0ABC  0503 Riunione di sezione sabato\n"
        "1230  B      288 ALL    IR0BBS 0502 Orari del nodo ROMA\n"
        "IR0BBS BBS (A,B,H,I,J,K,L,N,R,S,V,W) >\n",
    ]


def bbs_visit(rng, user, *, via=(), fault=None, in_progress=None, hidden=None):
    """A user at the BBS: banner, a list, a message read, bye; the BBS
    disconnects. fault goes on the list. in_progress: (N(S) of the user, N(S)
    of the BBS) when the recording starts while the user is reading; hidden:
    the side the monitor does not hear."""
    s = Session((user, BBS), via, hidden=hidden)
    read = [
        (A, 9, ["R 1233\n"]),
        (B, 1, [f"Da: IK0XYZ @ IR0BBS.ILAZ.ITA.EU\nA : {user}\nOggetto: Re: sked 145.525\n\n"
                "Ok per domenica alle 10, ti chiamo sulla 145.525 poi passiamo in packet.\n",
                "73 de Franco\n\nIR0BBS BBS >\n"]),
        (A, 12, ["B\n"]),
        (B, 1, [f"73 de IR0BBS, grazie della visita {user}.\n"]),
    ]
    if in_progress:
        s.vs, s.vr = list(in_progress), [in_progress[1], in_progress[0]]
        yield from say(s, rng, B, ["...e la riunione si terra' in sede alle 21.\n73 de I0ABC\n\n"
                                   "IR0BBS BBS >\n"], think=0.5)
        yield from conversation(s, rng, read)
    else:
        yield from connect(s, rng)
        yield from say(s, rng, B, bbs_listing(user)[:1], think=1.0)
        yield from conversation(s, rng, [(A, 6, ["L\n"]), (B, 1, bbs_listing(user)[1:], fault)] + read)
    yield from disconnect(s, rng, B, think=rng.uniform(0.8, 1.5))


TYPING_PACE = 1.4


def keyboard_chat(rng, a, b, lines, *, via=(), ending="disc", extended_first=False,
                  unanswered=0, quiet=None):
    """Two operators typing to each other."""
    s = Session((a, b), via)
    yield from connect(s, rng, unanswered=unanswered, extended_first=extended_first)
    yield from conversation(s, rng, lines, pace=TYPING_PACE)
    if quiet:
        yield from keepalive(s, rng, A, quiet=quiet, answer="DM" if ending == "dm" else "RR")
    if ending == "disc":
        yield from disconnect(s, rng, rng.choice((A, B)))


def node_user(rng, user, *, in_progress=None):
    """A user on the NET/ROM node's own command line (plain AX.25 to the node)."""
    s = Session((user, NODE))
    if in_progress:
        s.vs, s.vr = list(in_progress), [in_progress[1], in_progress[0]]
        yield s_frame(s, B, "RR", 0.5)         # the first frame heard of a session under way
    else:
        yield from connect(s, rng)
        yield from say(s, rng, B, ["ROMA:IR0NOD-1} Benvenuto. Comandi: B C I J N P R S U\n"], think=0.9)
    yield from conversation(s, rng, [
        (A, 7, ["N\n"]),
        (B, 1, ["ROMA:IR0NOD-1} Nodes:\n"
                "NETRM3:IQ0NET-3  LATINA:IQ0LT     VITERB:IR0VT-2   RIETI:IR0RI\n"
                "BBSROM:IR0BBS    GWROMA:IR0GW\n"]),
        (A, 10, ["R\n"]),
        (B, 1, ["ROMA:IR0NOD-1} Routes:\n> 1 IQ0NET-3     5 192\n  1 IR0BBS       1 255\n"]),
        (A, 8, ["B\n"]),
    ])
    yield from disconnect(s, rng, B, think=rng.uniform(0.5, 1.0))


def node_link(rng, *, rounds):
    """The two NET/ROM nodes carry circuits of distant users between them:
    I frames with PID 0xCF, already connected when the recording starts.
    Round 3 has a frame the monitor misses."""
    s = Session((NODE, NODE2), pid=PID_NETROM)
    s.vs, s.vr = [5, 2], [2, 5]
    far = ("IR0VT-2", "IQ0LT")                # the users' nodes behind side A and side B
    circuits = ((3, 0x41), (7, 0x12))         # each end's circuit index and id
    tx = [0, 0]                               # transport sequence numbers
    user_texts = [
        ("Ciao a tutti dal nodo di Viterbo, qualcuno in frequenza?\n", A),
        ("Qui Latina, ti ricevo tramite ROMA. Tutto ok?\n", B),
        ("Ok, provo il collegamento con la BBS di Roma stasera.\n", A),
        ("Ricevuto, 73!\n", B),
        ("CQ CQ de IR0VT-2 via NETRM3\n", A),
        ("Collegamento stabile, qualita' 192.\n", B),
    ]

    def info_packet(side, line):
        packet = netrom_packet(far[side], far[1 - side], circuits[1 - side], tx[side], tx[1 - side],
                               NETROM_INFO, text(line))
        tx[side] = (tx[side] + 1) % 256
        return packet

    yield s_frame(s, B, "RR", 0.5)
    for n in range(rounds):
        line, side = user_texts[n % len(user_texts)]
        if n == 3:
            infos, fault = [info_packet(side, line), info_packet(side, "(continua)\n")], "gap"
        else:
            infos, fault = [info_packet(side, line)], None
        yield from say(s, rng, side, infos, think=rng.uniform(15.0, 45.0), fault=fault)
        ack = netrom_packet(far[1 - side], far[side], circuits[side], 0, tx[side], NETROM_INFO_ACK)
        yield from say(s, rng, 1 - side, [ack], think=rng.uniform(0.8, 1.6))


def nodes_broadcasts(rng, node, alias, routes, *, period, count):
    for n in range(count):
        info = netrom_nodes(alias, routes)
        yield Tx(rng.uniform(0.5, 2.0) if n == 0 else period * rng.uniform(0.95, 1.05),
                 ax25_frame(node, "NODES", u_control("UI"), pid=PID_NETROM, info=info))


def aprs_station(rng, call, tocall, infos, *, period, hops=(DIGI,), direct=True, path=APRS_PATH):
    """A station beaconing its position or status every period seconds."""
    for n, info in enumerate(infos):
        frames = aprs_path_frames(call, tocall, info, path, hops)
        if not direct:
            frames = frames[1:]
        for k, frame in enumerate(frames):
            if k == 0:
                delay = rng.uniform(0.2, 3.0) if n == 0 else period * rng.uniform(0.85, 1.15)
            else:
                delay = rng.uniform(0.3, 1.2)
            yield Tx(delay, frame)


def id_beacons(rng, call, dest, infos, *, period, pid=PID_NO_LAYER3):
    for n, info in enumerate(infos):
        yield Tx(rng.uniform(0.5, 3.0) if n == 0 else period * rng.uniform(0.9, 1.1),
                 ax25_frame(call, dest, u_control("UI"), pid=pid, info=text(info)))


def ping_datagrams(rng, host, *, count, period, escaped_payload=False):
    """ARP for the gateway, then ICMP echo requests and replies sent as UI
    frames (IP datagram mode)."""
    me, gw = HOSTS[host], HOSTS[GATEWAY]
    yield Tx(rng.uniform(0.5, 2.0), ax25_frame(host, "QST", u_control("UI"), pid=PID_ARP,
             info=arp_packet(reply=False, sender=host, sender_ip=me, target=None, target_ip=gw)))
    yield Tx(rng.uniform(0.3, 0.8), ax25_frame(GATEWAY, host, u_control("UI"), pid=PID_ARP,
             info=arp_packet(reply=True, sender=GATEWAY, sender_ip=gw, target=host, target_ip=me)))
    for seq in range(count):
        if escaped_payload:
            data = bytes((0xC0 + 0x1B * i) & 0xFF for i in range(32))   # binary, FEND and FESC in it
        else:
            data = bytes(range(0x20, 0x40))
        ident = 0x2A00 + seq
        request = icmp_echo(me, gw, reply=False, ident=0x1C3, seq=seq, data=data, ip_id=ident)
        answer = icmp_echo(gw, me, reply=True, ident=0x1C3, seq=seq, data=data, ip_id=ident + 0x100)
        yield Tx(rng.uniform(0.5, 1.5) if seq == 0 else period * rng.uniform(0.9, 1.1),
                 ax25_frame(host, GATEWAY, u_control("UI"), pid=PID_IP, info=request))
        yield Tx(rng.uniform(0.3, 0.9), ax25_frame(GATEWAY, host, u_control("UI"), pid=PID_IP, info=answer))


def telnet_over_vc(rng, host):
    """A TCP connection to the gateway's telnet port, carried in I frames
    (IP virtual-circuit mode), PID 0xCC on every I frame."""
    s = Session((host, GATEWAY), pid=PID_IP)
    flow = TcpFlow((HOSTS[host], HOSTS[GATEWAY]), (1031, 23), [0x3A10_0000, 0x7C20_0000], [0x510, 0x1210])
    yield from connect(s, rng)
    steps = [
        (A, 1.0, [(TCP_SYN, b"")]),
        (B, 1.0, [(TCP_SYN | TCP_ACK, b"")]),
        (A, 0.8, [(TCP_ACK, b"")]),
        (B, 1.2, [(TCP_PSH | TCP_ACK, b"\r\nIR0GW JNOS 2.0m\r\n\r\nlogin: ")]),
        (A, 6.0, [(TCP_PSH | TCP_ACK, b"n4call\r\n")]),
        (B, 1.0, [(TCP_PSH | TCP_ACK, b"Password: ")]),
        (A, 5.0, [(TCP_PSH | TCP_ACK, b"demo\r\n")]),
        (B, 1.0, [(TCP_PSH | TCP_ACK, b"Benvenuto n4call su IR0GW.\r\nIR0GW> ")]),
        (A, 8.0, [(TCP_PSH | TCP_ACK, b"mail\r\n")]),
        (B, 1.0, [(TCP_PSH | TCP_ACK, b"Nessun messaggio nuovo.\r\nIR0GW> ")]),
        (A, 7.0, [(TCP_PSH | TCP_ACK, b"exit\r\n")]),
        (B, 1.0, [(TCP_FIN | TCP_ACK, b"")]),
        (A, 0.8, [(TCP_ACK, b""), (TCP_FIN | TCP_ACK, b"")]),
        (B, 0.8, [(TCP_ACK, b"")]),
    ]
    for side, think, segments in steps:
        infos = [tcp_segment(flow, side, flags, data) for flags, data in segments]
        yield from say(s, rng, side, infos, think=think * rng.uniform(0.8, 1.2))
    yield from disconnect(s, rng, A)


# The conversations of the operators: (side, think seconds, lines[, fault]).
CHAT_ROMA = [
    (A, 3, ["Ciao Franco, qui Marco a Roma Nord. Come mi copi?\n"]),
    (B, 14, ["Ciao Marco! Ti copio bene tramite il digi, segnale pieno.\n"]),
    (A, 18, ["Ottimo. Ieri ho montato la nuova verticale sul tetto,\n",
             "la provo proprio adesso. SALUTI DALLA CITTÀ!\n"], "repeat"),
    (B, 20, ["Si sente la differenza, complimenti. Che antenna e'?\n"]),
    (A, 22, ["Una collineare 2 x 5/8, autocostruita.\n",
             "Il ROS e' 1.2 su tutta la banda.\n",
             "Domenica la porto al contest.\n"], "gap"),
    (B, 16, ["Bene, allora ci sentiamo domenica. 73!\n"]),
]

CHAT_MARE = [
    (A, 2, ["Ciao Gianni, sono in portatile da Ostia.\n"]),
    (B, 12, ["Ciao! Ti leggo, un po' di QSB ma ok.\n"]),
    (A, 15, ["Sto provando il nuovo TNC a 1200,\n", "va che e' una meraviglia.\n",
             "Ora provo a mandarti un file.\n"], "gap"),
    (B, 10, ["Vai pure, ti aspetto.\n"]),
]

CHAT_V22 = [
    (A, 2, ["Salve, il tuo TNC non accetta la v2.2? Ho ripiegato sulla 2.0.\n"]),
    (B, 12, ["Si, e' un TNC vecchio, solo SABM. Tutto ok comunque.\n"]),
    (A, 14, ["Va bene cosi'. Ti passo i dati del ponte.\n",
             "Uscita 145.7125, shift -600, tono 88.5.\n"]),
    (B, 9, ["Grazie, annotato. 73\n"]),
]

CHAT_RNR = [
    (A, 2, ["Ciao, ti mando il log del contest.\n"]),
    (B, 8, ["Vai, sono pronto a registrare.\n"]),
    (A, 3, ["QSO 001 IK0XYZ 59 001 JN61\n", "QSO 002 I0ABC 59 002 JN61\n",
            "QSO 003 IW0TST 57 003 JN62\n"], "rnr"),
    (A, 1, ["QSO 004 N2CALL 59 004 JN51\n", "QSO 005 N0CALL 55 005 JN52\n"]),
    (B, 6, ["Ricevuto tutto, grazie. 73\n"]),
]

CHAT_RESET = [
    (A, 2, ["Ciao, sei li'? Ti chiamo per lo sked.\n"]),
    (B, 11, ["Si, eccomi. Dimmi pure.\n"]),
    (A, 13, ["Domani ore 21 sulla 433.500, va bene?\n"]),
]

CHAT_FILE = [
    (A, 2, ["Ecco il file delle frequenze, 3 pagine.\n"]),
    (A, 1, ["144.800 APRS\n144.850 packet 1200\n145.525 chiamata FM\n",
            "430.775 packet 9600\n433.500 chiamata UHF\n",
            "Fine del file.\n"], "repeat"),
    (B, 9, ["Ricevuto, grazie mille!\n"]),
]

CHAT_QUICK = [
    (A, 2, ["Ciao Marco, ci sei stasera in sezione?\n"]),
    (B, 9, ["Si, alle 21. Porta il TNC che lo configuriamo.\n"]),
    (A, 8, ["Ok, a dopo.\n"]),
]

APRS_ROMA = ["!4153.50N/01229.30E-PHG2360 TALVEX stazione fissa",
             ">TALVEX canale dimostrativo",
             "!4153.50N/01229.30E-PHG2360 TALVEX stazione fissa",
             "!4153.50N/01229.30E-PHG2360 TALVEX stazione fissa"]
APRS_MOBILE = [f"/1004{10 + 2 * n:02d}h{4150 - 3 * n:04d}.{20 + 7 * n:02d}N/012{25 + 2 * n:02d}.{40 - 5 * n:02d}E>"
               f"{90 + 5 * n:03d}/{40 + n:03d}/A={150 + 10 * n:06d}" for n in range(6)]
APRS_DIGI = ["!4156.20NS01218.40E#PHG5560 IR0DIG-1 digipeater WIDE1-1 fill-in",
             ">IR0DIG-1 digi in prova"]
APRS_MESSAGE = [":N0CALL   :ciao, sei in radio stasera?{12",
                ":N0CALL   :ciao, sei in radio stasera?{12"]

NODES_ROMA = [("IQ0NET-3", "NETRM3", "IQ0NET-3", 192), ("IQ0LT", "LATINA", "IQ0NET-3", 152),
              ("IR0VT-2", "VITERB", "IR0VT-2", 219), ("IR0BBS", "BBSROM", "IR0BBS", 255),
              ("IR0GW", "GWROMA", "IR0GW", 255)]
NODES_NET3 = [("IR0NOD-1", "ROMA", "IR0NOD-1", 192), ("IQ0LT", "LATINA", "IQ0LT", 200),
              ("IR0BBS", "BBSROM", "IR0NOD-1", 150)]


def demo_activities(seed):
    """The table of what happens on the demo channel: (start second, name,
    activity). Enough station pairs in the first minutes to fill the ten
    slots and push some out."""
    def rng(name):
        return random.Random(f"{seed}:{name}")

    table = [
        (0, "bbs-n0call", lambda r: bbs_visit(r, "N0CALL", in_progress=(2, 5))),
        (3, "node-link", lambda r: node_link(r, rounds=9)),
        (5, "aprs-roma", lambda r: aprs_station(r, "N0CALL-9", "APZ010", APRS_ROMA, period=150)),
        (12, "ping-n1call", lambda r: ping_datagrams(r, "N1CALL-2", count=5, period=35, escaped_payload=True)),
        (24, "chat-roma", lambda r: keyboard_chat(r, "I0ABC", "IW0TST", CHAT_ROMA, via=(DIGI,))),
        (30, "nodes-roma", lambda r: nodes_broadcasts(r, NODE, "ROMA", NODES_ROMA, period=240, count=3)),
        (40, "node-ik0xyz", lambda r: node_user(r, "IK0XYZ-1")),
        (55, "busy", lambda r: refused(Session(("N2CALL", "N3CALL-5")), r)),
        (62, "bbs-n2call", lambda r: bbs_visit(r, "N2CALL", fault="rej")),
        (70, "aprs-mobile", lambda r: aprs_station(r, "IK0XYZ-7", "APZ020", APRS_MOBILE, period=70,
                                                     hops=(DIGI, DIGI2), direct=False)),
        (90, "chat-mare", lambda r: keyboard_chat(r, "N5CALL", "N0CALL-7", CHAT_MARE, unanswered=1)),
        (100, "ping-n3call", lambda r: ping_datagrams(r, "N3CALL-2", count=3, period=30)),
        (110, "aprs-digi", lambda r: aprs_station(r, DIGI, "APZ030", APRS_DIGI, period=300, hops=())),
        (118, "bbs-ik0qrp", lambda r: bbs_visit(r, "IK0QRP", hidden=B)),
        (130, "chat-v22", lambda r: keyboard_chat(r, "I0ABC-7", "IK0XYZ", CHAT_V22, extended_first=True)),
        (145, "node-n3call", lambda r: node_user(r, "N3CALL-5", in_progress=(4, 4))),
        (150, "mail-beacon", lambda r: id_beacons(r, BBS, "MAIL", ["Mail for: N0CALL N2CALL IW0TST",
                                                                   "Mail for: N0CALL IW0TST"], period=240)),
        (160, "chat-quick", lambda r: keyboard_chat(r, "N1CALL", "N2CALL-2", CHAT_QUICK)),
        (170, "nodes-net3", lambda r: nodes_broadcasts(r, NODE2, "NETRM3", NODES_NET3, period=300, count=2)),
        (395, "telnet-n4call", lambda r: telnet_over_vc(r, "N4CALL-1")),
        (215, "bbs-n0call-2", lambda r: bbs_visit(r, "N0CALL", fault="repeat")),
        (228, "aprs-message", lambda r: aprs_station(r, "IW0TST-5", "APZ040", APRS_MESSAGE, period=60)),
        (250, "bbs-iw0tst", lambda r: bbs_visit(r, "IW0TST", via=(DIGI,))),
        (290, "chat-rnr", lambda r: keyboard_chat(r, "N5CALL", "IK0QRP", CHAT_RNR, via=(DIGI,))),
        (335, "chat-reset", lambda r: keyboard_chat(r, "IK0XYZ-1", "N4CALL-1", CHAT_RESET,
                                                    ending="dm", quiet=40)),
        (360, "id-digi", lambda r: id_beacons(r, DIGI, "ID", ["IR0DIG-1/R WIDE1-1/D ROMA NORD"], period=1)),
        (196, "chat-i0abc", lambda r: keyboard_chat(r, "N2CALL", "I0ABC", CHAT_QUICK)),
        (420, "ping-n1call-2", lambda r: ping_datagrams(r, "N1CALL-2", count=3, period=25)),
        (438, "file-n3call", lambda r: keyboard_chat(r, "N3CALL-5", "N0CALL", CHAT_FILE)),
        (470, "chat-roma-2", lambda r: keyboard_chat(r, "IW0TST", "I0ABC", CHAT_QUICK, via=(DIGI,))),
        (500, "ping-n3call-2", lambda r: ping_datagrams(r, "N3CALL-2", count=2, period=28)),
    ]
    return [(start, name, make(rng(name))) for start, name, make in table]


# --------------------------------------------------------------------------
# Scheduler: merges the activities into one timeline on the shared channel.
# A station waits for the channel to be clear, then for its TXDELAY; a burst
# goes out in one transmission without other stations in between.

CHANNEL_TURNAROUND = (0.15, 0.45)


@dataclass(order=True)
class _Pending:
    ready: float
    order: int
    tx: Tx = field(compare=False)
    activity: object = field(compare=False)


def schedule(activities, seed):
    """-> [(start seconds, frame, heard)] in channel order, never overlapping."""
    rng = random.Random(f"{seed}:channel")
    heap, order = [], 0
    for start, _name, activity in activities:
        tx = next(activity, None)
        if tx is not None:
            heapq.heappush(heap, _Pending(start + tx.delay, order, tx, activity))
            order += 1
    events, channel_free = [], 0.0
    while heap:
        item = heapq.heappop(heap)
        begin = max(item.ready, channel_free + rng.uniform(*CHANNEL_TURNAROUND))
        tx = item.tx
        while True:
            events.append((begin, tx.frame, tx.heard))
            channel_free = begin + airtime(tx.frame)
            tx = next(item.activity, None)
            if tx is None or tx.delay > BURST_GAP:
                break
            begin = channel_free + tx.delay
        if tx is not None:
            heapq.heappush(heap, _Pending(channel_free + tx.delay, order, tx, item.activity))
            order += 1
    return events


# --------------------------------------------------------------------------
# Writers
#
# The monitor's receive loop takes a FEND as the opening of a frame and, when
# a second FEND follows at once, takes that one as the opening instead; a third
# closes an empty frame. So a run of FENDs is eaten three at a time, and the
# run between one frame's last byte and the next frame's command byte must be
# one closing FEND and then 3k+1 more (2, 5, 8, ... in all): with 3k+2 more the
# frame is lost. Before the first frame the run is 3k+1, after the last 3k.

def opening_run(gap_bytes):
    """The largest 3k+1 FENDs that fit in gap_bytes, at least one."""
    return max(1, gap_bytes - (gap_bytes - 1) % 3)


def kiss_stream(events, *, silence=True, tail_seconds=3.0):
    """The raw KISS byte stream of the heard frames; with silence, each frame
    starts at its time on the line and quiet stretches are FEND runs."""
    out = bytearray()
    for begin, frame, heard in events:
        if not heard:
            continue
        gap = round(begin * BYTES_PER_SECOND) - len(out) if silence else 1
        out += bytes([FEND]) * opening_run(gap)
        out += kiss_body(frame)
    if silence and events:
        tail = round(tail_seconds * BYTES_PER_SECOND)
        out += bytes([FEND]) * (tail - tail % 3)
    return bytes(out)


PCAP_LINKTYPE_AX25 = 3
PCAP_LINKTYPE_AX25_KISS = 202
PCAP_EPOCH = 1714816800          # 2024-05-04 10:00:00 UTC, fixed so runs agree


def pcap_file(events, link_type=PCAP_LINKTYPE_AX25_KISS):
    """Every heard frame as one packet at its time on the channel, unescaped,
    no FENDs: the AX.25 frame alone (link type 3), or after the KISS command
    byte (link type 202)."""
    out = bytearray(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, link_type))
    for begin, frame, heard in events:
        if not heard:
            continue
        micros = round(begin * 1_000_000)
        packet = frame if link_type == PCAP_LINKTYPE_AX25 else bytes([KISS_DATA_PORT0]) + frame
        seconds, micros = divmod(micros, 1_000_000)
        out += struct.pack("<IIII", PCAP_EPOCH + seconds, micros, len(packet), len(packet))
        out += packet
    return bytes(out)


# --------------------------------------------------------------------------
# The two products

def demo_events(seed=SEED):
    return schedule(demo_activities(seed), seed)


def corpus_events(count, seed=SEED):
    """count heard frames: the demo's traffic again and again with other
    timings, each round after the one before on the same clock."""
    events, offset, round_ = [], 0.0, 0
    while True:
        round_seed = f"{seed}/{round_}"
        for begin, frame, heard in schedule(demo_activities(round_seed), round_seed):
            if heard:
                events.append((offset + begin, frame, True))
                if len(events) == count:
                    return events
        offset = events[-1][0] + 5.0
        round_ += 1


def main(argv=None):
    parser = argparse.ArgumentParser(description="Write recorded KISS channels for TALVEX.")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--demo", metavar="OUT", help="the demo channel (about 9 minutes at 1200 baud)")
    group.add_argument("--corpus", nargs=2, metavar=("N", "OUT"),
                       help="N frames of mixed traffic back to back")
    parser.add_argument("--pcap", metavar="OUT",
                        help="the same frames as pcap: link type 3 with --demo, 202 with --corpus")
    args = parser.parse_args(argv)

    if args.demo:
        events = demo_events()
        stream = kiss_stream(events)
        path = args.demo
        if args.pcap:
            with open(args.pcap, "wb") as f:
                f.write(pcap_file(events, PCAP_LINKTYPE_AX25))
    else:
        count = int(args.corpus[0])
        if count < 1:
            parser.error("N must be at least 1")
        events = corpus_events(count)
        stream = kiss_stream(events, silence=False)
        path = args.corpus[1]
        if args.pcap:
            with open(args.pcap, "wb") as f:
                f.write(pcap_file(events))
    with open(path, "wb") as f:
        f.write(stream)
    heard = sum(1 for e in events if e[2])
    print(f"{path}: {heard} frames, {len(stream)} bytes, "
          f"{len(stream) / BYTES_PER_SECOND:.0f} s at 1200 baud")
    return 0


if __name__ == "__main__":
    sys.exit(main())
