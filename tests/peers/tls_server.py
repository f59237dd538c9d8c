#!/usr/bin/python3
"""A TLS server on loopback that only completes handshakes, for the tests of
refused TLS connections: tests/peers/tls_server.py CERT KEY VERSION

Listens over TCP on 127.0.0.1 (a free port) and takes each connection
through a TLS handshake with the certificate chain CERT and its KEY, then
closes it. VERSION is the one TLS version it speaks: "1.0" (as an old PBX's
bundled stack does; allowed below OpenSSL's default security level for that
reason alone), "1.2" or "1.3". Each handshake's outcome is printed, one
line each. Prints "READY port=P" once it listens; SIGTERM stops it.
"""
import signal
import socket
import ssl
import sys
import warnings

VERSIONS = {
    "1.0": "TLSv1",
    "1.2": "TLSv1_2",
    "1.3": "TLSv1_3",
}


def main():
    cert, key, version = sys.argv[1], sys.argv[2], sys.argv[3]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        only = getattr(ssl.TLSVersion, VERSIONS[version])
        if version == "1.0":
            # Debian's OpenSSL offers TLS 1.0 only at security level 0.
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = only
        ctx.maximum_version = only
    ctx.load_cert_chain(cert, key)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"READY port={sock.getsockname()[1]}", flush=True)
    while True:
        conn, _ = sock.accept()
        conn.settimeout(10)
        try:
            with ctx.wrap_socket(conn, server_side=True) as tls:
                print(f"handshake {tls.version()}", flush=True)
        except (ssl.SSLError, OSError) as e:
            print(f"refused {e}", flush=True)
            conn.close()


if __name__ == "__main__":
    main()
