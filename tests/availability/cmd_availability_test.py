#!/usr/bin/python3
"""`corvane-cmd availability_status` on a data folder (interface language
Romanian): a new folder, a Twilio number with an agent while the local
server is not running, and "Take calls" switched off.

    cmd_availability_test.py <corvane-cmd> <corvane-dev>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

CMD, DEV = sys.argv[1], sys.argv[2]
KEYS = ["level", "reason", "action", "intentional", "active_calls", "numbers", "checked_at", "takes_calls",
        "other_devices"]
LINE_KEYS = ["number_id", "e164", "label", "agent_id", "agent_name", "path", "path_label", "state", "reason", "action"]


def main():
    root = tempfile.mkdtemp(prefix="corvane-availability-")
    try:
        data = os.path.join(root, "data")
        env = dict(os.environ, HOME=root, CORVANE_SECRET_STORE="memory")

        def run(prog, *args, stdin=None):
            out = subprocess.run([prog, *args], env=env, input=stdin, capture_output=True, text=True, timeout=120)
            assert out.returncode == 0, (args, out.stdout, out.stderr)
            return out.stdout.strip().splitlines()[-1]

        def status():
            text = run(CMD, "--data-dir", data, "availability_status")
            report = json.loads(text)
            assert list(report) == KEYS, list(report)
            for line in report["numbers"]:
                assert list(line) == LINE_KEYS, list(line)
            return report

        r = status()
        assert r["level"] == "unconfigured" and r["action"] == "open_numbers" and r["numbers"] == [], r
        assert r["reason"] == "Nu ai niciun număr în aplicație: importă unul din Numere și SIP.", r
        print("ok - a new folder is unconfigured")

        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii.", "first_message": "Bună ziua!",
                 "language": "ro-RO",
                 "stt": {"kind": "cloud", "provider": "deepgram", "model": "nova-3", "voice": None},
                 "llm": {"kind": "cloud", "provider": "openai", "model": "gpt-4o-mini", "voice": None},
                 "tts": {"kind": "cloud", "provider": "elevenlabs", "model": "eleven_flash_v2_5", "voice": "ro-1"}}
        agent_id = json.loads(run(DEV, "agents", data, "put", stdin=json.dumps(agent)))["id"]
        number = json.loads(run(DEV, "numbers", data, "import-twilio", "PN" + "3" * 32, "+40313333333", "Recepție"))
        run(DEV, "numbers", data, "update", number["id"], stdin=json.dumps({"agent_id": agent_id}))
        r = status()
        down = "Serverul local al aplicației nu rulează: Serverul local încă pornește."
        line = r["numbers"][0]
        assert (line["state"], line["reason"], line["action"]) == ("down", down, "open_numbers"), line
        assert (line["agent_id"], line["agent_name"], line["path"]) == (agent_id, "Ana", "stream"), line
        assert line["path_label"] == "Tunel · Media Streams", line
        assert (r["level"], r["reason"], r["action"], r["intentional"]) == ("offline", down, "open_numbers", False), r
        print("ok - a Twilio number with an agent is down while the local server is not running")

        run(CMD, "--data-dir", data, "settings_update", json.dumps({"patch": {"auto_answer": False}}))
        r = status()
        line = r["numbers"][0]
        assert (line["state"], line["reason"], line["action"]) == (
            "paused", "„Preia apeluri” e oprit pe acest calculator.", None), line
        assert (r["level"], r["intentional"], r["reason"], r["action"], r["takes_calls"]) == (
            "offline", True, "Oprit · acest calculator nu preia apeluri.", None, False), r
        print("ok - with Take calls off every number is paused on purpose")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
