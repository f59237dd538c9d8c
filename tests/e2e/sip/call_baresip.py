#!/usr/bin/python3
"""The SIP call of call_baresip.sh (see there): OUTDIR [--codec pcmu|g722]."""
import array
import json
import math
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TESTS, "server"))
# The voice test's module reads its own program paths from the arguments
# when it loads: it is given placeholders, this script keeps its own.
_argv, sys.argv = sys.argv, [sys.argv[0], "", ""]
from voice_test_e2e import start_fake  # noqa: E402
sys.argv = _argv

DEV = os.environ["CORVANE_DEV"]
SCENARIO = os.path.join(TESTS, "e2e", "calls", "voice_basic.json")
WAIT = 60


def wait_for(what, check, limit=WAIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def dbfs(path):
    """The level of the loudest 20 ms stretch of a 16-bit WAV, in dBFS."""
    with wave.open(path) as w:
        rate = w.getframerate()
        samples = array.array("h", w.readframes(w.getnframes()))
        if w.getnchannels() > 1:
            samples = samples[::w.getnchannels()]
    step = max(1, rate // 50)
    best = 0.0
    for i in range(0, max(0, len(samples) - step), step):
        chunk = samples[i:i + step]
        best = max(best, math.sqrt(sum(s * s for s in chunk) / len(chunk)))
    return round(20 * math.log10(best / 32768), 1) if best > 0 else -120.0


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit("usage: call_baresip.sh OUTDIR [--codec pcmu|g722]")
    out = os.path.abspath(args[0])
    codec = "g722"
    if len(args) == 3 and args[1] == "--codec" and args[2] in ("pcmu", "g722"):
        codec = args[2]
    elif len(args) != 1:
        sys.exit("usage: call_baresip.sh OUTDIR [--codec pcmu|g722]")
    os.makedirs(out, exist_ok=True)
    # A run again into the same folder starts from nothing: what this script
    # left there before goes first.
    for name in os.listdir(out):
        if name in ("data", "k", "baresip", "secrets") or name.startswith("fake-") or \
                name.endswith((".out", ".log", ".events", ".wav")):
            path = os.path.join(out, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    procs = []
    result = {"registered": False, "codec": None, "agent_audio_dbfs": None, "call": None, "agent_turns": 0}
    ok = False
    try:
        kam_out = open(os.path.join(out, "kamailio.out"), "w")
        kam = subprocess.Popen([os.path.join(TESTS, "peers", "kamailio", "run.sh"), os.path.join(out, "k")],
                               stdout=kam_out, stderr=subprocess.STDOUT)
        procs.append(kam)
        ready = wait_for("kamailio", lambda: next((l for l in open(os.path.join(out, "kamailio.out"))
                                                   if l.startswith("READY ")), None), 90)
        udp = int(ready.split()[1].split("=")[1])

        scenario = json.load(open(SCENARIO))
        bases = {}
        for name, spec in scenario["fakes"].items():
            proc, base = start_fake(out, name, spec)
            procs.append(proc)
            for provider, suffix in spec.get("serves", {}).items():
                bases[provider] = base + suffix
        data = os.path.join(out, "data")
        env = dict(os.environ, CORVANE_SECRET_STORE="file:" + os.path.join(out, "secrets"),
                   CORVANE_PROVIDER_BASES=json.dumps(bases))

        def dev(*a, stdin=None):
            return subprocess.run([DEV, *a], env=env, input=stdin, capture_output=True, text=True, check=True,
                                  timeout=WAIT).stdout

        for provider in bases:
            dev("vault", "--data-dir", data, "set", "provider:" + provider, "key-" + provider)
        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii. Răspunde scurt.",
                 "first_message": "Bună ziua, sunt Ana. Cu ce vă ajut?", "advanced": {"opening": "fixed"}}
        agent.update(scenario["agent"])
        agent_id = json.loads(dev("agents", data, "put", stdin=json.dumps(agent)))["id"]
        account = json.loads(dev("sip-accounts", data, "put", stdin=json.dumps({
            "label": "Birou", "enabled": True, "password": "pw100",
            "config": {"server": "127.0.0.1", "port": udp, "username": "100", "codecs": [codec]}})))
        number = json.loads(dev("numbers", data, "add-sip", account["id"], "*"))
        dev("numbers", data, "update", number["id"], stdin=json.dumps({"agent_id": agent_id}))

        events_path = os.path.join(out, "sip-run.events")
        run = subprocess.Popen([DEV, "sip-run", "--data-dir", data, "--seconds", "120"], env=env,
                               stdout=open(events_path, "w"), stderr=open(os.path.join(out, "sip-run.log"), "w"))
        procs.append(run)
        wait_for("registration", lambda: '"state":"registered"' in open(events_path).read())
        result["registered"] = True

        # The caller's speech: one sentence, mono at the codec's rate (aufile
        # plays a file only at the rate of the call's audio).
        rate = "16000" if codec == "g722" else "8000"
        raw = os.path.join(out, "speech-raw.wav")
        speech = os.path.join(out, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "ro", "-w", raw, "Aș vrea o programare pentru mâine."], check=True)
        subprocess.run(["sox", raw, "-r", rate, "-c", "1", "-b", "16", speech, "pad", "2.5", "6"], check=True)
        phone = os.path.join(out, "baresip")
        os.makedirs(phone, exist_ok=True)
        with open(os.path.join(phone, "accounts"), "w") as f:
            f.write("<sip:103@127.0.0.1:%d>;auth_pass=pw103;regint=0;audio_codecs=%s\n"
                    % (udp, "G722" if codec == "g722" else "PCMU"))
        with open(os.path.join(phone, "config"), "w") as f:
            f.write("\n".join([
                "poll_method epoll", "sip_listen 127.0.0.1:0", "audio_source aufile," + speech,
                "audio_player aufile,", "audio_alert aufile,", "audio_srate " + rate, "audio_channels 1",
                "module_path /usr/lib/baresip/modules", "module stdio.so", "module g711.so", "module g722.so",
                "module aufile.so", "module sndfile.so", "module_app account.so", "module_app menu.so",
                "snd_path " + phone, "rtp_timeout 0", ""]))
        caller = subprocess.run(["baresip", "-f", phone, "-e", "/dial sip:100@127.0.0.1:%d" % udp, "-t", "12"],
                                stdin=subprocess.DEVNULL, stdout=open(os.path.join(out, "baresip.log"), "w"),
                                stderr=subprocess.STDOUT, timeout=WAIT)

        db_path = os.path.join(data, "corvane.sqlite")

        def stored():
            with sqlite3.connect(db_path) as db:
                row = db.execute("SELECT id, source, status, end_reason FROM calls ORDER BY started_at DESC LIMIT 1"
                                 ).fetchone()
                if not row or row[2] == "live":
                    return None
                turns = db.execute("SELECT COUNT(*) FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = ?) AND role = 'agent'",
                                   (row[0],)).fetchone()[0]
                return row, turns
        (row, turns) = wait_for("the stored call", stored)
        reason = row[3]
        try:  # stored as {"kind": …, "detail": …}
            reason = json.loads(reason)["kind"]
        except (TypeError, ValueError, KeyError):
            pass
        result["call"] = {"source": row[1], "status": row[2], "end_reason": reason}
        result["agent_turns"] = turns
        events = open(events_path).read()
        log = open(os.path.join(out, "sip-run.log")).read()
        for name in ("G722", "PCMU", "PCMA"):
            if ", %s, " % name in log:
                result["codec"] = name
        heard = [os.path.join(phone, f) for f in os.listdir(phone) if f.endswith("-dec.wav")]
        if heard:
            result["agent_audio_dbfs"] = max(dbfs(p) for p in heard)
        ok = (result["call"] == {"source": "sip", "status": "hangup", "end_reason": "caller_hangup"}
              and turns >= 1 and result["agent_audio_dbfs"] is not None and result["agent_audio_dbfs"] > -40
              and caller.returncode == 0 and '"state":"registered"' in events)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        print(json.dumps(result, ensure_ascii=False))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
