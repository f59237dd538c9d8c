#!/usr/bin/python3
"""The SIP call of call_baresip.sh (see there):
[OUTDIR] [--codec pcmu|g722] [--transport udp|tcp|tls] [--call talk|hold|digits|agent_hangup|media_move]."""
import array
import json
import math
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TESTS, "peers"))
from ipc_client import Headless  # noqa: E402
sys.path.insert(0, os.path.join(TESTS, "server"))
# The voice test's module reads its own program paths from the arguments
# when it loads: it is given placeholders, this script keeps its own.
_argv, sys.argv = sys.argv, [sys.argv[0], "", ""]
from voice_test_e2e import reserved_port, start_fake  # noqa: E402
sys.argv = _argv
from moving_caller import MovingCaller, ulaw_decode  # noqa: E402

CORVANE = os.environ["CORVANE"]
SCENARIO = os.path.join(TESTS, "e2e", "calls", "voice_basic.json")
WAIT = 60
SENTENCE = "Aș vrea o programare pentru mâine."
ANSWER = "Sigur, vă aștept mâine la ora zece."
KEYS = "123#"
KEYPAD_LINE = "[Clientul a tastat pe telefon: 123]"
USAGE = "usage: call_baresip.sh [OUTDIR] [--codec pcmu|g722] [--transport udp|tcp|tls] " \
        "[--call talk|hold|digits|agent_hangup|media_move]"
CHOICES = {"--codec": ("g722", "pcmu"), "--transport": ("udp", "tcp", "tls"),
           "--call": ("talk", "hold", "digits", "agent_hangup", "media_move")}


