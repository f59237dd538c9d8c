"""The far end of call_baresip.sh's media_move call: a PBX leg that moves its
media mid-call. sipp places the call through the proxy and, 3 s after the
answer, re-INVITEs with a new RTP port; tests/peers/rtp_peer.py plays the
RTP (to where our first packet came from): silence from port A (SSRC 1, numbers from 40000) until the move, then
the caller's sentence from port B (SSRC 2, numbers from 30000, behind the
first stream), recording what comes back to either port."""
import json
import os
import socket
import subprocess
import time

MOVE_AFTER_MS = 3000
TALK_AFTER_MOVE_MS = 13000
FIRST_SEQ, FIRST_SSRC = 40000, 1
SECOND_SEQ, SECOND_SSRC = 30000, 2


def _free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def _sdp(port, version):
    return ("v=0\no=- 7 %d IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
            "m=audio %d RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n"
            "a=fmtp:101 0-16\na=ptime:20\na=sendrecv\n" % (version, port))


def _in_dialog(method, cseq, body=""):
    """A request of the caller inside the dialog, through the proxy's route set."""
    headers = "Content-Type: application/sdp\n" if body else ""
    return ("<send%s><![CDATA[\n\n%s [next_url] SIP/2.0\n"
            "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
            "From: <sip:103@127.0.0.1>;tag=[pid]SIPpTag00[call_number]\n"
            "[last_To:]\nCall-ID: [call_id]\nCSeq: %d %s\n[routes]\n"
            "Contact: <sip:103@[local_ip]:[local_port]>\nMax-Forwards: 70\n%s"
            "Content-Length: [len]\n\n%s]]></send>\n"
            % ("" if method == "ACK" else ' retrans="500"', method, cseq, method, headers, body))


def _scenario(proxy_port, port_a, port_b, moved_file):
    invite = ("<send retrans=\"500\"><![CDATA[\n\nINVITE sip:100@127.0.0.1:%d SIP/2.0\n"
              "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
              "From: <sip:103@127.0.0.1>;tag=[pid]SIPpTag00[call_number]\n"
              "To: <sip:100@127.0.0.1:%d>\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
              "Contact: <sip:103@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
              "Content-Type: application/sdp\nContent-Length: [len]\n\n%s]]></send>\n"
              % (proxy_port, proxy_port, _sdp(port_a, 1)))
    return ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"media_move\">\n" + invite +
            "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
            "<recv response=\"200\" rrs=\"true\"/>\n" +
            _in_dialog("ACK", 1) +
            "<pause milliseconds=\"%d\"/>\n" % MOVE_AFTER_MS +
            _in_dialog("INVITE", 2, _sdp(port_b, 2)) +
            "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"200\"/>\n" +
            _in_dialog("ACK", 2) +
            "<nop><action><exec command=\"touch %s\"/></action></nop>\n" % moved_file +
            "<pause milliseconds=\"%d\"/>\n" % TALK_AFTER_MOVE_MS +
            _in_dialog("BYE", 3) + "<recv response=\"200\"/>\n</scenario>\n")


class MovingCaller:
    """Starts the call at once; `wait` lets it run to its BYE."""

    def __init__(self, out, proxy_port, speech_wav, tests_dir):
        self.out = os.path.join(out, "moving")
        os.makedirs(self.out, exist_ok=True)
        self.record = os.path.join(self.out, "received.jsonl")
        moved_file = os.path.join(self.out, "moved")
        # The sentence 0.5 s after the move, behind 3 s of silence (150 packets).
        wav = os.path.join(self.out, "far.wav")
        subprocess.run(["sox", speech_wav, "-r", "8000", "-c", "1", "-b", "16", wav,
                        "trim", "2.5", "pad", "%.1f" % (MOVE_AFTER_MS / 1000 + 0.5),
                        "trim", "0", "%.1f" % ((MOVE_AFTER_MS + TALK_AFTER_MOVE_MS) / 1000)], check=True)
        switch = MOVE_AFTER_MS // 20
        self.rtp_log = open(os.path.join(self.out, "rtp_peer.out"), "w")
        self.rtp = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(tests_dir, "peers", "rtp_peer.py"), "--remote-learn",
             "--wav", wav, "--codec", "pcmu", "--ports", "2", "--switch-at", str(switch),
             "--switch-file", moved_file, "--seq", str(FIRST_SEQ), "--ssrc", str(FIRST_SSRC),
             "--second-seq", str(SECOND_SEQ), "--second-ssrc", str(SECOND_SSRC), "--interval-ms", "20",
             "--linger-ms", "3000", "--record", self.record],
            stdout=self.rtp_log, stderr=subprocess.STDOUT)
        self.procs = [self.rtp]
        ports = self._line("PORTS ", 10).split()[1:]
        self.port_a, self.port_b = int(ports[0]), int(ports[1])
        scenario = os.path.join(self.out, "scenario.xml")
        with open(scenario, "w") as f:
            f.write(_scenario(proxy_port, self.port_a, self.port_b, moved_file))
        # sipp takes its media port and the one two above it; a port found
        # free can be taken first by another test: then it runs again.
        for _ in range(5):
            media = _free_udp_port()
            self.sipp_log = os.path.join(self.out, "sipp.out")
            self.sipp = subprocess.Popen(
                ["sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", str(_free_udp_port()), "-mi", "127.0.0.1",
                 "-mp", str(media), "-m", "1", "-l", "1", "-nostdin", "-timeout", "60s", "-timeout_error",
                 "-trace_err", "-error_file", os.path.join(self.out, "sipp-errors.log"), "-s", "100",
                 "127.0.0.1:%d" % proxy_port],
                stdout=open(self.sipp_log, "w"), stderr=subprocess.STDOUT, cwd=self.out)
            time.sleep(0.5)
            if self.sipp.poll() is None or "Unable to bind" not in open(self.sipp_log, errors="replace").read():
                break
        self.procs.append(self.sipp)

    def _line(self, prefix, limit):
        end = time.monotonic() + limit
        path = self.rtp_log.name
        while time.monotonic() < end:
            for line in open(path):
                if line.startswith(prefix):
                    return line.strip()
            time.sleep(0.02)
        raise RuntimeError("rtp_peer printed no %s line" % prefix.strip())

    def wait(self, limit):
        """sipp's exit status once the call has ended; the RTP peer's end."""
        rc = self.sipp.wait(limit)
        self.rtp.wait(15)
        return rc

    def summary(self):
        """Where our packets went around the move, and what they carried."""
        switched = None
        for line in open(self.rtp_log.name):
            if line.startswith("SWITCHED "):
                switched = float(line.split()[1])
        got = [json.loads(l) for l in open(self.record)] if os.path.exists(self.record) else []
        # (A packet already on its way when the 200 went out may land just after.)
        after = [g for g in got if switched is not None and g["t"] > switched + 0.1]
        return {"switched_s": switched,
                "to_old_after_move": sum(1 for g in after if g["port"] == self.port_a),
                "to_new": sum(1 for g in got if g["port"] == self.port_b),
                "new_payload": b"".join(bytes.fromhex(g["payload"]) for g in got if g["port"] == self.port_b)}


def ulaw_decode(data):
    """16-bit samples of G.711 µ-law bytes."""
    out = []
    for b in data:
        b = ~b & 0xFF
        t = ((b & 0x0F) << 3) + 0x84
        t <<= (b & 0x70) >> 4
        out.append((0x84 - t) if b & 0x80 else (t - 0x84))
    return out
