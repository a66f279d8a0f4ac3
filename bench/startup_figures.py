#!/usr/bin/env python3
"""Start-up of the real client, seen from outside: from the process start to the overlay mapped,
to the overlay shown (opaque), to the connection at the help server and to the first line the
client writes there (the version reply). The work program is pelmo-sample-app; everything runs on
an Xvfb of its own with openbox, the help server is a loopback socket of this script. Several
clients (say, before and after a change) take turns, run by run, so that a busy machine weighs on
each alike.

Usage: startup_figures.py [--runs N] <pelmo-sample-app> <orvane-pelmo>...
"""
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

VERSION = "1.0.0.95"
OVERLAY_TITLE = b"Orvane Pelmo Desk"
WORK_TITLE = "접수".encode()


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class X:
    """Just enough Xlib (through ctypes) to find a top-level window by title and read its state."""

    IS_VIEWABLE = 2

    def __init__(self, name):
        self.lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        lib = self.lib
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        self.keep = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        lib.XSetErrorHandler(self.keep)  # windows vanish between the list and the read
        deadline = time.monotonic() + 10
        self.dpy = lib.XOpenDisplay(name.encode())
        while not self.dpy and time.monotonic() < deadline:
            time.sleep(0.05)
            self.dpy = lib.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + name)
        self.root = lib.XDefaultRootWindow(self.dpy)
        self.atoms = {n: lib.XInternAtom(self.dpy, n, 0) for n in
                      (b"_NET_CLIENT_LIST", b"_NET_WM_NAME", b"UTF8_STRING", b"_NET_WM_WINDOW_OPACITY",
                       b"_NET_SUPPORTING_WM_CHECK")}

    def prop(self, window, name, kind=0, length=4096):
        actual_type, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.lib.XGetWindowProperty(self.dpy, window, self.atoms[name], 0, length, 0, kind,
                                       ctypes.byref(actual_type), ctypes.byref(fmt), ctypes.byref(count),
                                       ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
            return None
        try:
            if fmt.value == 8:
                return ctypes.string_at(data, count.value)
            if fmt.value == 32:
                return list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count.value])
            return None
        finally:
            self.lib.XFree(data)

    def find(self, title):
        for window in self.prop(self.root, b"_NET_CLIENT_LIST") or []:
            if self.prop(window, b"_NET_WM_NAME") == title:
                return window
        return 0

    def viewable(self, window):
        attributes = XWindowAttributes()
        return (self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes)) != 0 and
                attributes.map_state == self.IS_VIEWABLE)

    def opaque(self, window):
        # Qt writes 0 while the overlay waits to be revealed, and drops the property (or writes the
        # full value) once it is opaque.
        value = self.prop(window, b"_NET_WM_WINDOW_OPACITY")
        return not value or value[0] & 0xFFFFFFFF == 0xFFFFFFFF

    def window_manager_ready(self):
        return bool(self.prop(self.root, b"_NET_SUPPORTING_WM_CHECK"))


def line(request, private_id=0, version=""):
    record = {"request": request, "privateID": private_id, "context": "", "fileVersion": version, "writer": "server"}
    return json.dumps(record, separators=(",", ":")).encode() + b"\r\n"


class Peer:
    """A help server for one connection: the version check on accept; notes when the connection
    came and when the client's first whole line arrived."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.accepted = None
        self.first_line = None
        self.first_text = b""
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        conn, _ = self.server.accept()
        self.accepted = time.monotonic()
        conn.sendall(line(40000, 4242, VERSION))
        received = b""
        try:
            while b"\n" not in received:
                data = conn.recv(1 << 16)
                if not data:
                    return
                received += data
            self.first_line = time.monotonic()
            self.first_text = received.split(b"\n", 1)[0]
            while conn.recv(1 << 16):
                pass
        except OSError:
            pass


def wait_for(check, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.002)
    return False


def one_run(client, x, display):
    work = tempfile.mkdtemp(prefix="pelmo-startup-")
    os.makedirs(os.path.join(work, "bin"))
    exe = os.path.join(work, "bin", "orvane-pelmo")
    shutil.copy(client, exe)
    peer = Peer()
    with open(os.path.join(work, "config.ini"), "wb") as f:
        f.write(b"[Server]\nPort=%d\n" % peer.port)
    env = dict(os.environ, DISPLAY=display, PELMO_DESKTOP_PLATFORM="x11", XDG_DATA_HOME=os.path.join(work, "data"))
    began = time.monotonic()
    proc = subprocess.Popen([exe], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = shown = None
    overlay = 0
    deadline = began + 20
    while time.monotonic() < deadline and shown is None:
        overlay = overlay or x.find(OVERLAY_TITLE)
        if overlay and x.viewable(overlay):
            now = time.monotonic()
            mapped = mapped or now
            if x.opaque(overlay):
                shown = now
        time.sleep(0.002)
    wait_for(lambda: peer.first_line is not None, 10)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shutil.rmtree(work, ignore_errors=True)

    def ms(t):
        return None if t is None else (t - began) * 1000
    return {"mapped": ms(mapped), "shown": ms(shown), "mapped to shown": None if shown is None else (shown - mapped) * 1000,
            "connected": ms(peer.accepted), "first line": ms(peer.first_line), "reply": peer.first_text[:24]}


def main():
    args = sys.argv[1:]
    runs = 5
    if args[:1] == ["--runs"]:
        runs = int(args[1])
        args = args[2:]
    sample_app, clients = args[0], args[1:]
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    # Xvfb writes the number and the line end apart, and dies when the pipe is gone in between.
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read)
    display = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=display)
    helpers = [subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        x = X(display)
        if not wait_for(x.window_manager_ready, 20):
            raise RuntimeError("openbox did not start")
        helpers.append(subprocess.Popen([sample_app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_for(lambda: x.find(WORK_TITLE) and x.viewable(x.find(WORK_TITLE)), 20):
            raise RuntimeError("the work program did not show")
        time.sleep(1.0)  # let the work program settle before the first run
        results = {client: [] for client in clients}
        for number in range(runs):
            for client in clients:
                result = one_run(client, x, display)
                results[client].append(result)
                print(f"{client} run {number + 1}: " + "  ".join(
                    f"{k} {v:.0f} ms" if isinstance(v, float) else f"{k} {v}" for k, v in result.items()),
                    flush=True)
        for client in clients:
            print(client)
            for key in ("mapped", "shown", "mapped to shown", "connected", "first line"):
                values = [r[key] for r in results[client] if r[key] is not None]
                if values:
                    print(f"  {key:>10}: median {statistics.median(values):.0f} ms, range {min(values):.0f}-"
                          f"{max(values):.0f} ms ({len(values)}/{runs} runs)")
                else:
                    print(f"  {key:>10}: never seen")
    finally:
        for helper in reversed(helpers):
            helper.terminate()
            helper.wait(10)
        xvfb.terminate()
        xvfb.wait(10)


if __name__ == "__main__":
    main()
