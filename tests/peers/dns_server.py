#!/usr/bin/python3
"""A DNS server on loopback for the SIP tests: tests/peers/dns_server.py ZONE LOG

Answers over UDP on 127.0.0.1 (a free port) from ZONE, a file of zone lines
("_sip._udp.provider.test. 60 IN SRV 10 50 5060 a.provider.test." and
"a.provider.test. 60 IN A 127.0.0.1"): the records of the name and type
asked, NXDOMAIN for a name the zone does not hold, an empty answer for a
type it holds none of. Every question is written to LOG as "TYPE NAME".
Prints "READY port=P" once it listens; SIGTERM stops it.
"""
import signal
import socket
import sys

from dnslib import QTYPE, RCODE, RR, DNSRecord


def main():
    with open(sys.argv[1]) as f:
        zone = RR.fromZone(f.read())
    log = open(sys.argv[2], "a", buffering=1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"READY port={sock.getsockname()[1]}", flush=True)
    while True:
        data, peer = sock.recvfrom(4096)
        try:
            query = DNSRecord.parse(data)
        except Exception:  # not DNS: nothing to answer
            continue
        reply = query.reply()
        for q in query.questions:
            log.write(f"{QTYPE[q.qtype]} {str(q.qname).rstrip('.')}\n")
            held = [rr for rr in zone if rr.rname == q.qname]
            if not held:
                reply.header.rcode = RCODE.NXDOMAIN
            for rr in held:
                if rr.rtype == q.qtype:
                    reply.add_answer(rr)
        sock.sendto(reply.pack(), peer)


if __name__ == "__main__":
    main()
