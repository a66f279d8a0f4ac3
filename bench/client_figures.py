#!/usr/bin/env python3
"""The real client against a broken help server: time to close, the log folder of an installed
client, what an exit does to a hand-written config.ini.

Usage: client_figures.py <orvane-pelmo> <pelmo-testwindows> <scenario>
Needs DISPLAY (an Xvfb of its own). Scenarios: stalled-close, installed, config.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

VERSION = "1.0.0.95"


def line(request, private_id=0, context="", version=""):
    record = {"request": request, "privateID": private_id, "context": context, "fileVersion": version,
              "writer": "server"}
    return json.dumps(record, separators=(",", ":")).encode() + b"\r\n"


class Peer:
    """Accepts one connection, sends `greeting`, then reads everything or nothing."""

    def __init__(self, greeting, read=True):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.greeting = greeting
        self.read = read
        self.greeted = threading.Event()
        self.received = b""
        self.conns = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        conn, _ = self.server.accept()
        self.conns.append(conn)
        if not self.read:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            conn.sendall(self.greeting)
            self.greeted.set()
            while self.read:
                data = conn.recv(1 << 16)
                if not data:
                    break
                self.received += data
        except OSError:
            pass


def start_client(client, work, args, env_extra=None):
    env = dict(os.environ, PELMO_DESKTOP_PLATFORM="x11", XDG_DATA_HOME=os.path.join(work, "data"))
    env.update(env_extra or {})
    return subprocess.Popen([client] + args, cwd=os.path.join(work, "work"), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def terminate(proc, limit=30.0):
    """SIGTERM, then the seconds until the process ended (None: killed after `limit`)."""
    began = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(limit)
        return time.monotonic() - began
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def prepare(client):
    work = tempfile.mkdtemp(prefix="pelmo-figures-")
    for sub in ("bin", "work", "data"):
        os.makedirs(os.path.join(work, sub))
    exe = os.path.join(work, "bin", "orvane-pelmo")
    shutil.copy(client, exe)
    return work, exe


def write_config(work, text):
    with open(os.path.join(work, "work", "config.ini"), "wb") as f:
        f.write(text)


def stalled_close(client):
    work, exe = prepare(client)
    check = line(40000, 4242, "A" * (1 << 20), VERSION)
    peer = Peer(check * 24, read=False)
    write_config(work, b"[Server]\nPort=%d\n" % peer.port)
    proc = start_client(exe, work, ["kim", "0811", "업무"])
    greeted = peer.greeted.wait(20)
    time.sleep(1.0)  # let the client's answers pile up on the way
    took = terminate(proc)
    print(f"stalled-close: client read all checks={greeted} time_to_close="
          f"{'>30 s (killed)' if took is None else f'{took * 1000:.0f} ms'} exit={proc.returncode}")
    shutil.rmtree(work)


def installed(client):
    work, exe = prepare(client)
    open(os.path.join(work, "bin", "Log"), "w").close()  # the log folder cannot be made beside it
    lines = b"".join(line(60000, i) for i in range(1500)) + line(40000, 7, "", VERSION)
    peer = Peer(lines)
    write_config(work, b"[Server]\nPort=%d\n" % peer.port)
    proc = start_client(exe, work, ["kim", "0811", "업무"])
    deadline = time.monotonic() + 30
    while b"50004" not in peer.received and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.1)
    alive = proc.poll() is None
    took = terminate(proc) if alive else None
    logs = os.path.join(work, "data", "orvane-pelmo", "Log", "User")
    files = sorted(os.listdir(logs)) if os.path.isdir(logs) else []
    err = proc.stderr.read().decode(errors="replace").strip().splitlines()
    print(f"installed: alive after 1500 lines={alive} exit={proc.returncode} "
          f"close_ms={None if took is None else round(took * 1000)} log_files_in_data_folder={len(files)} "
          f"stderr_last={err[-1] if err else ''!r}")
    shutil.rmtree(work)


def config(client):
    work, exe = prepare(client)
    peer = Peer(line(40000, 1, "", VERSION))
    original = (b"; settings of this desk\r\n[Server]\r\nPort = %d\r\n" % peer.port +
                b"; ask C:\\Admin\\Desk\r\n[Writer]\r\nName = Kim, Minsu ;team 2\r\n[Target]\r\nName=" +
                "업무".encode("cp949") + b"\r\n[Update]\r\nFolder=C:\\Program Files\\Pelmo\r\n")
    write_config(work, original)
    proc = start_client(exe, work, ["이순신", "0811", "업무"])
    deadline = time.monotonic() + 30
    while b"50004" not in peer.received and time.monotonic() < deadline:
        time.sleep(0.1)
    terminate(proc)
    with open(os.path.join(work, "work", "config.ini"), "rb") as f:
        after = f.read()
    added = [l.decode(errors="replace") for l in after.splitlines() if l not in original.splitlines()]
    lost = [l.decode("cp949", errors="replace") for l in original.splitlines() if l not in after.splitlines()]
    print(f"config (exit with writer 이순신): bytes {len(original)} -> {len(after)} lines lost={lost} "
          f"lines new={added}")
    shutil.rmtree(work)


def main():
    client, testwindows, scenario = sys.argv[1:4]
    windows = subprocess.Popen([testwindows], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    windows.stdin.write("open 40 40 500 360 - 업무\n")
    windows.stdin.flush()
    windows.stdout.readline()
    try:
        {"stalled-close": stalled_close, "installed": installed, "config": config}[scenario](client)
    finally:
        windows.stdin.write("quit\n")
        windows.stdin.flush()
        windows.wait(10)


if __name__ == "__main__":
    main()
