#!/usr/bin/python3
"""A far RTP end for the media tests, on loopback, standard library only.

Sends the RTP packets of a capture (each UDP payload as captured, header
and all) or of a WAV file (8 kHz 16-bit mono, coded here to PCMU or PCMA in
20 ms packets) to --remote, from one or two source ports, in a chosen
order, and records every datagram that comes back.

  rtp_peer.py (--remote HOST:PORT | --remote-learn)
              (--pcap FILE | --wav FILE --codec pcmu|pcma)
              [--pt N] [--ports 1|2] [--switch-at K] [--switch-file FILE]
              [--seq N] [--ssrc N] [--second-seq N] [--second-ssrc N]
              [--order ORDER] [--interval-ms MS] [--linger-ms MS] [--record FILE]

Prints "PORTS p1 [p2]" (its own source ports) first, then "SENT n" and
"RECEIVED n" when done. --remote-learn: nothing is sent until a datagram
arrives; its source is the far address (symmetric RTP). With
two ports, packets from index K on (default: half way) go from the second;
--switch-file holds them until FILE exists (the media has been moved), and
prints "SWITCHED t" (seconds since the start) when the first of them goes.
--seq and --ssrc number a WAV's packets (default 1000, 0x5EED5EED);
--second-seq and --second-ssrc renumber those from the second port as a
new stream (a far end whose media moved), with the marker bit on its
first packet. ORDER is natural (default), reverse, swap-pairs (1 0 3 2
...) or a comma-separated list of packet indices (an index may repeat: a
duplicate). --record writes one JSON object per received datagram: port
(ours), t (seconds since the start), pt, marker, seq, ts, ssrc, len
(payload bytes), payload (hex). Ends after --linger-ms (default 300) of
receiving once everything is sent, or at SIGTERM. Packets go --interval-ms
apart; held up, the peer goes on at that pace, with no burst to catch up.
"""
import argparse
import json
import os
import select
import signal
import socket
import struct
import sys
import time
import wave