def wait_for(what, check, limit=WAIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def level_dbfs(samples, rate):
    """The level of the loudest 20 ms stretch of 16-bit samples, in dBFS."""
    step = max(1, rate // 50)
    best = 0.0
    for i in range(0, max(0, len(samples) - step), step):
        chunk = samples[i:i + step]
        best = max(best, math.sqrt(sum(s * s for s in chunk) / len(chunk)))
    return round(20 * math.log10(best / 32768), 1) if best > 0 else -120.0


def wav_samples(path):
    """(mono samples, rate) of a 16-bit WAV file."""
    with wave.open(path) as w:
        rate = w.getframerate()
        samples = array.array("h", w.readframes(w.getnframes()))
        if w.getnchannels() > 1:
            samples = samples[::w.getnchannels()]
    return samples, rate


def wav_bytes_samples(data):
    """(samples, rate) of a 16-bit WAV held in memory; None when it is not one."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    pos, rate = 12, 0
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            rate = int.from_bytes(body[4:8], "little")
        elif kind == b"data":
            return array.array("h", body[:len(body) // 2 * 2]), rate
        pos += 8 + size + (size & 1)
    return None


class Phone:
    """baresip driven through its ctrl_tcp socket: commands out, events in."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.events = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            while b":" in buf:
                head, rest = buf.split(b":", 1)
                n = int(head)
                if len(rest) < n + 1:
                    break
                msg = json.loads(rest[:n])
                buf = rest[n + 1:]
                with self.lock:
                    self.events.append(msg)

    def send(self, command, params=""):
        body = json.dumps({"command": command, "params": params, "token": command}).encode()
        self.sock.sendall(b"%d:%s," % (len(body), body))

    def seen(self, kind):
        with self.lock:
            return any(e.get("event") and e.get("type") == kind for e in self.events)


def parse_args(args):
    """(OUTDIR or None, codec, transport, call kind)."""
    out = None if not args or args[0].startswith("-") else args[0]
    chosen = {}
    rest = args[1:] if out else args
    while rest:
        if len(rest) < 2 or rest[0] not in CHOICES or rest[1] not in CHOICES[rest[0]]:
            sys.exit(USAGE)
        chosen[rest[0]] = rest[1]
        rest = rest[2:]
    # The moving caller plays PCMU: its codec unless another is named.
    if chosen.get("--call") == "media_move":
        chosen.setdefault("--codec", "pcmu")
    for k, v in CHOICES.items():
        chosen.setdefault(k, v[0])
    if chosen["--call"] == "media_move" and (chosen["--codec"], chosen["--transport"]) != ("pcmu", "udp"):
        sys.exit(USAGE + "\n  (media_move: PCMU over UDP, as the far end's RTP is played)")
    return out and os.path.abspath(out), chosen["--codec"], chosen["--transport"], chosen["--call"]


def clean(out):
    """A run again into the same folder starts from nothing."""
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        if name in ("data", "k", "baresip", "moving", "secrets", "home", "run") or name.startswith("fake-") or \
                name.endswith((".out", ".log", ".events", ".wav")):
            path = os.path.join(out, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


def main():
    out, codec, transport, kind = parse_args(sys.argv[1:])
    # Without OUTDIR the call takes a folder of its own, so that runs side
    # by side never share one; it is removed unless the call failed.
    own = out is None
    if own:
        out = tempfile.mkdtemp(prefix="corvane-sip-call-%s-%s-%s-" % (kind, codec, transport))
    else:
        clean(out)
    procs = []
    program = None
    result = {"transport": transport, "call_kind": kind, "registered": False, "codec": None,
              "call": None, "caller_turns": 0, "agent_turns": 0, "call_s": None, "recording_s": None,
              "agent_audio_dbfs": None, "stt_audio_s": 0.0}
    problems = []
    try:
        kam_out = open(os.path.join(out, "kamailio.out"), "w")
        kam = subprocess.Popen([os.path.join(TESTS, "peers", "kamailio", "run.sh"), os.path.join(out, "k")],
                               stdout=kam_out, stderr=subprocess.STDOUT)
        procs.append(kam)
        ready = wait_for("kamailio", lambda: next((l for l in open(os.path.join(out, "kamailio.out"))
                                                   if l.startswith("READY ")), None), 90)
        ports = dict(p.split("=") for p in ready.split()[1:])
        port = int(ports[transport])

        scenario = json.load(open(SCENARIO))
        fakes = scenario["fakes"]
        if kind == "agent_hangup":
            # The answer closes the call with the agent's hang-up tool.
            fakes["llm"]["settings"]["openai_chat"]["answers"]["m1"] = [{
                "text": ANSWER + " La revedere!", "first_ms": 400, "tokens_per_s": 40,
                "tool_calls": [{"id": "c1", "name": "inchide_apelul", "args": ['{"motiv":"programare făcută"}']}]}]
        bases = {}
        for name, spec in fakes.items():
            proc, base = start_fake(out, name, spec)
            procs.append(proc)
            for provider, suffix in spec.get("serves", {}).items():
                bases[provider] = base + suffix

        # The program as a user runs it, set up through its own interface.
        data = os.path.join(out, "data")
        for d in ("home", "run"):
            os.makedirs(os.path.join(out, d), mode=0o700)
        env = dict(os.environ, HOME=os.path.join(out, "home"), XDG_RUNTIME_DIR=os.path.join(out, "run"),
                   CORVANE_DATA_DIR=data, CORVANE_SECRET_STORE="file:" + os.path.join(out, "secrets"),
                   CORVANE_PROVIDER_BASES=json.dumps(bases),
                   # The registrar's TLS certificate is signed by the test CA.
                   SSL_CERT_FILE=os.path.join(out, "k", "certs", "ca.pem"))
        for var in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(var, None)
        program = Headless([CORVANE, "--headless", "--ui-port", "0"], env, WAIT)

        def cmd(name, args):
            reply = program.call(name, args)
            if "error" in reply:
                raise RuntimeError("%s: %s" % (name, json.dumps(reply["error"], ensure_ascii=False)))
            return reply["result"]

        cmd("settings_update", {"patch": {"auto_answer": True}})
        # Keys for the cloud providers (a local one takes none).
        for stage in ("stt", "llm", "tts"):
            choice = scenario["agent"][stage]
            if choice["kind"] == "cloud":
                cmd("provider_set_key", {"id": choice["provider"], "key": "key-" + choice["provider"], "region": None})
        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii. Răspunde scurt.",
                 "first_message": "Bună ziua, sunt Ana. Cu ce vă ajut?",
                 "advanced": {"opening": "fixed", "dtmf_enabled": kind == "digits"}}
        agent.update(scenario["agent"])
        agent_id = cmd("agent_create", {"input": agent})["id"]
        account = cmd("sip_account_save", {"id": None, "input": {
            "label": "Birou", "enabled": True, "password": "pw100",
            "config": {"server": "127.0.0.1", "port": port, "transport": transport, "username": "100",
                       "codecs": [codec]}}})
        number = cmd("sip_number_add", {"account_id": account["id"], "did": "*", "label": "Birou"})
        cmd("number_update", {"id": number["id"], "patch": {"agent_id": agent_id}})

        def registered():
            for a in cmd("sip_account_list", {}):
                if a["id"] == account["id"] and a.get("status", {}).get("state") == "registered":
                    return True
            return False
        wait_for("registration", registered)
        result["registered"] = True

        # The caller's speech: one sentence, mono at the codec's rate (aufile
        # plays a file only at the rate of the call's audio), then silence.
        rate = "16000" if codec == "g722" else "8000"
        raw = os.path.join(out, "speech-raw.wav")
        speech = os.path.join(out, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "ro", "-w", raw, SENTENCE], check=True)
        subprocess.run(["sox", raw, "-r", rate, "-c", "1", "-b", "16", speech, "pad", "2.5", "20"], check=True)
        phone_dir = os.path.join(out, "baresip")
        os.makedirs(phone_dir, exist_ok=True)
        moving = None
        if kind == "media_move":
            # A PBX leg instead of the phone: it moves its media mid-call.
            moving = MovingCaller(out, port, speech, TESTS)
            procs.extend(moving.procs)
            rc = moving.wait(60)
            if rc != 0:
                problems.append("the moving caller's sipp ended with %d" % rc)
        else:
            # Reserved, not let go: another program listening there would
            # be taken for the phone.
            ctrl_port = reserved_port()
            uri_params = "" if transport == "udp" else ";transport=" + transport
            with open(os.path.join(phone_dir, "accounts"), "w") as f:
                f.write("<sip:103@127.0.0.1:%d%s>;auth_pass=pw103;regint=0;audio_codecs=%s\n"
                        % (port, uri_params, "G722" if codec == "g722" else "PCMU"))
            with open(os.path.join(phone_dir, "config"), "w") as f:
                f.write("\n".join([
                    "poll_method epoll", "sip_listen 127.0.0.1:0", "sip_cafile " + env["SSL_CERT_FILE"],
                    "audio_source aufile," + speech, "audio_player aufile,", "audio_alert aufile,",
                    "audio_srate " + rate, "audio_channels 1",
                    "module_path /usr/lib/baresip/modules", "module stdio.so", "module g711.so", "module g722.so",
                    "module aufile.so", "module sndfile.so", "module_app account.so", "module_app menu.so",
                    "module_app ctrl_tcp.so", "ctrl_tcp_listen 127.0.0.1:%d" % ctrl_port,
                    "snd_path " + phone_dir, "rtp_timeout 0", ""]))
            caller = subprocess.Popen(["baresip", "-s", "-f", phone_dir, "-t", "90"], stdin=subprocess.DEVNULL,
                                      stdout=open(os.path.join(out, "baresip.log"), "w"), stderr=subprocess.STDOUT)
            procs.append(caller)
            phone = wait_for("the phone's control socket", lambda: _connect(ctrl_port))
            phone.send("dial", "sip:100@127.0.0.1:%d%s" % (port, uri_params))
            wait_for("the call to be answered", lambda: phone.seen("CALL_ESTABLISHED"))
            answered = time.monotonic()

            def at(seconds):
                time.sleep(max(0.0, answered + seconds - time.monotonic()))

            # The sentence ends about 5 s in; the answer is heard by 8 s.
            if kind == "hold":
                at(8.5)
                phone.send("hold")
                at(10.5)
                phone.send("resume")
                at(14)
            elif kind == "digits":
                at(9)
                phone.send("sndcode", KEYS)
                at(14)
            if kind == "agent_hangup":
                wait_for("the agent to end the call", lambda: phone.seen("CALL_CLOSED"), 30)
            else:
                if kind == "talk":
                    at(12)
                phone.send("hangup")
                wait_for("the call to close", lambda: phone.seen("CALL_CLOSED"), 15)
            phone.send("quit")
            try:
                caller.wait(15)
            except subprocess.TimeoutExpired:
                problems.append("the phone did not quit")

        db_path = os.path.join(data, "corvane.sqlite")

        def stored():
            with sqlite3.connect(db_path, timeout=WAIT) as db:
                row = db.execute("SELECT key, source, status, end_reason, duration_ms, recording_path FROM calls "
                                 "ORDER BY started_at DESC LIMIT 1").fetchone()
                if not row or row[2] == "live" or row[5] is None and row[4] is None:
                    return None
                turns = db.execute("SELECT role, text FROM call_turns WHERE call_key = ? ORDER BY idx",
                                   (row[0],)).fetchall()
                return row, turns
        (row, turns) = wait_for("the stored call", stored)
        reason = row[3]
        try:  # stored as {"kind": …, "detail": …}
            reason = json.loads(reason)["kind"]
        except (TypeError, ValueError, KeyError):
            pass
        result["call"] = {"source": row[1], "status": row[2], "end_reason": reason}
        caller_texts = [t for r, t in turns if r == "caller"]
        result["caller_turns"] = len(caller_texts)
        result["agent_turns"] = sum(1 for r, _ in turns if r == "agent")
        result["turns"] = [[r, t] for r, t in turns]
        if row[4] is not None:
            result["call_s"] = round(row[4] / 1000, 2)
        if row[5]:
            path = row[5] if os.path.isabs(row[5]) else os.path.join(data, row[5])
            if os.path.exists(path):
                samples, rec_rate = wav_samples(path)
                result["recording_s"] = round(len(samples) / rec_rate, 2)
        drain(program)
        log = "\n".join(program.seen)
        for name in ("G722", "PCMU", "PCMA"):
            if ", %s, " % name in log:
                result["codec"] = name
        if moving:
            moved = moving.summary()
            result["agent_audio_dbfs"] = level_dbfs(ulaw_decode(moved.pop("new_payload")), 8000)
            result["media_move"] = moved
            if moved["switched_s"] is None or moved["to_new"] == 0:
                problems.append("nothing was sent to the moved media")
            if moved["to_old_after_move"]:
                problems.append("packets still went to the old media after the move")
        heard = [os.path.join(phone_dir, f) for f in os.listdir(phone_dir) if f.endswith("-dec.wav")]
        if heard:
            result["agent_audio_dbfs"] = max(level_dbfs(*wav_samples(p)) for p in heard)
        # What the transcription service was sent: the caller's audio.
        stt_levels = []
        for line in open(os.path.join(out, "fake-stt", "record.log")):
            entry = json.loads(line)
            if entry.get("path") == "/v1/listen" and "body_hex" in entry:
                got = wav_bytes_samples(bytes.fromhex(entry["body_hex"]))
                if got and got[1]:
                    result["stt_audio_s"] = round(result["stt_audio_s"] + len(got[0]) / got[1], 2)
                    stt_levels.append(level_dbfs(*got))
        result["stt_audio_dbfs"] = max(stt_levels) if stt_levels else None

        # The in-dialog requests the proxy passed on by their route set
        # (Record-Route), by method.
        relayed = {}
        for line in open(os.path.join(out, "k", "kamailio.log"), errors="replace"):
            if "relay: " in line and " loose-routed " in line:
                method = line.split("relay: ", 1)[1].split()[0]
                relayed[method] = relayed.get(method, 0) + 1
        result["proxy_relayed"] = relayed
        # The Contact the user agent registered and answered the call with: a
        # sip: URI (sips: over TLS would ask for TLS on every hop) naming its
        # transport over TCP and TLS.
        want = r"<sip:100@127\.0\.0\.1:\d+" + ("" if transport == "udp" else r"[^>]*;transport=" + transport + "[;>]")
        registered_with = [line.split(" contact ", 1)[1].strip()
                           for line in open(os.path.join(out, "k", "kamailio.log"), errors="replace")
                           if "register: 100 over " in line and " contact " in line]
        # The moving caller is sipp, with no trace of its own: only the phone's answer is read.
        answered_with = [] if kind == "media_move" else [
            m["headers"].get("contact", "") for m in sip_trace(os.path.join(out, "baresip.log"))
            if m["start"].startswith("SIP/2.0 200") and m["headers"].get("cseq", "").endswith("INVITE")]
        result["contacts"] = {"register": registered_with[-1:], "answer": answered_with[:1]}
        if not registered_with or not all(re.match(want, c) for c in registered_with):
            problems.append("the registration's Contact is not %s: %s" % (want, registered_with))
        if kind != "media_move" and (not answered_with or not all(re.match(want, c) for c in answered_with)):
            problems.append("the answer's Contact is not %s: %s" % (want, answered_with))
        if not relayed.get("ACK"):
            problems.append("the phone's ACK did not pass through the proxy")
        if not relayed.get("BYE"):
            problems.append("the BYE did not pass through the proxy")

        want_reason = "agent_hangup" if kind == "agent_hangup" else "caller_hangup"
        if result["call"]["source"] != "sip" or result["call"]["end_reason"] != want_reason:
            problems.append("the call was stored as %s" % json.dumps(result["call"]))
        if not any(SENTENCE.rstrip(".") in t for t in caller_texts):
            problems.append("the caller's sentence is not a caller turn")
        if result["agent_turns"] < 2:
            problems.append("fewer than two agent turns")
        if result["stt_audio_s"] < 1.0 or (result["stt_audio_dbfs"] or -120) <= -40:
            problems.append("the transcription service did not get the caller's audio")
        if result["call_s"] is None or result["recording_s"] is None or \
                abs(result["recording_s"] - result["call_s"]) > 1.0:
            problems.append("the recording does not last as long as the call")
        if result["agent_audio_dbfs"] is None or result["agent_audio_dbfs"] <= -40:
            problems.append("the phone did not hear the agent")
        if result["codec"] != ("G722" if codec == "g722" else "PCMU"):
            problems.append("the call did not use %s" % codec)
        if kind == "digits":
            result["keypad_turns"] = caller_texts.count(KEYPAD_LINE)
            # The model is asked with the line once, in the history of each
            # request after it.
            asked = 0
            for line in open(os.path.join(out, "fake-llm", "record.log")):
                entry = json.loads(line)
                messages = (entry.get("json") or {}).get("messages") or []
                said = [m.get("content") for m in messages if m.get("role") == "user"]
                if KEYPAD_LINE in said:
                    asked += 1
                    if said.count(KEYPAD_LINE) != 1:
                        problems.append("the model saw the key presses more than once")
            if result["keypad_turns"] != 1 or asked == 0:
                problems.append("the key presses did not reach the agent once as one line")
        if kind == "hold":
            # The phone's re-INVITEs (a=sendonly, then a=sendrecv) and our
            # answers, from its SIP trace.
            trace = sip_trace(os.path.join(out, "baresip.log"))
            answers = []
            for direction in ("sendonly", "sendrecv"):
                offer = next((m for m in trace if m["start"].startswith("INVITE ") and
                              ";tag=" in m["headers"].get("to", "") and "a=" + direction in m["body"]), None)
                answer = offer and next((m for m in trace if m["start"].startswith("SIP/2.0 ") and
                                         not m["start"].startswith("SIP/2.0 1") and
                                         m["headers"].get("cseq") == offer["headers"]["cseq"]), None)
                answers.append({"offer": direction, "answer": answer["start"][8:11] if answer else None,
                                "contact": bool(answer and "contact" in answer["headers"])})
            result["reinvites"] = answers
            if any(a["answer"] != "200" or not a["contact"] for a in answers):
                problems.append("hold and resume were not both answered 200 with our Contact")
    except Exception as e:  # noqa: BLE001 — reported in the JSON line
        problems.append(str(e))
    finally:
        if program:
            try:
                program.stop(signal.SIGTERM)
            except subprocess.TimeoutExpired:
                program.kill()
            time.sleep(0.2)
            drain(program)
            with open(os.path.join(out, "corvane.log"), "w") as f:
                f.write("\n".join(program.seen) + "\n")
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        result["problems"] = problems
        print(json.dumps(result, ensure_ascii=False))
    if own and not problems:
        shutil.rmtree(out, ignore_errors=True)
    elif own:
        print("the call's files are kept in " + out, file=sys.stderr)
    sys.exit(0 if not problems else 1)


def sip_trace(path):
    """The SIP messages of a `baresip -s` log: start line, headers (lower-case
    names, the last of each) and body."""
    text = open(path, errors="replace").read().replace("\r", "")
    messages = []
    for chunk in text.split("\x1b[36;1m#\n")[1:]:
        chunk = chunk.split("\x1b[;m", 1)[0]
        lines = [l for l in chunk.split("\n") if l.strip()]
        if len(lines) < 2:
            continue
        headers, body = {}, []
        for line in lines[2:]:
            name, sep, value = line.partition(":")
            if sep and not body and " " not in name and "=" not in name:
                headers[name.strip().lower()] = value.strip()
            else:
                body.append(line)
        messages.append({"start": lines[1], "headers": headers, "body": "\n".join(body)})
    return messages


def drain(program):
    """The program's output read so far, into its `seen` lines."""
    while not program.lines.empty():
        program.seen.append(program.lines.get_nowait())


def _connect(port):
    try:
        return Phone(port)
    except OSError:
        return None


if __name__ == "__main__":
    main()
