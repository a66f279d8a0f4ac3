#!/usr/bin/env python3
"""A hostile or broken help server on loopback, one behaviour per run, for bench/link_figures.

Prints "port N" once listening, then "accept" for every connection it takes.
"""
import argparse
import base64
import json
import socket
import sys
import threading
import time
import zlib

VERSION = "1.0.0.95"


def line(request, private_id=0, context="", version=""):
    record = {"request": request, "privateID": private_id, "context": context, "fileVersion": version}
    return json.dumps(record, separators=(",", ":")).encode() + b"\r\n"


def encode_text(raw):
    """The client's text codec: zlib level 9, Base64 with CR LF every 76 characters."""
    b64 = base64.b64encode(zlib.compress(raw, 9)).decode()
    return "\r\n".join(b64[i:i + 76] for i in range(0, len(b64), 76))


def bomb_text(inflated_bytes):
    """Text-codec form of `inflated_bytes` zero bytes: a small line that inflates enormously."""
    z = zlib.compressobj(9)
    chunk = b"\0" * (1 << 20)
    parts = [z.compress(chunk) for _ in range(inflated_bytes >> 20)]
    parts.append(z.flush())
    b64 = base64.b64encode(b"".join(parts)).decode()
    return "\r\n".join(b64[i:i + 76] for i in range(0, len(b64), 76))


def knowledge_list(contexts):
    out = line(40000, 4242, version=VERSION)
    for i, context in enumerate(contexts):
        out += line(50000, 100 + i, context)
        out += line(50001, 100 + i, encode_text("conversation".encode()))
    return out + line(50003)


def drain(conn):
    try:
        while conn.recv(1 << 16):
            pass
    except OSError:
        pass


def serve(behaviour, conn, number, state):
    if behaviour == "accept-close":
        conn.close()
        return
    if behaviour == "banner":
        conn.sendall(b"220 mail.example.invalid ESMTP ready\r\n")
    elif behaviour == "bad-knowledge":
        conn.sendall(knowledge_list([encode_text(b'{"1":"fine"}'), "this is not a packed text"]))
    elif behaviour == "relist":
        conn.sendall(knowledge_list([encode_text(b'{"1":"q1"}'), encode_text(b'{"1":"q2"}')]))
        if number == 1:
            time.sleep(1.0)  # the server restarts once
            conn.close()
            return
    elif behaviour == "bad-float":
        conn.sendall(line(40000, 4242, version=VERSION)[:-3] + b',"firstLeft":1e39}\r\n')
    elif behaviour == "bomb":
        conn.sendall(knowledge_list([state["bomb"]]))
    elif behaviour == "chatter":
        conn.sendall(b"".join(line(60000, i) for i in range(5000)))
    elif behaviour == "bigline":
        try:
            conn.sendall(line(50000, 7, "A" * (100 << 20)))
        except OSError:
            return  # refused part-way
    elif behaviour == "endless":
        chunk = b"A" * (1 << 20)
        try:
            for _ in range(1024):
                conn.sendall(chunk)
        except OSError:
            return
    elif behaviour == "pause":
        time.sleep(6.0)
    elif behaviour == "stall":
        while True:
            time.sleep(3600)
    elif behaviour == "replay":
        # Prepared lines as fast as the client takes them, never more than a chunk held here.
        with open(state["replay"], "rb") as lines:
            try:
                while chunk := lines.read(1 << 20):
                    conn.sendall(chunk)
            except OSError:
                return
    drain(conn)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("behaviour", choices=["accept-close", "banner", "bad-float", "chatter", "bad-knowledge", "relist", "bomb",
                                              "bigline", "endless", "pause", "stall", "replay"])
    parser.add_argument("--file", help="replay: the lines to send")
    args = parser.parse_args()
    state = {"replay": args.file}
    if args.behaviour == "bomb":
        state["bomb"] = bomb_text(1 << 30)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(128)
    print("port", server.getsockname()[1], flush=True)
    number = 0
    while True:
        conn, _ = server.accept()
        number += 1
        print("accept", flush=True)
        if args.behaviour == "stall":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        threading.Thread(target=serve, args=(args.behaviour, conn, number, state), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        sys.exit(0)
