"""What the stateful carrier fakes share: the account file read at start and
written back after every change, the script routes looked up first (one
marked "once" answers a single request), the requests named in the
account's "fail" list failed once, and the command line (--record LOG
--state FILE [--script FILE] [--tls DIR])."""
import argparse
import importlib.util
import json
import os

PEERS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_fakeprov():
    spec = importlib.util.spec_from_file_location("fakeprov", os.path.join(PEERS, "fakeprov.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


fakeprov = load_fakeprov()


class StatefulFake(fakeprov.FakeServer):
    def __init__(self, log_path, routes, state_path):
        super().__init__(log_path, routes)
        self.state_path = state_path
        with open(state_path, encoding="utf-8") as f:
            self.account = json.load(f)

    def save(self):
        tmp = self.state_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.account, f, ensure_ascii=False)
        os.replace(tmp, self.state_path)

    def script_route(self, request):
        """The first script route for the request; one with "once": true
        answers this request only and is then gone."""
        for i, r in enumerate(self.script_routes):
            if r.get("method", "GET").upper() == request.method and r.get("path") == request.path:
                if r.get("once"):
                    del self.script_routes[i]
                return r
        return None

    def fails_once(self, name):
        """True, and `name` leaves the account's "fail" list, when it is there."""
        fail = self.account.get("fail", [])
        if name not in fail:
            return False
        fail.remove(name)
        self.save()
        return True


async def run(cls):
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--script")
    parser.add_argument("--tls")
    args = parser.parse_args()
    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    await fakeprov.serve(cls(args.record, script.get("routes", []), args.state), args.tls)