def pcap_payloads(path):
    """UDP payloads of a classic pcap file (Ethernet, Linux cooked or raw IP)."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    if magic in (0xA1B2C3D4, 0xA1B23C4D):
        endian = "<"
    elif magic in (0xD4C3B2A1, 0x4D3CB2A1):
        endian = ">"
    else:
        raise SystemExit("rtp_peer: not a pcap file: " + path)
    link = struct.unpack(endian + "I", data[20:24])[0]
    link_header = {1: 14, 113: 16, 101: 0, 228: 0}.get(link)
    if link_header is None:
        raise SystemExit("rtp_peer: unsupported link type %d" % link)
    out = []
    off = 24
    while off + 16 <= len(data):
        _, _, incl, _ = struct.unpack(endian + "IIII", data[off:off + 16])
        off += 16
        frame = data[off:off + incl]
        off += incl
        ip = frame[link_header:]
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 17:
            continue  # IPv4 UDP only
        ihl = (ip[0] & 0x0F) * 4
        udp = ip[ihl:]
        if len(udp) < 8:
            continue
        length = struct.unpack(">H", udp[4:6])[0]
        out.append(bytes(udp[8:length]))
    return out


def ulaw(sample):
    sign = 0x80 if sample < 0 else 0
    m = min(-sample if sample < 0 else sample, 32635) + 132
    seg = max(0, m.bit_length() - 8)
    return ~(sign | seg << 4 | (m >> (seg + 3)) & 0x0F) & 0xFF


def alaw(sample):
    m = -sample - 1 if sample < 0 else sample
    if m <= 255:
        code = m >> 4
    else:
        seg = m.bit_length() - 8
        code = seg << 4 | ((m >> 3) >> seg) & 0x0F
    return code ^ (0x55 if sample < 0 else 0xD5)


def wav_packets(path, codec, pt, seq=1000, ssrc=0x5EED5EED):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1 or w.getframerate() != 8000:
            raise SystemExit("rtp_peer: the WAV must be 8 kHz 16-bit mono")
        frames = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(frames) // 2), frames[: len(frames) // 2 * 2])
    code = ulaw if codec == "pcmu" else alaw
    packets = []
    ts = 0
    for i in range(0, len(samples) - 159, 160):
        payload = bytes(code(s) for s in samples[i:i + 160])
        header = struct.pack(">BBHII", 0x80, (0x80 if i == 0 else 0) | pt, seq & 0xFFFF, ts, ssrc)
        packets.append(header + payload)
        seq += 1
        ts += 160
    return packets


def renumbered(packet, seq, ssrc, marker):
    """The packet as one of another stream: its number and SSRC replaced."""
    b1 = (packet[1] & 0x7F) | (0x80 if marker else 0)
    return bytes([packet[0], b1]) + struct.pack(">H", seq & 0xFFFF) + packet[4:8] + \
        struct.pack(">I", ssrc) + packet[12:]


def ordered(packets, order):
    n = len(packets)
    if order == "natural":
        idx = list(range(n))
    elif order == "reverse":
        idx = list(reversed(range(n)))
    elif order == "swap-pairs":
        idx = []
        for i in range(0, n - 1, 2):
            idx += [i + 1, i]
        if n % 2:
            idx.append(n - 1)
    else:
        idx = [int(x) for x in order.split(",") if x != ""]
    return [packets[i] for i in idx]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--remote")
    ap.add_argument("--remote-learn", action="store_true")
    ap.add_argument("--switch-file")
    ap.add_argument("--seq", type=int, default=1000)
    ap.add_argument("--ssrc", type=int, default=0x5EED5EED)
    ap.add_argument("--second-seq", type=int)
    ap.add_argument("--second-ssrc", type=int)
    ap.add_argument("--pcap")
    ap.add_argument("--wav")
    ap.add_argument("--codec", choices=["pcmu", "pcma"], default="pcmu")
    ap.add_argument("--pt", type=int)
    ap.add_argument("--ports", type=int, choices=[1, 2], default=1)
    ap.add_argument("--switch-at", type=int)
    ap.add_argument("--order", default="natural")
    ap.add_argument("--interval-ms", type=float, default=2.0)
    ap.add_argument("--linger-ms", type=float, default=300.0)
    ap.add_argument("--record")
    a = ap.parse_args()

    if not a.remote and not a.remote_learn:
        raise SystemExit("rtp_peer: --remote or --remote-learn is needed")
    if a.pcap:
        packets = pcap_payloads(a.pcap)
    elif a.wav:
        pt = a.pt if a.pt is not None else (0 if a.codec == "pcmu" else 8)
        packets = wav_packets(a.wav, a.codec, pt, a.seq, a.ssrc)
    else:
        raise SystemExit("rtp_peer: --pcap or --wav is needed")
    packets = ordered(packets, a.order)
    switch = a.switch_at if a.switch_at is not None else len(packets) // 2
    if a.ports == 2 and (a.second_seq is not None or a.second_ssrc is not None):
        for i in range(switch, len(packets)):
            seq = (a.second_seq if a.second_seq is not None else a.seq + switch) + i - switch
            ssrc = a.second_ssrc if a.second_ssrc is not None else a.ssrc
            packets[i] = renumbered(packets[i], seq, ssrc, i == switch)

    socks = []
    for _ in range(a.ports):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.setblocking(False)
        socks.append(s)
    print("PORTS " + " ".join(str(s.getsockname()[1]) for s in socks), flush=True)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    record = open(a.record, "w") if a.record else None
    received = 0
    start = time.monotonic()
    remote = None
    if a.remote:
        host, _, port = a.remote.rpartition(":")
        remote = (host.strip("[]"), int(port))

    def drain(timeout):
        nonlocal received, remote
        ready, _, _ = select.select(socks, [], [], max(0.0, timeout))
        for s in ready:
            while True:
                try:
                    data, source = s.recvfrom(65536)
                except BlockingIOError:
                    break
                if remote is None:
                    remote = source[:2]
                received += 1
                if record and len(data) >= 12:
                    b1 = data[1]
                    seq, ts, ssrc = struct.unpack(">HII", data[2:12])
                    record.write(json.dumps({"port": s.getsockname()[1], "t": round(time.monotonic() - start, 3),
                                             "pt": b1 & 0x7F, "marker": b1 >> 7,
                                             "seq": seq, "ts": ts, "ssrc": ssrc, "len": len(data) - 12,
                                             "payload": data[12:].hex()}) + "\n")

    while remote is None and not stop:
        drain(0.05)
    sent = 0
    next_at = time.monotonic()
    for i, p in enumerate(packets):
        if stop:
            break
        if a.ports == 2 and i == switch and a.switch_file:
            while not stop and not os.path.exists(a.switch_file):
                drain(0.005)
            print("SWITCHED %.3f" % (time.monotonic() - start), flush=True)
            next_at = time.monotonic()
        s = socks[1] if a.ports == 2 and i >= switch else socks[0]
        s.sendto(p, remote)
        sent += 1
        # Held up (a busy machine), the peer goes on at its pace from where
        # it is: the packets it is late with, sent all at once, would
        # overflow the far end's socket buffer, as no phone does.
        next_at = max(next_at + a.interval_ms / 1000.0, time.monotonic())
        drain(next_at - time.monotonic())
    end = time.monotonic() + a.linger_ms / 1000.0
    while not stop and time.monotonic() < end:
        drain(end - time.monotonic())
    if record:
        record.close()
    print("SENT %d" % sent, flush=True)
    print("RECEIVED %d" % received, flush=True)


if __name__ == "__main__":
    sys.exit(main())
