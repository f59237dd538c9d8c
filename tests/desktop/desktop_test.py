#!/usr/bin/python3
"""The desktop window, its bridge and its tray, driven from outside.

Runs under xvfb-run inside a private session bus. A stand-in tray host
(org.kde.StatusNotifierWatcher) lives in this process; the window is found
and closed through X11. Every wait is bounded and polls.
Usage: desktop_test.py DESKTOP_HOST [unittest args]
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from gi.repository import Gio, GLib
from Xlib import X, display, protocol

HOST = sys.argv.pop(1)
# One font and shader cache for every start: building them anew each time
# would make each start slow.
SHARED_CACHE = tempfile.mkdtemp(prefix="corvane-desktop-cache-")
# Upper bound of any single wait; normally a second or two. A web view's
# first start under a fully loaded machine (the whole suite in parallel)
# has been seen to take more than 30 s.
WAIT = 90.0
ACCENT = (0x25, 0x63, 0xEB)  # the test page's background

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


def pump(seconds=0.02):
    ctx = GLib.MainContext.default()
    while ctx.iteration(False):
        pass
    time.sleep(seconds)


def wait_for(predicate, what, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        pump()
    raise AssertionError("timed out waiting for " + what)


class FakeWatcher:
    """Enough of a tray host's watcher for the item to register with it."""

    def __init__(self, bus):
        self.bus = bus
        self.items = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.reg = bus.register_object("/StatusNotifierWatcher", info, self._call, self._get, None)
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                              None, Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, "watcher name taken"

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            self.items.append(service if not service.startswith("/") else sender)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _get(self, conn, sender, path, iface, prop):
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return GLib.Variant("as", self.items)

    def stop(self):
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)),
                           None, Gio.DBusCallFlags.NONE, -1, None)
        self.bus.unregister_object(self.reg)


class Host:
    """The desktop shell stand-in program, its output read line by line."""

    def __init__(self, *args):
        self.home = tempfile.mkdtemp(prefix="corvane-desktop-")
        env = dict(os.environ,
                   HOME=self.home,
                   XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CACHE_HOME=SHARED_CACHE,
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   WEBKIT_DISABLE_COMPOSITING_MODE="1",
                   NO_AT_BRIDGE="1",
                   GTK_A11Y="none",
                   GSETTINGS_BACKEND="memory")
        self.proc = subprocess.Popen([HOST, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def expect(self, prefix, timeout=WAIT):
        """The first line (seen or coming) that starts with `prefix`."""
        end = time.monotonic() + timeout
        while True:
            for i, line in enumerate(self.seen):
                if line.startswith(prefix):
                    del self.seen[i]
                    return line
            if time.monotonic() > end:
                raise AssertionError("no line %r; got %r" % (prefix, self.seen))
            try:
                self.seen.append(self.lines.get_nowait())
            except queue.Empty:
                pump()

    def wait_exit(self, timeout=WAIT):
        try:
            wait_for(lambda: self.proc.poll() is not None, "the program to end", timeout)
        except AssertionError:
            while not self.lines.empty():
                self.seen.append(self.lines.get_nowait())
            raise AssertionError("the program did not end; its output: %r" % self.seen)
        return self.proc.returncode

    def window(self):
        """The program's window once it is mapped; if it never comes, what
        the program wrote and whether it still runs."""
        end = time.monotonic() + WAIT
        while time.monotonic() < end and self.proc.poll() is None:
            window = find_window(True)
            if window:
                return window
            pump()
        while not self.lines.empty():
            self.seen.append(self.lines.get_nowait())
        state = "still running" if self.proc.poll() is None else "ended with %r" % self.proc.returncode
        raise AssertionError("no window; the program %s; its output: %r" % (state, self.seen[-40:]))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
        shutil.rmtree(self.home, ignore_errors=True)


def find_window(visible_only):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "^Corvane$"]
    out = subprocess.run(args, capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


def request_close(window_id, done, what):
    """What a window manager sends when the user clicks the close button,
    repeated until `done()` (a request made while the window is still
    settling in can go unanswered, as with a real window manager)."""
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        send_close(window_id)
        try:
            return wait_for(done, what, timeout=2.0)
        except AssertionError:
            print("close request repeated", file=sys.stderr)
    raise AssertionError("timed out waiting for " + what)


def send_close(window_id):
    d = display.Display()
    w = d.create_resource_object("window", window_id)
    event = protocol.event.ClientMessage(
        window=w, client_type=d.intern_atom("WM_PROTOCOLS"),
        data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    w.send_event(event, event_mask=X.NoEventMask)
    d.flush()
    d.close()


def average_colour(png, geometry):
    fmt = "%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]"
    out = subprocess.run(["convert", png, "-crop", geometry, "+repage", "-resize", "1x1!",
                          "-format", fmt, "info:"], capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in out.split(","))


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.watcher = None
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.close()
        if self.watcher:
            self.watcher.stop()
        wait_for(lambda: find_window(False) is None, "the window to be gone")

    def start(self, *args, watcher=True):
        if watcher:
            self.watcher = FakeWatcher(self.bus)
        self.host = Host(*args)
        return self.host

    def item_call(self, service, path, iface, method, params, reply_type=None):
        return self.bus.call_sync(service, path, iface, method, params,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def menu_labels(self, service, menu_path):
        reply = self.item_call(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _, (root_id, _, children) = reply.unpack()
        self.assertEqual(root_id, 0)
        return [props.get("label", "--" if props.get("type") == "separator" else None)
                for (_, props, _) in children]

    def test_window_shows_page_and_bridge_round_trip(self):
        host = self.start("--keep-in-tray=1", "--lang=1")
        self.assertEqual(host.expect("TRAY"), "TRAY 1")
        # One command, its reply back in the page, one event into the page.
        self.assertEqual(host.expect("BRIDGE call"), 'BRIDGE call {"page":"/index.html","step":"call"}')
        self.assertEqual(host.expect("BRIDGE reply"),
                         'BRIDGE reply {"result":{"echo":{"page":"/index.html","step":"call"}},"step":"reply"}')
        self.assertEqual(host.expect("BRIDGE event"),
                         'BRIDGE event {"payload":{"n":1,"text":"ping"},"step":"event"}')

        window = host.window()
        shot = os.path.join(os.environ.get("CORVANE_DESKTOP_SHOT_DIR", host.home), "desktop-window.png")
        # The page paints its background; poll until the screenshot shows it.
        def painted():
            subprocess.run(["import", "-window", str(window), shot], check=True, capture_output=True)
            return average_colour(shot, "300x200+900+500")
        colour = wait_for(lambda: (lambda c: c if all(abs(a - b) <= 6 for a, b in zip(c, ACCENT)) else None)(painted()),
                          "the test page on screen")
        self.assertTrue(colour)
        size = subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True, text=True).stdout
        self.assertEqual(size, "1280 800")

        # Only mail, telephone and web addresses are handed to the desktop.
        self.assertEqual(self._open(host, "file:///etc/passwd"),
                         "OPEN_URL error internal Not allowed to open url file:///etc/passwd")
        host.send("quit")
        self.assertEqual(host.wait_exit(), 0)

    def test_window_shows_the_real_frame(self):
        host = self.start("--keep-in-tray=1", "--lang=1", "--real-ui")
        self.assertEqual(host.expect("COMMAND settings_init_language"), "COMMAND settings_init_language")
        window = host.window()
        shot = os.path.join(os.environ.get("CORVANE_DESKTOP_SHOT_DIR", host.home), "desktop-real-frame.png")
        # The settings ask for the dark theme: the side bar turns to the dark
        # surface once the interface has applied them.
        def side_bar():
            subprocess.run(["import", "-window", str(window), shot], check=True, capture_output=True)
            return average_colour(shot, "160x120+40+620")
        dark_surface = (0x11, 0x18, 0x27)
        colour = wait_for(lambda: (lambda c: c if all(abs(a - b) <= 6 for a, b in zip(c, dark_surface)) else None)(side_bar()),
                          "the real frame in the dark theme")
        self.assertTrue(colour)
        host.send("quit")
        self.assertEqual(host.wait_exit(), 0)

    def _open(self, host, url):
        host.send("open_url " + url)
        return host.expect("OPEN_URL")

    def test_recordings_through_the_asset_scheme(self):
        rec_root = tempfile.mkdtemp(prefix="corvane-rec-")
        self.addCleanup(shutil.rmtree, rec_root, True)
        recordings = os.path.join(rec_root, "recordings")
        os.makedirs(recordings)
        with open(os.path.join(recordings, "call.wav"), "w") as f:
            f.write("0123456789abcdefghij")
        with open(os.path.join(rec_root, "secret.txt"), "w") as f:
            f.write("outside")
        os.symlink(os.path.join(rec_root, "secret.txt"), os.path.join(recordings, "escape.wav"))
        host = self.start("--keep-in-tray=0", "--recordings=" + recordings, watcher=False)
        host.expect("BRIDGE reply")  # the page and its listeners are up

        def fetch(url, range_header=""):
            host.send(("fetch %s %s" % (url, range_header)).strip())
            line = host.expect("BRIDGE fetched")
            import json
            return json.loads(line.split(" ", 2)[2])

        got = fetch("asset://localhost/call.wav", "bytes=0-9")
        self.assertNotIn("error", got)
        self.assertEqual((got["status"], got["body"], got["range"]), (206, "0123456789", "bytes 0-9/20"))
        encoded = GLib.uri_escape_string(os.path.join(recordings, "call.wav"), None, False)
        got = fetch("asset://localhost/" + encoded)
        self.assertEqual((got["status"], got["body"]), (200, "0123456789abcdefghij"))
        self.assertEqual(fetch("asset://localhost/call.wav", "bytes=20-")["status"], 416)
        for refused in ("..%2Fsecret.txt", "escape.wav", GLib.uri_escape_string(
                os.path.join(rec_root, "secret.txt"), None, False)):
            got = fetch("asset://localhost/" + refused)
            self.assertEqual((got["status"], got["body"]), (403, ""), refused)
        host.send("quit")
        self.assertEqual(host.wait_exit(), 0)

    def test_file_dialog_cancelled_answers_nothing(self):
        host = self.start("--keep-in-tray=0", watcher=False)
        host.window()
        host.send("dialog")

        def chooser():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Alege "],
                                 capture_output=True, text=True).stdout.split()
            return int(out[0]) if out else None

        dialog = wait_for(chooser, "the file chooser")
        # Like the main window, a chooser that is still settling in can miss
        # the first close request.
        request_close(dialog, lambda: chooser() is None, "the file chooser to close")
        self.assertEqual(host.expect("DIALOG"), "DIALOG 0")
        host.send("quit")
        self.assertEqual(host.wait_exit(), 0)

    def test_window_geometry_for_the_fit(self):
        host = self.start("--keep-in-tray=0", watcher=False)
        window = host.window()
        host.send("geometry")
        # The whole virtual screen is the work area; the window has its
        # packaged size and, with no window manager, no frame.
        self.assertEqual(host.expect("GEOMETRY"),
                         "GEOMETRY monitor 0 0 1600 1000 1.000000 primary 1 inner 1280 800 outer 1280 800")
        host.send("place 800 520 900 600 35 20")
        host.expect("OK place")

        def placed():
            out = subprocess.run(["xdotool", "getwindowgeometry", str(window)], capture_output=True,
                                 text=True).stdout
            return "Position: 35,20" in out and "Geometry: 900x600" in out
        wait_for(placed, "the window at its new place and size")
        host.send("geometry")
        self.assertIn("inner 900 600", host.expect("GEOMETRY"))
        host.send("quit")
        self.assertEqual(host.wait_exit(), 0)

    def test_tray_menu_follows_language_activate_and_quit(self):
        host = self.start("--keep-in-tray=1", "--lang=0")
        self.assertEqual(host.expect("TRAY"), "TRAY 1")
        service = wait_for(lambda: self.watcher.items and self.watcher.items[0], "the item to register")
        menu = self.item_call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)").unpack()[0]
        tooltip = self.item_call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "ToolTip")), "(v)").unpack()[0]
        self.assertEqual(tooltip[2], "Corvane")
        self.assertEqual(self.menu_labels(service, menu), ["Deschide Corvane", "--", "Ieșire din Corvane"])

        # The host hears of each new menu; the labels follow the language
        # (outside the four languages: Romanian).
        updates = []
        sub = self.bus.signal_subscribe(service, "com.canonical.dbusmenu", "LayoutUpdated", menu, None,
                                        Gio.DBusSignalFlags.NONE, lambda *a: updates.append(a[5].unpack()))
        try:
            for lang, labels in (("3", ["Abrir Corvane", "--", "Salir de Corvane"]),
                                 ("2", ["Apri Corvane", "--", "Esci da Corvane"]),
                                 ("7", ["Deschide Corvane", "--", "Ieșire din Corvane"])):
                host.send("lang " + lang)
                host.expect("OK lang")
                wait_for(lambda: self.menu_labels(service, menu) == labels, "the menu in language " + lang)
            wait_for(lambda: updates, "LayoutUpdated")
        finally:
            self.bus.signal_unsubscribe(sub)

        # Hidden into the tray, back with a left click on the icon.
        host.window()
        host.send("hide")
        host.expect("OK hide")
        wait_for(lambda: find_window(True) is None, "the window to be unmapped")
        self.item_call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
                       GLib.Variant("(ii)", (0, 0)))
        self.item_call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       GLib.Variant("(ii)", (0, 0)))
        wait_for(lambda: find_window(True), "the window to come back")

        # "quit" (the third entry) ends the program with status 0.
        self.item_call(service, menu, "com.canonical.dbusmenu", "Event",
                       GLib.Variant("(isvu)", (3, "clicked", GLib.Variant("s", ""), 0)))
        self.assertEqual(host.wait_exit(), 0)

    def test_close_with_keep_in_tray_hides(self):
        host = self.start("--keep-in-tray=1")
        self.assertEqual(host.expect("TRAY"), "TRAY 1")
        window = host.window()
        request_close(window, lambda: find_window(True) is None, "the window to be unmapped")
        self.assertIsNone(host.proc.poll())
        self.assertIsNotNone(find_window(False), "the window still exists")
        # The tray's "show" entry brings it back.
        host.send("show")
        wait_for(lambda: find_window(True), "the window to come back")
        host.send("quit")
        self.assertEqual(host.wait_exit(), 0)

    def test_close_without_keep_in_tray_ends(self):
        host = self.start("--keep-in-tray=0")
        self.assertEqual(host.expect("TRAY"), "TRAY 0")
        window = host.window()
        request_close(window, lambda: host.proc.poll() is not None, "the program to end")
        self.assertEqual(host.wait_exit(), 0)
        self.assertEqual(host.expect("EXIT"), "EXIT 0")

    def test_without_tray_host_hide_keeps_window_reachable(self):
        host = self.start("--keep-in-tray=1", watcher=False)
        self.assertEqual(host.expect("TRAY"), "TRAY 1")
        window = host.window()
        send_close(window)
        host.send("hide")
        host.expect("OK hide")
        # Minimised, not withdrawn: the window stays mapped for the
        # taskbar (with no window manager here, it simply stays).
        self.assertEqual(find_window(True), window)
        # A tray host that appears later finds the item.
        self.watcher = FakeWatcher(self.bus)
        wait_for(lambda: self.watcher.items, "the item to register with a late watcher")
        host.send("quit")
        self.assertEqual(host.wait_exit(), 0)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(SHARED_CACHE, ignore_errors=True)
